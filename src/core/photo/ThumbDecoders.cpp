// Thumbnail-file decoders: the pixel formats over byte buffers, and the TIpodPhotoDb methods
// that run them on the picture the caller has read into FStream.
#include "core/photo/ThumbDecoders.h"

#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace melodrift {
namespace thumbdecode {
namespace {

// One channel of a 16-bit pixel: its bits, moved down and cut to at most 8, then widened to
// 0..255 through a small table.
struct TChannel
{
    // Builds the lookup table for one mask. For 0xF800: Shift 11, maxValue 31, width 5, Drop 0,
    // top 31, so Widen[31] = (31 * 255 + 15) / 31 = 255. A mask wider than 8 bits, such as 0x0FFF,
    // gets Drop 4 and top 255, so the index still fits the 256 entries.
    explicit TChannel(std::uint32_t AMask)
    {
        // Only the low 16 bits of the mask count, and an empty mask makes every Get read the
        // zeroed Widen[0].
        Mask = AMask & 0xFFFFu;
        if (Mask == 0) {
            Widen.fill(0);
            return;
        }
        Shift = std::countr_zero(Mask);
        const std::uint32_t maxValue = Mask >> Shift;
        const auto width = static_cast<int>(std::bit_width(maxValue));
        Drop = width > 8 ? width - 8 : 0;
        // Top is the largest index Get can produce, because (APixel & Mask) >> Shift never exceeds
        // maxValue; the entries above it are filled with the full-scale value.
        const std::uint32_t top = maxValue >> Drop;
        // Nearest 8-bit value: a full channel (31 or 63) gives 255, 15 of 31 gives 123.
        for (std::uint32_t v = 0; v < Widen.size(); ++v)
            Widen[v] = static_cast<std::uint8_t>((std::min(v, top) * 255u + top / 2) / top);
    }
    std::uint8_t Get(std::uint32_t APixel) const { return Widen[((APixel & Mask) >> Shift) >> Drop]; }

