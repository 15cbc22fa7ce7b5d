// The main window on a real mount: a classic iPod image loop-mounted under /media/<user>/<label>
// after the window has started is found through the real mount watcher and the real session and
// opens the music view; unmounted lazily, it is reported lost and the window goes back to waiting
// for a device. Skipped where this process may not mount.
//
// The private mount namespace the real mounts need is entered by the process's main thread and
// stays for the rest of the process, while threads started before it stay outside: this class
// therefore runs in a gui_tests process of its own (ctest gui_real_mount_window).
#include "GuiTest.h"

#include "gui/app/MainForm.h"
#include "gui/app/MessageBoxes.h"
#include "gui/app/ProductInfo.h"
#include "gui/views/MediaFrame.h"
#include "gui/views/TrackModel.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/LocalFiles.h"
#include "support/RealMount.h"
#include "platform/SystemServices.h"
#include "support/SimSession.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>

namespace melodrift::test {

namespace {

constexpr int cTracks = 3;

// A classic iPod tree holding an iTunesDB of a few tracks, its library named "Drift iPod".
void WriteIpod(const std::string& AFolder)
{
    TDeviceTreeWriter tree(AFolder, false);
    tree.MakeSkeleton();
    TItunesDbWriter db;
    db.AddMasterPlaylist("Drift iPod");
    for (int i = 0; i < cTracks; ++i) {
        const std::string name = "T00" + std::to_string(i) + ".mp3";
        tree.WriteFileOfSize("iPod_Control/Music/F00/" + name, 3000, static_cast<std::uint8_t>(i));
        TItdbTrack& track = db.AddTrack(static_cast<std::uint32_t>(100 + i), "Track " + std::to_string(i),
                                        ":iPod_Control:Music:F00:" + name);
        track.Size = 3000;
    }
    db.WriteTo(tree, false);
}

// Every box shown so far, collected across polls (TakeShown empties the record).
struct TBoxLog
{
    bool Shown(const QString& AText)
    {
        for (const TShownBox& box : MessageBoxes::TakeShown())
            Texts.push_back(box.Text);
        return Texts.contains(AText);
    }
    QStringList Texts;
};

} // namespace

class TRealMountWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const std::string reason = PrepareRealMounts();
        if (!reason.empty())
            QSKIP(("Real mounts are not possible here: " + reason).c_str());
    }

    void init() { MessageBoxes::SetScripted(true); }
    void cleanup() { MessageBoxes::SetScripted(false); }

    void IpodMountedAfterStartOpensTheViewAndItsLazyUnmountIsReportedLost()
    {
        TTempDir dir;
        TScopedEnv config("XDG_CONFIG_HOME", dir.Sub("config"));
        const std::string tree = dir.Sub("tree");
        WriteIpod(tree);
        // Declared before the window: the window lets the mount go before the image is undone.
        TLoopImage image(dir.Sub("ipod.img"), "DRIFTPOD");
        std::string error;
        QVERIFY2(image.Make(tree, error), error.c_str());

        TMainFormSetup setup;
        setup.ExeDir = QString::fromStdString(dir.Sub("bin"));
        // The product chooser at start is closed without a choice: the music view stays.
        setup.RunModal = [](QDialog&) {};
        // The system's services, without libimobiledevice.
        setup.CreateSession = [](TDeviceConnectEvent AOnConnect) {
            return std::make_unique<TIpodDevice>(std::move(AOnConnect), SystemDeviceServices(nullptr));
        };
        auto form = std::make_unique<TMainForm>(std::move(setup));
        form->show();
        QTRY_VERIFY(form->Device() != nullptr);
        const QString idle = ProductTitle();
        QCOMPARE(form->windowTitle(), idle);
        QVERIFY(!form->IsConnected());
        QVERIFY(form->MediaFrm() == nullptr);

        QVERIFY2(image.Mount(error), error.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(form->MediaFrm() != nullptr && form->MediaFrm()->FLoaded, 10000);
        QCOMPARE(form->windowTitle(), QStringLiteral("Drift iPod - ") + idle);
        QCOMPARE(form->Device()->Root(), image.MountPath());
        QVERIFY(form->MediaFrm()->isVisible());
        QCOMPARE(static_cast<TMediaFrame*>(form->MediaFrm())->Tracks->rowCount(), cTracks);
        QVERIFY(form->TipImg->isHidden());
        QVERIFY(form->SearchEdt->isEnabled());

        std::string message;
        // The served mount refuses a plain unmount; a lazy one takes it out of the tree at once.
        QVERIFY(!image.Unmount(false, message));
        QVERIFY2(image.Unmount(true, message), message.c_str());
        TBoxLog boxes;
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Shown(QStringLiteral("Lost connection to Drift iPod")), 10000);
        QTRY_VERIFY(form->MediaFrm() == nullptr);
        QCOMPARE(boxes.Texts.count(QStringLiteral("Lost connection to Drift iPod")), 1);
        QVERIFY(!form->IsConnected());
        QCOMPARE(form->windowTitle(), idle);
        QVERIFY(form->TipImg->isVisibleTo(form.get()));
        QVERIFY(!form->SearchEdt->isEnabled());
        QVERIFY(form->Device() != nullptr);
        QVERIFY(!form->Device()->Connected());

        // The fresh session lets the lost mount go (its loop device with it) and serves the iPod
        // mounted again.
        image.Release();
        QVERIFY2(image.Mount(error), error.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(form->MediaFrm() != nullptr && form->MediaFrm()->FLoaded, 10000);
        QCOMPARE(form->windowTitle(), QStringLiteral("Drift iPod - ") + idle);

        form.reset();
        QVERIFY2(image.Unmount(false, message), message.c_str());
    }
};

MELODRIFT_GUI_TEST_OWN_PROCESS(TRealMountWindowTest)

} // namespace melodrift::test

#include "RealMountWindowTest.moc"
