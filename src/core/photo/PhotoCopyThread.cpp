#include "core/photo/PhotoCopyThread.h"

#include "core/common/FileUtil.h"
#include "core/photo/IpodPhotoDb.h"

#include <set>

namespace melodrift {

namespace {
constexpr const char* cCameraRollStatus = "Transfer pictures in camera roll ...";
constexpr const char* cDoneStatus = "Done.";

// Clears what a transfer that was killed left in the folders this one writes into.
void RemoveStaleTemporariesOf(const TIpodPhotoDb& ADb, bool AWithCameraRoll)
{
    const std::string& root = ADb.FDestFolder;
    if (root.empty())
        return;
    std::set<std::string> folders{root};
    if (AWithCameraRoll)
        folders.insert(root + cCameraRollFolder);
    for (int i = 0; i < ADb.Photos().Count(); ++i)
        if (ADb.Photos().Items(i).FChecked)
            folders.insert(ADb.AlbumFolderIn(i, root));
    for (const std::string& folder : folders)
        RemoveStaleTemporaries(folder);
}
} // namespace

TPhotoCopyThread::TPhotoCopyThread(TIpodPhotoDb& ADb, bool AWithCameraRoll, TSynchronize ASynchronize)
    : TCopyThread(std::move(ASynchronize)), FDb(ADb), FWithCameraRoll(AWithCameraRoll)
{
    FDb.FOnProgress = [this](const std::string& AText) { CopyProgress(AText); };
    // The log kept after the transfer then holds the lines of this transfer only.
    FDb.ClearLog();
}

TPhotoCopyThread::~TPhotoCopyThread()
{
    WaitFor();
    FDb.FOnProgress = nullptr;
}

void TPhotoCopyThread::CopyProgress(const std::string& AText)
{
    if (Terminated())
        FDb.FCancel = true;
    ReportProgress(AText);
    // A stop requested while this report was shown counts as well: the routines test the flag
    // right after the report, so nothing after the current item is started.
    if (Terminated())
        FDb.FCancel = true;
}

void TPhotoCopyThread::Execute()
{
    RemoveStaleTemporariesOf(FDb, FWithCameraRoll);
    // A stop requested before the start: decoded photos report only after their picture, so
    // the first one would otherwise still be written.
    FResult = Terminated() ? 0 : ExportPhotosCounted(FDb, FPhotoTally);
    FDb.AddLog("Copy pictures: " + std::to_string(FDb.Photos().CheckedCount()) + "/" +
               std::to_string(FResult));
    if (FWithCameraRoll) {
        SetStatusText(cCameraRollStatus);
        // A stop request ends the whole transfer: the camera-roll pass, which starts with a
        // cleared cancel flag, is not begun after one.
        const std::int32_t copied = Terminated() ? 0 : ExportCameraRollCounted(FDb, FCameraTally);
        FResult += copied;
        FDb.AddLog("Copy camera photos: " + std::to_string(FDb.CamPhotos().CheckedCount()) + "/" +
                   std::to_string(copied));
    }
    SetStatusText(cDoneStatus);
}

} // namespace melodrift
