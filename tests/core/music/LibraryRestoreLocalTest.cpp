// The restore into the local library: tracks, ratings, play counts and playlists end up in the
// index, in the files' tags and in .m3u8 files, and a second transfer finds them again.

#include "core/music/IpodMusicDb.h"
#include "core/music/LocalLibraryTarget.h"
#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"
#include "support/MediaFileWriter.h"

#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace melodrift {
namespace {

namespace fs = std::filesystem;
using test::TTinyMedia;

// One device track of the fixture, with its tags, its file below the destination, the media kind
// written to disk and what the transfer left in the model.
struct TSong
{
    std::uint64_t Id;
    const char* Title;
    const char* Artist;
    const char* File; // below the music folder
    TTinyMedia Kind;
    // On a 0 to 100 scale. The tags store it divided by 100, so 80 is written as "0.8" and 100 as
    // "1.0".
    std::uint8_t Rating;
    std::int32_t PlayCount;
    bool Checked;
    TTransferState State;
};

// A, B and D were copied; C was not checked; E failed to copy.
const TSong cSongs[] = {
    {11, "Alpha", "Band", "Band/Album/Alpha.mp3", TTinyMedia::tmMp3, 80, 3, true, TTransferState::tsCopied},
    {12, "Beta", "Band", "Band/Album/Beta.mp3", TTinyMedia::tmMp3, 0, 0, true, TTransferState::tsCopied},
    {13, "Gamma", "Band", "Band/Album/Gamma.mp3", TTinyMedia::tmMp3, 40, 1, false, TTransferState::tsNone},
    {14, "Delta", "Duo", "Duo/Live/Delta.flac", TTinyMedia::tmFlac, 100, 12, true, TTransferState::tsCopied},
    {15, "Epsilon", "Duo", "Duo/Live/Epsilon.mp3", TTinyMedia::tmMp3, 60, 2, true, TTransferState::tsFailed},
};

// Packs the four library ids of a track in the order TLibraryObjectIds takes them, which is the
// same order the tests build inline.
TLibraryObjectIds IdsOf(const TTrackItem& ATrack)
{
    return {ATrack.FITunesSourceId, ATrack.FITunesPlaylistId, ATrack.FITunesTrackId, ATrack.FITunesDatabaseId};
}

class TLibraryRestoreLocalTest : public ::testing::Test
{
protected:
    // Writes every song's file, including Gamma, which was not checked, and Epsilon, whose copy
    // failed. FSizes then holds each size in cSongs order, and FillModel indexes it by track
    // position.
    TLibraryRestoreLocalTest()
    {
        for (const TSong& song : cSongs) {
            const std::string path = Music(song.File);
            fs::create_directories(fs::path(path).parent_path());
            test::WriteTinyMedia(path, song.Kind, song.Title, song.Artist);
            FSizes.push_back(static_cast<std::int64_t>(fs::file_size(path)));
        }
    }

    // Resolves a path under the current destination FRoot. A test that changes FRoot therefore
    // sends the same relative file to another folder.
    std::string Music(const std::string& ARelative) const { return FTemp.Sub(FRoot + "/" + ARelative); }
    // The index lives outside every destination, so all destinations share one index.
    std::string IndexPath() const { return FTemp.Sub("share/Melodrift/library.sqlite"); }

    // The model as a transfer leaves it: the copied tracks with their files, a master playlist,
    // a plain playlist and a smart one.
    void FillModel(TIpodMusicDb& ADb) const
    {
        for (const TSong& song : cSongs) {
            TTrackItem& track = ADb.Tracks().Add();
            // Tracks are added in cSongs order, so Index() matches the FSizes slot. The size is
            // that of the file as written, unless a test shifts it afterwards.
            track.FSize = FSizes[static_cast<std::size_t>(track.Index())];
            track.SetFresh();
            track.FId = song.Id;
            track.FTitle = song.Title;
            track.FArtist = song.Artist;
            track.FRating = song.Rating;
            track.FPlayCount = song.PlayCount;
            track.FChecked = song.Checked;
            track.FState = song.State;
            // Only copied tracks get a destination file. Gamma (tsNone) and Epsilon (tsFailed)
            // keep an empty one.
            if (song.State == TTransferState::tsCopied)
                track.FDestFile = Music(song.File);
        }
        TPlayListItem& master = ADb.PlayLists().Add();
        master.FName = "My iPod";
        for (const TSong& song : cSongs)
            master.AddTrackId(song.Id);
        TPlayListItem& road = ADb.PlayLists().Add();
        road.FName = "Road Trip";
        // Of this order, 99 names no track, 13 was not copied and 15 failed. The restored list is
        // therefore Delta, Alpha, Beta, in that order.
        for (const std::uint64_t id : {14, 13, 11, 99, 15, 12})
            road.AddTrackId(id);
        TPlayListItem& top = ADb.PlayLists().Add();
        top.FName = "Top Rated";
        // Smart playlists are expected to be skipped by the restore, like the master playlist.
        top.FSmart = true;
        top.AddTrackId(11);
    }

