/*
 * Filesystem and process helpers for tests, built on std::filesystem and POSIX calls. Most report
 * failure as an empty result, false or -1 instead of throwing. TScopedEnv pairs a setenv in its
 * constructor with a restore in its destructor.
 */
#include "support/LocalFiles.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace melodrift::test {

namespace fs = std::filesystem;

std::vector<std::string> ListNames(const std::string& AFolder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // Iteration stops at the first error, so a missing or unreadable folder yields an empty or
    // partial list.
    for (auto it = fs::directory_iterator(AFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool AgeEntry(const std::string& APath, std::int64_t ASeconds)
{
    // Both the access time and the write time become now minus ASeconds, in whole seconds.
    const timespec old{std::time(nullptr) - static_cast<std::time_t>(ASeconds), 0};
    const timespec times[2] = {old, old};
    return utimensat(AT_FDCWD, APath.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

int EndedProcessId()
{
    // The child exits at once and waitpid reaps it, so the returned pid no longer belongs to a
    // running process of ours.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<int>(child);
}

std::vector<std::string> ListTree(const std::string& AFolder)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(AFolder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string relative = fs::relative(it->path(), AFolder, ec).string();
        // Symbolic links to folders get no trailing slash, which keeps them apart from real
        // folders in the listing.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            relative += '/';
        paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> TextLines(const std::string& AText)
{
    std::vector<std::string> lines;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool MakeSparseFile(const std::string& APath, std::int64_t ASize)
{
    const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // ftruncate sets the length without writing data, so no data blocks are written; an existing
    // larger file is cut down to ASize.
    const bool ok = ::ftruncate(fd, static_cast<off_t>(ASize)) == 0;
    ::close(fd);
    return ok;
}

std::int64_t FreeBytes(const std::string& APath)
{
    struct statvfs vfs
    {
    };
    if (statvfs(APath.c_str(), &vfs) != 0)
        return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::string MountPointOf(const std::string& APath)
{
    std::error_code ec;
    fs::path path = fs::canonical(APath, ec);
    struct stat st
    {
    };
    if (ec || stat(path.c_str(), &st) != 0)
        return std::string();
    // Climbs while the parent is on the same device. A parent on another device ends the climb,
    // and so does the root, whose parent is itself.
    while (path != path.parent_path()) {
        struct stat up
        {
        };
        if (stat(path.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        path = path.parent_path();
    }
    return path.string();
}

TScopedEnv::TScopedEnv(std::string AName, const std::string& AValue) : FName(std::move(AName))
{
    if (const char* old = std::getenv(FName.c_str()))
        FOld = old;
    // Any existing value is overwritten; the saved FOld lets the destructor put it back, or unset
    // the name if there was none.
    setenv(FName.c_str(), AValue.c_str(), 1);
}

TScopedEnv::~TScopedEnv()
{
    if (FOld)
        setenv(FName.c_str(), FOld->c_str(), 1);
    else
        unsetenv(FName.c_str());
}

} // namespace melodrift::test
