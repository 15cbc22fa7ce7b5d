// Reading, staging and copying device files.
#include "core/device/IpodDevice.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace melodrift {

namespace {

constexpr const char* cClassicItunes = "/iPod_Control/iTunes/";
constexpr const char* cIosItunes = "/iTunes_Control/iTunes/";
constexpr const char* cItlp = "iTunes Library.itlp/";
constexpr const char* cDeviceGone = "iPod not found, connect iPod to try again.";
constexpr const char* cOutside = "Outside the device, refused: ";
constexpr const char* cMountLost = "[!]: Lost iPod, the mount has gone from ";
// iOS copies report this code whatever the library's own code was (that one goes to the log).
constexpr int cIosCopyFailed = 2;
constexpr int cFolderNotCreated = 5;
constexpr int cCopyNameLimit = 100000;

bool IsInside(const std::string& ACanonicalRoot, const std::string& APath)
{
    if (APath == ACanonicalRoot)
        return true;
    const std::string prefix = ACanonicalRoot == "/" ? ACanonicalRoot : ACanonicalRoot + "/";
    return APath.compare(0, prefix.size(), prefix) == 0;
}

// The entry of AFolder whose name equals AName without regard to case, or "".
std::string FindEntryNoCase(const std::string& AFolder, const std::string& AName)
{
    DIR* dir = opendir(AFolder.c_str());
    if (dir == nullptr)
        return std::string();
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        if (SameText(entry->d_name, AName)) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Opens a device file for reading whole: the descriptor (the caller closes it) and its size, or
// -1 with EFBIG for a file over AMaxSize, or another errno in AError.
int OpenWholeFile(const std::string& APath, std::size_t& ASize, int& AError, std::uint64_t AMaxSize)
{
    const int fd = OpenRegularFile(APath, true, AError);
    if (fd < 0)
        return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        AError = EIO;
    else if (static_cast<std::uint64_t>(st.st_size) > AMaxSize)
        AError = EFBIG;
    if (AError != 0) {
        ::close(fd);
        return -1;
    }
    ASize = static_cast<std::size_t>(st.st_size);
    return fd;
}

// Reads the file in one buffer sized from fstat: no growth by doubling, no zero fill of a
// buffer that is then overwritten in pieces. 0, EFBIG for a file over AMaxSize, or another errno.
int ReadLocalFile(const std::string& APath, TMemoryStream& AStream, std::uint64_t AMaxSize)
{
    int result = 0;
    std::size_t size = 0;
    const int fd = OpenWholeFile(APath, size, result, AMaxSize);
    if (fd < 0)
        return result;
    try {
        const std::size_t start = AStream.Position();
        AStream.SetSize(start + size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, AStream.Data() + start + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = errno;
                break;
            }
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // A file that shrank while it was read keeps what was there; one that grew is read
        // as it stood when opened.
        AStream.SetSize(start + done);
        AStream.SetPosition(start + done);
    } catch (...) {
        result = ENOMEM;
    }
    ::close(fd);
    return result;
}

// The log line of a device file that is there but could not be opened or read (AError). Only a
// mount that went away, or an I/O error of the disk, means the iPod is gone; a file without
// permission or a folder under its name is said to be unreadable, with the reason.
std::string ReadFailureLine(const std::string& ARootPath, int AError, bool AServed)
{
    if (AError == EFBIG)
        return "Too large to read: " + ARootPath;
    if (!AServed || AError == EIO || AError == ENODEV || AError == ENXIO)
        return cDeviceGone;
    return ARootPath + " could not be read: " + std::strerror(AError);
}

// What stands under APath: the size of the regular file there, cNotRegular for anything else (a
// folder, a symbolic link wherever it leads), cNoEntry when nothing is there. A link is never
// taken for a track copied before: it may lead out of the destination.
constexpr std::int64_t cNotRegular = -1;
constexpr std::int64_t cNoEntry = -2;
constexpr std::int64_t cSizeUnknown = -3;
constexpr std::int64_t cSizePending = -4;

std::int64_t EntrySize(const std::string& APath)
{
    struct stat st {};
    if (::lstat(APath.c_str(), &st) != 0)
        return cNoEntry;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : cNotRegular;
}

// The same for the entry AName of the folder open as ADirFd.
std::int64_t EntrySizeAt(int ADirFd, const std::string& AName)
{
    struct stat st {};
    if (::fstatat(ADirFd, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return cNoEntry;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : cNotRegular;
}

// How long a transfer goes on trusting that the served root's path still leads to the directory
// the session holds. Files are reached through descriptors below that directory, so whatever
// is mounted in its place is never read; the check only tells when the mount has gone.
constexpr auto cRootCheckInterval = std::chrono::milliseconds(20);
// Device folders a transfer keeps open: an iPod spreads its music over 20 to 50 folders.
constexpr std::size_t cMaxDeviceFolders = 256;
// Destination folders a transfer holds open at once.
constexpr std::size_t cMaxHeldDestFolders = 128;

// AFolder below ARoot, opened only when no part of it is a link and it does not lead out of
// ARoot; -1 otherwise (and on a kernel without openat2).
int OpenFolderBeneath(int ARoot, const std::string& AFolder)
{
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, ARoot, AFolder.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        if (errno != EINTR)
            return -1;
    }
}

// A relative path made only of plain names ("F00/ABCD.mp3"): no empty part, no "." or "..", no
// backslash (a separator to the long way).
bool IsPlainRelative(std::string_view APath)
{
    if (APath.empty() || APath.find('\\') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= APath.size()) {
        std::size_t end = APath.find('/', start);
        if (end == std::string_view::npos)
            end = APath.size();
        const std::string_view part = APath.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool IsIpodRoot(const std::string& APath)
{
    std::string control = FindEntryNoCase(APath, "iPod_Control");
    if (control.empty())
        return false;
    const std::string itunes = FindEntryNoCase(JoinPath(APath, control), "iTunes");
    return !itunes.empty() && DirectoryExists(JoinPath(JoinPath(APath, control), itunes));
}

// --- path resolution -------------------------------------------------------------------------

TIpodDevice::TClassicRoot TIpodDevice::ClassicRoot() const
{
    std::lock_guard<std::mutex> lock(FDriveLock);
    return {FDrive, FDriveCanonical};
}

bool TIpodDevice::ServedRoot(TClassicRoot& ARoot) const
{
    std::lock_guard<std::mutex> lock(FDriveLock);
    ARoot = {FDrive, FDriveCanonical};
    if (FDriveGuard < 0)
        return true;
    // The open directory is the iPod the session found; its path must still lead to it. A lazy
    // unmount leaves the bare mount point there, and the next device mounted in its place (the
    // desktop names mounts by label, and many iPods share one) would be read as this one.
    struct stat held {};
    struct stat now {};
    return ::fstat(FDriveGuard, &held) == 0 && ::stat(FDrive.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

bool TIpodDevice::ResolveClassicQuiet(const std::string& ARelative, std::string& ALocal)
{
    ALocal.clear();
    TClassicRoot root;
    return ServedRoot(root) && ResolveUnder(root, ARelative, ALocal);
}

bool TIpodDevice::ResolveUnder(const TClassicRoot& ARoot, const std::string& ARelative, std::string& ALocal,
                               std::int64_t* ASize)
{
    ALocal.clear();
    if (ASize != nullptr)
        *ASize = -1;
    if (ARoot.Drive.empty())
        return false;
    std::vector<std::string> parts;
    std::size_t start = 0;
    const std::string relative = ReplaceChar(ARelative, '\\', '/');
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // An iPod's file system ignores case; a copy of it on another disk may not, so a spelling
    // that is missing is looked up without regard to case.
    // A path whose every component below the root exists and is no symbolic link stays inside
    // the root (no ".." is left); only one that crosses a link or ends in a missing name is
    // resolved by the file system and compared.
    std::string path = ARoot.Drive;
    bool plain = true;
    struct stat st {};
    for (const std::string& part : parts) {
        std::string next = JoinPath(path, part);
        bool found = ::lstat(next.c_str(), &st) == 0;
        if (!found) {
            const std::string match = FindEntryNoCase(path, part);
            if (!match.empty()) {
                next = JoinPath(path, match);
                found = ::lstat(next.c_str(), &st) == 0;
            }
        }
        if (!found || S_ISLNK(st.st_mode))
            plain = false;
        path = std::move(next);
    }
    if (plain) {
        // The last component is no link: what lstat saw is the file itself.
        if (ASize != nullptr && !parts.empty() && S_ISREG(st.st_mode))
            *ASize = static_cast<std::int64_t>(st.st_size);
        ALocal = path;
        return true;
    }
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    if (ec || !IsInside(ARoot.Canonical, canonical))
        return false;
    // The resolved form: its last part is no link, so it is opened without following one.
    ALocal = canonical;
    return true;
}

bool TIpodDevice::ResolveClassic(const std::string& ARelative, std::string& ALocal)
{
    if (ResolveClassicQuiet(ARelative, ALocal))
        return true;
    TClassicRoot root;
    if (!ServedRoot(root)) {
        // Said once: a transfer asks for every remaining file.
        if (!FMountLostLogged.exchange(true))
            AddLog(cMountLost + root.Drive);
    } else if (!root.Drive.empty()) {
        AddLog(cOutside + ARelative);
    }
    return false;
}

bool TIpodDevice::ResolveDevicePath(const std::string& ADevicePath, std::string& ALocal)
{
    // A classic device path is a full path below the root, as the camera-roll listing gives it.
    const std::string drive = ClassicRoot().Drive;
    if (!drive.empty() && ADevicePath.size() > drive.size() && ADevicePath.compare(0, drive.size(), drive) == 0 &&
        ADevicePath[drive.size()] == '/')
        return ResolveClassic(ADevicePath.substr(drive.size()), ALocal);
    AddLog(cOutside + ADevicePath);
    ALocal.clear();
    return false;
}

// --- whole files -----------------------------------------------------------------------------

bool TIpodDevice::ReadDeviceFile(const std::string& ARootPath, TMemoryStream& AStream, std::uint64_t AMaxSize)
{
    AStream.Clear();
    if (FIsIos) {
        const std::string path = ReplaceChar(ARootPath, '\\', '/');
        // The size the device states refuses a huge file unread; the read itself stops at the
        // cap as well, should the file be larger than it said.
        const bool tooLarge = static_cast<std::uint64_t>(FIosHelper->FileSize(path)) > AMaxSize;
        if (!tooLarge && FIosHelper->ReadToStream(path, AStream, AMaxSize)) {
            AStream.SetPosition(0);
            return true;
        }
        AStream.Clear();
        if (tooLarge || FIosHelper->LastError() == EFBIG)
            AddLog("Too large to read: " + ARootPath);
        else
            AddLog("Ios: " + std::to_string(FIosHelper->LastError()));
        return false;
    }
    std::string local;
    if (!ResolveClassic(ARootPath, local))
        return false;
    if (!PathExistsLocal(local)) {
        AddLog("Not found: " + ARootPath);
        return false;
    }
    const int read = ReadLocalFile(local, AStream, AMaxSize);
    if (read != 0) {
        AStream.Clear();
        TClassicRoot root;
        AddLog(ReadFailureLine(ARootPath, read, ServedRoot(root)));
        return false;
    }
    AStream.SetPosition(0);
    return true;
}

bool TIpodDevice::LoadMusicDb(TMemoryStream& AStream, bool& ACompressed)
{
    const std::string folder = FIsIos ? cIosItunes : cClassicItunes;
    ACompressed = true;
    if (ReadDeviceFile(folder + "iTunesCDB", AStream))
        return true;
    ACompressed = false;
    return ReadDeviceFile(folder + "iTunesDB", AStream);
}

bool TIpodDevice::OpenMusicDb(TMemoryStream& AStream, bool& ACompressed, int& AFd, std::size_t& ASize)
{
    AFd = -1;
    ASize = 0;
    if (FIsIos)
        return LoadMusicDb(AStream, ACompressed);
    ACompressed = true;
    if (ReadDeviceFile(std::string(cClassicItunes) + "iTunesCDB", AStream))
        return true;
    ACompressed = false;
    AStream.Clear();
    const std::string path = std::string(cClassicItunes) + "iTunesDB";
    std::string local;
    if (!ResolveClassic(path, local))
        return false;
    if (!PathExistsLocal(local)) {
        AddLog("Not found: " + path);
        return false;
    }
    int error = 0;
    AFd = OpenWholeFile(local, ASize, error, cMaxWholeFile);
    if (AFd < 0) {
        TClassicRoot root;
        AddLog(ReadFailureLine(path, error, ServedRoot(root)));
        return false;
    }
    return true;
}

bool TIpodDevice::LoadPhotoDb(TMemoryStream& AStream)
{
    return ReadDeviceFile("/Photos/Photo Database", AStream);
}

TPictureKind TIpodDevice::LoadPictureFile(const std::string& ADevicePath, TMemoryStream& AStream)
{
    const std::string ext = LowerAscii(ExtractFileExt(ADevicePath));
    TPictureKind kind = TPictureKind::pkNone;
    if (ext == ".jpg" || ext == ".jpeg")
        kind = TPictureKind::pkJpeg;
    else if (ext == ".tif" || ext == ".tiff")
        kind = TPictureKind::pkTiff;
    else if (ext == ".png")
        kind = TPictureKind::pkPng;
    else if (ext == ".gif")
        kind = TPictureKind::pkGif;
    else if (ext == ".bmp")
        kind = TPictureKind::pkBmp;
    if (kind == TPictureKind::pkNone)
        return kind;
    AStream.Clear();
    if (FIsIos)
        return ReadDeviceFile(ADevicePath, AStream, cMaxPictureFile) ? kind : TPictureKind::pkNone;
    std::string local;
    if (!ResolveDevicePath(ADevicePath, local))
        return TPictureKind::pkNone;
    if (const int read = ReadLocalFile(local, AStream, cMaxPictureFile); read != 0) {
        AStream.Clear();
        if (read == EFBIG)
            AddLog("Too large to read: " + ADevicePath);
        return TPictureKind::pkNone;
    }
    AStream.SetPosition(0);
    return kind;
}

// --- staging ---------------------------------------------------------------------------------

void TIpodDevice::StageIos(const std::string& AAfcPath, const std::string& ASuffix, std::string& ALocalPath,
                           const std::string& AFailLine)
{
    ALocalPath.clear();
    if (FWorkFile.empty())
        return;
    const std::string target = FWorkFile + ASuffix;
    if (FIosHelper->CopyToLocal(AAfcPath, target, true))
        ALocalPath = target;
    else
        AddLog(AFailLine + std::to_string(FIosHelper->LastError()));
}

void TIpodDevice::StageClassic(const std::string& ARelative, const std::string& ASuffix, std::string& ALocalPath,
                               const std::string& AFailLine)
{
    // SQLite would write its -shm file or checkpoint a -wal file beside a database opened in
    // place, so even a classic iPod's files are read from a copy in the work directory.
    ALocalPath.clear();
    std::string local;
    if (FWorkFile.empty() || !ResolveClassic(ARelative, local) || !FileExists(local))
        return;
    const std::string target = FWorkFile + ASuffix;
    const int result = CopyLocalFile(local, target, false);
    if (result == 0)
        ALocalPath = target;
    else
        AddLog(AFailLine + std::to_string(result));
}

void TIpodDevice::StageMusicDbFile(const std::string& AName, bool AInItlp, std::string& ALocalPath,
                                   const std::string& ASuffix)
{
    std::string folder = FIsIos ? cIosItunes : cClassicItunes;
    if (AInItlp)
        folder += cItlp;
    // A write-ahead log left from an earlier staging must not be applied to this database.
    if (ASuffix.empty() && !FWorkFile.empty()) {
        unlink((FWorkFile + "-wal").c_str());
        unlink((FWorkFile + "-shm").c_str());
    }
    if (FIsIos)
        StageIos(folder + AName, ASuffix, ALocalPath, "Copy itdb failed: ");
    else
        StageClassic(folder + AName, ASuffix, ALocalPath, "Copy itdb failed: ");
}

void TIpodDevice::StagePhotoDbFile(const std::string& AName, const std::string& ASuffix, std::string& ALocalPath)
{
    if (ASuffix.empty() && !FWorkFile.empty()) {
        unlink((FWorkFile + "-wal").c_str());
        unlink((FWorkFile + "-shm").c_str());
    }
    if (FIsIos)
        StageIos("/PhotoData/" + AName, ASuffix, ALocalPath, "Copy photodb failed: ");
    else
        StageClassic("/PhotoData/" + AName, ASuffix, ALocalPath, "Copy photodb failed: ");
}

void TIpodDevice::StagePlist(const std::string& AAfcPath, const std::string& AFailLine, std::string& ALocalPath)
{
    ALocalPath.clear();
    if (!FIsIos)
        return;
    std::string staged;
    StageIos(AAfcPath, "", staged, AFailLine);
    if (staged.empty())
        return;
    FIosHelper->ConvertPlist(staged, staged, ALocalPath, true);
    if (ALocalPath.empty()) {
        // A damaged list, or one refused for its depth or its expanded size, is not read.
        AddLog(AFailLine + "the list is damaged or too large to read");
        DeleteStaged(staged);
    }
}

void TIpodDevice::StageBooksPlist(bool APurchased, std::string& ALocalPath)
{
    if (APurchased)
        StagePlist("Books/Purchases/Purchases.plist", "Copy puchased bookplist failed: ", ALocalPath);
    else
        StagePlist("Books/Books.plist", "Copy bookplist failed: ", ALocalPath);
}

void TIpodDevice::StageRingtonesPlist(std::string& ALocalPath)
{
    StagePlist("/iTunes_Control/iTunes/Ringtones.plist", "copy ringplist failed: ", ALocalPath);
}

void TIpodDevice::DeleteStaged(const std::string& ALocalPath)
{
    // Only the work file and its suffixed companions ("-wal") are staged copies.
    if (FWorkFile.empty() || ALocalPath.compare(0, FWorkFile.size(), FWorkFile) != 0 ||
        ALocalPath.find('/', FWorkFile.size()) != std::string::npos)
        return;
    unlink(ALocalPath.c_str());
}

// --- copies ----------------------------------------------------------------------------------

int TIpodDevice::CopyIosFile(const std::string& AAfcPath, const std::string& ADestFile)
{
    // The user's files are never replaced: an existing destination fails the copy.
    if (FIosHelper->CopyToLocal(AAfcPath, ADestFile, false))
        return 0;
    AddLog("Copy fail: " + std::to_string(FIosHelper->LastError()));
    return cIosCopyFailed;
}

int TIpodDevice::CopyClassicFile(const std::string& ARelative, const std::string& ADestFile, int ADestDir,
                                 const std::string& ADestName)
{
    int folder = -1;
    std::string name;
    if (DeviceFolderOf(ARelative, folder, name)) {
        int error = 0;
        struct stat st {};
        const int from = OpenRegularFileAt(folder, name.c_str(), true, error, &st, true);
        if (from >= 0) {
            const std::int64_t size = static_cast<std::int64_t>(st.st_size);
            const int result = ADestDir >= 0 ? CopyToNewFileIn(from, size, ADestDir, ADestName, ADestFile)
                                             : CopyToNewFile(from, size, ADestFile);
            ::close(from);
            return result;
        }
        // A spelling in another case, a link, or what is no regular file takes the long way,
        // which resolves the first two and names the last.
        if (error != ENOENT && error != ELOOP && error != EINVAL && error != EISDIR)
            return error;
    }
    std::string local;
    if (!ResolveClassic(ARelative, local))
        return cIosCopyFailed;
    return CopyResolvedFile(local, ADestFile);
}

int TIpodDevice::CopyResolvedFile(const std::string& ALocal, const std::string& ADestFile)
{
    // Only a regular file is copied: a FIFO would wait for ever and a device never ends.
    const int result = CopyLocalFile(ALocal, ADestFile, true, true);
    if (result == EINVAL || result == EISDIR || result == ELOOP)
        AddLog("Copy fail: not a regular file: " + ALocal);
    return result;
}

int TIpodDevice::CopyLocation(const std::string& ALocation, const std::string& ADestFile)
{
    if (FIsIos)
        return CopyIosFile(ReplaceChar(ALocation, ':', '/'), ADestFile);
    return CopyClassicFile(ReplaceChar(ALocation, ':', '/'), ADestFile);
}

int TIpodDevice::CopyDeviceFile(const std::string& ADevicePath, const std::string& ADestFile)
{
    if (FIsIos)
        return CopyIosFile(ADevicePath, ADestFile);
    std::string local;
    if (!ResolveDevicePath(ADevicePath, local))
        return cIosCopyFailed;
    return CopyResolvedFile(local, ADestFile);
}

void TIpodDevice::TDeviceFolders::Close()
{
    for (const auto& folder : Folders)
        if (folder.second >= 0)
            ::close(folder.second);
    Folders.clear();
    if (Root >= 0)
        ::close(Root);
    Root = -1;
    Drive.clear();
    Checked = false;
}

void TIpodDevice::ClearNameCache()
{
    for (auto& folder : FNameCache)
        if (folder.second.Fd >= 0)
            ::close(folder.second.Fd);
    FNameCache.clear();
    FHeldFolders.clear();
    FLastDestFolder.clear();
    if (FDestRoot.Fd >= 0)
        ::close(FDestRoot.Fd);
    FDestRoot.Fd = -1;
    FDestRoot.Path.clear();
}

void TIpodDevice::BeginNameCache()
{
    ClearNameCache();
    FNameCacheOn = true;
    FDeviceFolders.Close();
    if (FIsIos)
        return;
    std::lock_guard<std::mutex> lock(FDriveLock);
    if (FDriveGuard < 0 || FDrive.empty())
        return;
    // A descriptor of its own: the loss of the mount closes the session's on the UI thread.
    FDeviceFolders.Root = ::fcntl(FDriveGuard, F_DUPFD_CLOEXEC, 0);
    FDeviceFolders.Drive = FDrive;
    FDeviceFolders.Thread = std::this_thread::get_id();
}

void TIpodDevice::EndNameCache()
{
    StopSizeAhead();
    FNameCacheOn = false;
    ClearNameCache();
    FDeviceFolders.Close();
}

bool TIpodDevice::DeviceFolderOf(const std::string& ARelative, int& ADirFd, std::string& AName)
{
    TDeviceFolders& folders = FDeviceFolders;
    if (!FNameCacheOn || folders.Root < 0 || folders.Thread != std::this_thread::get_id())
        return false;
    const std::size_t start = ARelative.find_first_not_of('/');
    if (start == std::string::npos)
        return false;
    const std::string_view relative = std::string_view(ARelative).substr(start);
    if (!IsPlainRelative(relative))
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (!folders.Checked || now - folders.CheckedAt >= cRootCheckInterval) {
        TClassicRoot root;
        if (!ServedRoot(root) || root.Drive != folders.Drive)
            return false; // the long way says why
        folders.Checked = true;
        folders.CheckedAt = now;
    }
    const std::size_t slash = relative.rfind('/');
    AName = relative.substr(slash == std::string_view::npos ? 0 : slash + 1);
    if (slash == std::string_view::npos) {
        ADirFd = folders.Root;
        return true;
    }
    const std::string folder(relative.substr(0, slash));
    auto found = folders.Folders.find(folder);
    if (found == folders.Folders.end()) {
        if (folders.Folders.size() >= cMaxDeviceFolders)
            return false;
        found = folders.Folders.emplace(folder, OpenFolderBeneath(folders.Root, folder)).first;
    }
    ADirFd = found->second;
    return ADirFd >= 0;
}

int TIpodDevice::HoldDestFolder(const std::string& AFolder)
{
    // Only so many folders are held at once, the longest held let go first, so that a library of
    // thousands of albums does not run the process out of descriptors. A let-go folder keeps its
    // names and is opened again when a track goes into it.
    while (FHeldFolders.size() >= cMaxHeldDestFolders) {
        const auto held = FNameCache.find(FHeldFolders.front());
        FHeldFolders.pop_front();
        if (held != FNameCache.end() && held->second.Fd >= 0) {
            ::close(held->second.Fd);
            held->second.Fd = -1;
            held->second.LetGo = true;
        }
    }
    const int fd = ::open(AFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        FHeldFolders.push_back(AFolder);
    return fd;
}

TIpodDevice::TDestFolder& TIpodDevice::CachedFolder(const std::string& AFolder)
{
    auto found = FNameCache.find(AFolder);
    if (found != FNameCache.end()) {
        TDestFolder& folder = found->second;
        // A let-go folder is held again when tracks come to it one after the other (an album);
        // one visited in turn with many others is asked by its path, which costs less than
        // opening it for one track.
        if (folder.LetGo && FLastDestFolder == AFolder) {
            folder.LetGo = false;
            folder.Fd = HoldDestFolder(AFolder);
        }
        FLastDestFolder = AFolder;
        return folder;
    }
    FLastDestFolder = AFolder;
    TDestFolder& folder = FNameCache[AFolder];
    // A folder that cannot be opened or listed is taken as empty: every name is then checked when
    // its copy is committed without replacing anything.
    folder.Fd = HoldDestFolder(AFolder);
    if (folder.Fd < 0)
        return folder;
    const int listFd = ::openat(folder.Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0)
            ::close(listFd);
        return folder;
    }
    std::vector<std::string> temporaries;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (name[0] == '.' && IsTransferTemporaryName(name))
            temporaries.emplace_back(name);
        // Sizes are asked when a name is first compared: most entries of a folder never are.
        const bool other = entry->d_type == DT_DIR || entry->d_type == DT_LNK;
        folder.Names.Add(name, other ? cNotRegular : cSizeUnknown);
    }
    // What a killed transfer left in the folder goes while the folder is read anyway.
    for (const std::string& name : temporaries)
        if (RemoveStaleTemporary(dirfd(dir), name))
            folder.Names.Erase(name);
    closedir(dir);
    return folder;
}

void TIpodDevice::ExpectLocations(std::vector<std::string> ALocations)
{
    StopSizeAhead();
    if (!FNameCacheOn || FIsIos || FDeviceFolders.Root < 0)
        return;
    FSizeAhead.Locations = std::move(ALocations);
}

void TIpodDevice::StartSizeAhead()
{
    TSizeAhead& ahead = FSizeAhead;
    if (ahead.Thread.joinable() || ahead.Locations.empty() || FDeviceFolders.Root < 0)
        return;
    const std::size_t count = ahead.Locations.size();
    ahead.Sizes = std::make_unique<std::atomic<std::int64_t>[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        ahead.Sizes[i] = cSizePending;
    ahead.Root = ::fcntl(FDeviceFolders.Root, F_DUPFD_CLOEXEC, 0);
    if (ahead.Root < 0)
        return;
    ahead.Stop = false;
    try {
        ahead.Thread = std::thread([&ahead, count] {
            std::unordered_map<std::string, int> folders;
            for (std::size_t i = 0; i < count && !ahead.Stop.load(std::memory_order_relaxed); ++i) {
                std::int64_t size = -1;
                const std::string path = ReplaceChar(ahead.Locations[i], ':', '/');
                const std::size_t start = path.find_first_not_of('/');
                const std::size_t slash = path.rfind('/');
                if (start != std::string::npos && slash != std::string::npos && slash > start &&
                    IsPlainRelative(std::string_view(path).substr(start))) {
                    const std::string folder = path.substr(start, slash - start);
                    auto found = folders.find(folder);
                    if (found == folders.end() && folders.size() < cMaxDeviceFolders)
                        found = folders.emplace(folder, OpenFolderBeneath(ahead.Root, folder)).first;
                    struct stat st {};
                    if (found != folders.end() && found->second >= 0 &&
                        ::fstatat(found->second, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode))
                        size = static_cast<std::int64_t>(st.st_size);
                }
                ahead.Sizes[i].store(size, std::memory_order_release);
            }
            for (const auto& folder : folders)
                if (folder.second >= 0)
                    ::close(folder.second);
        });
    } catch (...) {
        // No thread to be had: every size is asked when needed.
        ::close(ahead.Root);
        ahead.Root = -1;
    }
}

void TIpodDevice::StopSizeAhead()
{
    TSizeAhead& ahead = FSizeAhead;
    ahead.Stop = true;
    if (ahead.Thread.joinable())
        ahead.Thread.join();
    if (ahead.Root >= 0)
        ::close(ahead.Root);
    ahead.Root = -1;
    ahead.Sizes.reset();
    ahead.Locations.clear();
    ahead.Next = 0;
}

std::int64_t TIpodDevice::SizeReadAhead(const std::string& ALocation)
{
    TSizeAhead& ahead = FSizeAhead;
    if (ahead.Locations.empty())
        return -1;
    if (!ahead.Thread.joinable()) {
        StartSizeAhead();
        return -1;
    }
    const std::size_t i = ahead.Next;
    if (i >= ahead.Locations.size() || ahead.Locations[i] != ALocation)
        return -1;
    const std::int64_t size = ahead.Sizes[i].load(std::memory_order_acquire);
    return size == cSizePending ? -1 : size;
}

void TIpodDevice::ReadDestFolder(const std::string& AFolder)
{
    if (!FNameCacheOn || AFolder.empty())
        return;
    const std::size_t last = AFolder.find_last_not_of('/');
    const std::string folder = last == std::string::npos ? std::string("/") : AFolder.substr(0, last + 1);
    CachedFolder(folder);
    // Held for the whole transfer: folders below it that are not held themselves are reached
    // from it, not walked from the root of the disk.
    if (FDestRoot.Fd < 0 && folder != "/") {
        FDestRoot.Fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        FDestRoot.Path = folder + "/";
    }
}

void TIpodDevice::DropCachedFolder(const std::string& AFolder)
{
    auto found = FNameCache.find(AFolder);
    if (found == FNameCache.end())
        return;
    if (found->second.Fd >= 0)
        ::close(found->second.Fd);
    FNameCache.erase(found);
}

int TIpodDevice::CopyTrackFile(const std::string& ALocation, std::string& ADest, std::int64_t ASize)
{
    const std::string base = ADest;
    bool folderGone = false;
    const int result = CopyTrackFileOnce(ALocation, ADest, ASize, folderGone);
    if (!folderGone)
        return result;
    // The folder held since it was first read was removed: the name now leads to another
    // folder, or to none, which the caller makes again.
    ADest = base;
    return CopyTrackFileOnce(ALocation, ADest, ASize, folderGone);
}

int TIpodDevice::CopyTrackFileOnce(const std::string& ALocation, std::string& ADest, std::int64_t ASize,
                                   bool& AFolderGone)
{
    AFolderGone = false;
    const std::string ext = LocationExt(ALocation);
    const std::string base = ADest;
    // A file of the name counts as the one copied before when it has the device file's size.
    // The database's size is only a hint: a stale database names another size (and ringtones,
    // books and voice memos come with none), so the device file is asked, once, when needed.
    std::int64_t deviceSize = -1;
    auto sizeOnDevice = [&] {
        if (deviceSize < 0) {
            deviceSize = SizeReadAhead(ALocation);
            if (deviceSize <= 0)
                deviceSize = LocationSize(ALocation);
            if (deviceSize <= 0)
                deviceSize = ASize;
        }
        return deviceSize;
    };
    FLastCopyPresent = false;
    const std::size_t slash = base.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    const std::string stem = base.substr(prefix.size());
    const std::string folderPath =
        prefix.empty() ? std::string(".") : prefix.size() == 1 ? prefix : prefix.substr(0, slash);
    // During a transfer the folder is read once into a map and, for a classic iPod, reached
    // through its descriptor: a name is then asked relative to it, not walked from the root again.
    // (An iOS copy goes by the path, and so does every question about its names.)
    TDestFolder* folder = FNameCacheOn ? &CachedFolder(folderPath) : nullptr;
    TNameTable* names = folder != nullptr ? &folder->Names : nullptr;
    const int folderFd = folder != nullptr && !FIsIos ? folder->Fd : -1;
    // A folder not held is reached from the held destination folder when it lies below it.
    std::string fromRoot;
    if (folder != nullptr && folderFd < 0 && !FIsIos && FDestRoot.Fd >= 0 && prefix.size() > FDestRoot.Path.size() &&
        prefix.compare(0, FDestRoot.Path.size(), FDestRoot.Path) == 0)
        fromRoot = prefix.substr(FDestRoot.Path.size());
    auto entrySize = [&](const std::string& AName, const std::string& APath) {
        if (folderFd >= 0)
            return EntrySizeAt(folderFd, AName);
        return fromRoot.empty() ? EntrySize(APath) : EntrySizeAt(FDestRoot.Fd, fromRoot + AName);
    };
    // What stands under the name: from the folder's map during a transfer, else from the disk.
    // AFresh tells whether the answer was just read from the disk.
    auto lookUp = [&](const std::string& AName, const std::string& APath, bool& AFresh) {
        AFresh = true;
        if (names == nullptr)
            return EntrySize(APath);
        std::int64_t* known = names->Find(AName);
        if (known == nullptr)
            return cNoEntry;
        AFresh = *known == cSizeUnknown;
        if (AFresh)
            *known = entrySize(AName, APath);
        if (*known == cNoEntry) {
            names->Erase(AName); // gone since the folder was listed
            return cNoEntry;
        }
        return *known;
    };

    std::string name = stem + ext;
    for (int n = 1; n <= cCopyNameLimit; ++n) {
        const std::string candidate = prefix + name;
        bool fresh = true;
        std::int64_t size = lookUp(name, candidate, fresh);
        if (size == cNoEntry && names != nullptr && FIsIos) {
            // An iOS copy reports an existing destination only as a failed copy: the disk is
            // asked first (it may ignore case, or another program may have written the name).
            size = entrySize(name, candidate);
            if (size != cNoEntry)
                names->Set(name, size);
        }
        if (size == cNoEntry) {
            ADest = candidate;
            const int result =
                folderFd >= 0      ? CopyClassicFile(ReplaceChar(ALocation, ':', '/'), candidate, folderFd, name)
                : !fromRoot.empty() ? CopyClassicFile(ReplaceChar(ALocation, ':', '/'), candidate, FDestRoot.Fd,
                                                      fromRoot + name)
                                    : CopyLocation(ALocation, ADest);
            if (names != nullptr) {
                if (result == 0) {
                    names->Set(name, cSizeUnknown);
                    return 0;
                }
                // The map missed a name the disk holds (a disk that ignores case, a file written
                // meanwhile): it is compared like any other, and the search goes on.
                if (result == EEXIST)
                    size = entrySize(name, candidate);
                if (size == cNoEntry) {
                    // The folder itself may have gone (a removed folder has no links left): the
                    // next copy into the name opens and reads what stands there then.
                    struct stat st {};
                    AFolderGone = folderFd >= 0 && ::fstat(folderFd, &st) == 0 && st.st_nlink == 0;
                    DropCachedFolder(folderPath);
                    return result;
                }
                names->Set(name, size);
            } else {
                return result;
            }
        }
        const std::int64_t wanted = sizeOnDevice();
        if (wanted > 0 && size == wanted && !fresh) {
            // A track is reported present only on what the disk says now: the file the map
            // remembers may have been removed or changed since.
            size = entrySize(name, candidate);
            names->Set(name, size);
            if (size == cNoEntry) {
                names->Erase(name);
                --n; // the same name again, now free
                continue;
            }
        }
        if (wanted > 0 && size == wanted) {
            ADest = candidate;
            FLastCopyPresent = true;
            return 0;
        }
        name = stem + std::to_string(n) + ext;
    }
    ADest = base;
    return EEXIST;
}

int TIpodDevice::CopyTrackOrFolder(const std::string& ALocation, std::string& ADest, bool& AIsFolder,
                                   std::int64_t ASize)
{
    AIsFolder = false;
    FLastCopyPresent = false;
    // Books unpacked into folders exist only on iOS devices; a classic iPod's book (.epub,
    // .pdf) is one file and is copied like a track.
    if (FIsIos && FIosHelper->IsDirectory(ALocation)) {
        AIsFolder = true;
        return CopyFolder(ALocation + "/", ADest);
    }
    return CopyTrackFile(ALocation, ADest, ASize);
}

int TIpodDevice::CopyFolder(const std::string& ASourceDir, std::string& ADest)
{
    std::string base = ADest;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string chosen = base;
    for (int n = 1; PathExistsLocal(chosen) && n <= cCopyNameLimit; ++n)
        chosen = base + "_" + std::to_string(n);
    ADest = chosen + "/";
    const std::string parent = std::filesystem::path(chosen).parent_path().string();
    if (!parent.empty() && ForceDirectories(parent) != 0)
        return cFolderNotCreated;
    // The folder is filled under a temporary name and takes its name only when complete.
    std::string templ = parent + "/." + std::filesystem::path(chosen).filename().string() + ".part-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return cFolderNotCreated;
    const std::string temp(buffer.data());
    chmod(temp.c_str(), 0755);
    auto dropTemp = [&temp] {
        std::error_code ec;
        std::filesystem::remove_all(temp, ec);
    };

    std::vector<std::string> files;
    FIosHelper->ListFilesDeep(ASourceDir, files);
    if (files.empty()) {
        dropTemp();
        return cIosCopyFailed;
    }
    int result = 0;
    for (const std::string& file : files) {
        if (file.size() < ASourceDir.size() || !SameText(file.substr(0, ASourceDir.size()), ASourceDir))
            continue;
        const std::string relative = file.substr(ASourceDir.size());
        const std::filesystem::path target = std::filesystem::path(temp) / relative;
        if (ForceDirectories(target.parent_path().string()) != 0) {
            result = cFolderNotCreated;
            continue;
        }
        if (!FIosHelper->CopyToLocal(file, target.string(), false)) {
            AddLog("Copy fail: " + std::to_string(FIosHelper->LastError()));
            dropTemp();
            return cIosCopyFailed;
        }
    }
    if (result != 0) {
        dropTemp();
        return result;
    }
    const int renamed = RenameNoReplace(temp, chosen);
    if (renamed != 0) {
        dropTemp();
        return renamed;
    }
    return 0;
}

// --- thumbnail files -------------------------------------------------------------------------

bool TIpodDevice::OpenThumbFile(const std::string& AName, std::uint32_t ABufferSize)
{
    CloseThumbFile();
    if (FIsIos) {
        if (!FIosHelper->OpenFile("/Photos/Thumbs/" + AName + ".ithmb") &&
            !FIosHelper->OpenFile("/PhotoData/Thumbnails/" + AName)) {
            AddLog("Ios: " + std::to_string(FIosHelper->LastError()));
            return false;
        }
        FThumbBuffer.reset(new (std::nothrow) std::uint8_t[ABufferSize == 0 ? 1 : ABufferSize]());
        if (!FThumbBuffer) {
            FIosHelper->CloseFile();
            AddLog("Ios: out of memory");
            return false;
        }
        FThumbBufferSize = ABufferSize;
        return true;
    }
    std::string local;
    if (!ResolveClassicQuiet("/Photos/Thumbs/" + AName + ".ithmb", local) || !FileExists(local)) {
        AddLog("File not found: " + AName);
        return false;
    }
    int error = 0;
    const int fd = OpenRegularFile(local, true, error);
    if (fd < 0) {
        AddLog("File not found: " + AName);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(FThumbLock);
        FThumbFd = fd;
    }
    FThumbBufferSize = ABufferSize;
    return true;
}

bool TIpodDevice::ReadThumbData(std::uint32_t ACount, TMemoryStream& AStream, std::int64_t AOffset)
{
    bool ok = false;
    if (FIsIos) {
        if (FThumbBuffer && ACount <= FThumbBufferSize) {
            // A short or failed read fails: the buffer would otherwise hand on an earlier picture.
            ok = FIosHelper->ReadAt(ACount, FThumbBuffer.get(), AOffset);
            if (ok)
                AStream.Write(FThumbBuffer.get(), ACount);
            else
                AddLog("Ios: " + std::to_string(FIosHelper->LastError()));
        }
    } else {
        std::lock_guard<std::mutex> lock(FThumbLock);
        if (FThumbFd >= 0) {
            struct stat st {};
            if (AOffset < 0 || fstat(FThumbFd, &st) != 0 || AOffset > st.st_size) {
                AddLog("Seek error");
            } else {
                std::vector<std::uint8_t> piece(ACount);
                std::size_t done = 0;
                while (done < ACount) {
                    const ssize_t n = ::pread(FThumbFd, piece.data() + done, ACount - done,
                                              static_cast<off_t>(AOffset + static_cast<std::int64_t>(done)));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    done += static_cast<std::size_t>(n);
                }
                AStream.Write(piece.data(), done);
                ok = done == ACount;
            }
        }
    }
    AStream.SetPosition(0);
    return ok;
}

void TIpodDevice::CloseThumbFile()
{
    if (FThumbBuffer && FIosHelper)
        FIosHelper->CloseFile();
    std::lock_guard<std::mutex> lock(FThumbLock);
    if (FThumbFd >= 0) {
        ::close(FThumbFd);
        FThumbFd = -1;
    }
    FThumbBuffer.reset();
    FThumbBufferSize = 0;
}

// --- probes ----------------------------------------------------------------------------------

bool TIpodDevice::DeviceFileExists(const std::string& ARootPath)
{
    if (FIsIos)
        return FIosHelper->PathExists(ReplaceChar(ARootPath, '\\', '/'));
    std::string local;
    return ResolveClassicQuiet(ARootPath, local) && FileExists(local);
}

bool TIpodDevice::IsDeviceDirectory(const std::string& APath)
{
    if (FIsIos)
        return FIosHelper->IsDirectory(APath);
    std::string local;
    return ResolveClassicQuiet(APath, local) && DirectoryExists(local);
}

std::int64_t TIpodDevice::LocalFileSize(const std::string& AFileName) const
{
    return FileSizeOf(AFileName);
}

bool TIpodDevice::SizeEquals(const std::string& AFileName, std::int64_t ASize) const
{
    return FileExists(AFileName) && FileSizeOf(AFileName) == ASize;
}

std::int64_t TIpodDevice::LocationSize(const std::string& ALocation)
{
    const std::string path = ReplaceChar(ALocation, ':', '/');
    if (FIsIos)
        return FIosHelper->FileSize(path);
    int folder = -1;
    std::string name;
    struct stat st {};
    if (DeviceFolderOf(path, folder, name) && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        return static_cast<std::int64_t>(st.st_size);
    std::string local;
    TClassicRoot root;
    std::int64_t size = -1;
    if (ServedRoot(root) && ResolveUnder(root, path, local, &size))
        return size >= 0 ? size : FileSizeOf(local);
    return ResolveClassic(path, local) ? FileSizeOf(local) : 0; // says why it failed
}

} // namespace melodrift
