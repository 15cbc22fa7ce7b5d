#include "core/common/FileUtil.h"

#include "core/common/SizeMath.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <thread>
#include <unordered_map>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace melodrift {

namespace {

std::string ParentOf(const std::string& APath)
{
    const auto slash = APath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return APath.substr(0, slash);
}

std::string NameOf(const std::string& APath)
{
    const auto slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// Links the finished temporary to its final name without replacing an existing file.
int CommitNoReplace(const std::string& ATemp, const std::string& AFinal)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, ATemp.c_str(), AT_FDCWD, AFinal.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
#endif
    if (link(ATemp.c_str(), AFinal.c_str()) == 0) {
        unlink(ATemp.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // File systems without hard links (FAT): check, then rename.
    struct stat st {};
    if (lstat(AFinal.c_str(), &st) == 0)
        return EEXIST;
    if (rename(ATemp.c_str(), AFinal.c_str()) == 0)
        return 0;
    return errno;
}

std::atomic<bool> UnnamedFilesDisabled{false};

// A descriptor opened non-blocking turns blocking; false when that failed.
bool ClearNonBlock(int AFd)
{
    const int status = fcntl(AFd, F_GETFL);
    return status >= 0 && ((status & O_NONBLOCK) == 0 || fcntl(AFd, F_SETFL, status & ~O_NONBLOCK) == 0);
}

bool WriteAll(int AFd, const char* ABuffer, std::size_t ACount, int& AError)
{
    while (ACount > 0) {
        const ssize_t n = ::write(AFd, ABuffer, ACount);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            AError = errno;
            return false;
        }
        ABuffer += n;
        ACount -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies from AFromFd's position to AToFd: ASize bytes, or to the end when ASize is negative or
// the file turns out shorter. 0 or errno.
int CopyData(int AFromFd, std::int64_t ASize, int AToFd)
{
    if (AToFd < 0)
        return EBADF;
    constexpr std::int64_t cPiece = std::int64_t{1} << 30;
    std::int64_t done = 0;
    // The kernel copies within one file system without moving the bytes through us.
    bool fallback = false;
    while (!fallback && (ASize < 0 || done < ASize)) {
        const std::int64_t want = ASize < 0 ? cPiece : std::min(ASize - done, cPiece);
        const ssize_t n = copy_file_range(AFromFd, nullptr, AToFd, nullptr, static_cast<std::size_t>(want), 0);
        if (n == 0)
            return 0;
        if (n > 0) {
            done += n;
            continue;
        }
        if (errno == EINTR || (errno == EAGAIN && ClearNonBlock(AFromFd)))
            continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == EPERM)
            fallback = true;
        else
            return errno;
    }
    if (!fallback)
        return 0;
    std::vector<char> buffer(1 << 20);
    while (ASize < 0 || done < ASize) {
        const ssize_t n = ::read(AFromFd, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR || (errno == EAGAIN && ClearNonBlock(AFromFd)))
                continue;
            return errno;
        }
        int error = 0;
        if (!WriteAll(AToFd, buffer.data(), static_cast<std::size_t>(n), error))
            return error;
        done += n;
    }
    return 0;
}

// Whether an unnamed file can be given a name through /proc (checked once).
bool ProcFdUsable()
{
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// Writes the copy into an unnamed file in the destination folder and links it to its name only
// when complete: no temporary name, no rename, and linkat never replaces an existing file.
// ENOTSUP when the folder's file system has no unnamed files (vfat, exfat, older kernels).
// The file is made in the folder of AName, a path relative to the folder ADirFd (or AT_FDCWD), and
// named AName.
int CopyToUnnamedFile(int AFromFd, std::int64_t ASize, int ADirFd, const std::string& AName)
{
    if (UnnamedFilesDisabled || !ProcFdUsable())
        return ENOTSUP;
    const int fd = ::openat(ADirFd, ParentOf(AName).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? ENOTSUP : errno;
    int result = CopyData(AFromFd, ASize, fd);
    bool linked = false;
    if (result == 0) {
        char proc[32];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        linked = linkat(AT_FDCWD, proc, ADirFd, AName.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!linked)
            result = errno;
    }
    if (::close(fd) != 0 && linked) {
        // A file system that reports a failed write only now: the copy just named is not whole.
        result = errno;
        unlinkat(ADirFd, AName.c_str(), 0);
    }
    return result;
}

} // namespace

void SetUnnamedFilesDisabled(bool ADisabled)
{
    UnnamedFilesDisabled = ADisabled;
}

int CopyToNewFile(int AFromFd, std::int64_t ASize, const std::string& ADest)
{
    return CopyToNewFileIn(AFromFd, ASize, AT_FDCWD, ADest, ADest);
}

int CopyToNewFileIn(int AFromFd, std::int64_t ASize, int ADirFd, const std::string& AName, const std::string& ADest)
{
    const int result = CopyToUnnamedFile(AFromFd, ASize, ADirFd, AName);
    if (result != ENOTSUP)
        return result;
    // The data went nowhere yet: the file is copied under a temporary name instead.
    TAtomicFile target(ADest);
    int copied = CopyData(AFromFd, ASize, target.Fd());
    if (target.Fd() < 0)
        copied = target.Error() != 0 ? target.Error() : EBADF;
    if (copied != 0) {
        target.Discard();
        return copied;
    }
    return target.Commit(true);
}

TAtomicFile::TAtomicFile(std::string AFinalPath) : FFinalPath(std::move(AFinalPath))
{
    std::string name = NameOf(FFinalPath);
    if (name.size() > 180)
        name.resize(180);
    const std::string stem = ParentOf(FFinalPath) + "/." + name + ".part-";
    // The temporary is created exclusively with the mode a new file gets (0666 less the umask),
    // so it needs no chmod; its six-letter tail comes from a per-thread generator seeded from
    // the clock, the thread and the process, and a taken name is simply tried again.
    static constexpr char cLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(getpid()) << 32) ^ std::hash<std::thread::id>()(std::this_thread::get_id());
    std::string path;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // xorshift64*: cheap and never stuck at zero once seeded non-zero.
        state = state == 0 ? 0x9E3779B97F4A7C15ull : state;
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        std::uint64_t bits = state * 0x2545F4914F6CDD1Dull;
        path = stem;
        for (int i = 0; i < 6; ++i) {
            path += cLetters[bits % (sizeof(cLetters) - 1)];
            bits /= sizeof(cLetters) - 1;
        }
        FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FFd >= 0) {
            FTempPath = std::move(path);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    FError = errno;
}

TAtomicFile::~TAtomicFile()
{
    Discard();
}

bool TAtomicFile::Write(const void* ABuffer, std::size_t ACount)
{
    if (FFd < 0) {
        if (FError == 0)
            FError = EBADF;
        return false;
    }
    return WriteAll(FFd, static_cast<const char*>(ABuffer), ACount, FError);
}

int TAtomicFile::Commit(bool ANoReplace)
{
    if (FFd < 0)
        return FError != 0 ? FError : EBADF;
    if (FError != 0) {
        const int error = FError;
        Discard();
        return error;
    }
    if (::close(FFd) != 0) {
        FFd = -1;
        const int error = errno;
        Discard();
        return error;
    }
    FFd = -1;
    int result = 0;
    if (ANoReplace)
        result = CommitNoReplace(FTempPath, FFinalPath);
    else if (rename(FTempPath.c_str(), FFinalPath.c_str()) != 0)
        result = errno;
    if (result != 0)
        Discard();
    else
        FTempPath.clear();
    return result;
}

void TAtomicFile::Discard()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTempPath.empty()) {
        unlink(FTempPath.c_str());
        FTempPath.clear();
    }
}

