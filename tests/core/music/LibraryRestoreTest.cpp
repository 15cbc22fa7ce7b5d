// The restore's decisions against a scripted library: which tracks count as already there, what
// happens to ratings, play counts and rejected files, which playlist receives a device playlist,
// and how each kind of failure or a cancel request ends up in the music log.

#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/ScriptedLibraryTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace melodrift {
namespace {

namespace fs = std::filesystem;
using test::TScriptedLibraryTarget;

// One run: the model, the library and the folder holding the copied files.
struct TRun
{
    test::TTempDir Temp;
    TIpodMusicDb Db{nullptr};
    TScriptedLibraryTarget Target;

    std::string WriteFile(const std::string& AName, std::int64_t ASize) const
    {
        std::string path = Temp.Sub(AName);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(ASize), 'x');
        return path;
    }

    // A track the copy engine copied to "Music/<title>.mp3", ASize bytes.
    TTrackItem& AddCopied(std::uint64_t AId, const std::string& ATitle, const std::string& AArtist = "Band",
                          std::int64_t ASize = 100)
    {
        TTrackItem& track = Db.Tracks().Add();
        track.SetFresh();
        track.FId = AId;
        track.FTitle = ATitle;
        track.FArtist = AArtist;
        track.FSize = ASize;
        track.FState = TTransferState::tsCopied;
        track.FDestFile = WriteFile("Music/" + ATitle + ".mp3", ASize);
        return track;
    }

    // The device's playlist; the master playlist is made first.
    TPlayListItem& AddPlaylist(const std::string& AName, bool ASmart, const std::vector<std::uint64_t>& AIds)
    {
        if (Db.PlayLists().Count() == 0)
            Db.PlayLists().Add().FName = "Library";
        TPlayListItem& playlist = Db.PlayLists().Add();
        playlist.FName = AName;
        playlist.FSmart = ASmart;
        for (const std::uint64_t id : AIds)
            playlist.AddTrackId(id);
        return playlist;
    }

    int Restore(bool ASkipSmart = true) { return Db.SyncToITunes(Target, ASkipSmart); }
};

TLibraryObjectIds IdsOf(const TTrackItem& ATrack)
{
    return {ATrack.FITunesSourceId, ATrack.FITunesPlaylistId, ATrack.FITunesTrackId,
            ATrack.FITunesDatabaseId};
}

// The first library track of the title is this track when it is a file track, its artist
// matches without regard to case and its file has the track's size; otherwise the file is
// added again.
TEST(TLibraryRestoreTest, ATrackIsAlreadyThereOnlyWhenTitleArtistKindAndSizeMatch)
{
    struct TCase
    {
        const char* What;
        const char* DeviceArtist;
        const char* LibraryArtist;
        int LibraryKind;
        std::int64_t LibrarySize; // -1: no location
        bool SecondMatches;       // a second library track of the title would match
        bool Existing;
    };
    const TCase cases[] = {
        {"same artist in another case, same size", "Band", "bAND", cLibraryFileTrack, 100, false, true},
        {"two empty artists", "", "", cLibraryFileTrack, 100, false, true},
        {"another size", "Band", "Band", cLibraryFileTrack, 99, false, false},
        {"another artist", "Band", "Solo", cLibraryFileTrack, 100, false, false},
        {"not a file track", "Band", "Band", 2, 100, false, false},
        {"no location", "Band", "Band", cLibraryFileTrack, -1, false, false},
        {"only the first track of the title counts", "Band", "Band", cLibraryFileTrack, 99, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRun run;
        TTrackItem& track = run.AddCopied(11, "Song", c.DeviceArtist, 100);
        track.FRating = 80;
        track.FPlayCount = 4;
        const std::string location =
            c.LibrarySize < 0 ? "" : run.WriteFile("Library/Song.mp3", c.LibrarySize);
        const TLibraryTrack known =
            run.Target.AddLibraryTrack("Song", c.LibraryArtist, location, c.LibraryKind);
        if (c.SecondMatches)
            run.Target.AddLibraryTrack("Song", c.DeviceArtist, run.WriteFile("Library/Song 2.mp3", 100));

        EXPECT_EQ(run.Restore(), 1);
        EXPECT_EQ(track.FState, TTransferState::tsCopied);
        if (c.Existing) {
            EXPECT_EQ(IdsOf(track), known.Ids);
            EXPECT_EQ(run.Target.CountCalls("AddFile"), 0);
            EXPECT_EQ(run.Target.CountCalls("SetRating"), 0) << "a track already there keeps its rating";
            EXPECT_EQ(run.Db.Log(), "\r\nSync begin...\r\nSync done: 1, 0, 1. Pl: 0\r\n");
        } else {
            EXPECT_EQ(run.Target.Calls().at(2), "AddFile " + track.FDestFile);
            const TScriptedLibraryTarget::TTrackState* added = run.Target.TrackByIds(IdsOf(track));
            ASSERT_NE(added, nullptr);
            EXPECT_EQ(added->Track.Location, track.FDestFile);
            EXPECT_EQ(added->Rating, 80);
            EXPECT_EQ(added->PlayedCount, 4);
            EXPECT_EQ(run.Db.Log(), "\r\nSync begin...\r\nSync done: 1, 1, 0. Pl: 0\r\n");
        }
    }
}

TEST(TLibraryRestoreTest, OnlyRatingsAndPlayCountsAboveZeroAreSet)
{
    struct TCase
    {
        std::uint8_t Rating;
        std::int32_t PlayCount;
    };
    const TCase cases[] = {{0, 0}, {60, 0}, {0, 1}, {100, 250}, {20, -1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Rating) << " / " << c.PlayCount);
        TRun run;
        TTrackItem& track = run.AddCopied(11, "Song");
        track.FRating = c.Rating;
        track.FPlayCount = c.PlayCount;
        EXPECT_EQ(run.Restore(), 1);
        EXPECT_EQ(run.Target.CountCalls("SetRating"), c.Rating != 0 ? 1 : 0);
        EXPECT_EQ(run.Target.CountCalls("SetPlayedCount"), c.PlayCount >= 1 ? 1 : 0);
        const TScriptedLibraryTarget::TTrackState* added = run.Target.TrackByIds(IdsOf(track));
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->Rating, c.Rating);
        EXPECT_EQ(added->PlayedCount, std::max(c.PlayCount, 0));
    }
}

