/*
 * Builds picture files byte by byte for tests. TTiffBuilder appends a header, directories and data
 * blocks to one growing string and returns the offsets of fields, so an offset can be patched in
 * once its target has been placed. AddCameraDirectories writes the main directory and, when there
 * is a thumbnail, a second directory. BuildExifTiff and EncodeCameraTiff then append the thumbnail
 * JPEG and patch its offset. EncodeCameraJpeg splices that TIFF block into a JPEG as an APP1
 * segment. PNG output uses zlib's compress2 and crc32; GIF output uses a fixed 3-3-2 palette and
 * LZW data that is valid but never compressed.
 */
#include "support/CameraRollWriter.h"

#include "support/ThumbEncoders.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace melodrift::test {

namespace {

// TIFF field types.
constexpr std::uint16_t cTypeAscii = 2;
constexpr std::uint16_t cTypeShort = 3;
constexpr std::uint16_t cTypeLong = 4;

// TIFF and EXIF tags.
constexpr std::uint16_t cTagImageWidth = 256;
constexpr std::uint16_t cTagImageLength = 257;
constexpr std::uint16_t cTagBitsPerSample = 258;
constexpr std::uint16_t cTagCompression = 259;
constexpr std::uint16_t cTagPhotometric = 262;
constexpr std::uint16_t cTagMake = 271;
constexpr std::uint16_t cTagStripOffsets = 273;
constexpr std::uint16_t cTagOrientation = 274;
constexpr std::uint16_t cTagSamplesPerPixel = 277;
constexpr std::uint16_t cTagRowsPerStrip = 278;
constexpr std::uint16_t cTagStripByteCounts = 279;
constexpr std::uint16_t cTagJpegOffset = 513; // JPEGInterchangeFormat
constexpr std::uint16_t cTagJpegLength = 514; // JPEGInterchangeFormatLength

constexpr char cMake[] = "Melodrift Test Camera"; // with its terminating zero

// Low byte first: 0x1234 becomes the bytes 34 12.
void PutLe16(std::string& AOut, std::uint16_t AValue)
{
    AOut.push_back(static_cast<char>(AValue & 0xFF));
    AOut.push_back(static_cast<char>(AValue >> 8));
}

void PutLe32(std::string& AOut, std::uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AOut.push_back(static_cast<char>(AValue >> (8 * i) & 0xFF));
}

// Most significant byte first: PNG lengths and CRCs always use this order, and big-endian TIFF
// data uses it too.
void PutBe32(std::string& AOut, std::uint32_t AValue)
{
    for (int i = 3; i >= 0; --i)
        AOut.push_back(static_cast<char>(AValue >> (8 * i) & 0xFF));
}

// One directory entry; Value holds its bytes in the file's byte order.
struct TTiffEntry
{
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    // Count is the number of values of Type, not a byte count; BitsPerSample has Count 3 and a
    // 6-byte Value.
    std::uint32_t Count = 0;
    std::string Value;
};

// Lays out a TIFF structure: a header, directories and data blocks, each at the end so far.
class TTiffBuilder
{
public:
    // The header is 8 bytes: the byte order mark, the magic 42, and the offset 8 of the first
    // directory. The first AddDirectory therefore lands exactly at 8, which is already even, so no
    // padding is added.
    explicit TTiffBuilder(bool ABigEndian) : FBig(ABigEndian)
    {
        FBytes = FBig ? "MM" : "II";
        FBytes += Short(42);
        FBytes += Long(8);
    }

    // With FBig, 42 becomes 00 2A; otherwise it becomes 2A 00.
    std::string Short(std::uint16_t AValue) const
    {
        std::string out;
        out.push_back(static_cast<char>(FBig ? AValue >> 8 : AValue & 0xFF));
        out.push_back(static_cast<char>(FBig ? AValue & 0xFF : AValue >> 8));
        return out;
    }
    std::string Long(std::uint32_t AValue) const
    {
        std::string out;
        if (FBig)
            PutBe32(out, AValue);
        else
            PutLe32(out, AValue);
        return out;
    }
    // A one-value entry whose 2 bytes AddDirectory later left-justifies in the 4-byte field,
    // padding with zeros.
    TTiffEntry ShortEntry(std::uint16_t ATag, std::uint16_t AValue) const
    {
        return {ATag, cTypeShort, 1, Short(AValue)};
    }
    TTiffEntry LongEntry(std::uint16_t ATag, std::uint32_t AValue) const
    {
        return {ATag, cTypeLong, 1, Long(AValue)};
    }

