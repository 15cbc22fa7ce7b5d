#pragma once
// The device session: the one connection between the program and the device the user plugged
// in. It finds a classic iPod among the mounted volumes (or in a folder the user names), learns
// of iPhones, iPod touches and iPads from TIosHelper, keeps the connection state, and is the one
// place every other part reads device files from. It never writes to the device.

#include "core/common/MemoryStream.h"
#include "core/common/NameTable.h"
#include "core/device/DeviceServices.h"
#include "core/device/IosHelper.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace melodrift {

// Called with true when a device is now connected, false when it is gone; may come from any
// thread, so the handler only records the state.
using TDeviceConnectEvent = std::function<void(bool AConnected)>;

// The largest device file read whole into memory. A music database of 50,000 tracks is about
// 80 MB; 1 GiB leaves room for any real library and refuses a sparse or damaged huge file
// before a byte of it is read.
inline constexpr std::uint64_t cMaxWholeFile = std::uint64_t{1} << 30;
// The largest picture read whole for decoding (camera-roll files). A device camera's JPEG is a
// few megabytes and even an uncompressed 48-megapixel TIFF stays under 150 MB; a bigger file is
// damaged or hostile, and decoding it would need several times its size again.
inline constexpr std::uint64_t cMaxPictureFile = std::uint64_t{256} << 20;

// Picture kinds of LoadPictureFile.
enum class TPictureKind : std::uint8_t { pkNone = 0, pkJpeg = 1, pkTiff = 2, pkPng = 3, pkGif = 4, pkBmp = 5 };

class TIpodDevice
{
public:
    // AServices: the mounted volumes for FindIpodDrive, the mobile-device backend, the user's
    // folders and the destinations' free space; a missing one works as its comment in
    // TDeviceServices says.
    explicit TIpodDevice(TDeviceConnectEvent AOnConnect, TDeviceServices AServices = {});
    ~TIpodDevice();
    TIpodDevice(const TIpodDevice&) = delete;
    TIpodDevice& operator=(const TIpodDevice&) = delete;

    // --- session ------------------------------------------------------------------------
    std::string Log() const;
    void AddLog(const std::string& AMsg);
    bool IsIos() const { return FIsIos; }
    bool Connected() const { return FConnected; }
    bool MobileLibFailed() const { return FMobileLibFailed; }
    bool Busy() const { return FBusy; }
    void SetBusy(bool ABusy) { FBusy = ABusy; }
    void SetOnConnect(TDeviceConnectEvent AOnConnect);
    // The classic iPod's root (mount path or named folder) without a trailing separator.
    std::string Root() const;
    // The served iOS device's id, empty for a classic iPod.
    std::string DeviceId();
    // An iOS device is plugged in but not served: not paired (not trusted), or its file
    // service was refused. The front ends tell the user how to pair it.
    bool IosDeviceWaiting() const;
    // The private work directory holding the work file.
    const std::string& WorkDir() const { return FWorkDir; }
    const std::string& WorkFile() const { return FWorkFile; }

    // Scans the removable volumes in mount-path order; the first holding iPod_Control/iTunes/ wins.
    bool FindIpodDrive();
    // Serves a folder the user named, when it holds iPod_Control/iTunes/.
    bool OpenDeviceFolder(const std::string& APath);
    // Mount watcher reports, on the UI thread. Of several new volumes only the first is tested.
    void VolumesArrived(const std::vector<TVolumeInfo>& AVolumes);
    void VolumesRemoved(const std::vector<std::string>& AMountPaths);

    void GetDisplayName(std::string& AName);
    std::string DisplayName();
    void SetDisplayName(const std::string& AName);
    void OnIosChange(TIosHelper* ASender, bool AConnected);
    // No iTunes on this platform: never running, nothing to stop.
    bool IsITunesRunning() const { return false; }
    void StopAutoSync() {}

    // --- file staging and reading -----------------------------------------------------------
    // A file larger than AMaxSize is refused ("Too large to read: " and the root path).
    bool ReadDeviceFile(const std::string& ARootPath, TMemoryStream& AStream,
                        std::uint64_t AMaxSize = cMaxWholeFile);
    bool LoadMusicDb(TMemoryStream& AStream, bool& ACompressed);
    // The music database for a reader that walks it in pieces: a classic iPod's iTunesDB is
    // opened, not read (AFd, which the caller closes, and ASize); iTunesCDB and an iOS device's
    // database are read into AStream as LoadMusicDb reads them (AFd -1). False, with the lines
    // LoadMusicDb logs, when there is none to read.
    bool OpenMusicDb(TMemoryStream& AStream, bool& ACompressed, int& AFd, std::size_t& ASize);
    bool LoadPhotoDb(TMemoryStream& AStream);
    TPictureKind LoadPictureFile(const std::string& ADevicePath, TMemoryStream& AStream);
    void StageMusicDbFile(const std::string& AName, bool AInItlp, std::string& ALocalPath,
                          const std::string& ASuffix = "");
    void StagePhotoDbFile(const std::string& AName, const std::string& ASuffix, std::string& ALocalPath);
    void StageBooksPlist(bool APurchased, std::string& ALocalPath);
    void StageRingtonesPlist(std::string& ALocalPath);
    // Removes a staged copy (the work file or a suffixed companion).
    void DeleteStaged(const std::string& ALocalPath);

