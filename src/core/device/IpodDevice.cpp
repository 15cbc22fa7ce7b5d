/*
 * Holds the session with one attached device: either a classic iPod, found as a mounted folder
 * holding an iPod_Control/iTunes tree, or an iOS device reached through a TIosHelper. Volume lists
 * and arrival or removal reports pass through TestDrive and ServeClassic, which record the drive
 * and keep an open descriptor on it, while iOS reports come in through OnIosChange. Both paths set
 * FConnected and FIsIos and tell the owner through ReportConnect under FConnectLock. A private
 * work folder under the temporary directory is reserved at construction and removed, after the
 * helper is freed, at destruction.
 */
#include "core/device/IpodDevice.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace melodrift {

// The session registered for process-wide use. The destructor clears it only when it still points
// to that session.
std::atomic<TIpodDevice*> IpodDevice{nullptr};

namespace {
constexpr const char* cLostIpod = "[!]: Lost iPod, please connect iPod to try again";
constexpr const char* cLibraryMissing = "Cannot load libimobiledevice, requires libimobiledevice 1.3 or later.";
constexpr const char* cSubscribeFailed = "Cannot access iPhone/iTouch/iPad.";

// Keeps a lone "/": "/media/ipod//" becomes "/media/ipod", and "/" stays "/".
std::string StripTrailingSlashes(std::string APath)
{
    while (APath.size() > 1 && APath.back() == '/')
        APath.pop_back();
    return APath;
}
} // namespace

TIpodDevice::TIpodDevice(TDeviceConnectEvent AOnConnect, TDeviceServices AServices)
    : FOnConnect(std::move(AOnConnect)), FServices(std::move(AServices))
{
    // The work file comes before the subscription: an attached device may be reported, and
    // read from, as soon as the subscription is made.
    ReserveWorkFile();
    FIosHelper = std::make_unique<TIosHelper>(
        FServices.Mobile, [this](TIosHelper* ASender, bool AConnected) { OnIosChange(ASender, AConnected); });
    if (!FIosHelper->Loaded()) {
        AddLog(cLibraryMissing);
        FMobileLibFailed = true;
    } else if (!FIosHelper->Subscribe()) {
        AddLog(cSubscribeFailed);
        FMobileLibFailed = true;
    }
}

// StopSizeAhead and CloseThumbFile run before the drive guard is closed and the helper freed. The
// work folder is removed last.
TIpodDevice::~TIpodDevice()
{
    StopSizeAhead();
    CloseThumbFile();
    if (FDriveGuard >= 0) {
        ::close(FDriveGuard);
        FDriveGuard = -1;
    }
    // Freeing the helper reports an attached iOS device as lost through OnIosChange.
    FIosHelper.reset();
    if (!FWorkDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(FWorkDir, ec);
    }
    TIpodDevice* self = this;
    IpodDevice.compare_exchange_strong(self, nullptr);
}

std::string TIpodDevice::Log() const
{
    std::lock_guard<std::mutex> guard(FLogLock);
    return FLog;
}

// Each entry is prefixed with a CRLF, so the log text starts with a line break.
void TIpodDevice::AddLog(const std::string& AMsg)
{
    std::lock_guard<std::mutex> guard(FLogLock);
    FLog += "\r\n";
    FLog += AMsg;
}

void TIpodDevice::SetOnConnect(TDeviceConnectEvent AOnConnect)
{
    std::lock_guard<std::mutex> guard(FConnectLock);
    FOnConnect = std::move(AOnConnect);
}

void TIpodDevice::ReportConnect(bool AConnected)
{
    // Holding FConnectLock means SetOnConnect never swaps the callback while it is running.
    std::lock_guard<std::mutex> guard(FConnectLock);
    if (FOnConnect)
        FOnConnect(AConnected);
}

std::string TIpodDevice::Root() const
{
    return FIsIos ? std::string() : ClassicRoot().Drive;
}

std::string TIpodDevice::DeviceId()
{
    return FIsIos ? FIosHelper->GetDeviceValue("UniqueDeviceID") : std::string();
}

bool TIpodDevice::IosDeviceWaiting() const
{
    // True while an iOS device is known but its AFC service is not open and nothing is connected.
    return !FConnected && FIosHelper && FIosHelper->HasDevice() && !FIosHelper->IsServing();
}

void TIpodDevice::ReserveWorkFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp != '\0') ? StripTrailingSlashes(tmp) : std::string("/tmp");
    // The folder carries the pid, so that the folder of a process that was killed is known for
    // one and removed by the next session.
    constexpr const char* cWorkPrefix = "melodrift-";
    RemoveDeadWorkFolders(base, cWorkPrefix);
    std::string templ = base + "/" + cWorkPrefix + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700: staged databases stay private.
    if (mkdtemp(buffer.data()) == nullptr)
        return;
    FWorkDir.assign(buffer.data());
    std::ostringstream name;
    // The name carries the low 16 bits of the pid in upper-case hex. For example, pid 74565
    // (0x12345) gives "~ip2345.tmp".
    name << "~ip" << std::hex << std::uppercase << (static_cast<unsigned>(getpid()) & 0xFFFFu) << ".tmp";
    FWorkFile = FWorkDir + "/" + name.str();
}

