/*
 * Drives one iOS device through IMobileDeviceApi. Backend notifications reach DeviceNotification,
 * which, under a process-wide lock, hands them to the helper held in a static slot; that helper's
 * DeviceConnected and DeviceLost then open or tear down the AFC connection and fire the change
 * event. OpenService connects, checks pairing and starts a session before it opens AFC. Every file
 * operation needs that connection and leaves its result code in FLastError. Whole files stream
 * through one reusable buffer into a sink, while OpenFile, ReadAt and CloseFile share a single
 * random-access file reference.
 */
#include "core/device/IosHelper.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

namespace melodrift {

namespace {

// These two are the only service names StartService lets through, compared without regard to case;
// any other name gets cErrBadService without the device being asked.
constexpr const char* cAfcService = "com.apple.afc";
constexpr const char* cAfc2Service = "com.apple.afc2";
// The copy buffer is 1 MiB. When that much cannot be allocated, SetBufferSize falls back to 512
// KiB.
constexpr std::uint32_t cCopyBufferSize = 1048576;
constexpr std::uint32_t cFallbackBufferSize = 524288;
// Result codes of our own for calls that never reach the device.
constexpr std::int32_t cErrNoConnection = -1;
constexpr std::int32_t cErrBadService = -2;
// Recursion limit for ListFilesDeep: folders nested deeper than this below the starting folder are
// not entered.
constexpr int cMaxListDepth = 64;

// The lock is recursive so that code reached from a notification handler on the same thread can
// take it again, as CurrentIosHelper does.
std::recursive_mutex& HelperLock()
{
    static std::recursive_mutex lock;
    return lock;
}

TIosHelper*& HelperSlot()
{
    static TIosHelper* helper = nullptr;
    return helper;
}

} // namespace

TIosHelper* CurrentIosHelper()
{
    std::lock_guard<std::recursive_mutex> guard(HelperLock());
    return HelperSlot();
}

void DeviceNotification(const TDeviceNotification& ARecord)
{
    // The lock keeps the helper alive while it handles the report; the destructor takes it
    // before it clears the slot.
    std::lock_guard<std::recursive_mutex> guard(HelperLock());
    TIosHelper* helper = HelperSlot();
    if (helper == nullptr)
        return;
    // A connect report always goes to the helper. A loss is acted on only when no device is held
    // or when the report names the held device.
    if (ARecord.Kind == cNotifyConnected)
        helper->DeviceConnected(ARecord.Device);
    else if (!helper->HasDevice() || helper->Device() == ARecord.Device)
        helper->DeviceLost();
    // Another device than the one attached went away: the attached one is still there, and a
    // transfer from it goes on.
}

// The helper registers itself in the slot, replacing any helper already there. FLoaded is fixed
// here from whether an API was given.
TIosHelper::TIosHelper(std::shared_ptr<IMobileDeviceApi> AApi, TIosChangeEvent AOnChange)
    : FLoaded(AApi != nullptr), FOnChange(std::move(AOnChange)), FApi(std::move(AApi))
{
    std::lock_guard<std::recursive_mutex> guard(HelperLock());
    HelperSlot() = this;
}

TIosHelper::~TIosHelper()
{
    {
        std::lock_guard<std::recursive_mutex> guard(HelperLock());
        // Clearing the slot under the lock waits for any notification in progress to finish. Only
        // this helper's own entry is cleared, never that of a newer helper.
        if (HelperSlot() == this)
            HelperSlot() = nullptr;
    }
    SetBufferSize(0);
    if (FDevice != 0)
        DeviceLost();
}

bool TIosHelper::Subscribe()
{
    if (!FLoaded)
        return false;
    // The buffer comes first: a device already attached may be reported during the call.
    SetBufferSize(cCopyBufferSize);
    FLastError = FApi->NotificationSubscribe(&DeviceNotification);
    return FLastError == 0;
}

bool TIosHelper::DeviceConnected(TDeviceRef ADevice)
{
    // While a device is served, another one plugged in waits: the open connection, and with it
    // the name and id read from the device, stay with the served one.
    if (!IsServing())
        FDevice = ADevice;
    // When com.apple.afc is already being served, OpenService returns true at once and the change
    // event fires again with true.
    const bool opened = OpenService(cAfcService, false);
    if (opened && FOnChange)
        FOnChange(this, true);
    return opened;
}

void TIosHelper::DeviceLost()
{
    // The connection and any open file are closed before the device session is stopped. The change
    // event fires with false even when no device was held.
    CloseService();
    if (FDevice != 0 && FApi)
        DisconnectDevice(FDevice);
    FDevice = 0;
    if (FOnChange)
        FOnChange(this, false);
}

bool TIosHelper::OpenService(const std::string& AName, bool AForce)
{
    if (!FApi)
        return false;
    // AForce reopens the connection even when the named service is already open. The name
    // comparison ignores case.
    if (!AForce && FAfc != 0 && SameText(FServiceName, AName))
        return true;
    // This is read before CloseService clears the name. A fresh helper starts the service straight
    // away, while a helper that served before reconnects the device first.
    bool ready = FServiceName.empty();
    CloseService();
    // Up to three passes. Each pass tries the service when ready; after a failure it reconnects
    // with up to three ConnectDevice calls, and gives up when none of them works.
    for (int pass = 0; pass < 3; ++pass) {
        if (ready) {
            TServiceRef service = 0;
            if (StartService(FDevice, service, AName) == 0) {
                TAfcRef connection = 0;
                if (FApi->AfcConnectionOpen(service, connection) == 0) {
                    FAfc = connection;
                    FServiceName = AName;
                    return true;
                }
            }
        }
        for (int attempt = 0; attempt < 3; ++attempt)
            if (ConnectDevice(FDevice) == 0) {
                ready = true;
                break;
            }
        if (!ready)
            return false;
    }
    return false;
}

void TIosHelper::CloseService()
{
    CloseFile();
    if (FAfc != 0 && FApi) {
        FApi->AfcConnectionClose(FAfc);
        FAfc = 0;
        FServiceName.clear();
    }
}

std::int32_t TIosHelper::ConnectDevice(TDeviceRef ADevice)
{
    // The device is always disconnected first, so each attempt starts from a fresh connection.
    FApi->DeviceDisconnect(ADevice);
    const std::int32_t code = FApi->DeviceConnect(ADevice);
    if (code != 0)
        return code;
    // An unpaired device counts as connected; the service start that follows fails.
    if (FApi->DeviceIsPaired(ADevice) != 1)
        return 0;
    // A failed pairing check also counts as connected, and the session is skipped.
    if (FApi->DeviceValidatePairing(ADevice) != 0)
        return 0;
    return FApi->DeviceStartSession(ADevice);
}

void TIosHelper::DisconnectDevice(TDeviceRef ADevice)
{
    FApi->DeviceStopSession(ADevice);
    FApi->DeviceDisconnect(ADevice);
}

std::int32_t TIosHelper::StartService(TDeviceRef ADevice, TServiceRef& AService, const std::string& AName)
{
    if (!SameText(AName, cAfcService) && !SameText(AName, cAfc2Service))
        return cErrBadService;
    return FApi->DeviceStartService(ADevice, AName, AService);
}

void TIosHelper::SetBufferSize(std::uint32_t ASize)
{
    if (ASize == FBufferSize)
        return;
    FBuffer.reset();
    FBufferSize = 0;
    if (ASize == 0)
        return;
    FBuffer.reset(new (std::nothrow) std::uint8_t[ASize]);
    if (FBuffer) {
        FBufferSize = ASize;
        return;
    }
    // Falls back to cFallbackBufferSize bytes whatever size was asked for. If that allocation
    // fails too, the buffer stays empty with size 0.
    FBuffer.reset(new (std::nothrow) std::uint8_t[cFallbackBufferSize]);
    if (FBuffer)
        FBufferSize = cFallbackBufferSize;
}

std::int32_t TIosHelper::FileInfoCode(const std::string& APath)
{
    // Opens the path's info only to learn its code: 0 when the path exists, the device's code when
    // it does not, and cErrNoConnection when there is no connection or no path.
    if (FAfc == 0 || APath.empty() || !FApi)
        return cErrNoConnection;
    TDictRef dict = 0;
    const std::int32_t code = FApi->AfcFileInfoOpen(FAfc, APath, dict);
    if (code == 0)
        FApi->AfcKeyValueClose(dict);
    return code;
}

bool TIosHelper::PathExists(const std::string& APath)
{
    return FileInfoCode(APath) == 0;
}

bool TIosHelper::ReadToSink(const std::string& APath, const TByteSink& ASink)
{
    if (FAfc == 0 || !FApi) {
        FLastError = cErrNoConnection;
        return false;
    }
    if (!FBuffer)
        SetBufferSize(cCopyBufferSize);
    if (!FBuffer) {
        FLastError = ENOMEM;
        return false;
    }
    TFileRef file = 0;
    FLastError = FApi->AfcFileRefOpen(FAfc, APath, cAfcModeRead, file);
    if (FLastError != 0)
        return false;
    bool ok = true;
    for (;;) {
        // length goes in as the room in the buffer and comes back as the number of bytes read. A
        // value of 0 marks the end of the file.
        std::uint32_t length = FBufferSize;
        const std::int32_t code = FApi->AfcFileRefRead(FAfc, file, FBuffer.get(), length);
        FLastError = code;
        if (code != 0) {
            // A read that fails part-way must not pass for a whole file.
            ok = false;
            break;
        }
        if (length == 0)
            break;
        if (length > FBufferSize || !ASink(FBuffer.get(), length)) {
            // The read code is 0 at this point, so the failure takes errno when it is set, else
            // EIO. CopyToLocal clears errno beforehand so that a write's errno comes through.
            if (FLastError == 0)
                FLastError = errno != 0 ? errno : EIO;
            ok = false;
            break;
        }
    }
    FApi->AfcFileRefClose(FAfc, file);
    return ok;
}

bool TIosHelper::ReadToStream(const std::string& APath, TMemoryStream& AStream)
{
    return ReadToSink(APath, [&AStream](const void* AData, std::size_t ACount) {
        AStream.Write(AData, ACount);
        return true;
    });
}

bool TIosHelper::CopyToLocal(const std::string& APath, const std::string& ALocalFile, bool AReplace)
{
    // A missing source keeps its code, so that the log line names the real cause.
    if (const std::int32_t code = FileInfoCode(APath); code != 0) {
        FLastError = code;
        return false;
    }
    if (!AReplace && PathExistsLocal(ALocalFile)) {
        FLastError = EEXIST;
        return false;
    }
    // Bytes go to the temporary file and reach ALocalFile only at Commit, so a failed read leaves
    // an existing target untouched.
    TAtomicFile target(ALocalFile);
    if (target.Fd() < 0) {
        FLastError = target.Error();
        return false;
    }
    errno = 0;
    const bool read = ReadToSink(APath, [&target](const void* AData, std::size_t ACount) {
        return target.Write(AData, ACount);
    });
    if (!read) {
        if (target.Error() != 0)
            FLastError = target.Error();
        return false;
    }
    // A failed commit's code becomes FLastError.
    const int committed = target.Commit(!AReplace);
    if (committed != 0) {
        FLastError = committed;
        return false;
    }
    return true;
}

bool TIosHelper::OpenFile(const std::string& APath)
{
    if (const std::int32_t code = FileInfoCode(APath); code != 0) {
        FLastError = code;
        return false;
    }
    CloseFile();
    TFileRef file = 0;
    // The file is opened for random access, and the reference stays in FFileRef for ReadAt until
    // CloseFile or CloseService.
    FLastError = FApi->AfcFileRefOpen(FAfc, APath, cAfcModeRandom, file);
    if (FLastError != 0)
        return false;
    FFileRef = file;
    return true;
}

bool TIosHelper::ReadAt(std::uint32_t ACount, void* ABuffer, std::int64_t AOffset)
{
    if (FAfc == 0 || FFileRef == 0 || !FApi) {
        FLastError = cErrNoConnection;
        return false;
    }
    FLastError = FApi->AfcFileRefSeek(FAfc, FFileRef, AOffset);
    if (FLastError != 0)
        return false;
    std::uint32_t done = 0;
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    while (done < ACount) {
        std::uint32_t length = ACount - done;
        FLastError = FApi->AfcFileRefRead(FAfc, FFileRef, out + done, length);
        // A zero-length or over-long answer ends the loop. For example, with ACount 100, reads of
        // 60 and then 0 leave done at 60, and the call returns false.
        if (FLastError != 0 || length == 0 || length > ACount - done)
            break;
        done += length;
    }
    return done == ACount && FLastError == 0;
}

void TIosHelper::CloseFile()
{
    // A close that fails while the connection still stands keeps FFileRef, so a later CloseFile
    // tries again.
    if (FFileRef == 0 || !FApi)
        return;
    FLastError = FApi->AfcFileRefClose(FAfc, FFileRef);
    // A connection that is gone cannot close the reference either; forget it all the same.
    if (FLastError == 0 || FAfc == 0)
        FFileRef = 0;
}

bool TIosHelper::ReadFileInfo(const std::string& APath, const std::string& AKey, std::string& AValue)
{
    AValue.clear();
    if (FAfc == 0 || !FApi)
        return false;
    TDictRef dict = 0;
    if (FApi->AfcFileInfoOpen(FAfc, APath, dict) != 0)
        return false;
    bool found = false;
    std::string key;
    std::string value;
    bool hasPair = false;
    // Walks the pairs until a key matches without regard to case, or until the dictionary ends.
    while (FApi->AfcKeyValueRead(dict, key, value, hasPair) == 0 && hasPair) {
        if (SameText(key, AKey)) {
            AValue = value;
            found = true;
            break;
        }
    }
    FApi->AfcKeyValueClose(dict);
    return found;
}

TAfcFileKind TIosHelper::FileKind(const std::string& APath)
{
    std::string value;
    // The kind comes from the ST_IFMT entry. A path whose info cannot be read counts as missing,
    // and any kind other than a folder or a regular file counts as other.
    if (!ReadFileInfo(APath, "ST_IFMT", value))
        return TAfcFileKind::fkMissing;
    if (SameText(value, "S_IFDIR"))
        return TAfcFileKind::fkDirectory;
    if (SameText(value, "S_IFREG"))
        return TAfcFileKind::fkRegular;
    return TAfcFileKind::fkOther;
}

std::int64_t TIosHelper::FileSize(const std::string& APath)
{
    std::string value;
    if (!ReadFileInfo(APath, "ST_SIZE", value))
        return 0;
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    // Anything but a whole non-negative decimal number gives 0, as a missing file does. For
    // example, "12ab" stops parsing at 'a' and is refused.
    if (error != std::errc() || end != value.data() + value.size() || size < 0)
        return 0;
    return size;
}

bool TIosHelper::IsDirectory(const std::string& APath)
{
    return FileKind(APath) == TAfcFileKind::fkDirectory;
}

void TIosHelper::ListDirInto(const std::string& ADir, TAfcFileKind AKind, std::vector<std::string>& AList,
                             bool ADeep, int ADepth)
{
    if (FAfc == 0 || !FApi)
        return;
    TDirRef dir = 0;
    FLastError = FApi->AfcDirectoryOpen(FAfc, ADir, dir);
    if (FLastError != 0)
        return;
    std::string name;
    bool hasName = false;
    std::vector<std::string> names;
    // Names are gathered and the directory is closed before any kind is asked for, so no directory
    // handle stays open across the info queries or the recursion.
    while (FApi->AfcDirectoryRead(FAfc, dir, name, hasName) == 0 && hasName) {
        if (name == "." || name == ".." || name.empty())
            continue;
        names.push_back(name);
    }
    FApi->AfcDirectoryClose(FAfc, dir);
    for (const std::string& entry : names) {
        // Each entry costs one info query. A shallow listing adds bare names of the wanted kind; a
        // deep one adds full paths of regular files and descends into folders, so ADir "/a/" with
        // folder "b" recurses into "/a/b/".
        const TAfcFileKind kind = FileKind(ADir + entry);
        if (!ADeep) {
            if (kind == AKind)
                AList.push_back(entry);
        } else if (kind == TAfcFileKind::fkDirectory) {
            if (ADepth < cMaxListDepth)
                ListDirInto(ADir + entry + "/", AKind, AList, true, ADepth + 1);
        } else if (kind == TAfcFileKind::fkRegular) {
            AList.push_back(ADir + entry);
        }
    }
}

void TIosHelper::ListDir(const std::string& ADir, TAfcFileKind AKind, std::vector<std::string>& AList)
{
    ListDirInto(ADir, AKind, AList, false, 0);
}

void TIosHelper::ListFilesDeep(const std::string& ADir, std::vector<std::string>& AList)
{
    ListDirInto(ADir, TAfcFileKind::fkRegular, AList, true, 0);
}

void TIosHelper::ConvertPlist(const std::string& ASource, const std::string& ADest, std::string& APath,
                              bool ACheckBinary)
{
    APath.clear();
    // APath stays empty when the source does not exist or the conversion fails. Without
    // ACheckBinary, the file is taken to be binary.
    if (!FileExists(ASource))
        return;
    bool binary = true;
    if (ACheckBinary) {
        char head[6] = {};
        std::ifstream in(ASource, std::ios::binary);
        in.read(head, sizeof(head));
        // Only a file of at least 6 bytes that starts with the binary plist magic counts as
        // binary. A shorter file or a text file is returned as it is.
        binary = in.gcount() == 6 && std::memcmp(head, "bplist", 6) == 0;
    }
    if (!binary) {
        APath = ASource;
        return;
    }
    if (PlistFileToXml(ASource, ADest, true))
        APath = ADest;
}

std::string TIosHelper::GetDeviceValue(const std::string& AKey)
{
    std::string value;
    if (FDevice == 0 || !FApi)
        return value;
    // A throwing backend and a failed copy both give an empty value.
    try {
        if (!FApi->DeviceCopyValue(FDevice, AKey, value))
            value.clear();
    } catch (...) {
        value.clear();
    }
    return value;
}

void TIosHelper::GetDeviceName(std::string& AName)
{
    AName = GetDeviceValue("DeviceName");
}

} // namespace melodrift
