// MediaLibrary.sqlitedb staged from a device together with its -wal file: the rows that only the
// -wal holds reach the reader, on a classic iPod and over AFC alike, and the device is not touched.
#include "core/device/DeviceKinds.h"
#include "core/music/IpodMusicDb.h"

#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

namespace melodrift::test {
namespace {

// Parameterized over device kinds by the instantiation below. Tree, Connect and the per-kind setup
// come from TDeviceKindTest.
class TMediaLibraryStagingTest : public TDeviceKindTest
{
};

TEST_P(TMediaLibraryStagingTest, StagedWalRowsAreRead)
{
    TMediaLibrary library = MakeMediaLibrary(4, 1, 2);
    TMediaLibrary walRows;
    // Copied from the first item, so the late row shares its lookup ids, and only its pid, title
    // and location differ.
    TMediaItem late = library.Items.front();
    late.ItemPid = 424242;
    late.Title = "Synced last";
    late.Location = "LATE.m4a";
    walRows.Items = {late};
    const std::string onDevice = Tree().Root() + "/" + Tree().ItunesFolder() + "MediaLibrary.sqlitedb";
    WriteMediaLibrary(onDevice, library, &walRows);
    // Snapshots of the device tree and the -wal bytes, compared at the end to show that staging
    // and reading change nothing on the device.
    const std::vector<std::string> deviceBefore = ListTree(Tree().Root());
    const std::string walBefore = ReadFileText(onDevice + "-wal");

    TIpodDevice& session = Connect();
    std::string path;
    session.StageMusicDbFile("MediaLibrary.sqlitedb", false, path);
    ASSERT_FALSE(path.empty()) << session.Log();
    std::string walPath;
    // With the "-wal" suffix the copy lands beside the staged database, at path + "-wal", where
    // SQLite looks for it.
    session.StageMusicDbFile("MediaLibrary.sqlitedb-wal", false, walPath, "-wal");
    ASSERT_EQ(walPath, path + "-wal") << session.Log();

    TIpodMusicDb music(&session);
    // Five tracks: the four in the database file plus the one found only in the -wal.
    EXPECT_EQ(music.ReadMediaLibrary(path), 5) << music.Log();
    int latePosition = -1;
    for (int i = 0; i < music.Tracks().Count(); ++i)
        if (music.Tracks().Items(i).FId == 424242)
            latePosition = i;
    ASSERT_GE(latePosition, 0);
    EXPECT_EQ(music.Tracks().Items(latePosition).FTitle, "Synced last");
    EXPECT_EQ(music.PlayLists().Count(), 2);
    EXPECT_TRUE(music.FHasMaster);

    EXPECT_EQ(ListTree(Tree().Root()), deviceBefore);
    EXPECT_EQ(ReadFileText(onDevice + "-wal"), walBefore);
}

// Staged alone, the database shows what was checkpointed into it.
TEST_P(TMediaLibraryStagingTest, DatabaseWithoutWalIsReadAlone)
{
    TMediaLibrary library = MakeMediaLibrary(4, 1, 2);
    WriteMediaLibrary(Tree().Root() + "/" + Tree().ItunesFolder() + "MediaLibrary.sqlitedb", library);

    TIpodDevice& session = Connect();
    std::string path;
    session.StageMusicDbFile("MediaLibrary.sqlitedb", false, path);
    ASSERT_FALSE(path.empty()) << session.Log();
    // Preset to a non-empty value so the check shows that staging clears it when the device has no
    // -wal file.
    std::string walPath = "stale";
    session.StageMusicDbFile("MediaLibrary.sqlitedb-wal", false, walPath, "-wal");
    EXPECT_EQ(walPath, "");

    TIpodMusicDb music(&session);
    EXPECT_EQ(music.ReadMediaLibrary(path), 4) << music.Log();
    EXPECT_EQ(music.Log(), "");
}

// Each test runs once for a classic iPod and once for an iOS device, named by KindName.
INSTANTIATE_TEST_SUITE_P(Kinds, TMediaLibraryStagingTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
