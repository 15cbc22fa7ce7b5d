// Arbitrary bytes as a JPEG, decoded whole and at the preview's eighth: false or a picture,
// never a crash or a runaway allocation.
#include "core/common/Jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    melodrift::TImage picture;
    melodrift::DecodeJpeg(AData, ASize, picture, 1);
    melodrift::DecodeJpeg(AData, ASize, picture, 8);
    return 0;
}