    // Where a directory was written: the offset of each entry's value field and of the field
    // that names the next directory (0 until patched).
    struct TDirectory
    {
        std::vector<std::uint16_t> Tags;
        std::vector<std::size_t> ValueFields;
        std::size_t NextField = 0;

        // If the tag is missing, std::find yields end, so at equals Tags.size() and ValueFields.at
        // throws std::out_of_range; callers ask only for tags they wrote.
        std::size_t FieldOf(std::uint16_t ATag) const
        {
            const auto at = std::find(Tags.begin(), Tags.end(), ATag) - Tags.begin();
            return ValueFields.at(static_cast<std::size_t>(at));
        }
    };

    // Appends a directory (entries sorted by tag) and the values that do not fit its fields.
    TDirectory AddDirectory(const std::vector<TTiffEntry>& AEntries)
    {
        // Directories start on an even offset, so each directory starts on a word boundary.
        Align();
        TDirectory directory;
        const std::size_t start = FBytes.size();
        // The first byte after this directory is where out-of-line values go: 2 count bytes, 12
        // per entry, and 4 for the next-directory offset. For example, 3 entries at offset 100
        // give 100 + 2 + 36 + 4 = 142.
        std::size_t extra = start + 2 + 12 * AEntries.size() + 4;
        std::string tail;
        FBytes += Short(static_cast<std::uint16_t>(AEntries.size()));
        for (const TTiffEntry& entry : AEntries) {
            FBytes += Short(entry.Tag);
            FBytes += Short(entry.Type);
            FBytes += Long(entry.Count);
            directory.Tags.push_back(entry.Tag);
            // Each entry's value-field offset is recorded so FieldOf can find it for a later
            // Patch.
            directory.ValueFields.push_back(FBytes.size());
            // Values of up to 4 bytes sit in the field itself, zero-padded.
            if (entry.Value.size() <= 4) {
                std::string field = entry.Value;
                field.resize(4, '\0');
                FBytes += field;
            } else {
                // A longer value's field holds the value's offset in the tail. The tail is padded
                // to even length after each value, so the next value also starts on a word
                // boundary.
                FBytes += Long(static_cast<std::uint32_t>(extra + tail.size()));
                tail += entry.Value;
                if (tail.size() % 2 != 0)
                    tail.push_back('\0');
            }
        }
        // The next-directory field is written as 0, which ends the chain unless a caller patches
        // it.
        directory.NextField = FBytes.size();
        FBytes += Long(0);
        FBytes += tail;
        return directory;
    }

    // Appends a data block at a word boundary; its offset.
    std::size_t AddData(const std::string& AData)
    {
        Align();
        const std::size_t offset = FBytes.size();
        FBytes += AData;
        return offset;
    }

    // Overwrites 4 bytes in the file's byte order without changing the size, so patching never
    // shifts any recorded offset.
    void Patch(std::size_t AField, std::uint32_t AValue) { FBytes.replace(AField, 4, Long(AValue)); }

    const std::string& Bytes() const { return FBytes; }

private:
    void Align()
    {
        if (FBytes.size() % 2 != 0)
            FBytes.push_back('\0');
    }

