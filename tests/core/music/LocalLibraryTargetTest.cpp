#include "core/music/LocalLibraryTarget.h"
#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"
#include "support/MediaFileWriter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace melodrift {
namespace {

namespace fs = std::filesystem;
using test::TTinyMedia;

std::string Canonical(const std::string& APath)
{
    return fs::canonical(APath).string();
}

class TLocalLibraryTargetTest : public ::testing::Test
{
protected:
    TLocalLibraryTargetTest()
    {
        fs::create_directories(Music("Band/Album"));
        FTarget = std::make_unique<TLocalLibraryTarget>(FTemp.Sub("data/Melodrift/library.sqlite"),
                                                        FTemp.Sub("Music"));
        FTarget->SetPause([](int) {});
        FTarget->Start();
    }

    std::string Music(const std::string& ARelative) const { return FTemp.Sub("Music/" + ARelative); }

    std::string WriteSong(const std::string& ARelative, const std::string& ATitle, const std::string& AArtist,
                          TTinyMedia AKind = TTinyMedia::tmMp3)
    {
        std::string path = Music(ARelative);
        fs::create_directories(fs::path(path).parent_path());
        test::WriteTinyMedia(path, AKind, ATitle, AArtist);
        return path;
    }

    TLibraryTrack Add(const std::string& APath)
    {
        std::unique_ptr<IAddFileStatus> status = FTarget->AddFile(APath);
        EXPECT_TRUE(status);
        if (!status)
            return {};
        EXPECT_FALSE(status->InProgress());
        std::optional<TLibraryTrack> track = status->Track();
        EXPECT_TRUE(track);
        return track.value_or(TLibraryTrack{});
    }

    test::TTempDir FTemp;
    std::unique_ptr<TLocalLibraryTarget> FTarget;
};

TEST_F(TLocalLibraryTargetTest, AddedTracksGetTheirIdsAndAreFoundByTitleAfterReopening)
{
    const std::string first = WriteSong("Band/Album/One.mp3", "O'Brien\"; DROP TABLE tracks;--", "Band");
    const std::string second = WriteSong("Band/Album/Untagged Song.mp3", "", "");

    const TLibraryTrack one = Add(first);
    EXPECT_EQ(one.Ids, (TLibraryObjectIds{1, 1, 1, 1001}));
    EXPECT_EQ(one.Kind, cLibraryFileTrack);
    EXPECT_EQ(one.Title, "O'Brien\"; DROP TABLE tracks;--");
    EXPECT_EQ(one.Artist, "Band");
    EXPECT_EQ(one.Location, Canonical(first));

    const TLibraryTrack two = Add(second);
    EXPECT_EQ(two.Ids, (TLibraryObjectIds{1, 1, 2, 1002}));
    EXPECT_EQ(two.Title, "Untagged Song") << "a file without a title is named after the file";

    EXPECT_EQ(Add(first).Ids, one.Ids) << "the same file again is the same track";
    EXPECT_EQ(FTarget->GetObjectById(two.Ids).Location, Canonical(second));
    EXPECT_THROW(FTarget->GetObjectById({1, 1, 2, 1001}), TLibraryError) << "all four ids must match";

    FTarget = std::make_unique<TLocalLibraryTarget>(FTarget->IndexPath(), FTemp.Sub("Music"));
    FTarget->Start();
    const std::vector<TLibraryTrack> found = FTarget->FindTracks("O'Brien\"; DROP TABLE tracks;--");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Ids, one.Ids);
    EXPECT_EQ(found[0].Location, one.Location);
    EXPECT_TRUE(FTarget->FindTracks("o'brien\"; drop table tracks;--").empty())
        << "titles are matched exactly";

    const std::string third = WriteSong("Band/Album/Three.mp3", "Three", "Band");
    EXPECT_EQ(Add(third).Ids, (TLibraryObjectIds{1, 1, 3, 1003})) << "ids are never given twice";
}

