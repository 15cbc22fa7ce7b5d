#include "core/music/IpodMusicDb.h"

#include "support/DeviceTreeWriter.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

namespace melodrift::test {
namespace {

const TTrackItem* TrackWithId(const TIpodMusicDb& AMusic, std::uint64_t AId)
{
    for (int i = 0; i < AMusic.Tracks().Count(); ++i)
        if (AMusic.Tracks().Items(i).FId == AId)
            return &AMusic.Tracks().Items(i);
    return nullptr;
}

class TItdbReaderTest : public testing::Test
{
protected:
    // Writes the trio and reads it in the loader's order; false when a reader failed.
    bool ReadTrio(TIpodMusicDb& AMusic, const TItdbLibrary& AContent)
    {
        WriteItdbTrio(FTemp.Path(), AContent);
        AMusic.FNeedBooks = true;
        AMusic.FNeedRingtones = true;
        FAdded = AMusic.ReadItdbLibrary(FTemp.Sub("Library.itdb"));
        return AMusic.ReadItdbLocations(FTemp.Sub("Locations.itdb")) &&
               AMusic.ReadItdbStats(FTemp.Sub("Dynamic.itdb"));
    }

    TTempDir FTemp;
    TIpodMusicDb FMusic{nullptr};
    int FAdded = -1;
};

TEST_F(TItdbReaderTest, TrioFillsTracksAndPlaylists)
{
    TItdbLibrary library;
    library.Genres = {{1, "Rock"}, {2, "Jazz"}};
    library.Items = {
        {10, "So What", "Miles Davis", "Kind of Blue", 545000, 2},
        {-11, "Clip", "Band", "Live", 61000, 0},
        {12, "No file", std::nullopt, std::nullopt, std::nullopt, 99},
    };
    library.PrimaryContainer = -500;
    library.Containers = {
        {-600, "Road", 1, {12, 10}},
        {-500, "Classic", 1, {10, -11, 12}}, // the master: its entries are not read
        {601, std::nullopt, 0, {-11}},
    };
    library.BaseLocations = {{1, "iPod_Control/Music"}};
    library.Locations = {
        {10, 7340032, 1, "F00/ABCD.mp3"},
        {-11, 1000, 0, "iPod_Control/Music/F01/CLIP.m4v"},
        {77, 5, 1, "F00/GONE.mp3"}, // no such track
    };
    library.Stats = {{10, 80, 12}, {-11, 356, 1}, {78, 20, 2}};

    ASSERT_TRUE(ReadTrio(FMusic, library)) << FMusic.Log();
    EXPECT_EQ(FAdded, 3);
    EXPECT_EQ(FMusic.Log(), "");
    ASSERT_EQ(FMusic.Tracks().Count(), 3);

    const TTrackItem* song = TrackWithId(FMusic, 10);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->FTitle, "So What");
    EXPECT_EQ(song->FArtist, "Miles Davis");
    EXPECT_EQ(song->FAlbum, "Kind of Blue");
    EXPECT_EQ(song->FGenre, "Jazz");
    EXPECT_EQ(song->FLength, 545000u);
    EXPECT_EQ(song->FLengthText, "9:05");
    EXPECT_EQ(song->FLocation, "iPod_Control/Music/F00/ABCD.mp3");
    EXPECT_EQ(song->FSize, 7340032);
    EXPECT_EQ(song->FSizeText, "7.00 MB");
    EXPECT_EQ(song->FRating, 80);
    EXPECT_EQ(song->FPlayCount, 12);
    EXPECT_TRUE(song->FChecked);
    EXPECT_EQ(song->FITunesSourceId, -1);

    const TTrackItem* clip = TrackWithId(FMusic, 0xFFFFFFFFFFFFFFF5ull);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->FGenre, ""); // genre_id 0
    EXPECT_EQ(clip->FLocation, "iPod_Control/Music/F01/CLIP.m4v");
    EXPECT_EQ(clip->FMediaKind, TMediaKind::mkVideo);
    EXPECT_EQ(clip->FRating, 100); // 356: the low 8 bits