    bool FBig;
    std::string FBytes;
};

// The main directory's Make and Orientation, then the directory of the thumbnail (offset
// patched once the thumbnail is placed). AExtra are further entries of the main directory.
void AddCameraDirectories(TTiffBuilder& ABuilder, const TCameraExif& AExif, std::vector<TTiffEntry> AExtra,
                          TTiffBuilder::TDirectory& AMain, std::size_t& AThumbOffsetField,
                          std::string& AThumbJpeg)
{
    // The caller's extra entries are merged with Make and Orientation and then sorted, because a
    // TIFF directory lists its tags in ascending order.
    std::vector<TTiffEntry> entries = std::move(AExtra);
    entries.push_back({cTagMake, cTypeAscii, sizeof(cMake), std::string(cMake, sizeof(cMake))});
    if (AExif.Orientation != 0)
        entries.push_back(ABuilder.ShortEntry(cTagOrientation, AExif.Orientation));
    std::sort(entries.begin(), entries.end(),
              [](const TTiffEntry& ALeft, const TTiffEntry& ARight) { return ALeft.Tag < ARight.Tag; });
    AMain = ABuilder.AddDirectory(entries);

    // The outputs are reset so that, without a thumbnail, the caller sees an empty JPEG and does
    // nothing further.
    AThumbOffsetField = 0;
    AThumbJpeg.clear();
    if (AExif.Thumbnail.Empty())
        return;
    AThumbJpeg = EncodeEmbeddedJpeg(AExif.Thumbnail);
    // Predicts where AddDirectory will put the thumbnail directory, adding the one pad byte its
    // Align adds on an odd size. For example, a size of 137 gives 138. Patching first is allowed
    // because Patch keeps the size.
    const std::size_t thumbDirectory = ABuilder.Bytes().size() + ABuilder.Bytes().size() % 2;
    ABuilder.Patch(AMain.NextField, static_cast<std::uint32_t>(thumbDirectory));
    // The JPEG offset is a placeholder 0 here; the caller patches it after placing the JPEG bytes
    // with AddData.
    const TTiffBuilder::TDirectory thumb = ABuilder.AddDirectory(
        {ABuilder.ShortEntry(cTagCompression, 6), ABuilder.LongEntry(cTagJpegOffset, 0),
         ABuilder.LongEntry(cTagJpegLength, static_cast<std::uint32_t>(AThumbJpeg.size()))});
    AThumbOffsetField = thumb.FieldOf(cTagJpegOffset);
}

void RequirePicture(const TImage& APicture, const char* AWhat)
{
    if (APicture.Empty())
        throw std::invalid_argument(std::string(AWhat) + " needs a picture");
}

// PNG chunk: length, type, data, CRC of type and data.
void PutPngChunk(std::string& AOut, const char* AType, const std::string& AData)
{
    // The length covers only the data; the CRC covers the type and the data, starting from a crc32
    // seed of 0.
    PutBe32(AOut, static_cast<std::uint32_t>(AData.size()));
    const std::string typed = std::string(AType, 4) + AData;
    AOut += typed;
    PutBe32(AOut, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(typed.data()),
                                                   static_cast<uInt>(typed.size()))));
}

// Rounds each channel to the nearest palette step: red and green to 0..7, blue to 0..3. For
// example, 255 gives (1785 + 127) / 255 = 7, and 128 gives 1023 / 255 = 4. White maps to 7<<5 |
// 7<<2 | 3 = 255, the palette's last entry.
std::uint8_t GifIndex(const std::uint8_t* APixel)
{
    const unsigned red = (APixel[0] * 7u + 127u) / 255u;
    const unsigned green = (APixel[1] * 7u + 127u) / 255u;
    const unsigned blue = (APixel[2] * 3u + 127u) / 255u;
    return static_cast<std::uint8_t>(red << 5 | green << 2 | blue);
}

// LZW data of one frame at 8 bits a pixel. Each pixel is sent as its own code and the table
// is cleared before it could outgrow 9-bit codes: valid for every decoder, never compressed.
std::string GifLzw(const TImage& AFrame)
{
    // Codes 256 and 257 are clear and end, so new table entries start at 258. Each pixel code
    // makes a decoder add one entry, so 250 codes per table keep the next free code at most 507,
    // below 512, and the code size stays 9 bits.
    constexpr unsigned cClear = 256;
    constexpr unsigned cEnd = 257;
    constexpr int cCodesPerTable = 250;
    std::string bytes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    // Packs 9-bit codes least significant bit first; at most 7 leftover bits plus 9 new ones are
    // ever held in bits.
    auto put = [&](unsigned ACode) {
        bits |= ACode << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            bytes.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    int inTable = 0;
    put(cClear);
    for (int y = 0; y < AFrame.Height(); ++y)
        for (int x = 0; x < AFrame.Width(); ++x) {
            if (inTable == cCodesPerTable) {
                put(cClear);
                inTable = 0;
            }
            put(GifIndex(AFrame.Pixel(x, y)));
            ++inTable;
        }
    put(cEnd);
    // Flushes the last partial byte, zero-filled above its used bits.
    if (bitCount > 0)
        bytes.push_back(static_cast<char>(bits & 0xFF));

    std::string out;
    // With a minimum code size of 8, the first codes are 9 bits wide, matching put.
    out.push_back(8); // minimum code size
    // The data is split into sub-blocks of at most 255 bytes, each with a length prefix, and a
    // zero-length block ends the image data.
    for (std::size_t i = 0; i < bytes.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - i);
        out.push_back(static_cast<char>(n));
        out.append(bytes, i, n);
    }
    out.push_back(0);
    return out;
}

} // namespace

