/*
 * Checks how TIpodMusicDb::ReadMediaLibrary turns a SQLite media library into tracks and
 * playlists. Each test builds a TMediaLibrary in memory from Song and Lookups. WriteMediaLibrary
 * stores it in a temporary MediaLibrary.sqlitedb, and the fixture's Read loads it back and returns
 * the reader's track count. The assertions then look at tracks, playlists, the side-list flags,
 * the size totals and the text log, which stays empty on a clean read. The lookup ids in Lookups
 * match the defaults in Song, so an unchanged song resolves its artist, album, genre and folder.
 */
#include "core/music/IpodMusicDb.h"

#include "support/DeviceTreeWriter.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// A song with every column set; tests blank out what they need.
TMediaItem Song(std::int64_t APid, const std::string& ALocation)
{
    // Every id points at a row made by Lookups (artist 20, album 10, genre 1, folder 1), so an
    // unchanged song resolves all of its names and its folder.
    TMediaItem item;
    item.ItemPid = APid;
    item.ArtistPid = 20;
    item.AlbumPid = 10;
    item.GenreId = 1;
    item.BaseLocationId = 1;
    // Titles carry the pid, so Song(1, ...) reads back as "Title 1".
    item.Title = "Title " + std::to_string(APid);
    item.Location = ALocation;
    item.FileSize = 4096;
    item.TotalTimeMs = 1000;
    item.PlayCount = 3;
    item.UserRating = 60;
    return item;
}

// Genre 2 and folder 2 exist so a test can move a song off the defaults. Artist and album have a
// single row each, so any other id is an unknown one.
TMediaLibrary Lookups()
{
    TMediaLibrary library;
    library.Genres = {{1, "Rock"}, {2, "Jazz"}};
    library.Albums = {{10, "Kind of Blue"}};
    library.Artists = {{20, "Miles Davis"}};
    library.BaseLocations = {{1, "iTunes_Control/Music/F01"}, {2, "iTunes_Control/Music/F02"}};
    return library;
}

// Linear search by FId. The pointer refers into Tracks() and is nullptr when no track has that id.
const TTrackItem* TrackWithId(const TIpodMusicDb& AMusic, std::uint64_t AId)
{
    for (int i = 0; i < AMusic.Tracks().Count(); ++i)
        if (AMusic.Tracks().Items(i).FId == AId)
            return &AMusic.Tracks().Items(i);
    return nullptr;
}

std::vector<std::uint64_t> Ids(const TPlayListItem& APlayList)
{
    // FCount must agree with the stored id vector, so every playlist checked through this helper
    // also has its count checked.
    EXPECT_EQ(APlayList.FCount, static_cast<std::int32_t>(APlayList.FTrackIds.size()));
    return APlayList.FTrackIds;
}

class TMediaLibraryReaderTest : public testing::Test
{
protected:
    // Writes the database and reads it into AMusic, as the loader would on a fresh library.
    int Read(TIpodMusicDb& AMusic, const TMediaLibrary& AContent, const TMediaLibrary* AWalRows = nullptr)
    {
        WriteMediaLibrary(Db(), AContent, AWalRows);
        // Both flags are set before the read so the tests can see whether the reader clears them.
        // A library with no books or ringtones leaves them true.
        AMusic.FNeedBooks = true;
        AMusic.FNeedRingtones = true;
        return AMusic.ReadMediaLibrary(Db());
    }
    // The database lives in the fixture's temporary folder. The WAL test finds its -wal and -shm
    // files beside it.
    std::string Db() const { return FTemp.Sub("MediaLibrary.sqlitedb"); }

    TTempDir FTemp;
    TIpodMusicDb FMusic{nullptr};
};