    // A track without a file stays listed and checked but is not counted.
    const TTrackItem* noFile = TrackWithId(FMusic, 12);
    ASSERT_NE(noFile, nullptr);
    EXPECT_EQ(noFile->FGenre, ""); // genre_id past the list
    EXPECT_EQ(noFile->FArtist, "");
    EXPECT_EQ(noFile->FLocation, "");
    EXPECT_EQ(noFile->FSize, 0);
    EXPECT_EQ(noFile->FSizeText, "");
    EXPECT_TRUE(noFile->FChecked);
    EXPECT_EQ(FMusic.Tracks().CheckedCount(), 2);
    EXPECT_EQ(FMusic.Tracks().CheckedSize(), 7341032);
    EXPECT_EQ(FMusic.TotalSize(), 7341032);

    const TPlayLists& lists = FMusic.PlayLists();
    ASSERT_EQ(lists.Count(), 3);
    EXPECT_EQ(lists.Items(0).FId, -500);
    EXPECT_EQ(lists.Items(0).FName, "Classic");
    EXPECT_EQ(lists.Items(0).FCount, 0);
    EXPECT_EQ(lists.Items(1).FId, -600); // a negative id finds its entries
    EXPECT_EQ(lists.Items(1).FTrackIds, (std::vector<std::uint64_t>{12, 10}));
    EXPECT_EQ(lists.Items(1).FCount, 2);
    EXPECT_FALSE(lists.Items(1).FSmart);
    EXPECT_EQ(lists.Items(2).FName, "Unknown");
    EXPECT_TRUE(lists.Items(2).FSmart); // media_kinds 0
    EXPECT_EQ(lists.Items(2).FTrackIds, (std::vector<std::uint64_t>{0xFFFFFFFFFFFFFFF5ull}));
    EXPECT_TRUE(FMusic.FNeedBooks);
    EXPECT_TRUE(FMusic.FNeedRingtones);
}