int RenameNoReplace(const std::string& AFrom, const std::string& ATo)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
#endif
    if (PathExistsLocal(ATo))
        return EEXIST;
    return rename(AFrom.c_str(), ATo.c_str()) == 0 ? 0 : errno;
}

int CopyFdToFile(int AFromFd, TAtomicFile& ATarget)
{
    if (ATarget.Fd() < 0)
        return ATarget.Error() != 0 ? ATarget.Error() : EBADF;
    const int result = CopyData(AFromFd, -1, ATarget.Fd());
    if (result != 0)
        ATarget.SetError(result);
    return result;
}

int OpenRegularFile(const std::string& APath, bool ANoFollow, int& AError)
{
    return OpenRegularFileAt(AT_FDCWD, APath.c_str(), ANoFollow, AError);
}

int OpenRegularFileAt(int ADirFd, const char* APath, bool ANoFollow, int& AError, struct stat* AStat,
                      bool AKeepNonBlock)
{
    AError = 0;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (ANoFollow ? O_NOFOLLOW : 0);
    const int fd = ::openat(ADirFd, APath, flags);
    if (fd < 0) {
        AError = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0)
        AError = errno;
    else if (!S_ISREG(st.st_mode))
        AError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Regular files never block; the flag is cleared so that reads behave as usual.
    else if (!AKeepNonBlock && !ClearNonBlock(fd))
        AError = errno;
    if (AError != 0) {
        ::close(fd);
        return -1;
    }
    if (AStat != nullptr)
        *AStat = st;
    return fd;
}