TEST_F(TMediaLibraryReaderTest, TracksTakeTheirNamesFolderAndStats)
{
    TMediaLibrary library = Lookups();
    TMediaItem song = Song(5, "ABCD.mp3");
    song.GenreId = 2;
    song.Title = "So What";
    song.FileSize = 7340032;
    song.TotalTimeMs = 545000;
    song.PlayCount = 12;
    song.UserRating = 80;
    TMediaItem clip = Song(-7, "CLIP.M4V"); // ids above 2^63 are stored negative
    clip.ArtistPid = 99;                    // no such artist
    clip.AlbumPid.reset();
    clip.BaseLocationId = 2;
    clip.FileSize = 1000;
    clip.TotalTimeMs = 3661000;
    clip.UserRating = 356; // only the low 8 bits are a rating
    library.Items = {song, clip};

    // Read returns the number of tracks read. On failure the log is streamed to show why.
    ASSERT_EQ(Read(FMusic, library), 2) << FMusic.Log();
    EXPECT_EQ(FMusic.Log(), "");
    ASSERT_EQ(FMusic.Tracks().Count(), 2);

    const TTrackItem* first = TrackWithId(FMusic, 5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->FTitle, "So What");
    EXPECT_EQ(first->FArtist, "Miles Davis");
    EXPECT_EQ(first->FAlbum, "Kind of Blue");
    EXPECT_EQ(first->FGenre, "Jazz");
    EXPECT_EQ(first->FLocation, "iTunes_Control/Music/F01/ABCD.mp3");
    // The clip's ".M4V", in capitals, still reads as video, so extensions are matched without
    // regard to case.
    EXPECT_EQ(first->FMediaKind, TMediaKind::mkAudio);
    EXPECT_EQ(first->FSize, 7340032);
    // 7340032 bytes is 7 × 1048576, shown as "7.00 MB".
    EXPECT_EQ(first->FSizeText, "7.00 MB");
    EXPECT_EQ(first->FLength, 545000u);
    // 545000 ms is 545 s, which is 9 minutes 5 seconds, so "9:05". Below an hour no hour field
    // appears.
    EXPECT_EQ(first->FLengthText, "9:05");
    EXPECT_EQ(first->FPlayCount, 12);
    EXPECT_EQ(first->FRating, 80);
    EXPECT_TRUE(first->FChecked);
    // A freshly read track has no source id (-1) and no transfer state.
    EXPECT_EQ(first->FITunesSourceId, -1);
    EXPECT_EQ(first->FState, TTransferState::tsNone);

    // The clip's pid -7 comes back as its unsigned 64-bit pattern, 2^64 − 7.
    const TTrackItem* second = TrackWithId(FMusic, 0xFFFFFFFFFFFFFFF9ull);
    ASSERT_NE(second, nullptr);
    // Artist 99 has no lookup row and the album pid is NULL. Both read as empty strings rather
    // than dropping the row, while genre 1 from Song still resolves.
    EXPECT_EQ(second->FArtist, "");
    EXPECT_EQ(second->FAlbum, "");
    EXPECT_EQ(second->FGenre, "Rock");
    EXPECT_EQ(second->FLocation, "iTunes_Control/Music/F02/CLIP.M4V");
    EXPECT_EQ(second->FMediaKind, TMediaKind::mkVideo);
    // 3661000 ms is 3661 s, which is 1 hour, 1 minute and 1 second, so the hour field is added.
    EXPECT_EQ(second->FLengthText, "1:01:01");
    // 356 is 256 + 100, so only 100 survives as the rating.
    EXPECT_EQ(second->FRating, 100);

    // Every track is counted as checked, and the library total covers them all.
    EXPECT_EQ(FMusic.Tracks().CheckedCount(), 2);
    // 7340032 + 1000 = 7341032. Both tracks count, since every track read is checked.
    EXPECT_EQ(FMusic.Tracks().CheckedSize(), 7341032);
    EXPECT_EQ(FMusic.TotalSize(), 7341032);
    // No PrimaryContainer and no containers were written, so no master playlist is found.
    EXPECT_FALSE(FMusic.FHasMaster);
    EXPECT_TRUE(FMusic.FNeedBooks);
    EXPECT_TRUE(FMusic.FNeedRingtones);
}