// A copied file often carries no tags: the device's title and artist name it in the index, so
// that the next transfer finds it by them.
TEST_F(TLocalLibraryTargetTest, TheDevicesTitleAndArtistStandInForMissingTags)
{
    const struct
    {
        const char* File;
        const char* TagTitle;
        const char* TagArtist;
        const char* DeviceTitle;
        const char* DeviceArtist;
        const char* Title;
        const char* Artist;
    } cases[] = {
        {"Salt & Pepper_ Live_.mp3", "", "", "Salt & Pepper: Live!", "Mina", "Salt & Pepper: Live!", "Mina"},
        {"Tagged.mp3", "Tagged", "Band", "Device", "Other", "Tagged", "Band"},
        {"Nothing.mp3", "", "", "", "", "Nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = WriteSong(std::string("Band/Album/") + c.File, c.TagTitle, c.TagArtist);
        std::unique_ptr<IAddFileStatus> status = FTarget->AddFileAs(path, c.DeviceTitle, c.DeviceArtist);
        ASSERT_TRUE(status);
        const std::optional<TLibraryTrack> track = status->Track();
        ASSERT_TRUE(track);
        EXPECT_EQ(track->Title, c.Title);
        EXPECT_EQ(track->Artist, c.Artist);
        EXPECT_EQ(FTarget->FindTracks(c.Title).size(), 1u);
    }
}

TEST_F(TLocalLibraryTargetTest, RefusesWhatIsNotAFile)
{
    EXPECT_EQ(FTarget->AddFile(Music("Band/Album/missing.mp3")), nullptr);
    EXPECT_EQ(FTarget->AddFile(Music("Band")), nullptr);
    EXPECT_EQ(FTarget->AddFile(""), nullptr);
    EXPECT_TRUE(FTarget->FindTracks("missing").empty());
}

TEST_F(TLocalLibraryTargetTest, AFileTagLibCannotReadIsIndexedAndLeftUntouched)
{
    const std::string path = Music("Band/Album/Notes.xyz");
    {
        std::ofstream(path) << "not audio";
    }
    const TLibraryTrack track = Add(path);
    EXPECT_EQ(track.Title, "Notes");
    FTarget->SetRating(track.Ids, 60);
    FTarget->SetPlayedCount(track.Ids, 2);
    const std::optional<TLocalTrackRecord> record = FTarget->ReadTrack(track.Ids);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Rating, 60);
    EXPECT_EQ(record->PlayedCount, 2);
    EXPECT_EQ(test::ReadFileText(path), "not audio");
}

