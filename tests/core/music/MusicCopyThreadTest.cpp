/*
 * Drives TMusicCopyThread end to end. The fixture's database (FDb) lists tracks, and the thread
 * copies them into the destination folder and, when asked, adds them and their playlists to a
 * scripted library target. Run starts the thread, waits for it, and collects every progress and
 * status report in order, leaving the thread's result in FResult. Progress callbacks can stop the
 * thread or unplug the device at a chosen track. The tests then check the files left behind, the
 * report sequence, the log text and the calls the library target saw.
 */
#include "CopyEngineTest.h"

#include "core/music/MusicCopyThread.h"
#include "support/ScriptedLibraryTarget.h"

#include <fstream>

namespace melodrift::test {
namespace {

struct TThreadReport
{
    std::string Text;
    int Status; // -1 for progress
};

class TMusicCopyThreadTest : public TCopyEngineFixture
{
protected:
    // Runs one transfer; AOnProgress may act on the thread (a stop request).
    std::vector<TThreadReport> Run(bool AAddToLibrary,
                                   const std::function<void(TCopyThread&, const std::string&)>& AOnProgress = {})
    {
        std::vector<TThreadReport> reports;
        TMusicCopyThread thread(*FDb, AAddToLibrary, false, &FLibrary, &DirectSynchronize);
        // Both callbacks capture reports by reference, which holds because WaitFor returns before
        // reports leaves Run.
        thread.OnProgress = [&](const std::string& AText) {
            reports.push_back({AText, -1});
            if (AOnProgress)
                AOnProgress(thread, AText);
        };
        thread.OnStatus = [&](const std::string& AText, TCopyStatus AStatus) {
            reports.push_back({AText, static_cast<int>(AStatus)});
        };
        thread.Start();
        thread.WaitFor();
        FResult = thread.Result();
        return reports;
    }

    // Progress reports carry -1, so they never match a TCopyStatus value here.
    static int CountStatus(const std::vector<TThreadReport>& AReports, TCopyStatus AStatus)
    {
        int count = 0;
        for (const TThreadReport& report : AReports)
            count += report.Status == static_cast<int>(AStatus) ? 1 : 0;
        return count;
    }