bool TIpodDevice::TestDrive(const std::string& AMountPath)
{
    const std::string root = StripTrailingSlashes(AMountPath);
    if (root.empty())
        return false;
    // The iTunes folder is looked up without regard to case, as the iPod's file system does.
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(root, ec).string();
    // A path that cannot be resolved, or that is not a folder, is not a drive.
    if (ec || !DirectoryExists(root))
        return false;
    const TClassicRoot candidate{root, canonical};
    std::string itunes;
    // Both the resolved iTunes path and the folder it names must exist before the root is served.
    if (!ResolveUnder(candidate, "iPod_Control/iTunes", itunes) || !DirectoryExists(itunes))
        return false;
    ServeClassic(candidate);
    return true;
}

void TIpodDevice::ServeClassic(const TClassicRoot& ARoot)
{
    FIsIos = false;
    FMountLostLogged = false;
    // Holding the mount open makes a plain unmount report "target is busy" while we serve it.
    const int guard = ::open(ARoot.Drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::lock_guard<std::mutex> lock(FDriveLock);
    if (FDriveGuard >= 0)
        ::close(FDriveGuard);
    FDriveGuard = guard;
    FDrive = ARoot.Drive;
    FDriveCanonical = ARoot.Canonical;
}

bool TIpodDevice::FindIpodDrive()
{
    if (!FServices.Volumes)
        return false;
    std::vector<TVolumeInfo> volumes = FServices.Volumes->ListVolumes();
    // Volumes are sorted by mount path, so the first removable volume in that order that holds an
    // iPod is the one served.
    std::sort(volumes.begin(), volumes.end(),
              [](const TVolumeInfo& ALeft, const TVolumeInfo& ARight) { return ALeft.MountPath < ARight.MountPath; });
    for (const TVolumeInfo& volume : volumes) {
        if (volume.Removable && TestDrive(volume.MountPath)) {
            FConnected = true;
            ReportConnect(true);
            return true;
        }
    }
    return false;
}

bool TIpodDevice::OpenDeviceFolder(const std::string& APath)
{
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(APath, ec).lexically_normal().string();
    // Unlike a scan, this accepts any folder, whether removable or not.
    if (ec || !TestDrive(absolute))
        return false;
    FConnected = true;
    ReportConnect(true);
    return true;
}

void TIpodDevice::VolumesArrived(const std::vector<TVolumeInfo>& AVolumes)
{
    if (FConnected || AVolumes.empty())
        return;
    // Only the arrival with the smallest mount path is tried, and nothing happens while a device
    // is connected.
    const auto first = std::min_element(AVolumes.begin(), AVolumes.end(), [](const TVolumeInfo& ALeft, const TVolumeInfo& ARight) {
        return ALeft.MountPath < ARight.MountPath;
    });
    if (first->Removable && TestDrive(first->MountPath)) {
        FConnected = true;
        ReportConnect(true);
    }
}

void TIpodDevice::VolumesRemoved(const std::vector<std::string>& AMountPaths)
{
    if (!FConnected || FIsIos)
        return;
    for (const std::string& path : AMountPaths) {
        {
            std::lock_guard<std::mutex> lock(FDriveLock);
            // Compared after stripping trailing slashes, the same way FDrive was stored.
            if (StripTrailingSlashes(path) != FDrive)
                continue;
            if (FDriveGuard >= 0) {
                ::close(FDriveGuard);
                FDriveGuard = -1;
            }
            FDrive.clear();
            FDriveCanonical.clear();
        }
        // The lock is released before logging and reporting, so the connect callback runs without
        // FDriveLock held.
        AddLog(cLostIpod);
        CloseThumbFile();
        FConnected = false;
        FIsIos = false;
        ReportConnect(false);
        return;
    }
}

void TIpodDevice::OnIosChange(TIosHelper* /*ASender*/, bool AConnected)
{
    // iOS reports are ignored while a classic iPod is being served. Otherwise they set both flags
    // and pass on to the owner.
    if (FConnected && !FIsIos)
        return;
    FIsIos = AConnected;
    FConnected = AConnected;
    ReportConnect(AConnected);
}

void TIpodDevice::GetDisplayName(std::string& AName)
{
    std::lock_guard<std::mutex> guard(FNameLock);
    // The name is read once and cached: the device's own name for iOS, else "iDevice", and "iPod"
    // for a classic drive.
    if (FDisplayName.empty()) {
        if (FIsIos) {
            FIosHelper->GetDeviceName(FDisplayName);
            if (FDisplayName.empty())
                FDisplayName = "iDevice";
        } else {
            FDisplayName = "iPod";
        }
    }
    AName = FDisplayName;
}

std::string TIpodDevice::DisplayName()
{
    std::string name;
    GetDisplayName(name);
    return name;
}

void TIpodDevice::SetDisplayName(const std::string& AName)
{
    if (FIsIos)
        return;
    std::lock_guard<std::mutex> guard(FNameLock);
    // Only an empty or default name is replaced, so a name set once stays. iOS devices keep the
    // name they report.
    if (FDisplayName.empty() || FDisplayName == "iPod")
        FDisplayName = AName;
}

} // namespace melodrift