// How a location row becomes a track's location, with the folder table {1: "iPod_Control/Music",
// 2: NULL}.
TEST_F(TItdbReaderTest, LocationsJoinTheirFolder)
{
    struct TCase
    {
        TOptInt Base;
        TOptText Location;
        const char* Expected;
    };
    const TCase cases[] = {
        {1, "F00/A.mp3", "iPod_Control/Music/F00/A.mp3"},
        {1, std::nullopt, "iPod_Control/Music/"},
        {7, "F00/A.mp3", "/F00/A.mp3"}, // unknown folder
        {7, std::nullopt, ""},
        {2, "F00/A.mp3", "/F00/A.mp3"}, // a folder without a path is not remembered
        {0, "Full/Path/A.mp3", "Full/Path/A.mp3"},
        {0, std::nullopt, ""},
        {std::nullopt, "Full/Path/A.mp3", "Full/Path/A.mp3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.Base ? std::to_string(*c.Base) : "NULL") << " + " << c.Location.value_or("NULL"));
        TItdbLibrary library;
        library.Items = {{1, "Song", "", "", 1000, 0}};
        library.BaseLocations = {{1, "iPod_Control/Music"}, {2, std::nullopt}};
        library.Locations = {{1, 100, c.Base, c.Location}};
        TIpodMusicDb music(nullptr);
        ASSERT_TRUE(ReadTrio(music, library)) << music.Log();
        EXPECT_EQ(music.Tracks().Items(0).FLocation, c.Expected);
        EXPECT_EQ(music.Tracks().CheckedCount(), 1);
    }
}

// Kinds come from the joined location; a book or ringtone in the library stops its side list.
TEST_F(TItdbReaderTest, KindsFromLocationsClearTheSideLists)
{
    TItdbLibrary library;
    library.Items = {{1, "Tone", "", "", 30000, 0}, {2, "Guide", "", "", 0, 0}};
    library.BaseLocations = {{1, "Books"}};
    library.Locations = {{1, 10, 0, "iPod_Control/Ringtones/T.M4R"}, {2, 20, 1, "Guide.epub"}};
    ASSERT_TRUE(ReadTrio(FMusic, library)) << FMusic.Log();
    EXPECT_EQ(FMusic.Tracks().Items(0).FMediaKind, TMediaKind::mkRingtone);
    EXPECT_EQ(FMusic.Tracks().Items(1).FMediaKind, TMediaKind::mkBook);
    EXPECT_EQ(FMusic.Tracks().Items(1).FLocation, "Books/Guide.epub");
    EXPECT_FALSE(FMusic.FNeedBooks);
    EXPECT_FALSE(FMusic.FNeedRingtones);
}

// A file listed twice updates its track twice and is counted twice.
TEST_F(TItdbReaderTest, TrackListedTwiceInLocationsIsCountedTwice)
{
    TItdbLibrary library;
    library.Items = {{1, "Song", "", "", 1000, 0}};
    library.Locations = {{1, 100, 0, "a.mp3"}, {1, 250, 0, "b.mp3"}};
    ASSERT_TRUE(ReadTrio(FMusic, library)) << FMusic.Log();
    EXPECT_EQ(FMusic.Tracks().Items(0).FLocation, "b.mp3");
    EXPECT_EQ(FMusic.Tracks().Items(0).FSize, 250);
    EXPECT_EQ(FMusic.Tracks().CheckedCount(), 2);
    EXPECT_EQ(FMusic.Tracks().CheckedSize(), 350);
    EXPECT_EQ(FMusic.TotalSize(), 350);
}

// Without a master playlist the first container still takes position 0, and position 0 never
// gets entries in an itdb library.
TEST_F(TItdbReaderTest, WithoutMasterTheFirstContainerKeepsNoEntries)
{
    TItdbLibrary library;
    library.Items = {{1, "Song", "", "", 1000, 0}};
    library.Containers = {{40, "First", 1, {1}}, {41, "Second", 1, {1}}};
    library.Locations = {{1, 100, 0, "a.mp3"}};
    ASSERT_TRUE(ReadTrio(FMusic, library)) << FMusic.Log();
    ASSERT_EQ(FMusic.PlayLists().Count(), 2);
    EXPECT_EQ(FMusic.PlayLists().Items(0).FName, "First");
    EXPECT_EQ(FMusic.PlayLists().Items(0).FCount, 0);
    EXPECT_EQ(FMusic.PlayLists().Items(1).FTrackIds, (std::vector<std::uint64_t>{1}));
}

// genre_map's UNIQUE(genre) index makes SQLite hand its rows over in name order; a track must
// still get the genre its genre_id names, and an id the map lacks gives the empty genre.
TEST_F(TItdbReaderTest, GenresFollowTheirIdNotTheRowOrder)
{
    struct TCase
    {
        std::int64_t GenreId;
        const char* Genre;
    };
    const TCase cases[] = {{1, "Zydeco"}, {2, "Ambient"}, {3, "Blues"}, {0, ""}, {7, ""}, {-1, ""}};
    TItdbLibrary library;
    library.Genres = {{3, "Blues"}, {1, "Zydeco"}, {2, "Ambient"}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        library.Items.push_back({static_cast<std::int64_t>(i + 1), "T", "A", "B", 1000, cases[i].GenreId});
    ASSERT_TRUE(ReadTrio(FMusic, library)) << FMusic.Log();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TTrackItem* track = TrackWithId(FMusic, i + 1);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->FGenre, cases[i].Genre) << "genre_id " << cases[i].GenreId;
    }
}

// A Library.itdb without items gives 0, which the loader takes as no library; its playlists are
// still read.
TEST_F(TItdbReaderTest, EmptyLibraryReadsNoTrack)
{
    TItdbLibrary library;
    library.Genres = {{1, "Rock"}};
    library.Containers = {{40, "Only", 1, {}}};
    ASSERT_TRUE(ReadTrio(FMusic, library)) << FMusic.Log();
    EXPECT_EQ(FAdded, 0);
    EXPECT_EQ(FMusic.Tracks().Count(), 0);
    EXPECT_EQ(FMusic.Tracks().CheckedCount(), 0);
    EXPECT_EQ(FMusic.PlayLists().Count(), 1);
}

} // namespace
} // namespace melodrift::test
