// The photo copy thread on the report protocol: its two log lines, one csDone at the end, a stop
// request that ends the whole transfer (the camera roll included), and a device lost midway.
#include "PhotoExportTest.h"

#include "core/photo/PhotoCopyThread.h"
#include "support/ThumbEncoders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

struct TThreadReport
{
    std::string Text;
    int Status; // -1 for progress
};

class TPhotoCopyThreadTest : public TPhotoExportTest
{
protected:
    // Five photos with originals, three camera-roll files, all checked.
    TIpodPhotoDb& LoadFiveAndThree()
    {
        WriteOriginals({{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {5, "five"}});
        for (int n = 1; n <= 3; ++n)
            Tree().WriteFile("DCIM/100APPLE/CAM_" + std::to_string(n) + ".JPG", std::string(1000, 'c'));
        TIpodPhotoDb& db = Load();
        for (int i = 0; i < db.CamPhotos().Count(); ++i)
            db.CamPhotos().Check(i);
        return db;
    }

    // Runs one transfer; AOnProgress may act on the thread (a stop request, a lost device).
    std::vector<TThreadReport>
    Run(bool AWithCameraRoll, const std::function<void(TCopyThread&, const std::string&)>& AOnProgress = {},
        bool AStopFirst = false)
    {
        std::vector<TThreadReport> reports;
        {
            TPhotoCopyThread thread(*FDb, AWithCameraRoll, &DirectSynchronize);
            thread.OnProgress = [&](const std::string& AText) {
                reports.push_back({AText, -1});
                if (AOnProgress)
                    AOnProgress(thread, AText);
            };
            thread.OnStatus = [&](const std::string& AText, TCopyStatus AStatus) {
                reports.push_back({AText, static_cast<int>(AStatus)});
            };
            if (AStopFirst)
                thread.Terminate();
            thread.Start();
            thread.WaitFor();
            FResult = thread.Result();
            FPhotoTally = thread.PhotoTally();
        }
        EXPECT_FALSE(FDb->FOnProgress) << "the thread takes its handler with it";
        return reports;
    }

    // Exactly one status report, the last one, csDone with "Done.".
    static void ExpectOneDone(const std::vector<TThreadReport>& AReports)
    {
        int statuses = 0;
        for (const TThreadReport& report : AReports)
            statuses += report.Status >= 0 ? 1 : 0;
        EXPECT_EQ(statuses, 1);
        ASSERT_FALSE(AReports.empty());
        EXPECT_EQ(AReports.back().Status, static_cast<int>(TCopyStatus::csDone));
        EXPECT_EQ(AReports.back().Text, "Done.");
    }

    // No file other than the expected ones, and no temporary one.
    void ExpectNoLeftovers()
    {
        for (const std::string& file : OutFiles())
            EXPECT_EQ(file.find(".part"), std::string::npos) << file;
    }

    int FResult = -1;
    TExportTally FPhotoTally;
};

TEST_P(TPhotoCopyThreadTest, WholeTransferLogsBothPassesAndEndsWithDone)
{
    TIpodPhotoDb& db = LoadFiveAndThree();
    db.AddLog("left from loading");
    const auto reports = Run(true);
    EXPECT_EQ(FResult, 8);
    EXPECT_EQ(db.Log(), "\r\nCopy pictures: 5/5\r\nCopy camera photos: 3/3");
    EXPECT_EQ(reports.size(), 9u);
    ExpectOneDone(reports);
    EXPECT_EQ(OutFiles().size(), 5u + 4u);

    // Camera-roll files only: the first line ends in 0/0.
    fs::remove_all(Out("Camera_Roll"));
    for (int i = 0; i < db.Photos().Count(); ++i)
        db.Photos().Uncheck(i);
    Run(true);
    EXPECT_EQ(FResult, 3);
    EXPECT_EQ(db.Log(), "\r\nCopy pictures: 0/0\r\nCopy camera photos: 3/3");
}

// What a killed transfer left in the photo and camera-roll folders is cleared; a temporary that
// another transfer is still writing stays.
TEST_P(TPhotoCopyThreadTest, TemporariesOfAKilledTransferAreCleared)
{
    LoadFiveAndThree();
    fs::create_directories(Out("Camera_Roll"));
    const std::string stale[] = {Out(".1.jpg.part-Ab12Cd"), Out("Camera_Roll/.CAM_1.JPG.part-Cd34Ef")};
    for (const std::string& path : stale) {
        std::ofstream(path) << "left";
        ASSERT_TRUE(AgeEntry(path, 2 * 3600));
    }
    std::ofstream(Out(".9.jpg.part-Fr12Sh")) << "being written";
    Run(true);
    EXPECT_EQ(FResult, 8);
    for (const std::string& path : stale)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(Out(".9.jpg.part-Fr12Sh")));
}

// A stop request ends the whole transfer: no photo after the report that carried it, and no
// camera-roll file, although the camera-roll pass starts with a cleared cancel flag.
TEST_P(TPhotoCopyThreadTest, StopDuringThePhotosStopsTheCameraRollToo)
{
    LoadFiveAndThree();
    const auto reports = Run(true, [](TCopyThread& AThread, const std::string& AText) {
        if (AText == "IMG_3.jpg")
            AThread.Terminate();
    });
    EXPECT_EQ(FResult, 2);
    EXPECT_EQ(FDb->Log(), "\r\nCopy pictures: 5/2\r\nCopy camera photos: 3/0");
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2].Text, "IMG_3.jpg"); // reported, stopped before its copy
    ExpectOneDone(reports);
}

