#pragma once
// The mounted file systems of this computer: the list the device session scans for a classic iPod,
// a watcher that reports mounts as they come and go, and a guard that keeps a served iPod's
// mount busy.

#include "core/device/VolumeSource.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace melodrift {

constexpr const char* cMountInfoPath = "/proc/self/mountinfo";
constexpr const char* cSysRoot = "/sys";

// Lists the mounts of /proc/self/mountinfo (or the file given), without pseudo file systems, in
// mount-path order. Removable: the block device's own `removable` flag under
// <sys>/dev/block/MAJ:MIN, or its disk's for a partition, or a mount under /media/ or /run/media/.
class TSystemVolumes final : public IVolumeSource
{
public:
    explicit TSystemVolumes(std::string AMountInfoPath = cMountInfoPath, std::string ASysRoot = cSysRoot);

    // Empty when the mount table cannot be read.
    std::vector<TVolumeInfo> ListVolumes() override;

    // proc, sysfs, cgroup, tmpfs, overlay and the other kernel and container file systems that
    // never hold a device's files.
    static bool IsPseudoFileSystem(const std::string& AType);
    // Undoes the kernel's octal escapes in a mountinfo field ("\040" for a space).
    static std::string DecodeMountField(const std::string& AField);

private:
    bool BlockDeviceRemovable(unsigned AMajor, unsigned AMinor) const;

    std::string FMountInfoPath;
    std::string FSysRoot;
};

// Watches the mount table on its own thread and reports the mount paths that appeared and those
// that went. The kernel marks /proc/self/mountinfo with POLLPRI|POLLERR when the table changes.
// The callback runs on the watcher thread; Stop and the destructor must not be called from it.
class TMountWatcher
{
public:
    using TCallback = std::function<void(std::vector<std::string> AArrived, std::vector<std::string> AGone)>;

    // Reads the current mounts as the state later changes are measured against.
    explicit TMountWatcher(TCallback ACallback, std::string AMountInfoPath = cMountInfoPath,
                           std::string ASysRoot = cSysRoot);
    ~TMountWatcher();
    TMountWatcher(const TMountWatcher&) = delete;
    TMountWatcher& operator=(const TMountWatcher&) = delete;

    // False when the mount table cannot be opened or the thread cannot start; true when running.
    bool Start();
    // Wakes the thread and waits for it; harmless when not running.
    void Stop();
    bool Running() const { return FThread.joinable(); }

    // Re-reads the mounts and calls the callback with the difference to the last known list;
    // false (and no call) when nothing changed. The thread calls it on each change.
    bool Rescan();

    // The paths of ANew missing from AOld (AArrived) and of AOld missing from ANew (AGone), each
    // in path order.
    static void Diff(const std::vector<std::string>& AOld, const std::vector<std::string>& ANew,
                     std::vector<std::string>& AArrived, std::vector<std::string>& AGone);

private:
    std::vector<std::string> ReadMountPaths();
    void Run(int AMountFd, int AWakeFd);

    TCallback FCallback;
    TSystemVolumes FVolumes;
    std::string FMountInfoPath;
    std::mutex FLock; // guards FKnown
    std::vector<std::string> FKnown;
    std::thread FThread;
    int FMountFd = -1;
    int FWakeFd = -1;
};

// Keeps a directory descriptor open on a mount while its classic iPod is served, so that a plain
// unmount reports "target is busy" instead of pulling the files away under a copy.
class TMountGuard
{
public:
    TMountGuard() = default;
    explicit TMountGuard(const std::string& APath) { Hold(APath); }
    ~TMountGuard() { Release(); }
    TMountGuard(const TMountGuard&) = delete;
    TMountGuard& operator=(const TMountGuard&) = delete;
    TMountGuard(TMountGuard&& AOther) noexcept;
    TMountGuard& operator=(TMountGuard&& AOther) noexcept;

    // Releases a previous hold first; false when APath cannot be opened as a directory.
    bool Hold(const std::string& APath);
    void Release();
    bool Held() const { return FFd >= 0; }
    const std::string& Path() const { return FPath; }

private:
    int FFd = -1;
    std::string FPath;
};

} // namespace melodrift