// Rating and play count land in the index and in the file's own tags, in the form each tag
// format's players read.
TEST_F(TLocalLibraryTargetTest, RatingAndPlayCountGoIntoIndexAndTags)
{
    struct TCase
    {
        const char* Name;
        TTinyMedia Kind;
        bool Id3v23;
    };
    const TCase cases[] = {
        {"song.mp3", TTinyMedia::tmMp3, false},
        {"old tag.mp3", TTinyMedia::tmMp3, true},
        {"song.flac", TTinyMedia::tmFlac, false},
        {"song.m4a", TTinyMedia::tmM4a, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Music(std::string("Band/Album/") + c.Name);
        test::WriteTinyMedia(path, c.Kind, "Title", "Band", c.Id3v23);
        const std::string audioBefore = test::TinyMediaBytes(c.Kind);

        const TLibraryTrack track = Add(path);
        FTarget->SetRating(track.Ids, 80);
        FTarget->SetPlayedCount(track.Ids, 7);
        const std::optional<TLocalTrackRecord> record = FTarget->ReadTrack(track.Ids);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Rating, 80);
        EXPECT_EQ(record->PlayedCount, 7);

        const std::string bytes = test::ReadFileText(path);
        if (c.Kind == TTinyMedia::tmMp3) {
            ASSERT_GE(bytes.size(), audioBefore.size());
            EXPECT_EQ(bytes.substr(bytes.size() - audioBefore.size()), audioBefore)
                << "the audio is kept as it was";
            TagLib::MPEG::File file(path.c_str());
            TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
            ASSERT_NE(tag, nullptr);
            EXPECT_EQ(tag->header()->majorVersion(), c.Id3v23 ? 3u : 4u);
            EXPECT_EQ(tag->title(), "Title");
            auto* rating = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, "FMPS_Rating");
            auto* plays = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, "FMPS_Playcount");
            ASSERT_NE(rating, nullptr);
            ASSERT_NE(plays, nullptr);
            EXPECT_EQ(rating->fieldList().back(), "0.8");
            EXPECT_EQ(plays->fieldList().back(), "7");
            const TagLib::ID3v2::FrameList popms = tag->frameList("POPM");
            ASSERT_EQ(popms.size(), 1u);
            auto* popm = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(popms.front());
            ASSERT_NE(popm, nullptr);
            EXPECT_EQ(popm->email(), "no@email");
            EXPECT_EQ(popm->rating(), 204);
            EXPECT_EQ(popm->counter(), 7u);
        } else if (c.Kind == TTinyMedia::tmFlac) {
            TagLib::FLAC::File file(path.c_str());
            TagLib::Ogg::XiphComment* xiph = file.xiphComment();
            ASSERT_NE(xiph, nullptr);
            EXPECT_EQ(xiph->fieldListMap()["FMPS_RATING"].toString(), "0.8");
            EXPECT_EQ(xiph->fieldListMap()["FMPS_PLAYCOUNT"].toString(), "7");
            EXPECT_EQ(xiph->title(), "Title");
        } else {
            TagLib::MP4::File file(path.c_str());
            ASSERT_TRUE(file.isValid());
            EXPECT_EQ(file.tag()->item("----:com.apple.iTunes:FMPS_Rating").toStringList().toString(), "0.8");
            EXPECT_EQ(file.tag()->item("----:com.apple.iTunes:FMPS_Playcount").toStringList().toString(),
                      "7");
            EXPECT_EQ(file.tag()->title(), "Title");
        }
    }
}

TEST_F(TLocalLibraryTargetTest, RatingsAreWrittenOnTheFmpsScale)
{
    const std::string path = WriteSong("Band/Album/Scale.mp3", "Scale", "Band");
    const TLibraryTrack track = Add(path);
    const std::pair<int, const char*> cases[] = {
        {100, "1.0"}, {20, "0.2"}, {85, "0.85"}, {5, "0.05"}, {1, "0.01"}};
    for (const auto& [rating, text] : cases) {
        FTarget->SetRating(track.Ids, rating);
        TagLib::MPEG::File file(path.c_str());
        auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(file.ID3v2Tag(), "FMPS_Rating");
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->fieldList().back(), text) << rating;
        EXPECT_EQ(file.ID3v2Tag()->frameList("TXXX").size(), 1u) << "the old value is replaced";
        const TagLib::ID3v2::FrameList popms = file.ID3v2Tag()->frameList("POPM");
        ASSERT_EQ(popms.size(), 1u);
        auto* popm = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(popms.front());
        ASSERT_NE(popm, nullptr);
        EXPECT_EQ(popm->rating(), (rating * 255 + 50) / 100) << rating;
    }
}