    int CopyLocation(const std::string& ALocation, const std::string& ADestFile);
    int CopyDeviceFile(const std::string& ADevicePath, const std::string& ADestFile);
    int CopyTrackFile(const std::string& ALocation, std::string& ADest, std::int64_t ASize);
    // Whether the last CopyTrackFile / CopyTrackOrFolder that succeeded found its copy already
    // at the destination instead of copying.
    bool LastCopyWasPresent() const { return FLastCopyPresent; }
    // While a transfer runs, CopyTrackFile reads each destination folder once into a name-to-size
    // map and keeps it up to date as it writes, instead of probing name after name on the disk.
    // Outside BeginNameCache .. EndNameCache every name is asked of the disk.
    void BeginNameCache();
    void EndNameCache();
    // The device files the running transfer will copy, in its order. Once a copy finds its name
    // taken (a repeated transfer), a second thread reads their sizes ahead of the copies.
    void ExpectLocations(std::vector<std::string> ALocations);
    // The copies that follow are of the expected location AIndex.
    void SetExpectedIndex(std::size_t AIndex) { FSizeAhead.Next = AIndex; }
    // Reads the destination folder AFolder into the running transfer's map now, as the first copy
    // into it would, and removes what a killed transfer left in it.
    void ReadDestFolder(const std::string& AFolder);
    int CopyTrackOrFolder(const std::string& ALocation, std::string& ADest, bool& AIsFolder, std::int64_t ASize);
    int CopyFolder(const std::string& ASourceDir, std::string& ADest);

    bool OpenThumbFile(const std::string& AName, std::uint32_t ABufferSize);
    bool ReadThumbData(std::uint32_t ACount, TMemoryStream& AStream, std::int64_t AOffset);
    void CloseThumbFile();

    bool DeviceFileExists(const std::string& ARootPath);
    bool IsDeviceDirectory(const std::string& APath);
    std::int64_t LocalFileSize(const std::string& AFileName) const;
    bool SizeEquals(const std::string& AFileName, std::int64_t ASize) const;
    std::int64_t LocationSize(const std::string& ALocation);

    // --- camera roll, recordings, destinations -------------------------------------------------
    bool HasCameraRoll();
    void GetCameraRollRoot(std::string& APath);
    int ListCameraRoll(std::vector<std::string>& AList);
    int ListRecordings(std::vector<std::string>& AList);
    bool CheckDestination(std::string& APath, std::int64_t ANeeded);
    void GetDefaultFolder(bool APictures, std::string& APath);
    static void SizeToText(std::int64_t ABytes, std::string& AText);
    static std::string SizeToText(std::int64_t ABytes);

    // The local path of a root path, location or device path on a classic iPod: separators
    // converted, spelling resolved without regard to case, and refused (false, a log line)
    // when it would lead outside the root.
    bool ResolveClassic(const std::string& ARelative, std::string& ALocal);

private:
    bool ResolveClassicQuiet(const std::string& ARelative, std::string& ALocal);
    // A classic root as one consistent pair: the mount watcher's loss report (UI thread) clears
    // it while a copy thread resolves paths against it.
    struct TClassicRoot
    {
        std::string Drive;
        std::string Canonical;
    };
    TClassicRoot ClassicRoot() const;
    // The served root into ARoot; false when its path no longer leads to the directory the
    // session holds open (the mount has gone).
    bool ServedRoot(TClassicRoot& ARoot) const;
    // ASize, when given, receives the size of the regular file found (-1: not known this way).
    static bool ResolveUnder(const TClassicRoot& ARoot, const std::string& ARelative, std::string& ALocal,
                             std::int64_t* ASize = nullptr);
    bool TestDrive(const std::string& AMountPath);
    void ServeClassic(const TClassicRoot& ARoot);
    void ReportConnect(bool AConnected);
    void ReserveWorkFile();
    int CopyIosFile(const std::string& AAfcPath, const std::string& ADestFile);
    // ADestDir, when given, is the destination folder's descriptor and ADestName the file's name in
    // it; the copy is then made through it.
    int CopyClassicFile(const std::string& ARelative, const std::string& ADestFile, int ADestDir = -1,
                        const std::string& ADestName = std::string());
    int CopyResolvedFile(const std::string& ALocal, const std::string& ADestFile);
    void StageIos(const std::string& AAfcPath, const std::string& ASuffix, std::string& ALocalPath,
                  const std::string& AFailLine);
    void StageClassic(const std::string& ARelative, const std::string& ASuffix, std::string& ALocalPath,
                      const std::string& AFailLine);
    void StagePlist(const std::string& AAfcPath, const std::string& AFailLine, std::string& ALocalPath);
    bool ResolveDevicePath(const std::string& ADevicePath, std::string& ALocal);

