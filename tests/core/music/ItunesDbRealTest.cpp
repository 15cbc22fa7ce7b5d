// A real iTunesDB of an early iPod (5,375 tracks, one master playlist), read from a classic
// device tree, as it is and compressed into an iTunesCDB.
#include "ItunesDbTest.h"

#include "support/DeviceTreeWriter.h"
#include "support/SimSession.h"

#include <cstdlib>
#include <filesystem>
#include <set>

namespace melodrift::test {
namespace {

std::string RealDatabasePath()
{
    const char* env = std::getenv("MELODRIFT_TESTDATA");
    std::string dir = env != nullptr && *env != '\0' ? env : "";
#ifdef MELODRIFT_TESTDATA_DIR
    if (dir.empty())
        dir = MELODRIFT_TESTDATA_DIR;
#endif
    return dir.empty() ? "" : dir + "/itunesdb-old-5375/iTunesDB";
}

class TItunesDbRealTest : public testing::TestWithParam<TDbForm>
{
};

TEST_P(TItunesDbRealTest, ReadsEveryTrackAndTheMasterPlaylist)
{
    const std::string path = RealDatabasePath();
    // Skips instead of failing when no folder is configured or the file is missing, so the suite
    // still passes on machines without the shared test data.
    if (path.empty() || !std::filesystem::exists(path))
        GTEST_SKIP() << "the real iTunesDB is not here (" << path
                     << "); set MELODRIFT_TESTDATA to the shared test data folder";
    const std::string image = ReadFileText(path);
    // The image must be long enough for the little-endian word read at offset 4 below, which
    // becomes the header length handed to InForm.
    ASSERT_GT(image.size(), 24u);

    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("ipod"), false);
    tree.MakeSkeleton();
    // The file name follows the form. For iTunesCDB, InForm compresses only the body after the
    // header, and uses this database's own header length from offset 4 instead of the 0x68
    // default.
    const bool compressed = GetParam() == TDbForm::dfItunesCdb;
    tree.WriteFile(tree.ItunesFolder() + (compressed ? "iTunesCDB" : "iTunesDB"),
                   InForm(image, GetParam(), GetLe32(image, 4)));
    TClassicSession session(tree.Root());
    TIpodMusicDb db(session.Session.get());

    ASSERT_TRUE(db.ReadITunesDb());
    EXPECT_EQ(db.Log(), "");
    const TTrackList& tracks = db.Tracks();
    ASSERT_EQ(tracks.Count(), 5375);
    EXPECT_EQ(tracks.CheckedCount(), 5375);
    // Every track of this database is checked, so the checked size must equal the total size.
    EXPECT_EQ(tracks.CheckedSize(), db.TotalSize());
    EXPECT_GT(db.TotalSize(), 0);
    std::set<std::uint64_t> ids;
    int withTitle = 0;
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        ids.insert(track.FId);
        withTitle += track.FTitle.empty() ? 0 : 1;
        // rfind with position 0 returns 0 only when the location starts with the prefix, so each
        // track must lie under the device's Music folder.
        EXPECT_EQ(track.FLocation.rfind(":iPod_Control:Music:", 0), 0u) << track.FLocation;
    }
    // The set drops repeated ids, so a size of 5375 means no two tracks share an id.
    EXPECT_EQ(ids.size(), 5375u) << "track ids are unique";
    EXPECT_EQ(withTitle, 5375);

    ASSERT_EQ(db.PlayLists().Count(), 1);
    const TPlayListItem& master = db.PlayLists().Items(0);
    // This early database gives its master playlist no mhods at all, so no name.
    EXPECT_EQ(master.FName, "");
    EXPECT_FALSE(master.FSmart);
    ASSERT_EQ(master.FCount, 5375);
    std::set<std::uint64_t> listed;
    // Each entry must resolve through FindById. With 5375 entries and a resulting set equal to all
    // 5375 unique ids, every track is listed exactly once.
    for (int i = 0; i < master.FCount; ++i) {
        const int position = tracks.FindById(master.TrackIds(i));
        ASSERT_GE(position, 0) << "entry " << i << " names no track";
        listed.insert(tracks.Items(position).FId);
    }
    EXPECT_EQ(listed, ids);
}

// Runs the test once per form, with the suffixes iTunesDB and iTunesCDB taken from FormName.
INSTANTIATE_TEST_SUITE_P(Forms, TItunesDbRealTest, testing::Values(TDbForm::dfItunesDb, TDbForm::dfItunesCdb),
                         FormName);

} // namespace
} // namespace melodrift::test
