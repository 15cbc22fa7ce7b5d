#pragma once
// Pixel decoders of the device's thumbnail files (".ithmb"), as free functions over byte
// buffers. The TIpodPhotoDb decoder methods run them on the picture in FStream.
//
// Formats: 16-bit RGB (5-6-5 on a classic iPod, 5-5-5 on an iOS device; little-endian, or
// big-endian for the 176 x 132 pictures of format 1023), the interlaced 720 x 480 UYVY of
// format 1019 and the planar 720 x 480 YUV 4:2:0 of format 1067. Every colour value is
// computed in double precision and rounded by ClampByte. None of them reads outside the
// buffer it is given: bytes that are missing leave their pixels as they were.

#include "core/common/Image.h"

#include <cstddef>
#include <cstdint>

namespace melodrift::thumbdecode {

// The red, green and blue bit fields of a 16-bit pixel, as a bitmap header names them.
struct TRgb16Masks
{
    std::uint32_t Red = 0;
    std::uint32_t Green = 0;
    std::uint32_t Blue = 0;

    bool operator==(const TRgb16Masks& AOther) const = default;
};

inline constexpr TRgb16Masks cClassicMasks{0xF800, 0x07E0, 0x001F}; // 5-6-5, classic iPod
inline constexpr TRgb16Masks cIosMasks{0x7C00, 0x03E0, 0x001F};     // 5-5-5, iOS device

// Interlaced UYVY pictures (format 1019): two fields of 240 rows of 720 pixels, the field of
// the even rows first. Eight pixels at each side of a row are dropped.
inline constexpr int cUyvyWidth = 720;
inline constexpr int cUyvyHeight = 480;
inline constexpr int cUyvyFieldRows = 240;
inline constexpr std::size_t cUyvyRowBytes = 1440;
inline constexpr std::size_t cUyvyFieldBytes = cUyvyRowBytes * cUyvyFieldRows; // 345600
inline constexpr std::size_t cUyvyPictureBytes = 2 * cUyvyFieldBytes;          // 691200
inline constexpr int cUyvyCrop = 8;
inline constexpr int cUyvyOutWidth = cUyvyWidth - 2 * cUyvyCrop; // 704
inline constexpr int cUyvyExportWidth = 640;                     // after resampling

// Planar YUV 4:2:0 pictures (format 1067): Y 720 x 480, then U and V 360 x 240 each.
inline constexpr int cYuv420Width = 720;
inline constexpr int cYuv420Height = 480;
inline constexpr std::size_t cYuv420UPlane = 345600;
inline constexpr std::size_t cYuv420VPlane = 432000;
inline constexpr std::size_t cYuv420PictureBytes = 518400;

// Big-endian 16-bit pictures (format 1023) are read into a buffer of 176 x 132 values.
inline constexpr std::size_t cSwappedBufferBytes = std::size_t{176} * 132 * 2; // 46464

// Rounds to the nearest integer, a value exactly halfway going to the even neighbour, and
// clamps to 0..255 (NaN gives 0).
inline std::uint8_t ClampByte(double AValue)
{
    if (!(AValue > 0.0))
        return 0;
    if (AValue >= 255.0)
        return 255;
    // Adding and taking away 1.5 * 2^52 leaves the value rounded to an integer in the default
    // rounding mode (to nearest, halves to even) without a library call on the hot path.
    constexpr double cRoundingBias = 6755399441055744.0;
    return static_cast<std::uint8_t>((AValue + cRoundingBias) - cRoundingBias);
}

// Bytes of one stored row of 16-bit pixels. The pictures were laid out for a bitmap loader,
// whose rows occupy a multiple of 4 bytes; odd widths (format 3006 is 55 wide) depend on it.
std::size_t Rgb16RowBytes(int AWidth);

// Decodes AWidth x AHeight 16-bit pixels from APixels (ASize bytes, rows Rgb16RowBytes apart,
// top row first unless ABottomUp) into AInto, which is resized to that size (black first).
// Each channel is taken from its mask and widened to 8 bits (full scale gives 255). Rows and
// pixels beyond ASize stay black. Returns the number of pixels decoded.
std::size_t DecodeRgb16(const std::uint8_t* APixels, std::size_t ASize, int AWidth, int AHeight,
                        const TRgb16Masks& AMasks, bool ABigEndian, bool ABottomUp, TImage& AInto);

// Converts one field of a UYVY picture: AData holds up to 240 rows of 1440 bytes (whole rows
// only are used) that become rows AField, AField + 2, ... of the 704 x 480 picture AInto
// (resized to 704 x 480 when it has another size; the other field's rows are kept).
// Pixels 8 to 711 of each row are converted. Returns the number of rows converted.
int DecodeUyvyField(const std::uint8_t* AData, std::size_t ASize, int AField, TImage& AInto);

// Converts a planar YUV 4:2:0 picture (ASize bytes of AData) into AInto, resized to
// 720 x 480 when it has another size. A row whose Y, U and V bytes are not all inside ASize is
// left as it was. Returns the number of rows converted.
int DecodeYuv420(const std::uint8_t* AData, std::size_t ASize, TImage& AInto);

// Bilinear resampling in 16.16 fixed point with unsigned 32-bit arithmetic; ADest keeps its
// size. The four weights of a pixel sum to 65535, so a channel of 255 comes out as 254. A
// right or lower neighbour outside the source is replaced by the pixel itself.
void ResampleBilinear(const TImage& ASource, TImage& ADest);

// Copies the AWidth x AHeight block of ASource whose top left pixel is (ALeft, ATop) into AInto
// (resized to the block). False, AInto left as it was, when the block is empty or does not lie
// wholly inside ASource.
bool CropPicture(const TImage& ASource, int ALeft, int ATop, int AWidth, int AHeight, TImage& AInto);

} // namespace melodrift::thumbdecode
