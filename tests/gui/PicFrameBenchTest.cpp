// Timings of the photo view, printed and never asserted (the machine is shared). On a library of
// 20,000 photos: reading the library into the view, switching albums (from the tree's selection
// to the repainted grid), and how long the UI thread goes without running a 5 ms timer while the
// previews load and the grid is scrolled meanwhile. The same pause while the previews of 300
// camera-roll pictures load.
//
// Runs only when MELODRIFT_PHOTO_VIEW_BENCH is set:
//     MELODRIFT_PHOTO_VIEW_BENCH=1 QT_QPA_PLATFORM=offscreen gui_tests TPicFrameBench
#include "GuiTest.h"

#include "core/photo/IpodPhotoDb.h"
#include "gui/dialogs/Prompts.h"
#include "gui/views/PhotoGridModel.h"
#include "gui/views/PicFrame.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/SimSession.h"
#include "support/ThumbEncoders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace melodrift::test {

namespace {

constexpr int cPhotos = 20000;
constexpr int cSmallAlbums = 20;
constexpr int cSmallAlbumSize = 1000;
constexpr int cProbeMs = 5;
constexpr int cSwitchRounds = 5;

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

double Ms(const QElapsedTimer& ATimer)
{
    return static_cast<double>(ATimer.nsecsElapsed()) / 1e6;
}

// Watches the UI thread while a view loads its previews: the longest pause between runs of a
// 5 ms timer, while the grid is scrolled by half a page every 40 ms (wrapping at the end), so
// that cells keep being drawn.
class TLoadWatch
{
public:
    TLoadWatch(QObject* AContext, TPicFrame& AFrame) : FFrame(AFrame)
    {
        FProbe.setTimerType(Qt::PreciseTimer);
        FProbe.setInterval(cProbeMs);
        QObject::connect(&FProbe, &QTimer::timeout, AContext, [this] {
            if (FTicks++ > 0)
                FLongestGap = std::max(FLongestGap, Ms(FSinceTick));
            FSinceTick.restart();
        });
        FScroller.setInterval(40);
        QObject::connect(&FScroller, &QTimer::timeout, AContext, [this] {
            QScrollBar* bar = FFrame.PictureList()->verticalScrollBar();
            bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep() / 2);
        });
    }
    // Watches until the view reports its previews loaded.
    void UntilLoaded()
    {
        FProbe.start();
        FScroller.start();
        FSinceTick.start();
        while (!FFrame.FLoaded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        FProbe.stop();
        FScroller.stop();
    }
    double LongestGap() const { return FLongestGap; }
    int Ticks() const { return FTicks; }

private:
    TPicFrame& FFrame;
    QTimer FProbe;
    QTimer FScroller;
    QElapsedTimer FSinceTick;
    double FLongestGap = 0;
    int FTicks = 0;
};

} // namespace

