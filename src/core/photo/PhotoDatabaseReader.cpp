// The Photo Database reader: the binary chunk file "Photos/Photo Database" of classic iPods and
// older iOS devices. The whole file is held in memory and walked by the lengths in its chunk
// headers. While reading the first image it chooses the two picture formats of the library: the
// widest picture, which the export decodes, and a narrow one for the previews.
//
// Every header is checked against the buffer before it is read: a chunk that does not fit counts
// as a chunk with the wrong tag, a zero length ends the walk it is in, and a budget of chunk
// visits keeps crafted overlapping chunks from making a walk quadratic.

#include "core/common/ByteReader.h"
#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <string>

namespace melodrift {

namespace {

// Bytes each walk reads from the start of a chunk.
constexpr std::int64_t cMhfdRead = 28;
constexpr std::int64_t cSectionRead = 16;
constexpr std::int64_t cListRead = 12; // mhli, mhla
constexpr std::int64_t cMhiiRead = 52;
constexpr std::int64_t cMhodRead = 16;
constexpr std::int64_t cMhniRead = 36;
constexpr std::int64_t cAlbumRead = 64;
constexpr std::int64_t cMhiaRead = 20;
constexpr std::int64_t cStringHead = 12;

constexpr std::uint32_t cImageListSection = 1;
constexpr std::uint32_t cAlbumListSection = 2;

constexpr std::uint16_t cMhodUtf8String = 1;
constexpr std::uint16_t cMhodPicture = 2;
constexpr std::uint16_t cMhodUtf16String = 3;
constexpr std::uint16_t cMhodOriginal = 5;

// A photo whose largest picture is its original file counts as this wide: wider than any
// stored picture, so only an even wider one takes the export over.
constexpr std::int32_t cOriginalWidth = 2042;
// Pictures this wide or wider are never previews.
constexpr std::int32_t cNoPreviewWidth = 1024;

// The chunk visits of a read: one for every 8 bytes of the file, and some to spare for tiny
// files. A chunk is at least 12 bytes, and a sound file is visited about once per chunk.
constexpr std::int64_t cBytesPerVisit = 8;
constexpr std::int64_t cSpareVisits = 1024;

// Formats whose "picture" is the original file; its location is the mhni's string.
bool IsOriginalFormat(std::int32_t AId)
{
    return AId == 4005 || AId == 4006 || AId == 4036;
}

// Preview formats the device itself draws its grid from: the first one seen is taken.
bool IsPreferredPreview(std::int32_t AId)
{
    return AId == 1036 || AId == 1066 || AId == 1032 || AId == 3004 || AId == 3113;
}

// The n of a thumbnail-file name such as ":Thumbs:F1019_12.ithmb": the text between the first
// "_" and the first "." (from the start when there is no "_"). No text, or a text that is not
// a number, gives 1.
std::int32_t FileNumberOf(const std::string& AText)
{
    const auto underscore = AText.find('_');
    const std::size_t start = underscore == std::string::npos ? 0 : underscore + 1;
    const auto dot = AText.find('.');
    if (dot == std::string::npos || dot < start)
        return 1;
    const char* first = AText.data() + start;
    const char* last = AText.data() + dot;
    if (first != last && *first == '+')
        ++first;
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (first == last || error != std::errc() || end != last)
        return 1;
    return number;
}

// One read of a Photo Database held in memory: the chunk walks and the state they share.
class TPhotoDbReader
{
public:
    TPhotoDbReader(TIpodPhotoDb& ALib, const TMemoryStream& AStream)
        : FLib(ALib), FPhotos(ALib.Photos()), FAlbums(ALib.Albums()), FExportInfo(ALib.FExportInfo),
          FThumbInfo(ALib.FThumbInfo), FDb(AStream.Data(), AStream.Size()),
          FWalkBudget(static_cast<std::int64_t>(AStream.Size()) / cBytesPerVisit + cSpareVisits)
    {
    }