    std::uint32_t Mask = 0;
    int Shift = 0;
    int Drop = 0;
    std::array<std::uint8_t, 256> Widen{};
};

// One pixel from its luma term and the chroma terms it shares with its neighbour, each summed in
// the order the conversion is written so that the rounding of the halves is the same.
inline void PutYuvPixel(std::uint8_t* ADst, double ALuma, double ARed, double AGreenU, double AGreenV,
                        double ABlue)
{
    ADst[0] = ClampByte(ALuma + ARed);
    ADst[1] = ClampByte(ALuma - AGreenU - AGreenV);
    ADst[2] = ClampByte(ALuma + ABlue);
}

} // namespace

// Rounds 2 * AWidth up to a multiple of 4: width 55 gives 110 bytes of pixels stored in 112, width
// 176 gives 352. Zero or negative widths give 0.
std::size_t Rgb16RowBytes(int AWidth)
{
    if (AWidth <= 0)
        return 0;
    return (static_cast<std::size_t>(AWidth) * 2 + 3) & ~static_cast<std::size_t>(3);
}

std::size_t DecodeRgb16(const std::uint8_t* APixels, std::size_t ASize, int AWidth, int AHeight,
                        const TRgb16Masks& AMasks, bool ABigEndian, bool ABottomUp, TImage& AInto)
{
    AInto.Resize(AWidth, AHeight);
    // A zero-sized picture or missing pixels return 0 after the resize, so AInto still has the
    // requested size.
    if (AInto.Empty() || APixels == nullptr)
        return 0;
    const TChannel red(AMasks.Red);
    const TChannel green(AMasks.Green);
    const TChannel blue(AMasks.Blue);
    const std::size_t rowBytes = Rgb16RowBytes(AWidth);
    const std::size_t pixelBytes = static_cast<std::size_t>(AWidth) * 2;
    // Hi and lo are the offsets of the high and low byte inside one stored pixel, swapped for
    // big-endian input.
    const int hi = ABigEndian ? 0 : 1;
    const int lo = 1 - hi;
    std::size_t decoded = 0;
    for (int row = 0; row < AHeight; ++row) {
        const std::size_t start = static_cast<std::size_t>(row) * rowBytes;
        // Rows start rowBytes apart, so each row's padding is skipped. Once a row starts at or
        // past ASize, it and every later row stay black.
        if (start >= ASize)
            break;
        // Only whole pixels of a cut-off row are decoded: 5 bytes left give 2 pixels and the odd
        // byte is ignored.
        const std::size_t count = std::min(ASize - start, pixelBytes) / 2;
        const std::uint8_t* src = APixels + start;
        std::uint8_t* dst = AInto.Row(ABottomUp ? AHeight - 1 - row : row);
        for (std::size_t x = 0; x < count; ++x, src += 2, dst += 3) {
            const std::uint32_t value = static_cast<std::uint32_t>(src[hi]) << 8 | src[lo];
            dst[0] = red.Get(value);
            dst[1] = green.Get(value);
            dst[2] = blue.Get(value);
        }
        decoded += count;
    }
    return decoded;
}

int DecodeUyvyField(const std::uint8_t* AData, std::size_t ASize, int AField, TImage& AInto)
{
    if (AField != 0 && AField != 1)
        return 0;
    // A full picture needs field 0 and field 1 decoded into the same image one after the other,
    // since each call writes only its own rows.
    if (AInto.Width() != cUyvyOutWidth || AInto.Height() != cUyvyHeight)
        AInto.Resize(cUyvyOutWidth, cUyvyHeight);
    if (AData == nullptr)
        return 0;
    // Only whole 1440-byte rows count, capped at 240: 2000 bytes give 1 row.
    const int rows = static_cast<int>(std::min<std::size_t>(ASize / cUyvyRowBytes, cUyvyFieldRows));
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* src = AData + static_cast<std::size_t>(r) * cUyvyRowBytes;
        // Field 0 fills rows 0, 2, 4 and so on, field 1 rows 1, 3, 5. The loop below starts 16
        // bytes in and stops 16 bytes before the end, so 352 groups give 704 pixels.
        std::uint8_t* dst = AInto.Row(2 * r + AField);
        // Pixels 2g and 2g + 1 share the U and V of their 4-byte group U Y0 V Y1.
        for (const std::uint8_t* group = src + std::size_t{2} * cUyvyCrop;
             group < src + cUyvyRowBytes - std::size_t{2} * cUyvyCrop; group += 4, dst += 6) {
            const double u = group[0] - 128;
            const double v = group[2] - 128;
            const double redTerm = 1.596 * v;
            const double greenU = 0.392 * u;
            const double greenV = 0.813 * v;
            const double blueTerm = 2.017 * u;
            // Both pixels of a group reuse the same four chroma terms; only the luma term differs.
            PutYuvPixel(dst, 1.164 * (group[1] - 16), redTerm, greenU, greenV, blueTerm);
            PutYuvPixel(dst + 3, 1.164 * (group[3] - 16), redTerm, greenU, greenV, blueTerm);
        }
    }
    return rows;
}

int DecodeYuv420(const std::uint8_t* AData, std::size_t ASize, TImage& AInto)
{
    if (AInto.Width() != cYuv420Width || AInto.Height() != cYuv420Height)
        AInto.Resize(cYuv420Width, cYuv420Height);
    if (AData == nullptr)
        return 0;
    // Each chroma sample covers a 2 x 2 block of luma: 360 samples per chroma row, and one chroma
    // row for every two luma rows.
    constexpr std::size_t cChromaWidth = cYuv420Width / 2;
    int converted = 0;
    for (int y = 0; y < cYuv420Height; ++y) {
        const std::size_t lumaRow = static_cast<std::size_t>(y) * cYuv420Width;
        // For y = 5 the chroma row is 2, so U is read from 345600 + 720 and V from 432000 + 720.
        const std::size_t chromaRow = static_cast<std::size_t>(y / 2) * cChromaWidth;
        // V lies last: a row is there when its V row is, its Y and U rows lying before.
        if (lumaRow + cYuv420Width > ASize || cYuv420VPlane + chromaRow + cChromaWidth > ASize)
            continue;
        const std::uint8_t* lumaSrc = AData + lumaRow;
        const std::uint8_t* uSrc = AData + cYuv420UPlane + chromaRow;
        const std::uint8_t* vSrc = AData + cYuv420VPlane + chromaRow;
        std::uint8_t* dst = AInto.Row(y);
        // Each step writes two output pixels (6 bytes) from two luma bytes and one U and one V
        // sample.
        for (std::size_t cx = 0; cx < cChromaWidth; ++cx, lumaSrc += 2, dst += 6) {
            const double u = uSrc[cx] - 128;
            const double v = vSrc[cx] - 128;
            const double redTerm = 1.596 * v;
            // These factors differ from the UYVY path (0.391 and 2.018 against 0.392 and 2.017),
            // so the two formats do not give identical colours for the same bytes.
            const double greenU = 0.391 * u;
            const double greenV = 0.813 * v;
            const double blueTerm = 2.018 * u;
            PutYuvPixel(dst, 1.164 * (lumaSrc[0] - 16), redTerm, greenU, greenV, blueTerm);
            PutYuvPixel(dst + 3, 1.164 * (lumaSrc[1] - 16), redTerm, greenU, greenV, blueTerm);
        }
        ++converted;
    }
    return converted;
}

