// Camera-roll and voice-memo listings on both kinds, and that what is listed can be read and
// copied from the same place.
#include "DeviceKinds.h"

#include <filesystem>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

using TIpodDeviceListsTest = TDeviceKindTest;

// Of nine files and two links, five are listed. Files ending in ".THM"/".thm" and both
// ".Dat"/".DAT" index files are skipped, but "THM" with no extension and "x.thm.jpg" are kept, so
// only the last extension counts. The list comes back in path order across both folders, and the
// return value is its length.
TEST_P(TIpodDeviceListsTest, CameraRollSkipsIndexFiles)
{
    const char* written[] = {
        "DCIM/100APPLE/IMG_0001.JPG", "DCIM/100APPLE/IMG_0001.THM", "DCIM/100APPLE/IMG_0002.thm",
        "DCIM/100APPLE/IMG_0003.MOV", "DCIM/100APPLE/index.Dat",    "DCIM/.MISC/Info.DAT",
        "DCIM/101APPLE/IMG_0100.jpg", "DCIM/101APPLE/THM",          "DCIM/101APPLE/x.thm.jpg",
    };
    for (const char* path : written)
        Tree().WriteFile(path, path);
    // A link is no camera-roll file, wherever it points.
    TDeviceTreeWriter(FTemp.Path(), false).WriteFile("outside.jpg", "outside");
    // One link is absolute and points outside the device. The other is relative and points at a
    // listed file. Neither is listed.
    fs::create_symlink(FTemp.Sub("outside.jpg"), Tree().Root() + "/DCIM/100APPLE/IMG_0004.JPG");
    fs::create_symlink("IMG_0001.JPG", Tree().Root() + "/DCIM/100APPLE/IMG_0005.JPG");
    TIpodDevice& session = Connect();

    // ListCameraRoll replaces the list's contents, so the stale entry is gone afterwards.
    std::vector<std::string> list{"stale entry"};
    EXPECT_EQ(session.ListCameraRoll(list), 5);
    const std::vector<std::string> expected = {
        DevicePath("DCIM/100APPLE/IMG_0001.JPG"), DevicePath("DCIM/100APPLE/IMG_0003.MOV"),
        DevicePath("DCIM/101APPLE/IMG_0100.jpg"), DevicePath("DCIM/101APPLE/THM"),
        DevicePath("DCIM/101APPLE/x.thm.jpg"),
    };
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(session.HasCameraRoll());
    std::string root;
    session.GetCameraRollRoot(root);
    EXPECT_EQ(root, DevicePath("DCIM/"));

    // The listed paths are the ones the reads and copies take.
    TMemoryStream stream;
    // Each written file holds its own relative path as content, so reading list[0] back shows that
    // the listed path reaches the right file.
    EXPECT_EQ(session.LoadPictureFile(list[0], stream), TPictureKind::pkJpeg);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size()),
              "DCIM/100APPLE/IMG_0001.JPG");
    EXPECT_EQ(session.CopyDeviceFile(list[1], Out("IMG_0003.MOV")), 0);
    EXPECT_EQ(ReadFileText(Out("IMG_0003.MOV")), "DCIM/100APPLE/IMG_0003.MOV");
    EXPECT_EQ(Logged(), "");
}

TEST_P(TIpodDeviceListsTest, NoCameraRoll)
{
    TIpodDevice& session = Connect();
    std::vector<std::string> list{"stale entry"};
    // Without a DCIM folder the count is 0, the stale entry is still cleared and nothing is
    // logged.
    EXPECT_EQ(session.ListCameraRoll(list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(session.HasCameraRoll());
    EXPECT_EQ(Logged(), "");
}

// Voice memos are listed from /Recordings/ on both kinds and copied from there.
TEST_P(TIpodDeviceListsTest, RecordingsAreM4aFilesOfRecordings)
{
    Tree().WriteFile("Recordings/memo 1.m4a", "first memo");
    Tree().WriteFile("Recordings/MEMO2.M4A", "second memo");
    Tree().WriteFile("Recordings/memo 1.m4a.plist", "companion");
    Tree().WriteFile("Recordings/memo 1.plist", "companion");
    Tree().WriteFile("Recordings/Recordings.db", "index");
    Tree().MakeFolder("Recordings/Folder.m4a");
    Tree().WriteFile("DCIM/100APPLE/camera.m4a", "not a memo");
    TIpodDevice& session = Connect();

    std::vector<std::string> list{"earlier.m4a"}; // the list is added to, not cleared
    // The result is the list's total length: 1 earlier entry plus 2 memos gives 3. Only ".m4a"
    // files directly in Recordings count, matched without case. Companions, the index, a folder
    // named ".m4a" and an ".m4a" under DCIM are left out. Bare names are appended sorted bytewise,
    // so "MEMO2.M4A" comes before "memo 1.m4a".
    EXPECT_EQ(session.ListRecordings(list), 3);
    EXPECT_EQ(list, (std::vector<std::string>{"earlier.m4a", "MEMO2.M4A", "memo 1.m4a"}));

    std::string dest = Out("memo");
    // CopyTrackFile updates its destination argument, adding the source's extension: "memo"
    // becomes "memo.m4a".
    EXPECT_EQ(session.CopyTrackFile("Recordings/" + list[2], dest, 10), 0);
    EXPECT_EQ(dest, Out("memo.m4a"));
    EXPECT_EQ(ReadFileText(dest), "first memo");
    EXPECT_EQ(Logged(), "");
}

TEST_P(TIpodDeviceListsTest, NoRecordings)
{
    Tree().WriteFile("DCIM/100APPLE/camera.m4a", "not a memo");
    TIpodDevice& session = Connect();
    std::vector<std::string> list{"earlier.m4a"};
    // With no memos the earlier entry stays and the returned count is still the list's length.
    EXPECT_EQ(session.ListRecordings(list), 1);
    EXPECT_EQ(list, std::vector<std::string>{"earlier.m4a"});
    EXPECT_EQ(Logged(), "");
}

// Every TEST_P above runs once for a classic iPod and once for a simulated iOS device, with
// KindName naming each instance.
INSTANTIATE_TEST_SUITE_P(Kinds, TIpodDeviceListsTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