    // Syncs into the shared index with the current destination as root. Each pause the target asks
    // for is recorded in FPauses instead of waited out. The tests expect the result to equal the
    // number of tracks the library accepted.
    int Restore(TIpodMusicDb& ADb)
    {
        TLocalLibraryTarget target(IndexPath(), FTemp.Sub(FRoot));
        target.SetPause([this](int AMilliseconds) { FPauses.push_back(AMilliseconds); });
        return ADb.SyncToITunes(target, true);
    }

    test::TTempDir FTemp;
    // The destination the tracks were copied into.
    std::string FRoot = "Music";
    // The sizes the device reports: those of the files as they were copied.
    std::vector<std::int64_t> FSizes;
    // Milliseconds of each pause requested during Restore, in order.
    std::vector<int> FPauses;
};

TEST_F(TLibraryRestoreLocalTest, CopiedTracksAndPlaylistsReachTheLibraryAndASecondRunFindsThem)
{
    TIpodMusicDb db(nullptr);
    FillModel(db);
    // The three copied tracks are accepted. In the log they show in the second count on a first
    // run, and in the third count when a later run finds them again.
    EXPECT_EQ(Restore(db), 3);
    EXPECT_EQ(db.Log(), "\r\nSync begin...\r\nSync done: 3, 3, 0. Pl: 1\r\n");
    // With nothing rejected, no pause is requested, unlike the gone-file test that records one of
    // 100 ms.
    EXPECT_TRUE(FPauses.empty());

    // The ids the library gave are in the model; tracks not copied have none.
    TLocalLibraryTarget library(IndexPath(), FTemp.Sub("Music"));
    library.Start();
    std::map<std::string, TLibraryObjectIds> idsByTitle;
    for (int i = 0; i < db.Tracks().Count(); ++i) {
        const TTrackItem& track = db.Tracks().Items(i);
        SCOPED_TRACE(track.FTitle);
        const TLibraryObjectIds ids{track.FITunesSourceId, track.FITunesPlaylistId, track.FITunesTrackId,
                                    track.FITunesDatabaseId};
        // Tracks not copied keep a source id of -1 and leave no library entry under their title.
        if (track.FState != TTransferState::tsCopied) {
            EXPECT_EQ(track.FITunesSourceId, -1);
            EXPECT_TRUE(library.FindTracks(track.FTitle).empty());
            continue;
        }
        EXPECT_EQ(track.FState, TTransferState::tsCopied);
        const std::optional<TLocalTrackRecord> record = library.ReadTrack(ids);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Track.Title, track.FTitle);
        // The library stores the canonical path of the copy, so the model's path is canonicalised
        // before comparing.
        EXPECT_EQ(record->Track.Location, fs::canonical(track.FDestFile).string());
        EXPECT_EQ(record->Rating, track.FRating);
        EXPECT_EQ(record->PlayedCount, track.FPlayCount);
        idsByTitle[track.FTitle] = ids;
    }
    EXPECT_EQ(idsByTitle.size(), 3u);
    // The pointer difference &song - cSongs gives the song's index in cSongs and thus its FSizes
    // slot.
    for (const TSong& song : cSongs)
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(Music(song.File))), FSizes[&song - cSongs])
            << song.File << ": the tags' padding takes rating and play count, so the size still matches the "
            << "device's and the next transfer recognises the file";

    // Rating and play count are in the files' tags; a track with neither keeps its tags bare.
    {
        TagLib::MPEG::File alpha(Music("Band/Album/Alpha.mp3").c_str());
        auto* rating = TagLib::ID3v2::UserTextIdentificationFrame::find(alpha.ID3v2Tag(), "FMPS_Rating");
        auto* plays = TagLib::ID3v2::UserTextIdentificationFrame::find(alpha.ID3v2Tag(), "FMPS_Playcount");
        ASSERT_NE(rating, nullptr);
        ASSERT_NE(plays, nullptr);
        // Rating 80 becomes "0.8" and play count 3 becomes "3" in the FMPS user text frames,
        // besides a single POPM frame.
        EXPECT_EQ(rating->fieldList().back(), "0.8");
        EXPECT_EQ(plays->fieldList().back(), "3");
        const TagLib::ID3v2::FrameList popms = alpha.ID3v2Tag()->frameList("POPM");
        ASSERT_EQ(popms.size(), 1u);
        auto* popm = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(popms.front());
        ASSERT_NE(popm, nullptr);
        EXPECT_EQ(popm->rating(), 204);
        EXPECT_EQ(popm->counter(), 3u);

        // Beta has rating 0 and play count 0, so no TXXX or POPM frames may be added to it.
        TagLib::MPEG::File beta(Music("Band/Album/Beta.mp3").c_str());
        EXPECT_TRUE(beta.ID3v2Tag()->frameList("TXXX").isEmpty());
        EXPECT_TRUE(beta.ID3v2Tag()->frameList("POPM").isEmpty());

        TagLib::FLAC::File delta(Music("Duo/Live/Delta.flac").c_str());
        // FLAC files carry the same values as Vorbis comment fields; Delta's 100 becomes "1.0".
        EXPECT_EQ(delta.xiphComment()->fieldListMap()["FMPS_RATING"].toString(), "1.0");
        EXPECT_EQ(delta.xiphComment()->fieldListMap()["FMPS_PLAYCOUNT"].toString(), "12");
    }

    // The plain playlist holds the copied tracks in device order; the smart one and the master
    // playlist are not restored.
    EXPECT_EQ(test::ListNames(Music("Playlists")), (std::vector<std::string>{"Road Trip.m3u8"}));
    // Paths are relative to the Playlists folder, hence the leading "../".
    const std::vector<std::string> expected = {"#EXTM3U", "../Duo/Live/Delta.flac", "../Band/Album/Alpha.mp3",
                                               "../Band/Album/Beta.mp3"};
    EXPECT_EQ(test::TextLines(test::ReadFileText(Music("Playlists/Road Trip.m3u8"))), expected);

    // A second transfer of the same tracks finds them and changes nothing.
    TIpodMusicDb again(nullptr);
    FillModel(again);
    EXPECT_EQ(Restore(again), 3);
    // The same three tracks now land in the third count, as found, and none in the second.
    EXPECT_EQ(again.Log(), "\r\nSync begin...\r\nSync done: 3, 0, 3. Pl: 1\r\n");
    for (int i = 0; i < again.Tracks().Count(); ++i) {
        const TTrackItem& track = again.Tracks().Items(i);
        if (track.FState != TTransferState::tsCopied)
            continue;
        const TLibraryObjectIds ids{track.FITunesSourceId, track.FITunesPlaylistId, track.FITunesTrackId,
                                    track.FITunesDatabaseId};
        // A repeated run must reuse the ids the first run gave, not create new entries.
        EXPECT_EQ(ids, idsByTitle[track.FTitle]) << track.FTitle;
    }
    EXPECT_EQ(test::ListNames(Music("Playlists")), (std::vector<std::string>{"Road Trip.m3u8"}));
    EXPECT_EQ(test::TextLines(test::ReadFileText(Music("Playlists/Road Trip.m3u8"))), expected);
}