int CopyLocalFile(const std::string& ASource, const std::string& ADest, bool ANoReplace, bool ANoFollow)
{
    int error = 0;
    struct stat st {};
    const int from = OpenRegularFileAt(AT_FDCWD, ASource.c_str(), ANoFollow, error, &st, true);
    if (from < 0)
        return error;
    int result = 0;
    if (ANoReplace) {
        result = CopyToNewFile(from, static_cast<std::int64_t>(st.st_size), ADest);
    } else {
        TAtomicFile target(ADest);
        result = CopyFdToFile(from, target);
        if (result == 0)
            result = target.Commit(false);
    }
    ::close(from);
    return result;
}

bool FileExists(const std::string& APath)
{
    struct stat st {};
    return !APath.empty() && stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& APath)
{
    struct stat st {};
    return !APath.empty() && stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExistsLocal(const std::string& APath)
{
    struct stat st {};
    return !APath.empty() && lstat(APath.c_str(), &st) == 0;
}

bool PlainFileExists(const std::string& APath)
{
    struct stat st {};
    return !APath.empty() && lstat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t FileSizeOf(const std::string& APath)
{
    struct stat st {};
    if (APath.empty() || stat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

int ForceDirectories(const std::string& APath)
{
    if (APath.empty())
        return ENOENT;
    if (DirectoryExists(APath))
        return 0; // the common case of a transfer: one stat
    std::error_code ec;
    std::filesystem::create_directories(APath, ec);
    if (ec)
        return ec.value();
    return DirectoryExists(APath) ? 0 : ENOTDIR;
}

bool ReadWholeFile(const std::string& APath, std::string& AData, std::size_t AMaxSize)
{
    AData.clear();
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > AMaxSize) {
        ::close(fd);
        return false;
    }
    AData.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < AData.size()) {
        const ssize_t n = ::read(fd, AData.data() + done, AData.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    AData.resize(done);
    return done == static_cast<std::size_t>(st.st_size);
}

std::int64_t PlannedBytes(const std::vector<TPlannedFile>& AFiles)
{
    // Each folder is opened once and its names asked relative to it, not walked from the root
    // for every file.
    std::unordered_map<std::string, std::vector<const TPlannedFile*>> byFolder;
    std::int64_t total = 0;
    for (const TPlannedFile& file : AFiles) {
        const std::int64_t size = std::max<std::int64_t>(file.Size, 0);
        if (size > 0 && !file.Path.empty() && file.Path.back() != '/')
            byFolder[ParentOf(file.Path)].push_back(&file);
        else
            total = SaturatingAdd(total, size);
    }
    // The names go in pieces of at most cPiece to the threads that ask them: a large library
    // puts tens of thousands of names into one folder, or one or two into each of thousands.
    constexpr std::size_t cPiece = 2048;
    struct TPiece
    {
        const std::string* Folder;
        const std::vector<const TPlannedFile*>* Files;
        std::size_t From;
        std::size_t To;
    };
    std::vector<TPiece> pieces;
    std::size_t names = 0;
    for (const auto& [folder, files] : byFolder) {
        for (std::size_t from = 0; from < files.size(); from += cPiece)
            pieces.push_back({&folder, &files, from, std::min(files.size(), from + cPiece)});
        names += files.size();
    }
    std::atomic<std::size_t> next{0};
    auto work = [&pieces, &next] {
        std::int64_t sum = 0;
        for (std::size_t i = next++; i < pieces.size(); i = next++) {
            const TPiece& piece = pieces[i];
            const int dir = ::open(piece.Folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            for (std::size_t k = piece.From; k < piece.To; ++k) {
                const TPlannedFile* file = (*piece.Files)[k];
                struct stat info {};
                // A link is never taken for a copy: it may point anywhere.
                if (dir >= 0 && fstatat(dir, NameOf(file->Path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(info.st_mode) && (file->AnySize || info.st_size == file->Size))
                    continue;
                sum = SaturatingAdd(sum, file->Size);
            }
            if (dir >= 0)
                ::close(dir);
        }
        return sum;
    };
    // Each name is one system call that waits for nothing: a second core halves the time a large
    // library takes.
    std::int64_t helped = 0;
    std::thread helper;
    if (names >= 4 * cPiece && std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread([&helped, &work] { helped = work(); });
        } catch (...) {
            // No thread to be had: this one asks every name.
        }
    }
    total = SaturatingAdd(total, work());
    if (helper.joinable())
        helper.join();
    return SaturatingAdd(total, helped);
}

std::string AbsoluteFolder(const std::string& APath)
{
    if (APath.empty())
        return std::string();
    std::error_code error;
    std::string folder = std::filesystem::absolute(APath, error).lexically_normal().string();
    if (error || folder.empty())
        return std::string();
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

namespace {

bool IsAlnumTail(const std::string& AText, std::size_t AFrom, std::size_t ACount)
{
    if (AText.size() != AFrom + ACount)
        return false;
    return std::all_of(AText.begin() + static_cast<std::ptrdiff_t>(AFrom), AText.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// "." + a non-empty name + AMarker + ATail characters of the alphabet of temporary names.
bool IsHiddenWithTail(const std::string& AName, const std::string& AMarker, std::size_t ATail)
{
    if (AName.size() < 2 + AMarker.size() + ATail || AName[0] != '.')
        return false;
    const std::size_t marker = AName.size() - ATail - AMarker.size();
    return AName.compare(marker, AMarker.size(), AMarker) == 0 && IsAlnumTail(AName, marker + AMarker.size(), ATail);
}

bool IsHexTail(const std::string& AText, std::size_t AFrom)
{
    return AText.size() == AFrom + 8 && std::all_of(AText.begin() + static_cast<std::ptrdiff_t>(AFrom), AText.end(),
                                                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Empties and removes the folder AName of AParentFd; nothing below it is followed, links are
// removed as the entries they are. False when something stayed.
bool RemoveFolderNoFollow(int AParentFd, const std::string& AName, int ADepth)
{
    const int fd = ::openat(AParentFd, AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    bool all = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            all = ADepth < 8 && RemoveFolderNoFollow(fd, name, ADepth + 1) && all;
        else
            all = unlinkat(fd, name.c_str(), 0) == 0 && all;
    }
    closedir(dir);
    return all && unlinkat(AParentFd, AName.c_str(), AT_REMOVEDIR) == 0;
}

// The folder opened for reading its entries (the folder itself may be reached through a link);
// null when it cannot be.
DIR* OpenFolder(const std::string& APath)
{
    const int fd = ::open(APath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr)
        ::close(fd);
    return dir;
}

// The names of the folder's entries.
std::vector<std::string> EntryNames(DIR* ADir)
{
    std::vector<std::string> names;
    while (const dirent* entry = readdir(ADir))
        names.emplace_back(entry->d_name);
    return names;
}

} // namespace

bool IsTransferTemporaryName(const std::string& AName)
{
    if (IsHiddenWithTail(AName, ".part-", 6))
        return true;
    if (AName.size() == 12 && AName.compare(0, 6, ".tags-") == 0 && IsAlnumTail(AName, 6, 6))
        return true;
    // The zip writer writes the archive under its name plus ".XXXXXX" and renames it.
    std::string zip = AName;
    if (zip.size() > 7 && zip[zip.size() - 7] == '.' && IsAlnumTail(zip, zip.size() - 6, 6))
        zip.resize(zip.size() - 7);
    const std::size_t marker = zip.size() >= 13 ? zip.size() - 13 : std::string::npos;
    return marker != std::string::npos && marker >= 2 && zip[0] == '.' && zip.compare(marker, 5, ".zip-") == 0 &&
           IsHexTail(zip, marker + 5);
}

bool RemoveStaleTemporary(int ADirFd, const std::string& AName, std::int64_t AMinAgeSeconds)
{
    if (!IsTransferTemporaryName(AName))
        return false;
    struct stat st {};
    if (fstatat(ADirFd, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
        return false;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (now - static_cast<std::int64_t>(st.st_mtim.tv_sec) < AMinAgeSeconds)
        return false;
    return unlinkat(ADirFd, AName.c_str(), 0) == 0;
}

int RemoveStaleTemporaries(const std::string& AFolder, std::int64_t AMinAgeSeconds)
{
    DIR* dir = OpenFolder(AFolder);
    if (dir == nullptr)
        return 0;
    const int fd = dirfd(dir);
    int removed = 0;
    for (const std::string& name : EntryNames(dir))
        if (RemoveStaleTemporary(fd, name, AMinAgeSeconds))
            ++removed;
    closedir(dir);
    return removed;
}

int RemoveDeadWorkFolders(const std::string& AParent, const std::string& APrefix)
{
    DIR* dir = OpenFolder(AParent);
    if (dir == nullptr)
        return 0;
    const int fd = dirfd(dir);
    int removed = 0;
    for (const std::string& name : EntryNames(dir)) {
        // "<prefix><pid>-XXXXXX", the pid in decimal without leading zeros.
        if (name.compare(0, APrefix.size(), APrefix) != 0)
            continue;
        const std::size_t dash = name.find('-', APrefix.size());
        if (dash == std::string::npos || dash == APrefix.size() || dash - APrefix.size() > 9 ||
            name[APrefix.size()] == '0' || !IsAlnumTail(name, dash + 1, 6))
            continue;
        const std::string digits = name.substr(APrefix.size(), dash - APrefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid == getpid())
            continue;
        // ESRCH only: a process of another user under that pid (EPERM) is running.
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (RemoveFolderNoFollow(fd, name, 0))
            ++removed;
    }
    closedir(dir);
    return removed;
}

} // namespace melodrift
