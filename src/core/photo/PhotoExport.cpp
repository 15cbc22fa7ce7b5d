// The photo export: the checked photos and camera-roll files of the photo library written into
// the destination folder. Photos of a device that keeps the original picture files are copied;
// the others are decoded from their largest stored picture and written as JPEG files.

#include "core/photo/PhotoExport.h"

#include "core/common/ErrorCodes.h"
#include "core/common/FileUtil.h"
#include "core/common/Jpeg.h"
#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"
#include "core/photo/ThumbDecoders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace melodrift {

namespace {

// Each routine gives up at its 31st failure: a device that stopped answering would otherwise
// fail every remaining item one by one.
constexpr std::int32_t cFailureLimit = 30;
// The estimate of a photo whose size the library does not know (800 KiB).
constexpr std::int64_t cBytesPerPhoto = 819200;
// A flaky USB read fails with EIO (or EAGAIN) and usually succeeds a moment later.
constexpr int cPhotoRetryPauseMs = 2000;
constexpr int cCameraRetryPauseMs = 1000;
// Bytes of one UYVY picture (format 1019), read whole whatever the format's size says.
constexpr std::uint32_t cUyvyReadBytes = 691200;
// No stored picture comes near this; a larger size is a damaged database, not an allocation.
constexpr std::int64_t cMaxPictureBytes = std::int64_t{64} << 20;
// A name grows by a prefix per clash; past this many the copy fails instead.
constexpr int cClashLimit = 10000;

constexpr const char* cUnknownAlbum = "Album_Unknown";
constexpr const char* cBadName = ": Error invalid file name";
constexpr const char* cTooManyErrors = "Too many error, transfer abort.";
constexpr const char* cTooManyCameraErrors = "Too many error, camera photos transfer abort.";
// A name that can only ever stand for a file inside its folder.
bool IsPlainName(const std::string& AName)
{
    return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string::npos &&
           AName.find('\0') == std::string::npos;
}

// A Photo Database original's file name: what follows the last ":" or "\" of its location, and
// the last "/", which separates folders here.
std::string OriginalFileName(const std::string& AOriginal)
{
    const std::size_t last = AOriginal.find_last_of(":\\/");
    return last == std::string::npos ? AOriginal : AOriginal.substr(last + 1);
}

// The location of a Photo Database original: its text is relative to the Photos folder.
std::string PhotosLocation(const std::string& AOriginal)
{
    return !AOriginal.empty() && AOriginal.front() == ':' ? ":Photos" + AOriginal : ":Photos:" + AOriginal;
}

std::string WithSeparator(const std::string& AFolder)
{
    if (AFolder.empty() || AFolder.back() == '/')
        return AFolder;
    return AFolder + "/";
}

void Pause(int AMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

enum class TDecodeKind : std::uint8_t { dkRgb, dkUyvy, dkRgbSwapped, dkYuv420, dkJpeg };

// One export run over the library: the routines, their failure count and the folders made.
class TPhotoExporter
{
public:
    TPhotoExporter(TIpodPhotoDb& ADb, TExportTally& ATally) : FDb(ADb), FTally(ATally) {}

    std::int32_t ExportPhotos();
    std::int32_t ExportCameraRoll();

private:
    std::int32_t ExportPhotoDbPhotos();
    std::int32_t ExportSqlitePhotos();
    std::int32_t CopyOriginals(bool ASqlite);
    std::int32_t ExportRgb() { return DecodeLoop(TDecodeKind::dkRgb, "RGB"); }
    std::int32_t ExportUyvy() { return DecodeLoop(TDecodeKind::dkUyvy, "uYUV"); }
    std::int32_t ExportRgbSwapped() { return DecodeLoop(TDecodeKind::dkRgbSwapped, "nRGB"); }
    std::int32_t ExportYuv420() { return DecodeLoop(TDecodeKind::dkYuv420, "Yuv"); }
    std::int32_t ExportJpeg() { return DecodeLoop(TDecodeKind::dkJpeg, "Jpg"); }
    std::int32_t DecodeLoop(TDecodeKind AKind, const char* AKindName);
    // Reads, decodes and writes one photo's picture to ATarget; 0 or the failure's code.
    int WritePicture(TDecodeKind AKind, const TPhotoItem& APhoto, const std::string& ATarget);
    // The stored JPEG in FStream: without its padding when it has some, else unchanged.
    int WriteStoredJpeg(const TPhotoItem& APhoto, const std::string& ATarget);
    // The TV picture in FImage (its 704 middle columns) into FResampled: the photo's region,
    // its width scaled by 640 / 704 as the whole picture's is.
    void ResampleUyvy(const TPhotoItem& APhoto);
    // The photo's region when it is a true part of a slot of ASlotWidth x ASlotHeight. False
    // for the whole slot, and for a region that does not fit it (logged: exported whole).
    bool RegionOf(const TPhotoItem& APhoto, int ASlotWidth, int ASlotHeight, TPictureRegion& ARegion);
    std::int64_t ReadCount(TDecodeKind AKind, const TPhotoItem& APhoto) const;
    // Logs one failure; true when it was one too many (the routine then stops).
    bool Fail(const std::string& ALine);
    // PhotoFolder, asked once per album in an export.
    const std::string& FolderOf(int APhoto);
    bool Usable();

    TIpodPhotoDb& FDb;
    TExportTally& FTally;
    std::int32_t FFailures = 0;
    std::unordered_map<std::int32_t, std::string> FFolders;
    // The loop's pictures and encoder: made once and reused for every photo.
    TJpegEncoder FEncoder;
    TImage FImage;
    TImage FResampled;
    TImage FCropped;
};

bool TPhotoExporter::Fail(const std::string& ALine)
{
    ++FTally.Failed;
    ++FFailures;
    FDb.AddLog(ALine);
    return FFailures > cFailureLimit;
}

const std::string& TPhotoExporter::FolderOf(int APhoto)
{
    const TPhotoItem& photo = FDb.Photos().Items(APhoto);
    const std::int32_t key = FDb.FByAlbum && photo.FAlbumIndex >= 1 ? photo.FAlbumIndex : 0;
    auto found = FFolders.find(key);
    if (found == FFolders.end())
        found = FFolders.emplace(key, FDb.PhotoFolder(APhoto)).first;
    return found->second;
}

bool TPhotoExporter::Usable()
{
    // Without a destination nothing may land in the working folder instead.
    if (FDb.Device() != nullptr && !FDb.FDestFolder.empty())
        return true;
    FDb.AddLog(FDb.Device() == nullptr ? "iPod not found." : "No destination folder.");
    return false;
}

std::int32_t TPhotoExporter::ExportPhotos()
{
    FDb.FCancel = false;
    if (!Usable()) {
        FTally.Failed += FDb.Photos().CheckedCount();
        return 0;
    }
    return FDb.FThumbInfo.ByName ? ExportSqlitePhotos() : ExportPhotoDbPhotos();
}

std::int32_t TPhotoExporter::ExportPhotoDbPhotos()
{
    FDb.FCancel = false;
    if (FDb.FHasOriginals)
        return CopyOriginals(false);
    switch (FDb.FExportInfo.FormatId) {
    case 1019:
        return ExportUyvy();
    case 1023:
        return ExportRgbSwapped();
    case 1067:
        return ExportYuv420();
    case 1081:
        return ExportJpeg();
    default:
        return ExportRgb();
    }
}

std::int32_t TPhotoExporter::ExportSqlitePhotos()
{
    FDb.FCancel = false;
    return CopyOriginals(true);
}

std::int32_t TPhotoExporter::CopyOriginals(bool ASqlite)
{
    TIpodDevice& device = *FDb.Device();
    TPhotoList& photos = FDb.Photos();
    std::int32_t written = 0;
    for (int i = 0; i < photos.Count() && !FDb.FCancel; ++i) {
        const TPhotoItem& photo = photos.Items(i);
        if (!photo.FChecked)
            continue;
        int code = 0;
        bool refused = false;
        try {
            // Photos.sqlite names the file relative to the media folder, as the session takes it.
            const std::string source = ASqlite ? photo.FOriginal : PhotosLocation(photo.FOriginal);
            std::string name =
                ASqlite ? TIpodPhotoDb::AfterLastSlash(photo.FOriginal) : OriginalFileName(photo.FOriginal);
            if (FDb.FOnProgress)
                FDb.FOnProgress(name);
            // A stop requested while the previous photo was copied arrives with this report.
            if (FDb.FCancel)
                break;
            if (!IsPlainName(name)) {
                refused = true;
            } else {
                const std::string& folder = FolderOf(i);
                std::int64_t sourceSize = -1;
                bool present = false;
                int counter = 0;
                while (PathExistsLocal(folder + name) && counter <= cClashLimit) {
                    const std::int64_t local = device.LocalFileSize(folder + name);
                    if (local != 0) {
                        if (sourceSize < 0)
                            sourceSize = device.LocationSize(source);
                        if (local == sourceSize) {
                            present = true;
                            break;
                        }
                    }
                    // N, 1_N, 2_1_N, 3_2_1_N, ...: each clash puts one more prefix in front.
                    ++counter;
                    name.insert(0, std::to_string(counter) + "_");
                }
                if (present) {
                    ++FTally.Present;
                    FTally.Files[i] = folder + name;
                    continue;
                }
                if (counter > cClashLimit) {
                    code = EEXIST;
                } else {
                    code = device.CopyLocation(source, folder + name);
                    if (IsRetryCode(code)) {
                        Pause(cPhotoRetryPauseMs);
                        code = device.CopyLocation(source, folder + name);
                    }
                    if (code == 0)
                        FTally.Files[i] = folder + name;
                }
            }
        } catch (...) {
            code = CodeOfCurrentException();
        }
        if (!refused && code == 0) {
            ++written;
            ++FTally.Written;
            continue;
        }
        if (Fail(photo.FOriginal + (refused ? std::string(cBadName) : ": Error " + std::to_string(code)))) {
            FDb.AddLog(cTooManyErrors);
            break;
        }
    }
    return written;
}

std::int64_t TPhotoExporter::ReadCount(TDecodeKind AKind, const TPhotoItem& APhoto) const
{
    switch (AKind) {
    case TDecodeKind::dkUyvy:
        return cUyvyReadBytes;
    case TDecodeKind::dkJpeg:
        return APhoto.FSize;
    default:
        return FDb.FExportInfo.ImageSize;
    }
}

int TPhotoExporter::WritePicture(TDecodeKind AKind, const TPhotoItem& APhoto, const std::string& ATarget)
{
    TIpodDevice& device = *FDb.Device();
    TMemoryStream& stream = FDb.FStream;
    const std::int64_t count = ReadCount(AKind, APhoto);
    stream.Clear();
    if (count <= 0 || count > cMaxPictureBytes)
        return EIO;
    if (AKind == TDecodeKind::dkRgb)
        stream.Write(FDb.FBmpHeader.data(), FDb.FBmpHeader.size());
    if (!device.ReadThumbData(static_cast<std::uint32_t>(count), stream, APhoto.FOffset))
        return EIO;

    if (AKind == TDecodeKind::dkJpeg)
        return WriteStoredJpeg(APhoto, ATarget);
    bool decoded = true;
    switch (AKind) {
    case TDecodeKind::dkRgb:
        decoded = FDb.DecodeRgb16(FImage);
        break;
    case TDecodeKind::dkRgbSwapped:
        decoded = FDb.DecodeRgb16Swapped(FImage);
        break;
    case TDecodeKind::dkUyvy:
        stream.SetPosition(0);
        FDb.DecodeUyvyField(0, FImage);
        FDb.DecodeUyvyField(1, FImage);
        ResampleUyvy(APhoto);
        return FEncoder.WriteFile(FResampled, ATarget);
    default:
        FDb.DecodeYuv420(FImage);
        break;
    }
    if (!decoded)
        return EINVAL;
    // The slot's padding bars are not part of the photo.
    TPictureRegion region;
    if (RegionOf(APhoto, FImage.Width(), FImage.Height(), region) &&
        thumbdecode::CropPicture(FImage, region.Left, region.Top, region.Width, region.Height, FCropped))
        return FEncoder.WriteFile(FCropped, ATarget);
    return FEncoder.WriteFile(FImage, ATarget);
}

int TPhotoExporter::WriteStoredJpeg(const TPhotoItem& APhoto, const std::string& ATarget)
{
    const TMemoryStream& stream = FDb.FStream;
    if (APhoto.FRegion.Known()) {
        // Taking the padding off costs one more JPEG generation at quality 90 and 4:4:4, far
        // less than the bars cost the picture; a picture without padding is kept as stored.
        TPictureRegion region;
        if (!DecodeJpeg(stream.Data(), stream.Size(), FImage))
            FDb.AddLog(std::to_string(APhoto.FId) + ".jpg: stored JPEG cannot be decoded, written as stored");
        else if (RegionOf(APhoto, FImage.Width(), FImage.Height(), region) &&
                 thumbdecode::CropPicture(FImage, region.Left, region.Top, region.Width, region.Height,
                                          FCropped))
            return FEncoder.WriteFile(FCropped, ATarget);
    }
    // The device keeps these pictures as JPEG files already: written unchanged.
    TAtomicFile file(ATarget);
    file.Write(stream.Data(), stream.Size());
    return file.Commit(true);
}

void TPhotoExporter::ResampleUyvy(const TPhotoItem& APhoto)
{
    using namespace thumbdecode;
    const TImage* source = &FImage;
    int width = cUyvyExportWidth;
    int height = cUyvyHeight;
    TPictureRegion region;
    if (RegionOf(APhoto, cUyvyWidth, cUyvyHeight, region)) {
        // The region is given in the stored 720 columns, of which the decoder keeps 8 to 711.
        const int left = std::max(region.Left, cUyvyCrop) - cUyvyCrop;
        const int right = std::min(region.Left + region.Width, cUyvyWidth - cUyvyCrop) - cUyvyCrop;
        if (right > left && CropPicture(FImage, left, region.Top, right - left, region.Height, FCropped)) {
            source = &FCropped;
            width = std::max(1, ((right - left) * cUyvyExportWidth + cUyvyOutWidth / 2) / cUyvyOutWidth);
            height = region.Height;
        }
    }
    if (FResampled.Width() != width || FResampled.Height() != height)
        FResampled.Resize(width, height);
    ResampleBilinear(*source, FResampled);
}

bool TPhotoExporter::RegionOf(const TPhotoItem& APhoto, int ASlotWidth, int ASlotHeight,
                              TPictureRegion& ARegion)
{
    const TPictureRegion& region = APhoto.FRegion;
    if (!region.Known())
        return false;
    const bool fits = region.Width > 0 && region.Height > 0 && region.Left >= 0 && region.Top >= 0 &&
                      std::int64_t{region.Left} + region.Width <= ASlotWidth &&
                      std::int64_t{region.Top} + region.Height <= ASlotHeight;
    if (!fits) {
        FDb.AddLog(std::to_string(APhoto.FId) + ".jpg: picture of " + std::to_string(region.Width) + " x " +
                   std::to_string(region.Height) + " at " + std::to_string(region.Left) + ", " +
                   std::to_string(region.Top) + " does not fit its " + std::to_string(ASlotWidth) + " x " +
                   std::to_string(ASlotHeight) + " slot, exported whole");
        return false;
    }
    if (region.Left == 0 && region.Top == 0 && region.Width == ASlotWidth && region.Height == ASlotHeight)
        return false;
    ARegion = region;
    return true;
}

std::int32_t TPhotoExporter::DecodeLoop(TDecodeKind AKind, const char* AKindName)
{
    TIpodDevice& device = *FDb.Device();
    TPhotoList& photos = FDb.Photos();
    const std::int32_t formatId = FDb.FExportInfo.FormatId;

    // The checked photos by thumbnail file, each list in collection order: every file is read
    // once, front to back, and only a file that holds a wanted photo is opened.
    std::map<std::int32_t, std::vector<int>> byFile;
    for (int i = 0; i < photos.Count(); ++i) {
        const TPhotoItem& photo = photos.Items(i);
        if (!photo.FChecked)
            continue;
        if (photo.FFileIndex < 1)
            ++FTally.Failed;
        else
            byFile[photo.FFileIndex].push_back(i);
    }
    if (AKind == TDecodeKind::dkUyvy) {
        FImage.Resize(thumbdecode::cUyvyOutWidth, thumbdecode::cUyvyHeight);
    } else if (AKind == TDecodeKind::dkYuv420) {
        FImage.Resize(thumbdecode::cYuv420Width, thumbdecode::cYuv420Height);
    }

    std::int32_t written = 0;
    bool stop = false;
    for (const auto& [fileIndex, members] : byFile) {
        // The session's buffer must hold the largest read from the file.
        std::int64_t bufferSize = 0;
        for (const int i : members)
            bufferSize = std::max(bufferSize, ReadCount(AKind, photos.Items(i)));
        bufferSize = std::min(bufferSize, cMaxPictureBytes);
        const std::string number = std::to_string(formatId) + "_" + std::to_string(fileIndex);
        const std::string file = "F" + number;
        const auto buffer = static_cast<std::uint32_t>(std::max<std::int64_t>(bufferSize, 0));
        bool opened = false;
        {
            std::lock_guard<std::mutex> turn(FDb.PictureLock());
            opened = FDb.UseThumbFile(file, buffer);
        }
        if (!opened) {
            FDb.AddLog(std::string("Cannot open ") + AKindName + " DB: " + number);
            FDb.AddLog(device.Log());
            FTally.Failed += static_cast<std::int32_t>(members.size());
            continue;
        }
        for (const int i : members) {
            const TPhotoItem& photo = photos.Items(i);
            const std::string name = std::to_string(photo.FId) + ".jpg";
            int code = 0;
            std::string target;
            try {
                target = FolderOf(i) + name;
                // Pictures already on disk are skipped without reading the device.
                if (PathExistsLocal(target)) {
                    code = EEXIST;
                } else {
                    // The preview loader may have used the stream, the header and the file
                    // since the last picture.
                    std::lock_guard<std::mutex> turn(FDb.PictureLock());
                    FDb.MakeBmpHeader(false);
                    code = FDb.UseThumbFile(file, buffer) ? WritePicture(AKind, photo, target) : EIO;
                    FDb.FStream.Clear();
                }
            } catch (...) {
                code = CodeOfCurrentException();
            }
            if (code == 0 || code == EEXIST)
                FTally.Files[i] = target;
            if (code == 0) {
                ++written;
                ++FTally.Written;
            } else if (code == EEXIST) {
                ++FTally.Present;
            } else if (Fail(name + ": Error " + std::to_string(code))) {
                FDb.AddLog(cTooManyErrors);
                stop = true;
            }
            if (FDb.FOnProgress)
                FDb.FOnProgress(name);
            if (stop || FDb.FCancel) {
                stop = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> turn(FDb.PictureLock());
            FDb.ReleaseThumbFile(file);
        }
        if (stop)
            break;
    }
    return written;
}

std::int32_t TPhotoExporter::ExportCameraRoll()
{
    FDb.FCancel = false;
    TCamPhotoList& files = FDb.CamPhotos();
    if (files.CheckedCount() == 0)
        return 0;
    if (!Usable()) {
        FTally.Failed += files.CheckedCount();
        return 0;
    }
    TIpodDevice& device = *FDb.Device();
    const std::string folder = WithSeparator(FDb.FDestFolder) + cCameraRollFolder;
    if (ForceDirectories(folder) != 0) {
        FDb.AddLog("Cannot create folder: " + folder);
        FTally.Failed += files.CheckedCount();
        return 0;
    }
    std::int32_t copied = 0;
    for (int i = 0; i < files.Count() && !FDb.FCancel; ++i) {
        const TCamPhotoItem& file = files.Items(i);
        if (!file.FChecked)
            continue;
        int code = 0;
        bool refused = false;
        try {
            if (FDb.FOnProgress)
                FDb.FOnProgress(file.FName);
            if (FDb.FCancel)
                break;
            if (!IsPlainName(file.FName)) {
                refused = true;
            } else {
                const std::string target = folder + file.FName;
                if (PathExistsLocal(target)) {
                    ++FTally.Present;
                    FTally.Files[i] = target;
                    continue;
                }
                code = device.CopyDeviceFile(file.FPath, target);
                if (IsRetryCode(code)) {
                    Pause(cCameraRetryPauseMs);
                    code = device.CopyDeviceFile(file.FPath, target);
                }
                if (code == 0)
                    FTally.Files[i] = target;
            }
        } catch (...) {
            code = CodeOfCurrentException();
        }
        if (!refused && code == 0) {
            ++copied;
            ++FTally.Written;
            continue;
        }
        if (Fail(file.FPath + (refused ? std::string(cBadName) : ": Error " + std::to_string(code)))) {
            FDb.AddLog(cTooManyCameraErrors);
            break;
        }
    }
    return copied;
}

} // namespace

std::int32_t ExportPhotosCounted(TIpodPhotoDb& ADb, TExportTally& ATally)
{
    TPhotoExporter exporter(ADb, ATally);
    return exporter.ExportPhotos();
}

std::int32_t ExportCameraRollCounted(TIpodPhotoDb& ADb, TExportTally& ATally)
{
    TPhotoExporter exporter(ADb, ATally);
    return exporter.ExportCameraRoll();
}

void TIpodPhotoDb::GetDefaultDest(std::string& APath)
{
    APath.clear();
    if (FDevice == nullptr)
        return;
    std::string pictures;
    FDevice->GetDefaultFolder(true, pictures);
    if (!pictures.empty())
        APath = WithSeparator(pictures) + "iPod Photos/";
}

std::int64_t TIpodPhotoDb::EstimatedBytes(const std::string& AFolder) const
{
    // Each photo by its own size when the list knows sizes, else by the export picture's size,
    // else by a typical original's.
    const std::int64_t each = FExportInfo.ImageSize > 0 ? FExportInfo.ImageSize : cBytesPerPhoto;
    const bool bySize = FPhotos.CheckedSize() > 0;
    const bool originals = FHasOriginals || FThumbInfo.ByName;
    const std::string root = AbsoluteFolder(AFolder);
    std::vector<TPlannedFile> files;
    for (int i = 0; i < FPhotos.Count(); ++i) {
        const TPhotoItem& photo = FPhotos.Items(i);
        if (!photo.FChecked)
            continue;
        TPlannedFile file;
        file.Size = bySize ? photo.FSize : each;
        if (!root.empty()) {
            // A decoded picture already on disk is skipped whatever its size; an original is
            // compared by size when the list knows it.
            const std::string name = !originals          ? std::to_string(photo.FId) + ".jpg"
                                     : FThumbInfo.ByName ? AfterLastSlash(photo.FOriginal)
                                                         : OriginalFileName(photo.FOriginal);
            file.Path = IsPlainName(name) ? AlbumFolderIn(i, root) + name : std::string();
            file.AnySize = !originals || !bySize;
        }
        files.push_back(std::move(file));
    }
    return PlannedBytes(files);
}

bool TIpodPhotoDb::SetDestFolder(std::string& APath)
{
    if (FDevice == nullptr) {
        APath = "iPod not found, connect iPod to try again.";
        return false;
    }
    if (!FDevice->CheckDestination(APath, EstimatedBytes(APath)))
        return false;
    FDestFolder = WithSeparator(APath);
    return true;
}

std::int32_t TIpodPhotoDb::ExportPhotos()
{
    TExportTally tally;
    return ExportPhotosCounted(*this, tally);
}

std::int32_t TIpodPhotoDb::ExportCameraRoll()
{
    TExportTally tally;
    return ExportCameraRollCounted(*this, tally);
}

std::string TIpodPhotoDb::PhotoFolder(int APhoto)
{
    const std::string root = WithSeparator(FDestFolder);
    const std::string folder = AlbumFolderIn(APhoto, root);
    // An album folder that cannot be made sends its photos to the destination itself.
    return folder == root || ForceDirectories(folder) == 0 ? folder : root;
}

std::string TIpodPhotoDb::AlbumFolderIn(int APhoto, const std::string& ARoot) const
{
    if (!FByAlbum || APhoto < 0 || APhoto >= FPhotos.Count() || ARoot.empty())
        return ARoot;
    const std::int32_t album = FPhotos.Items(APhoto).FAlbumIndex;
    if (album < 1 || album >= FAlbums.Count())
        return ARoot;
    return ARoot + CleanAlbumName(FAlbums.Items(album).FName) + "/";
}

std::string TIpodPhotoDb::CleanAlbumName(const std::string& AName)
{
    // A blank name, or one of dots only, would name no folder of its own (".." even the parent).
    const std::string name = NameComponent(AName);
    return OnlyDots(name) ? std::string(cUnknownAlbum) : name;
}

std::string TIpodPhotoDb::AfterLastSlash(const std::string& APath)
{
    const std::size_t last = APath.rfind('/');
    return last == std::string::npos ? APath : APath.substr(last + 1);
}

} // namespace melodrift