// A stale device database names other sizes than the copied files have; a repeated transfer
// must still find its tracks in the library and not add them again.
TEST_F(TLibraryRestoreLocalTest, AStaleDatabaseSizeStillFindsTheTracksOnTheNextRun)
{
    // Runs one case where the model's sizes are larger than the files and one where they are
    // smaller.
    for (const std::int64_t delta : {std::int64_t{4096}, std::int64_t{-100}}) {
        SCOPED_TRACE(delta);
        // Each case starts without an index or playlists.
        fs::remove_all(FTemp.Sub("share"));
        fs::remove_all(Music("Playlists"));
        std::string log;
        // Three runs with the same shifted sizes: the first adds the tracks, and the later ones
        // must find them. Only the last run's log is kept and checked.
        for (int run = 0; run < 3; ++run) {
            TIpodMusicDb db(nullptr);
            FillModel(db);
            for (int i = 0; i < db.Tracks().Count(); ++i)
                db.Tracks().Items(i).FSize += delta;
            EXPECT_EQ(Restore(db), 3);
            log = db.Log();
        }
        EXPECT_EQ(log, "\r\nSync begin...\r\nSync done: 3, 0, 3. Pl: 1\r\n");
        TLocalLibraryTarget library(IndexPath(), FTemp.Sub("Music"));
        library.Start();
        for (const char* title : {"Alpha", "Beta", "Delta"})
            EXPECT_EQ(library.FindTracks(title).size(), 1u) << title;
        const std::vector<std::string> expected = {"#EXTM3U", "../Duo/Live/Delta.flac",
                                                   "../Band/Album/Alpha.mp3", "../Band/Album/Beta.mp3"};
        EXPECT_EQ(test::TextLines(test::ReadFileText(Music("Playlists/Road Trip.m3u8"))), expected);
    }
}

