// TThumbnail: fitting, the quarter turn, the EXIF thumbnail of JPEG and TIFF files with its
// orientation, the one-eighth JPEG decode when there is no thumbnail, PNG, the first GIF frame,
// BMP, and the plain white preview of everything it cannot read.
#include "GuiTest.h"

#include "core/common/Jpeg.h"
#include "gui/preview/Thumbnail.h"
#include "support/CameraRollWriter.h"
#include "support/ThumbEncoders.h"

#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

namespace melodrift::test {

namespace {

const QColor cRed(255, 0, 0);
const QColor cGreen(0, 255, 0);
const QColor cBlue(0, 0, 255);
const QColor cWhite(255, 255, 255);

// A picture whose left half is ALeft and right half ARight.
TImage Halves(int AWidth, int AHeight, const QColor& ALeft, const QColor& ARight)
{
    TImage image(AWidth, AHeight);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            const QColor& c = x < AWidth / 2 ? ALeft : ARight;
            std::uint8_t* p = image.Pixel(x, y);
            p[0] = static_cast<std::uint8_t>(c.red());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.blue());
        }
    return image;
}

TImage Solid(int AWidth, int AHeight, const QColor& AColor)
{
    return Halves(AWidth, AHeight, AColor, AColor);
}

TMemoryStream StreamOf(const std::string& ABytes)
{
    TMemoryStream stream;
    stream.Write(ABytes.data(), ABytes.size());
    stream.SetPosition(0);
    return stream;
}

bool Near(QRgb APixel, const QColor& AColor, int ATolerance = 40)
{
    return std::abs(qRed(APixel) - AColor.red()) <= ATolerance &&
           std::abs(qGreen(APixel) - AColor.green()) <= ATolerance &&
           std::abs(qBlue(APixel) - AColor.blue()) <= ATolerance;
}

QString Describe(QRgb APixel)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(APixel)).arg(qGreen(APixel)).arg(qBlue(APixel));
}

// The pixels of the cell outside ARect are pure white and those inside it are not.
bool DrawnExactlyInto(const QImage& AThumb, const QRect& ARect)
{
    for (int y = 0; y < AThumb.height(); ++y)
        for (int x = 0; x < AThumb.width(); ++x) {
            const bool white = AThumb.pixel(x, y) == qRgb(255, 255, 255);
            if (white == ARect.contains(x, y))
                return false;
        }
    return true;
}

} // namespace

