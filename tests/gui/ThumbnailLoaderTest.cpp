// TLoadAllThumbnailThd in both modes on both kinds of device: camera-roll previews of every kind
// of file (placeholder for what gives none), photo previews from the preview thumbnail file,
// the reports on the UI thread in order, the stop request, stopping while a report waits for
// the UI thread, the lock around preview writes and the lowered priority.
#include "GuiTest.h"

#include "core/common/Jpeg.h"
#include "core/photo/IpodPhotoDb.h"
#include "gui/preview/Thumbnail.h"
#include "gui/preview/ThumbnailLoader.h"
#include "support/CameraRollWriter.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/PhotosSqliteWriter.h"
#include "support/SimSession.h"
#include "support/ThumbEncoders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace melodrift::test {

namespace {

// A device folder with a session on it, classic iPod or simulated iOS device.
class TTestDevice
{
public:
    explicit TTestDevice(bool AIos) : FTree(FDir.Path(), AIos)
    {
        FTree.MakeSkeleton();
        if (AIos)
            FSim = std::make_unique<TSimSession>(FDir.Path());
    }
    TDeviceTreeWriter& Tree() { return FTree; }
    // Connects on first use, after the files are written.
    TIpodDevice& Session()
    {
        if (FSim)
            return *FSim->Session;
        if (!FClassic)
            FClassic = std::make_unique<TClassicSession>(FDir.Path());
        return *FClassic->Session;
    }

private:
    TTempDir FDir;
    TDeviceTreeWriter FTree;
    std::unique_ptr<TSimSession> FSim;
    std::unique_ptr<TClassicSession> FClassic;
};

// What the reports said, recorded on the thread they ran on.
struct TReports
{
    std::vector<std::pair<int, int>> Progress;
    std::vector<bool> Done;
    bool AllOnUiThread = true;

    TThumbProgressEvent OnProgress(const std::function<void(int)>& AAlso = {})
    {
        return [this, AAlso](std::int32_t AIndex, std::int32_t ATotal) {
            AllOnUiThread =
                AllOnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            Progress.emplace_back(AIndex, ATotal);
            if (AAlso)
                AAlso(AIndex);
        };
    }
    TThumbDoneEvent OnDone()
    {
        return [this](bool ACompleted) {
            AllOnUiThread =
                AllOnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            Done.push_back(ACompleted);
        };
    }
    std::vector<std::pair<int, int>> Expected(int ACount, int ATotal) const
    {
        std::vector<std::pair<int, int>> expected;
        expected.reserve(static_cast<std::size_t>(ACount));
        for (int i = 0; i < ACount; ++i)
            expected.emplace_back(i, ATotal);
        return expected;
    }
};

TImage Solid(int AWidth, int AHeight, std::uint8_t ARed, std::uint8_t AGreen, std::uint8_t ABlue)
{
    return MakeSolidPicture(AWidth, AHeight, ARed, AGreen, ABlue);
}

// The previews of these photos come from format 1066 (64 x 64, classic 5-6-5); each one's
// picture is the test picture seeded by its id.
// With AExportPixels, each one's export picture (format 1024, 320 x 240) is the test picture
// seeded by its id + 1000; otherwise the export pictures are blank.
void WriteClassicPhotos(TDeviceTreeWriter& ATree, int ACount, bool AExportPixels = false)
{
    TPhotoDbWriter writer;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < ACount; ++i) {
        const auto id = static_cast<std::uint32_t>(100 + i);
        TPhotoDbImage& image = writer.AddImage(id);
        image.AddPicture(PhotoFormat(1024),
                         AExportPixels ? EncodeRgb565(MakeTestPicture(320, 240, id + 1000)) : std::string());
        image.AddPicture(PhotoFormat(1066), EncodeRgb565(MakeTestPicture(64, 64, id)));
        ids.push_back(id);
    }
    writer.AddAlbum("Library", ids);
    writer.WriteTo(ATree);
}

} // namespace