// Rows with holes: which become tracks, and what the missing pieces read as.
TEST_F(TMediaLibraryReaderTest, RowsWithNullsOrMissingParts)
{
    struct TCase
    {
        const char* Name;
        TMediaItem Item;
        int Tracks;
        const char* Location;
        const char* Artist;
        const char* Title;
    };
    // Each case starts from a complete Song(1, "X.mp3") and changes only the part it tests.
    auto without = [](auto AChange) {
        TMediaItem item = Song(1, "X.mp3");
        AChange(item);
        return item;
    };
    // An empty or NULL location, or a missing item_extra or item_stats row, drops the row. An
    // unknown or NULL folder gives an empty prefix, so the location becomes "/X.mp3". NULL text
    // and numbers read as empty and zero.
    const TCase cases[] = {
        {"empty location", without([](TMediaItem& AItem) { AItem.Location = ""; }), 0, "", "", ""},
        {"NULL location", without([](TMediaItem& AItem) { AItem.Location.reset(); }), 0, "", "", ""},
        {"no item_extra row", without([](TMediaItem& AItem) { AItem.HasExtra = false; }), 0, "", "", ""},
        {"no item_stats row", without([](TMediaItem& AItem) { AItem.HasStats = false; }), 0, "", "", ""},
        {"unknown folder", without([](TMediaItem& AItem) { AItem.BaseLocationId = 9; }), 1, "/X.mp3",
         "Miles Davis", "Title 1"},
        {"NULL ids", without([](TMediaItem& AItem) {
             AItem.BaseLocationId.reset();
             AItem.ArtistPid.reset();
         }),
         1, "/X.mp3", "", "Title 1"},
        {"NULL title and numbers", without([](TMediaItem& AItem) {
             AItem.Title.reset();
             AItem.FileSize.reset();
             AItem.TotalTimeMs.reset();
             AItem.PlayCount.reset();
             AItem.UserRating.reset();
         }),
         1, "iTunes_Control/Music/F01/X.mp3", "Miles Davis", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMediaLibrary library = Lookups();
        library.Items = {c.Item};
        // A fresh music object per case keeps tracks from earlier cases out of the counts.
        TIpodMusicDb music(nullptr);
        EXPECT_EQ(Read(music, library), c.Tracks);
        EXPECT_EQ(music.Log(), "");
        ASSERT_EQ(music.Tracks().Count(), c.Tracks);
        // Rows that do become tracks are all checked.
        EXPECT_EQ(music.Tracks().CheckedCount(), c.Tracks);
        if (c.Tracks == 0)
            continue;
        const TTrackItem& track = music.Tracks().Items(0);
        EXPECT_EQ(track.FLocation, c.Location);
        EXPECT_EQ(track.FArtist, c.Artist);
        EXPECT_EQ(track.FTitle, c.Title);
        // Only the case that clears FileSize also clears the other numbers, so the zero readings
        // are tested just there. A NULL length shows as "0:00".
        if (!c.Item.FileSize) {
            EXPECT_EQ(track.FSize, 0);
            EXPECT_EQ(track.FLengthText, "0:00");
            EXPECT_EQ(track.FPlayCount, 0);
            EXPECT_EQ(track.FRating, 0);
        }
    }
}

// A library that holds books or ringtones itself stops the device's side lists from being read
// again; the kind comes from the extension in any case.
TEST_F(TMediaLibraryReaderTest, BooksAndRingtonesClearTheirSideLists)
{
    struct TCase
    {
        const char* Location;
        TMediaKind Kind;
        bool NeedBooks;
        bool NeedRingtones;
    };
    // A ringtone clears only FNeedRingtones and a book only FNeedBooks. Video and extension-less
    // audio leave both set. Mixed-case "M4R" and "Mov" show that case is ignored.
    const TCase cases[] = {
        {"Tone.M4R", TMediaKind::mkRingtone, true, false},
        {"Guide.epub", TMediaKind::mkBook, false, true},
        {"Film.Mov", TMediaKind::mkVideo, true, true},
        {"NoExtension", TMediaKind::mkAudio, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Location);
        TMediaLibrary library = Lookups();
        library.Items = {Song(1, c.Location)};
        TIpodMusicDb music(nullptr);
        ASSERT_EQ(Read(music, library), 1) << music.Log();
        EXPECT_EQ(music.Tracks().Items(0).FMediaKind, c.Kind);
        EXPECT_EQ(music.FNeedBooks, c.NeedBooks);
        EXPECT_EQ(music.FNeedRingtones, c.NeedRingtones);
    }
}

TEST_F(TMediaLibraryReaderTest, PlaylistsWithMasterSmartAndVoiceMemos)
{
    TMediaLibrary library = Lookups();
    library.Items = {Song(1, "A.mp3"), Song(2, "B.mp3"), Song(3, "C.m4a")};
    // Container 100 is the master because PrimaryContainer names it, not because of its position.
    library.PrimaryContainer = 100;
    // A nonzero value in any one of the last three columns makes a playlist smart, as Dynamic,
    // Filtered and Limited each show. NULLs there read as not smart, as Nulls shows.
    library.Containers = {
        {201, 0, std::string("Plain"), 0, 0, 0},
        {100, 0, std::string("My iPhone"), 0, 0, 0}, // the master, listed second
        {202, 0, std::string("Dynamic"), 1, 0, 0},
        {203, 0, std::string("Filtered"), 0, 1, 0},
        {-204, 0, std::string("Limited"), 0, 0, 2},
        {205, 17, std::nullopt, 0, 0, 0},
        {206, std::nullopt, std::string("Nulls"), std::nullopt, std::nullopt, std::nullopt},
    };
    // Entries are packed 8-byte ids: 16 bytes of ids plus the 4-byte "tail" make the 20. A row for
    // a missing container is dropped, and an empty blob gives no entries.
    library.ContainerItems = {
        {100, PackItemIds({1, 2, 3})}, // the master's own entries are not read
        {201, PackItemIds({3, 1})},
        {202, PackItemIds({2, 0xFFFFFFFFFFFFFFFEull}) + "tail"}, // 20 bytes: two ids
        {999, PackItemIds({1})},                                 // no such playlist
        {-204, ""},
        {205, PackItemIds({7})},
        {201, PackItemIds({2})}, // a second row adds to the same playlist
    };
    // 3 is the track count; playlists are not part of the result.
    ASSERT_EQ(Read(FMusic, library), 3) << FMusic.Log();
    EXPECT_TRUE(FMusic.FHasMaster);

    const TPlayLists& lists = FMusic.PlayLists();
    // All seven containers are kept as playlists, whether or not they have entries.
    ASSERT_EQ(lists.Count(), 7);
    struct TExpect
    {
        std::int64_t Id;
        const char* Name;
        bool Smart;
        bool VoiceMemos;
        std::vector<std::uint64_t> TrackIds;
    };
    // The master comes first although it was listed second, and the rest keep the order of
    // Containers. The master's list is empty because its own rows are skipped. Playlist 201 joins
    // its two rows in row order, {3, 1} then {2}. The row with 17 in its second column and a NULL
    // name reads as "Unknown" with FVoiceMemos set.
    const TExpect expected[] = {
        {100, "My iPhone", false, false, {}},
        {201, "Plain", false, false, {3, 1, 2}},
        {202, "Dynamic", true, false, {2, 0xFFFFFFFFFFFFFFFEull}},
        {203, "Filtered", true, false, {}},
        {-204, "Limited", true, false, {}},
        {205, "Unknown", false, true, {7}},
        {206, "Nulls", false, false, {}},
    };
    for (int i = 0; i < lists.Count(); ++i) {
        SCOPED_TRACE(i);
        const TPlayListItem& list = lists.Items(i);
        EXPECT_EQ(list.FId, expected[i].Id);
        EXPECT_EQ(list.FName, expected[i].Name);
        EXPECT_EQ(list.FSmart, expected[i].Smart);
        EXPECT_EQ(list.FVoiceMemos, expected[i].VoiceMemos);
        EXPECT_EQ(Ids(list), expected[i].TrackIds);
    }
}

// Without a master playlist the first container takes position 0 and keeps its entries; a
// single playlist gets none, since container_items is only read for two or more.
TEST_F(TMediaLibraryReaderTest, PlaylistsWithoutMaster)
{
    struct TCase
    {
        const char* Name;
        TOptInt Primary;
        int Containers;
        std::vector<std::uint64_t> FirstIds;
    };
    // No master is found when the primary id names no container and when the db_info row is
    // missing. With only one container, its entries are not read, so its list stays empty.
    const TCase cases[] = {
        {"primary names no container", 555, 2, {2, 1}},
        {"no db_info row", std::nullopt, 2, {2, 1}},
        {"one playlist only", 555, 1, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMediaLibrary library = Lookups();
        library.Items = {Song(1, "A.mp3"), Song(2, "B.mp3")};
        library.PrimaryContainer = c.Primary;
        library.Containers = {{301, 0, std::string("First"), 0, 0, 0},
                              {302, 0, std::string("Second"), 0, 0, 0}};
        // resize trims the two containers down to the case's count, while ContainerItems still
        // holds rows for both.
        library.Containers.resize(static_cast<std::size_t>(c.Containers));
        library.ContainerItems = {{301, PackItemIds({2, 1})}, {302, PackItemIds({1})}};
        TIpodMusicDb music(nullptr);
        ASSERT_EQ(Read(music, library), 2) << music.Log();
        EXPECT_FALSE(music.FHasMaster);
        ASSERT_EQ(music.PlayLists().Count(), c.Containers);
        EXPECT_EQ(music.PlayLists().Items(0).FName, "First");
        EXPECT_EQ(Ids(music.PlayLists().Items(0)), c.FirstIds);
    }
}

// The device's database is in WAL mode and the newest rows may be only in its -wal file: they
// are read, and the copy is only read, never checkpointed.
TEST_F(TMediaLibraryReaderTest, RowsOnlyInTheWalAreRead)
{
    TMediaLibrary library = Lookups();
    library.Items = {Song(1, "A.mp3")};
    library.PrimaryContainer = 100;
    library.Containers = {{100, 0, std::string("Library"), 0, 0, 0}};
    TMediaLibrary walRows;
    // Song(2, ...) keeps folder 1, so the new row resolves against lookups stored in the main
    // file.
    walRows.Items = {Song(2, "New.mp3")};
    walRows.Containers = {{400, 0, std::string("Added later"), 0, 0, 0}};
    walRows.ContainerItems = {{400, PackItemIds({2, 1})}};

    // 2 tracks: one from the main file and one present only in the -wal file.
    ASSERT_EQ(Read(FMusic, library, &walRows), 2) << FMusic.Log();
    ASSERT_NE(TrackWithId(FMusic, 2), nullptr);
    EXPECT_EQ(TrackWithId(FMusic, 2)->FLocation, "iTunes_Control/Music/F01/New.mp3");
    ASSERT_EQ(FMusic.PlayLists().Count(), 2);
    // Playlist 400 exists only in the -wal rows, yet it is read after the master with both ids in
    // order.
    EXPECT_EQ(Ids(FMusic.PlayLists().Items(1)), (std::vector<std::uint64_t>{2, 1}));

    // The same copy without its -wal file holds only the older rows, so the new ones came from it.
    const std::string db = ReadFileText(Db());
    const std::string wal = ReadFileText(Db() + "-wal");
    ASSERT_FALSE(wal.empty());
    TIpodMusicDb again(nullptr);
    EXPECT_EQ(again.ReadMediaLibrary(Db()), 2);
    EXPECT_EQ(ReadFileText(Db()), db);
    EXPECT_EQ(ReadFileText(Db() + "-wal"), wal);

    // With the -wal and -shm files removed, the reader sees only the rows in the main file.
    fs::remove(Db() + "-wal");
    fs::remove(Db() + "-shm");
    TIpodMusicDb alone(nullptr);
    EXPECT_EQ(alone.ReadMediaLibrary(Db()), 1) << alone.Log();
    EXPECT_EQ(alone.PlayLists().Count(), 1);
}

// A key that occurs twice in a lookup table makes the database unreadable.
TEST_F(TMediaLibraryReaderTest, RepeatedLookupKeyFailsTheRead)
{
    TMediaLibrary library = Lookups();
    // Album 10 now has two rows. The whole read fails rather than choosing one of them.
    library.Albums.push_back({10, "Kind of Blue (again)"});
    library.Items = {Song(1, "A.mp3")};
    EXPECT_EQ(Read(FMusic, library), 0);
    EXPECT_EQ(FMusic.Tracks().Count(), 0);
    // The log entry starts with CR LF and names the file, the key and the query that found it.
    EXPECT_EQ(FMusic.Log(),
              "\r\nitdb, MediaLibrary.sqlitedb: duplicate key \"10\" in SELECT album_pid,album FROM album");
}

// Stored sizes near INT64_MAX or below 0 cannot make the totals overflow or shrink: each is held
// to what a file can be, so a negative total never passes a free-space check.
TEST_F(TMediaLibraryReaderTest, ImpossibleSizesKeepTheTotalsSane)
{
    TMediaLibrary library = Lookups();
    library.Items = {Song(1, "A.mp3"), Song(2, "B.mp3"), Song(3, "C.mp3")};
    // Two INT64_MAX sizes would overflow an int64 sum. Each is held to cMaxFileSize and INT64_MIN
    // becomes 0, so both totals are 2 × cMaxFileSize.
    library.Items[0].FileSize = INT64_MAX;
    library.Items[1].FileSize = INT64_MAX;
    library.Items[2].FileSize = INT64_MIN;
    EXPECT_EQ(Read(FMusic, library), 3);
    EXPECT_EQ(FMusic.TotalSize(), 2 * cMaxFileSize);
    EXPECT_EQ(FMusic.Tracks().CheckedSize(), 2 * cMaxFileSize);
    EXPECT_EQ(TrackWithId(FMusic, 3)->FSize, 0);
    // Unchecking the first track takes one cMaxFileSize off CheckedSize, leaving the other clamped
    // size.
    FMusic.Tracks().Uncheck(0);
    EXPECT_EQ(FMusic.Tracks().CheckedSize(), cMaxFileSize);
}

} // namespace
} // namespace melodrift::test