// The thumbnail JPEG follows both directories, and its offset is patched into the thumbnail
// directory afterwards.
std::string BuildExifTiff(const TCameraExif& AExif)
{
    TTiffBuilder builder(AExif.BigEndian);
    TTiffBuilder::TDirectory main;
    std::size_t thumbOffsetField = 0;
    std::string thumbJpeg;
    AddCameraDirectories(builder, AExif, {}, main, thumbOffsetField, thumbJpeg);
    if (!thumbJpeg.empty())
        builder.Patch(thumbOffsetField, static_cast<std::uint32_t>(builder.AddData(thumbJpeg)));
    return builder.Bytes();
}

std::string SpliceExifSegment(const std::string& AJpeg, const std::string& ATiff)
{
    // The input must begin with the start-of-image marker FF D8.
    if (AJpeg.size() < 2 || static_cast<std::uint8_t>(AJpeg[0]) != 0xFF ||
        static_cast<std::uint8_t>(AJpeg[1]) != 0xD8)
        throw std::invalid_argument("SpliceExifSegment needs a JPEG");
    // The APP1 length counts its own 2 length bytes, the 6-byte "Exif\0\0" prefix and the TIFF
    // data, but not the FF E1 marker; it must fit in 16 bits.
    const std::size_t length = 2 + 6 + ATiff.size();
    if (length > 0xFFFF)
        throw std::invalid_argument("EXIF data too long for one APP1 segment");
    std::string out = AJpeg.substr(0, 2);
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(0xE1));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out.append("Exif\0\0", 6);
    out += ATiff;
    // Everything after the start-of-image marker is copied unchanged, so the new segment comes
    // before any segment already in the file.
    out.append(AJpeg, 2);
    return out;
}

std::string EncodeCameraJpeg(const TImage& APicture, const TCameraExif& AExif)
{
    RequirePicture(APicture, "EncodeCameraJpeg");
    return SpliceExifSegment(EncodeEmbeddedJpeg(APicture), BuildExifTiff(AExif));
}

std::string EncodeCameraTiff(const TImage& APicture, const TCameraExif& AExif)
{
    RequirePicture(APicture, "EncodeCameraTiff");
    TTiffBuilder builder(AExif.BigEndian);
    const auto width = static_cast<std::uint32_t>(APicture.Width());
    const auto height = static_cast<std::uint32_t>(APicture.Height());
    // Three shorts are 6 bytes, more than a field holds, so AddDirectory puts them in the
    // directory's tail.
    const std::string bits = builder.Short(8) + builder.Short(8) + builder.Short(8);
    std::vector<TTiffEntry> entries{
        builder.LongEntry(cTagImageWidth, width),
        builder.LongEntry(cTagImageLength, height),
        {cTagBitsPerSample, cTypeShort, 3, bits},
        builder.ShortEntry(cTagCompression, 1),
        builder.ShortEntry(cTagPhotometric, 2),
        builder.LongEntry(cTagStripOffsets, 0),
        builder.ShortEntry(cTagSamplesPerPixel, 3),
        builder.LongEntry(cTagRowsPerStrip, height),
        builder.LongEntry(cTagStripByteCounts, static_cast<std::uint32_t>(APicture.ByteSize())),
    };
    TTiffBuilder::TDirectory main;
    std::size_t thumbOffsetField = 0;
    std::string thumbJpeg;
    AddCameraDirectories(builder, AExif, std::move(entries), main, thumbOffsetField, thumbJpeg);
    // The thumbnail goes first, near the start of the file, where cameras put it.
    if (!thumbJpeg.empty())
        builder.Patch(thumbOffsetField, static_cast<std::uint32_t>(builder.AddData(thumbJpeg)));
    // The pixel buffer becomes a single strip after the thumbnail, and its offset replaces the
    // placeholder 0 of StripOffsets.
    const std::string pixels(reinterpret_cast<const char*>(APicture.Data()), APicture.ByteSize());
    const std::size_t stripOffset = builder.AddData(pixels);
    builder.Patch(main.FieldOf(cTagStripOffsets), static_cast<std::uint32_t>(stripOffset));
    return builder.Bytes();
}

