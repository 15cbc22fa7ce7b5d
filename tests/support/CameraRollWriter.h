#pragma once
// Picture files as a camera roll holds them, built from known pictures for the preview tests,
// the benchmarks and the sample devices: JPEG files with or without EXIF data (an embedded
// thumbnail, an Orientation tag), TIFF files with EXIF thumbnails, and PNG, GIF and BMP files.
// The EXIF blocks are laid out by hand, so the reader under test never checks its own
// writer's output; no toolkit is needed.

#include "core/common/Image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace melodrift::test {

// The EXIF data of a camera picture.
struct TCameraExif
{
    // Stored as a JPEG in the second directory (IFD1); empty: no thumbnail.
    TImage Thumbnail;
    // The Orientation tag (274) of the main directory; 0: no such tag.
    std::uint16_t Orientation = 0;
    // Motorola ("MM") byte order instead of Intel ("II").
    bool BigEndian = false;
};

// The TIFF structure of the EXIF data (byte order mark first, without the "Exif\0\0" prefix):
// the main directory with a Make text and the Orientation, then the thumbnail directory and
// the thumbnail's JPEG bytes when there is one.
std::string BuildExifTiff(const TCameraExif& AExif);

// AJpeg with an APP1 "Exif" segment holding ATiff put right after its start-of-image marker.
std::string SpliceExifSegment(const std::string& AJpeg, const std::string& ATiff);

// A camera JPEG of APicture (baseline, quality 90) carrying AExif in an APP1 segment.
std::string EncodeCameraJpeg(const TImage& APicture, const TCameraExif& AExif);

// A TIFF file of APicture (uncompressed RGB, one strip) whose first directory carries the
// Orientation of AExif and whose second directory the thumbnail, as cameras write them.
std::string EncodeCameraTiff(const TImage& APicture, const TCameraExif& AExif);

// An uncompressed 24-bit Windows bitmap, rows bottom-up and padded to 4 bytes.
std::string EncodeBmp(const TImage& APicture);

// A PNG file, 8-bit RGB, each row unfiltered, the data deflated with zlib.
std::string EncodePng(const TImage& APicture);

// A GIF89a file of one or more frames of the same size, looping, with a global palette of
// 3-3-2 colours (red and green in 8 steps, blue in 4): every colour is replaced by the
// nearest palette colour, so pure red, green, blue, black and white come back exactly.
std::string EncodeGif(const std::vector<TImage>& AFrames);

} // namespace melodrift::test
