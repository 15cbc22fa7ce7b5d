#include "platform/StatvfsFreeSpace.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace melodrift {

namespace {

// The nearest existing folder at or above APath; empty when there is none.
std::filesystem::path NearestExisting(std::filesystem::path APath)
{
    std::error_code ec;
    while (!APath.empty()) {
        if (std::filesystem::exists(APath, ec))
            return APath;
        if (APath == APath.parent_path())
            break;
        APath = APath.parent_path();
    }
    return {};
}

// The mount point of the file system holding APath (an existing path): the topmost folder above
// it on the same device.
std::string MountPointOf(const std::filesystem::path& APath)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(APath, ec);
    struct stat st {};
    if (ec || stat(path.c_str(), &st) != 0)
        return APath.string();
    while (path.has_parent_path() && path != path.parent_path()) {
        struct stat up {};
        if (stat(path.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        path = path.parent_path();
    }
    return path.string();
}

} // namespace

TFreeSpace TStatvfsFreeSpace::FreeSpaceAt(const std::string& APath)
{
    TFreeSpace space;
    try {
        const std::filesystem::path existing = APath.empty() ? std::filesystem::path() : NearestExisting(APath);
        if (existing.empty())
            return space;
        space.Volume = MountPointOf(existing);
        struct statvfs vfs {};
        if (statvfs(existing.c_str(), &vfs) == 0)
            space.Bytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    } catch (const std::exception&) {
        // Out of memory for a path: the space is not known, and the destination is refused.
        space = TFreeSpace{};
    }
    return space;
}

} // namespace melodrift
