#pragma once
// The mobile-device service over libimobiledevice 1.3, loaded at run time so that the program
// still starts, and still serves classic iPods, on a computer without it. Every library function
// is bound by name; one missing function fails the whole load.

#include "core/device/MobileDeviceApi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace melodrift {

// Returned for a handle this backend never handed out or has already closed. Distinct from the
// library's own codes (AFC 1..33, lockdown and idevice -1..-256).
constexpr std::int32_t cImobileBadHandle = -1000;

// Names the only library file to try when set (and not empty).
constexpr const char* cMobileDeviceLibEnv = "MELODRIFT_MOBILEDEVICE_LIB";

class TImobileDeviceBackend final : public IMobileDeviceApi
{
public:
    // The address of one C function of the library by its name, null when it is missing.
    using TSymbolLookup = std::function<void*(const char* AName)>;

    // Opens AFile with dlopen and binds every function; null when the file or a function is
    // missing (the file is closed again then).
    static std::shared_ptr<TImobileDeviceBackend> Open(const std::string& AFile);
    // Binds every function through ALookup, with no library file behind them: how tests put a
    // scripted device under the backend. Null when a function is missing.
    static std::shared_ptr<TImobileDeviceBackend> FromSymbols(const TSymbolLookup& ALookup);

    ~TImobileDeviceBackend() override;
    TImobileDeviceBackend(const TImobileDeviceBackend&) = delete;
    TImobileDeviceBackend& operator=(const TImobileDeviceBackend&) = delete;

    // The file name the library was opened by.
    const std::string& LibraryFile() const { return FLibraryFile; }

    std::int32_t NotificationSubscribe(TDeviceNotifyCallback ACallback) override;

    std::int32_t DeviceConnect(TDeviceRef ADevice) override;
    std::int32_t DeviceIsPaired(TDeviceRef ADevice) override;
    std::int32_t DeviceValidatePairing(TDeviceRef ADevice) override;
    std::int32_t DeviceStartSession(TDeviceRef ADevice) override;
    void DeviceStopSession(TDeviceRef ADevice) override;
    void DeviceDisconnect(TDeviceRef ADevice) override;
    std::int32_t DeviceStartService(TDeviceRef ADevice, const std::string& AName,
                                    TServiceRef& AService) override;
    bool DeviceCopyValue(TDeviceRef ADevice, const std::string& AKey, std::string& AValue) override;

    std::int32_t AfcConnectionOpen(TServiceRef AService, TAfcRef& AConnection) override;
    std::int32_t AfcConnectionClose(TAfcRef AConnection) override;

    std::int32_t AfcFileInfoOpen(TAfcRef AConnection, const std::string& APath, TDictRef& ADict) override;
    std::int32_t AfcKeyValueRead(TDictRef ADict, std::string& AKey, std::string& AValue,
                                 bool& AHasPair) override;
    void AfcKeyValueClose(TDictRef ADict) override;

    std::int32_t AfcFileRefOpen(TAfcRef AConnection, const std::string& APath, std::uint64_t AMode,
                                TFileRef& AFile) override;
    std::int32_t AfcFileRefRead(TAfcRef AConnection, TFileRef AFile, void* ABuffer,
                                std::uint32_t& ALength) override;
    std::int32_t AfcFileRefSeek(TAfcRef AConnection, TFileRef AFile, std::int64_t AOffset) override;
    std::int32_t AfcFileRefClose(TAfcRef AConnection, TFileRef AFile) override;

    std::int32_t AfcDirectoryOpen(TAfcRef AConnection, const std::string& APath, TDirRef& ADir) override;
    std::int32_t AfcDirectoryRead(TAfcRef AConnection, TDirRef ADir, std::string& AName,
                                  bool& AHasName) override;
    void AfcDirectoryClose(TAfcRef AConnection, TDirRef ADir) override;

private:
    struct TEvent;
    struct TFunctions;
    struct TDeviceState;
    struct TServiceState;
    struct TAfcState;
    struct TFileState;
    struct TListState;

    TImobileDeviceBackend(void* AHandle, std::string AFile, std::unique_ptr<TFunctions> AFunctions);

    static void EventTrampoline(const TEvent* AEvent, void* AUserData);
    void HandleEvent(const char* AUdid, int AKind, int AConnectionType);

    std::shared_ptr<TDeviceState> FindDevice(TDeviceRef ADevice);
    std::shared_ptr<TAfcState> FindAfc(TAfcRef AConnection);
    std::shared_ptr<TFileState> FindFile(TAfcRef AConnection, TFileRef AFile);
    // Frees the lockdown client and the idevice; the caller holds the device's lock.
    void FreeDeviceLocked(TDeviceState& ADevice);
    // Forgets and frees one list (file info or directory); false when there is none.
    bool DropList(std::uint64_t AList, bool AIsDir, TAfcRef AConnection);
    // Forgets and frees every service, AFC connection and file of the device.
    void DropDeviceChildren(TDeviceRef ADevice);
    // Whether an AFC connection of the device is open; the caller holds the table lock.
    bool HasAfcLocked(TDeviceRef ADevice) const;
    // Forgets the files of one AFC connection (they end with the connection).
    void DropAfcFiles(TAfcRef AConnection);
    std::uint64_t NextRefLocked() { return FNextRef++; }

    void* FHandle = nullptr;
    std::string FLibraryFile;
    std::unique_ptr<TFunctions> FFn;

    // Guards the tables below; never held across a library call.
    std::mutex FLock;
    std::uint64_t FNextRef = 1;
    std::map<std::string, TDeviceRef> FUdidRefs;
    std::map<TDeviceRef, std::shared_ptr<TDeviceState>> FDevices;
    std::map<TServiceRef, std::shared_ptr<TServiceState>> FServices;
    std::map<TAfcRef, std::shared_ptr<TAfcState>> FAfcs;
    std::map<TFileRef, std::shared_ptr<TFileState>> FFiles;
    std::map<std::uint64_t, std::shared_ptr<TListState>> FLists;

    // Serialises delivery: an event's fan-out and a new subscriber's replay of attached devices.
    // Recursive so that a callback may subscribe again.
    std::recursive_mutex FNotifyLock;
    bool FSubscribed = false;
    // Set while the destructor unsubscribes: libusbmuxd then reports every device as removed,
    // which nobody should hear from a backend that is going away.
    std::atomic<bool> FClosing{false};
    std::vector<TDeviceNotifyCallback> FCallbacks;
};

// Tries MELODRIFT_MOBILEDEVICE_LIB alone when set, else "libimobiledevice-1.0.so.6" and then
// "libimobiledevice.so.6"; null when none loads with every function.
std::shared_ptr<IMobileDeviceApi> LoadImobileDevice();

// The process's one backend, loaded on the first call that finds the library (a later call
// tries again while it is missing). libimobiledevice keeps a single event subscriber per
// process, so every device session of the program shares this backend.
std::shared_ptr<IMobileDeviceApi> SharedImobileDevice();

} // namespace melodrift
