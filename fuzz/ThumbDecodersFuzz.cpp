// Arbitrary bytes as the pixels of a thumbnail file: the first bytes choose the format, the size
// and the crop, the rest are the pixels. Every decoder stays inside the buffer it is given.
#include "core/photo/ThumbDecoders.h"

#include <cstddef>
#include <cstdint>

namespace td = melodrift::thumbdecode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    constexpr std::size_t cHead = 8;
    if (ASize < cHead)
        return 0;
    const std::uint8_t* pixels = AData + cHead;
    const std::size_t size = ASize - cHead;
    // Sizes up to 1023 x 1023, as the device's formats are; negative ones as well.
    const int width = ((AData[1] << 8 | AData[2]) & 0x3FF) - (AData[0] & 0x80 ? 4 : 0);
    const int height = ((AData[3] << 8 | AData[4]) & 0x3FF) - (AData[0] & 0x40 ? 4 : 0);
    melodrift::TImage picture;
    switch (AData[0] & 0x07) {
    case 0:
    case 1:
    case 2:
    case 3:
        td::DecodeRgb16(pixels, size, width, height, (AData[0] & 0x01) != 0 ? td::cIosMasks : td::cClassicMasks,
                        (AData[0] & 0x02) != 0, (AData[5] & 0x01) != 0, picture);
        break;
    case 4:
        td::DecodeUyvyField(pixels, size, AData[5] & 0x01, picture);
        td::DecodeUyvyField(pixels, size, (AData[5] >> 1) & 0x01, picture);
        break;
    case 5:
        td::DecodeYuv420(pixels, size, picture);
        break;
    default: {
        td::DecodeRgb16(pixels, size, width, height, td::cIosMasks, false, false, picture);
        melodrift::TImage crop;
        td::CropPicture(picture, AData[5] - 8, AData[6] - 8, width / 2 + AData[7] - 128, height / 2, crop);
        melodrift::TImage resized(1 + AData[6] % 64, 1 + AData[7] % 64);
        if (!picture.Empty())
            td::ResampleBilinear(picture, resized);
        break;
    }
    }
    return 0;
}
