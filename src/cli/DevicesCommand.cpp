// melodrift-cli devices: what is connected, with its kind, name and place.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "platform/Mounts.h"

#include "cli/TextTable.h"

#include <ostream>

namespace melodrift::cli {

namespace {

// One line of the devices table; the two counts are the numbers the session's camera-roll and
// recordings listings return.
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
    // Called before DisplayName so that a classic iPod shows its master-playlist name, as in the
    // other commands.
    ADevice.ReadClassicName();
    row.Name = session.DisplayName();
    row.Location = ADevice.Location();
    std::vector<std::string> files;
    row.CameraRoll = session.ListCameraRoll(files);
    // Cleared so the recordings listing starts from an empty vector.
    files.clear();
    row.Recordings = session.ListRecordings(files);
    return row;
}

void PrintRows(const std::vector<TDeviceRow>& ARows, std::ostream& AOut)
{
    TTextTable table;
    table.AddColumn("#", true);
    table.AddColumn("KIND");
    table.AddColumn("NAME", false, true, 8);
    table.AddColumn("CAMERA ROLL", true);
    table.AddColumn("RECORDINGS", true);
    table.AddColumn("LOCATION", false, true, 12);
    int number = 0;
    for (const TDeviceRow& row : ARows)
        table.AddRow({std::to_string(++number), row.Kind, row.Name, std::to_string(row.CameraRoll),
                      std::to_string(row.Recordings), row.Location});
    // Rows are numbered from 1, and the table is laid out for the width TerminalWidth reports for
    // AOut.
    table.Write(AOut, TerminalWidth(AOut));
}

} // namespace

int DevicesCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string spec;
    TakeOption(AArgs, "--device", spec);
    RejectRest(AArgs);
    std::vector<TDeviceRow> rows;
    std::string iosError;
    // With --device only that device is described, and a failed open is a usage error (exit 2).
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
        // Without --device, each removable volume that looks like an iPod root is opened; volumes
        // that fail to open are skipped silently.
        for (const TVolumeInfo& volume : volumes.ListVolumes()) {
            if (!volume.Removable || !IsIpodRoot(volume.MountPath))
                continue;
            TCliDevice device;
            std::string error;
            if (device.Open(volume.MountPath, error))
                rows.push_back(DescribeOpen(device));
        }
        TCliDevice device;
        // The search also finds classic iPods first, so IsIos keeps an iPod already listed from
        // the volume scan out of the table. The wait is 2 s rather than Open's default 3 s.
        if (device.Open("", iosError, 2000) && device.Session().IsIos())
            rows.push_back(DescribeOpen(device));
    }
    // iosError is set only when the search fails; it keeps the pairing message so an untrusted
    // iPhone is explained, and any other outcome gets the generic message. The exit code is 1, not
    // 2, because the command line itself was fine.
    if (rows.empty()) {
        AErr << (iosError == cNotPairedMessage ? cNotPairedMessage : cNoDeviceMessage) << "\n";
        return cExitFailed;
    }
    PrintRows(rows, AOut);
    return cExitOk;
}

} // namespace melodrift::cli