// One index serves every destination; each destination's playlist file lists that
// destination's copies, each once, in the device's order, and is complete when the restore
// returns.
TEST_F(TLibraryRestoreLocalTest, EachDestinationsPlaylistListsItsOwnCopiesOnce)
{
    // One restore step. Root is the destination folder, AlphaTitle is the title put on the first
    // track, and AlphaCopied says whether Alpha counts as copied.
    struct TCase
    {
        const char* What;
        const char* Root;
        const char* AlphaTitle; // the device's title of the first track
        bool AlphaCopied;
    };
    // The cases run in order against one shared index, so each depends on what the earlier ones
    // stored. For example, "that destination again" repeats the step before it.
    const TCase cases[] = {
        {"the first destination", "Music", "Alpha", true},
        {"another destination of the same tracks", "Other", "Alpha", true},
        {"that destination again", "Other", "Alpha", true},
        {"a device title the file's tags do not carry", "Other", "Alpha (Live)", true},
        {"that title again", "Other", "Alpha (Live)", true},
        {"the first destination again", "Music", "Alpha (Live)", true},
        {"a destination that first got some of the tracks", "Third", "Alpha", false},
        {"and then all of them", "Third", "Alpha", true},
    };
    // Other and Third start as copies of Music, so the same files exist in three destinations.
    fs::copy(FTemp.Sub("Music"), FTemp.Sub("Other"), fs::copy_options::recursive);
    fs::copy(FTemp.Sub("Music"), FTemp.Sub("Third"), fs::copy_options::recursive);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Changing FRoot moves both Music() and the target's root to this case's destination.
        FRoot = c.Root;
        TIpodMusicDb db(nullptr);
        FillModel(db);
        TTrackItem& alpha = db.Tracks().Items(0);
        alpha.FTitle = c.AlphaTitle;
        // Marks Alpha as not copied. Restore then returns 2 and the playlist lacks Alpha, until
        // the next case copies it into Third.
        if (!c.AlphaCopied) {
            alpha.FState = TTransferState::tsNone;
            alpha.FDestFile.clear();
        }
        std::vector<std::string> expected = {"#EXTM3U", "../Duo/Live/Delta.flac", "../Band/Album/Beta.mp3"};
        // Position 2 puts Alpha between Delta and Beta, matching the device order 14, 11, 12.
        if (c.AlphaCopied)
            expected.insert(expected.begin() + 2, "../Band/Album/Alpha.mp3");
        TLocalLibraryTarget target(IndexPath(), FTemp.Sub(FRoot));
        target.SetPause([](int) {});
        EXPECT_EQ(db.SyncToITunes(target, true), c.AlphaCopied ? 3 : 2);
        EXPECT_EQ(db.FSyncFailures, 0) << db.Log();
        EXPECT_EQ(test::ListNames(Music("Playlists")), (std::vector<std::string>{"Road Trip.m3u8"}));
        EXPECT_EQ(test::TextLines(test::ReadFileText(Music("Playlists/Road Trip.m3u8"))), expected);
        for (int i = 0; i < db.Tracks().Count(); ++i) {
            const TTrackItem& track = db.Tracks().Items(i);
            if (track.FState != TTransferState::tsCopied)
                continue;
            // The ids must lead to this destination's copy and not to the same file in another
            // destination that shares the index.
            EXPECT_EQ(target.GetObjectById(IdsOf(track)).Location, fs::canonical(track.FDestFile).string())
                << "the library track of a copy is that copy";
        }
    }
}

