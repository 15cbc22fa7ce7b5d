/*
 * Serves the mobile-device interface from local folders: each device added with AddDevice maps AFC
 * paths below one root folder, and its use runs Attach, DeviceConnect, DeviceStartSession,
 * DeviceStartService for com.apple.afc, then AfcConnectionOpen, after which info, file and
 * directory calls work on that connection. The tables of devices, services, connections,
 * dictionaries, listings and open files are keyed by handles from NewHandle and guarded by FLock,
 * while subscriber callbacks run after the lock is released. SetFaults injects failed connects,
 * refused services, missing pairing, read errors after a byte budget and seek errors, and Stats
 * reports counters kept as calls arrive. Detach marks a device lost, so later connect, session,
 * service and most AFC calls fail until Attach.
 */
#include "core/device/SimulatedDevice.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace melodrift {

namespace {

// Turns a TAfcError into the signed code the interface returns.
constexpr std::int32_t Code(TAfcError AError)
{
    return static_cast<std::int32_t>(AError);
}

// Values from the folder's config file, at most 64 KiB of it read, fill only fields still empty,
// so names passed to AddDevice win and the first matching line wins over later ones; a missing
// file changes nothing.
void ReadSimConfig(const std::string& AFolder, std::string& AName, std::string& AUdid)
{
    std::string text;
    if (!ReadWholeFile(JoinPath(AFolder, cSimConfigName), text, 64 * 1024))
        return;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Strips the carriage return of CRLF files so it does not end up in the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The value is everything after the first =, e.g. DeviceName=My=Pod gives My=Pod; spaces
        // are not trimmed.
        const std::string key = line.substr(0, eq);
        if (key == "DeviceName" && AName.empty())
            AName = line.substr(eq + 1);
        else if (key == "UniqueDeviceID" && AUdid.empty())
            AUdid = line.substr(eq + 1);
    }
}

// Maps a mode to the st_ifmt text of AFC file info; any type not matched before falls through to
// S_IFBLK.
const char* FormatName(mode_t AMode)
{
    if (S_ISREG(AMode))
        return "S_IFREG";
    if (S_ISDIR(AMode))
        return "S_IFDIR";
    if (S_ISLNK(AMode))
        return "S_IFLNK";
    if (S_ISFIFO(AMode))
        return "S_IFIFO";
    if (S_ISSOCK(AMode))
        return "S_IFSOCK";
    if (S_ISCHR(AMode))
        return "S_IFCHR";
    return "S_IFBLK";
}

} // namespace

TSimulatedDevice::~TSimulatedDevice()
{
    // Releases descriptors of files never closed through AfcFileRefClose or AfcConnectionClose.
    for (auto& entry : FFiles)
        if (entry.second.Fd >= 0)
            ::close(entry.second.Fd);
}

TDeviceRef TSimulatedDevice::AddDevice(const std::string& AFolder, const std::string& AName,
                                       const std::string& AUdid)
{
    TDevice device;
    device.Root = AFolder;
    // Trailing slashes are trimmed but a lone / is kept, e.g. /tmp/dev// becomes /tmp/dev, so
    // LocalPath and the root test in AfcDirectoryOpen can append a single /.
    while (device.Root.size() > 1 && device.Root.back() == '/')
        device.Root.pop_back();
    device.Name = AName;
    device.Udid = AUdid;
    // The config file is read before the lock is taken, keeping file I/O out of the critical
    // section.
    ReadSimConfig(device.Root, device.Name, device.Udid);
    if (device.Name.empty())
        device.Name = "iPhone";
    std::lock_guard<std::mutex> guard(FLock);
    const TDeviceRef ref = NewHandle();
    if (device.Udid.empty()) {
        std::ostringstream id;
        // Without a UDID one is made from the new handle in hex, e.g. handle 26 gives
        // 00008030-SIM1a.
        id << "00008030-SIM" << std::hex << ref;
        device.Udid = id.str();
    }
    FDevices.emplace(ref, std::move(device));
    return ref;
}