TEST_F(TLocalLibraryTargetTest, PlaylistsAreM3u8FilesWithRelativePaths)
{
    const TLibraryTrack one = Add(WriteSong("Band/Album/01 One.mp3", "One", "Band"));
    const TLibraryTrack two =
        Add(WriteSong("Other Band/Ünïcode Album/Two.flac", "Two", "Other", TTinyMedia::tmFlac));

    const TLibraryPlaylist road = FTarget->CreatePlaylist("Road Trip");
    EXPECT_EQ(road.Kind, cLibraryUserPlaylist);
    EXPECT_EQ(road.Name, "Road Trip");
    const std::string file = FTarget->PlaylistFile(road);
    EXPECT_EQ(file, Music("Playlists/Road Trip.m3u8"));
    EXPECT_EQ(test::ReadFileText(file), "#EXTM3U\n") << "a new playlist exists on disk at once";

    EXPECT_FALSE(FTarget->PlaylistHasTrack(road, "Two"));
    FTarget->AddTrackToPlaylist(road, two);
    FTarget->AddTrackToPlaylist(road, one);
    EXPECT_TRUE(FTarget->PlaylistHasTrack(road, "Two"));
    EXPECT_FALSE(FTarget->PlaylistHasTrack(road, "Three"));
    FTarget->Flush();

    const std::vector<std::string> lines = test::TextLines(test::ReadFileText(file));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "#EXTM3U");
    EXPECT_EQ(lines[1], "../Other Band/Ünïcode Album/Two.flac");
    EXPECT_EQ(lines[2], "../Band/Album/01 One.mp3");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(fs::is_regular_file(fs::path(Music("Playlists")) / lines[i])) << lines[i];
    for (const std::string& name : test::ListNames(Music("Playlists")))
        EXPECT_EQ(name, "Road Trip.m3u8") << "no temporary is left behind";

    const std::vector<TLibraryPlaylist> playlists = FTarget->Playlists();
    ASSERT_EQ(playlists.size(), 2u);
    EXPECT_NE(playlists[0].Kind, cLibraryUserPlaylist) << "the library playlist comes first";
    EXPECT_EQ(playlists[1].Ids, road.Ids);
    EXPECT_EQ(playlists[1].Name, "Road Trip");
    EXPECT_FALSE(playlists[1].Smart);

    EXPECT_THROW(FTarget->AddTrackToPlaylist(playlists[0], one), TLibraryError);
    TLibraryTrack unknown;
    unknown.Ids = {1, 1, 99, 1099};
    EXPECT_THROW(FTarget->AddTrackToPlaylist(road, unknown), TLibraryError);
}

TEST_F(TLocalLibraryTargetTest, PlaylistFileIsWrittenWhenTheTargetGoes)
{
    const TLibraryTrack one = Add(WriteSong("Band/Album/One.mp3", "One", "Band"));
    const TLibraryPlaylist mix = FTarget->CreatePlaylist("Mix");
    FTarget->AddTrackToPlaylist(mix, one);
    const std::string file = FTarget->PlaylistFile(mix);
    FTarget.reset();
    EXPECT_EQ(test::ReadFileText(file), "#EXTM3U\n../Band/Album/One.mp3\n");
}

TEST_F(TLocalLibraryTargetTest, PlaylistNamesNeverLeaveThePlaylistFolder)
{
    struct TCase
    {
        std::string Name;
        std::string File;
    };
    const TCase cases[] = {
        {"../../escape", "_.._escape.m3u8"},
        {"/etc/passwd", "_etc_passwd.m3u8"},
        {".hidden", "hidden.m3u8"},
        {".", "Playlist.m3u8"},
        {"..", "Playlist (2).m3u8"},
        {"", "Playlist (3).m3u8"},
        {std::string("nul\0byte", 8), "nulbyte.m3u8"},
        {"line\nbreak", "line_break.m3u8"},
        {"c1\xC2\x9B" "31m", "c1_31m.m3u8"},
        {"back\\slash", "back_slash.m3u8"},
        // What FAT and exFAT refuse, replaced as in track names.
        {"Best of: 2020", "Best of_ 2020.m3u8"},
        {"What? \"Live\" <1> | *2*", "What_ _Live_ _1_ _ _2_.m3u8"},
    };
    for (const TCase& c : cases) {
        const TLibraryPlaylist playlist = FTarget->CreatePlaylist(c.Name);
        EXPECT_EQ(playlist.Name, c.Name) << "the library keeps the device's name";
        EXPECT_EQ(FTarget->PlaylistFile(playlist), Music("Playlists/" + c.File)) << c.Name;
    }
    std::vector<std::string> expected = {"Band/", "Band/Album/", "Playlists/"};
    for (const TCase& c : cases)
        expected.push_back("Playlists/" + c.File);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::ListTree(FTemp.Sub("Music")), expected);
    EXPECT_EQ(test::ListNames(FTemp.Path()), (std::vector<std::string>{"Music", "data"}));

    const std::string longName(300, 'x');
    EXPECT_EQ(TLocalLibraryTarget::CleanPlaylistName(longName).size(), 200u);
    EXPECT_EQ(TLocalLibraryTarget::CleanPlaylistName(std::string(199, 'a') + "é"), std::string(199, 'a'))
        << "a character is never cut in two";
}

