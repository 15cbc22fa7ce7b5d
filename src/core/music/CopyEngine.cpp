// The track copy engine: copies the checked tracks from the device into the destination folder.
#include "core/common/ErrorCodes.h"
#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"
#include "core/music/BookPacker.h"
#include "core/music/IpodMusicDb.h"
#include "core/music/Naming.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace melodrift {

namespace {

namespace fs = std::filesystem;

// Errors 1 to 40 are logged one by one; later ones only count.
constexpr int cLoggedErrorLimit = 40;

// Why a track's copy failed, in words for the user. Code 2 is the device's own "copy failed"
// (the classic iPod's file could not be found, or the iOS device refused it); whether the file
// is there at all tells the two apart.
std::string ReasonOfCode(int ACode, TIpodDevice* ADevice, const std::string& ALocation)
{
    switch (ACode) {
    case 2:
        if (ADevice != nullptr && ADevice->LocationSize(ALocation) > 0)
            return "the device did not hand over the file";
        return "no such file on the device";
    case EIO:
    case EAGAIN:
        return "read error on the device (input/output error)";
    case ENOSPC:
        return "no space left at the destination";
    case EDQUOT:
        return "disk quota exceeded at the destination";
    case EEXIST:
        return "no free file name at the destination";
    case EACCES:
    case EPERM:
    case EROFS:
        return "the destination cannot be written (permission denied)";
    case ENAMETOOLONG:
        return "the destination name is too long";
    case ENOMEM:
        return "out of memory";
    case ENODEV:
        return "no device";
    default:
        break;
    }
    const std::error_code error(ACode, std::generic_category());
    return error.message() + " (error " + std::to_string(ACode) + ")";
}

} // namespace

std::string TIpodMusicDb::BookExt(const std::string& ALocation)
{
    // Only the last component's extension: a location must not carry a path into the name of
    // the packed file.
    // The device's bytes bring no control character (a NUL would cut the name short) and none
    // of the characters names replace into the packed file's name.
    const std::string ext = LocationExt(ALocation);
    return ext.empty() ? std::string(".epub") : ext;
}

bool TIpodMusicDb::SameFileSize(const std::string& AFile1, const std::string& AFile2) const
{
    const std::int64_t size1 = FDevice != nullptr ? FDevice->LocalFileSize(AFile1) : FileSizeOf(AFile1);
    const std::int64_t size2 = FDevice != nullptr ? FDevice->LocalFileSize(AFile2) : FileSizeOf(AFile2);
    return size1 != 0 && size1 == size2;
}