TEST(TLibraryRestoreTest, OnlyCheckedCopiedTracksAreOffered)
{
    TRun run;
    run.AddCopied(11, "Copied");
    run.AddCopied(12, "Unchecked").FChecked = false;
    run.AddCopied(13, "Failed").FState = TTransferState::tsFailed;
    run.AddCopied(14, "Book").FState = TTransferState::tsCopiedOnly;
    run.AddCopied(15, "Untouched").FState = TTransferState::tsNone;
    EXPECT_EQ(run.Restore(), 1);
    EXPECT_EQ(run.Target.Calls(),
              (std::vector<std::string>{"Start", "FindTracks Copied",
                                        "AddFile " + run.Db.Tracks().Items(0).FDestFile}));
}

TEST(TLibraryRestoreTest, ImportsThatTakeTimeOrMakeNoTrackAndRejectedFiles)
{
    TRun run;
    TTrackItem& slow = run.AddCopied(11, "Slow");
    TTrackItem& rejected = run.AddCopied(12, "Rejected");
    TTrackItem& empty = run.AddCopied(13, "Empty");
    run.Target.RejectFile(rejected.FDestFile);
    run.Target.ImportWithoutTrack(empty.FDestFile);
    run.Target.SetImportPolls(3);

    EXPECT_EQ(run.Restore(), 1);
    EXPECT_EQ(run.Db.Log(), "\r\nSync begin...\r\n[X]Rejected: the library did not accept " + rejected.FDestFile +
                                "\r\nSync done: 1, 1, 0. Pl: 0\r\n");
    EXPECT_EQ(run.Db.FSyncFailures, 1);
    EXPECT_NE(run.Target.TrackByIds(IdsOf(slow)), nullptr);
    EXPECT_EQ(rejected.FState, TTransferState::tsCopiedOnly) << "a rejected file stays copied only";
    EXPECT_EQ(rejected.FITunesSourceId, -1);
    EXPECT_EQ(empty.FState, TTransferState::tsCopied) << "an import without a track changes nothing";
    EXPECT_EQ(empty.FITunesSourceId, -1);
    // Three polls of the slow import, the pause after the rejection, three polls of the last one.
    EXPECT_EQ(run.Target.Pauses(), (std::vector<int>{200, 200, 200, 100, 200, 200, 200}));
}