std::string EncodeBmp(const TImage& APicture)
{
    RequirePicture(APicture, "EncodeBmp");
    // Each row is width × 3 bytes rounded up to a multiple of 4; for example, width 5 gives 15,
    // which becomes 16.
    const std::size_t rowBytes = (static_cast<std::size_t>(APicture.Width()) * 3 + 3) / 4 * 4;
    const std::size_t pixelBytes = rowBytes * static_cast<std::size_t>(APicture.Height());
    std::string out = "BM";
    // The file size is the 54 header bytes (a 14-byte file header and a 40-byte info header) plus
    // the pixels; the third field repeats 54 as the pixel data offset.
    PutLe32(out, static_cast<std::uint32_t>(54 + pixelBytes));
    PutLe32(out, 0);
    PutLe32(out, 54);
    PutLe32(out, 40);
    PutLe32(out, static_cast<std::uint32_t>(APicture.Width()));
    PutLe32(out, static_cast<std::uint32_t>(APicture.Height())); // positive: bottom-up
    PutLe16(out, 1);
    PutLe16(out, 24);
    PutLe32(out, 0); // no compression
    PutLe32(out, static_cast<std::uint32_t>(pixelBytes));
    PutLe32(out, 2835); // 72 dpi
    PutLe32(out, 2835);
    PutLe32(out, 0);
    PutLe32(out, 0);
    // Rows go out last row first, each pixel reordered to blue, green, red, with the row's padding
    // left as zeros.
    for (int y = APicture.Height() - 1; y >= 0; --y) {
        std::string row(rowBytes, '\0');
        for (int x = 0; x < APicture.Width(); ++x) {
            const std::uint8_t* p = APicture.Pixel(x, y);
            row[static_cast<std::size_t>(x) * 3] = static_cast<char>(p[2]);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>(p[1]);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>(p[0]);
        }
        out += row;
    }
    return out;
}

std::string EncodePng(const TImage& APicture)
{
    RequirePicture(APicture, "EncodePng");
    std::string raw;
    // Each row gains a leading filter byte, so the buffer needs Stride + 1 bytes per row.
    raw.reserve((APicture.Stride() + 1) * static_cast<std::size_t>(APicture.Height()));
    for (int y = 0; y < APicture.Height(); ++y) {
        raw.push_back('\0'); // filter type None
        raw.append(reinterpret_cast<const char*>(APicture.Row(y)), APicture.Stride());
    }
    // compressBound gives the worst-case size; compress2 replaces packedSize with the real size,
    // which the resize then keeps.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib could not compress the PNG data");
    packed.resize(packedSize);

    std::string header;
    PutBe32(header, static_cast<std::uint32_t>(APicture.Width()));
    PutBe32(header, static_cast<std::uint32_t>(APicture.Height()));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter set, no interlace
    // The fixed 8-byte PNG signature.
    std::string out("\x89PNG\r\n\x1A\n", 8);
    PutPngChunk(out, "IHDR", header);
    PutPngChunk(out, "IDAT", packed);
    PutPngChunk(out, "IEND", "");
    return out;
}

std::string EncodeGif(const std::vector<TImage>& AFrames)
{
    // Every frame must be non-empty and the size of the first, because only one screen size is
    // written.
    if (AFrames.empty())
        throw std::invalid_argument("EncodeGif needs a frame");
    const int width = AFrames.front().Width();
    const int height = AFrames.front().Height();
    for (const TImage& frame : AFrames)
        if (frame.Empty() || frame.Width() != width || frame.Height() != height)
            throw std::invalid_argument("EncodeGif needs frames of one size");

    std::string out = "GIF89a";
    PutLe16(out, static_cast<std::uint16_t>(width));
    PutLe16(out, static_cast<std::uint16_t>(height));
    out.push_back(static_cast<char>(0xF7)); // global palette of 256 colours, 8-bit resolution
    out.push_back(0);                       // background colour
    out.push_back(0);                       // no aspect ratio
    // Entry i is the inverse of GifIndex: the top 3 bits scale 0..7 and the middle 3 bits scale
    // 0..7 to 0..255 with rounding, and the low 2 bits scale 0..3. So i = 255 gives white, and
    // pure colours come back exactly.
    for (unsigned i = 0; i < 256; ++i) {
        out.push_back(static_cast<char>(((i >> 5) * 255 + 3) / 7));
        out.push_back(static_cast<char>(((i >> 2 & 7) * 255 + 3) / 7));
        out.push_back(static_cast<char>((i & 3) * 255 / 3));
    }
    // The looping application extension is written only for animations.
    if (AFrames.size() > 1) {
        out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop for ever
    }
    for (const TImage& frame : AFrames) {
        out += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8); // 0.1 s a frame, no transparency
        // An image descriptor at position 0,0 covering the whole screen.
        out.push_back(0x2C);
        PutLe16(out, 0);
        PutLe16(out, 0);
        PutLe16(out, static_cast<std::uint16_t>(width));
        PutLe16(out, static_cast<std::uint16_t>(height));
        out.push_back(0); // no local palette, not interlaced
        out += GifLzw(frame);
    }
    // The GIF trailer.
    out.push_back(0x3B);
    return out;
}

} // namespace melodrift::test
