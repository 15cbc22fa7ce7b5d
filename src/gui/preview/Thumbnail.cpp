/*
 * Turns a picture held in memory into a fixed-size preview. LoadFromStream picks a decoder by the
 * picture's kind. Each decoder yields a QImage that StretchDraw paints, placed by FitRect, onto
 * FThumb, which is filled white first so the margins stay white. The EXIF path decodes the
 * embedded thumbnail as a JPEG and turns it with Rotate90 when the orientation asks.
 */
#include "gui/preview/Thumbnail.h"

#include "core/common/Jpeg.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>

#include <libexif/exif-data.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace melodrift {

namespace {

constexpr int cOrientationRotated = 6; // the camera was turned clockwise: the picture needs a quarter turn
constexpr unsigned char cExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
// libexif reads no further than this into the EXIF data (the most one JPEG APP1 segment holds).
constexpr std::size_t cExifLimit = 0xFFFE;

// Lets unique_ptr release ExifData through libexif's reference count instead of delete.
struct TExifDataFree
{
    void operator()(ExifData* AData) const { exif_data_unref(AData); }
};
using TExifDataPtr = std::unique_ptr<ExifData, TExifDataFree>;

TExifDataPtr LoadExif(const unsigned char* AData, std::size_t ASize)
{
    TExifDataPtr exif(exif_data_new());
    if (!exif)
        return exif;
    // Read only: no mandatory tags added, nothing "fixed".
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // The size is clamped because libexif takes an unsigned int; loading reports no failure, so
    // callers check the thumbnail fields afterwards.
    exif_data_load_data(exif.get(), AData, static_cast<unsigned int>(std::min<std::size_t>(ASize, UINT_MAX)));
    return exif;
}

int Orientation(ExifData* AExif)
{
    // Reads the tag from the first directory only, after checking that two bytes of a short value
    // are there; absent or malformed gives 0, which never matches the rotated case.
    ExifEntry* entry = exif_content_get_entry(AExif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2 ||
        entry->data == nullptr)
        return 0;
    return exif_get_short(entry->data, exif_data_get_byte_order(AExif));
}

// A QImage over the pixels of AImage (no copy; AImage must outlive it).
QImage WrapImage(const TImage& AImage)
{
    return QImage(AImage.Data(), AImage.Width(), AImage.Height(), static_cast<qsizetype>(AImage.Stride()),
                  QImage::Format_RGB888);
}

} // namespace

// The image is at least 1 x 1 so it is never null; the requested sizes are kept as given.
TThumbnail::TThumbnail(int AThumbnailWidth, int AThumbnailHeight)
    : FThumb(std::max(AThumbnailWidth, 1), std::max(AThumbnailHeight, 1), QImage::Format_RGB32),
      FThumbWidth(AThumbnailWidth), FThumbHeight(AThumbnailHeight)
{
    FThumb.fill(Qt::white);
}

bool TThumbnail::LoadFromStream(const TMemoryStream& APicStm, TPictureKind AImageType)
{
    FThumb.fill(Qt::white);
    // The position is clamped to the size, so a stream read past its end gives an empty range
    // rather than a wrap-around.
    const std::size_t start = std::min(APicStm.Position(), APicStm.Size());
    const std::uint8_t* data = APicStm.Data() + start;
    const std::size_t size = APicStm.Size() - start;
    bool ok = false;
    try {
        switch (AImageType) {
        case TPictureKind::pkJpeg:
            // A JPEG tries its embedded thumbnail first and the picture itself only when that
            // fails; a TIFF has no fallback.
            ok = LoadExifThumb(data, size, false) || LoadJpeg(data, size);
            break;
        case TPictureKind::pkTiff:
            ok = LoadExifThumb(data, size, true);
            break;
        case TPictureKind::pkPng:
            ok = LoadWithReader(data, size, "png");
            break;
        case TPictureKind::pkGif:
            ok = LoadWithReader(data, size, "gif");
            break;
        case TPictureKind::pkBmp:
            ok = LoadWithReader(data, size, "bmp");
            break;
        case TPictureKind::pkNone:
            break;
        }
    } catch (...) {
        ok = false;
    }
    if (!ok)
        FThumb.fill(Qt::white);
    // The EXIF source is dropped so its pixels are not held between loads.
    FSrc = QImage();
    return ok;
}