void ResampleBilinear(const TImage& ASource, TImage& ADest)
{
    // A source side above 65535 would overflow sw << 16 in 32 bits, so such a picture is left
    // unscaled, as is an empty source or destination.
    if (ASource.Empty() || ADest.Empty() || ASource.Width() > 0xFFFF || ASource.Height() > 0xFFFF)
        return;
    const auto sw = static_cast<std::uint32_t>(ASource.Width());
    const auto sh = static_cast<std::uint32_t>(ASource.Height());
    const auto dw = static_cast<std::uint32_t>(ADest.Width());
    const auto dh = static_cast<std::uint32_t>(ADest.Height());
    // Steps are source pixels per destination pixel in 16.16. Going from 704 to 640 gives (704 <<
    // 16) / 640 = 72089, about 1.1.
    const std::uint32_t stepX = (sw << 16) / dw;
    const std::uint32_t stepY = (sh << 16) / dh;
    std::uint32_t fy = 0;
    for (std::uint32_t dy = 0; dy < dh; ++dy, fy += stepY) {
        // Because stepY is rounded down, fy never reaches sh << 16 and sy stays at most sh - 1;
        // the same holds for sx.
        const std::uint32_t sy = fy >> 16;
        const std::uint8_t* row0 = ASource.Row(static_cast<int>(sy));
        const std::uint8_t* row1 = sy < sh - 1 ? ASource.Row(static_cast<int>(sy + 1)) : row0;
        const std::uint32_t wy = fy & 0xFFFFu;
        const std::uint32_t iwy = ~fy & 0xFFFFu;
        std::uint8_t* dst = ADest.Row(static_cast<int>(dy));
        std::uint32_t fx = 0;
        for (std::uint32_t dx = 0; dx < dw; ++dx, fx += stepX, dst += 3) {
            const std::uint32_t sx = fx >> 16;
            const std::uint32_t wx = fx & 0xFFFFu;
            // Each pair of weights splits its row weight by wx. With iwy 65535 and wx 32768, w01
            // is 32767 and w00 is 32768.
            const std::uint32_t w01 = (iwy * wx) >> 16;
            const std::uint32_t w00 = iwy - w01;
            const std::uint32_t w11 = (wy * wx) >> 16;
            const std::uint32_t w10 = wy - w11;
            const std::size_t left = static_cast<std::size_t>(sx) * 3;
            const std::size_t right = sx + 1 < sw ? left + 3 : left;
            // The weighted sum stays below 2^32 (at most 255 * 65535) before the shift back to 8
            // bits.
            for (int c = 0; c < 3; ++c)
                dst[c] = static_cast<std::uint8_t>((row0[left + c] * w00 + row0[right + c] * w01 +
                                                    row1[left + c] * w10 + row1[right + c] * w11) >>
                                                   16);
        }
    }
}

bool CropPicture(const TImage& ASource, int ALeft, int ATop, int AWidth, int AHeight, TImage& AInto)
{
    // The sums are taken in 64 bits, so a large ALeft plus AWidth cannot overflow int and slip
    // past the check.
    if (ALeft < 0 || ATop < 0 || AWidth <= 0 || AHeight <= 0 ||
        std::int64_t{ALeft} + AWidth > ASource.Width() || std::int64_t{ATop} + AHeight > ASource.Height())
        return false;
    if (AInto.Width() != AWidth || AInto.Height() != AHeight)
        AInto.Resize(AWidth, AHeight);
    const std::size_t rowBytes = static_cast<std::size_t>(AWidth) * TImage::cBytesPerPixel;
    for (int y = 0; y < AHeight; ++y)
        std::memcpy(AInto.Row(y), ASource.Pixel(ALeft, ATop + y), rowBytes);
    return true;
}

} // namespace thumbdecode

