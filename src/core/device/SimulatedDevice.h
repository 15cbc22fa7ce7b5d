#pragma once
// A simulated mobile device: serves a local folder with AFC semantics (file-info keys
// "st_ifmt"/"st_size", directory entries with "." and "..", file references with positioned
// reads, the "DeviceName" value) and lets tests inject the faults a real device shows:
// an unpaired device, refused service starts, failing connects, read errors after a number of
// bytes, seek errors, and a device lost in the middle of a read.

#include "core/device/MobileDeviceApi.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace melodrift {

struct TSimFaults
{
    bool Unpaired = false;
    int ServiceRefusals = 0;          // the next N service starts are refused
    int ConnectFailures = 0;          // the next N connects fail
    std::int64_t ReadErrorAfter = -1; // reads fail once this many bytes of one open file were served
    std::string ReadErrorPath;        // part of the AFC path the read error applies to; empty: every file
    bool SeekError = false;
    std::string SeekErrorPath;
};

struct TSimStats
{
    int Connects = 0;
    int ServiceStarts = 0;
    int SessionsStarted = 0;
    int FilesOpen = 0;
    std::uint64_t BytesRead = 0;
};

// AFC result codes the simulation uses.
enum class TAfcError : std::int32_t {
    aeSuccess = 0,
    aeReadError = 4,
    aeInvalidArg = 7,
    aeObjectNotFound = 8,
    aeObjectIsDir = 9,
    aePermDenied = 10,
    aeIoError = 20,
    aeMuxError = 30,
};
// Device-level result codes (connect, session, service start).
constexpr std::int32_t cSimErrNotConnected = -402653163;
constexpr std::int32_t cSimErrServiceRefused = -402653158;
constexpr std::int32_t cSimErrNotPaired = -402653158 + 1;

// The file in a simulated device folder that holds its values ("DeviceName=...",
// "UniqueDeviceID=..."); not shown through AFC.
constexpr const char* cSimConfigName = ".simdevice";

class TSimulatedDevice : public IMobileDeviceApi
{
public:
    // A device serving AFolder; not attached until Attach. Name and id default to the values of
    // the folder's .simdevice file, else "iPhone" and a made-up id.
    TDeviceRef AddDevice(const std::string& AFolder, const std::string& AName = "",
                         const std::string& AUdid = "");
    // Plugs the device in: every subscriber is told it is connected.
    void Attach(TDeviceRef ADevice);
    // Unplugs the device: every later call on it or its handles fails; with ANotify the
    // subscribers are told it is gone.
    void Detach(TDeviceRef ADevice, bool ANotify = true);
    // Sends a raw notification to every subscriber.
    void Notify(TDeviceRef ADevice, std::uint32_t AKind);

    void SetFaults(TDeviceRef ADevice, const TSimFaults& AFaults);
    TSimStats Stats(TDeviceRef ADevice);
    int SubscriberCount();
    std::string Root(TDeviceRef ADevice);

    std::int32_t NotificationSubscribe(TDeviceNotifyCallback ACallback) override;
    std::int32_t DeviceConnect(TDeviceRef ADevice) override;
    std::int32_t DeviceIsPaired(TDeviceRef ADevice) override;
    std::int32_t DeviceValidatePairing(TDeviceRef ADevice) override;
    std::int32_t DeviceStartSession(TDeviceRef ADevice) override;
    void DeviceStopSession(TDeviceRef ADevice) override;
    void DeviceDisconnect(TDeviceRef ADevice) override;
    std::int32_t DeviceStartService(TDeviceRef ADevice, const std::string& AName, TServiceRef& AService) override;
    bool DeviceCopyValue(TDeviceRef ADevice, const std::string& AKey, std::string& AValue) override;
    std::int32_t AfcConnectionOpen(TServiceRef AService, TAfcRef& AConnection) override;
    std::int32_t AfcConnectionClose(TAfcRef AConnection) override;
    std::int32_t AfcFileInfoOpen(TAfcRef AConnection, const std::string& APath, TDictRef& ADict) override;
    std::int32_t AfcKeyValueRead(TDictRef ADict, std::string& AKey, std::string& AValue, bool& AHasPair) override;
    void AfcKeyValueClose(TDictRef ADict) override;
    std::int32_t AfcFileRefOpen(TAfcRef AConnection, const std::string& APath, std::uint64_t AMode,
                                TFileRef& AFile) override;
    std::int32_t AfcFileRefRead(TAfcRef AConnection, TFileRef AFile, void* ABuffer, std::uint32_t& ALength) override;
    std::int32_t AfcFileRefSeek(TAfcRef AConnection, TFileRef AFile, std::int64_t AOffset) override;
    std::int32_t AfcFileRefClose(TAfcRef AConnection, TFileRef AFile) override;
    std::int32_t AfcDirectoryOpen(TAfcRef AConnection, const std::string& APath, TDirRef& ADir) override;
    std::int32_t AfcDirectoryRead(TAfcRef AConnection, TDirRef ADir, std::string& AName, bool& AHasName) override;
    void AfcDirectoryClose(TAfcRef AConnection, TDirRef ADir) override;
    std::string DeviceLocalFolder(TDeviceRef ADevice) override { return Root(ADevice); }

    ~TSimulatedDevice() override;

private:
    struct TDevice
    {
        std::string Root;
        std::string Name;
        std::string Udid;
        bool Attached = false;
        bool Lost = false;
        bool Connected = false;
        bool Session = false;
        TSimFaults Faults;
        TSimStats Stats;
    };
    struct TFile
    {
        TDeviceRef Device = 0;
        std::string Path;
        int Fd = -1;
        std::int64_t Offset = 0;
        std::int64_t Served = 0;
    };
    struct TDir
    {
        std::vector<std::string> Names;
        std::size_t Next = 0;
    };
    struct TDict
    {
        std::vector<std::pair<std::string, std::string>> Pairs;
        std::size_t Next = 0;
    };

    std::uint64_t NewHandle() { return ++FNextHandle; }
    TDevice* LiveDevice(TDeviceRef ADevice);
    TDevice* LiveConnection(TAfcRef AConnection, TDeviceRef* ADevice = nullptr);
    // The local path of an AFC path inside the device folder; false when it would leave it.
    bool LocalPath(const TDevice& ADevice, const std::string& APath, std::string& ALocal) const;
    void SendNotification(TDeviceRef ADevice, std::uint32_t AKind);

    std::mutex FLock;
    std::uint64_t FNextHandle = 0x1000;
    std::map<TDeviceRef, TDevice> FDevices;
    std::map<TServiceRef, TDeviceRef> FServices;
    std::map<TAfcRef, TDeviceRef> FConnections;
    std::map<TFileRef, TFile> FFiles;
    std::map<TDirRef, TDir> FDirs;
    std::map<TDictRef, TDict> FDicts;
    std::vector<TDeviceNotifyCallback> FSubscribers;
};

} // namespace melodrift