bool TThumbnail::LoadExifThumb(const std::uint8_t* AData, std::size_t ASize, bool ATiff)
{
    if (AData == nullptr || ASize == 0)
        return false;
    TExifDataPtr exif;
    if (ATiff) {
        // A TIFF file is itself the structure an EXIF segment holds: given the segment's
        // prefix, libexif reads its directories and the thumbnail they point to.
        std::vector<unsigned char> segment(cExifPrefix, cExifPrefix + sizeof(cExifPrefix));
        // The copy is cut so that prefix plus TIFF data stay within cExifLimit bytes.
        segment.insert(segment.end(), AData, AData + std::min(ASize, cExifLimit - sizeof(cExifPrefix)));
        exif = LoadExif(segment.data(), segment.size());
    } else {
        exif = LoadExif(AData, ASize);
    }
    // In libexif's ExifData, data and size describe the embedded thumbnail; empty means the file
    // has none.
    if (!exif || exif->data == nullptr || exif->size == 0)
        return false;
    TImage decoded;
    if (!DecodeJpeg(exif->data, exif->size, decoded, 1))
        return false;
    // Converting makes a copy, so FSrc no longer points into decoded, which is freed on return.
    FSrc = WrapImage(decoded).convertToFormat(QImage::Format_RGB32);
    if (Orientation(exif.get()) == cOrientationRotated)
        Rotate90(FSrc);
    StretchDraw(FSrc);
    return true;
}

bool TThumbnail::LoadJpeg(const std::uint8_t* AData, std::size_t ASize)
{
    // Scaled while decoding: the full-size picture is never made.
    TImage decoded;
    if (AData == nullptr || !DecodeJpeg(AData, ASize, decoded, 8))
        return false;
    // Drawn while decoded is still alive, since the wrapper borrows its pixels.
    StretchDraw(WrapImage(decoded));
    return true;
}

bool TThumbnail::LoadWithReader(const std::uint8_t* AData, std::size_t ASize, const char* AFormat)
{
    if (AData == nullptr || ASize == 0 || ASize > static_cast<std::size_t>(INT_MAX))
        return false;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    // The kind comes from the file name; only that kind's reader is tried. One read gives the
    // first frame of an animation.
    QImageReader reader(&buffer, AFormat);
    // Auto-detection is off, so content of another kind is refused rather than read by a different
    // reader.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    StretchDraw(image);
    return true;
}

void TThumbnail::StretchDraw(const QImage& ASource)
{
    if (ASource.isNull())
        return;
    QPainter painter(&FThumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(FitRect(ASource.width(), ASource.height()), ASource);
}

QRect TThumbnail::FitRect(int AWidth, int AHeight) const
{
    const int cellWidth = FThumb.width();
    const int cellHeight = FThumb.height();
    // A non-positive size gives an empty rectangle, so nothing is drawn.
    if (AWidth <= 0 || AHeight <= 0)
        return {};
    // In a 100 x 80 cell, a 300 x 400 portrait gives width round(80 / 400 * 300) = 60 at x 20, and
    // a 400 x 300 picture gives height 75 at y 2. In a 100 x 40 cell, a 300 x 200 picture gives
    // height 67 at y -13, reaching past the cell.
    int width = cellWidth;
    int height = cellHeight;
    // nearbyint rounds in the default mode: to the nearest integer, halves to the even one.
    if (AWidth < AHeight)
        width = static_cast<int>(std::nearbyint(static_cast<double>(cellHeight) / AHeight * AWidth));
    else
        height = static_cast<int>(std::nearbyint(static_cast<double>(cellWidth) / AWidth * AHeight));
    const int x = (cellWidth - width) / 2;
    const int y = (cellHeight - height) / 2;
    return {x, y, width, height};
}

void TThumbnail::Rotate90(QImage& ABitmap)
{
    if (ABitmap.isNull())
        return;
    const QImage source = ABitmap.convertToFormat(QImage::Format_RGB32);
    const int width = source.width();
    const int height = source.height();
    QImage turned(height, width, QImage::Format_RGB32);
    for (int r = 0; r < height; ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(r));
        // Source row r becomes column h - 1 - r: in a 4 x 3 picture the top-left pixel lands at
        // the top-right of the 3 x 4 result.
        for (int c = 0; c < width; ++c)
            reinterpret_cast<QRgb*>(turned.scanLine(c))[height - 1 - r] = line[c];
    }
    ABitmap = turned;
}

TImage TThumbnail::ToImage(const QImage& AImage)
{
    TImage out;
    if (AImage.isNull())
        return out;
    const QImage rgb = AImage.convertToFormat(QImage::Format_RGB888);
    out.Resize(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(out.Row(y), rgb.constScanLine(y), out.Stride());
    return out;
}

QImage TThumbnail::ToQImage(const TImage& AImage)
{
    if (AImage.Empty())
        return {};
    // copy() detaches the result from AImage's pixels, so it may outlive AImage.
    return WrapImage(AImage).copy();
}

} // namespace melodrift