class TThumbnailLoaderTest : public QObject
{
    Q_OBJECT

private slots:
    void CameraRollPreviewsOfEveryKind_data()
    {
        QTest::addColumn<bool>("ios");
        QTest::newRow("classic iPod") << false;
        QTest::newRow("iOS device") << true;
    }
    void CameraRollPreviewsOfEveryKind()
    {
        QFETCH(bool, ios);
        TTestDevice device(ios);
        TCameraExif withThumbnail;
        withThumbnail.Thumbnail = Solid(160, 120, 255, 0, 0);
        const TImage green = Solid(400, 300, 0, 255, 0);
        TDeviceTreeWriter& tree = device.Tree();
        tree.WriteFile("DCIM/100APPLE/IMG_0001.JPG",
                       EncodeCameraJpeg(Solid(400, 300, 0, 0, 255), withThumbnail));
        tree.WriteFile("DCIM/100APPLE/IMG_0002.JPG", EncodeCameraJpeg(green, {}));
        tree.WriteFile("DCIM/100APPLE/IMG_0003.PNG", EncodePng(green));
        tree.WriteFile("DCIM/100APPLE/IMG_0004.GIF", EncodeGif({green, Solid(400, 300, 0, 0, 255)}));
        tree.WriteFile("DCIM/100APPLE/IMG_0005.BMP", EncodeBmp(green));
        tree.WriteFile("DCIM/100APPLE/IMG_0006.TIF", EncodeCameraTiff(green, {}));
        tree.WriteFile("DCIM/100APPLE/IMG_0007.MOV", "not a picture");
        tree.WriteFile("DCIM/100APPLE/IMG_0008.JPG", "\xFF\xD8 broken");
        TIpodPhotoDb db(&device.Session(), true);
        QCOMPARE(db.ReadCameraRoll(), 8);

        TReports reports;
        TLoadAllThumbnailThd loader(&db, true, reports.OnDone(), reports.OnProgress());
        QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 20000);
        QVERIFY(loader.wait(5000));
        QCOMPARE(reports.Done.front(), true);
        QCOMPARE(reports.Progress, reports.Expected(8, 8));
        QVERIFY(reports.AllOnUiThread);
        QCOMPARE(loader.Index(), 7);
        QVERIFY(loader.Completed());