namespace {

// Previews read by name carry this many trailer bytes after their pixels, and MakeBmpHeader takes
// them off the preview size. The Photos.sqlite reader sets ByName.
constexpr std::size_t cSqliteTrailerBytes = 28;
// Larger than any picture of the format table; a header asking for more is not one of ours.
constexpr std::int64_t cMaxBitmapSide = 8192;
// The pixel cap is tighter than the side cap: 8192 x 8192 is refused, while 4096 x 4096 passes.
constexpr std::int64_t cMaxBitmapPixels = std::int64_t{4096} * 4096;

void PutLe16(std::uint8_t* AAt, std::uint32_t AValue)
{
    AAt[0] = static_cast<std::uint8_t>(AValue);
    AAt[1] = static_cast<std::uint8_t>(AValue >> 8);
}

void PutLe32(std::uint8_t* AAt, std::uint32_t AValue)
{
    PutLe16(AAt, AValue);
    PutLe16(AAt + 2, AValue >> 16);
}

std::uint32_t GetLe16(const std::uint8_t* AAt)
{
    return static_cast<std::uint32_t>(AAt[0]) | static_cast<std::uint32_t>(AAt[1]) << 8;
}

std::uint32_t GetLe32(const std::uint8_t* AAt)
{
    return GetLe16(AAt) | GetLe16(AAt + 2) << 16;
}

} // namespace

// Writes into FBmpHeader the 14-byte file header, the 40-byte info header and, at offsets 54, 58
// and 62, the three masks. Together they describe a top-down 16-bit picture of the preview or
// export format. DecodeRgb16Swapped writes this header in front of its pixels, so it must be built
// for the current export format first.
void TIpodPhotoDb::MakeBmpHeader(bool AForPreview)
{
    const TPhotoInfo& info = AForPreview ? FThumbInfo : FExportInfo;
    std::int64_t pixelBytes = info.ImageSize;
    if (AForPreview && info.ByName)
        pixelBytes -= static_cast<std::int64_t>(cSqliteTrailerBytes);
    // A trailer larger than ImageSize would give a negative size, so it is clamped to 0.
    pixelBytes = std::max<std::int64_t>(pixelBytes, 0);
    const thumbdecode::TRgb16Masks& masks =
        FDevice != nullptr && FDevice->IsIos() ? thumbdecode::cIosMasks : thumbdecode::cClassicMasks;

    std::uint8_t* h = FBmpHeader.data();
    FBmpHeader.fill(0);
    PutLe16(h + 0, 0x4D42); // "BM"
    PutLe32(h + 2, static_cast<std::uint32_t>(pixelBytes + static_cast<std::int64_t>(cBmpHeaderSize)));
    PutLe32(h + 10, static_cast<std::uint32_t>(cBmpHeaderSize));
    PutLe32(h + 14, 40);
    PutLe32(h + 18, static_cast<std::uint32_t>(info.Width));
    // Negative height: the first stored row is the top one.
    PutLe32(h + 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(info.Height)));
    PutLe16(h + 26, 1);
    PutLe16(h + 28, 16);
    PutLe32(h + 30, 3); // pixels described by the three masks
    PutLe32(h + 34, static_cast<std::uint32_t>(pixelBytes));
    PutLe32(h + 54, masks.Red);
    PutLe32(h + 58, masks.Green);
    PutLe32(h + 62, masks.Blue);
}

