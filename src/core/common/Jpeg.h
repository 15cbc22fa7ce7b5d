#pragma once
// JPEG over libjpeg-turbo: exported photos are written as baseline JPEG files at quality 90
// from 24-bit pictures, without chroma subsampling (4:4:4); camera-roll pictures and their
// embedded thumbnails are decoded, whole or scaled down (one eighth for previews). A bad or
// unsupported JPEG gives false; libjpeg's errors never leave these functions.

#include "core/common/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace melodrift {

// One encoder kept for a whole export: the libjpeg state and the output buffer are reused.
class TJpegEncoder
{
public:
    static constexpr int cQuality = 90;

    TJpegEncoder();
    ~TJpegEncoder();
    TJpegEncoder(const TJpegEncoder&) = delete;
    TJpegEncoder& operator=(const TJpegEncoder&) = delete;

    // Encodes AImage as a baseline JPEG, 24-bit colour, quality 90, 4:4:4, into AOut (replaced).
    // False when the picture is empty or libjpeg fails; AOut is then empty.
    bool Encode(const TImage& AImage, std::vector<std::uint8_t>& AOut);
    // Writes AImage as a JPEG file at AFileName: written under a temporary name beside it and
    // renamed when complete; an existing file is kept (EEXIST). Returns 0 or an errno value
    // (EINVAL when the picture cannot be encoded).
    int WriteFile(const TImage& AImage, const std::string& AFileName);

private:
    struct TState;
    std::unique_ptr<TState> FState;
    std::vector<std::uint8_t> FBuffer;
};

// One-off forms of TJpegEncoder::Encode and TJpegEncoder::WriteFile.
bool EncodeJpeg(const TImage& AImage, std::vector<std::uint8_t>& AOut);
int WriteJpegFile(const TImage& AImage, const std::string& AFileName);

// What libjpeg may allocate for one decode. A progressive picture keeps every coefficient of the
// whole picture, whatever the scale: a few bytes of header claiming 11585 x 11585 pixels would
// otherwise cost about a gigabyte. 48-megapixel camera pictures stay well inside.
constexpr std::size_t cJpegMemoryLimit = std::size_t{320} << 20;

// Decodes a JPEG (baseline or progressive, colour or grey) into AInto, its size divided by
// AScaleDenom (1, 2, 4 or 8; libjpeg scales while decoding, rounding sizes up). False on data
// libjpeg cannot decode, an unsupported colour space (CMYK), an absurd size at that scale, a
// picture that needs more than AMemoryLimit inside libjpeg, or another AScaleDenom; AInto is
// then empty. A picture whose data ends early, or whose scan ends before its data does, is
// refused too.
bool DecodeJpeg(const std::uint8_t* AData, std::size_t ASize, TImage& AInto, int AScaleDenom = 1,
                std::size_t AMemoryLimit = cJpegMemoryLimit);

} // namespace melodrift