    // Fills the library's photos, albums and picture formats; false (with a log line) when the
    // database holds no usable image list.
    bool Read();

private:
    // Positions and lengths are kept 64-bit so that sums of stored 32-bit lengths cannot wrap.
    bool ReadImageList(std::int64_t ASection, std::int64_t AHeaderLength);
    // Fills FExportInfo, FThumbInfo and FHasOriginals from the first image.
    bool ChooseFormats(std::int64_t AFirstImage);
    // Appends (or drops) one photo; the mhii total length, 0 when there is no mhii at APos.
    std::int64_t ReadImage(std::int64_t APos);
    // Records one picture reference of the last photo.
    bool ReadMhni(std::int64_t APos, std::int32_t& ARefs, std::uint16_t AType);
    // The mhod total length, 0 when there is no mhod at APos; AText is set for string types.
    std::int64_t ReadStringMhod(std::int64_t APos, std::string& AText);
    bool ReadAlbumList(std::int64_t ASection, std::int64_t AHeaderLength);
    // Fills FPhotoIndexes of every album and FAlbumIndex of every photo from the image ids.
    void MapAlbums();

    // Bounds-checked chunk access: a chunk that does not fit counts as one with the wrong tag.
    bool ChunkFits(std::int64_t APos, std::int64_t ASize) const;
    bool ChunkIs(std::int64_t APos, std::int64_t AHeaderSize, const char* ATag) const;
    std::uint32_t DbU32(std::int64_t APos) const;
    std::uint16_t DbU16(std::int64_t APos) const;
    // One step of a chunk walk; false once the read's budget is spent.
    bool WalkStep();

