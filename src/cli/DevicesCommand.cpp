// melodrift-cli devices: what is connected, with its kind, name and place.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "platform/Mounts.h"

#include <iomanip>
#include <ostream>

namespace melodrift::cli {

namespace {

struct TDeviceRow
{
    std::string Kind;
    std::string Name;
    std::string Location;
    int CameraRoll = 0;
    int Recordings = 0;
};

TDeviceRow DescribeOpen(TCliDevice& ADevice)
{
    TDeviceRow row;
    TIpodDevice& session = ADevice.Session();
    row.Kind = ADevice.Kind();
    row.Name = session.DisplayName();
    row.Location = ADevice.Location();
    std::vector<std::string> files;
    row.CameraRoll = session.ListCameraRoll(files);
    files.clear();
    row.Recordings = session.ListRecordings(files);
    return row;
}

void PrintRows(const std::vector<TDeviceRow>& ARows, std::ostream& AOut)
{
    AOut << std::left << std::setw(9) << "KIND" << std::setw(26) << "NAME" << std::setw(12) << "CAMERA ROLL"
         << std::setw(12) << "RECORDINGS" << "LOCATION\n";
    for (const TDeviceRow& row : ARows)
        AOut << std::left << std::setw(9) << row.Kind << std::setw(26) << row.Name << std::setw(12) << row.CameraRoll
             << std::setw(12) << row.Recordings << row.Location << "\n";
}

} // namespace

int DevicesCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string spec;
    TakeOption(AArgs, "--device", spec);
    if (!AArgs.empty()) {
        AErr << "melodrift-cli devices: unexpected argument \"" << AArgs[0] << "\"\n";
        return cExitUsage;
    }
    std::vector<TDeviceRow> rows;
    std::string iosError;
    if (!spec.empty()) {
        TCliDevice device;
        std::string error;
        if (!device.Open(spec, error)) {
            AErr << error << "\n";
            return cExitUsage;
        }
        rows.push_back(DescribeOpen(device));
    } else {
        // Every mounted classic iPod, then the iOS device the mobile-device service reports.
        TSystemVolumes volumes;
        for (const TVolumeInfo& volume : volumes.ListVolumes()) {
            if (!volume.Removable || !IsIpodRoot(volume.MountPath))
                continue;
            TCliDevice device;
            std::string error;
            if (device.Open(volume.MountPath, error))
                rows.push_back(DescribeOpen(device));
        }
        TCliDevice device;
        if (device.Open("", iosError, 2000) && device.Session().IsIos())
            rows.push_back(DescribeOpen(device));
    }
    if (rows.empty()) {
        AErr << (iosError == cNotPairedMessage ? cNotPairedMessage : cNoDeviceMessage) << "\n";
        return cExitFailed;
    }
    PrintRows(rows, AOut);
    return cExitOk;
}

} // namespace melodrift::cli
