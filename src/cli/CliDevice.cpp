/*
 * Opens the device a command works on and keeps its TIpodDevice session alive for the command's
 * lifetime. The session reports connection changes through a callback, so OnConnect stores the
 * state under FLock and WaitConnected blocks on FChanged until the state turns true or the wait
 * runs out. Open takes one of three paths: a simulated folder, a named folder, or a search for the
 * first device. Session dereferences the session unchecked, so callers use it only after Open
 * returned true.
 */
#include "cli/CliDevice.h"

#include "core/common/FileUtil.h"
#include "core/music/IpodMusicDb.h"
#include "platform/SystemServices.h"

#include <chrono>
#include <filesystem>

namespace melodrift::cli {

TCliDevice::~TCliDevice()
{
    // The callback is cleared first, so a late report cannot reach OnConnect while the members are
    // being destroyed.
    if (FSession)
        FSession->SetOnConnect(nullptr);
    // Resetting in the body destroys the session before any member; by declaration order, FLock
    // and FChanged would otherwise be destroyed first.
    FSession.reset();
}

void TCliDevice::OnConnect(bool AConnected)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FConnected = AConnected;
    }
    // Notified after the lock is released, so a woken waiter need not block on it again.
    FChanged.notify_all();
}

bool TCliDevice::WaitConnected(int AWaitMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate covers spurious wake-ups and a connect that came before the wait began; the
    // result is false on timeout.
    return FChanged.wait_for(lock, std::chrono::milliseconds(AWaitMs), [this] { return FConnected; });
}

bool TCliDevice::Open(const std::string& ASpec, std::string& AError, int AWaitMs)
{
    auto onConnect = [this](bool AConnected) { OnConnect(AConnected); };
    if (ASpec.rfind(cSimPrefix, 0) == 0) {
        std::error_code ec;
        // Made absolute and normalised, so FSimRoot and the Location built from it hold a full
        // path.
        const std::string folder =
            std::filesystem::absolute(ASpec.substr(std::string(cSimPrefix).size()), ec).lexically_normal().string();
        if (ec || !DirectoryExists(folder)) {
            AError = "No such folder to serve as a device: " + ASpec.substr(4);
            return false;
        }
        // Kept as a member because Location needs FSim to tell a simulated device from a real iOS
        // one.
        FSim = std::make_shared<TSimulatedDevice>();
        FSimRoot = folder;
        FSim->Attach(FSim->AddDevice(folder));
        TDeviceServices services = SystemDeviceServices(FSim);
        // Only the named folder is served: no volume scan.
        services.Volumes = nullptr;
        FSession = std::make_unique<TIpodDevice>(onConnect, std::move(services));
        // The connection is reported through onConnect, so success is decided by the wait rather
        // than by the constructor.
        if (!WaitConnected(AWaitMs)) {
            AError = "The simulated device did not connect:" + FSession->Log();
            return false;
        }
        return true;
    }
    if (!ASpec.empty()) {
        // The session still watches for iOS devices, as the windows do; a classic iPod is served
        // first and such reports are ignored.
        if (!DirectoryExists(ASpec)) {
            AError = (PathExistsLocal(ASpec) ? "Not a folder: " : "No such folder: ") + ASpec;
            return false;
        }
        // No volume scan here either; the folder is opened directly, and OpenDeviceFolder fails
        // for a folder without iPod_Control/iTunes/.
        TDeviceServices services = SystemDeviceServices();
        services.Volumes = nullptr;
        FSession = std::make_unique<TIpodDevice>(onConnect, std::move(services));
        if (!FSession->OpenDeviceFolder(ASpec)) {
            AError = "Not an iPod folder (no iPod_Control/iTunes/ in it): " + ASpec;
            return false;
        }
        return true;
    }
    // No spec: a mounted classic iPod is tried first, then the code waits for an iOS device unless
    // MobileLibFailed reports true.
    FSession = std::make_unique<TIpodDevice>(onConnect, SystemDeviceServices());
    if (FSession->FindIpodDrive())
        return true;
    if (!FSession->MobileLibFailed() && WaitConnected(AWaitMs))
        return true;
    // DevicesCommand compares the text against cNotPairedMessage, so the pairing message must stay
    // the exact constant.
    AError = FSession->IosDeviceWaiting() ? cNotPairedMessage : cNoDeviceMessage;
    return false;
}

std::string TCliDevice::Kind() const
{
    return FSession && FSession->IsIos() ? "ios" : "classic";
}

std::string TCliDevice::Location()
{
    // Empty when nothing was opened; a simulated device prints as "sim:" plus its folder, the same
    // form --device accepts.
    if (!FSession)
        return std::string();
    if (!FSession->IsIos())
        return FSession->Root();
    if (FSim)
        return std::string(cSimPrefix) + FSimRoot;
    return FSession->DeviceId();
}

void TCliDevice::ReadClassicName()
{
    // Runs at most once per device and only for a classic iPod. The database is loaded only for
    // the name the session reads from it, and is dropped right after.
    if (!FSession || FSession->IsIos() || FNameRead)
        return;
    FNameRead = true;
    try {
        TIpodMusicDb music(FSession.get());
        music.LoadMusicLibrary(false);
    } catch (const std::exception&) {
        // Without a readable music database the iPod keeps its plain name.
    }
}

} // namespace melodrift::cli
