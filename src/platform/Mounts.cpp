/*
 * Reads a mountinfo-format table into a list of real mounts, dropping kernel and container file
 * systems and marking each mount removable by path prefix or by a sysfs flag. TMountWatcher keeps
 * the last list of mount paths. Its thread polls the table's descriptor for a change and an
 * eventfd for a stop request. On each change, Rescan reads the table again by path, diffs it
 * against the kept list under FLock, and then calls the callback outside the lock. TMountGuard
 * owns one directory descriptor; a move passes it on and leaves the source at -1.
 */
#include "platform/Mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace melodrift {

namespace {

// Kernel and container file systems: none of them is ever a device's storage, and tmpfs and
// overlay mounts come and go often enough to make noise for the watcher.
const std::set<std::string, std::less<>> cPseudoFileSystems = {
    "autofs",   "binfmt_misc", "bpf",      "cgroup",  "cgroup2",         "configfs",    "debugfs",
    "devpts",   "devtmpfs",    "efivarfs", "fusectl", "hugetlbfs",       "mqueue",      "nsfs",
    "overlay",  "proc",        "pstore",   "ramfs",   "rpc_pipefs",      "securityfs",  "selinuxfs",
    "squashfs", "sysfs",       "tmpfs",    "tracefs", "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs",
};

bool StartsWith(const std::string& AText, const std::string& APrefix)
{
    // compare clamps to AText's length, so a shorter text can never match: "/media" against
    // "/media/" is false.
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

// One line of mountinfo: "36 35 98:0 /root /mount/point opts [optional...] - fstype source superopts".
struct TMountLine
{
    unsigned Major = 0;
    unsigned Minor = 0;
    std::string MountPath;
    std::string FsType;
};

bool ParseDeviceNumber(const std::string& AField, unsigned& AMajor, unsigned& AMinor)
{
    const auto colon = AField.find(':');
    // Rejects a field with no colon, an empty major (":5") and an empty minor ("8:").
    if (colon == std::string::npos || colon == 0 || colon + 1 >= AField.size())
        return false;
    try {
        std::size_t used = 0;
        const unsigned long major = std::stoul(AField.substr(0, colon), &used);
        // stoul stops at the first non-digit, so "8x:1" stops at 1 and is refused; text with no
        // number at all throws and lands in the catch.
        if (used != colon)
            return false;
        const unsigned long minor = std::stoul(AField.substr(colon + 1), &used);
        // On a 64-bit unsigned long the parse can exceed unsigned, hence the range check. For
        // example, "259:3" gives major 259 and minor 3.
        if (used != AField.size() - colon - 1 || major > 0xFFFFFFFFUL || minor > 0xFFFFFFFFUL)
            return false;
        AMajor = static_cast<unsigned>(major);
        AMinor = static_cast<unsigned>(minor);
        return true;
    } catch (...) {
        return false;
    }
}

bool ParseMountLine(const std::string& ALine, TMountLine& AEntry)
{
    std::istringstream in(ALine);
    std::vector<std::string> fields;
    // Splitting on whitespace works because the kernel writes a space inside a path as "\040".
    for (std::string field; in >> field;)
        fields.push_back(field);
    // Six fixed fields, the optional ones, the "-" separator, then the file system type.
    if (fields.size() < 8)
        return false;
    // The first six fields are fixed, so the search starts at index 6. "36 35 98:0 /root /mnt rw -
    // ext4 /dev/sda1 rw" has its "-" at 6 and its type "ext4" at 7.
    const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
    if (separator == fields.end() || separator + 1 == fields.end())
        return false;
    if (!ParseDeviceNumber(fields[2], AEntry.Major, AEntry.Minor))
        return false;
    AEntry.MountPath = TSystemVolumes::DecodeMountField(fields[4]);
    AEntry.FsType = *(separator + 1);
    // Only an absolute mount path, after decoding, counts as a mount.
    return !AEntry.MountPath.empty() && AEntry.MountPath.front() == '/';
}

// "0" or "1" with a line end, as sysfs writes it; false when the file is missing or unreadable.
bool ReadFlag(const std::string& APath, bool& AValue)
{
    std::ifstream in(APath);
    char first = 0;
    if (!in.get(first))
        return false;
    // Any first character but '1', "0" included, reads as false.
    AValue = first == '1';
    return true;
}

} // namespace

// --- TSystemVolumes -------------------------------------------------------------------------

TSystemVolumes::TSystemVolumes(std::string AMountInfoPath, std::string ASysRoot)
    : FMountInfoPath(std::move(AMountInfoPath)), FSysRoot(std::move(ASysRoot))
{
}

bool TSystemVolumes::IsPseudoFileSystem(const std::string& AType)
{
    return cPseudoFileSystems.count(AType) != 0;
}

std::string TSystemVolumes::DecodeMountField(const std::string& AField)
{
    std::string result;
    result.reserve(AField.size());
    for (std::size_t i = 0; i < AField.size(); ++i) {
        // i + 3 < size requires all three digits. A first digit of 0 to 3 keeps the value at 255
        // or below, so it fits a byte.
        if (AField[i] == '\\' && i + 3 < AField.size() && AField[i + 1] >= '0' && AField[i + 1] <= '3' &&
            AField[i + 2] >= '0' && AField[i + 2] <= '7' && AField[i + 3] >= '0' && AField[i + 3] <= '7') {
            // For "\040": 0*64 + 4*8 + 0 = 32, a space.
            const int value = (AField[i + 1] - '0') * 64 + (AField[i + 2] - '0') * 8 + (AField[i + 3] - '0');
            result.push_back(static_cast<char>(value));
            // This moves i to the last digit; the loop's ++i then steps past the escape.
            i += 3;
        } else {
            result.push_back(AField[i]);
        }
    }
    return result;
}

bool TSystemVolumes::BlockDeviceRemovable(unsigned AMajor, unsigned AMinor) const
{
    // Major 0 is the kernel's anonymous devices (network and virtual file systems).
    if (AMajor == 0)
        return false;
    const std::string device =
        FSysRoot + "/dev/block/" + std::to_string(AMajor) + ":" + std::to_string(AMinor);
    bool removable = false;
    if (ReadFlag(device + "/removable", removable))
        return removable;
    // A partition has no flag of its own; its directory sits inside its disk's.
    if (ReadFlag(device + "/../removable", removable))
        return removable;
    return false;
}

std::vector<TVolumeInfo> TSystemVolumes::ListVolumes()
{
    std::vector<TVolumeInfo> result;
    try {
        std::ifstream in(FMountInfoPath);
        if (!in)
            return result;
        // Keyed by mount path: a later line over the same path is the mount on top, the one seen.
        std::map<std::string, TMountLine> mounts;
        for (std::string line; std::getline(in, line);) {
            TMountLine entry;
            if (!ParseMountLine(line, entry) || IsPseudoFileSystem(entry.FsType))
                continue;
            // A duplicate path overwrites the earlier entry, so the last line for a path wins.
            mounts[entry.MountPath] = entry;
        }
        result.reserve(mounts.size());
        // std::map iterates in key order, so the result comes out sorted by mount path.
        for (const auto& [path, entry] : mounts) {
            TVolumeInfo volume;
            volume.MountPath = path;
            // A prefix match short-circuits, so no sysfs file is read for it.
            volume.Removable = StartsWith(path, "/media/") || StartsWith(path, "/run/media/") ||
                               BlockDeviceRemovable(entry.Major, entry.Minor);
            result.push_back(std::move(volume));
        }
    } catch (...) {
        // An allocation failure leaves the list as far as it got.
    }
    return result;
}

// --- TMountWatcher --------------------------------------------------------------------------

TMountWatcher::TMountWatcher(TCallback ACallback, std::string AMountInfoPath, std::string ASysRoot)
    : FCallback(std::move(ACallback)), FVolumes(AMountInfoPath, std::move(ASysRoot)),
      FMountInfoPath(std::move(AMountInfoPath))
{
    // No thread runs yet, so FKnown is set without FLock.
    FKnown = ReadMountPaths();
}

TMountWatcher::~TMountWatcher()
{
    Stop();
}

std::vector<std::string> TMountWatcher::ReadMountPaths()
{
    std::vector<std::string> paths;
    for (auto& volume : FVolumes.ListVolumes())
        paths.push_back(std::move(volume.MountPath));
    return paths;
}

void TMountWatcher::Diff(const std::vector<std::string>& AOld, const std::vector<std::string>& ANew,
                         std::vector<std::string>& AArrived, std::vector<std::string>& AGone)
{
    // Copies leave the inputs untouched. Sorting and unique are needed because set_difference
    // expects sorted ranges without repeats. For old {"/a","/b"} and new {"/b","/c"}, arrived is
    // {"/c"} and gone is {"/a"}.
    std::vector<std::string> oldPaths = AOld;
    std::vector<std::string> newPaths = ANew;
    std::sort(oldPaths.begin(), oldPaths.end());
    oldPaths.erase(std::unique(oldPaths.begin(), oldPaths.end()), oldPaths.end());
    std::sort(newPaths.begin(), newPaths.end());
    newPaths.erase(std::unique(newPaths.begin(), newPaths.end()), newPaths.end());
    AArrived.clear();
    AGone.clear();
    std::set_difference(newPaths.begin(), newPaths.end(), oldPaths.begin(), oldPaths.end(),
                        std::back_inserter(AArrived));
    std::set_difference(oldPaths.begin(), oldPaths.end(), newPaths.begin(), newPaths.end(),
                        std::back_inserter(AGone));
}

bool TMountWatcher::Rescan()
{
    std::vector<std::string> arrived;
    std::vector<std::string> gone;
    try {
        // The file is read before FLock is taken, so the lock covers only the diff and the swap.
        std::vector<std::string> current = ReadMountPaths();
        {
            std::lock_guard<std::mutex> guard(FLock);
            Diff(FKnown, current, arrived, gone);
            if (arrived.empty() && gone.empty())
                return false;
            // FKnown is replaced only when something changed.
            FKnown = std::move(current);
        }
    } catch (...) {
        // Nothing leaves the watcher thread; the next change reports against the list kept.
        return false;
    }
    try {
        // The callback runs after FLock is released and any exception it throws is swallowed, so
        // the watcher loop continues.
        if (FCallback)
            FCallback(std::move(arrived), std::move(gone));
    } catch (...) {
    }
    return true;
}

bool TMountWatcher::Start()
{
    // A running watcher returns true without opening new descriptors.
    if (FThread.joinable())
        return true;
    // This descriptor serves only as the poll target; Rescan opens the table again by path.
    const int mountFd = open(FMountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (mountFd < 0)
        return false;
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        close(mountFd);
        return false;
    }
    try {
        // Run receives the descriptors by value, so it never reads FMountFd or FWakeFd, which are
        // stored only after the thread exists.
        FThread = std::thread([this, mountFd, wakeFd] { Run(mountFd, wakeFd); });
    } catch (...) {
        close(wakeFd);
        close(mountFd);
        return false;
    }
    FMountFd = mountFd;
    FWakeFd = wakeFd;
    return true;
}

void TMountWatcher::Stop()
{
    if (!FThread.joinable())
        return;
    const std::uint64_t one = 1;
    // Adding 1 to the eventfd makes it readable, so poll in Run returns with POLLIN on fds[1].
    while (write(FWakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    FThread.join();
    // The descriptors are closed only after join, so the thread never polls a closed descriptor.
    close(FWakeFd);
    close(FMountFd);
    FWakeFd = -1;
    FMountFd = -1;
}

void TMountWatcher::Run(int AMountFd, int AWakeFd)
{
    pollfd fds[2] = {};
    fds[0].fd = AMountFd;
    fds[0].events = POLLPRI | POLLERR;
    fds[1].fd = AWakeFd;
    fds[1].events = POLLIN;
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        // A timeout of -1 blocks until an event. Any poll error other than EINTR ends the thread,
        // yet Running stays true until Stop joins it.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop request is checked before the mount flag, so a stop that comes with a change
        // ends the loop without a rescan.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLNVAL) != 0)
            return;
        // The flag clears once it has been reported by poll; the list is read afresh by path.
        if ((fds[0].revents & (POLLPRI | POLLERR)) != 0)
            Rescan();
    }
}

// --- TMountGuard ----------------------------------------------------------------------------

TMountGuard::TMountGuard(TMountGuard&& AOther) noexcept : FFd(AOther.FFd), FPath(std::move(AOther.FPath))
{
    // The source keeps -1, so its destructor closes nothing.
    AOther.FFd = -1;
    AOther.FPath.clear();
}

TMountGuard& TMountGuard::operator=(TMountGuard&& AOther) noexcept
{
    // Without this check, a self-move would close the descriptor it is about to keep.
    if (this != &AOther) {
        Release();
        FFd = AOther.FFd;
        FPath = std::move(AOther.FPath);
        AOther.FFd = -1;
        AOther.FPath.clear();
    }
    return *this;
}

bool TMountGuard::Hold(const std::string& APath)
{
    // Releasing first means a failed open leaves the guard empty, and Held returns false.
    Release();
    const int fd = open(APath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FFd = fd;
    FPath = APath;
    return true;
}

void TMountGuard::Release()
{
    if (FFd >= 0)
        close(FFd);
    FFd = -1;
    FPath.clear();
}

} // namespace melodrift
