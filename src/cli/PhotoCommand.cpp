// melodrift-cli photos list: the device's photo library, loaded as the photo view loads it.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "cli/PhotoReport.h"
#include "core/photo/IpodPhotoDb.h"

#include <algorithm>
#include <ostream>

namespace melodrift::cli {

namespace {

int PhotoList(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string deviceOption;
    TakeOption(AArgs, "--device", deviceOption);
    const bool json = TakeFlag(AArgs, "--json");
    if (!AArgs.empty()) {
        AErr << "melodrift-cli photos list: unexpected argument \"" << AArgs[0] << "\"\n";
        return cExitUsage;
    }
    TCliDevice device;
    std::string error;
    if (!device.Open(deviceOption, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    // The camera roll is listed too, as the photo view lists it.
    TIpodPhotoDb db(&device.Session(), true);
    const bool loaded = db.LoadPhotoLibrary();
    if (json)
        WritePhotoJson(AOut, device, db, loaded);
    else
        WritePhotoTable(AOut, device, db);
    if (!loaded) {
        std::string log = db.Log();
        log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
        AErr << "No photo library could be read, and the camera roll is empty." << log << "\n";
        return cExitNoLibrary;
    }
    return cExitOk;
}

} // namespace

int PhotoCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    if (AArgs.empty()) {
        AErr << "melodrift-cli photos: say list or export\n";
        return cExitUsage;
    }
    const std::string sub = AArgs[0];
    AArgs.erase(AArgs.begin());
    if (sub == "list")
        return PhotoList(std::move(AArgs), AOut, AErr);
    if (sub == "export")
        return PhotoExport(std::move(AArgs), AOut, AErr);
    AErr << "melodrift-cli photos: unknown subcommand \"" << sub << "\"\n";
    return cExitUsage;
}

} // namespace melodrift::cli
