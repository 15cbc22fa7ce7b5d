/*
 * Encodes RGB test pictures into raw byte layouts: 16-bit packed RGB under given masks, interlaced
 * UYVY, planar YUV 4:2:0 and JPEG. It also builds and compares the pictures used with them. Both
 * YUV encoders use RgbToYuv; the 4:2:0 encoder converts every pixel first and then averages chroma
 * over 2x2 blocks. Pixels are read as three bytes, red, green and blue, through TImage::Pixel. The
 * two difference functions return 256, beyond any channel gap, when the pictures cannot be
 * compared.
 */
#include "support/ThumbEncoders.h"

#include "core/common/Jpeg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace melodrift::test {

namespace {

std::uint8_t RoundClamp(double AValue)
{
    // Rounds to the nearest integer, then clamps: 263.4 gives 255 and -3 gives 0.
    return static_cast<std::uint8_t>(std::clamp(std::lround(AValue), 0L, 255L));
}

// The nearest value of a channel of AMask to the 8-bit AValue, in place in the pixel.
std::uint32_t Narrow(std::uint8_t AValue, std::uint32_t AMask)
{
    if (AMask == 0)
        return 0;
    // Scales 0..255 to the channel's width with rounding. For mask 0xF800 the shift is 11 and top
    // is 31, so 200 gives (6200 + 127) / 255 = 24, stored as 24 << 11.
    const int shift = std::countr_zero(AMask);
    const std::uint32_t top = AMask >> shift;
    return ((AValue * top + 127u) / 255u) << shift & AMask;
}

void RequireEven(const TImage& AImage, const char* AWhat)
{
    // Empty pictures are rejected too, because both formats group pixels in pairs or 2x2 blocks.
    if (AImage.Empty() || AImage.Width() % 2 != 0 || AImage.Height() % 2 != 0)
        throw std::invalid_argument(std::string(AWhat) + " needs a picture of even width and height");
}

} // namespace

std::string EncodeRgb16(const TImage& AImage, const thumbdecode::TRgb16Masks& AMasks, bool ABigEndian)
{
    const std::size_t rowBytes = thumbdecode::Rgb16RowBytes(AImage.Width());
    // Rows may be padded up to Rgb16RowBytes; the padding stays zero, and a negative height gives
    // no rows.
    std::string out(rowBytes * static_cast<std::size_t>(std::max(AImage.Height(), 0)), '\0');
    for (int y = 0; y < AImage.Height(); ++y) {
        char* dst = out.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int x = 0; x < AImage.Width(); ++x, dst += 2) {
            const std::uint8_t* p = AImage.Pixel(x, y);
            const std::uint32_t value =
                Narrow(p[0], AMasks.Red) | Narrow(p[1], AMasks.Green) | Narrow(p[2], AMasks.Blue);
            // Only the low 16 bits of the packed value are written, low byte first unless
            // ABigEndian is set.
            const auto low = static_cast<char>(value & 0xFF);
            const auto high = static_cast<char>(value >> 8 & 0xFF);
            dst[0] = ABigEndian ? high : low;
            dst[1] = ABigEndian ? low : high;
        }
    }
    return out;
}

std::string EncodeRgb565(const TImage& AImage)
{
    return EncodeRgb16(AImage, thumbdecode::cClassicMasks);
}

std::string EncodeRgb555(const TImage& AImage)
{
    return EncodeRgb16(AImage, thumbdecode::cIosMasks);
}

std::string EncodeRgb565Swapped(const TImage& AImage)
{
    return EncodeRgb16(AImage, thumbdecode::cClassicMasks, true);
}

TYuv RgbToYuv(std::uint8_t ARed, std::uint8_t AGreen, std::uint8_t ABlue)
{
    const double r = ARed;
    const double g = AGreen;
    const double b = ABlue;
    TYuv yuv;
    // White gives Y 235 with U and V 128; black gives Y 16 with U and V 128.
    yuv.Y = RoundClamp(16.0 + 0.257 * r + 0.504 * g + 0.098 * b);
    yuv.U = RoundClamp(128.0 - 0.148 * r - 0.291 * g + 0.439 * b);
    yuv.V = RoundClamp(128.0 + 0.439 * r - 0.368 * g - 0.071 * b);
    return yuv;
}

std::string EncodeUyvyInterlaced(const TImage& AImage)
{
    RequireEven(AImage, "UYVY");
    const int width = AImage.Width();
    const int height = AImage.Height();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 2;
    std::string out(rowBytes * static_cast<std::size_t>(height), '\0');
    for (int y = 0; y < height; ++y) {
        // Even rows make the first field, odd rows the second.
        const int stored = (y % 2) * (height / 2) + y / 2;
        char* dst = out.data() + static_cast<std::size_t>(stored) * rowBytes;
        for (int x = 0; x < width; x += 2, dst += 4) {
            const std::uint8_t* p0 = AImage.Pixel(x, y);
            const std::uint8_t* p1 = AImage.Pixel(x + 1, y);
            const TYuv a = RgbToYuv(p0[0], p0[1], p0[2]);
            const TYuv b = RgbToYuv(p1[0], p1[1], p1[2]);
            // Each pixel pair shares one U and one V, each averaged with halves rounded up, and
            // each pixel keeps its own Y, in the byte order U, Y0, V, Y1.
            dst[0] = static_cast<char>((a.U + b.U + 1) / 2);
            dst[1] = static_cast<char>(a.Y);
            dst[2] = static_cast<char>((a.V + b.V + 1) / 2);
            dst[3] = static_cast<char>(b.Y);
        }
    }
    return out;
}

