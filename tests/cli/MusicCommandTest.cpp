#include "CliRun.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace melodrift::cli {
namespace {

namespace fs = std::filesystem;
using test::TDeviceTreeWriter;

class TMusicCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library index of --add-to-library stays in the test's folder.
        setenv("XDG_DATA_HOME", FDir.Sub("data").c_str(), 1);
        TDeviceTreeWriter tree(FDir.Sub("ipod"), false);
        tree.MakeSkeleton();
        test::TItunesDbWriter db;
        db.AddMasterPlaylist("Anna's iPod");
        const char* titles[] = {"One", "Two", "Three/Four", ".."};
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::string name = "F00/T" + std::to_string(i) + ".mp3";
            tree.WriteFileOfSize("iPod_Control/Music/" + name, 1000 + i, static_cast<std::uint8_t>(i));
            test::TItdbTrack& track = db.AddTrack(10 + i, titles[i], ":iPod_Control:Music:F00:T" + std::to_string(i) + ".mp3");
            track.Artist = "Band";
            track.Size = 1000 + i;
        }
        db.AddPlaylist("Road", {11, 13});
        db.WriteTo(tree, false);
        FDevice = tree.Root();
    }
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        test::InstallNoMobileDevice();
    }

    test::TTempDir FDir;
    std::string FDevice;
};

TEST_F(TMusicCommandTest, ListPrintsTheLibraryAsJson)
{
    const TRun run = RunCommand({"music", "list", "--json", "--device", FDevice});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    EXPECT_TRUE(Has(run.Out, R"("device":{"kind":"classic","name":"Anna's iPod","root":")" + FDevice + "\"}"))
        << run.Out;
    EXPECT_TRUE(Has(run.Out, R"("loaded":true,"total_size":4006,"checked_count":4,"checked_size":4006)"));
    EXPECT_TRUE(Has(run.Out, R"("title":"Three/Four")"));
    EXPECT_TRUE(Has(run.Out, R"("kind":"audio","checked":true})"));
    EXPECT_TRUE(Has(run.Out, R"({"index":1,"id":0,"name":"Road","smart":false,"voice_memos":false,"track_ids":[11,13]})"));
    EXPECT_FALSE(Has(run.Out, "\"state\""));
}

TEST_F(TMusicCommandTest, ListOfAFolderWithoutLibraryFailsWithTheLog)
{
    TDeviceTreeWriter empty(FDir.Sub("empty"), false);
    empty.MakeSkeleton();
    const TRun run = RunCommand({"music", "list", "--device", empty.Root()});
    EXPECT_EQ(run.Code, cExitNoLibrary);
    EXPECT_TRUE(Has(run.Err, "Not found: /iPod_Control/iTunes/iTunesDB")) << run.Err;
}

TEST_F(TMusicCommandTest, CopyTransfersEveryTrackUnderTheDestinationAndOnlyOnce)
{
    const std::string dest = FDir.Sub("out");
    const TRun first = RunCommand({"music", "copy", "--device", FDevice, "--to", dest, "--style", "2", "--json"});
    ASSERT_EQ(first.Code, cExitOk) << first.Err;
    EXPECT_TRUE(fs::exists(dest + "/Band - One.mp3"));
    EXPECT_TRUE(fs::exists(dest + "/Band - Three_Four.mp3"));
    EXPECT_TRUE(fs::exists(dest + "/Band - _.mp3"));
    EXPECT_TRUE(Has(first.Out, R"("state":1,"dest_file":")" + dest + "/Band - One.mp3\"")) << first.Out;
    EXPECT_TRUE(Has(first.Err, "Transferred 4 of 4 tracks"));
    for (const auto& entry : fs::recursive_directory_iterator(FDir.Path())) {
        if (entry.is_regular_file() && entry.path().extension() == ".mp3") {
            EXPECT_TRUE(entry.path().string().rfind(dest + "/", 0) == 0 ||
                        entry.path().string().rfind(FDevice + "/", 0) == 0)
                << entry.path();
        }
    }

    const auto stamp = fs::last_write_time(dest + "/Band - One.mp3");
    const TRun again = RunCommand({"music", "copy", "--device", FDevice, "--to", dest, "--style", "2"});
    ASSERT_EQ(again.Code, cExitOk) << again.Err;
    EXPECT_EQ(fs::last_write_time(dest + "/Band - One.mp3"), stamp);
    EXPECT_FALSE(fs::exists(dest + "/Band - One1.mp3"));
}

TEST_F(TMusicCommandTest, CopyOfAPlaylistChecksOnlyItsTracksAndAddsThemToTheLibrary)
{
    const std::string dest = FDir.Sub("out");
    const TRun run = RunCommand(
        {"music", "copy", "--device", FDevice, "--to", dest, "--source", "playlist:road", "--add-to-library"});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    EXPECT_TRUE(fs::exists(dest + "/Two.mp3"));
    EXPECT_TRUE(fs::exists(dest + "/_.mp3"));
    EXPECT_FALSE(fs::exists(dest + "/One.mp3"));
    EXPECT_TRUE(Has(run.Out, "Sync done: 2, 2, 0. Pl: 1")) << run.Out;
    EXPECT_TRUE(fs::exists(dest + "/Playlists/Road.m3u8"));
    EXPECT_TRUE(fs::exists(FDir.Sub("data/Melodrift/library.sqlite")));
}

TEST_F(TMusicCommandTest, CopyRefusesBadRequests)
{
    const struct
    {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"--to", FDevice + "/Backup"}, " is your iPod."},
        {{"--to", FDevice + "/../out", "--style", "9"}, "--style takes 0 to 7"},
        {{"--to", FDir.Sub("out"), "--source", "podcasts"}, "Unknown source"},
        {{"--to", FDir.Sub("out"), "--source", "playlist:Nope"}, "No playlist named"},
        {{"--to", FDir.Sub("blocker/x")}, "Can not create the folder: "},
    };
    test::TDeviceTreeWriter(FDir.Path(), false).WriteFile("blocker", "a file, not a folder");
    for (const auto& c : cases) {
        std::vector<std::string> args = {"music", "copy", "--device", FDevice};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRun run = RunCommand(args);
        EXPECT_EQ(run.Code, cExitUsage) << c.Message;
        EXPECT_TRUE(Has(run.Err, c.Message)) << run.Err;
    }
    EXPECT_FALSE(fs::exists(FDevice + "/Backup"));
}

TEST_F(TMusicCommandTest, CopyReportsFailedTracksWithExitOne)
{
    TDeviceTreeWriter phone(FDir.Sub("phone"), true);
    phone.MakeSkeleton();
    test::TItunesDbWriter db;
    db.AddMasterPlaylist("Phone");
    phone.WriteFileOfSize("iTunes_Control/Music/F00/A.m4a", 500, 1);
    db.AddTrack(1, "Here", ":iTunes_Control:Music:F00:A.m4a").Size = 500;
    db.AddTrack(2, "Gone", ":iTunes_Control:Music:F00:MISSING.m4a").Size = 500;
    db.WriteTo(phone, true);
    const std::string dest = FDir.Sub("out");
    const TRun run = RunCommand({"music", "copy", "--device", "sim:" + phone.Root(), "--to", dest});
    EXPECT_EQ(run.Code, cExitFailed) << run.Err;
    EXPECT_TRUE(fs::exists(dest + "/Here.m4a"));
    EXPECT_TRUE(Has(run.Out, "Transferred 1 of 2 tracks")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "Gone: Err 2")) << run.Out;
}

} // namespace
} // namespace melodrift::cli
