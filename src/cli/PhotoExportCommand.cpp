// melodrift-cli photos export: the checked photos (all of them) and, when asked, the camera-roll
// files written into a folder, as the photo view's transfer writes them.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "cli/PhotoReport.h"
#include "cli/Progress.h"
#include "core/common/TextUtil.h"
#include "core/photo/IpodPhotoDb.h"
#include "core/photo/PhotoCopyThread.h"

#include <algorithm>
#include <ostream>

namespace melodrift::cli {

namespace {

std::string LogLines(const TIpodPhotoDb& ADb)
{
    std::string log = ADb.Log();
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    return log;
}

// Checked items the pass neither wrote, found present nor failed: left out by a stop.
std::int32_t Unhandled(std::int32_t AChecked, const TExportTally& ATally)
{
    return std::max(0, AChecked - ATally.Written - ATally.Present - ATally.Failed);
}

} // namespace

int PhotoExport(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string deviceOption;
    std::string dest;
    TakeOption(AArgs, "--device", deviceOption);
    const bool hasDest = TakeOption(AArgs, "--to", dest);
    const bool flat = TakeFlag(AArgs, "--flat");
    const bool cameraRoll = TakeFlag(AArgs, "--camera-roll");
    const bool json = TakeFlag(AArgs, "--json");
    if (!AArgs.empty()) {
        AErr << "melodrift-cli photos export: unexpected argument \"" << AArgs[0] << "\"\n";
        return cExitUsage;
    }
    TCliDevice device;
    std::string error;
    if (!device.Open(deviceOption, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    TIpodPhotoDb db(&device.Session(), true);
    if (!db.LoadPhotoLibrary()) {
        AErr << "No photo library could be read, and the camera roll is empty." << LogLines(db) << "\n";
        return cExitNoLibrary;
    }
    // Photos are loaded checked; camera-roll files unchecked, so they go only when asked for.
    if (cameraRoll)
        for (int i = 0; i < db.CamPhotos().Count(); ++i)
            db.CamPhotos().Check(i);
    const std::int32_t photos = db.Photos().CheckedCount();
    const std::int32_t files = cameraRoll ? db.CamPhotos().CheckedCount() : 0;
    if (photos + files == 0) {
        AErr << "Nothing to transfer: the device holds no photo"
             << (cameraRoll ? " and no camera-roll file.\n"
                            : " (camera-roll files go with --camera-roll).\n");
        return cExitUsage;
    }
    if (!hasDest)
        db.GetDefaultDest(dest);
    std::string folder = dest;
    if (folder.empty() || !db.SetDestFolder(folder)) {
        AErr << (folder.empty() ? std::string("No destination: name one with --to DIR.")
                                : ReplaceChar(folder, '\r', '\n'))
             << "\n";
        return cExitUsage;
    }
    db.FByAlbum = !flat;

    std::ostream& report = json ? AErr : AOut;
    TProgressPrinter progress(report, photos + files);
    TPhotoCopyThread thread(db, cameraRoll, &DirectSynchronize);
    thread.OnProgress = [&progress](const std::string& AText) { progress.Item(AText); };
    thread.OnStatus = [&progress](const std::string& AText, TCopyStatus AStatus) {
        progress.Status(AText, AStatus);
    };
    RunUntilDone(thread);
    progress.Finish();

    const TExportTally& photoTally = thread.PhotoTally();
    const TExportTally& cameraTally = thread.CameraTally();
    report << "Exported " << photoTally.Written << " of " << photos << " photos";
    if (cameraRoll)
        report << " and " << cameraTally.Written << " of " << files << " camera-roll files";
    report << " to " << db.FDestFolder;
    const std::int32_t present = photoTally.Present + cameraTally.Present;
    if (present > 0)
        report << " (" << present << " already there)";
    if (thread.Terminated())
        report << " (stopped)";
    report << "\n";
    const std::string log = LogLines(db);
    if (!log.empty())
        report << "Log:" << log << "\n";
    if (json)
        WritePhotoJson(AOut, device, db, true);
    const std::int32_t failed = photoTally.Failed + cameraTally.Failed + Unhandled(photos, photoTally) +
                                Unhandled(files, cameraTally);
    return failed == 0 ? cExitOk : cExitFailed;
}

} // namespace melodrift::cli
