// Arbitrary bytes as a camera-roll picture's EXIF data: the first byte picks a JPEG (an APP1
// segment among the markers, or the bare segment) or a TIFF file, the rest is the file. The
// preview reads the embedded thumbnail, its orientation and, for a JPEG without one, the picture
// at an eighth: a preview or a white cell, never a crash or a runaway allocation.
#include "gui/preview/Thumbnail.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    if (ASize < 1)
        return 0;
    melodrift::TMemoryStream stream;
    stream.Write(AData + 1, ASize - 1);
    stream.SetPosition(0);
    const auto kind = (AData[0] & 0x01) != 0 ? melodrift::TPictureKind::pkTiff : melodrift::TPictureKind::pkJpeg;
    melodrift::TThumbnail thumbnail(24, 18);
    thumbnail.LoadFromStream(stream, kind);
    if (thumbnail.Thumbnail().width() != 24 || thumbnail.Thumbnail().height() != 18)
        std::abort();
    return 0;
}