class TPicFrameBench : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (qEnvironmentVariableIsEmpty("MELODRIFT_PHOTO_VIEW_BENCH"))
            QSKIP("set MELODRIFT_PHOTO_VIEW_BENCH to run the photo view timings");
    }

    void TwentyThousandPhotos()
    {
        TTempDir dir;
        TDeviceTreeWriter tree(dir.Path(), false);
        tree.MakeSkeleton();
        TPhotoDbWriter writer;
        std::vector<std::uint32_t> all;
        for (int i = 0; i < cPhotos; ++i) {
            const auto id = static_cast<std::uint32_t>(1000 + i);
            writer.AddImage(id).AddPicture(PhotoFormat(1066));
            all.push_back(id);
        }
        writer.AddAlbum("Library", all);
        writer.AddAlbum("Half", std::vector<std::uint32_t>(all.begin(), all.begin() + cPhotos / 2));
        for (int a = 0; a < cSmallAlbums; ++a) {
            const auto first = all.begin() + static_cast<std::ptrdiff_t>(a) * cSmallAlbumSize;
            writer.AddAlbum("Album " + std::to_string(a + 1),
                            std::vector<std::uint32_t>(first, first + cSmallAlbumSize));
        }
        writer.WriteTo(tree);
        TClassicSession session(dir.Path());
        PromptSeams().Message = [](TPromptKind, const QString& AText) {
            std::printf("message: %s\n", qPrintable(AText));
            return true;
        };

        TPicFrame frame(*session.Session, nullptr);
        frame.resize(1280, 800);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        TLoadWatch probe(this, frame);
        QElapsedTimer timer;
        timer.start();
        frame.OpenLibrary();
        const double openMs = Ms(timer);
        QCOMPARE(frame.GridModel()->rowCount(), cPhotos);
        probe.UntilLoaded();
        const double previewsMs = Ms(timer);

        // Album switches: to every album node in turn and back to "Albums", each timed until
        // the grid has been laid out and repainted.
        QTreeWidget& albums = *frame.PicList();
        QListView& grid = *frame.PictureList();
        std::vector<double> toAll;
        std::vector<double> toHalf;
        std::vector<double> toSmall;
        auto show = [&](QTreeWidgetItem* ANode, std::vector<double>& ATimes) {
            timer.restart();
            albums.setCurrentItem(ANode);
            QCoreApplication::processEvents();
            grid.viewport()->repaint();
            ATimes.push_back(Ms(timer));
        };
        for (int round = 0; round < cSwitchRounds; ++round) {
            show(frame.AlbumsNode()->child(0), toHalf);
            show(frame.AlbumsNode(), toAll);
            show(frame.AlbumsNode()->child(1 + round), toSmall);
            show(frame.AlbumsNode(), toAll);
        }
        QCOMPARE(frame.GridModel()->rowCount(), cPhotos);
        // The timings above included the layout: the last cell has its place below the first.
        QVERIFY(grid.visualRect(frame.GridModel()->index(cPhotos - 1)).top() >
                grid.visualRect(frame.GridModel()->index(0)).bottom());

        std::printf("photo view, %d photos: library read and first album shown in %.0f ms; previews loaded "
                    "%.0f ms after the start\n",
                    cPhotos, openMs, previewsMs);
        std::printf(
            "UI thread while previews load: longest pause %.1f ms over %d ticks of %d ms (limit 50 ms)\n",
            probe.LongestGap(), probe.Ticks(), cProbeMs);
        std::printf(
            "album switch, median of %d: to all %d photos %.1f ms, to %d photos %.1f ms, to %d photos "
            "%.1f ms (limit 300 ms)\n",
            cSwitchRounds, cPhotos, Median(toAll), cPhotos / 2, Median(toHalf), cSmallAlbumSize,
            Median(toSmall));
        PromptSeams() = {};
    }

    // 300 camera pictures without EXIF thumbnails (each decoded at one eighth): the loader holds
    // the preview lock for a whole file, which the grid must not wait for.
    void CameraRollPreviews()
    {
        TTempDir dir;
        TDeviceTreeWriter tree(dir.Path(), false);
        tree.MakeSkeleton();
        const std::string picture = EncodeEmbeddedJpeg(MakeTestPicture(2400, 1800, 7));
        char name[64];
        for (int i = 0; i < TPicFrame::cCameraRollListLimit; ++i) {
            std::snprintf(name, sizeof(name), "DCIM/100APPLE/IMG_%04d.JPG", i);
            tree.WriteFile(name, picture);
        }
        TClassicSession session(dir.Path());
        TPicFrame frame(*session.Session, nullptr);
        frame.resize(1280, 800);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.OpenLibrary();
        while (!frame.FLoaded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

        TLoadWatch probe(this, frame);
        QElapsedTimer timer;
        timer.start();
        frame.PicList()->setCurrentItem(frame.CameraRollNode());
        const double showMs = Ms(timer);
        QCOMPARE(frame.GridModel()->rowCount(), TPicFrame::cCameraRollListLimit);
        probe.UntilLoaded();
        const double previewsMs = Ms(timer);
        std::printf("camera roll, %d JPEGs of 2400 x 1800 without thumbnails: listed in %.0f ms, previews "
                    "loaded in %.0f ms; UI thread's longest pause %.1f ms over %d ticks (limit 50 ms)\n",
                    TPicFrame::cCameraRollListLimit, showMs, previewsMs, probe.LongestGap(), probe.Ticks());
    }
};

MELODRIFT_GUI_TEST(TPicFrameBench)

} // namespace melodrift::test

#include "PicFrameBenchTest.moc"
