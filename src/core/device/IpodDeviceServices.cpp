// Camera roll, recordings, destination checks, default folders and size texts.
#include "core/device/IpodDevice.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

namespace melodrift {

namespace {

// Folders nested deeper than this below the listing root are not descended into, so recursion
// through a very deep tree stays bounded.
constexpr int cMaxListDepth = 64;

// True for files whose extension matches .THM or .DAT under SameText; ListCameraRoll drops these
// side files from its result.
bool IsHiddenCameraFile(const std::string& APath)
{
    const std::string ext = ExtractFileExt(APath);
    return SameText(ext, ".THM") || SameText(ext, ".DAT");
}

// Lists the files below AFolder depth first; folders that are symbolic links are not entered.
void ListLocalDeep(const std::string& AFolder, std::vector<std::string>& AList, int ADepth)
{
    DIR* dir = opendir(AFolder.c_str());
    if (dir == nullptr)
        return;
    // Names are gathered and the handle closed before any recursion, so at most one directory
    // stays open at a time, and sorting gives a stable order within each folder.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = AFolder + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link to a file is left out as well, and entries that
        // vanish or cannot be read are skipped.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Called with ADepth 64, a folder's own files are still listed but its subfolders are
            // skipped without notice.
            if (ADepth < cMaxListDepth)
                ListLocalDeep(path, AList, ADepth + 1);
        } else if (S_ISREG(st.st_mode)) {
            AList.push_back(path);
        }
    }
}

// Writes AValue with exactly two decimals, e.g. 1.5 gives 1.50; int64 sizes divided by 1024 stay
// far below the buffer's 64 characters.
std::string FormatFixed2(double AValue)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), AValue, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

} // namespace

// On iOS the check goes through the AFC helper; on a classic iPod the DCIM folder must both
// resolve to a local path and exist.
bool TIpodDevice::HasCameraRoll()
{
    if (FIsIos)
        return FIosHelper->IsDirectory("/DCIM/");
    std::string local;
    return ResolveClassicQuiet("DCIM", local) && DirectoryExists(local);
}

void TIpodDevice::GetCameraRollRoot(std::string& APath)
{
    if (FIsIos) {
        APath = "/DCIM/";
        return;
    }
    std::string local;
    // When DCIM cannot be resolved the path is built by joining the drive with DCIM/ instead of
    // failing.
    APath = ResolveClassicQuiet("DCIM", local) ? local + "/" : JoinPath(ClassicRoot().Drive, "DCIM/");
}

int TIpodDevice::ListCameraRoll(std::vector<std::string>& AList)
{
    AList.clear();
    if (FIsIos) {
        if (FIosHelper->IsDirectory("/DCIM/"))
            FIosHelper->ListFilesDeep("/DCIM/", AList);
    } else {
        std::string local;
        if (ResolveClassicQuiet("DCIM", local) && DirectoryExists(local))
            ListLocalDeep(local, AList, 0);
    }
    // Filtering runs after both branches, so side files are removed the same way on iOS and
    // classic devices, and the returned count is taken after removal.
    AList.erase(std::remove_if(AList.begin(), AList.end(), IsHiddenCameraFile), AList.end());
    return static_cast<int>(AList.size());
}

int TIpodDevice::ListRecordings(std::vector<std::string>& AList)
{
    // AList is not cleared: entries present on entry are kept, only names added by this call are
    // filtered to .m4a, and the returned count includes the old entries.
    const std::size_t first = AList.size();
    if (FIsIos) {
        FIosHelper->ListDir("/Recordings/", TAfcFileKind::fkRegular, AList);
    } else {
        // A classic iPod keeps its voice memos in /Recordings, the folder they are copied from.
        std::string local;
        if (ResolveClassicQuiet("Recordings", local) && DirectoryExists(local)) {
            std::vector<std::string> files;
            DIR* dir = opendir(local.c_str());
            if (dir != nullptr) {
                while (const dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    // Each readdir entry, . and .. included, is kept only if FileExists accepts
                    // the joined path.
                    if (FileExists(local + "/" + name))
                        files.push_back(name);
                }
                closedir(dir);
            }
            std::sort(files.begin(), files.end());
            AList.insert(AList.end(), files.begin(), files.end());
        }
    }
    AList.erase(std::remove_if(AList.begin() + static_cast<std::ptrdiff_t>(first), AList.end(),
                               [](const std::string& AName) { return !SameText(ExtractFileExt(AName), ".m4a"); }),
                AList.end());
    return static_cast<int>(AList.size());
}

