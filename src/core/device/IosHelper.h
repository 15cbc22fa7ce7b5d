#pragma once
// The connection to one attached iPhone, iPod touch or iPad: device notifications, connect and
// session, the AFC file service and the file, directory and device-value operations the device
// session uses. One helper exists at a time (global IosHelper); notifications reach it only
// through that global.

#include "core/common/MemoryStream.h"
#include "core/device/MobileDeviceApi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace melodrift {

class TIosHelper;

// Called on the thread that delivers device notifications.
using TIosChangeEvent = std::function<void(TIosHelper* ASender, bool AConnected)>;

// File kinds of the AFC file info.
enum class TAfcFileKind : std::uint8_t { fkRegular = 0, fkDirectory = 1, fkOther = 2, fkMissing = 3 };

// Receives the bytes of a whole-file read; false stops the read as failed.
using TByteSink = std::function<bool(const void* AData, std::size_t ACount)>;

class TIosHelper
{
public:
    // AApi null: the mobile-device library is missing (Loaded() false).
    TIosHelper(std::shared_ptr<IMobileDeviceApi> AApi, TIosChangeEvent AOnChange);
    ~TIosHelper();
    TIosHelper(const TIosHelper&) = delete;
    TIosHelper& operator=(const TIosHelper&) = delete;

    std::int32_t LastError() const { return FLastError; }
    bool Loaded() const { return FLoaded; }

    bool Subscribe();
    bool DeviceConnected(TDeviceRef ADevice);
    void DeviceLost();
    bool OpenService(const std::string& AName, bool AForce);
    void CloseService();
    void SetBufferSize(std::uint32_t ASize);
    std::uint32_t BufferSize() const { return FBufferSize; }

    bool PathExists(const std::string& APath);
    // False when the file cannot be opened or a read fails part-way.
    bool ReadToStream(const std::string& APath, TMemoryStream& AStream);
    bool ReadToSink(const std::string& APath, const TByteSink& ASink);
    // Copies through a temporary name beside ALocalFile; AReplace false refuses an existing file.
    bool CopyToLocal(const std::string& APath, const std::string& ALocalFile, bool AReplace = true);
    bool OpenFile(const std::string& APath);
    // True only when the seek worked and all ACount bytes were read.
    bool ReadAt(std::uint32_t ACount, void* ABuffer, std::int64_t AOffset);
    void CloseFile();
    bool ReadFileInfo(const std::string& APath, const std::string& AKey, std::string& AValue);
    TAfcFileKind FileKind(const std::string& APath);
    std::int64_t FileSize(const std::string& APath);
    bool IsDirectory(const std::string& APath);
    // Adds the bare names of ADir's entries of kind AKind; ADir ends with "/".
    void ListDir(const std::string& ADir, TAfcFileKind AKind, std::vector<std::string>& AList);
    // Adds the full paths of every regular file below ADir, depth first; ADir ends with "/".
    void ListFilesDeep(const std::string& ADir, std::vector<std::string>& AList);
    void ConvertPlist(const std::string& ASource, const std::string& ADest, std::string& APath,
                      bool ACheckBinary);
    void GetDeviceName(std::string& AName);
    // Any device value as text; empty when the device has none.
    std::string GetDeviceValue(const std::string& AKey);

    bool HasDevice() const { return FDevice != 0; }
    TDeviceRef Device() const { return FDevice; }
    bool IsServing() const { return FAfc != 0; }

private:
    std::int32_t FileInfoCode(const std::string& APath);
    std::int32_t ConnectDevice(TDeviceRef ADevice);
    void DisconnectDevice(TDeviceRef ADevice);
    std::int32_t StartService(TDeviceRef ADevice, TServiceRef& AService, const std::string& AName);
    void ListDirInto(const std::string& ADir, TAfcFileKind AKind, std::vector<std::string>& AList, bool ADeep,
                     int ADepth);

    std::atomic<std::int32_t> FLastError{0};
    bool FLoaded = false;
    TIosChangeEvent FOnChange;
    std::shared_ptr<IMobileDeviceApi> FApi;
    std::atomic<TDeviceRef> FDevice{0};
    std::atomic<TAfcRef> FAfc{0};
    std::atomic<TFileRef> FFileRef{0};
    std::string FServiceName;
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::uint32_t FBufferSize = 0;
};

// The device notification callback given to the backend: hands the report to the helper in
// IosHelper, or ignores it when none exists.
void DeviceNotification(const TDeviceNotification& ARecord);

// The one helper in existence, or null.
TIosHelper* CurrentIosHelper();

} // namespace melodrift