// The device's voice-memo playlist names no entries of its own: it holds every voice memo, so
// the library playlist receives the copied memos, not nothing.
TEST(TLibraryRestoreTest, TheVoiceMemoPlaylistReceivesTheCopiedVoiceMemos)
{
    TRun run;
    run.AddCopied(11, "Song");
    for (const char* title : {"Memo 1", "Memo 2", "Memo 3"}) {
        TTrackItem& memo = run.AddCopied(0, title, "");
        memo.FMediaKind = TMediaKind::mkVoiceMemo;
    }
    run.Db.Tracks().Items(2).FState = TTransferState::tsFailed; // Memo 2 was not copied
    run.AddPlaylist("Voice Memos", false, {}).FVoiceMemos = true;
    run.AddPlaylist("Songs", false, {11});

    EXPECT_EQ(run.Restore(), 3);
    const auto memos = run.Target.PlaylistsNamed("Voice Memos");
    ASSERT_EQ(memos.size(), 1u);
    EXPECT_EQ(run.Target.TitlesOf(*memos[0]), (std::vector<std::string>{"Memo 1", "Memo 3"}));
    const auto songs = run.Target.PlaylistsNamed("Songs");
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(run.Target.TitlesOf(*songs[0]), (std::vector<std::string>{"Song"}));
}

