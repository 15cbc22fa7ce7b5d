#pragma once
// The photo library of the connected device: the photo model, the photo log, the two picture
// formats (export and preview), the work stream shared by the preview loader and the export
// with the lock they take turns under, and the lock that guards the preview pictures. Each reader and the decoders are methods
// implemented in files of their own.

#include "core/common/Image.h"
#include "core/common/MemoryStream.h"
#include "core/photo/PhotoModel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace melodrift {

class TIpodDevice;

class TIpodPhotoDb
{
public:
    // Size of the bitmap file header put in front of raw 16-bit pixels.
    static constexpr std::size_t cBmpHeaderSize = 66;

    TIpodPhotoDb(TIpodDevice* ADevice, bool AWithCameraRoll);
    ~TIpodPhotoDb();
    TIpodPhotoDb(const TIpodPhotoDb&) = delete;
    TIpodPhotoDb& operator=(const TIpodPhotoDb&) = delete;

    // --- model ---------------------------------------------------------------------------------
    // FLog += CRLF + AMsg.
    void AddLog(const std::string& AMsg);
    const std::string& Log() const { return FLog; }
    void ClearLog() { FLog.clear(); }

    TPhotoList& Photos() { return FPhotos; }
    const TPhotoList& Photos() const { return FPhotos; }
    TPhotoAlbumList& Albums() { return FAlbums; }
    const TPhotoAlbumList& Albums() const { return FAlbums; }
    TCamPhotoList& CamPhotos() { return FCamPhotos; }
    const TCamPhotoList& CamPhotos() const { return FCamPhotos; }
    TIpodDevice* Device() const { return FDevice; }
    bool WithCameraRoll() const { return FWithCameraRoll; }

    // Guards every write and every draw of a preview picture (photos and camera-roll files).
    std::mutex& ThumbLock() { return FThumbLock; }

    // The preview loader and the export may run at once, and both read pictures through the
    // session's one open thumbnail file into FStream behind FBmpHeader. They take turns, one
    // picture at a time: FStream, FBmpHeader and the thumbnail file are used only while this
    // lock is held, and no report to the UI thread is made while holding it. Taken before
    // ThumbLock, never after.
    std::mutex& PictureLock() { return FPictureLock; }
    // Under PictureLock: makes AName (as the session's OpenThumbFile names it, with a read
    // buffer of at least ABufferSize) the open thumbnail file, opening it only when the other
    // user has opened another one meanwhile. False when it cannot be opened.
    bool UseThumbFile(const std::string& AName, std::uint32_t ABufferSize);
    // Under PictureLock: closes AName if it is the open thumbnail file.
    void ReleaseThumbFile(const std::string& AName);

    // Completes AInfo from its format id (the picture-format table) or, with ByName set, from
    // the name of a Photos.sqlite thumbnail file.
    static void LookupFormat(TPhotoInfo& AInfo);
    // Sets the photo collection's preview cell size from FThumbInfo.
    void SetPreviewSize();

    // --- Photo Database (binary chunk file of classic iPods and older iOS devices) -------------
    // Reads the device's Photo Database; false (with a log line) when it is missing or unusable.
    bool ReadPhotoDatabase();
    // The same over a database already in memory (the device read, tests, fuzzing).
    bool ReadPhotoDatabaseStream(const TMemoryStream& AStream);

    // --- thumbnail-file decoders -----------------------------------------------------------
    // Fills FBmpHeader for the preview format (true) or the export format (false).
    void MakeBmpHeader(bool AForPreview);
    // FStream holds FBmpHeader followed by 16-bit pixels; decodes them into AInto (24-bit).
    // False when the header or the pixels cannot be used (AInto is then empty).
    bool DecodeRgb16(TImage& AInto);
    // Format 1023: FStream holds only big-endian 16-bit pixels; rewritten as FBmpHeader plus
    // swapped pixels and decoded as DecodeRgb16.
    bool DecodeRgb16Swapped(TImage& AInto);
    // Format 1019: one field (0 even rows, 1 odd rows) of 240 UYVY rows from FStream's position
    // into the 704 x 480 picture AInto.
    void DecodeUyvyField(int AField, TImage& AInto);
    // Format 1067: planar YUV 4:2:0 from the start of FStream into the 720 x 480 picture AInto.
    void DecodeYuv420(TImage& AInto);
    // Bilinear resampling in 16.16 fixed point; ADest's size is set by the caller.
    static void ResampleBilinear(const TImage& ASource, TImage& ADest);
    // Rounds to the nearest integer (halves to even) and clamps to 0..255.
    static std::uint8_t ClampByte(double AValue);