// Only files this transfer wrote get tags: a user's file the copy found in the destination is
// indexed as it is, and a link is never followed to a file elsewhere.
TEST_F(TLibraryRestoreLocalTest, TagsAreWrittenOnlyIntoFilesThisTransferCopied)
{
    // Alpha is replaced by a link to a copy outside the destination. The library is expected to
    // refuse it and never tag the linked file.
    const std::string alpha = Music("Band/Album/Alpha.mp3");
    const std::string elsewhere = FTemp.Sub("elsewhere.mp3");
    fs::copy_file(alpha, elsewhere);
    fs::remove(alpha);
    fs::create_symlink(elsewhere, alpha);
    const std::string delta = Music("Duo/Live/Delta.flac");
    const std::string alphaBytes = test::ReadFileText(elsewhere);
    const std::string deltaBytes = test::ReadFileText(delta);
    TIpodMusicDb db(nullptr);
    FillModel(db);
    // Marks Delta, at cSongs index 3, as found in the destination rather than written by this
    // transfer.
    db.Tracks().Items(3).FWasPresent = true; // Delta was in the destination already
    // Alpha is refused, while Beta and the found Delta are still accepted, giving 2.
    EXPECT_EQ(Restore(db), 2);
    EXPECT_EQ(db.Log(), "\r\nSync begin...\r\n[X]Alpha: the library did not accept " + alpha +
                            "\r\nSync done: 2, 2, 0. Pl: 1\r\n");
    EXPECT_EQ(db.Tracks().Items(0).FITunesSourceId, -1);
    EXPECT_NE(db.Tracks().Items(3).FITunesSourceId, -1) << "a found file is still indexed";
    // Byte-for-byte equality shows that no tag was written into the found Delta or through the
    // link.
    EXPECT_EQ(test::ReadFileText(delta), deltaBytes);
    EXPECT_EQ(test::ReadFileText(elsewhere), alphaBytes);
    EXPECT_TRUE(fs::is_symlink(alpha));
    // Only the expected entries remain in the temp root and album folders, so no side files were
    // left next to the music.
    EXPECT_EQ(test::ListNames(FTemp.Path()), (std::vector<std::string>{"Music", "elsewhere.mp3", "share"}));
    EXPECT_EQ(test::ListNames(Music("Band/Album")),
              (std::vector<std::string>{"Alpha.mp3", "Beta.mp3", "Gamma.mp3"}));
    EXPECT_EQ(test::ListNames(Music("Duo/Live")), (std::vector<std::string>{"Delta.flac", "Epsilon.mp3"}));
}

TEST_F(TLibraryRestoreLocalTest, AFileThatIsGoneIsNotAcceptedAndTheRestGoesOn)
{
    TIpodMusicDb db(nullptr);
    FillModel(db);
    // Beta's file is removed after FillModel has already set it as the destination file.
    fs::remove(Music("Band/Album/Beta.mp3"));
    EXPECT_EQ(Restore(db), 2);
    EXPECT_EQ(db.Log(), "\r\nSync begin...\r\n[X]Beta: the library did not accept " + Music("Band/Album/Beta.mp3") +
                            "\r\nSync done: 2, 2, 0. Pl: 1\r\n");
    EXPECT_EQ(db.FSyncFailures, 1);
    // The refused track becomes tsCopiedOnly and keeps a source id of -1. The remaining tracks and
    // the playlist still go through without Beta.
    EXPECT_EQ(db.Tracks().Items(1).FState, TTransferState::tsCopiedOnly);
    EXPECT_EQ(db.Tracks().Items(1).FITunesSourceId, -1);
    // The one refused track comes with a single pause request of 100 ms.
    EXPECT_EQ(FPauses, std::vector<int>{100});
    const std::vector<std::string> expected = {"#EXTM3U", "../Duo/Live/Delta.flac",
                                               "../Band/Album/Alpha.mp3"};
    EXPECT_EQ(test::TextLines(test::ReadFileText(Music("Playlists/Road Trip.m3u8"))), expected);
}

TEST_F(TLibraryRestoreLocalTest, AnIndexThatCannotBeOpenedEndsTheRestoreAtOnce)
{
    {
        // A plain file named share blocks creating the index folder beneath it.
        std::ofstream(FTemp.Sub("share")) << "a file where the index folder should be";
    }
    TIpodMusicDb db(nullptr);
    FillModel(db);
    // Nothing is restored: the log starts with the error, has no "Sync done" line, and no track
    // gets an id.
    EXPECT_EQ(Restore(db), 0);
    EXPECT_EQ(db.Log().rfind("\r\nSync begin...\r\n[X]iTunes error: Cannot create ", 0), 0u) << db.Log();
    EXPECT_EQ(db.FSyncFailures, 1);
    EXPECT_EQ(db.Log().find("Sync done"), std::string::npos);
    EXPECT_EQ(db.Tracks().Items(0).FITunesSourceId, -1);
}

} // namespace
} // namespace melodrift