void TSimulatedDevice::SendNotification(TDeviceRef ADevice, std::uint32_t AKind)
{
    std::vector<TDeviceNotifyCallback> subscribers;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Subscribers are copied under the lock and called after it is released, so a callback may
        // call back into this object, which takes FLock, without deadlocking.
        subscribers = FSubscribers;
    }
    for (const auto& callback : subscribers)
        callback(TDeviceNotification{ADevice, AKind});
}

void TSimulatedDevice::Attach(TDeviceRef ADevice)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FDevices.find(ADevice);
        if (it == FDevices.end())
            return;
        // Attaching resets connection and session, so a client must connect and start a session
        // again after a reattach.
        it->second.Attached = true;
        it->second.Lost = false;
        it->second.Connected = false;
        it->second.Session = false;
    }
    SendNotification(ADevice, cNotifyConnected);
}

void TSimulatedDevice::Detach(TDeviceRef ADevice, bool ANotify)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FDevices.find(ADevice);
        if (it == FDevices.end())
            return;
        it->second.Attached = false;
        // Lost makes LiveDevice reject the device, so its open connections stop working while
        // their handles stay in the tables.
        it->second.Lost = true;
        it->second.Connected = false;
        it->second.Session = false;
    }
    if (ANotify)
        SendNotification(ADevice, cNotifyGone);
}

// Sends AKind without changing any device flags, so a notification need not match the device's
// state.
void TSimulatedDevice::Notify(TDeviceRef ADevice, std::uint32_t AKind)
{
    SendNotification(ADevice, AKind);
}

void TSimulatedDevice::SetFaults(TDeviceRef ADevice, const TSimFaults& AFaults)
{
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FDevices.find(ADevice);
    if (it != FDevices.end())
        it->second.Faults = AFaults;
}

TSimStats TSimulatedDevice::Stats(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FDevices.find(ADevice);
    return it == FDevices.end() ? TSimStats{} : it->second.Stats;
}

int TSimulatedDevice::SubscriberCount()
{
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FSubscribers.size());
}

std::string TSimulatedDevice::Root(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FDevices.find(ADevice);
    return it == FDevices.end() ? std::string() : it->second.Root;
}

// Returns null for unknown, lost or detached devices; every caller in this file holds FLock.
TSimulatedDevice::TDevice* TSimulatedDevice::LiveDevice(TDeviceRef ADevice)
{
    auto it = FDevices.find(ADevice);
    if (it == FDevices.end() || it->second.Lost || !it->second.Attached)
        return nullptr;
    return &it->second;
}

// ADevice receives the connection's device even when that device is no longer live; AfcFileRefOpen
// uses it to tag the file.
TSimulatedDevice::TDevice* TSimulatedDevice::LiveConnection(TAfcRef AConnection, TDeviceRef* ADevice)
{
    auto it = FConnections.find(AConnection);
    if (it == FConnections.end())
        return nullptr;
    if (ADevice != nullptr)
        *ADevice = it->second;
    return LiveDevice(it->second);
}

