#pragma once
// The preview of one camera-roll picture: the small picture a camera embeds in the EXIF data of
// a JPEG or TIFF when there is one (turned upright for Orientation 6), otherwise the picture
// itself, a JPEG decoded at one eighth of its size, a PNG, the first frame of a GIF or a BMP;
// fitted into the cell and centred on white.

#include "core/common/Image.h"
#include "core/common/MemoryStream.h"
#include "core/device/IpodDevice.h"

#include <QImage>
#include <QRect>

#include <cstddef>
#include <cstdint>

namespace melodrift {

class TThumbnail
{
public:
    TThumbnail(int AThumbnailWidth, int AThumbnailHeight);

    // Draws the preview of the picture in APicStm, from its position to its end, into
    // Thumbnail(). False when no preview could be made; Thumbnail() is then plain white.
    // Never throws.
    bool LoadFromStream(const TMemoryStream& APicStm, TPictureKind AImageType);
    // The finished preview, ThumbnailWidth x ThumbnailHeight.
    const QImage& Thumbnail() const { return FThumb; }

    // Where a picture of AWidth x AHeight is drawn: scaled to the full height when it is
    // portrait, to the full width otherwise, and centred. The rectangle may reach outside the
    // cell when the cell's proportions differ from the picture's.
    QRect FitRect(int AWidth, int AHeight) const;
    // Turns ABitmap 90 degrees clockwise: pixel (c, r) goes to (h - 1 - r, c). The result is a
    // 32-bit picture of the swapped size.
    static void Rotate90(QImage& ABitmap);

    // Conversions between the core's 24-bit picture and Qt's.
    static TImage ToImage(const QImage& AImage);
    static QImage ToQImage(const TImage& AImage);

private:
    bool LoadExifThumb(const std::uint8_t* AData, std::size_t ASize, bool ATiff);
    bool LoadJpeg(const std::uint8_t* AData, std::size_t ASize);
    // PNG, GIF (first frame) and BMP through Qt's readers; AFormat names the one reader used.
    bool LoadWithReader(const std::uint8_t* AData, std::size_t ASize, const char* AFormat);
    void StretchDraw(const QImage& ASource);

    QImage FSrc;   // the EXIF thumbnail before fitting
    QImage FThumb; // the finished preview
    int FThumbWidth;
    int FThumbHeight;
};

} // namespace melodrift
