#include "cli/Cli.h"

#include <algorithm>
#include <ostream>

namespace melodrift::cli {

namespace {

void PrintUsage(std::ostream& AOut)
{
    AOut << "Usage: melodrift-cli COMMAND [OPTIONS]\n"
            "\n"
            "Commands:\n"
            "  devices            list the connected iPods, iPhones, iPod touches and iPads\n"
            "  music list [--json]  the device's music library: tracks and playlists\n"
            "  music copy --to DIR [--style 0..7] [--source library|music|movies|books|tones|playlist:NAME]\n"
            "             [--add-to-library] [--json]\n"
            "                     copy the tracks of the source (all by default) into DIR\n"
            "  photos list [--json] the device's photo library: photos, albums and the camera roll\n"
            "  photos export --to DIR [--flat] [--camera-roll] [--json]\n"
            "                     export the photos into DIR, one folder per album unless --flat;\n"
            "                     with --camera-roll the camera-roll files go into DIR/Camera_Roll\n"
            "\n"
            "Options every command takes:\n"
            "  --device PATH      a classic iPod root: a mount, or any folder holding iPod_Control/iTunes/\n"
            "  --device sim:PATH  a folder served as a simulated iOS device\n"
            "  (without --device the first device found is used)\n";
}

} // namespace

bool TakeOption(std::vector<std::string>& AArgs, const std::string& AName, std::string& AValue)
{
    for (auto it = AArgs.begin(); it != AArgs.end(); ++it) {
        if (*it == AName && it + 1 != AArgs.end()) {
            AValue = *(it + 1);
            AArgs.erase(it, it + 2);
            return true;
        }
        if (it->rfind(AName + "=", 0) == 0) {
            AValue = it->substr(AName.size() + 1);
            AArgs.erase(it);
            return true;
        }
    }
    return false;
}

bool TakeFlag(std::vector<std::string>& AArgs, const std::string& AName)
{
    const auto it = std::find(AArgs.begin(), AArgs.end(), AName);
    if (it == AArgs.end())
        return false;
    AArgs.erase(it);
    return true;
}

int RunCli(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr)
{
    if (AArgs.empty() || AArgs[0] == "--help" || AArgs[0] == "-h" || AArgs[0] == "help") {
        PrintUsage(AArgs.empty() ? AErr : AOut);
        return AArgs.empty() ? cExitUsage : cExitOk;
    }
    std::vector<std::string> rest(AArgs.begin() + 1, AArgs.end());
    try {
        if (AArgs[0] == "devices")
            return DevicesCommand(std::move(rest), AOut, AErr);
        if (AArgs[0] == "music")
            return MusicCommand(std::move(rest), AOut, AErr);
        if (AArgs[0] == "photos")
            return PhotoCommand(std::move(rest), AOut, AErr);
    } catch (const std::exception& e) {
        AErr << "melodrift-cli: " << e.what() << "\n";
        return cExitFailed;
    }
    AErr << "melodrift-cli: unknown command \"" << AArgs[0] << "\"\n";
    PrintUsage(AErr);
    return cExitUsage;
}

} // namespace melodrift::cli
