// melodrift-cli photos export: the checked photos (all of them) and, when asked, the camera-roll
// files written into a folder, as the photo view's transfer writes them.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "cli/PhotoReport.h"
#include "cli/Progress.h"
#include "cli/TextTable.h"
#include "core/common/TextUtil.h"
#include "core/photo/IpodPhotoDb.h"
#include "core/photo/PhotoCopyThread.h"

#include <algorithm>
#include <ostream>

namespace melodrift::cli {

namespace {

// Checked items the pass neither wrote, found present nor failed: left out by a stop.
std::int32_t Unhandled(std::int32_t AChecked, const TExportTally& ATally)
{
    // Clamped at zero, so tallies exceeding the checked count never give a negative remainder. For
    // example, 10 checked, 6 written, 1 present and 1 failed leave 2.
    return std::max(0, AChecked - ATally.Written - ATally.Present - ATally.Failed);
}

} // namespace

// Steps run in a fixed order: parse options, open the device, load the library, check camera-roll
// files if asked, refuse an empty selection, settle the destination, announce, run the copy
// thread, then summarize. Any failure before the copy returns at once, without writing a file.
int PhotoExport(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string deviceOption;
    std::string dest;
    TakeOption(AArgs, "--device", deviceOption);
    const bool hasDest = TakeOption(AArgs, "--to", dest);
    const bool flat = TakeFlag(AArgs, "--flat");
    const bool cameraRoll = TakeFlag(AArgs, "--camera-roll");
    const bool json = TakeFlag(AArgs, "--json");
    const bool verbose = TakeFlag(AArgs, "--verbose");
    RejectRest(AArgs);
    TCliDevice device;
    std::string error;
    if (!device.Open(deviceOption, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    TIpodPhotoDb db(&device.Session(), true);
    if (!db.LoadPhotoLibrary()) {
        AErr << NoPhotosLine(device) << "\n";
        if (verbose)
            for (const std::string& line : LogLines(db.Log()))
                AErr << "  " << CleanCell(line) << "\n";
        return cExitNoLibrary;
    }
    // Photos are loaded checked; camera-roll files unchecked, so they go only when asked for.
    if (cameraRoll)
        for (int i = 0; i < db.CamPhotos().Count(); ++i)
            db.CamPhotos().Check(i);
    // files stays zero without --camera-roll, so the camera roll never counts towards the total or
    // the empty check unless asked for.
    const std::int32_t photos = db.Photos().CheckedCount();
    const std::int32_t files = cameraRoll ? db.CamPhotos().CheckedCount() : 0;
    if (photos + files == 0) {
        AErr << "Nothing to transfer: the device holds no photo"
             << (cameraRoll ? " and no camera-roll file.\n"
                            : " (camera-roll files go with --camera-roll).\n");
        return cExitUsage;
    }
    // Without --to, the database's default destination is used, and the announcement below says
    // so.
    if (!hasDest)
        db.GetDefaultDest(dest);
    std::string folder = dest;
    // The folder's check counts only photos not yet under their names, which the style sets.
    db.FByAlbum = !flat;
    // An empty destination gets its own message. Otherwise, whatever folder holds after the failed
    // SetDestFolder is printed as the error, with carriage returns turned into newlines.
    if (folder.empty() || !db.SetDestFolder(folder)) {
        AErr << (folder.empty() ? std::string("No destination: name one with --to DIR.")
                                : ReplaceChar(folder, '\r', '\n'))
             << "\n";
        return cExitUsage;
    }

    // With --json, AOut carries only the JSON document, so the announcement, progress and summary
    // all go to AErr.
    std::ostream& report = json ? AErr : AOut;
    // Said before anything is written, so that a user who forgot --to can still stop it.
    report << "Exporting " << photos << " photos" << (cameraRoll ? " and " + std::to_string(files) + " camera-roll files" : "")
           << " into " << db.FDestFolder << (hasDest ? "" : " (the default pictures folder; choose another with --to DIR)")
           << "\n";
    report.flush();
    // The progress total is the number of checked photos plus checked camera-roll files.
    TProgressPrinter progress(report, photos + files);
    TPhotoCopyThread thread(db, cameraRoll, &DirectSynchronize);
    thread.OnProgress = [&progress](const std::string& AText) { progress.Item(AText); };
    thread.OnStatus = [&progress](const std::string& AText, TCopyStatus AStatus) {
        progress.Status(AText, AStatus);
    };
    const bool interrupted = RunUntilDone(thread);
    progress.Finish();

    const TExportTally& photoTally = thread.PhotoTally();
    const TExportTally& cameraTally = thread.CameraTally();
    // A stop is counted whether it came from RunUntilDone's interruption or from the thread's own
    // Terminated flag.
    const bool stopped = interrupted || thread.Terminated();
    const std::int32_t failed = photoTally.Failed + cameraTally.Failed;
    // left counts checked items that no tally accounts for, summed over both lists.
    const std::int32_t left = Unhandled(photos, photoTally) + Unhandled(files, cameraTally);
    report << "Exported " << photoTally.Written + cameraTally.Written << ", already there "
           << photoTally.Present + cameraTally.Present << ", failed " << failed << " of " << photos << " photos";
    if (cameraRoll)
        report << " and " << files << " camera-roll files";
    report << " in " << db.FDestFolder << (stopped ? " (stopped)" : "") << "\n";
    if (verbose && !json)
        for (const std::string& line : LogLines(db.Log()))
            report << "  log: " << CleanCell(line) << "\n";
    if (failed > 0 && !verbose)
        AErr << "  " << failed << (failed == 1 ? " file" : " files") << " could not be written; --verbose shows why\n";
    // Unhandled items are reported only for a run that was not stopped, since a stop already
    // accounts for them.
    if (!stopped && left > 0)
        AErr << "  " << left << (left == 1 ? " item was" : " items were") << " not handled\n";
    if (!thread.ErrorText().empty())
        AErr << "  export ended: " << thread.ErrorText() << "\n";
    if (json)
        WritePhotoJson(AOut, device, db, true, &photoTally, &cameraTally);
    if (stopped)
        return cExitInterrupted;
    // A stop takes precedence and returns cExitInterrupted whatever else happened. Otherwise the
    // result is cExitOk only with no failure, nothing left and no error text. For example, one
    // failed write gives cExitFailed.
    return failed + left == 0 && thread.ErrorText().empty() ? cExitOk : cExitFailed;
}

} // namespace melodrift::cli