    TIpodPhotoDb& FLib;
    TPhotoList& FPhotos;
    TPhotoAlbumList& FAlbums;
    TPhotoInfo& FExportInfo;
    TPhotoInfo& FThumbInfo;
    const TByteReader FDb;
    // Chunk visits left. A sound file visits each chunk about once, so the budget (a share of
    // the file size) only ends walks over chunks that overlap.
    std::int64_t FWalkBudget;
    // ChooseFormats found a preview format; without one a photo needs only its export picture.
    bool FPreviewChosen = false;
};

bool TPhotoDbReader::WalkStep()
{
    if (FWalkBudget <= 0)
        return false;
    --FWalkBudget;
    return true;
}

bool TPhotoDbReader::ChunkFits(std::int64_t APos, std::int64_t ASize) const
{
    return APos >= 0 && FDb.Has(static_cast<std::size_t>(APos), static_cast<std::size_t>(ASize));
}

bool TPhotoDbReader::ChunkIs(std::int64_t APos, std::int64_t AHeaderSize, const char* ATag) const
{
    return ChunkFits(APos, AHeaderSize) && FDb.TagIs(static_cast<std::size_t>(APos), ATag);
}

std::uint32_t TPhotoDbReader::DbU32(std::int64_t APos) const
{
    return FDb.U32(static_cast<std::size_t>(APos));
}

std::uint16_t TPhotoDbReader::DbU16(std::int64_t APos) const
{
    return FDb.U16(static_cast<std::size_t>(APos));
}

bool TPhotoDbReader::ReadImageList(std::int64_t ASection, std::int64_t AHeaderLength)
{
    FPhotos.Clear();
    const std::int64_t list = ASection + AHeaderLength;
    if (!ChunkIs(list, cListRead, "mhli")) {
        FLib.AddLog("MHLI Err");
        return false;
    }
    const std::uint32_t imageCount = DbU32(list + 8);
    if (imageCount == 0)
        return false;
    const std::int64_t first = list + DbU32(list + 4);
    if (!ChooseFormats(first))
        return false;
    std::int64_t pos = first;
    for (std::uint32_t i = 0; i < imageCount; ++i) {
        if (!WalkStep())
            break;
        const std::int64_t length = ReadImage(pos);
        if (length == 0)
            break;
        pos += length;
    }
    return true;
}

bool TPhotoDbReader::ChooseFormats(std::int64_t AFirstImage)
{
    if (!ChunkIs(AFirstImage, cMhiiRead, "mhii")) {
        FLib.AddLog("Get info: MHII err");
        return false;
    }
    FExportInfo.ByName = false;
    FThumbInfo.ByName = false;
    std::int32_t widest = 0;
    std::int32_t smallest = cNoPreviewWidth;
    bool settled = false;

    const std::uint32_t childCount = DbU32(AFirstImage + 12);
    std::int64_t pos = AFirstImage + DbU32(AFirstImage + 4);
    for (std::uint32_t j = 0; j < childCount; ++j) {
        if (!ChunkIs(pos, cMhodRead, "mhod")) {
            FLib.AddLog("Get info: MHOD");
            return false;
        }
        const std::int64_t totalLength = DbU32(pos + 8);
        const std::uint16_t type = DbU16(pos + 12);
        if (type == cMhodOriginal) {
            FLib.FHasOriginals = true;
            FExportInfo.FormatId = 0;
            FExportInfo.ImageSize = 0;
            FExportInfo.Width = 0;
            FExportInfo.Height = 0;
            widest = cOriginalWidth;
        } else if (type == cMhodPicture) {
            const std::int64_t mhni = pos + DbU32(pos + 4);
            if (!ChunkIs(mhni, cMhniRead, "mhni")) {
                FLib.AddLog("Get info: MHNI");
                return false;
            }
            const auto id = static_cast<std::int32_t>(DbU32(mhni + 16));
            const auto size = static_cast<std::int32_t>(DbU32(mhni + 24));
            const std::int32_t paddingRows = DbU16(mhni + 28);
            const std::int32_t paddingColumns = DbU16(mhni + 30);
            const std::int32_t height = DbU16(mhni + 32);
            const std::int32_t width = DbU16(mhni + 34);

            if (IsOriginalFormat(id)) {
                FLib.FHasOriginals = true;
                FExportInfo.FormatId = id;
                FExportInfo.ImageSize = 0;
                FExportInfo.Width = 0;
                FExportInfo.Height = 0;
                widest = cOriginalWidth;
            } else if (width > widest) {
                widest = width;
                FExportInfo.FormatId = id;
                FExportInfo.ImageSize = size;
                FExportInfo.Width = width + paddingColumns;
                FExportInfo.Height = height + paddingRows;
            }

            if (!settled) {
                if (IsPreferredPreview(id)) {
                    settled = true;
                    FThumbInfo.FormatId = id;
                    FThumbInfo.ImageSize = size;
                    smallest = 1;
                } else if (width != 0 && width < smallest) {
                    smallest = width;
                    FThumbInfo.FormatId = id;
                    FThumbInfo.ImageSize = size;
                    FThumbInfo.Width = width + paddingColumns;
                    FThumbInfo.Height = height + paddingRows;
                }
            }
        }
        if (totalLength == 0)
            break;
        pos += totalLength;
    }
    FExportInfo.FileCount = 1;
    FThumbInfo.FileCount = 1;

    // Databases that iTunes for Windows writes may keep the originals and no picture narrower
    // than 1024 pixels: the photos are still listed (and exported from their originals), with
    // no preview format and blank previews.
    FPreviewChosen = smallest < cNoPreviewWidth;
    const bool chosen = widest > 0 && (FPreviewChosen || FLib.FHasOriginals);
    if (!chosen)
        return false;
    if (!FPreviewChosen)
        FThumbInfo = TPhotoInfo();
    TIpodPhotoDb::LookupFormat(FThumbInfo);
    TIpodPhotoDb::LookupFormat(FExportInfo);
    return true;
}

std::int64_t TPhotoDbReader::ReadImage(std::int64_t APos)
{
    if (!ChunkIs(APos, cMhiiRead, "mhii")) {
        FLib.AddLog("MHII Err");
        return 0;
    }
    const std::int64_t totalLength = DbU32(APos + 8);
    TPhotoItem& photo = FPhotos.Add();
    photo.FId = DbU32(APos + 16);
    photo.FName = std::to_string(photo.FId);
    photo.FChecked = true;
    photo.FAlbumIndex = 0;

    // A photo needs its export picture (or original file) and, when the library has a preview
    // format, its preview.
    const std::int32_t needed = FPreviewChosen ? 2 : 1;
    std::int32_t refs = 0;
    const std::uint32_t childCount = DbU32(APos + 12);
    std::int64_t pos = APos + DbU32(APos + 4);
    for (std::uint32_t j = 0; j < childCount; ++j) {
        if (!ChunkIs(pos, cMhodRead, "mhod")) {
            // The photo stays as far as it was read; it is counted so that the collection's
            // counters keep describing its items.
            FLib.AddLog("MHOD photo err");
            FPhotos.CountChecked(photo.FSize);
            return totalLength;
        }
        if (!WalkStep())
            break;
        const std::int64_t mhodLength = DbU32(pos + 8);
        const std::uint16_t type = DbU16(pos + 12);
        if (!ReadMhni(pos + DbU32(pos + 4), refs, type) || refs >= needed || mhodLength == 0)
            break;
        pos += mhodLength;
    }
    if (refs < needed) {
        // Not counted yet: Delete must not take it out of the counters.
        photo.FChecked = false;
        FPhotos.Delete(FPhotos.Count() - 1);
    } else {
        FPhotos.CountChecked(photo.FSize);
    }
    return totalLength;
}

bool TPhotoDbReader::ReadMhni(std::int64_t APos, std::int32_t& ARefs, std::uint16_t AType)
{
    if (AType == cMhodUtf8String)
        return true;
    if (!ChunkIs(APos, cMhniRead, "mhni")) {
        FLib.AddLog("MHNI error");
        return false;
    }
    if (FPhotos.Count() == 0)
        return true;
    TPhotoItem& photo = FPhotos.Items(FPhotos.Count() - 1);
    const std::int64_t child = APos + DbU32(APos + 4);

    if (AType == cMhodOriginal) {
        std::string text;
        ReadStringMhod(child, text);
        if (!text.empty()) {
            photo.FOriginal = std::move(text);
            ++ARefs;
        }
        return true;
    }
    if (AType != cMhodPicture)
        return true;

    const auto id = static_cast<std::int32_t>(DbU32(APos + 16));
    const auto offset = static_cast<std::int32_t>(DbU32(APos + 20));
    const bool isPreview = FPreviewChosen && id == FThumbInfo.FormatId;
    if (id == FExportInfo.FormatId) {
        std::string text;
        ReadStringMhod(child, text);
        if (!text.empty()) {
            if (IsOriginalFormat(id)) {
                photo.FOriginal = std::move(text);
            } else {
                photo.FOffset = offset;
                // A size past 2 GiB is impossible; it stays the largest one, never negative.
                photo.FSize = static_cast<std::int32_t>(std::min<std::uint32_t>(DbU32(APos + 24), INT32_MAX));
                // Padding columns and rows are the picture's offsets inside its slot.
                photo.FRegion = {DbU16(APos + 30), DbU16(APos + 28), DbU16(APos + 34), DbU16(APos + 32)};
                photo.FFileIndex = FileNumberOf(text);
                if (photo.FFileIndex > FExportInfo.FileCount)
                    FExportInfo.FileCount = photo.FFileIndex;
            }
            ++ARefs;
            // A device that stores one picture size uses it for both: the one reference is
            // the export picture and the preview.
            if (isPreview) {
                photo.FThumbOffset = offset;
                ++ARefs;
            }
            return true;
        }
    }
    if (isPreview) {
        photo.FThumbOffset = offset;
        ++ARefs;
    }
    return true;
}

std::int64_t TPhotoDbReader::ReadStringMhod(std::int64_t APos, std::string& AText)
{
    if (!ChunkIs(APos, cMhodRead, "mhod"))
        return 0;
    const std::int64_t totalLength = DbU32(APos + 8);
    const std::uint16_t type = DbU16(APos + 12);
    if (type != cMhodUtf8String && type != cMhodUtf16String)
        return totalLength;
    // A string that runs past the end of the data reads as no string.
    AText.clear();
    const std::int64_t head = APos + DbU32(APos + 4);
    if (!ChunkFits(head, cStringHead))
        return totalLength;
    const std::int64_t length = DbU32(head);
    if (!ChunkFits(head + cStringHead, length))
        return totalLength;
    const auto start = static_cast<std::size_t>(head + cStringHead);
    const auto count = static_cast<std::size_t>(length);
    AText = type == cMhodUtf8String ? FDb.Utf8(start, count) : FDb.Utf16Le(start, count);
    return totalLength;
}

bool TPhotoDbReader::ReadAlbumList(std::int64_t ASection, std::int64_t AHeaderLength)
{
    const std::int64_t list = ASection + AHeaderLength;
    if (!ChunkIs(list, cListRead, "mhla")) {
        FLib.AddLog("MHLA Err");
        return false;
    }
    FAlbums.Clear();
    const std::uint32_t albumCount = DbU32(list + 8);
    std::int64_t pos = list + DbU32(list + 4);
    for (std::uint32_t i = 0; i < albumCount; ++i) {
        if (!ChunkFits(pos, cAlbumRead) || !WalkStep())
            break;
        const std::int64_t headerLength = DbU32(pos + 4);
        const std::int64_t totalLength = DbU32(pos + 8);
        const std::uint32_t itemCount = DbU32(pos + 16);

        std::string name;
        std::int64_t q = pos + headerLength;
        std::int64_t length = ReadStringMhod(q, name);
        if (!name.empty()) {
            TPhotoAlbumItem& album = FAlbums.Add();
            album.FName = std::move(name);
            // The album's other string mhods follow its name; its items follow the last one.
            while (length > 0 && WalkStep()) {
                q += length;
                std::string ignored;
                length = ReadStringMhod(q, ignored);
            }
            for (std::uint32_t k = 0; k < itemCount; ++k) {
                if (!ChunkFits(q, cMhiaRead) || !WalkStep())
                    break;
                if (FDb.TagIs(static_cast<std::size_t>(q), "mhia"))
                    album.FImageIds.push_back(DbU32(q + 16));
                const std::int64_t itemLength = DbU32(q + 8);
                if (itemLength == 0)
                    break;
                q += itemLength;
            }
        }
        if (totalLength == 0)
            break;
        pos += totalLength;
    }
    return true;
}

void TPhotoDbReader::MapAlbums()
{
    if (FAlbums.Count() == 0)
        return;
    const int photoCount = FPhotos.Count();
    TPhotoAlbumItem& whole = FAlbums.Items(0);
    whole.ClearPhotoIndexes();
    whole.FPhotoIndexes.reserve(static_cast<std::size_t>(photoCount));
    for (int i = 0; i < photoCount; ++i)
        whole.AddPhotoIndex(i);
    for (int a = 1; a < FAlbums.Count(); ++a) {
        TPhotoAlbumItem& album = FAlbums.Items(a);
        album.ClearPhotoIndexes();
        for (const std::uint32_t id : album.FImageIds) {
            const int index = FPhotos.FindById(id);
            if (index < 0)
                continue;
            album.AddPhotoIndex(index);
            FPhotos.Items(index).FAlbumIndex = a;
        }
    }
}

bool TPhotoDbReader::Read()
{
    try {
        if (!ChunkIs(0, cMhfdRead, "mhfd")) {
            FLib.AddLog("MHFD Err");
            return false;
        }
        const auto sectionCount = static_cast<std::int32_t>(DbU32(20));
        if (sectionCount <= 0) {
            MapAlbums();
            FLib.SetPreviewSize();
            return false;
        }
        bool result = false;
        std::int64_t pos = DbU32(4);
        for (std::int32_t i = 0; i < sectionCount; ++i) {
            if (!ChunkFits(pos, cSectionRead) || !WalkStep())
                break;
            const std::int64_t headerLength = DbU32(pos + 4);
            const std::int64_t totalLength = DbU32(pos + 8);
            const std::uint32_t type = DbU32(pos + 12);
            if (type == cImageListSection) {
                result = ReadImageList(pos, headerLength);
                if (!result)
                    return false;
            } else if (type == cAlbumListSection) {
                if (!ReadAlbumList(pos, headerLength))
                    return result;
            }
            if (totalLength == 0)
                break;
            pos += totalLength;
        }
        MapAlbums();
        FLib.SetPreviewSize();
        return result;
    } catch (const std::exception& e) {
        // Every read is checked before it is made; what still arrives here is an allocation
        // failure or a fault of this reader, and it ends the read like a damaged file.
        FLib.AddLog(std::string("Photo Database: ") + e.what());
        return false;
    }
}

} // namespace

bool TIpodPhotoDb::ReadPhotoDatabase()
{
    TMemoryStream stream;
    if (FDevice == nullptr || !FDevice->LoadPhotoDb(stream)) {
        AddLog("Read DB fail: " + (FDevice != nullptr ? FDevice->Log() : std::string()));
        return false;
    }
    return ReadPhotoDatabaseStream(stream);
}

bool TIpodPhotoDb::ReadPhotoDatabaseStream(const TMemoryStream& AStream)
{
    TPhotoDbReader reader(*this, AStream);
    return reader.Read();
}

} // namespace melodrift