TEST_F(TLocalLibraryTargetTest, AFileAlreadyInThePlaylistFolderIsNotReplaced)
{
    fs::create_directories(Music("Playlists"));
    {
        std::ofstream(Music("Playlists/Favourites.m3u8")) << "#EXTM3U\nmine.mp3\n";
    }
    const TLibraryPlaylist favourites = FTarget->CreatePlaylist("Favourites");
    EXPECT_EQ(FTarget->PlaylistFile(favourites), Music("Playlists/Favourites (2).m3u8"));
    EXPECT_EQ(test::ReadFileText(Music("Playlists/Favourites.m3u8")), "#EXTM3U\nmine.mp3\n");
    const TLibraryPlaylist again = FTarget->CreatePlaylist("Favourites");
    EXPECT_EQ(FTarget->PlaylistFile(again), Music("Playlists/Favourites (3).m3u8"));
    EXPECT_NE(again.Ids, favourites.Ids);

    // The file written for the playlist is rewritten in place; one put in its place is not.
    const TLibraryTrack one = Add(WriteSong("Band/Album/One.mp3", "One", "Band"));
    const TLibraryTrack two = Add(WriteSong("Band/Album/Two.mp3", "Two", "Band"));
    FTarget->AddTrackToPlaylist(favourites, one);
    FTarget->Flush();
    EXPECT_EQ(test::ReadFileText(Music("Playlists/Favourites (2).m3u8")), "#EXTM3U\n../Band/Album/One.mp3\n");
    fs::remove(Music("Playlists/Favourites (2).m3u8"));
    {
        std::ofstream(Music("Playlists/Favourites (2).m3u8")) << "#EXTM3U\nthe user's own list.mp3\n";
    }
    FTarget->AddTrackToPlaylist(favourites, two);
    FTarget->Flush();
    EXPECT_EQ(test::ReadFileText(Music("Playlists/Favourites (2).m3u8")), "#EXTM3U\nthe user's own list.mp3\n");
    EXPECT_EQ(FTarget->PlaylistFile(favourites), Music("Playlists/Favourites (4).m3u8"));
    EXPECT_EQ(test::ReadFileText(Music("Playlists/Favourites (4).m3u8")),
              "#EXTM3U\n../Band/Album/One.mp3\n../Band/Album/Two.mp3\n");
}

TEST(TLocalLibraryTargetStartTest, FailuresAreLibraryErrors)
{
    test::TTempDir temp;
    {
        std::ofstream(temp.Sub("file")) << "x";
    }
    TLocalLibraryTarget underAFile(temp.Sub("file/library.sqlite"), temp.Sub("Music"));
    EXPECT_THROW(underAFile.Start(), TLibraryError);
    EXPECT_THROW(underAFile.FindTracks("x"), TLibraryError) << "nothing works before a start";

    TLocalLibraryTarget noPath("", temp.Sub("Music"));
    EXPECT_THROW(noPath.Start(), TLibraryError);

    {
        std::ofstream(temp.Sub("other.sqlite")) << "this is not a database, just text long enough to be read";
    }
    TLocalLibraryTarget notADatabase(temp.Sub("other.sqlite"), temp.Sub("Music"));
    EXPECT_THROW(notADatabase.Start(), TLibraryError);
}

