#pragma once
// Encoders that turn a known picture into the raw bytes a device keeps in its thumbnail files
// (".ithmb"), one per stored format, so that tests and the Photo Database writer can build
// thumbnail files whose pictures are known. They are the inverses of the decoders: decoding
// their output gives the picture back within the format's precision.

#include "core/common/Image.h"
#include "core/photo/ThumbDecoders.h"

#include <cstdint>
#include <string>

namespace melodrift::test {

// 16-bit pixels with the given masks, little-endian (or big-endian), rows from the top, each
// row padded with zero bytes to a multiple of 4 bytes as the decoder reads them. Channels are
// rounded to the nearest value the mask can hold.
std::string EncodeRgb16(const TImage& AImage, const thumbdecode::TRgb16Masks& AMasks,
                        bool ABigEndian = false);
// Classic iPod pictures (5-6-5) and iOS device pictures (5-5-5), little-endian.
std::string EncodeRgb565(const TImage& AImage);
std::string EncodeRgb555(const TImage& AImage);
// Format 1023: big-endian 5-6-5.
std::string EncodeRgb565Swapped(const TImage& AImage);

// Interlaced UYVY (format 1019 for a 720 x 480 picture): the even rows, then the odd rows,
// each row as groups U Y0 V Y1 whose U and V are the averages of the pair. The width and the
// height must be even. The decoder keeps columns 8 to 711 of a 720-wide picture.
std::string EncodeUyvyInterlaced(const TImage& AImage);

// Planar YUV 4:2:0 (format 1067 for a 720 x 480 picture): the Y plane, then U and V at half
// width and half height, each chroma value the average of its 2 x 2 block. Even sizes only.
std::string EncodeYuv420Planar(const TImage& AImage);

// Format 1081: the picture as a complete JPEG file.
std::string EncodeEmbeddedJpeg(const TImage& AImage);

// Studio-range YUV of one RGB colour (the inverse of the decoders' conversion).
struct TYuv
{
    std::uint8_t Y = 16;
    std::uint8_t U = 128;
    std::uint8_t V = 128;
};
TYuv RgbToYuv(std::uint8_t ARed, std::uint8_t AGreen, std::uint8_t ABlue);

// A known picture: smooth gradients in each channel with a few solid blocks, so that lossy
// formats (chroma subsampling, JPEG) come back close to it. The same arguments give the same
// picture.
TImage MakeTestPicture(int AWidth, int AHeight, std::uint32_t ASeed = 1);
// A picture of one colour.
TImage MakeSolidPicture(int AWidth, int AHeight, std::uint8_t ARed, std::uint8_t AGreen, std::uint8_t ABlue);

// The largest difference of one channel between two pictures of the same size (256 when the
// sizes differ), and the mean absolute difference over all channels.
int MaxChannelDifference(const TImage& AFirst, const TImage& ASecond);
double MeanChannelDifference(const TImage& AFirst, const TImage& ASecond);

} // namespace melodrift::test
