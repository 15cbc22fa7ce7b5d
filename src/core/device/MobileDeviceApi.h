#pragma once
// The mobile-device service as the device session sees it: device notifications, connect,
// pairing check, session, the AFC file service and a device value. Two implementations:
// libimobiledevice loaded at run time (platform layer) and a simulated device that serves a
// local folder (TSimulatedDevice). The device session is given its backend when it is made. Every handle is an opaque non-zero number; 0 means none.

#include <cstdint>
#include <functional>
#include <string>

namespace melodrift {

using TDeviceRef = std::uint64_t;
using TServiceRef = std::uint64_t;
using TAfcRef = std::uint64_t;
using TDictRef = std::uint64_t;
using TDirRef = std::uint64_t;
using TFileRef = std::uint64_t;

// Message kind 1 means connected; any other value is taken as gone.
constexpr std::uint32_t cNotifyConnected = 1;
constexpr std::uint32_t cNotifyGone = 2;

// AFC open modes used by the program.
constexpr std::uint64_t cAfcModeRead = 1;       // whole-file reads
constexpr std::uint64_t cAfcModeRandom = 2;     // positioned reads of thumbnail files

struct TDeviceNotification
{
    TDeviceRef Device = 0;
    std::uint32_t Kind = 0;
};

// Called on whatever thread the backend delivers notifications on.
using TDeviceNotifyCallback = std::function<void(const TDeviceNotification&)>;

class IMobileDeviceApi
{
public:
    virtual ~IMobileDeviceApi() = default;

    // 0 on success; later calls of ACallback for each device connected or gone. A device
    // already attached is reported through the same callback.
    virtual std::int32_t NotificationSubscribe(TDeviceNotifyCallback ACallback) = 0;

    virtual std::int32_t DeviceConnect(TDeviceRef ADevice) = 0;
    // 1 when the device is paired with this computer.
    virtual std::int32_t DeviceIsPaired(TDeviceRef ADevice) = 0;
    virtual std::int32_t DeviceValidatePairing(TDeviceRef ADevice) = 0;
    virtual std::int32_t DeviceStartSession(TDeviceRef ADevice) = 0;
    virtual void DeviceStopSession(TDeviceRef ADevice) = 0;
    virtual void DeviceDisconnect(TDeviceRef ADevice) = 0;
    virtual std::int32_t DeviceStartService(TDeviceRef ADevice, const std::string& AName,
                                            TServiceRef& AService) = 0;
    // False when the device has no such value.
    virtual bool DeviceCopyValue(TDeviceRef ADevice, const std::string& AKey, std::string& AValue) = 0;

    virtual std::int32_t AfcConnectionOpen(TServiceRef AService, TAfcRef& AConnection) = 0;
    virtual std::int32_t AfcConnectionClose(TAfcRef AConnection) = 0;

    virtual std::int32_t AfcFileInfoOpen(TAfcRef AConnection, const std::string& APath, TDictRef& ADict) = 0;
    // 0 and the next pair; AHasPair false at the end of the dictionary.
    virtual std::int32_t AfcKeyValueRead(TDictRef ADict, std::string& AKey, std::string& AValue,
                                         bool& AHasPair) = 0;
    virtual void AfcKeyValueClose(TDictRef ADict) = 0;

    virtual std::int32_t AfcFileRefOpen(TAfcRef AConnection, const std::string& APath, std::uint64_t AMode,
                                        TFileRef& AFile) = 0;
    // ALength: in the bytes wanted, out the bytes read (0 at the end of the file).
    virtual std::int32_t AfcFileRefRead(TAfcRef AConnection, TFileRef AFile, void* ABuffer,
                                        std::uint32_t& ALength) = 0;
    virtual std::int32_t AfcFileRefSeek(TAfcRef AConnection, TFileRef AFile, std::int64_t AOffset) = 0;
    virtual std::int32_t AfcFileRefClose(TAfcRef AConnection, TFileRef AFile) = 0;

    virtual std::int32_t AfcDirectoryOpen(TAfcRef AConnection, const std::string& APath, TDirRef& ADir) = 0;
    // 0 and the next name; AHasName false at the end of the directory.
    virtual std::int32_t AfcDirectoryRead(TAfcRef AConnection, TDirRef ADir, std::string& AName,
                                          bool& AHasName) = 0;
    virtual void AfcDirectoryClose(TAfcRef AConnection, TDirRef ADir) = 0;
};

// Rewrites a property-list file as XML (binary or XML input). ASource and ADest may be the same
// file. Fails when ADest exists and AForce is false, or when ASource is not a property list.
bool PlistFileToXml(const std::string& ASource, const std::string& ADest, bool AForce);

} // namespace melodrift