// The first index kept one playlist file name for every destination; opening it keeps its
// tracks and lets each destination make its own playlists.
TEST(TLocalLibraryTargetStartTest, AnIndexOfTheFirstLayoutIsTakenOver)
{
    test::TTempDir temp;
    const std::string index = temp.Sub("library.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
        const char* old = R"sql(
            CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
            INSERT INTO counters VALUES('database_id', 1002);
            CREATE TABLE tracks(track_id INTEGER PRIMARY KEY, database_id INTEGER NOT NULL UNIQUE,
                title TEXT NOT NULL, artist TEXT NOT NULL, location TEXT NOT NULL UNIQUE,
                rating INTEGER NOT NULL DEFAULT 0, played_count INTEGER NOT NULL DEFAULT 0);
            CREATE TABLE playlists(playlist_id INTEGER PRIMARY KEY, database_id INTEGER NOT NULL UNIQUE,
                name TEXT NOT NULL, file TEXT NOT NULL UNIQUE);
            CREATE TABLE playlist_entries(playlist_id INTEGER NOT NULL REFERENCES playlists(playlist_id),
                position INTEGER NOT NULL, track_id INTEGER NOT NULL REFERENCES tracks(track_id),
                PRIMARY KEY(playlist_id, position));
            INSERT INTO tracks VALUES(1, 1001, 'One', 'Band', '/elsewhere/One.mp3', 60, 2);
            INSERT INTO playlists VALUES(2, 1002, 'Road Trip', 'Road Trip.m3u8');
            INSERT INTO playlist_entries VALUES(2, 1, 1);
            PRAGMA user_version=1;)sql";
        ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    TLocalLibraryTarget target(index, temp.Sub("Music"));
    target.Start();
    const std::optional<TLocalTrackRecord> one = target.ReadTrack({1, 1, 1, 1001});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->Rating, 60);
    EXPECT_EQ(target.Playlists().size(), 1u) << "the old playlist belongs to no destination";
    const TLibraryPlaylist road = target.CreatePlaylist("Road Trip");
    EXPECT_EQ(road.Ids.PlaylistId, 3);
    EXPECT_EQ(target.PlaylistFile(road), temp.Sub("Music/Playlists/Road Trip.m3u8"));
    EXPECT_EQ(target.Playlists().size(), 2u);
}

// An index that did not yet note which playlist files it wrote is taken over.
TEST(TLocalLibraryTargetStartTest, AnIndexWithoutWrittenFilesIsTakenOver)
{
    test::TTempDir temp;
    const std::string index = temp.Sub("library.sqlite");
    {
        TLocalLibraryTarget first(index, temp.Sub("Music"));
        first.Start();
        first.CreatePlaylist("Mix");
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE playlists DROP COLUMN written; PRAGMA user_version=2;", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    TLocalLibraryTarget target(index, temp.Sub("Music"));
    target.Start();
    EXPECT_EQ(target.Playlists().size(), 2u);
    target.CreatePlaylist("Other");
    EXPECT_EQ(test::ReadFileText(temp.Sub("Music/Playlists/Other.m3u8")), "#EXTM3U\n");
}

} // namespace
} // namespace melodrift

namespace melodrift {
namespace {

TEST_F(TLocalLibraryTargetTest, ATagThatWouldGrowTheFileIsLeftOutSoTheSizeStillMatches)
{
    // An MP3 without any tag: writing one would make it longer, and the next transfer, which
    // knows its files by their size, would copy the track again.
    const std::string path = Music("Band/Album/untagged.mp3");
    test::WriteTinyMedia(path, TTinyMedia::tmMp3);
    const std::string before = test::ReadFileText(path);

    const TLibraryTrack track = Add(path);
    FTarget->SetRating(track.Ids, 60);
    FTarget->SetPlayedCount(track.Ids, 3);

    EXPECT_EQ(test::ReadFileText(path), before);
    const std::optional<TLocalTrackRecord> record = FTarget->ReadTrack(track.Ids);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Rating, 60);
    EXPECT_EQ(record->PlayedCount, 3);
    for (const auto& entry : std::filesystem::directory_iterator(Music("Band/Album")))
        EXPECT_EQ(entry.path().filename(), "untagged.mp3");
}

} // namespace
} // namespace melodrift