// Which library playlist receives the device playlist "Road Trip" (Alpha, Beta).
TEST(TLibraryRestoreTest, ThePlaylistThatReceivesTheTracks)
{
    struct TLibraryPlaylistSetup
    {
        const char* Name;
        bool Smart;
        int SpecialKind;
        int Kind;
        std::vector<std::string> Titles;
    };
    struct TCase
    {
        const char* What;
        bool DeviceSmart;
        bool SkipSmart;
        std::vector<TLibraryPlaylistSetup> Library;
        int Receiver; // the library playlist filled; -1 a new one; -2 none
        int Counted;
    };
    const int cNew = -1;
    const int cNone = -2;
    const TCase cases[] = {
        {"a plain playlist of the same name, its titles skipped",
         false,
         true,
         {{"road trip", false, 0, cLibraryUserPlaylist, {"Alpha"}}},
         0,
         1},
        {"the first of two plain playlists of the name",
         false,
         true,
         {{"Road Trip", false, 0, cLibraryUserPlaylist, {}},
          {"Road Trip", false, 0, cLibraryUserPlaylist, {}}},
         0,
         1},
        {"a device smart playlist left out",
         true,
         true,
         {{"Road Trip", false, 0, cLibraryUserPlaylist, {}}},
         cNone,
         0},
        {"a smart match skips a device smart playlist",
         true,
         false,
         {{"Road Trip", true, 0, cLibraryUserPlaylist, {}}},
         cNone,
         0},
        {"a later plain match wins over a smart one",
         true,
         false,
         {{"Road Trip", true, 0, cLibraryUserPlaylist, {}},
          {"Road Trip", false, 0, cLibraryUserPlaylist, {}}},
         1,
         1},
        {"only a smart match: a new playlist",
         false,
         true,
         {{"Road Trip", true, 0, cLibraryUserPlaylist, {}}},
         cNew,
         1},
        {"a folder is never filled",
         false,
         true,
         {{"Road Trip", false, cLibraryFolderPlaylist, cLibraryUserPlaylist, {}}},
         cNew,
         1},
        {"not a user playlist", false, true, {{"Road Trip", false, 0, 1, {}}}, cNew, 1},
        {"a device smart playlist restored without a match", true, false, {}, cNew, 1},
        {"another name", false, true, {{"Road Trip 2", false, 0, cLibraryUserPlaylist, {}}}, cNew, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRun run;
        run.AddCopied(11, "Alpha");
        run.AddCopied(12, "Beta");
        run.Target.AddLibraryTrack("Alpha", "Someone else", "");
        for (const TLibraryPlaylistSetup& setup : c.Library)
            run.Target.AddLibraryPlaylist(setup.Name, setup.Smart, setup.SpecialKind, setup.Titles,
                                          setup.Kind);
        run.AddPlaylist("Road Trip", c.DeviceSmart, {11, 12});

        EXPECT_EQ(run.Restore(c.SkipSmart), 2);
        EXPECT_EQ(run.Db.Log(),
                  "\r\nSync begin...\r\nSync done: 2, 2, 0. Pl: " + std::to_string(c.Counted) + "\r\n");
        const int known = static_cast<int>(c.Library.size());
        EXPECT_EQ(run.Target.PlaylistCount(), known + (c.Receiver == cNew ? 1 : 0));
        EXPECT_EQ(run.Target.CountCalls("CreatePlaylist"), c.Receiver == cNew ? 1 : 0);
        if (c.Receiver == cNone) {
            EXPECT_EQ(run.Target.CountCalls("AddTrackToPlaylist"), 0);
            continue;
        }
        const auto& receiver = run.Target.PlaylistAt(c.Receiver == cNew ? known : c.Receiver);
        EXPECT_FALSE(receiver.Playlist.Smart);
        // A title the receiver held before (the library's own "Alpha") is not added again.
        EXPECT_EQ(run.Target.TitlesOf(receiver), (std::vector<std::string>{"Alpha", "Beta"}));
        const std::size_t held =
            c.Receiver == cNew ? 0 : c.Library[static_cast<std::size_t>(c.Receiver)].Titles.size();
        EXPECT_EQ(run.Target.CountCalls("AddTrackToPlaylist"), static_cast<int>(2 - held));
    }
}

TEST(TLibraryRestoreTest, PlaylistEntriesOfTracksNotInTheLibraryAreLeftOut)
{
    TRun run;
    run.AddCopied(11, "Copied");
    TTrackItem& unchecked = run.AddCopied(12, "Unchecked");
    unchecked.FChecked = false;
    // Ids left from an earlier transfer do not make an unchecked track a member.
    const TLibraryObjectIds earlier = run.Target.AddLibraryTrack("Unchecked", "Band", "").Ids;
    unchecked.FITunesSourceId = earlier.SourceId;
    unchecked.FITunesPlaylistId = earlier.PlaylistId;
    unchecked.FITunesTrackId = earlier.TrackId;
    unchecked.FITunesDatabaseId = earlier.DatabaseId;
    run.AddCopied(13, "Failed").FState = TTransferState::tsFailed;
    run.AddCopied(14, "Book").FState = TTransferState::tsCopiedOnly;
    run.AddPlaylist("Mix", false, {12, 13, 99, 14, 11, 11});
    run.AddPlaylist("Nothing copied", false, {13, 99});

    EXPECT_EQ(run.Restore(), 1);
    const auto mixes = run.Target.PlaylistsNamed("Mix");
    ASSERT_EQ(mixes.size(), 1u);
    EXPECT_EQ(run.Target.TitlesOf(*mixes[0]), std::vector<std::string>{"Copied"})
        << "a title the playlist holds is not added twice";
    EXPECT_TRUE(run.Target.PlaylistsNamed("Library").empty()) << "the master playlist is never restored";
    const auto nothing = run.Target.PlaylistsNamed("Nothing copied");
    ASSERT_EQ(nothing.size(), 1u) << "a playlist is made even when none of its tracks reached the library";
    EXPECT_TRUE(nothing[0]->TrackIds.empty());
    EXPECT_EQ(run.Db.Log(), "\r\nSync begin...\r\nSync done: 1, 1, 0. Pl: 2\r\n");
}

TEST(TLibraryRestoreTest, PlaylistsNeedAtLeastOneBesidesTheMaster)
{
    TRun run;
    run.AddCopied(11, "Song");
    run.Db.PlayLists().Add().FName = "Library";
    run.Db.PlayLists().Items(0).AddTrackId(11);
    EXPECT_EQ(run.Restore(), 1);
    EXPECT_EQ(run.Target.CountCalls("Playlists"), 0);
    EXPECT_EQ(run.Db.Log(), "\r\nSync begin...\r\nSync done: 1, 1, 0. Pl: 0\r\n");
}

// Failures and cancel requests, on a model of two copied tracks and two playlists.
TEST(TLibraryRestoreTest, FailuresAndCancelRequests)
{
    struct TCase
    {
        const char* What;
        std::function<void(TRun&)> Script;
        int Result;
        std::string Log; // after "Sync begin..."
        std::vector<int> Pauses;
        std::vector<std::string> RoadTrip; // its titles; empty when it was not made
        bool ChillMade;
    };
    const std::string cVer = "\r\nVer: " + std::string(TScriptedLibraryTarget::cVersion);
    const TCase cases[] = {
        {"nothing goes wrong",
         [](TRun&) {},
         2,
         "\r\nSync done: 2, 2, 0. Pl: 2\r\n",
         {},
         {"Alpha", "Beta"},
         true},
        {"the library does not start",
         [](TRun& ARun) { ARun.Target.FailStart("iTunes is not installed"); },
         0,
         "\r\n[X]iTunes error: iTunes is not installed",
         {},
         {},
         false},
        {"a look-up fails for one track",
         [](TRun& ARun) { ARun.Target.FailOn("FindTracks", "Alpha", "busy"); },
         1,
         "\r\n[X]Alpha: busy\r\nSync done: 1, 1, 0. Pl: 2\r\n",
         {100},
         {"Beta"},
         true},
        {"setting a rating fails after the add",
         [](TRun& ARun) { ARun.Target.FailOn("SetRating", "Alpha", "read-only"); },
         2,
         "\r\n[X]Alpha: read-only\r\nSync done: 2, 2, 0. Pl: 2\r\n",
         {100},
         {"Alpha", "Beta"},
         true},
        {"the playlists cannot be listed",
         [](TRun& ARun) { ARun.Target.FailOn("Playlists", "", "boom"); },
         2,
         "\r\n[X]Sync error: boom" + cVer + "\r\nSync done: 2, 2, 0. Pl: 0\r\n",
         {},
         {},
         false},
        {"a playlist cannot be made",
         [](TRun& ARun) { ARun.Target.FailOn("CreatePlaylist", "Road Trip", "denied"); },
         2,
         "\r\n[X]Sync error: denied" + cVer + "\r\nSync done: 2, 2, 0. Pl: 0\r\n",
         {},
         {},
         false},
        {"the version is not known either",
         [](TRun& ARun) {
             ARun.Target.FailOn("Playlists", "", "boom");
             ARun.Target.FailOn("Version", "", "gone");
         },
         2,
         "\r\n[X]Sync error: boom\r\nVer: \r\nSync done: 2, 2, 0. Pl: 0\r\n",
         {},
         {},
         false},
        {"filling one playlist fails",
         [](TRun& ARun) { ARun.Target.FailOn("GetObjectById", "Beta", "stale"); },
         2,
         "\r\n[X]Playlist Road Trip: stale\r\n[X]Playlist Chill: stale\r\nSync done: 2, 2, 0. Pl: 2\r\n",
         {100, 100},
         {"Alpha"},
         true},
        {"a cancel left from the copy",
         [](TRun& ARun) { ARun.Db.FCancel = true; },
         0,
         "\r\nSync done: 0, 0, 0. Pl: 0\r\n",
         {},
         {},
         false},
        {"a cancel during the tracks",
         [](TRun& ARun) {
             ARun.Target.SetOnCall([&ARun](const std::string& ACall) {
                 if (ACall == "AddFile")
                     ARun.Db.FCancel = true;
             });
         },
         1,
         "\r\nSync done: 1, 1, 0. Pl: 0\r\n",
         {},
         {},
         false},
        {"a cancel while a playlist fills: that playlist is filled whole, no other begins",
         [](TRun& ARun) {
             ARun.Target.SetOnCall([&ARun](const std::string& ACall) {
                 if (ACall == "AddTrackToPlaylist")
                     ARun.Db.FCancel = true;
             });
         },
         2,
         "\r\nSync done: 2, 2, 0. Pl: 1\r\n",
         {},
         {"Alpha", "Beta"},
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRun run;
        TTrackItem& alpha = run.AddCopied(11, "Alpha");
        alpha.FRating = 80;
        alpha.FPlayCount = 2;
        run.AddCopied(12, "Beta");
        run.AddPlaylist("Road Trip", false, {11, 12});
        run.AddPlaylist("Chill", false, {12});
        c.Script(run);

        EXPECT_EQ(run.Restore(), c.Result);
        EXPECT_EQ(run.Db.Log(), "\r\nSync begin..." + c.Log);
        // Each "[X]" line is one failed step, and the count says so.
        std::size_t marks = 0;
        for (std::size_t at = c.Log.find("[X]"); at != std::string::npos; at = c.Log.find("[X]", at + 1))
            ++marks;
        EXPECT_EQ(run.Db.FSyncFailures, static_cast<int>(marks));
        EXPECT_EQ(run.Target.Pauses(), c.Pauses);
        const auto roadTrips = run.Target.PlaylistsNamed("Road Trip");
        EXPECT_EQ(roadTrips.empty() ? std::vector<std::string>{} : run.Target.TitlesOf(*roadTrips[0]),
                  c.RoadTrip);
        EXPECT_EQ(run.Target.PlaylistsNamed("Chill").size(), c.ChillMade ? 1u : 0u);
        if (c.Result == 0) {
            EXPECT_EQ(run.Target.CountCalls("AddFile"), 0);
        }
    }
}

TEST(TLibraryRestoreTest, TheCallsOfOneTrackAndOnePlaylistInOrder)
{
    TRun run;
    TTrackItem& alpha = run.AddCopied(11, "Alpha");
    alpha.FRating = 80;
    alpha.FPlayCount = 2;
    run.AddPlaylist("Mix", false, {11});
    EXPECT_EQ(run.Restore(), 1);
    const std::vector<std::string> expected = {"Start",
                                               "FindTracks Alpha",
                                               "AddFile " + alpha.FDestFile,
                                               "SetRating Alpha",
                                               "SetPlayedCount Alpha",
                                               "Playlists",
                                               "CreatePlaylist Mix",
                                               "PlaylistHasTrack Mix",
                                               "GetObjectById Alpha",
                                               "AddTrackToPlaylist Mix"};
    EXPECT_EQ(run.Target.Calls(), expected);
}

} // namespace
} // namespace melodrift
