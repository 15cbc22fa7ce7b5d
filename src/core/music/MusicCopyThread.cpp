/*
 * Runs one music transfer on a worker thread. The constructor routes the database's progress and
 * stop queries to this thread. Execute sweeps stale temporaries from the Playlists folder, copies
 * the checked tracks and, when asked, restores them into the library target. Both results are
 * logged.
 */
#include "core/music/MusicCopyThread.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"
#include "core/music/IpodMusicDb.h"

namespace melodrift {

namespace {
constexpr const char* cAddingStatus = "Adding playlists to music library (please wait)";
constexpr const char* cDoneStatus = "Done.";
} // namespace

TMusicCopyThread::TMusicCopyThread(TIpodMusicDb& ADb, bool AAddToITunes, bool AAbortOnErrors,
                                   IMusicLibraryTarget* ATarget, TSynchronize ASynchronize)
    : TCopyThread(std::move(ASynchronize)), FDb(ADb), FAddToITunes(AAddToITunes), FAbortOnErrors(AAbortOnErrors),
      FTarget(ATarget)
{
    FDb.FOnProgress = [this](const std::string& AText) { CopyProgress(AText); };
    FDb.FStopRequested = [this] { return Terminated(); };
    FDb.ClearLog();
}

TMusicCopyThread::~TMusicCopyThread()
{
    // Waits for Execute to end before unhooking the callbacks, because both lambdas capture this.
    WaitFor();
    FDb.FOnProgress = nullptr;
    FDb.FStopRequested = nullptr;
}

void TMusicCopyThread::CopyProgress(const std::string& AText)
{
    // A stop request noticed at a progress report also raises the database's cancel flag.
    if (Terminated())
        FDb.FCancel = true;
    ReportProgress(AText);
}

void TMusicCopyThread::RemoveStaleTemporaries()
{
    // The destination folder and those the tracks go to are swept as the copy first reads them;
    // the playlists' folder gets no track.
    const std::string& dest = FDb.FDestFolder;
    if (!dest.empty())
        melodrift::RemoveStaleTemporaries(JoinPath(dest, "Playlists"));
}

void TMusicCopyThread::Execute()
{
    RemoveStaleTemporaries();
    FResult = FDb.CopyTracks(FAbortOnErrors);
    FDb.AddLog("Copy tracks: " + std::to_string(FResult) + "/" + std::to_string(FDb.Tracks().CheckedCount()));
    // The library step runs only after at least one track was copied; FResult then becomes the
    // sync's count, so 12 copied and 10 placed reports 10.
    if (FResult > 0 && FAddToITunes && FTarget != nullptr) {
        ReportStatus(cAddingStatus, TCopyStatus::csBusy);
        FResult = FDb.SyncToITunes(*FTarget, true);
        FDb.AddLog("Sync: " + std::to_string(FResult));
    }
    SetStatusText(cDoneStatus);
}

} // namespace melodrift