    mutable std::mutex FLogLock;
    std::string FLog;
    std::atomic<bool> FIsIos{false};
    std::atomic<bool> FConnected{false};
    mutable std::mutex FDriveLock; // guards FDrive, FDriveCanonical and FDriveGuard
    std::string FDrive;            // root of the classic iPod, no trailing separator
    std::string FDriveCanonical;   // the same with symbolic links resolved
    std::string FWorkDir;
    std::string FWorkFile;
    std::mutex FConnectLock;
    TDeviceConnectEvent FOnConnect;
    std::atomic<bool> FBusy{false};
    bool FMobileLibFailed = false;
    std::unique_ptr<std::uint8_t[]> FThumbBuffer;
    std::uint32_t FThumbBufferSize = 0;
    // The loss of a classic iPod closes its thumbnail file on the UI thread while the preview
    // loader or the photo export reads it: the descriptor is used and closed under this lock, so
    // a read never goes to a number the system has handed to another file meanwhile.
    std::mutex FThumbLock;
    int FThumbFd = -1;
    bool FLastCopyPresent = false;
    // A destination folder of the running transfer: a descriptor its names are asked and its
    // copies made through (-1 when it could not be opened: the paths are used), and entry name ->
    // size of the regular file it leads to (-1: an entry that is no regular file). Used only by
    // the copy thread, between BeginNameCache and EndNameCache.
    struct TDestFolder
    {
        int Fd = -1;
        bool LetGo = false; // closed to stay within the held folders; opened again when used
        TNameTable Names;
    };
    std::deque<std::string> FHeldFolders; // the folders with a descriptor, the longest held first
    int HoldDestFolder(const std::string& AFolder);
    std::string FLastDestFolder; // the folder of the last copy
    struct
    {
        int Fd = -1;
        std::string Path; // ending in "/"
    } FDestRoot; // the transfer's destination folder
    bool FNameCacheOn = false;
    std::unordered_map<std::string, TDestFolder> FNameCache;
    TDestFolder& CachedFolder(const std::string& AFolder);
    void DropCachedFolder(const std::string& AFolder);
    // One search for a free name; AFolderGone tells that the held destination folder was removed.
    int CopyTrackFileOnce(const std::string& ALocation, std::string& ADest, std::int64_t ASize, bool& AFolderGone);
    void ClearNameCache();
    // During a transfer the copy thread reaches a classic iPod's files through folders opened
    // below a descriptor of the served root, instead of resolving every path anew. Relative
    // folder -> descriptor, or -1 for a folder that takes the long way (a link on the way, a
    // spelling that differs in case).
    struct TDeviceFolders
    {
        TDeviceFolders() = default;
        ~TDeviceFolders() { Close(); }
        TDeviceFolders(const TDeviceFolders&) = delete;
        TDeviceFolders& operator=(const TDeviceFolders&) = delete;
        void Close();
        int Root = -1;
        std::string Drive;
        std::thread::id Thread;
        std::chrono::steady_clock::time_point CheckedAt;
        bool Checked = false;
        std::unordered_map<std::string, int> Folders;
    };
    TDeviceFolders FDeviceFolders;
    // Sizes of the expected device files, read by a thread of their own through a descriptor of
    // the served root; cSizePending until read, -1 for a file the copy thread must ask itself.
    struct TSizeAhead
    {
        std::vector<std::string> Locations;
        std::unique_ptr<std::atomic<std::int64_t>[]> Sizes;
        std::size_t Next = 0; // the expected location the copies are of now
        int Root = -1;
        std::atomic<bool> Stop{false};
        std::thread Thread;
    };
    TSizeAhead FSizeAhead;
    void StartSizeAhead();
    void StopSizeAhead();
    // The size read ahead for ALocation, or -1.
    std::int64_t SizeReadAhead(const std::string& ALocation);
    // The folder descriptor and the file name of a plain relative path on the served classic iPod;
    // false when the path must take the long way.
    bool DeviceFolderOf(const std::string& ARelative, int& ADirFd, std::string& AName);
    int FDriveGuard = -1;         // open directory on the served mount: an unmount reports "busy"
    std::atomic<bool> FMountLostLogged{false};
    std::string FDisplayName;
    std::mutex FNameLock;
    TDeviceServices FServices;
    std::unique_ptr<TIosHelper> FIosHelper;
};

// True when APath holds iPod_Control/iTunes/ (spelled in any case): a classic iPod's root.
bool IsIpodRoot(const std::string& APath);

// The device session in use, or null (owned by the main window).
extern std::atomic<TIpodDevice*> IpodDevice;

} // namespace melodrift
