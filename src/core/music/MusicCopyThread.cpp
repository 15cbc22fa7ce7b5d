#include "core/music/MusicCopyThread.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"
#include "core/music/IpodMusicDb.h"
#include "core/music/Naming.h"

#include <set>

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
    WaitFor();
    FDb.FOnProgress = nullptr;
    FDb.FStopRequested = nullptr;
}

void TMusicCopyThread::CopyProgress(const std::string& AText)
{
    if (Terminated())
        FDb.FCancel = true;
    ReportProgress(AText);
}

void TMusicCopyThread::RemoveStaleTemporaries()
{
    const std::string& dest = FDb.FDestFolder;
    if (dest.empty())
        return;
    std::set<std::string> folders{dest.substr(0, dest.find_last_not_of('/') + 1), JoinPath(dest, "Playlists")};
    const TTrackList& tracks = FDb.Tracks();
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        if (!track.FChecked)
            continue;
        const std::uint8_t style = track.FMediaKind == TMediaKind::mkBook ? cStyleTitleOnly : FDb.FOrganize;
        const std::string name = TIpodMusicDb::DestNameIn(track, style, dest);
        folders.insert(name.substr(0, name.rfind('/')));
    }
    for (const std::string& folder : folders)
        melodrift::RemoveStaleTemporaries(folder);
}

void TMusicCopyThread::Execute()
{
    RemoveStaleTemporaries();
    FResult = FDb.CopyTracks(FAbortOnErrors);
    FDb.AddLog("Copy tracks: " + std::to_string(FResult) + "/" + std::to_string(FDb.Tracks().CheckedCount()));
    if (FResult > 0 && FAddToITunes && FTarget != nullptr) {
        ReportStatus(cAddingStatus, TCopyStatus::csBusy);
        FResult = FDb.SyncToITunes(*FTarget, true);
        FDb.AddLog("Sync: " + std::to_string(FResult));
    }
    SetStatusText(cDoneStatus);
}

} // namespace melodrift
