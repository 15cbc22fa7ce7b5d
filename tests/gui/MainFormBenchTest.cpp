// Timings of the main window, printed and never asserted (the machine is shared):
//   - start to shown: the window built, shown and painted with no device;
//   - device report to screen: from a classic iPod's mount arriving to its view shown and
//     painted, through the 350 ms hand-over and the library read (a classic iPod of 2,000
//     tracks, read by the music view).
// Each is run five times; the first start is the cold one (fonts, styles and pictures loaded for
// the first time in this process).
//
// Runs only when MELODRIFT_WINDOW_BENCH is set:
//     MELODRIFT_WINDOW_BENCH=1 QT_QPA_PLATFORM=offscreen gui_tests TMainFormBench
#include "GuiTest.h"

#include "core/device/VolumeSource.h"
#include "gui/app/MainForm.h"
#include "gui/app/MessageBoxes.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/LocalFiles.h"
#include "platform/SystemServices.h"
#include "support/SimSession.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace melodrift::test {

namespace {

constexpr int cRuns = 5;
constexpr int cTracks = 2000;

class TBenchVolumes : public IVolumeSource
{
public:
    std::vector<TVolumeInfo> ListVolumes() override { return Volumes; }
    std::vector<TVolumeInfo> Volumes;
};

// The system's services over the bench's volumes, without libimobiledevice.
TDeviceServices BenchServices(std::shared_ptr<IVolumeSource> AVolumes)
{
    TDeviceServices services = SystemDeviceServices(nullptr);
    services.Volumes = std::move(AVolumes);
    return services;
}

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

void WriteClassicLibrary(const std::string& ARoot)
{
    TDeviceTreeWriter tree(ARoot, false);
    tree.MakeSkeleton();
    TItunesDbWriter db;
    db.AddMasterPlaylist("Bench iPod");
    for (int i = 0; i < cTracks; ++i) {
        const std::string name = "F" + std::to_string(i % 50) + ":T" + std::to_string(i) + ".mp3";
        TItdbTrack& track = db.AddTrack(static_cast<std::uint32_t>(100 + i), "Track " + std::to_string(i),
                                        ":iPod_Control:Music:" + name);
        track.Artist = "Artist " + std::to_string(i % 97);
        track.Album = "Album " + std::to_string(i % 211);
        track.Size = 4000000;
    }
    db.WriteTo(tree, false);
}

} // namespace

class TMainFormBench : public QObject
{
    Q_OBJECT

private slots:
    // A skip in initTestCase would end the other classes of gui_tests too.
    void init()
    {
        if (qEnvironmentVariableIsEmpty("MELODRIFT_WINDOW_BENCH"))
            QSKIP("set MELODRIFT_WINDOW_BENCH=1 to run the window timings");
        MessageBoxes::SetScripted(true);
    }
    void cleanup() { MessageBoxes::SetScripted(false); }

    void StartToShown()
    {
        TTempDir dir;
        TScopedEnv config("XDG_CONFIG_HOME", dir.Sub("config"));
        std::vector<double> times;
        for (int run = 0; run < cRuns; ++run) {
            QElapsedTimer timer;
            timer.start();
            TMainFormSetup setup;
            setup.WatchMounts = false;
            setup.RunModal = [](QDialog&) {};
            setup.CreateSession = [](TDeviceConnectEvent AOnConnect) {
                return std::make_unique<TIpodDevice>(std::move(AOnConnect), BenchServices(std::make_shared<TBenchVolumes>()));
            };
            TMainForm form(std::move(setup));
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCoreApplication::processEvents();
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("window start to shown, no device: cold %.1f ms, warm median %.1f ms (%d runs)\n", times[0],
                    Median(std::vector<double>(times.begin() + 1, times.end())), cRuns - 1);
    }

    void DeviceReportToScreen()
    {
        TTempDir dir;
        TScopedEnv config("XDG_CONFIG_HOME", dir.Sub("config"));
        const std::string root = dir.Sub("ipod");
        WriteClassicLibrary(root);
        std::vector<double> times;
        for (int run = 0; run < cRuns; ++run) {
            auto volumes = std::make_shared<TBenchVolumes>();
            TMainFormSetup setup;
            setup.WatchMounts = false;
            setup.RunModal = [](QDialog&) {};
            setup.CreateSession = [volumes](TDeviceConnectEvent AOnConnect) {
                return std::make_unique<TIpodDevice>(std::move(AOnConnect), BenchServices(volumes));
            };
            TMainForm form(std::move(setup));
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QTRY_VERIFY(form.Device() != nullptr);
            MessageBoxes::TakeShown();

            volumes->Volumes.push_back({root, true});
            QElapsedTimer timer;
            timer.start();
            form.Device()->VolumesArrived(volumes->Volumes);
            while (form.MediaFrm() == nullptr || !form.MediaFrm()->isVisible()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                QVERIFY2(timer.elapsed() < 10000, "the view did not appear");
            }
            QCoreApplication::processEvents();
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("device report to view shown (350 ms hand-over included, %d tracks): median %.1f ms (%d runs)\n",
                    cTracks, Median(times), cRuns);
    }
};

MELODRIFT_GUI_TEST(TMainFormBench)

} // namespace melodrift::test

#include "MainFormBenchTest.moc"