    TScriptedLibraryTarget FLibrary;
    int FResult = -1;
};

TEST_F(TMusicCopyThreadTest, CancelDuringTrackThreeOfTenStillRunsTheLibraryStepAndEndsWithDone)
{
    AddTenSongs();
    FDb->AddLog("left from loading");
    const auto reports = Run(true, [](TCopyThread& AThread, const std::string& AText) {
        // rfind(..., 0) == 0 is a prefix test. It matches the progress text for track 3, such as
        // "3/10  Song 3".
        if (AText.rfind("3/10", 0) == 0)
            AThread.Terminate();
    });
    // The stop takes effect at the next progress report: tracks 1 to 3 are copied.
    EXPECT_EQ(Leftovers(Dest()).size(), 0u);
    EXPECT_TRUE(std::filesystem::exists(Dest("Song 3.mp3")));
    EXPECT_FALSE(std::filesystem::exists(Dest("Song 4.mp3")));
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.back().Status, static_cast<int>(TCopyStatus::csDone));
    EXPECT_EQ(reports.back().Text, "Done.");
    EXPECT_EQ(CountStatus(reports, TCopyStatus::csDone), 1);
    // The library step still runs after the stop, announced by one csBusy, but it adds nothing:
    // the result is 0 and AddFile is never called.
    EXPECT_EQ(CountStatus(reports, TCopyStatus::csBusy), 1);
    EXPECT_EQ(FResult, 0);
    const std::string log = FDb->Log();
    // The log held before the run is replaced, not appended to.
    EXPECT_EQ(log.find("left from loading"), std::string::npos);
    EXPECT_NE(log.find("\r\nCopy tracks: 3/10"), std::string::npos) << log;
    EXPECT_NE(log.find("Sync done: 0, 0, 0."), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nSync: 0"), std::string::npos) << log;
    EXPECT_EQ(FLibrary.CountCalls("AddFile"), 0);
}

// A stop requested while the library step runs ends it at the next track or playlist: what
// was added stays whole (a track with its rating, a playlist with all its entries) and nothing
// after it is started.
TEST_F(TMusicCopyThreadTest, AStopDuringTheLibraryStepEndsItBetweenTracksAndBetweenPlaylists)
{
    struct TCase
    {
        const char* What;
        const char* StopAt; // the library call during which the stop is requested
        int StopAtCount;    // ... the how-manieth of its kind
        int Added;
        std::vector<std::string> First;
        bool SecondMade;
        const char* Summary;
    };
    // Stopping during the fourth AddFile keeps four tracks and makes no playlist. Stopping during
    // the first AddTrackToPlaylist lets First finish with all three entries and never starts
    // Second.
    const TCase cases[] = {
        {"while the fourth file is added", "AddFile", 4, 4, {}, false, "Sync done: 4, 4, 0. Pl: 0"},
        {"while the first playlist fills", "AddTrackToPlaylist", 1, 10, {"Song 1", "Song 2", "Song 3"}, false,
         "Sync done: 10, 10, 0. Pl: 1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case rebuilds the fixture and clears the destination, so no file from the previous
        // case counts as copied.
        TearDown();
        std::filesystem::remove_all(Dest());
        SetUp();
        FLibrary = TScriptedLibraryTarget();
        AddTenSongs();
        for (int i = 0; i < 10; ++i) {
            // Ids 1 to 10 let the playlists name tracks, and a rating on each track makes
            // SetRating visible for every track added.
            FDb->Tracks().Items(i).FId = static_cast<std::uint64_t>(i + 1);
            FDb->Tracks().Items(i).FRating = 60;
        }
        FDb->PlayLists().Add().FName = "Library";
        for (const auto& [name, ids] : {std::pair<std::string, std::vector<std::uint64_t>>{"First", {1, 2, 3}},
                                        {"Second", {4, 5}}}) {
            TPlayListItem& playlist = FDb->PlayLists().Add();
            playlist.FName = name;
            for (const std::uint64_t id : ids)
                playlist.AddTrackId(id);
        }
        TCopyThread* running = nullptr;
        int seen = 0;
        FLibrary.SetOnCall([&](const std::string& ACall) {
            // running is set by the first progress report, so it is in place by the time the
            // library step calls the target.
            if (ACall == c.StopAt && ++seen == c.StopAtCount && running != nullptr)
                running->Terminate();
        });
        const auto reports = Run(true, [&running](TCopyThread& AThread, const std::string&) { running = &AThread; });

        EXPECT_EQ(FResult, c.Added);
        EXPECT_EQ(FLibrary.CountCalls("AddFile"), c.Added);
        EXPECT_EQ(FLibrary.CountCalls("SetRating"), c.Added) << "a track added keeps its rating";
        const auto first = FLibrary.PlaylistsNamed("First");
        EXPECT_EQ(first.empty() ? std::vector<std::string>{} : FLibrary.TitlesOf(*first[0]), c.First);
        EXPECT_EQ(FLibrary.PlaylistsNamed("Second").empty(), !c.SecondMade);
        EXPECT_NE(FDb->Log().find(c.Summary), std::string::npos) << FDb->Log();
        EXPECT_EQ(CountStatus(reports, TCopyStatus::csDone), 1);
        EXPECT_EQ(reports.back().Text, "Done.");
    }
}

// A transfer that was killed left its temporaries in the folders it wrote into; the next one
// clears those nothing has written to for an hour and keeps a running transfer's.
TEST_F(TMusicCopyThreadTest, TemporariesOfAKilledTransferAreCleared)
{
    AddTenSongs();
    FDb->FOrganize = 0; // artist and album folders
    // The album folder is made before the run so the stale temporaries can be placed in it.
    const std::string album = Dest("Artist/Album/");
    std::filesystem::create_directories(album);
    const std::string stale[] = {album + ".Song 1.mp3.part-Ab12Cd", album + ".tags-Xy12Zz", Dest(".tags-Ab12Cd")};
    const std::string live = album + ".Song 2.mp3.part-Fr12Sh";
    for (const std::string& path : stale) {
        std::ofstream(path) << "left";
        // Two hours is past the one-hour limit. The live file keeps its fresh time and must
        // survive.
        ASSERT_TRUE(AgeEntry(path, 2 * 3600));
    }
    std::ofstream(live) << "being written";
    Run(false);
    EXPECT_EQ(FResult, 10);
    for (const std::string& path : stale)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    // Only the live temporary remains, listed relative to Dest.
    EXPECT_EQ(Leftovers(Dest()), std::vector<std::string>{"Artist/Album/.Song 2.mp3.part-Fr12Sh"});
}

TEST_F(TMusicCopyThreadTest, DeviceLostMidwayFailsTheRestAndStillEndsWithOneDone)
{
    AddTenSongs();
    const auto reports = Run(false, [this](TCopyThread&, const std::string& AText) {
        // The unplug happens at the fourth progress report, so three tracks are copied and the
        // fourth to tenth fail.
        if (AText.rfind("4/10", 0) == 0)
            Unplug();
    });
    EXPECT_EQ(FResult, 3);
    EXPECT_EQ(reports.back().Status, static_cast<int>(TCopyStatus::csDone));
    EXPECT_EQ(CountStatus(reports, TCopyStatus::csDone), 1);
    EXPECT_EQ(Leftovers(Dest()).size(), 0u);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(FDb->Tracks().Items(i).FState, TTransferState::tsFailed) << i;
    // Each failed track is logged by name, and the count line still reads 3/10.
    EXPECT_NE(FDb->Log().find("Song 10: Err 2"), std::string::npos) << FDb->Log();
    EXPECT_NE(FDb->Log().find("Copy tracks: 3/10"), std::string::npos);
}

TEST_F(TMusicCopyThreadTest, NothingCopiedMeansNoLibraryStep)
{
    // The source path names a file that does not exist, so nothing is copied.
    AddItem("Ghost", ":iTunes_Control:Music:F00:MISSING.mp3", 100);
    const auto reports = Run(true);
    EXPECT_EQ(CountStatus(reports, TCopyStatus::csBusy), 0);
    EXPECT_EQ(CountStatus(reports, TCopyStatus::csDone), 1);
    EXPECT_NE(FDb->Log().find("Copy tracks: 0/1"), std::string::npos) << FDb->Log();
    // No track copied means no library step: no Sync line, no csBusy, and the target's Start is
    // never called.
    EXPECT_EQ(FDb->Log().find("Sync"), std::string::npos);
    EXPECT_EQ(FLibrary.CountCalls("Start"), 0);
}

TEST_F(TMusicCopyThreadTest, WithoutTheLibraryStepOneLogLineAndNoBusyStatus)
{
    AddTenSongs();
    const auto reports = Run(false);
    EXPECT_EQ(FResult, 10);
    EXPECT_EQ(CountStatus(reports, TCopyStatus::csBusy), 0);
    // Ten progress reports, one per track, plus the single csDone.
    EXPECT_EQ(reports.size(), 11u);
    // Progress text is position/total, two spaces, then the title.
    EXPECT_EQ(reports[0].Text, "1/10  Song 1");
    EXPECT_EQ(FDb->Log(), "\r\nCopy tracks: 10/10");
}

TEST_F(TMusicCopyThreadTest, LibraryStepResultReplacesTheCopyCount)
{
    AddTenSongs();
    const auto reports = Run(true);
    // With the library step, FResult is the step's count of tracks added, matching the "Sync: 10"
    // log line.
    EXPECT_EQ(FResult, 10);
    ASSERT_EQ(CountStatus(reports, TCopyStatus::csBusy), 1);
    for (const TThreadReport& report : reports) {
        if (report.Status == static_cast<int>(TCopyStatus::csBusy)) {
            EXPECT_EQ(report.Text, "Adding playlists to music library (please wait)");
        }
    }
    EXPECT_NE(FDb->Log().find("\r\nSync: 10"), std::string::npos) << FDb->Log();
}

} // namespace
} // namespace melodrift::test