bool TIpodPhotoDb::DecodeRgb16(TImage& AInto)
{
    // The stream is what a bitmap file loader would be given: the 66-byte header written by
    // the caller, then the pixels it read. Only 16-bit bitmaps described by masks are ours.
    const std::uint8_t* data = FStream.Data();
    const std::size_t size = FStream.Size();
    // Clearing first means every false return leaves AInto empty.
    AInto.Clear();
    if (size < cBmpHeaderSize || GetLe16(data) != 0x4D42)
        return false;
    const std::uint32_t pixelOffset = GetLe32(data + 10);
    const std::uint32_t infoSize = GetLe32(data + 14);
    // Width and height are read as signed 32-bit values and then widened, so even a height of
    // INT32_MIN can be negated without overflow.
    const auto width = static_cast<std::int64_t>(static_cast<std::int32_t>(GetLe32(data + 18)));
    const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(GetLe32(data + 22)));
    // The pixel offset must lie within the stream. Only one plane, 16 bits per pixel and
    // compression 3 (bit fields) are accepted.
    if (infoSize < 40 || pixelOffset < cBmpHeaderSize || pixelOffset > size || GetLe16(data + 26) != 1 ||
        GetLe16(data + 28) != 16 || GetLe32(data + 30) != 3)
        return false;
    const std::int64_t rows = height < 0 ? -height : height;
    if (width <= 0 || rows == 0 || width > cMaxBitmapSide || rows > cMaxBitmapSide ||
        width * rows > cMaxBitmapPixels)
        return false;
    const std::size_t rowBytes = thumbdecode::Rgb16RowBytes(static_cast<int>(width));
    // A zero image size in the header means the size is computed from the padded rows.
    std::size_t pixelBytes = GetLe32(data + 34);
    if (pixelBytes == 0)
        pixelBytes = rowBytes * static_cast<std::size_t>(rows);
    // A loader reads all the pixel bytes the header announces; fewer is a picture it refuses.
    if (size - pixelOffset < pixelBytes)
        return false;
    const thumbdecode::TRgb16Masks masks{GetLe32(data + 54), GetLe32(data + 58), GetLe32(data + 62)};
    // A positive height means bottom-up storage, as in any bitmap. MakeBmpHeader writes a negative
    // height, so its pictures decode top row first.
    thumbdecode::DecodeRgb16(data + pixelOffset, pixelBytes, static_cast<int>(width), static_cast<int>(rows),
                             masks, false, height > 0, AInto);
    return true;
}

bool TIpodPhotoDb::DecodeRgb16Swapped(TImage& AInto)
{
    // The pictures of format 1023 are 176 x 132 big-endian values: at most that many are read.
    std::vector<std::uint8_t> buffer(thumbdecode::cSwappedBufferBytes, 0);
    // A negative ImageSize counts as 0. The copy is also capped by the 46464-byte buffer and by
    // what the stream holds.
    const std::size_t wanted = static_cast<std::size_t>(std::max<std::int32_t>(FExportInfo.ImageSize, 0));
    const std::size_t count = std::min({wanted, buffer.size(), FStream.Size()});
    if (count > 0)
        std::memcpy(buffer.data(), FStream.Data(), count);
    // The whole buffer is swapped, zero padding included, but only the first count bytes are
    // written back.
    for (std::size_t i = 0; i + 1 < buffer.size(); i += 2)
        std::swap(buffer[i], buffer[i + 1]);
    // The stream is rebuilt as FBmpHeader plus the swapped bytes. If count is less than the pixel
    // size the header announces, DecodeRgb16 refuses it and AInto is left empty.
    FStream.Clear();
    FStream.Write(FBmpHeader.data(), FBmpHeader.size());
    FStream.Write(buffer.data(), count);
    FStream.SetPosition(0);
    return DecodeRgb16(AInto);
}

// Reads at most one field's 345600 bytes from the stream's current position. A position at or past
// the end passes null, so AInto is only resized. Called for field 0 and then field 1 from the
// picture's start, it walks through the whole picture.
void TIpodPhotoDb::DecodeUyvyField(int AField, TImage& AInto)
{
    const std::size_t position = FStream.Position();
    const std::size_t size = FStream.Size();
    const std::size_t available =
        position < size ? std::min(size - position, thumbdecode::cUyvyFieldBytes) : 0;
    thumbdecode::DecodeUyvyField(available > 0 ? FStream.Data() + position : nullptr, available, AField,
                                 AInto);
    // The field's rows are read in turn, so the next field starts where this one ended.
    FStream.SetPosition(position + available);
}

void TIpodPhotoDb::DecodeYuv420(TImage& AInto)
{
    // Unlike the UYVY decoder, this reads from the start of the stream whatever its position,
    // taking the smallest of ImageSize, 518400 bytes and the stream's size.
    const std::size_t wanted = static_cast<std::size_t>(std::max<std::int32_t>(FExportInfo.ImageSize, 0));
    const std::size_t count = std::min({wanted, thumbdecode::cYuv420PictureBytes, FStream.Size()});
    thumbdecode::DecodeYuv420(count > 0 ? FStream.Data() : nullptr, count, AInto);
}

void TIpodPhotoDb::ResampleBilinear(const TImage& ASource, TImage& ADest)
{
    thumbdecode::ResampleBilinear(ASource, ADest);
}

std::uint8_t TIpodPhotoDb::ClampByte(double AValue)
{
    return thumbdecode::ClampByte(AValue);
}

} // namespace melodrift