// On failure APath is replaced by a message for the user, with \r between its lines, and false is
// returned; on success it becomes the absolute, lexically normalized folder with a trailing slash,
// e.g. out/../music in /home/u gives /home/u/music/.
bool TIpodDevice::CheckDestination(std::string& APath, std::int64_t ANeeded)
{
    std::error_code ec;
    const std::filesystem::path absolute =
        APath.empty() ? std::filesystem::path() : std::filesystem::absolute(APath, ec).lexically_normal();
    const TClassicRoot root = ClassicRoot();
    if (FConnected && !FIsIos && !root.Canonical.empty() && !absolute.empty()) {
        // weakly_canonical resolves links in the existing part of the path, so a link into the
        // iPod is caught; the root plus a slash is the prefix, so /media/IPOD2 does not match
        // /media/IPOD, and a failed canonicalization counts as not on the iPod.
        const std::string canonical = std::filesystem::weakly_canonical(absolute, ec).string();
        const std::string prefix = root.Canonical == "/" ? root.Canonical : root.Canonical + "/";
        if (!ec && (canonical == root.Canonical || canonical.compare(0, prefix.size(), prefix) == 0)) {
            APath = root.Drive + " is your iPod.\rYou cannot transfer the files from iPod to iPod. Please choose "
                             "another folder in your computer.";
            return false;
        }
    }
    TFreeSpace space;
    if (!absolute.empty() && FServices.FreeSpace)
        space = FServices.FreeSpace->FreeSpaceAt(absolute.string());
    // Needing exactly as many bytes as are free is also rejected; the message names the volume
    // when the free-space service reported one.
    if (space.Bytes <= ANeeded) {
        const std::string place = space.Volume.empty() ? APath : space.Volume;
        APath = place + " hasn't enough free disk space to save all the selected items.\rPlease choose another "
                        "place to try again.";
        return false;
    }
    // A true result is given only after ForceDirectories returned 0 for the folder.
    if (ForceDirectories(absolute.string()) != 0) {
        APath = "Can not create the folder: " + APath + "\rPlease choose another place.";
        return false;
    }
    APath = absolute.string();
    if (APath.empty() || APath.back() != '/')
        APath += '/';
    return true;
}

void TIpodDevice::GetDefaultFolder(bool APictures, std::string& APath)
{
    APath = FServices.Folders ? FServices.Folders->MediaFolder(APictures) : std::string();
}

void TIpodDevice::SizeToText(std::int64_t ABytes, std::string& AText)
{
    // 1 MiB and 1 GiB pick the unit: below 1 MiB is KB, up to and including 1 GiB is MB, e.g. 1536
    // gives 1.50 KB and exactly 1073741824 gives 1024.00 MB.
    constexpr std::int64_t cMiB = 1048576;
    constexpr std::int64_t cGiB = 1073741824;
    const auto bytes = static_cast<double>(ABytes);
    if (ABytes < cMiB)
        AText = FormatFixed2(bytes / 1024) + " KB";
    else if (ABytes <= cGiB)
        AText = FormatFixed2(bytes / 1024 / 1024) + " MB";
    else
        AText = FormatFixed2(bytes / 1024 / 1024 / 1024) + " GB";
}

std::string TIpodDevice::SizeToText(std::int64_t ABytes)
{
    std::string text;
    SizeToText(ABytes, text);
    return text;
}

} // namespace melodrift
