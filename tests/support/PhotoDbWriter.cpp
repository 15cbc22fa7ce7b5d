/*
 * Assembles a Photo Database image from the images and albums queued by AddImage, AddDeviceImage
 * and AddAlbum, and lays their pictures out in per-format thumbnail files. Build first runs Place,
 * which fills each picture reference's unset offset, text and size and, when WriteThumbFiles is
 * on, copies its bytes into FThumbFiles. Only then are the mhii, album and mhif chunks serialized,
 * so the database names the same offsets the files use. Every chunk starts from Begin and gets its
 * total length from Close once its children are appended. WriteTo runs Build and writes the
 * database and the thumbnail files through a TDeviceTreeWriter.
 */
#include "support/PhotoDbWriter.h"

#include "support/ItunesDbWriter.h"

#include <algorithm>
#include <set>

namespace melodrift::test {

namespace {

// Header lengths of the fixed-size chunks; the three list chunks share one length.
constexpr std::uint32_t cSectionHeader = 0x60;
constexpr std::uint32_t cListHeader = 0x5C; // mhli, mhla, mhlf
constexpr std::uint32_t cMhodHeader = 0x18;
constexpr std::uint32_t cMhiaLength = 0x28;
constexpr std::uint32_t cMhifLength = 0x7C;
constexpr std::uint32_t cStringHead = 12;
// Encoding codes written into a string mhod's head: 1 for type 1 strings, which stay UTF-8, and 2
// for every other type.
constexpr std::uint32_t cUtf8Encoding = 1;
constexpr std::uint32_t cUtf16Encoding = 2;
constexpr std::uint16_t cMhodUtf16String = 3;
// An embedded-JPEG picture has no fixed size; a pattern picture of that format gets this many.
constexpr std::uint32_t cPatternJpegSize = 4096;

// Appends the low byte first, so 0x5C becomes 5C 00 00 00.
void AppendLe32(std::string& ABytes, std::uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        ABytes += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// Overwrites two bytes in place; AOffset + 1 must already lie inside ABytes.
void PutLe16(std::string& ABytes, std::size_t AOffset, std::uint16_t AValue)
{
    ABytes[AOffset] = static_cast<char>(AValue & 0xFF);
    ABytes[AOffset + 1] = static_cast<char>(AValue >> 8);
}

// A chunk header: tag, header length, total length (set by Close), zeros to the header length.
std::string Begin(std::string_view ATag, std::uint32_t AHeaderLength)
{
    std::string chunk(ATag);
    AppendLe32(chunk, AHeaderLength);
    AppendLe32(chunk, 0);
    // Headers shorter than 12 bytes still keep the tag and both length fields. The total at offset
    // 8 stays zero until Close sets it.
    chunk.resize(std::max<std::size_t>(AHeaderLength, 12), '\0');
    return chunk;
}

std::string Close(std::string AChunk)
{
    // The total covers the header and everything appended after it, so Close must run after the
    // last child has been added.
    PutLe32(AChunk, 8, static_cast<std::uint32_t>(AChunk.size()));
    return AChunk;
}

// A string mhod: the 12-byte head (length, encoding, 0) and the text, padded to 4 bytes.
std::string StringMhod(std::uint16_t AType, std::string_view AUtf8)
{
    // Only type 1 strings stay UTF-8; every other type is converted to UTF-16LE.
    const bool utf8 = AType == cPhotoMhodString;
    const std::string text = utf8 ? std::string(AUtf8) : Utf16LeBytes(AUtf8);
    std::string mhod = Begin("mhod", cMhodHeader);
    PutLe16(mhod, 12, AType);
    // The length field counts the text bytes before padding. For "Album" in UTF-8 it is 5, and the
    // mhod grows to 0x18 + 12 + 5 = 41 bytes, which pads to 44.
    AppendLe32(mhod, static_cast<std::uint32_t>(text.size()));
    AppendLe32(mhod, utf8 ? cUtf8Encoding : cUtf16Encoding);
    AppendLe32(mhod, 0);
    mhod += text;
    mhod.resize((mhod.size() + 3) / 4 * 4, '\0');
    return Close(std::move(mhod));
}

// An explicit ImageSize wins. Otherwise the size comes from the given pixels, or is
// cPatternJpegSize when there are none, as for format 1081, whose table size is 0.
std::uint32_t PictureSize(const TPhotoDbChild& AChild)
{
    if (AChild.Format.ImageSize != 0)
        return AChild.Format.ImageSize;
    return AChild.Pixels.empty() ? cPatternJpegSize : static_cast<std::uint32_t>(AChild.Pixels.size());
}

// Place gives children in these formats no thumbnail slot.
bool IsOriginalFormat(std::int32_t AId)
{
    return AId == 4005 || AId == 4006 || AId == 4036;
}

// Fields in order: id, width, height, padding columns, padding rows, image size. Most sizes are
// width x height x 2. Format 3004 counts its 18 padding rows: 56 x (55 + 18) x 2 = 8176.
const TPhotoFormat cKnownFormats[] = {
    {1009, 42, 30, 0, 0, 42 * 30 * 2},
    {1013, 220, 176, 0, 0, 220 * 176 * 2},
    {1015, 130, 88, 0, 0, 130 * 88 * 2},
    {1019, 720, 480, 0, 0, 691200},
    {1023, 176, 132, 0, 0, 176 * 132 * 2},
    {1032, 42, 37, 0, 0, 42 * 37 * 2},
    {1024, 320, 240, 0, 0, 320 * 240 * 2},
    {1036, 50, 41, 0, 0, 50 * 41 * 2},
    {1066, 64, 64, 0, 0, 64 * 64 * 2},
    {1067, 720, 480, 0, 0, 518400},
    {1068, 128, 128, 0, 0, 128 * 128 * 2},
    {1078, 80, 80, 0, 0, 80 * 80 * 2},
    {1081, 640, 480, 0, 0, 0},
    {3004, 56, 55, 0, 18, 56 * 73 * 2},
    {3005, 320, 320, 0, 0, 320 * 320 * 2},
    {3008, 640, 480, 0, 0, 640 * 480 * 2},
    {3011, 80, 79, 0, 0, 80 * 79 * 2},
    {3113, 112, 112, 0, 0, 112 * 112 * 2},
};

} // namespace

std::vector<TPhotoFormat> PhotoDeviceFormats(TPhotoDevice ADevice)
{
    // An enumerator the switch does not name leaves ids empty, so the result is empty.
    std::vector<std::int32_t> ids;
    switch (ADevice) {
    case TPhotoDevice::pdIpodPhoto:
        ids = {1019, 1013, 1015, 1009};
        break;
    case TPhotoDevice::pdNano:
        ids = {1023, 1032};
        break;
    case TPhotoDevice::pdVideo:
        ids = {1019, 1024, 1015, 1036};
        break;
    case TPhotoDevice::pdClassic:
        ids = {1067, 1024, 1068, 1066};
        break;
    case TPhotoDevice::pdTouch:
        ids = {3008, 3005, 3011, 3004};
        break;
    case TPhotoDevice::pdJpeg:
        ids = {1081, 1078};
        break;
    }
    std::vector<TPhotoFormat> formats;
    formats.reserve(ids.size());
    // Each id is looked up in cKnownFormats. This order is the order in which AddDeviceImage adds
    // the pictures.
    for (const std::int32_t id : ids)
        formats.push_back(PhotoFormat(id));
    return formats;
}

TPhotoFormat PhotoFormat(std::int32_t AFormatId)
{
    for (const TPhotoFormat& format : cKnownFormats)
        if (format.FormatId == AFormatId)
            return format;
    // An unknown id keeps every size and padding at 0, so PictureSize falls back to the pixels or
    // to the pattern size.
    TPhotoFormat format;
    format.FormatId = AFormatId;
    return format;
}

std::string ThumbFileName(std::int32_t AFormatId, std::int32_t AFileIndex)
{
    // (1019, 1) gives "F1019_1.ithmb".
    return "F" + std::to_string(AFormatId) + "_" + std::to_string(AFileIndex) + ".ithmb";
}

TPhotoDbChild& TPhotoDbImage::AddPicture(const TPhotoFormat& AFormat, std::string APixels)
{
    // The returned reference points into Children. A later Add call that makes the vector
    // reallocate invalidates it.
    TPhotoDbChild& child = Children.emplace_back();
    child.MhodType = cPhotoMhodPicture;
    child.Format = AFormat;
    child.Pixels = std::move(APixels);
    return child;
}

TPhotoDbChild& TPhotoDbImage::AddOriginal(std::string ALocation)
{
    TPhotoDbChild& child = Children.emplace_back();
    child.MhodType = cPhotoMhodOriginal;
    // Place skips type 5 children, so the location stays as given. BuildImage writes offset 0
    // unless Offset was set.
    child.Format.FormatId = 1;
    child.Text = std::move(ALocation);
    child.NoPixels = true;
    return child;
}

TPhotoDbChild& TPhotoDbImage::AddString(std::string AText)
{
    TPhotoDbChild& child = Children.emplace_back();
    child.MhodType = cPhotoMhodString;
    child.Text = std::move(AText);
    child.NoPixels = true;
    return child;
}

TPhotoDbImage& TPhotoDbWriter::AddImage(std::uint32_t AId)
{
    // The reference points into FImages and is invalidated when a later AddImage reallocates the
    // vector.
    TPhotoDbImage& image = FImages.emplace_back();
    image.Id = AId;
    return image;
}

TPhotoDbImage& TPhotoDbWriter::AddDeviceImage(std::uint32_t AId, TPhotoDevice ADevice)
{
    TPhotoDbImage& image = AddImage(AId);
    for (const TPhotoFormat& format : PhotoDeviceFormats(ADevice))
        image.AddPicture(format);
    return image;
}

TPhotoDbAlbum& TPhotoDbWriter::AddAlbum(std::string AName, std::vector<std::uint32_t> AImageIds)
{
    TPhotoDbAlbum& album = FAlbums.emplace_back();
    album.Name = std::move(AName);
    album.ImageIds = std::move(AImageIds);
    return album;
}

void TPhotoDbWriter::Place()
{
    // Thumbnail bytes are rebuilt on each call. The offsets, texts and sizes written into the
    // children persist, so a second Build reproduces the first layout.
    FThumbFiles.clear();
    // Maps each thumbnail file name to the first byte after the pictures placed in that file so
    // far.
    std::map<std::string, std::uint32_t> ends;
    for (TPhotoDbImage& image : FImages) {
        for (TPhotoDbChild& child : image.Children) {
            // String mhods, originals and the IsOriginalFormat ids keep their fields untouched and
            // take no space.
            if (child.MhodType == cPhotoMhodString || child.MhodType == cPhotoMhodOriginal ||
                IsOriginalFormat(child.Format.FormatId))
                continue;
            const std::string name = ThumbFileName(child.Format.FormatId, child.FileIndex);
            // A NoString child keeps an empty Text, because no string mhod will carry it.
            if (child.Text.empty() && !child.NoString)
                child.Text = ":Thumbs:" + name;
            const std::uint32_t size = PictureSize(child);
            if (child.Format.ImageSize == 0)
                child.Format.ImageSize = size;
            // Unset offsets append to the file. Two 1013 pictures of 77440 bytes in F1013_1 land
            // at 0 and 77440, leaving end at 154880. A fixed offset may lie anywhere and only
            // pushes end outward.
            std::uint32_t& end = ends[name];
            if (!child.Offset)
                child.Offset = end;
            end = std::max(end, *child.Offset + size);
            // With NoPixels set or WriteThumbFiles off, the slot is still reserved, so later
            // pictures are placed as if its bytes were there.
            if (!WriteThumbFiles || child.NoPixels)
                continue;
            std::string& file = FThumbFiles[name];
            const std::string pixels =
                child.Pixels.empty() ? PatternBytes(size, static_cast<std::uint8_t>(image.Id)) : child.Pixels;
            // The file grows zero-filled to reach the slot, so gaps between fixed offsets stay
            // zero. Where slots overlap, the later picture's bytes replace the earlier ones.
            if (file.size() < *child.Offset + pixels.size())
                file.resize(*child.Offset + pixels.size(), '\0');
            std::copy(pixels.begin(), pixels.end(), file.begin() + *child.Offset);
        }
    }
}

std::string TPhotoDbWriter::BuildImage(const TPhotoDbImage& AImage) const
{
    // The child count at offset 12 includes string children; the image id goes at offset 16.
    std::string mhii = Begin("mhii", MhiiHeaderLength);
    PutLe32(mhii, 12, static_cast<std::uint32_t>(AImage.Children.size()));
    PutLe32(mhii, 16, AImage.Id);
    for (const TPhotoDbChild& child : AImage.Children) {
        // A type 1 child is a bare UTF-8 string mhod directly under the mhii, with no mhni.
        if (child.MhodType == cPhotoMhodString) {
            mhii += StringMhod(cPhotoMhodString, child.Text);
            continue;
        }
        std::string mhni = Begin("mhni", MhniHeaderLength);
        // Offset 12 counts the mhni's string children: 0 or 1.
        PutLe32(mhni, 12, child.NoString ? 0 : 1);
        PutLe32(mhni, 16, static_cast<std::uint32_t>(child.Format.FormatId));
        // Offsets and sizes come from Place, so Place must run first; a child it never placed
        // writes offset 0.
        PutLe32(mhni, 20, child.Offset.value_or(0));
        PutLe32(mhni, 24, child.Format.ImageSize);
        PutLe16(mhni, 28, child.Format.PaddingRows);
        PutLe16(mhni, 30, child.Format.PaddingColumns);
        PutLe16(mhni, 32, child.Format.Height);
        PutLe16(mhni, 34, child.Format.Width);
        if (!child.NoString)
            mhni += StringMhod(cMhodUtf16String, child.Text);
        // The nesting is an mhod of the child's type around the mhni, around the optional UTF-16
        // mhod. Each is closed innermost first, so every total includes its children.
        std::string mhod = Begin("mhod", cMhodHeader);
        PutLe16(mhod, 12, child.MhodType);
        mhod += Close(std::move(mhni));
        mhii += Close(std::move(mhod));
    }
    return Close(std::move(mhii));
}

std::string TPhotoDbWriter::BuildAlbum(const TPhotoDbAlbum& AAlbum, std::uint32_t AIndex) const
{
    std::string album = Begin("mhba", AlbumHeaderLength);
    // Offset 12 counts string mhods, offset 16 counts items including every ForeignAfter entry,
    // and offset 20 holds 0x64 plus the album's position.
    PutLe32(album, 12, static_cast<std::uint32_t>((AAlbum.NoNameMhod ? 0 : 1) + AAlbum.ExtraStrings.size()));
    PutLe32(album, 16, static_cast<std::uint32_t>(AAlbum.ImageIds.size() + AAlbum.ForeignAfter.size()));
    PutLe32(album, 20, 0x64 + AIndex);
    if (!AAlbum.NoNameMhod)
        album += StringMhod(cPhotoMhodString, AAlbum.Name);
    for (const std::string& text : AAlbum.ExtraStrings)
        album += StringMhod(cMhodUtf16String, text);
    // Each item is an mhia with the image id at offset 16. Foreign chunks follow the item whose
    // index they name, once per matching entry, so a repeated index writes two of them.
    for (std::size_t i = 0; i < AAlbum.ImageIds.size(); ++i) {
        std::string mhia = Begin("mhia", cMhiaLength);
        PutLe32(mhia, 16, AAlbum.ImageIds[i]);
        album += Close(std::move(mhia));
        for (const std::size_t after : AAlbum.ForeignAfter) {
            if (after == i) {
                std::string foreign = Begin("mhzz", cMhiaLength);
                PutLe32(foreign, 16, 0xDEADBEEFu);
                album += Close(std::move(foreign));
            }
        }
    }
    return Close(std::move(album));
}

std::string TPhotoDbWriter::Build()
{
    // Place runs first so that the image and file lists see filled offsets and sizes.
    Place();
    std::string body;
    for (const std::uint32_t type : Sections) {
        std::string list;
        // List chunks are never passed to Close. Offset 8, which holds the total length in other
        // chunks, holds their child count instead.
        if (type == 1) {
            list = Begin("mhli", cListHeader);
            PutLe32(list, 8, static_cast<std::uint32_t>(FImages.size()));
            for (const TPhotoDbImage& image : FImages)
                list += BuildImage(image);
        } else if (type == 2) {
            list = Begin("mhla", cListHeader);
            PutLe32(list, 8, static_cast<std::uint32_t>(FAlbums.size()));
            for (std::size_t i = 0; i < FAlbums.size(); ++i)
                list += BuildAlbum(FAlbums[i], static_cast<std::uint32_t>(i));
        } else {
            // The file list: one mhif per picture format.
            std::set<std::pair<std::int32_t, std::uint32_t>> formats;
            // Only type 2 children count. The set folds pictures with the same id and size into
            // one mhif and orders them by id, then by size.
            for (const TPhotoDbImage& image : FImages)
                for (const TPhotoDbChild& child : image.Children)
                    if (child.MhodType == cPhotoMhodPicture)
                        formats.emplace(child.Format.FormatId, child.Format.ImageSize);
            list = Begin("mhlf", cListHeader);
            PutLe32(list, 8, static_cast<std::uint32_t>(formats.size()));
            for (const auto& [id, size] : formats) {
                std::string mhif = Begin("mhif", cMhifLength);
                PutLe32(mhif, 16, static_cast<std::uint32_t>(id));
                PutLe32(mhif, 20, size);
                list += Close(std::move(mhif));
            }
        }
        std::string section = Begin("mhsd", cSectionHeader);
        PutLe32(section, 12, type);
        section += list;
        body += Close(std::move(section));
    }
    std::string mhfd = Begin("mhfd", MhfdHeaderLength);
    // Offset 20 holds the section count; a type repeated in Sections writes a repeated section.
    PutLe32(mhfd, 20, static_cast<std::uint32_t>(Sections.size()));
    mhfd += body;
    return Close(std::move(mhfd));
}

std::string TPhotoDbWriter::WriteTo(TDeviceTreeWriter& ATree)
{
    // Build runs before the thumbnail loop, so FThumbFiles holds this build's bytes. The Thumbs
    // folder is created even when no file goes into it.
    std::string path = ATree.WriteFile("Photos/Photo Database", Build());
    ATree.MakeFolder("Photos/Thumbs");
    for (const auto& [name, bytes] : FThumbFiles)
        ATree.WriteFile("Photos/Thumbs/" + name, bytes);
    return path;
}

} // namespace melodrift::test
