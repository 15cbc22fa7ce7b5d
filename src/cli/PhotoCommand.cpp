// melodrift-cli photos list: the device's photo library, loaded as the photo view loads it.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "cli/PhotoReport.h"
#include "cli/TextTable.h"
#include "core/photo/IpodPhotoDb.h"

#include <ostream>

namespace melodrift::cli {

namespace {

// Options are taken before the device opens, so RejectRest sees only unknown leftovers. JSON is
// written even when the load failed, with "loaded" false. The table is printed only for a loaded
// library. Either way, a failed load is reported on AErr and returns cExitNoLibrary.
int PhotoList(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string deviceOption;
    TakeOption(AArgs, "--device", deviceOption);
    const bool json = TakeFlag(AArgs, "--json");
    const bool verbose = TakeFlag(AArgs, "--verbose");
    RejectRest(AArgs);
    TCliDevice device;
    std::string error;
    if (!device.Open(deviceOption, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    device.ReadClassicName();
    // The camera roll is listed too, as the photo view lists it.
    TIpodPhotoDb db(&device.Session(), true);
    const bool loaded = db.LoadPhotoLibrary();
    if (json)
        WritePhotoJson(AOut, device, db, loaded);
    else if (loaded)
        WritePhotoTable(AOut, device, db);
    if (!loaded) {
        AErr << NoPhotosLine(device) << "\n";
        if (verbose)
            for (const std::string& line : LogLines(db.Log()))
                AErr << "  " << CleanCell(line) << "\n";
        return cExitNoLibrary;
    }
    return cExitOk;
}

} // namespace

// Reads the classic name first, so the message carries the display name even for callers that
// never read it, such as the export command.
std::string NoPhotosLine(TCliDevice& ADevice)
{
    ADevice.ReadClassicName();
    return "No photos on " + CleanCell(ADevice.Session().DisplayName()) + " (" + ADevice.Location() +
           "): the device holds no photo library and no camera-roll file.";
}

int PhotoCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    // An absent subcommand, or an option in its place (text starting with "-"), prints the photos
    // help to AErr and exits as a usage error.
    if (AArgs.empty() || AArgs[0].rfind("-", 0) == 0) {
        RunCli({"help", "photos"}, AErr, AErr);
        return cExitUsage;
    }
    const std::string sub = AArgs[0];
    AArgs.erase(AArgs.begin());
    if (sub == "list")
        return PhotoList(std::move(AArgs), AOut, AErr);
    if (sub == "export")
        return PhotoExport(std::move(AArgs), AOut, AErr);
    AErr << "melodrift-cli photos: " << UnknownCommand(sub, {"list", "export"}) << "\n";
    return cExitUsage;
}

} // namespace melodrift::cli