std::string EncodeYuv420Planar(const TImage& AImage)
{
    RequireEven(AImage, "YUV 4:2:0");
    const auto width = static_cast<std::size_t>(AImage.Width());
    const auto height = static_cast<std::size_t>(AImage.Height());
    const std::size_t lumaBytes = width * height;
    const std::size_t chromaBytes = lumaBytes / 4;
    // The full Y plane comes first, then the U plane, then the V plane, each chroma plane a
    // quarter of the luma size: a 4x2 picture takes 8 + 2 + 2 = 12 bytes.
    std::string out(lumaBytes + 2 * chromaBytes, '\0');
    std::vector<TYuv> yuv(lumaBytes);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = AImage.Pixel(static_cast<int>(x), static_cast<int>(y));
            yuv[y * width + x] = RgbToYuv(p[0], p[1], p[2]);
            out[y * width + x] = static_cast<char>(yuv[y * width + x].Y);
        }
    for (std::size_t cy = 0; cy < height / 2; ++cy)
        for (std::size_t cx = 0; cx < width / 2; ++cx) {
            int u = 0;
            int v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                // k walks the 2x2 block: k / 2 picks the row and k % 2 the column.
                const TYuv& s = yuv[(2 * cy + k / 2) * width + 2 * cx + k % 2];
                u += s.U;
                v += s.V;
            }
            // Adding 2 before dividing by 4 rounds the block average to the nearest value.
            out[lumaBytes + cy * (width / 2) + cx] = static_cast<char>((u + 2) / 4);
            out[lumaBytes + chromaBytes + cy * (width / 2) + cx] = static_cast<char>((v + 2) / 4);
        }
    return out;
}

std::string EncodeEmbeddedJpeg(const TImage& AImage)
{
    std::vector<std::uint8_t> bytes;
    if (!EncodeJpeg(AImage, bytes))
        throw std::runtime_error("the picture could not be encoded as JPEG");
    return std::string(bytes.begin(), bytes.end());
}

TImage MakeTestPicture(int AWidth, int AHeight, std::uint32_t ASeed)
{
    TImage image(AWidth, AHeight);
    if (image.Empty())
        return image;
    // A span of at least 1 avoids dividing by zero on a one-pixel side. Otherwise the last column
    // reaches 255: with width 5, x 4 gives 255 * 4 / 4 = 255.
    const int wSpan = std::max(AWidth - 1, 1);
    const int hSpan = std::max(AHeight - 1, 1);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            std::uint8_t* p = image.Pixel(x, y);
            p[0] = static_cast<std::uint8_t>(255 * x / wSpan);
            p[1] = static_cast<std::uint8_t>(255 * y / hSpan);
            p[2] = static_cast<std::uint8_t>(255 * (x + y) / (wSpan + hSpan));
        }
    // Solid blocks on even positions, a quarter of the smaller side wide: white, black and
    // a colour chosen by the seed.
    const int side = std::min(AWidth, AHeight) / 4 & ~1;
    // The seed colour keeps the low byte of each product, so seed 1 gives 67, 151, 29.
    const std::uint8_t colours[3][3] = {{255, 255, 255},
                                        {0, 0, 0},
                                        {static_cast<std::uint8_t>(ASeed * 67),
                                         static_cast<std::uint8_t>(ASeed * 151),
                                         static_cast<std::uint8_t>(ASeed * 29)}};
    for (int b = 0; b < 3 && side > 0; ++b) {
        // For a 64 x 48 picture the side is 12, the blocks start at x 0, 20 and 42 with y 24, and
        // the block edges are clipped to the picture.
        const int left = (b * AWidth / 3) & ~1;
        const int top = (AHeight / 2) & ~1;
        for (int y = top; y < std::min(top + side, AHeight); ++y)
            for (int x = left; x < std::min(left + side, AWidth); ++x)
                std::copy(colours[b], colours[b] + 3, image.Pixel(x, y));
    }
    return image;
}

TImage MakeSolidPicture(int AWidth, int AHeight, std::uint8_t ARed, std::uint8_t AGreen, std::uint8_t ABlue)
{
    TImage image(AWidth, AHeight);
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            std::uint8_t* p = image.Pixel(x, y);
            p[0] = ARed;
            p[1] = AGreen;
            p[2] = ABlue;
        }
    return image;
}

int MaxChannelDifference(const TImage& AFirst, const TImage& ASecond)
{
    // 256 lies above any real difference of 0..255, so a size mismatch exceeds every tolerance up
    // to 255.
    if (AFirst.Width() != ASecond.Width() || AFirst.Height() != ASecond.Height())
        return 256;
    int largest = 0;
    for (std::size_t i = 0; i < AFirst.ByteSize(); ++i)
        largest = std::max(largest, std::abs(AFirst.Data()[i] - ASecond.Data()[i]));
    return largest;
}

double MeanChannelDifference(const TImage& AFirst, const TImage& ASecond)
{
    // An empty picture also returns 256 instead of dividing by zero.
    if (AFirst.Width() != ASecond.Width() || AFirst.Height() != ASecond.Height() || AFirst.ByteSize() == 0)
        return 256.0;
    double sum = 0;
    for (std::size_t i = 0; i < AFirst.ByteSize(); ++i)
        sum += std::abs(AFirst.Data()[i] - ASecond.Data()[i]);
    return sum / static_cast<double>(AFirst.ByteSize());
}

} // namespace melodrift::test