        // No database set a cell size: 100 x 100.
        const TImage placeholder = TThumbnail::ToImage(TLoadAllThumbnailThd::DrawPlaceholder(100, 100));
        std::lock_guard<std::mutex> guard(db.ThumbLock());
        for (int i = 0; i < 8; ++i) {
            const TCamPhotoItem& item = db.CamPhotos().Items(i);
            QCOMPARE(QSize(item.FPreview.Width(), item.FPreview.Height()), QSize(100, 100));
            const bool expectPlaceholder = i >= 5; // TIFF without thumbnail, .MOV, broken JPEG
            QVERIFY2((item.FPreview == placeholder) == expectPlaceholder, item.FName.c_str());
            if (expectPlaceholder)
                continue;
            // The EXIF thumbnail is red; the pictures themselves are green (first GIF frame).
            const std::uint8_t* centre = item.FPreview.Pixel(50, 50);
            const bool red = centre[0] > 200 && centre[1] < 60 && centre[2] < 60;
            const bool greenish = centre[0] < 60 && centre[1] > 200 && centre[2] < 60;
            QVERIFY2(i == 0 ? red : greenish, item.FName.c_str());
        }
    }

    void CameraRollCellComesFromThePhotoCollection()
    {
        TTestDevice device(false);
        device.Tree().WriteFile("DCIM/100APPLE/IMG_0001.PNG", EncodePng(Solid(40, 30, 0, 0, 255)));
        device.Tree().WriteFile("DCIM/100APPLE/IMG_0002.MOV", "movie");
        TIpodPhotoDb db(&device.Session(), true);
        QCOMPARE(db.ReadCameraRoll(), 2);
        db.Photos().SetPreviewCell(119, 88);
        TReports reports;
        TLoadAllThumbnailThd loader(&db, true, reports.OnDone(), reports.OnProgress());
        QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 10000);
        std::lock_guard<std::mutex> guard(db.ThumbLock());
        for (int i = 0; i < 2; ++i)
            QCOMPARE(
                QSize(db.CamPhotos().Items(i).FPreview.Width(), db.CamPhotos().Items(i).FPreview.Height()),
                QSize(119, 88));
        QVERIFY(db.CamPhotos().Items(1).FPreview ==
                TThumbnail::ToImage(TLoadAllThumbnailThd::DrawPlaceholder(119, 88)));
    }

    void PlaceholderIsSilverWithAWhiteFrame()
    {
        const QImage image = TLoadAllThumbnailThd::DrawPlaceholder(100, 80);
        QCOMPARE(image.size(), QSize(100, 80));
        const QRgb silver = qRgb(192, 192, 192);
        const QRgb white = qRgb(255, 255, 255);
        // The frame runs from (25, 20) to (75, 60), 5 pixels wide across each edge.
        QCOMPARE(image.pixel(0, 0), silver);
        QCOMPARE(image.pixel(50, 40), silver);
        QCOMPARE(image.pixel(20, 40), silver);
        QCOMPARE(image.pixel(80, 40), silver);
        QCOMPARE(image.pixel(25, 40), white);
        QCOMPARE(image.pixel(75, 40), white);
        QCOMPARE(image.pixel(50, 20), white);
        QCOMPARE(image.pixel(50, 60), white);
        QCOMPARE(image.pixel(25, 20), white);
        QCOMPARE(image.pixel(30, 40), silver);
    }

    void PhotoPreviewsComeFromThePreviewFile_data()
    {
        QTest::addColumn<bool>("missingFile");
        QTest::newRow("preview file present") << false;
        QTest::newRow("preview file missing") << true;
    }
    void PhotoPreviewsComeFromThePreviewFile()
    {
        QFETCH(bool, missingFile);
        TTestDevice device(false);
        WriteClassicPhotos(device.Tree(), 5);
        if (missingFile)
            QVERIFY(std::remove((device.Tree().Root() + "/Photos/Thumbs/F1066_1.ithmb").c_str()) == 0);
        TIpodPhotoDb db(&device.Session(), false);
        QVERIFY(db.LoadPhotoLibrary());
        QCOMPARE(db.FThumbInfo.FormatId, 1066);
        QCOMPARE(db.Photos().Count(), 5);

        TReports reports;
        TLoadAllThumbnailThd loader(&db, false, reports.OnDone(), reports.OnProgress());
        QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 10000);
        // A file that cannot be opened leaves every preview empty and still counts as complete.
        QCOMPARE(reports.Done.front(), true);
        QVERIFY(reports.AllOnUiThread);
        QCOMPARE(reports.Progress, reports.Expected(missingFile ? 0 : 5, 5));
        std::lock_guard<std::mutex> guard(db.ThumbLock());
        for (int i = 0; i < 5; ++i) {
            const TImage& preview = db.Photos().Items(i).FPreview;
            if (missingFile) {
                QVERIFY(preview.Empty());
                continue;
            }
            const TImage expected = MakeTestPicture(64, 64, db.Photos().Items(i).FId);
            QVERIFY2(MaxChannelDifference(preview, expected) <= 8, db.Photos().Items(i).FName.c_str());
        }
    }

    // An iOS library's previews are 5-5-5 pictures, each followed by its 28-byte trailer; every
    // preview must show the same picture as its original, whichever thumbnail file holds it.
    void SqlitePreviewsShowTheirPictures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("79x79") << "79x79.ithmb" << 80 << 79;
        QTest::newRow("120x120") << "120x120.ithmb" << 120 << 120;
        QTest::newRow("64x64") << "64x64.ithmb" << 64 << 64;
    }
    void SqlitePreviewsShowTheirPictures()
    {
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, height);
        TTestDevice device(true);
        WritePhotosSqliteTo(device.Tree(), MakePhotosLibrary(TPhotosGeneration::pgNamed, 4));
        WriteSqliteThumbFile(device.Tree(), file.toStdString(), 4);
        TIpodPhotoDb db(&device.Session(), false);
        QVERIFY(db.LoadPhotoLibrary());
        QVERIFY(db.FThumbInfo.ByName);
        QCOMPARE(db.Photos().Count(), 4);

        TReports reports;
        TLoadAllThumbnailThd loader(&db, false, reports.OnDone(), reports.OnProgress());
        QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 10000);
        std::lock_guard<std::mutex> guard(db.ThumbLock());
        for (int i = 0; i < 4; ++i) {
            const TPhotoItem& photo = db.Photos().Items(i);
            QCOMPARE(photo.FPreview.Width(), width);
            QCOMPARE(photo.FPreview.Height(), height);
            const TImage expected = MakeTestPicture(width, height, photo.FId);
            QVERIFY2(MaxChannelDifference(photo.FPreview, expected) <= 8, photo.FName.c_str());
        }
    }

    void WithoutALibraryOnlyDoneIsReported_data()
    {
        QTest::addColumn<bool>("cameraRoll");
        QTest::newRow("photos") << false;
        QTest::newRow("camera roll") << true;
    }
    void WithoutALibraryOnlyDoneIsReported()
    {
        QFETCH(bool, cameraRoll);
        TReports reports;
        TLoadAllThumbnailThd loader(nullptr, cameraRoll, reports.OnDone(), reports.OnProgress());
        QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 10000);
        QCOMPARE(reports.Done.front(), true);
        QVERIFY(reports.Progress.empty());
        QCOMPARE(loader.Index(), -1);
    }

    // A stop request from a progress handler ends the pass after that item: done with false,
    // the later items keep their empty previews.
    void StopRequestEndsAfterTheCurrentItem_data()
    {
        QTest::addColumn<bool>("cameraRoll");
        QTest::newRow("photos") << false;
        QTest::newRow("camera roll") << true;
    }
    void StopRequestEndsAfterTheCurrentItem()
    {
        QFETCH(bool, cameraRoll);
        TTestDevice device(false);
        WriteClassicPhotos(device.Tree(), 6);
        for (int i = 0; i < 6; ++i)
            device.Tree().WriteFile("DCIM/100APPLE/IMG_000" + std::to_string(i) + ".PNG",
                                    EncodePng(Solid(20, 20, 0, 0, 255)));
        TIpodPhotoDb db(&device.Session(), true);
        QVERIFY(db.LoadPhotoLibrary());
        QCOMPARE(db.CamPhotos().Count(), 6);

        TReports reports;
        TLoadAllThumbnailThd* running = nullptr;
        std::unique_ptr<TLoadAllThumbnailThd> loader;
        loader = std::make_unique<TLoadAllThumbnailThd>(&db, cameraRoll, reports.OnDone(),
                                                        reports.OnProgress([&running](int AIndex) {
                                                            if (AIndex == 2 && running != nullptr)
                                                                running->Terminate();
                                                        }));
        running = loader.get();
        QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 10000);
        QCOMPARE(reports.Done.front(), false);
        QCOMPARE(reports.Progress, reports.Expected(3, 6));
        QCOMPARE(loader->Index(), 2);
        QVERIFY(!loader->Completed());
        std::lock_guard<std::mutex> guard(db.ThumbLock());
        for (int i = 0; i < 6; ++i) {
            const bool empty =
                cameraRoll ? db.CamPhotos().Items(i).FPreview.Empty() : db.Photos().Items(i).FPreview.Empty();
            QCOMPARE(empty, i > 2);
        }
    }

    // The owner going away stops the loader and waits for it without running an event loop,
    // also while the worker waits for a report the UI thread has not run: that report is
    // dropped, and neither it nor done reaches the handlers.
    void DeletingTheLoaderStopsAndWaits()
    {
        TTestDevice device(false);
        WriteClassicPhotos(device.Tree(), 50);
        TIpodPhotoDb db(&device.Session(), false);
        QVERIFY(db.LoadPhotoLibrary());
        TReports reports;
        auto loader =
            std::make_unique<TLoadAllThumbnailThd>(&db, false, reports.OnDone(), reports.OnProgress());
        // No events are processed: once the first preview is there, the worker sits in its first
        // progress report.
        for (int wait = 0; wait < 1000; ++wait) {
            {
                std::lock_guard<std::mutex> guard(db.ThumbLock());
                if (!db.Photos().Items(0).FPreview.Empty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QVERIFY(loader->isRunning());
        QElapsedTimer timer;
        timer.start();
        loader.reset();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCoreApplication::processEvents();
        QVERIFY(reports.Progress.empty());
        QVERIFY(reports.Done.empty());
        std::lock_guard<std::mutex> guard(db.ThumbLock());
        QVERIFY(!db.Photos().Items(0).FPreview.Empty());
        QVERIFY(db.Photos().Items(1).FPreview.Empty());
    }

    // Previews are written only under ThumbLock: while the UI thread holds it, no item ends.
    void PreviewsAreWrittenUnderThumbLock_data()
    {
        QTest::addColumn<bool>("cameraRoll");
        QTest::newRow("photos") << false;
        QTest::newRow("camera roll") << true;
    }
    void PreviewsAreWrittenUnderThumbLock()
    {
        QFETCH(bool, cameraRoll);
        TTestDevice device(false);
        WriteClassicPhotos(device.Tree(), 3);
        device.Tree().WriteFile("DCIM/100APPLE/IMG_0001.BMP", EncodeBmp(Solid(20, 20, 0, 0, 255)));
        TIpodPhotoDb db(&device.Session(), true);
        QVERIFY(db.LoadPhotoLibrary());
        TReports reports;
        std::unique_ptr<TLoadAllThumbnailThd> loader;
        {
            std::lock_guard<std::mutex> guard(db.ThumbLock());
            loader = std::make_unique<TLoadAllThumbnailThd>(&db, cameraRoll, reports.OnDone(),
                                                            reports.OnProgress());
            QTest::qWait(200);
            QVERIFY(reports.Progress.empty());
            QVERIFY(cameraRoll ? db.CamPhotos().Items(0).FPreview.Empty()
                               : db.Photos().Items(0).FPreview.Empty());
        }
        QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 10000);
        QCOMPARE(reports.Done.front(), true);
    }

    // The view keeps a transfer from starting while previews load, but nothing else does: the
    // loader and an export reading pictures at once must each get their own pictures, though
    // both read through the library's one work stream and the session's one thumbnail file.
    void PreviewsAndAnExportAtOnceGetTheirOwnPictures()
    {
        constexpr int cPhotos = 24;
        TTestDevice device(false);
        WriteClassicPhotos(device.Tree(), cPhotos, true);
        TIpodPhotoDb db(&device.Session(), false);
        QVERIFY(db.LoadPhotoLibrary());
        QCOMPARE(db.FExportInfo.FormatId, 1024);
        TTempDir out;
        db.FDestFolder = out.Path() + "/";

        // The export starts once the loader has read its first preview, and the loader's reports
        // are slowed so that both are still reading when the export ends.
        std::atomic<std::int32_t> written{-1};
        std::thread exporter;
        struct TJoin
        {
            std::thread& Thread;
            ~TJoin()
            {
                if (Thread.joinable())
                    Thread.join();
            }
        } join{exporter};
        TReports reports;
        {
            TLoadAllThumbnailThd loader(&db, false, reports.OnDone(), reports.OnProgress([&](int AIndex) {
                if (AIndex == 0)
                    exporter = std::thread([&db, &written] { written = db.ExportPhotos(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }));
            QTRY_COMPARE_WITH_TIMEOUT(reports.Done.size(), std::size_t{1}, 20000);
        }
        QVERIFY(exporter.joinable());
        exporter.join();
        QCOMPARE(reports.Done.front(), true);
        QCOMPARE(written.load(), cPhotos);
        QCOMPARE(db.Log(), std::string());

        std::lock_guard<std::mutex> guard(db.ThumbLock());
        for (int i = 0; i < cPhotos; ++i) {
            const TPhotoItem& photo = db.Photos().Items(i);
            QVERIFY2(MaxChannelDifference(photo.FPreview, MakeTestPicture(64, 64, photo.FId)) <= 8,
                     photo.FName.c_str());
            const std::string data = ReadFileText(out.Sub(photo.FName + ".jpg"));
            TImage exported;
            QVERIFY(DecodeJpeg(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), exported));
            QVERIFY2(MeanChannelDifference(exported, MakeTestPicture(320, 240, photo.FId + 1000)) <= 3.0,
                     photo.FName.c_str());
        }
    }

    // The worker runs one step below the priority of the thread that started it.
    void WorkerRunsOneStepBelowNormal()
    {
        const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (before >= 19)
            QSKIP("already at the lowest priority");
        std::atomic<int> workerNice{-100};
        // A direct call: the reports run on the worker, where its priority can be read.
        TSynchronize direct = [&workerNice](const std::function<void()>& AJob) {
            workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            AJob();
        };
        std::atomic<bool> done{false};
        TLoadAllThumbnailThd loader(
            nullptr, false, [&done](bool) { done = true; }, {}, direct);
        QVERIFY(loader.wait(10000));
        QVERIFY(done);
        QCOMPARE(workerNice.load(), before + 1);
        QCOMPARE(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
    }
};

MELODRIFT_GUI_TEST(TThumbnailLoaderTest)

} // namespace melodrift::test

#include "ThumbnailLoaderTest.moc"
