// The iTunesDB reader through a device session, over both forms of the database: the same
// tree must come out of iTunesDB and of iTunesCDB.
#include "ItunesDbTest.h"

#include "core/device/IpodDevice.h"
#include "support/DeviceTreeWriter.h"
#include "support/SimSession.h"

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace melodrift::test {
namespace {

class TItunesDbReaderTest : public testing::TestWithParam<TDbForm>
{
protected:
    // Each test starts from a fresh device skeleton in its own temporary folder.
    TItunesDbReaderTest() : FTree(FTemp.Sub("ipod"), false) { FTree.MakeSkeleton(); }

    // Writes the database (the writer's, or AImage) in the test's form and opens the library
    // on a session serving the tree.
    TIpodMusicDb& Open(const std::string& AImage)
    {
        // The file name follows the form under test. InForm receives the header length so that a
        // compressed database keeps its header plain.
        FTree.WriteFile(FTree.ItunesFolder() +
                            (GetParam() == TDbForm::dfItunesCdb ? "iTunesCDB" : "iTunesDB"),
                        InForm(AImage, GetParam(), FWriter.MhbdHeaderLength));
        // A new session is made on every Open so that it serves the file just written, and the
        // database object is rebuilt on that session.
        FSession = std::make_unique<TClassicSession>(FTree.Root());
        FDb = std::make_unique<TIpodMusicDb>(FSession->Session.get());
        return *FDb;
    }
    bool Load(const std::string& AImage) { return Open(AImage).ReadITunesDb(); }
    // With no image given, Load reads whatever the test added to FWriter.
    bool Load() { return Load(FWriter.Build()); }
    TIpodMusicDb& Db() { return *FDb; }

    TTempDir FTemp;
    TDeviceTreeWriter FTree;
    TItunesDbWriter FWriter;
    std::unique_ptr<TClassicSession> FSession;
    std::unique_ptr<TIpodMusicDb> FDb;
};

TEST_P(TItunesDbReaderTest, ReadsTracksAndPlaylistsIntoTheModel)
{
    // The id has its top bit set, and the title mixes two-byte UTF-8 letters with a four-byte
    // character. Both must come through unchanged.
    TItdbTrack& song =
        FWriter.AddTrack(0x8000'0001u, "Grüße \xF0\x9F\x8E\xB5", ":iPod_Control:Music:F00:SONG.mp3");
    song.Artist = "Artist";
    song.Album = "Album";
    song.Genre = "Genre";
    song.Rating = 80;
    song.Size = 5'000'000;
    song.Length = 3'661'000;
    song.PlayCount = 12;
    TItdbTrack& video = FWriter.AddTrack(20, "Clip", ":iPod_Control:Music:F01:CLIP.M4V");
    // 3,000,000,000 is above 2,147,483,647, so reading it as signed would give a negative size.
    // The expectation below demands the unsigned value.
    video.Size = 3'000'000'000u; // above the signed 32-bit range: zero-extended
    video.Length = 61'000;
    FWriter.AddTrack(30, "Book", ":iPod_Control:Music:F02:BOOK.epub").Size = 7;
    FWriter.AddTrack(40, "Tone", ":iPod_Control:Music:F03:TONE.m4r");
    FWriter.AddTrack(50, "Memo", ":iPod_Control:Recordings:MEMO.m4a");
    // Id 999 is kept in the playlist even though no track has it.
    FWriter.AddPlaylist("Mix", {40, 999, 0x8000'0001u}); // 999 names no track
    FWriter.AddPlaylist("Empty in the middle");
    FWriter.AddSmartPlaylist("Top rated", {0x8000'0001u});
    FWriter.AddPlaylist("Voice Memos", {50});
    FWriter.AddMasterPlaylist("Jo's iPod"); // written first whatever the order of adding
    FWriter.AddPlaylist("Empty at the end");

    ASSERT_TRUE(Load());
    EXPECT_EQ(Db().Log(), "");

    const TTrackList& tracks = Db().Tracks();
    ASSERT_EQ(tracks.Count(), 5);
    const TTrackItem& first = tracks.Items(0);
    EXPECT_TRUE(first.FChecked);
    EXPECT_EQ(first.FId, 0x8000'0001ull);
    EXPECT_EQ(first.FTitle, "Grüße \xF0\x9F\x8E\xB5");
    EXPECT_EQ(first.FLocation, ":iPod_Control:Music:F00:SONG.mp3");
    EXPECT_EQ(first.FArtist, "Artist");
    EXPECT_EQ(first.FAlbum, "Album");
    EXPECT_EQ(first.FGenre, "Genre");
    EXPECT_EQ(first.FRating, 80);
    EXPECT_EQ(first.FSize, 5'000'000);
    EXPECT_EQ(first.FLength, 3'661'000u);
    EXPECT_EQ(first.FPlayCount, 12);
    // 3,661,000 ms is 3,661 s, which is 1 h 1 min 1 s. The clip's 61,000 ms has no hours and shows
    // as "1:01".
    EXPECT_EQ(first.FLengthText, "1:01:01");
    EXPECT_EQ(first.FSizeText, TIpodDevice::SizeToText(5'000'000));
    // Kinds come from the location's extension, in any letter case. mp3 gives audio, M4V video,
    // epub book and m4r ringtone. A memo's m4a is audio even under Recordings.
    EXPECT_EQ(first.FMediaKind, TMediaKind::mkAudio);
    EXPECT_EQ(first.FITunesSourceId, -1);
    EXPECT_EQ(first.FITunesTrackId, 0);
    EXPECT_EQ(first.FState, TTransferState::tsNone);
    EXPECT_EQ(first.FDestFile, "");

    EXPECT_EQ(tracks.Items(1).FSize, 3'000'000'000LL);
    EXPECT_EQ(tracks.Items(1).FLengthText, "1:01");
    EXPECT_EQ(tracks.Items(1).FMediaKind, TMediaKind::mkVideo);
    EXPECT_EQ(tracks.Items(2).FMediaKind, TMediaKind::mkBook);
    EXPECT_EQ(tracks.Items(3).FMediaKind, TMediaKind::mkRingtone);
    EXPECT_EQ(tracks.Items(4).FMediaKind, TMediaKind::mkAudio);
    EXPECT_EQ(tracks.Items(4).FAlbum, "");
    EXPECT_EQ(tracks.CheckedCount(), 5);
    // The sizes sum as 5,000,000 + 3,000,000,000 + 7 + 0 + 0 = 3,005,000,007.
    EXPECT_EQ(tracks.CheckedSize(), 3'005'000'007LL);
    EXPECT_EQ(Db().TotalSize(), 3'005'000'007LL);

    const TPlayLists& lists = Db().PlayLists();
    ASSERT_EQ(lists.Count(), 6);
    const TPlayListItem& master = lists.Items(0);
    EXPECT_EQ(master.FName, "Jo's iPod");
    // The master lists every track in track order, whatever the order the playlists were added in.
    EXPECT_EQ(master.FTrackIds, (std::vector<std::uint64_t>{0x8000'0001u, 20, 30, 40, 50}));
    EXPECT_EQ(master.FCount, 5);
    const TPlayListItem& mix = lists.Items(1);
    EXPECT_EQ(mix.FName, "Mix");
    EXPECT_EQ(mix.FTrackIds, (std::vector<std::uint64_t>{40, 999, 0x8000'0001u}));
    EXPECT_EQ(mix.FCount, 3);
    // Playlists read from this database all carry id 0.
    EXPECT_EQ(mix.FId, 0);
    EXPECT_FALSE(mix.FSmart);
    // Entries are kept as ids; the users of the model skip those that name no track.
    EXPECT_EQ(tracks.FindById(mix.TrackIds(0)), 3);
    EXPECT_EQ(tracks.FindById(mix.TrackIds(1)), -1);
    EXPECT_EQ(tracks.FindById(mix.TrackIds(2)), 0);
    EXPECT_EQ(lists.Items(2).FName, "Empty in the middle");
    EXPECT_EQ(lists.Items(2).FCount, 0);
    EXPECT_TRUE(lists.Items(3).FSmart);
    EXPECT_EQ(lists.Items(3).FCount, 1);
    // The database marks no voice-memo playlist: it is an ordinary list of its entries.
    EXPECT_EQ(lists.Items(4).FName, "Voice Memos");
    EXPECT_FALSE(lists.Items(4).FVoiceMemos);
    EXPECT_EQ(lists.Items(4).FTrackIds, (std::vector<std::uint64_t>{50}));
    EXPECT_EQ(lists.Items(5).FName, "Empty at the end");
    EXPECT_EQ(lists.Items(5).FCount, 0);
}

TEST_P(TItunesDbReaderTest, StringMhodsByEncoding)
{
    struct TCase
    {
        const char* Name;
        std::string Bytes;
        std::uint32_t Encoding;
        std::string Text;
    };
    // Encodings other than cItdbUtf8 are read as UTF-16LE, as the cases for 0 and 3 show. A
    // trailing odd byte is dropped, and text ends at the first NUL. An unpaired surrogate and each
    // invalid UTF-8 byte become U+FFFD. In the last case, "AB" as UTF-16LE is the one unit 0x4241,
    // which is E4 89 81 in UTF-8.
    const TCase cases[] = {
        {"UTF-16", Utf16LeBytes("Grüße"), cItdbUtf16, "Grüße"},
        {"surrogate pair", Utf16LeBytes("\xF0\x9F\x8E\xB5"), cItdbUtf16, "\xF0\x9F\x8E\xB5"},
        {"odd length keeps whole characters", Utf16LeBytes("Abc") + "d", cItdbUtf16, "Abc"},
        {"ends at NUL", Utf16LeBytes("Ab") + std::string(2, '\0') + Utf16LeBytes("cd"), cItdbUtf16, "Ab"},
        {"NUL among plain letters", Utf16LeBytes("abcdef") + std::string(2, '\0') + Utf16LeBytes("ghij"),
         cItdbUtf16, "abcdef"},
        {"plain letters around others", Utf16LeBytes("Köln, Düsseldorf und zurück nach Hause"), cItdbUtf16,
         "Köln, Düsseldorf und zurück nach Hause"},
        {"surrogate pair among plain letters",
         Utf16LeBytes("abcde\xF0\x9F\x8E\xB5"
                      "fghijklm"),
         cItdbUtf16,
         "abcde\xF0\x9F\x8E\xB5"
         "fghijklm"},
        {"unpaired surrogate",
         std::string("\x00\xD8"
                     "A\x00",
                     4),
         cItdbUtf16,
         "\xEF\xBF\xBD"
         "A"},
        {"encoding 0 is UTF-16", Utf16LeBytes("Zero"), 0, "Zero"},
        {"encoding 3 is UTF-16", Utf16LeBytes("Three"), 3, "Three"},
        {"empty", "", cItdbUtf16, ""},
        {"UTF-8", "Grüße \xF0\x9F\x8E\xB5", cItdbUtf8, "Grüße \xF0\x9F\x8E\xB5"},
        {"UTF-8 ends at NUL", std::string("ab\0cd", 5), cItdbUtf8, "ab"},
        {"invalid UTF-8", "A\xFF\xC3", cItdbUtf8, "A\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF-8 bytes marked UTF-16", "AB", cItdbUtf16, "\xE4\x89\x81"},
    };
    std::uint32_t id = 1;
    for (const TCase& c : cases)
        FWriter.AddTrack(id++, "", "").Extra = {{1, c.Bytes, c.Encoding, true}};
    ASSERT_TRUE(Load());
    ASSERT_EQ(Db().Tracks().Count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < Db().Tracks().Count(); ++i)
        EXPECT_EQ(Db().Tracks().Items(i).FTitle, cases[i].Text) << cases[i].Name;
    EXPECT_EQ(Db().Log(), "");
}

// A classic iPod's database is read in windows of the file as the walk goes: tracks, strings and
// entries that cross from one window into the next, and a string larger than a window, come out
// whole.
TEST_P(TItunesDbReaderTest, ALibraryLargerThanTheReadWindows)
{
    // The long title is 100,000 bytes in UTF-16, so it spans a window boundary on its own.
    const std::string longTitle(50'000, 'x'); // 100,000 bytes of UTF-16: more than a window
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 900; ++i) {
        const std::string title = i == 450 ? longTitle : "Track " + std::to_string(i) + " of a long list";
        TItdbTrack& track =
            FWriter.AddTrack(1000 + i, title, ":iPod_Control:Music:F00:T" + std::to_string(i) + ".mp3");
        track.Artist = "Artist " + std::to_string(i % 7);
        // Size equals the loop index, so each track's size also checks that the fields stay paired
        // with the right track across windows.
        track.Size = i;
        ids.push_back(1000 + i);
    }
    FWriter.AddMasterPlaylist("Big iPod");
    // The reversed order checks that entries keep their written order rather than track order.
    FWriter.AddPlaylist("Backwards", std::vector<std::uint32_t>(ids.rbegin(), ids.rend()));
    // The built image must exceed 262,144 bytes, or the windowed reading is never exercised.
    ASSERT_GT(FWriter.Build().size(), 4 * 64 * 1024u);
    ASSERT_TRUE(Load());
    const TTrackList& tracks = Db().Tracks();
    ASSERT_EQ(tracks.Count(), 900);
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        ASSERT_EQ(track.FId, 1000u + static_cast<std::uint32_t>(i));
        ASSERT_EQ(track.FTitle, i == 450 ? longTitle : "Track " + std::to_string(i) + " of a long list");
        ASSERT_EQ(track.FLocation, ":iPod_Control:Music:F00:T" + std::to_string(i) + ".mp3");
        ASSERT_EQ(track.FArtist, "Artist " + std::to_string(i % 7));
        ASSERT_EQ(track.FSize, i);
    }
    ASSERT_EQ(Db().PlayLists().Count(), 2);
    EXPECT_EQ(Db().PlayLists().Items(0).FName, "Big iPod");
    EXPECT_EQ(Db().PlayLists().Items(0).FCount, 900);
    EXPECT_EQ(Db().PlayLists().Items(1).FTrackIds, std::vector<std::uint64_t>(ids.rbegin(), ids.rend()));
    EXPECT_EQ(Db().Log(), "");
}

TEST_P(TItunesDbReaderTest, OtherMhodTypesAreDroppedOrSkipped)
{
    // Non-string mhods (15 and above) lie before the strings: they are stepped over by their
    // length and never read as text; strings of types 6 to 14 are read and dropped.
    TItdbTrack& track = FWriter.AddTrack(1, "Title", ":iPod_Control:Music:F00:A.m4v");
    track.Artist = "Artist";
    // Types 100, 15 and 52 are the non-string mhods to be stepped over. Types 6, 8 and 14 are
    // strings to be read and dropped. None of them may land in the album or genre.
    track.Extra = {{100, ""}, {6, "Composer"}, {15, ""}, {8, "Description"}, {52, ""}, {14, "Lyrics"}};
    // A track with only non-string mhods ends with no title and no location. An empty location
    // gives the audio kind.
    FWriter.AddTrack(2, "", "").Extra = {{15, ""}, {52, ""}, {100, ""}};
    ASSERT_TRUE(Load());
    ASSERT_EQ(Db().Tracks().Count(), 2);
    const TTrackItem& first = Db().Tracks().Items(0);
    EXPECT_EQ(first.FTitle, "Title");
    EXPECT_EQ(first.FArtist, "Artist");
    EXPECT_EQ(first.FAlbum, "");
    EXPECT_EQ(first.FGenre, "");
    EXPECT_EQ(first.FMediaKind, TMediaKind::mkVideo);
    const TTrackItem& bare = Db().Tracks().Items(1);
    EXPECT_EQ(bare.FTitle, "");
    EXPECT_EQ(bare.FLocation, "");
    EXPECT_EQ(bare.FMediaKind, TMediaKind::mkAudio);
    EXPECT_EQ(Db().Log(), "");
}

TEST_P(TItunesDbReaderTest, CheckedTagsInAnyCaseUncheckedTagsIgnored)
{
    FWriter.AddTrack(1, "One", ":iPod_Control:Music:F00:ONE.mp3");
    FWriter.AddTrack(2, "Two", ":iPod_Control:Music:F00:TWO.mp3");
    FWriter.AddMasterPlaylist("iPod");
    std::string image = FWriter.Build();
    // The first five tags are matched ignoring case. The last three are not compared at all, so
    // even "xxxx" must still read as a data set, a track and a playlist.
    ReplaceTag(image, "mhbd", "MHBD");
    ReplaceTag(image, "mhlt", "Mhlt");
    ReplaceTag(image, "mhod", "MHOD");
    ReplaceTag(image, "mhlp", "mHlP");
    ReplaceTag(image, "mhip", "MhiP");
    ReplaceTag(image, "mhsd", "xxxx");
    ReplaceTag(image, "mhit", "yyyy");
    ReplaceTag(image, "mhyp", "zzzz");
    ASSERT_TRUE(Load(image));
    ASSERT_EQ(Db().Tracks().Count(), 2);
    EXPECT_EQ(Db().Tracks().Items(1).FTitle, "Two");
    ASSERT_EQ(Db().PlayLists().Count(), 1);
    EXPECT_EQ(Db().PlayLists().Items(0).FName, "iPod");
    EXPECT_EQ(Db().PlayLists().Items(0).FCount, 2);
}

TEST_P(TItunesDbReaderTest, EntryWithAnotherTagIsSteppedOver)
{
    for (std::uint32_t id = 1; id <= 3; ++id)
        FWriter.AddTrack(id, "T", ":iPod_Control:Music:F00:T.mp3");
    FWriter.AddPlaylist("List", {1, 2, 3});
    std::string image = FWriter.Build();
    // The spoiled entry is stepped over by its length, dropping track 2 while tracks 1 and 3 keep
    // their order.
    image.replace(FindTag(image, "mhip", 1), 4, "mhiq");
    ASSERT_TRUE(Load(image));
    ASSERT_EQ(Db().PlayLists().Count(), 1);
    EXPECT_EQ(Db().PlayLists().Items(0).FTrackIds, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(Db().PlayLists().Items(0).FCount, 2);
}

TEST_P(TItunesDbReaderTest, DataSetsDecideTheResult)
{
    struct TCase
    {
        const char* Name;
        std::vector<std::uint32_t> DataSets;
        const char* BreakTag; // a list chunk whose tag is spoiled, or null
        bool Result;
        int Tracks;
        int PlayLists;
    };
    // Type 1 holds tracks and type 2 playlists, and other types are skipped. Without a readable
    // track list the read fails and the model is left untouched. Playlists read before that point
    // still count, as "only playlists" shows with 2.
    const TCase cases[] = {
        {"tracks and playlists", {1, 2}, nullptr, true, 2, 2},
        {"playlists first, other types skipped", {3, 2, 4, 1, 5}, nullptr, true, 2, 2},
        {"no data sets", {}, nullptr, false, -1, 0},
        {"only playlists", {2}, nullptr, false, -1, 2},
        {"track list is not an mhlt", {1, 2}, "mhlt", false, -1, 0},
        {"playlist list is not an mhlp", {1, 2}, "mhlp", true, 2, 0},
        {"playlist list broken before the tracks", {2, 1}, "mhlp", false, -1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TItunesDbWriter writer;
        writer.AddTrack(1, "One", ":iPod_Control:Music:F00:ONE.mp3");
        writer.AddTrack(2, "Two", ":iPod_Control:Music:F00:TWO.mp3");
        writer.AddMasterPlaylist("iPod");
        writer.AddPlaylist("List", {2});
        writer.DataSets = c.DataSets;
        std::string image = writer.Build();
        if (c.BreakTag != nullptr)
            image.replace(FindTag(image, c.BreakTag), 4, "nope");
        TIpodMusicDb& db = Open(image);
        // A track from before the read: tracks -1 means the model must be left untouched.
        TTrackItem& earlier = db.Tracks().Add();
        earlier.FTitle = "earlier";
        EXPECT_EQ(db.ReadITunesDb(), c.Result);
        if (c.Tracks < 0) {
            ASSERT_EQ(db.Tracks().Count(), 1);
            EXPECT_EQ(db.Tracks().Items(0).FTitle, "earlier");
        } else {
            EXPECT_EQ(db.Tracks().Count(), c.Tracks);
        }
        EXPECT_EQ(db.PlayLists().Count(), c.PlayLists);
        // None of these failures writes a log line.
        EXPECT_EQ(db.Log(), "");
    }
}

TEST_P(TItunesDbReaderTest, WrongFirstTagAndMissingDatabase)
{
    FWriter.AddTrack(1, "One", ":iPod_Control:Music:F00:ONE.mp3");
    std::string image = FWriter.Build();
    image.replace(0, 4, "mhbx");
    EXPECT_FALSE(Load(image));
    // A wrong first tag fails before any track is read and logs a single line.
    EXPECT_EQ(Db().Log(), "\r\nMHDB incorrect");
    EXPECT_EQ(Db().Tracks().Count(), 0);

    // No database at all: false, and the loader, not the reader, logs it.
    std::filesystem::remove_all(FTree.Root() + "/" + FTree.ItunesFolder());
    FTree.MakeFolder(FTree.ItunesFolder());
    FSession = std::make_unique<TClassicSession>(FTree.Root());
    TIpodMusicDb db(FSession->Session.get());
    EXPECT_FALSE(db.ReadITunesDb());
    EXPECT_EQ(db.Log(), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, TItunesDbReaderTest,
                         testing::Values(TDbForm::dfItunesDb, TDbForm::dfItunesCdb), FormName);

// On an iOS tree the writer's compressed database is read through the simulated session. The
// location keeps its iTunes_Control form verbatim.
TEST(TItunesDbIosTest, ReadsTheCompressedDatabaseOverAfc)
{
    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("iphone"), true);
    tree.MakeSkeleton();
    TItunesDbWriter writer;
    writer.AddTrack(7, "Song", ":iTunes_Control:Music:F00:SONG.m4a");
    writer.AddMasterPlaylist("iPhone");
    writer.WriteTo(tree, true);
    TSimSession session(tree.Root());
    TIpodMusicDb db(session.Session.get());
    ASSERT_TRUE(db.ReadITunesDb());
    ASSERT_EQ(db.Tracks().Count(), 1);
    EXPECT_EQ(db.Tracks().Items(0).FLocation, ":iTunes_Control:Music:F00:SONG.m4a");
    ASSERT_EQ(db.PlayLists().Count(), 1);
    EXPECT_EQ(db.PlayLists().Items(0).FCount, 1);
}

} // namespace
} // namespace melodrift::test