// The path is resolved lexically: empty parts and . are dropped and .. pops a part, e.g.
// /a/./b/../c maps to Root/a/c, while ../x fails; an empty path maps to Root itself.
bool TSimulatedDevice::LocalPath(const TDevice& ADevice, const std::string& APath, std::string& ALocal) const
{
    // AFC paths are taken from the media root whether or not they begin with "/"; the walk may
    // not climb above it, and no folder on the way may be a symbolic link.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Using <= lets the segment after the last slash, or a path without slashes, be handled.
    while (start <= APath.size()) {
        std::size_t end = APath.find('/', start);
        if (end == std::string::npos)
            end = APath.size();
        const std::string part = APath.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    ALocal = ADevice.Root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The config file is hidden only as the first part, directly under the root.
        if (i == 0 && parts[i] == cSimConfigName)
            return false;
        ALocal += '/';
        ALocal += parts[i];
        // The last part is not checked for a link here; AfcFileInfoOpen reports it through lstat
        // and AfcFileRefOpen decides on the opened file.
        if (i + 1 < parts.size()) {
            struct stat st {};
            if (lstat(ALocal.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return false;
        }
    }
    return true;
}

std::int32_t TSimulatedDevice::NotificationSubscribe(TDeviceNotifyCallback ACallback)
{
    if (!ACallback)
        return Code(TAfcError::aeInvalidArg);
    std::vector<TDeviceRef> attached;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FSubscribers.push_back(ACallback);
        for (const auto& entry : FDevices)
            if (entry.second.Attached && !entry.second.Lost)
                attached.push_back(entry.first);
    }
    // A device plugged in before the subscription is reported like one plugged in later.
    for (TDeviceRef device : attached)
        ACallback(TDeviceNotification{device, cNotifyConnected});
    return 0;
}

std::int32_t TSimulatedDevice::DeviceConnect(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    TDevice* device = LiveDevice(ADevice);
    if (device == nullptr)
        return cSimErrNotConnected;
    // Every attempt on a live device is counted, failed ones too; ConnectFailures counts down per
    // attempt, e.g. 2 makes the first two attempts fail and the third succeed.
    ++device->Stats.Connects;
    if (device->Faults.ConnectFailures > 0) {
        --device->Faults.ConnectFailures;
        return cSimErrNotConnected;
    }
    device->Connected = true;
    // A fresh connection never carries a session over; DeviceStartSession must follow.
    device->Session = false;
    return 0;
}

std::int32_t TSimulatedDevice::DeviceIsPaired(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    TDevice* device = LiveDevice(ADevice);
    // A device that is not live counts as unpaired.
    return device != nullptr && !device->Faults.Unpaired ? 1 : 0;
}

std::int32_t TSimulatedDevice::DeviceValidatePairing(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    TDevice* device = LiveDevice(ADevice);
    return device != nullptr && !device->Faults.Unpaired ? 0 : cSimErrNotPaired;
}

std::int32_t TSimulatedDevice::DeviceStartSession(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    TDevice* device = LiveDevice(ADevice);
    // A session needs a prior successful DeviceConnect; the pairing fault is checked after that,
    // so an unconnected unpaired device reports not connected.
    if (device == nullptr || !device->Connected)
        return cSimErrNotConnected;
    if (device->Faults.Unpaired)
        return cSimErrNotPaired;
    device->Session = true;
    ++device->Stats.SessionsStarted;
    return 0;
}

void TSimulatedDevice::DeviceStopSession(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    // Works on any known device, even a lost one.
    auto it = FDevices.find(ADevice);
    if (it != FDevices.end())
        it->second.Session = false;
}

void TSimulatedDevice::DeviceDisconnect(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FDevices.find(ADevice);
    if (it != FDevices.end()) {
        it->second.Connected = false;
        it->second.Session = false;
    }
}

std::int32_t TSimulatedDevice::DeviceStartService(TDeviceRef ADevice, const std::string& AName,
                                                  TServiceRef& AService)
{
    std::lock_guard<std::mutex> guard(FLock);
    AService = 0;
    TDevice* device = LiveDevice(ADevice);
    if (device == nullptr)
        return cSimErrNotConnected;
    // ServiceStarts counts every request on a live device, refused ones included; the refusal
    // fault is used up only by requests that would otherwise succeed.
    ++device->Stats.ServiceStarts;
    // Services start only inside a session, as on a real device.
    if (!device->Session || !SameText(AName, "com.apple.afc"))
        return cSimErrServiceRefused;
    if (device->Faults.ServiceRefusals > 0) {
        --device->Faults.ServiceRefusals;
        return cSimErrServiceRefused;
    }
    AService = NewHandle();
    // The service handle is remembered with its device until AfcConnectionOpen consumes it.
    FServices[AService] = ADevice;
    return 0;
}

bool TSimulatedDevice::DeviceCopyValue(TDeviceRef ADevice, const std::string& AKey, std::string& AValue)
{
    std::lock_guard<std::mutex> guard(FLock);
    TDevice* device = LiveDevice(ADevice);
    if (device == nullptr)
        return false;
    // Only these two keys are known; for any other key AValue is left unchanged and false is
    // returned.
    if (AKey == "DeviceName")
        AValue = device->Name;
    else if (AKey == "UniqueDeviceID")
        AValue = device->Udid;
    else
        return false;
    return true;
}

std::int32_t TSimulatedDevice::AfcConnectionOpen(TServiceRef AService, TAfcRef& AConnection)
{
    std::lock_guard<std::mutex> guard(FLock);
    AConnection = 0;
    auto it = FServices.find(AService);
    if (it == FServices.end() || LiveDevice(it->second) == nullptr)
        return Code(TAfcError::aeMuxError);
    AConnection = NewHandle();
    FConnections[AConnection] = it->second;
    // The service is erased once used, so each service handle opens one connection and reusing it
    // gives aeMuxError.
    FServices.erase(it);
    return 0;
}

std::int32_t TSimulatedDevice::AfcConnectionClose(TAfcRef AConnection)
{
    std::lock_guard<std::mutex> guard(FLock);
    // Open files are matched by device, not by connection, so every file of the device behind this
    // connection is closed; for an unknown connection nothing is closed and aeInvalidArg is
    // returned.
    for (auto it = FFiles.begin(); it != FFiles.end();) {
        auto owner = FConnections.find(AConnection);
        if (owner != FConnections.end() && it->second.Device == owner->second) {
            ::close(it->second.Fd);
            it = FFiles.erase(it);
        } else {
            ++it;
        }
    }
    return FConnections.erase(AConnection) == 1 ? 0 : Code(TAfcError::aeInvalidArg);
}

std::int32_t TSimulatedDevice::AfcFileInfoOpen(TAfcRef AConnection, const std::string& APath, TDictRef& ADict)
{
    std::lock_guard<std::mutex> guard(FLock);
    ADict = 0;
    TDevice* device = LiveConnection(AConnection);
    if (device == nullptr)
        return Code(TAfcError::aeMuxError);
    std::string local;
    if (!LocalPath(*device, APath, local))
        return Code(TAfcError::aePermDenied);
    struct stat st {};
    // lstat describes a link itself, so a symbolic link reports S_IFLNK and the link's own size.
    if (lstat(local.c_str(), &st) != 0)
        return Code(TAfcError::aeObjectNotFound);
    TDict dict;
    // The values are a snapshot taken at open and are read back in this fixed order; modification
    // time is in nanoseconds, e.g. 5 s gives 5000000000.
    dict.Pairs = {{"st_size", std::to_string(st.st_size)},
                  {"st_blocks", std::to_string(st.st_blocks)},
                  {"st_nlink", std::to_string(st.st_nlink)},
                  {"st_ifmt", FormatName(st.st_mode)},
                  {"st_mtime", std::to_string(static_cast<long long>(st.st_mtime) * 1000000000LL)}};
    ADict = NewHandle();
    FDicts.emplace(ADict, std::move(dict));
    return 0;
}

std::int32_t TSimulatedDevice::AfcKeyValueRead(TDictRef ADict, std::string& AKey, std::string& AValue,
                                               bool& AHasPair)
{
    std::lock_guard<std::mutex> guard(FLock);
    AHasPair = false;
    auto it = FDicts.find(ADict);
    if (it == FDicts.end())
        return Code(TAfcError::aeInvalidArg);
    // Past the last pair the call still returns 0, with AHasPair false marking the end; no
    // connection is needed to read.
    if (it->second.Next < it->second.Pairs.size()) {
        AKey = it->second.Pairs[it->second.Next].first;
        AValue = it->second.Pairs[it->second.Next].second;
        ++it->second.Next;
        AHasPair = true;
    }
    return 0;
}

void TSimulatedDevice::AfcKeyValueClose(TDictRef ADict)
{
    std::lock_guard<std::mutex> guard(FLock);
    FDicts.erase(ADict);
}

std::int32_t TSimulatedDevice::AfcFileRefOpen(TAfcRef AConnection, const std::string& APath,
                                              std::uint64_t AMode, TFileRef& AFile)
{
    std::lock_guard<std::mutex> guard(FLock);
    AFile = 0;
    TDeviceRef deviceRef = 0;
    TDevice* device = LiveConnection(AConnection, &deviceRef);
    if (device == nullptr)
        return Code(TAfcError::aeMuxError);
    // Both accepted modes lead to the same open; any other value is refused.
    if (AMode != cAfcModeRead && AMode != cAfcModeRandom)
        return Code(TAfcError::aeInvalidArg);
    std::string local;
    if (!LocalPath(*device, APath, local))
        return Code(TAfcError::aePermDenied);
    // Judged on the opened file: a FIFO put there meanwhile neither blocks nor is read.
    int error = 0;
    const int fd = OpenRegularFile(local, true, error);
    if (fd < 0) {
        if (error == ENOENT)
            return Code(TAfcError::aeObjectNotFound);
        return Code(error == EISDIR ? TAfcError::aeObjectIsDir : TAfcError::aePermDenied);
    }
    TFile file;
    file.Device = deviceRef;
    file.Path = APath;
    file.Fd = fd;
    AFile = NewHandle();
    FFiles.emplace(AFile, std::move(file));
    // FilesOpen counts opens and is not decreased by closes.
    ++device->Stats.FilesOpen;
    return 0;
}

std::int32_t TSimulatedDevice::AfcFileRefRead(TAfcRef AConnection, TFileRef AFile, void* ABuffer,
                                              std::uint32_t& ALength)
{
    std::lock_guard<std::mutex> guard(FLock);
    const std::uint32_t wanted = ALength;
    ALength = 0;
    TDevice* device = LiveConnection(AConnection);
    if (device == nullptr)
        return Code(TAfcError::aeMuxError);
    auto it = FFiles.find(AFile);
    if (it == FFiles.end())
        return Code(TAfcError::aeInvalidArg);
    TFile& file = it->second;
    // With ReadErrorAfter at 0 or above and the path containing ReadErrorPath (empty matches all),
    // reads are cut to end exactly at the budget and then fail: with 100, reads of 64 return 64,
    // then 36, then aeReadError.
    std::uint32_t count = wanted;
    const TSimFaults& faults = device->Faults;
    const bool faulty = faults.ReadErrorAfter >= 0 &&
                        (faults.ReadErrorPath.empty() || file.Path.find(faults.ReadErrorPath) != std::string::npos);
    if (faulty) {
        if (file.Served >= faults.ReadErrorAfter)
            return Code(TAfcError::aeReadError);
        count = static_cast<std::uint32_t>(
            std::min<std::int64_t>(count, faults.ReadErrorAfter - file.Served));
    }
    ssize_t n;
    do {
        // pread at the file's own Offset leaves the descriptor position unused, and a call
        // interrupted by a signal is retried.
        n = ::pread(file.Fd, ABuffer, count, file.Offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Code(TAfcError::aeIoError);
    // At end of file n is 0, so success with ALength 0 marks the end; Served is never reset, not
    // even by a seek.
    file.Offset += n;
    file.Served += n;
    device->Stats.BytesRead += static_cast<std::uint64_t>(n);
    ALength = static_cast<std::uint32_t>(n);
    return 0;
}

std::int32_t TSimulatedDevice::AfcFileRefSeek(TAfcRef AConnection, TFileRef AFile, std::int64_t AOffset)
{
    std::lock_guard<std::mutex> guard(FLock);
    TDevice* device = LiveConnection(AConnection);
    if (device == nullptr)
        return Code(TAfcError::aeMuxError);
    auto it = FFiles.find(AFile);
    if (it == FFiles.end() || AOffset < 0)
        return Code(TAfcError::aeInvalidArg);
    const TSimFaults& faults = device->Faults;
    if (faults.SeekError &&
        (faults.SeekErrorPath.empty() || it->second.Path.find(faults.SeekErrorPath) != std::string::npos))
        return Code(TAfcError::aeIoError);
    // Offsets are absolute; one beyond the end is accepted and later reads return 0 bytes, and the
    // read-error budget still counts bytes delivered before the seek.
    it->second.Offset = AOffset;
    return 0;
}

std::int32_t TSimulatedDevice::AfcFileRefClose(TAfcRef AConnection, TFileRef AFile)
{
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FFiles.find(AFile);
    if (it == FFiles.end())
        return Code(TAfcError::aeInvalidArg);
    ::close(it->second.Fd);
    FFiles.erase(it);
    return LiveConnection(AConnection) == nullptr ? Code(TAfcError::aeMuxError) : 0;
}

std::int32_t TSimulatedDevice::AfcDirectoryOpen(TAfcRef AConnection, const std::string& APath, TDirRef& ADir)
{
    std::lock_guard<std::mutex> guard(FLock);
    ADir = 0;
    TDevice* device = LiveConnection(AConnection);
    if (device == nullptr)
        return Code(TAfcError::aeMuxError);
    std::string local;
    if (!LocalPath(*device, APath, local))
        return Code(TAfcError::aePermDenied);
    struct stat st {};
    if (lstat(local.c_str(), &st) != 0)
        return Code(TAfcError::aeObjectNotFound);
    // With lstat, a link to a folder is not a directory here and gives aeInvalidArg.
    if (!S_ISDIR(st.st_mode))
        return Code(TAfcError::aeInvalidArg);
    DIR* dir = opendir(local.c_str());
    if (dir == nullptr)
        return Code(TAfcError::aePermDenied);
    TDir listing;
    // An empty path resolves to Root itself and matches here.
    const bool atRoot = local == device->Root || local == device->Root + "/";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (atRoot && name == cSimConfigName))
            continue;
        listing.Names.push_back(name);
    }
    closedir(dir);
    // Names are a sorted snapshot taken at open, with . and .. placed first afterwards so sorting
    // cannot move them.
    std::sort(listing.Names.begin(), listing.Names.end());
    listing.Names.insert(listing.Names.begin(), {".", ".."});
    ADir = NewHandle();
    FDirs.emplace(ADir, std::move(listing));
    return 0;
}

std::int32_t TSimulatedDevice::AfcDirectoryRead(TAfcRef AConnection, TDirRef ADir, std::string& AName,
                                                bool& AHasName)
{
    std::lock_guard<std::mutex> guard(FLock);
    AHasName = false;
    if (LiveConnection(AConnection) == nullptr)
        return Code(TAfcError::aeMuxError);
    auto it = FDirs.find(ADir);
    if (it == FDirs.end())
        return Code(TAfcError::aeInvalidArg);
    // At the end the call returns 0 with AHasName false.
    if (it->second.Next < it->second.Names.size()) {
        AName = it->second.Names[it->second.Next++];
        AHasName = true;
    }
    return 0;
}

// Closing a listing needs no live connection.
void TSimulatedDevice::AfcDirectoryClose(TAfcRef /*AConnection*/, TDirRef ADir)
{
    std::lock_guard<std::mutex> guard(FLock);
    FDirs.erase(ADir);
}

} // namespace melodrift