class TThumbnailTest : public QObject
{
    Q_OBJECT

private slots:
    void FitRectScalesToTheLongerSideAndCentres_data()
    {
        QTest::addColumn<int>("cellWidth");
        QTest::addColumn<int>("cellHeight");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("landscape") << 120 << 120 << 160 << 120 << QRect(QPoint(0, 15), QPoint(119, 104));
        QTest::newRow("portrait") << 120 << 120 << 120 << 160 << QRect(QPoint(15, 0), QPoint(104, 119));
        QTest::newRow("square fills the cell") << 120 << 120 << 7 << 7 << QRect(0, 0, 120, 120);
        QTest::newRow("camera picture") << 120 << 120 << 4000 << 3000 << QRect(0, 15, 120, 90);
        // 120 / 240 * 5 = 2.5 and * 3 = 1.5: halves go to the even neighbour.
        QTest::newRow("half rounds down to even") << 120 << 120 << 240 << 5 << QRect(0, 59, 120, 2);
        QTest::newRow("half rounds up to even") << 120 << 120 << 240 << 3 << QRect(0, 59, 120, 2);
        // A 4:3 picture in a 119 x 88 cell is 89 high: y = (88 - 89) div 2 = 0, truncated.
        QTest::newRow("wider than the cell allows") << 119 << 88 << 4000 << 3000 << QRect(0, 0, 119, 89);
        QTest::newRow("portrait in a wide cell") << 119 << 88 << 3000 << 4000 << QRect(26, 0, 66, 88);
    }
    void FitRectScalesToTheLongerSideAndCentres()
    {
        QFETCH(int, cellWidth);
        QFETCH(int, cellHeight);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, expected);
        const TThumbnail thumbnail(cellWidth, cellHeight);
        QCOMPARE(thumbnail.FitRect(width, height), expected);
    }

    void Rotate90TurnsClockwise()
    {
        // 3 x 2: row 0 = a b c, row 1 = d e f; turned clockwise: rows d a / e b / f c.
        QImage image(3, 2, QImage::Format_RGB888);
        const QRgb a = qRgb(1, 0, 0), b = qRgb(2, 0, 0), c = qRgb(3, 0, 0);
        const QRgb d = qRgb(4, 0, 0), e = qRgb(5, 0, 0), f = qRgb(6, 0, 0);
        image.setPixel(0, 0, a);
        image.setPixel(1, 0, b);
        image.setPixel(2, 0, c);
        image.setPixel(0, 1, d);
        image.setPixel(1, 1, e);
        image.setPixel(2, 1, f);
        TThumbnail::Rotate90(image);
        QCOMPARE(image.size(), QSize(2, 3));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        const QRgb expected[3][2] = {{d, a}, {e, b}, {f, c}};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                QCOMPARE(image.pixel(x, y), expected[y][x]);
    }

    // The EXIF thumbnail (left red, right green) is drawn, not the blue picture itself; only
    // Orientation 6 turns it.
    void ExifThumbnailIsDrawnWithItsOrientation_data()
    {
        QTest::addColumn<bool>("tiff");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<bool>("turned");
        QTest::newRow("jpeg, no orientation") << false << 0 << false << false;
        QTest::newRow("jpeg, orientation 1") << false << 1 << false << false;
        QTest::newRow("jpeg, orientation 6") << false << 6 << false << true;
        QTest::newRow("jpeg, orientation 6, Motorola order") << false << 6 << true << true;
        QTest::newRow("jpeg, orientation 8 is not acted on") << false << 8 << false << false;
        QTest::newRow("tiff, orientation 1") << true << 1 << false << false;
        QTest::newRow("tiff, orientation 6, Motorola order") << true << 6 << true << true;
    }
    void ExifThumbnailIsDrawnWithItsOrientation()
    {
        QFETCH(bool, tiff);
        QFETCH(int, orientation);
        QFETCH(bool, bigEndian);
        QFETCH(bool, turned);
        TCameraExif exif;
        exif.Thumbnail = Halves(160, 120, cRed, cGreen);
        exif.Orientation = static_cast<std::uint16_t>(orientation);
        exif.BigEndian = bigEndian;
        const TImage picture = Solid(tiff ? 64 : 4000, tiff ? 48 : 3000, cBlue);
        const std::string file = tiff ? EncodeCameraTiff(picture, exif) : EncodeCameraJpeg(picture, exif);

        TThumbnail thumbnail(120, 120);
        QVERIFY(thumbnail.LoadFromStream(StreamOf(file), tiff ? TPictureKind::pkTiff : TPictureKind::pkJpeg));
        const QImage& thumb = thumbnail.Thumbnail();
        QCOMPARE(thumb.size(), QSize(120, 120));
        if (turned) {
            // Turned to 120 x 160: the left half (red) is now on top.
            QVERIFY(DrawnExactlyInto(thumb, QRect(QPoint(15, 0), QPoint(104, 119))));
            QVERIFY2(Near(thumb.pixel(60, 20), cRed), qPrintable(Describe(thumb.pixel(60, 20))));
            QVERIFY2(Near(thumb.pixel(60, 100), cGreen), qPrintable(Describe(thumb.pixel(60, 100))));
        } else {
            QVERIFY(DrawnExactlyInto(thumb, QRect(QPoint(0, 15), QPoint(119, 104))));
            QVERIFY2(Near(thumb.pixel(20, 60), cRed), qPrintable(Describe(thumb.pixel(20, 60))));
            QVERIFY2(Near(thumb.pixel(100, 60), cGreen), qPrintable(Describe(thumb.pixel(100, 60))));
        }
    }

    // Without a usable EXIF thumbnail a JPEG is decoded itself, at one eighth, and fitted; its
    // Orientation does not turn it. A TIFF has no such fallback.
    void PictureWithoutExifThumbnail_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("made");
        const TImage picture = Halves(800, 600, cRed, cBlue);
        auto bytes = [](const std::string& AFile) {
            return QByteArray(AFile.data(), static_cast<int>(AFile.size()));
        };
        TCameraExif orientationOnly;
        orientationOnly.Orientation = 6;
        const int jpeg = static_cast<int>(TPictureKind::pkJpeg);
        QTest::newRow("jpeg without exif") << bytes(EncodeEmbeddedJpeg(picture)) << jpeg << true;
        QTest::newRow("jpeg with exif but no thumbnail")
            << bytes(EncodeCameraJpeg(picture, orientationOnly)) << jpeg << true;
        // The thumbnail's JPEG is cut short: the picture itself is used.
        TCameraExif broken;
        broken.Thumbnail = Solid(160, 120, cGreen);
        std::string tiff = BuildExifTiff(broken);
        tiff.resize(tiff.size() - 200);
        QTest::newRow("jpeg with a broken thumbnail")
            << bytes(SpliceExifSegment(EncodeEmbeddedJpeg(picture), tiff)) << jpeg << true;
        QTest::newRow("tiff without thumbnail")
            << bytes(EncodeCameraTiff(Halves(80, 60, cRed, cBlue), orientationOnly))
            << static_cast<int>(TPictureKind::pkTiff) << false;
    }
    void PictureWithoutExifThumbnail()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, kind);
        QFETCH(bool, made);
        TThumbnail thumbnail(120, 120);
        QCOMPARE(thumbnail.LoadFromStream(StreamOf(file.toStdString()), static_cast<TPictureKind>(kind)),
                 made);
        const QImage& thumb = thumbnail.Thumbnail();
        if (!made) {
            QVERIFY(DrawnExactlyInto(thumb, QRect()));
            return;
        }
        QVERIFY(DrawnExactlyInto(thumb, QRect(QPoint(0, 15), QPoint(119, 104))));
        QVERIFY2(Near(thumb.pixel(20, 60), cRed), qPrintable(Describe(thumb.pixel(20, 60))));
        QVERIFY2(Near(thumb.pixel(100, 60), cBlue), qPrintable(Describe(thumb.pixel(100, 60))));
    }

    // The scaled decode gives what libjpeg gives at one eighth: the same preview as fitting
    // that picture, and not the one of the full-size picture scaled down.
    void JpegIsDecodedAtOneEighth()
    {
        const TImage picture = MakeTestPicture(640, 480, 7);
        TThumbnail thumbnail(80, 80);
        QVERIFY(thumbnail.LoadFromStream(StreamOf(EncodeEmbeddedJpeg(picture)), TPictureKind::pkJpeg));

        std::vector<std::uint8_t> encoded;
        QVERIFY(EncodeJpeg(picture, encoded));
        TImage eighth;
        QVERIFY(DecodeJpeg(encoded.data(), encoded.size(), eighth, 8));
        QCOMPARE(QSize(eighth.Width(), eighth.Height()), QSize(80, 60));
        const QImage expected = TThumbnail::ToQImage(eighth).convertToFormat(QImage::Format_RGB32);
        // 80 x 60 into an 80 x 80 cell is drawn at its own size, pixel for pixel.
        QCOMPARE(thumbnail.Thumbnail().copy(0, 10, 80, 60), expected);
    }

    void PngGifAndBmpAreFitted_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("kind");
        const TImage picture = Halves(60, 30, cRed, cBlue);
        auto bytes = [](const std::string& AFile) {
            return QByteArray(AFile.data(), static_cast<int>(AFile.size()));
        };
        QTest::newRow("png") << bytes(EncodePng(picture)) << static_cast<int>(TPictureKind::pkPng);
        QTest::newRow("bmp") << bytes(EncodeBmp(picture)) << static_cast<int>(TPictureKind::pkBmp);
        QTest::newRow("gif") << bytes(EncodeGif({picture})) << static_cast<int>(TPictureKind::pkGif);
        // Only the first frame of an animation is drawn.
        QTest::newRow("animated gif")
            << bytes(EncodeGif({picture, Solid(60, 30, cGreen), Solid(60, 30, cWhite)}))
            << static_cast<int>(TPictureKind::pkGif);
    }
    void PngGifAndBmpAreFitted()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, kind);
        TThumbnail thumbnail(120, 120);
        QVERIFY(thumbnail.LoadFromStream(StreamOf(file.toStdString()), static_cast<TPictureKind>(kind)));
        const QImage& thumb = thumbnail.Thumbnail();
        QVERIFY(DrawnExactlyInto(thumb, QRect(0, 30, 120, 60)));
        QVERIFY2(Near(thumb.pixel(20, 60), cRed, 8), qPrintable(Describe(thumb.pixel(20, 60))));
        QVERIFY2(Near(thumb.pixel(100, 60), cBlue, 8), qPrintable(Describe(thumb.pixel(100, 60))));
    }

    // Whatever cannot be read gives false and a plain white preview, also after a success.
    void UnreadablePicturesGiveAWhitePreview_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("kind");
        auto bytes = [](const std::string& AFile) {
            return QByteArray(AFile.data(), static_cast<int>(AFile.size()));
        };
        const TImage picture = Halves(60, 30, cRed, cBlue);
        const std::string jpeg = EncodeEmbeddedJpeg(picture);
        QTest::newRow("no picture kind") << bytes(jpeg) << static_cast<int>(TPictureKind::pkNone);
        QTest::newRow("empty jpeg") << QByteArray() << static_cast<int>(TPictureKind::pkJpeg);
        QTest::newRow("jpeg cut short")
            << bytes(jpeg.substr(0, jpeg.size() / 2)) << static_cast<int>(TPictureKind::pkJpeg);
        QTest::newRow("not a jpeg") << QByteArray("\xFF\xD8 this is text", 15)
                                    << static_cast<int>(TPictureKind::pkJpeg);
        QTest::newRow("tiff of garbage")
            << QByteArray("II*\0\xFF\xFF\xFF\xFF", 8) << static_cast<int>(TPictureKind::pkTiff);
        // The kind comes from the file name: a PNG named .gif is not read as a PNG.
        QTest::newRow("png named gif") << bytes(EncodePng(picture)) << static_cast<int>(TPictureKind::pkGif);
        QTest::newRow("bmp cut short")
            << bytes(EncodeBmp(picture).substr(0, 40)) << static_cast<int>(TPictureKind::pkBmp);
        QTest::newRow("unknown kind value") << bytes(jpeg) << 9;
    }
    void UnreadablePicturesGiveAWhitePreview()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, kind);
        TThumbnail thumbnail(50, 40);
        QVERIFY(thumbnail.LoadFromStream(StreamOf(EncodePng(Solid(10, 10, cRed))), TPictureKind::pkPng));
        QVERIFY(!thumbnail.LoadFromStream(StreamOf(file.toStdString()), static_cast<TPictureKind>(kind)));
        QCOMPARE(thumbnail.Thumbnail().size(), QSize(50, 40));
        QVERIFY(DrawnExactlyInto(thumbnail.Thumbnail(), QRect()));
    }

    // The picture starts at the stream's position (the bytes before it are not part of it).
    void PictureStartsAtTheStreamPosition()
    {
        const std::string png = EncodePng(Solid(20, 20, cGreen));
        TMemoryStream stream;
        stream.Write("leading bytes", 13);
        stream.Write(png.data(), png.size());
        stream.SetPosition(13);
        TThumbnail thumbnail(30, 30);
        QVERIFY(thumbnail.LoadFromStream(stream, TPictureKind::pkPng));
        QVERIFY(Near(thumbnail.Thumbnail().pixel(15, 15), cGreen, 0));
        QCOMPARE(stream.Position(), std::size_t{13});
    }

    void ConversionsKeepEveryPixel()
    {
        const TImage picture = MakeTestPicture(33, 17, 3);
        const QImage converted = TThumbnail::ToQImage(picture);
        QCOMPARE(converted.size(), QSize(33, 17));
        QVERIFY(TThumbnail::ToImage(converted) == picture);
        QVERIFY(TThumbnail::ToImage(converted.convertToFormat(QImage::Format_RGB32)) == picture);
        QVERIFY(TThumbnail::ToImage(QImage()).Empty());
        QVERIFY(TThumbnail::ToQImage(TImage()).isNull());
    }
};

MELODRIFT_GUI_TEST(TThumbnailTest)

} // namespace melodrift::test

#include "ThumbnailTest.moc"