    // --- Photos.sqlite -----------------------------------------------------------------------
    // Reads the staged database at AFileName. Throws on a database-layer error (file, table,
    // column, statement); LoadPhotoLibrary catches it and falls back to the Photo Database.
    bool ReadPhotosSqlite(const std::string& AFileName);
    // Probes the device's Photos.sqlite thumbnail files and fills FThumbInfo; true when one exists.
    bool FindSqliteThumbFile();

    // --- loader ------------------------------------------------------------------------------
    // Fills the whole model from the device; never throws.
    bool LoadPhotoLibrary();
    // Fills the camera-roll collection; the number of files listed.
    std::int32_t ReadCameraRoll();

    // --- export ------------------------------------------------------------------------------
    // GetDefaultDest and SetDestFolder run on the UI thread before a transfer, the rest on the
    // photo copy thread. Nothing is ever overwritten, and a file appears under its final name
    // only when it is complete.
    // The user's pictures folder followed by "iPod Photos/"; empty when that folder is unknown.
    void GetDefaultDest(std::string& APath);
    // Bytes a transfer of the checked photos needs by estimate (64-bit; camera roll not counted).
    // With AFolder, a photo whose name there already holds a file (an earlier transfer's) is
    // not counted.
    std::int64_t EstimatedBytes(const std::string& AFolder = std::string()) const;
    // Checks APath with the session for the estimate. True: FDestFolder := APath, which then
    // ends with a separator. False: APath holds the message to show.
    bool SetDestFolder(std::string& APath);
    // Writes the checked photos (decoded from the thumbnail files, or copied from the originals);
    // the number of files written.
    std::int32_t ExportPhotos();
    // Copies the checked camera-roll files into "Camera_Roll/"; the number copied.
    std::int32_t ExportCameraRoll();
    // The folder a photo is written to: its album's folder (made when missing) when exporting by
    // album and a later album than the first lists it, otherwise FDestFolder.
    std::string PhotoFolder(int APhoto);
    // The folder PhotoFolder names for APhoto below ARoot, without making it.
    std::string AlbumFolderIn(int APhoto, const std::string& ARoot) const;
    // An album name made into one safe folder name.
    static std::string CleanAlbumName(const std::string& AName);
    // What follows the last "/" of APath; all of it when there is none.
    static std::string AfterLastSlash(const std::string& APath);

    // --- state shared with the decoders, the preview loader and the export ------------------
    std::string FDestFolder;          // destination of the transfer, trailing separator
    std::atomic<bool> FCancel{false}; // cancel request of the running export
    bool FHasOriginals = false;       // the device keeps the original picture files
    std::array<std::uint8_t, cBmpHeaderSize> FBmpHeader{};
    TPhotoInfo FExportInfo; // the largest picture of each photo
    TPhotoInfo FThumbInfo;  // the preview pictures
    TMemoryStream FStream;  // picture bytes; used under PictureLock
    std::function<void(const std::string& AText)> FOnProgress;
    bool FByAlbum = true; // one folder per album on export

private:
    bool FWithCameraRoll;
    std::string FLog;
    TPhotoList FPhotos;
    TPhotoAlbumList FAlbums;
    TCamPhotoList FCamPhotos;
    TIpodDevice* FDevice;
    std::mutex FThumbLock;
    std::mutex FPictureLock;
    // The thumbnail file UseThumbFile opened last, and its buffer; empty when none is open.
    std::string FOpenThumbName;
    std::uint32_t FOpenThumbBuffer = 0;
};

// The photo library of the open photo view, or null.
extern std::atomic<TIpodPhotoDb*> IpodPhotoDb;

} // namespace melodrift
