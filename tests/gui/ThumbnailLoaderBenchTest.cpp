// Timings of the preview loader, printed and never asserted (the machine is shared): camera-roll
// previews of 300 camera JPEGs of 4000 x 3000 from their EXIF thumbnails; camera-like and
// smooth pictures without thumbnails, the one-eighth decode beside decoding them at full size
// (the entropy decoding that both need grows with the picture's detail); and 10,000
// photo previews from one thumbnail file. Each loader run is timed end to end, from starting
// the loader to its done report on the UI thread, with every report crossing to this thread.
//
// Writes about 450 MB of files, so it runs only when MELODRIFT_PREVIEW_BENCH is set:
//     MELODRIFT_PREVIEW_BENCH=1 QT_QPA_PLATFORM=offscreen gui_tests TThumbnailLoaderBench
#include "GuiTest.h"

#include "core/common/Jpeg.h"
#include "core/photo/IpodPhotoDb.h"
#include "gui/preview/Thumbnail.h"
#include "gui/preview/ThumbnailLoader.h"
#include "support/CameraRollWriter.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/SimSession.h"
#include "support/ThumbEncoders.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace melodrift::test {

namespace {

constexpr int cCameraFiles = 300;
constexpr int cSideBySideFiles = 40;
constexpr int cPhotos = 10000;
constexpr int cCell = 120;

// A camera-like picture: the test picture with noise, so that its JPEG has the entropy of a
// photograph (the decoder's work grows with it).
TImage CameraPicture(std::uint32_t ASeed)
{
    TImage picture = MakeTestPicture(4000, 3000, ASeed);
    std::uint32_t state = ASeed * 2654435761u + 1;
    std::uint8_t* p = picture.Data();
    for (std::size_t i = 0; i < picture.ByteSize(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int value = p[i] + static_cast<int>(state >> 29) - 4;
        p[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
    return picture;
}

// Runs a loader over ADb to its done report; the elapsed milliseconds.
double TimeLoader(TIpodPhotoDb& ADb, bool ACameraRoll, int& AProgressCount)
{
    QElapsedTimer timer;
    double elapsed = -1;
    AProgressCount = 0;
    timer.start();
    TLoadAllThumbnailThd loader(
        &ADb, ACameraRoll, [&](bool) { elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6; },
        [&AProgressCount](std::int32_t, std::int32_t) { ++AProgressCount; });
    while (elapsed < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    loader.wait();
    return elapsed;
}

} // namespace

class TThumbnailLoaderBench : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (qEnvironmentVariableIsEmpty("MELODRIFT_PREVIEW_BENCH"))
            QSKIP("set MELODRIFT_PREVIEW_BENCH to run the preview timings");
    }

    void CameraRollPreviews()
    {
        TTempDir dir;
        TDeviceTreeWriter tree(dir.Path(), false);
        tree.MakeSkeleton();
        // Four camera-like pictures, with EXIF thumbnails (every other one turned) and without.
        std::vector<std::string> withExif;
        std::vector<std::string> cameraPlain;
        std::vector<std::string> smoothPlain;
        std::size_t bytes = 0;
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            TCameraExif exif;
            exif.Thumbnail = MakeTestPicture(160, 120, seed);
            exif.Orientation = seed % 2 == 0 ? 6 : 1;
            cameraPlain.push_back(EncodeEmbeddedJpeg(CameraPicture(seed)));
            withExif.push_back(SpliceExifSegment(cameraPlain.back(), BuildExifTiff(exif)));
            smoothPlain.push_back(EncodeEmbeddedJpeg(MakeTestPicture(4000, 3000, seed)));
            bytes += withExif.back().size();
        }
        std::printf("camera-like JPEG of 4000 x 3000: %.2f MB, smooth one: %.2f MB\n",
                    static_cast<double>(bytes) / static_cast<double>(withExif.size()) / 1e6,
                    static_cast<double>(smoothPlain.front().size()) / 1e6);
        // Each set in a folder of its own and a library of its own.
        auto writeSet = [&tree](const char* AFolder, const std::vector<std::string>& AFiles, int ACount) {
            char name[64];
            for (int i = 0; i < ACount; ++i) {
                std::snprintf(name, sizeof(name), "DCIM/%s/IMG_%04d.JPG", AFolder, i);
                tree.WriteFile(name, AFiles[static_cast<std::size_t>(i) % AFiles.size()]);
            }
        };
        writeSet("100APPLE", withExif, cCameraFiles);
        writeSet("101APPLE", cameraPlain, cSideBySideFiles);
        writeSet("102APPLE", smoothPlain, cSideBySideFiles);

        TClassicSession session(dir.Path());
        TIpodDevice& device = *session.Session;
        TIpodPhotoDb listing(&device, true);
        QCOMPARE(listing.ReadCameraRoll(), cCameraFiles + 2 * cSideBySideFiles);
        std::vector<std::unique_ptr<TIpodPhotoDb>> sets;
        for (const char* folder : {"100APPLE", "101APPLE", "102APPLE"}) {
            sets.push_back(std::make_unique<TIpodPhotoDb>(&device, true));
            sets.back()->Photos().SetPreviewCell(cCell, cCell);
            for (int i = 0; i < listing.CamPhotos().Count(); ++i)
                if (listing.CamPhotos().Items(i).FPath.find(folder) != std::string::npos)
                    sets.back()->CamPhotos().Add().FPath = listing.CamPhotos().Items(i).FPath;
        }

        int reports = 0;
        // A first pass reads the files into the page cache, as on a device that was just
        // listed; the second is the figure.
        TimeLoader(*sets[0], true, reports);
        const double exifMs = TimeLoader(*sets[0], true, reports);
        QCOMPARE(reports, cCameraFiles);
        std::printf(
            "camera roll, EXIF thumbnails: %d previews in %.0f ms through the loader (limit 1500 ms)\n",
            cCameraFiles, exifMs);

        const char* const names[] = {"", "camera-like", "smooth"};
        const std::vector<std::string>* plains[] = {nullptr, &cameraPlain, &smoothPlain};
        for (std::size_t set = 1; set < sets.size(); ++set) {
            TIpodPhotoDb& db = *sets[set];
            TimeLoader(db, true, reports);
            const double loaderMs = TimeLoader(db, true, reports);
            QCOMPARE(reports, cSideBySideFiles);

            // Side by side on the same files, outside the loader: read the file, then make the
            // preview through TThumbnail (one-eighth decode), or decode at full size and draw
            // that the same way.
            QElapsedTimer timer;
            TThumbnail thumbnail(cCell, cCell);
            TMemoryStream stream;
            timer.start();
            for (int i = 0; i < db.CamPhotos().Count(); ++i) {
                device.LoadPictureFile(db.CamPhotos().Items(i).FPath, stream);
                stream.SetPosition(0);
                QVERIFY(thumbnail.LoadFromStream(stream, TPictureKind::pkJpeg));
            }
            const double eighthMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            QImage cell(cCell, cCell, QImage::Format_RGB32);
            timer.restart();
            for (int i = 0; i < db.CamPhotos().Count(); ++i) {
                device.LoadPictureFile(db.CamPhotos().Items(i).FPath, stream);
                TImage full;
                QVERIFY(DecodeJpeg(stream.Data(), stream.Size(), full, 1));
                cell.fill(Qt::white);
                QPainter painter(&cell);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                const QImage wrapped(full.Data(), full.Width(), full.Height(),
                                     static_cast<qsizetype>(full.Stride()), QImage::Format_RGB888);
                painter.drawImage(thumbnail.FitRect(full.Width(), full.Height()), wrapped);
            }
            const double fullMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;

            // The decoder alone, on bytes in memory.
            double pureEighthMs = 0;
            double pureFullMs = 0;
            for (const std::string& file : *plains[set]) {
                const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
                TImage decoded;
                timer.restart();
                QVERIFY(DecodeJpeg(data, file.size(), decoded, 8));
                pureEighthMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
                timer.restart();
                QVERIFY(DecodeJpeg(data, file.size(), decoded, 1));
                pureFullMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
            }
            const auto count = static_cast<double>(plains[set]->size());
            std::printf("camera roll, no thumbnails, %d %s files: one-eighth %.0f ms (%.0f ms through the "
                        "loader), full size %.0f ms: %.1f times faster (at least 5 wanted); libjpeg alone "
                        "%.1f ms against %.1f ms a picture\n",
                        cSideBySideFiles, names[set], eighthMs, loaderMs, fullMs, fullMs / eighthMs,
                        pureEighthMs / count, pureFullMs / count);
        }
    }

    void PhotoPreviews()
    {
        TTempDir dir;
        TDeviceTreeWriter tree(dir.Path(), false);
        tree.MakeSkeleton();
        TPhotoDbWriter writer;
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < cPhotos; ++i) {
            const auto id = static_cast<std::uint32_t>(1000 + i);
            writer.AddImage(id).AddPicture(PhotoFormat(1066));
            ids.push_back(id);
        }
        writer.AddAlbum("Library", ids);
        writer.WriteTo(tree);
        TClassicSession session(dir.Path());
        TIpodPhotoDb db(session.Session.get(), false);
        QVERIFY(db.LoadPhotoLibrary());
        QCOMPARE(db.Photos().Count(), cPhotos);
        QCOMPARE(db.FThumbInfo.FormatId, 1066);

        int reports = 0;
        TimeLoader(db, false, reports);
        const double ms = TimeLoader(db, false, reports);
        QCOMPARE(reports, cPhotos);
        QVERIFY(!db.Photos().Items(cPhotos - 1).FPreview.Empty());
        std::printf("photo previews: %d of 64 x 64 from one thumbnail file in %.0f ms through the loader "
                    "(limit 1000 ms)\n",
                    cPhotos, ms);
    }
};

MELODRIFT_GUI_TEST(TThumbnailLoaderBench)

} // namespace melodrift::test

#include "ThumbnailLoaderBenchTest.moc"