void TIpodMusicDb::DeleteFolder(const std::string& AFolder)
{
    // Only a folder strictly inside the destination goes, compared after resolving links, and
    // never through a link: a link named like the folder is left alone.
    std::string folder = AFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st {};
    if (FDestFolder.empty() || folder.empty() || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::error_code ec;
    const std::string root = fs::canonical(FDestFolder, ec).string();
    if (ec)
        return;
    const std::string canonical = fs::canonical(folder, ec).string();
    if (ec)
        return;
    const std::string prefix = root == "/" ? root : root + "/";
    if (canonical.size() <= prefix.size() || canonical.compare(0, prefix.size(), prefix) != 0)
        return;
    fs::remove_all(canonical, ec);
}

void TIpodMusicDb::FailTrack(TTrackItem& ATrack, const std::string& AReason)
{
    ATrack.FState = TTransferState::tsFailed;
    ATrack.FFailReason = AReason;
    // rmdir removes only an empty folder and never follows a link: a folder that holds
    // anything (the user's files, another track) stays.
    for (auto it = FMadeFolders.rbegin(); it != FMadeFolders.rend(); ++it) {
        ::rmdir(it->c_str());
        if (FTransferFolders != nullptr)
            FTransferFolders->erase(*it);
    }
    FMadeFolders.clear();
}

bool TIpodMusicDb::ForgetTransferFolder(const std::string& AName)
{
    const std::size_t slash = AName.rfind('/');
    return FTransferFolders != nullptr && slash != std::string::npos &&
           FTransferFolders->erase(AName.substr(0, slash)) != 0;
}

int TIpodMusicDb::CopyTracks(bool AAbortOnErrors)
{
    FCancel = false;
    const std::string suffix = "/" + std::to_string(FTracks.CheckedCount()) + "  ";
    int copied = 0;
    int ordinal = 0;
    int errors = 0;
    auto copyFile = [this](const std::string& ALocation, std::string& ADest, std::int64_t ASize) {
        if (FCopyTrackFile)
            return FCopyTrackFile(ALocation, ADest, ASize);
        return FDevice != nullptr ? FDevice->CopyTrackFile(ALocation, ADest, ASize) : ENODEV;
    };

    // The device keeps each destination folder's names while this transfer writes into it, and
    // naming keeps the folders it found or made.
    struct TNameCacheScope
    {
        TNameCacheScope(TIpodDevice* ADevice, std::unordered_set<std::string>*& AFolders)
            : Device(ADevice), FoldersOwner(AFolders)
        {
            FoldersOwner = &Folders;
            if (Device != nullptr)
                Device->BeginNameCache();
        }
        ~TNameCacheScope()
        {
            FoldersOwner = nullptr;
            if (Device != nullptr)
                Device->EndNameCache();
        }
        TNameCacheScope(const TNameCacheScope&) = delete;
        TNameCacheScope& operator=(const TNameCacheScope&) = delete;
        TIpodDevice* Device;
        std::unordered_set<std::string>*& FoldersOwner;
        std::unordered_set<std::string> Folders;
    } nameCache(FDevice, FTransferFolders);
    // The destination folder itself is read (and swept of a killed transfer's temporaries) even
    // when no track goes straight into it.
    if (FDevice != nullptr) {
        FDevice->ReadDestFolder(FDestFolder);
        std::vector<std::string> locations;
        locations.reserve(static_cast<std::size_t>(FTracks.CheckedCount()));
        for (int i = 0; i < FTracks.Count(); ++i)
            if (FTracks.Items(i).FChecked)
                locations.push_back(FTracks.Items(i).FLocation);
        FDevice->ExpectLocations(std::move(locations));
    }

    for (int i = 0; i < FTracks.Count() && !FCancel; ++i) {
        TTrackItem& track = FTracks.Items(i);
        if (!track.FChecked)
            continue;
        ++ordinal;
        if (FDevice != nullptr)
            FDevice->SetExpectedIndex(static_cast<std::size_t>(ordinal - 1));
        int code = 0;
        bool bookFolder = false;
        try {
            if (FOnProgress)
                FOnProgress(std::to_string(ordinal) + suffix + track.FTitle);
            // A stop requested while the previous track was copied arrives with this report: no
            // new track is started after the user asked to stop.
            if (FCancel)
                break;
            track.FDestFile.clear();
            track.FFailReason.clear();
            track.FWasPresent = false;
            FMadeFolders.clear();
            std::string name;
            std::string packed;
            if (track.FMediaKind == TMediaKind::mkBook) {
                track.FState = TTransferState::tsCopiedOnly;
                name = MakeDestName(i, cStyleTitleOnly);
                if (name.empty()) {
                    FailTrack(track, "the destination folder cannot be created");
                    continue;
                }
                bool isFolder = false;
                code = FDevice != nullptr
                           ? FDevice->CopyTrackOrFolder(track.FLocation, name, isFolder, track.FSize)
                           : ENODEV;
                bookFolder = isFolder;
                if (isFolder && code == 0 && !name.empty()) {
                    std::string folder = name;
                    while (folder.size() > 1 && folder.back() == '/')
                        folder.pop_back();
                    if (!PackBookFolderTo(*this, name, folder, BookExt(track.FLocation), packed)) {
                        FailTrack(track, "the book could not be packed into one file");
                        AddLog(track.FTitle + ": Error park");
                        continue;
                    }
                    // The track's file is the packed book; the copied folder is gone.
                    name = packed;
                }
            } else {
                track.FState = TTransferState::tsCopied;
                name = MakeDestName(i, FOrganize);
                if (name.empty()) {
                    FailTrack(track, "the destination folder cannot be created");
                    continue;
                }
                code = copyFile(track.FLocation, name, track.FSize);
                if (IsRetryCode(code)) {
                    name = MakeDestName(i, FOrganize);
                    if (name.empty()) {
                        FailTrack(track, "the destination folder cannot be created");
                        continue;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(FRetryPauseMs));
                    code = copyFile(track.FLocation, name, track.FSize);
                }
                if (code != 0 && FMadeFolders.empty() && ForgetTransferFolder(name)) {
                    // The folder was found or made for an earlier track and may have gone since:
                    // it is asked of the disk again, and the copy made again where it had to be made.
                    name = MakeDestName(i, FOrganize);
                    if (name.empty()) {
                        FailTrack(track, "the destination folder cannot be created");
                        continue;
                    }
                    if (!FMadeFolders.empty())
                        code = copyFile(track.FLocation, name, track.FSize);
                }
            }
            if (code == 0) {
                track.FDestFile = name;
                track.FWasPresent = !FCopyTrackFile && FDevice != nullptr && FDevice->LastCopyWasPresent();
                ++copied;
                continue;
            }
        } catch (...) {
            code = CodeOfCurrentException();
        }
        try {
            FailTrack(track, bookFolder ? std::string("the book's folder could not be copied from the device")
                                        : ReasonOfCode(code, FDevice, track.FLocation));
        } catch (...) {
            track.FState = TTransferState::tsFailed;
        }
        ++errors;
        if (errors <= cLoggedErrorLimit) {
            AddLog(track.FTitle + ": Err " + std::to_string(code));
        } else if (AAbortOnErrors) {
            AddLog("Too many errors, transfer abort.");
            AddLog("Please check the connection between your iPod and computer.");
            break;
        }
    }
    return copied;
}

} // namespace melodrift
