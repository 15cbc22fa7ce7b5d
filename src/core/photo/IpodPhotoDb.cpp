/*
 * Holds the photo library's fixed format tables and the helpers that need no decoding: the log,
 * the reuse of the session's one open thumbnail file, and format completion. LookupFormat fills a
 * TPhotoInfo's picture size from a format id, or from a Photos.sqlite thumbnail file name.
 * SetPreviewSize turns FThumbInfo into the photo list's preview cell. UseThumbFile and
 * ReleaseThumbFile remember the open file's name and buffer, so callers taking turns under
 * PictureLock reopen only when the other one switched files.
 */
#include "core/photo/IpodPhotoDb.h"

#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"

namespace melodrift {

std::atomic<TIpodPhotoDb*> IpodPhotoDb{nullptr};

namespace {

struct TFormatSize
{
    std::int32_t FormatId;
    std::int32_t Width;
    std::int32_t Height;
};

// Picture sizes of the thumbnail-file formats, padding included.
constexpr TFormatSize cFormatSizes[] = {
    {1009, 42, 30},   {1013, 220, 176}, {1015, 130, 88},  {1016, 140, 140},  {1017, 56, 56},
    {1062, 56, 56},   {1019, 720, 480}, {1067, 720, 480}, {1023, 176, 132},  {1024, 320, 240},
    {1064, 320, 240}, {1027, 100, 100}, {1028, 100, 100}, {1029, 200, 200},  {1031, 42, 42},
    {1032, 42, 37},   {1036, 50, 41},   {1055, 128, 128}, {1068, 128, 128},  {3002, 128, 128},
    {1060, 320, 320}, {3005, 320, 320}, {1061, 56, 55},   {1066, 64, 64},    {3003, 64, 64},
    {3309, 64, 64},   {1071, 240, 240}, {1084, 240, 240}, {1074, 50, 50},    {1078, 80, 80},
    {1081, 640, 480}, {3008, 640, 480}, {3001, 256, 256}, {3004, 56, 73},    {3006, 55, 56},
    {3007, 88, 88},   {3009, 160, 128}, {3011, 80, 79},   {3105, 1280, 320}, {3106, 112, 112},
    {3113, 112, 112}, {4031, 120, 120},
};

struct TNamedFormat
{
    const char* FileName;
    std::int32_t FormatId;
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t ImageSize;
};

// Thumbnail files of a Photos.sqlite library. Each picture is its 16-bit pixels followed by a
// 28-byte trailer, which the image size includes.
constexpr TNamedFormat cNamedFormats[] = {
    {"79x79.ithmb", 3011, 80, 79, 12668},  {"120x120.ithmb", 4031, 120, 120, 28828},
    {"4031.ithmb", 4031, 120, 120, 28828}, {"64x64.ithmb", 3309, 64, 64, 8220},
    {"3309.ithmb", 3309, 64, 64, 8220},
};

struct TPreviewCell
{
    std::int32_t FormatId;
    std::int32_t Width;
    std::int32_t Height;
};

// The browser's cells for some preview formats differ from their pictures: they cut the
// padding the device stores around them.
constexpr TPreviewCell cPreviewCells[] = {
    {1015, 119, 88}, {1032, 42, 37},   {1036, 50, 41},   {3004, 56, 56},
    {3011, 75, 75},  {3113, 111, 111}, {4031, 120, 120},
};

constexpr std::int32_t cDefaultCell = 64;
constexpr std::int32_t cUnnamedSqliteFormat = 3011;

} // namespace

TIpodPhotoDb::TIpodPhotoDb(TIpodDevice* ADevice, bool AWithCameraRoll)
    : FWithCameraRoll(AWithCameraRoll), FDevice(ADevice)
{
}

TIpodPhotoDb::~TIpodPhotoDb() = default;

void TIpodPhotoDb::AddLog(const std::string& AMsg)
{
    // The separator comes before each message, so a non-empty log starts with a line break.
    FLog += "\r\n";
    FLog += AMsg;
}

bool TIpodPhotoDb::UseThumbFile(const std::string& AName, std::uint32_t ABufferSize)
{
    if (FDevice == nullptr)
        return false;
    // Reused only for the same name with a buffer at least as large: a file opened with 4096 bytes
    // and then asked for with 8192 is opened again.
    if (!FOpenThumbName.empty() && FOpenThumbName == AName && FOpenThumbBuffer >= ABufferSize)
        return true;
    // Cleared before the open, so a failed open leaves no file recorded as open.
    FOpenThumbName.clear();
    if (!FDevice->OpenThumbFile(AName, ABufferSize))
        return false;
    FOpenThumbName = AName;
    FOpenThumbBuffer = ABufferSize;
    return true;
}

void TIpodPhotoDb::ReleaseThumbFile(const std::string& AName)
{
    // A name that no longer matches means the other user opened another file meanwhile; that file
    // stays open for it.
    if (FDevice == nullptr || FOpenThumbName != AName)
        return;
    FDevice->CloseThumbFile();
    FOpenThumbName.clear();
    FOpenThumbBuffer = 0;
}

void TIpodPhotoDb::LookupFormat(TPhotoInfo& AInfo)
{
    if (AInfo.ByName) {
        for (const TNamedFormat& named : cNamedFormats) {
            if (SameText(AInfo.FileName, named.FileName)) {
                AInfo.FormatId = named.FormatId;
                AInfo.Width = named.Width;
                AInfo.Height = named.Height;
                AInfo.ImageSize = named.ImageSize;
                // A named Photos.sqlite file does not use FileCount, so it is set to zero.
                AInfo.FileCount = 0;
                return;
            }
        }
        // An unknown name leaves AInfo as it was; only an empty name gets format 3011 with zero
        // sizes and image size.
        if (AInfo.FileName.empty()) {
            AInfo.FormatId = cUnnamedSqliteFormat;
            AInfo.ImageSize = 0;
            AInfo.Width = 0;
            AInfo.Height = 0;
        }
        return;
    }
    // An id missing from the table leaves Width and Height unchanged.
    for (const TFormatSize& format : cFormatSizes) {
        if (format.FormatId == AInfo.FormatId) {
            AInfo.Width = format.Width;
            AInfo.Height = format.Height;
            return;
        }
    }
}

void TIpodPhotoDb::SetPreviewSize()
{
    // A cropped cell comes first: format 1015 stores 130 x 88 pictures but gets a 119 x 88 cell.
    for (const TPreviewCell& cell : cPreviewCells) {
        if (cell.FormatId == FThumbInfo.FormatId) {
            FPhotos.SetPreviewCell(cell.Width, cell.Height);
            return;
        }
    }
    // A zero width, as an empty thumbnail name leaves it, falls back to a 64 x 64 cell.
    if (FThumbInfo.Width != 0)
        FPhotos.SetPreviewCell(FThumbInfo.Width, FThumbInfo.Height);
    else
        FPhotos.SetPreviewCell(cDefaultCell, cDefaultCell);
}

} // namespace melodrift