TEST_P(TPhotoCopyThreadTest, StopDuringTheCameraRoll)
{
    LoadFiveAndThree();
    const auto reports = Run(true, [](TCopyThread& AThread, const std::string& AText) {
        if (AText == "CAM_2.JPG")
            AThread.Terminate();
    });
    EXPECT_EQ(FResult, 6);
    EXPECT_EQ(FDb->Log(), "\r\nCopy pictures: 5/5\r\nCopy camera photos: 3/1");
    EXPECT_TRUE(fs::exists(Out("Camera_Roll/CAM_1.JPG")));
    EXPECT_FALSE(fs::exists(Out("Camera_Roll/CAM_2.JPG")));
    ExpectOneDone(reports);
}

// A stop requested before the thread starts: nothing is handled or reported, only csDone.
TEST_P(TPhotoCopyThreadTest, StopBeforeTheFirstReport)
{
    LoadFiveAndThree();
    const auto reports = Run(true, {}, true);
    EXPECT_EQ(FResult, 0);
    EXPECT_TRUE(OutFiles().empty());
    EXPECT_EQ(FDb->Log(), "\r\nCopy pictures: 5/0\r\nCopy camera photos: 3/0");
    ASSERT_EQ(reports.size(), 1u);
    ExpectOneDone(reports);
}

// Decoded photos report after their picture: a stop during a report writes nothing more.
TEST_P(TPhotoCopyThreadTest, StopDuringDecodedPhotos)
{
    TPhotoDbWriter writer;
    for (std::uint32_t id = 1; id <= 3; ++id)
        writer.AddDeviceImage(id, TPhotoDevice::pdNano);
    writer.WriteTo(Tree());
    Load();
    const auto reports = Run(false, [](TCopyThread& AThread, const std::string& AText) {
        if (AText == "1.jpg")
            AThread.Terminate();
    });
    EXPECT_EQ(FResult, 1);
    EXPECT_EQ(FDb->Log(), "\r\nCopy pictures: 3/1");
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"1.jpg"}));
    EXPECT_EQ(reports.size(), 2u);
}

class TPhotoCopyThreadIosTest : public TPhotoCopyThreadTest
{
};

// The device goes away while the second photo is handled: the photos and files after it fail
// one by one with log lines, the thread still ends with one csDone, and no partial file stays.
TEST_P(TPhotoCopyThreadIosTest, DeviceLostDuringOriginals)
{
    TIpodPhotoDb& db = LoadFiveAndThree();
    const auto reports = Run(true, [this](TCopyThread&, const std::string& AText) {
        if (AText == "IMG_2.jpg")
            FIos->Sim->Detach(FIos->Device);
    });
    ExpectOneDone(reports);
    EXPECT_EQ(FResult, 1);
    EXPECT_EQ(FPhotoTally.Failed, 4);
    const std::string log = db.Log();
    for (int n = 2; n <= 5; ++n)
        EXPECT_NE(log.find("\r\n:Full Resolution:2008:IMG_" + std::to_string(n) + ".jpg: Error 2"),
                  std::string::npos)
            << log;
    EXPECT_EQ(CountOf(log, "CAM_"), 3);
    EXPECT_NE(log.find("\r\nCopy pictures: 5/1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nCopy camera photos: 3/0"), std::string::npos) << log;
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"Camera_Roll/", "IMG_1.jpg"}));
}

// A read that fails partway through a copy leaves nothing under the final name, and no
// temporary file.
TEST_P(TPhotoCopyThreadIosTest, ReadErrorMidFileLeavesNoPartialFile)
{
    WriteOriginals({{1, std::string(300000, 'a')}, {2, std::string(300000, 'b')}});
    TIpodPhotoDb& db = Load();
    TSimFaults faults;
    faults.ReadErrorAfter = 100000;
    faults.ReadErrorPath = "IMG_1";
    SetFaults(faults);
    Run(false);
    EXPECT_EQ(FResult, 1);
    EXPECT_NE(db.Log().find("IMG_1.jpg: Error 2"), std::string::npos) << db.Log();
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"IMG_2.jpg"}));
}

// Decoded photos: once the device is gone every later read fails and is logged, and the next
// thumbnail file cannot be opened.
TEST_P(TPhotoCopyThreadIosTest, DeviceLostDuringDecodedPhotos)
{
    TPhotoDbWriter writer;
    for (std::uint32_t id = 1; id <= 4; ++id) {
        TPhotoDbImage& image = writer.AddImage(id);
        for (const TPhotoFormat& format : PhotoDeviceFormats(TPhotoDevice::pdNano))
            image.AddPicture(format).FileIndex = id <= 3 ? 1 : 2;
    }
    writer.WriteTo(Tree());
    TIpodPhotoDb& db = Load();
    const auto reports = Run(false, [this](TCopyThread&, const std::string& AText) {
        if (AText == "1.jpg")
            FIos->Sim->Detach(FIos->Device);
    });
    ExpectOneDone(reports);
    EXPECT_EQ(FResult, 1);
    const std::string log = db.Log();
    EXPECT_NE(log.find("\r\n2.jpg: Error 5"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n3.jpg: Error 5"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nCannot open nRGB DB: 1023_2\r\n"), std::string::npos) << log;
    EXPECT_EQ(FPhotoTally.Failed, 3);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"1.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TPhotoCopyThreadTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, TPhotoCopyThreadIosTest, testing::Values(TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
