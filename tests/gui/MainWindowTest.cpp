/*
 * Tests for the main window and its product chooser, each run against a TWindowRig that builds a
 * window over a temporary folder posing as a removable iPod, recording views and scripted message
 * boxes. A test drives the window by calling its handlers directly: Start for the first
 * activation, Fire for the hand-over timer's run, Unplug or the session's reports for devices
 * coming and going. The views' Calls and Alive counts, the record of shown boxes and opened pages,
 * and the window's title and widgets are then compared with what each step should leave. The
 * Identity rows also check the product identity a marker file beside the program selects.
 */
#include "GuiTest.h"
#include "RecordingViews.h"

#include "core/device/VolumeSource.h"
#include "gui/app/MainForm.h"
#include "gui/app/MessageBoxes.h"
#include "gui/app/ProductInfo.h"
#include "gui/dialogs/LogForm.h"
#include "gui/dialogs/ProductForm.h"
#include "support/LocalFiles.h"
#include "platform/SystemServices.h"
#include "support/SimSession.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

namespace melodrift::test {

namespace {

// The folders a test names, each a removable volume.
class TFolderVolumes : public IVolumeSource
{
public:
    // Returns a copy of the list at each call, so anything a test pushes onto Volumes is seen by
    // the next listing.
    std::vector<TVolumeInfo> ListVolumes() override { return Volumes; }
    std::vector<TVolumeInfo> Volumes;
};

// Keeps only each box's text, in the order shown, so a whole sequence of boxes can be compared as
// one list.
QStringList Texts(const std::vector<TShownBox>& ABoxes)
{
    QStringList texts;
    for (const TShownBox& box : ABoxes)
        texts.push_back(box.Text);
    return texts;
}

// A main window over recording views and a folder that holds iPod_Control/iTunes/, mounted as a
// removable volume; its executable folder, settings and device live in one temporary folder.
struct TWindowRig
{
    // With no marker no pddata.dat is written; with AMounted false the volume list starts empty,
    // so the session starts with no device.
    explicit TWindowRig(const QByteArray* AMarker = nullptr, bool AMounted = true)
        : Config("XDG_CONFIG_HOME", (Dir.path() + QStringLiteral("/config")).toStdString())
    {
        // Set before the window is made, so every box from construction onward is recorded rather
        // than shown.
        MessageBoxes::SetScripted(true);
        QDir(Dir.path()).mkpath(QStringLiteral("bin"));
        // The local pages beside the program, as the build tree and an installation have them.
        for (const char* identity : {"melodrift", "tonecask", "brightfolk", "lumenreel"}) {
            const QString pages = Dir.path() + QStringLiteral("/share/melodrift/web/") + QLatin1String(identity);
            QDir().mkpath(pages);
            for (const char* page : {"support", "products", "driftguide", "index"})
                QFile(pages + QLatin1Char('/') + QLatin1String(page) + QStringLiteral(".html")).open(QIODevice::WriteOnly);
        }
        // A folder holding iPod_Control/iTunes is what makes the mounted root count as a classic
        // iPod here.
        QDir(Dir.path()).mkpath(QStringLiteral("ipod/iPod_Control/iTunes"));
        DeviceRoot = (Dir.path() + QStringLiteral("/ipod")).toStdString();
        // The marker goes into bin, the folder given as ExeDir below, which is where the window
        // looks for it.
        if (AMarker != nullptr) {
            QFile marker(Dir.path() + QStringLiteral("/bin/pddata.dat"));
            marker.open(QIODevice::WriteOnly);
            marker.write(*AMarker);
        }
        if (AMounted)
            Volumes->Volumes.push_back({DeviceRoot, true});
        TMainFormSetup setup;
        setup.ExeDir = Dir.path() + QStringLiteral("/bin");
        setup.WatchMounts = false;
        // The lambda holds its own share of the list, so every session, including ones made after
        // a loss, lists the same volumes a test edits.
        auto volumes = Volumes;
        // Mobile is read when a session is made, not when the rig is built, so a test that sets it
        // before Start gives that backend to the first session.
        setup.CreateSession = [this, volumes](TDeviceConnectEvent AOnConnect) {
            ++Sessions;
            TDeviceServices services = SystemDeviceServices(Mobile);
            services.Volumes = volumes;
            return std::make_unique<TIpodDevice>(std::move(AOnConnect), std::move(services));
        };
        // Every view is a TRecordingView writing into Views, which is what makes the static_casts
        // in Music and Photo valid.
        setup.CreateView = [this](bool AMusic, TIpodDevice& ADevice, QWidget* AOwner) -> TViewFrame* {
            return new TRecordingView(AMusic, ADevice, AOwner, Views);
        };
        // Dialogs never run a loop of their own: OnModal answers them in place, and with no
        // OnModal a dialog returns unanswered, as if closed.
        setup.RunModal = [this](QDialog& ADialog) {
            if (OnModal)
                OnModal(ADialog);
        };
        // The window is made last, once the folders, marker and volume list are in place.
        Form = std::make_unique<TMainForm>(std::move(setup));
    }
    ~TWindowRig()
    {
        // The window and its views go first, while boxes are still scripted, so anything shown
        // during teardown is recorded rather than put on screen.
        Form.reset();
        MessageBoxes::SetScripted(false);
    }

    // First activation: chooser (when offered), session, warning, scan. The record of boxes
    // starts empty after it.
    void Start()
    {
        // Called directly instead of waiting for a real activation event, so its effects are
        // complete when Start returns.
        Form->FormActivate();
        StartBoxes = MessageBoxes::TakeShown();
    }
    // The hand-over timer's run, without waiting 350 ms.
    bool Fire()
    {
        // False when no run is pending, so QVERIFY(rig.Fire()) also checks that the last step
        // scheduled one.
        if (!Form->Timer->isActive())
            return false;
        Form->TimerTimer();
        return true;
    }
    // Reports the removal to the session without editing Volumes, so the root is still listed if a
    // test later reports it arriving again.
    void Unplug() { Form->Device()->VolumesRemoved({DeviceRoot}); }
    // Null when the window has no music view yet.
    TRecordingView* Music() const { return static_cast<TRecordingView*>(Form->MediaFrm()); }
    TRecordingView* Photo() const { return static_cast<TRecordingView*>(Form->PicFrm()); }
    // The chooser's answer at its next showing: 0 closes it, 1 music, 2 photo.
    void Choose(int AProduct)
    {
        // Stays in force for every later modal dialog until replaced; 0 clicks nothing, so the
        // dialog ends without a choice.
        OnModal = [AProduct](QDialog& ADialog) {
            auto* chooser = qobject_cast<TProductForm*>(&ADialog);
            // A failed QVERIFY here only leaves the lambda; the failure is still recorded against
            // the running test.
            QVERIFY(chooser != nullptr);
            if (AProduct == 1)
                chooser->MusicBtn->click();
            else if (AProduct == 2)
                chooser->PhotoBtn->click();
        };
    }

    // Declared before Config because Config's initializer reads Dir.path(), and members are
    // constructed in declaration order.
    QTemporaryDir Dir;
    TScopedEnv Config;
    std::string DeviceRoot;
    std::shared_ptr<TFolderVolumes> Volumes = std::make_shared<TFolderVolumes>();
    // The mobile-device backend of the sessions made from now on; none: the library is missing.
    std::shared_ptr<IMobileDeviceApi> Mobile;
    // Views record the calls made on them and how many are still alive; Alive drops as views are
    // destroyed.
    TViewRecord Views;
    // Counts sessions made; 2 after one loss or folder switch shows the first session was
    // replaced.
    int Sessions = 0;
    std::function<void(QDialog&)> OnModal;
    std::vector<TShownBox> StartBoxes;
    // Declared last, so even without the explicit reset it would be destroyed before the folder
    // and settings it uses.
    std::unique_ptr<TMainForm> Form;
};

// Lines are broken with \r, as in the other box texts the window produces.
const QString cLibraryWarning = QStringLiteral(
    "Cannot find libimobiledevice on this computer.\rInstall the libimobiledevice package to access iPhone, "
    "iPod touch and iPad.");

} // namespace

class TMainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows expect the id to follow the first line with surrounding blanks trimmed: "abc" gives
    // 3, "  ab \t" gives 2 and a blank first line gives 0, while a missing file or an empty one
    // gives 1. The "seven" row keeps id 7 but shows the first identity's names.
    void Identity_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("products");
        QTest::addColumn<QString>("musicLabel");
        QTest::addColumn<bool>("moreShown");

        const QString generic = QStringLiteral("Music Transfer");
        QTest::newRow("absent") << false << QByteArray() << 1 << "Melodrift" << "Quaverly" << true
                                << "Melodrift Music" << true;
        QTest::newRow("no line") << true << QByteArray() << 1 << "Melodrift" << "Quaverly" << true
                                 << "Melodrift Music" << true;
        QTest::newRow("blank line") << true << QByteArray(" \t \r\nabc\n") << 0 << "Melodrift" << "Quaverly"
                                    << true << generic << false;
        QTest::newRow("two") << true << QByteArray("  ab \t\nxyz\n") << 2 << "Tonecask" << "Tonecaskery" << true
                             << generic << false;
        QTest::newRow("three") << true << QByteArray("abc") << 3 << "Brightfolk" << "brightfolkr" << false
                               << generic << false;
        QTest::newRow("four, UTF-8") << true << QByteArray("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9s\n") << 4 << "Lumenreel"
                                     << "lumenreelr" << false << generic << false;
        QTest::newRow("seven") << true << QByteArray("abcdefg") << 7 << "Melodrift" << "Quaverly" << true << generic
                               << false;
    }

    // The marker file's first line picks the identity; it decides the title, the Product button,
    // Transfer's place and what the chooser offers.
    void Identity()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, marker);
        QFETCH(int, id);
        QFETCH(QString, name);
        QFETCH(QString, home);
        QFETCH(bool, products);
        QFETCH(QString, musicLabel);
        QFETCH(bool, moreShown);

        // marker lives until the end of the test, so the pointer stays valid while the rig's
        // constructor writes it.
        TWindowRig rig(present ? &marker : nullptr);
        QCOMPARE(ProductInfo.Id, id);
        QCOMPARE(ProductInfo.Name, name);
        QCOMPARE(ProductInfo.Home, home);
        // The title is the identity's name followed by " 8.3" while no device is shown.
        QCOMPARE(rig.Form->windowTitle(), name + QStringLiteral(" 8.3"));
        QCOMPARE(rig.Form->ProductBtn->isVisibleTo(rig.Form.get()), products);
        // With the Product button hidden, Transfer moves into its place; otherwise it sits wholly
        // to the button's right.
        if (!products)
            QCOMPARE(rig.Form->TransBtn->x(), rig.Form->ProductBtn->x());
        else
            QVERIFY(rig.Form->TransBtn->x() > rig.Form->ProductBtn->x() + rig.Form->ProductBtn->width());

        QString shownLabel;
        bool shownMore = false;
        QStringList opened;
        // Reads the chooser's labels, then clicks More and takes the pages it opened, all before
        // the dialog returns.
        rig.OnModal = [&](QDialog& ADialog) {
            auto* chooser = qobject_cast<TProductForm*>(&ADialog);
            QVERIFY(chooser != nullptr);
            shownLabel = chooser->MLb->text();
            shownMore = !chooser->MoreBtn->isHidden();
            chooser->MoreBtn->click();
            opened = MessageBoxes::TakeOpened();
        };
        rig.Start();
        // Without the Product button the chooser is never offered at start, so the label captured
        // by OnModal stays empty.
        if (products) {
            QCOMPARE(shownLabel, musicLabel);
            QCOMPARE(shownMore, moreShown);
            if (moreShown)
                QCOMPARE(opened, QStringList{ProductInfo.Web + QStringLiteral("/products.html")});
        } else {
            QVERIFY(shownLabel.isEmpty());
        }
        // The settings store follows the identity.
        QVERIFY(OpenSettings()->fileName().endsWith(home + QLatin1Char('/') + home + QStringLiteral(".conf")));
    }

    // Start, connect, view; the warning about the missing library comes once, at start.
    void ConnectOpensTheViewOfTheChosenProduct()
    {
        TWindowRig rig;
        // Before the first activation, and with no view open, neither Transfer nor Search can be
        // used.
        QCOMPARE(rig.Form->TransBtn->isEnabled(), false);
        QCOMPARE(rig.Form->SearchEdt->isEnabled(), false);
        rig.Start();
        // The rig leaves Mobile unset, so starting reports the missing library; Start keeps that
        // box in StartBoxes and leaves the record empty.
        QCOMPARE(Texts(rig.StartBoxes), QStringList{cLibraryWarning});
        QCOMPARE(rig.StartBoxes[0].Kind, TBoxKind::bkWarning);
        // Arriving: the guide makes way for the loading text, the timer waits.
        QVERIFY(rig.Form->IsConnected());
        QVERIFY(rig.Form->TipImg->isHidden());
        QVERIFY(!rig.Form->TipLb->isHidden());
        QVERIFY(rig.Views.Calls.isEmpty());

        // The view is made and opened only by the timer's run, never during the connect report
        // itself.
        QVERIFY(rig.Fire());
        QCOMPARE(rig.Form->windowTitle(), QStringLiteral("iPod - Melodrift 8.3"));
        QCOMPARE(rig.Views.Calls, (QStringList{"music create", "music open"}));
        QVERIFY(!rig.Music()->isHidden());
        QVERIFY(rig.Form->TipLb->isHidden());
        QVERIFY(rig.Form->TipImg->isHidden());
        QVERIFY(rig.Form->TransBtn->isEnabled());
        QVERIFY(rig.Form->SearchEdt->isEnabled());
        QVERIFY(MessageBoxes::TakeShown().empty());

        // A second report for the same device shows the same view again, unread.
        rig.Form->DeviceConnect(true);
        QVERIFY(rig.Fire());
        QCOMPARE(rig.Views.Calls, (QStringList{"music create", "music open"}));
        QVERIFY(!rig.Music()->isHidden());
    }

    // The title names a classic iPod generically while its library is read, then by the name
    // the library gives it.
    void TitleTakesTheNameTheLibraryGives()
    {
        TWindowRig rig;
        QString titleDuringOpen;
        // Runs inside the view's open, so it sees the title of the read and can rename the device
        // before the open returns.
        rig.Views.Music.DuringOpen = [&rig, &titleDuringOpen] {
            titleDuringOpen = rig.Form->windowTitle();
            rig.Form->Device()->SetDisplayName("Drift iPod");
        };
        rig.Start();
        QVERIFY(rig.Fire());
        QCOMPARE(titleDuringOpen, QStringLiteral("iPod - Melodrift 8.3"));
        QCOMPARE(rig.Form->windowTitle(), QStringLiteral("Drift iPod - Melodrift 8.3"));
        // The loss message uses the name the library gave, not the generic "iPod".
        rig.Unplug();
        QVERIFY(rig.Fire());
        QCOMPARE(Texts(MessageBoxes::TakeShown()), QStringList{QStringLiteral("Lost connection to Drift iPod")});
    }

    void ChooserAtStartDecidesTheFirstView()
    {
        // The photo row chosen before any device: nothing opens until the device comes.
        TWindowRig rig(nullptr, false);
        rig.Choose(2);
        rig.Start();
        QVERIFY(!ProductInfo.IsMusic);
        QVERIFY(rig.Views.Calls.isEmpty());
        // The root is listed first and then reported, as a real mount would be seen by a later
        // listing.
        rig.Volumes->Volumes.push_back({rig.DeviceRoot, true});
        rig.Form->Device()->VolumesArrived(rig.Volumes->Volumes);
        QVERIFY(rig.Fire());
        QCOMPARE(rig.Views.Calls, (QStringList{"photo create", "photo open"}));
    }

    // Connect then loss within the interval: one run, which handles the loss.
    void LossWithinTheIntervalIsOneRun()
    {
        TWindowRig rig;
        rig.Start();
        // Connect and loss both land before one timer run; that run handles only the loss, so no
        // view is ever made.
        rig.Unplug();
        QVERIFY(rig.Fire());
        QVERIFY(!rig.Form->Timer->isActive());
        QCOMPARE(Texts(MessageBoxes::TakeShown()), QStringList{QStringLiteral("Lost connection to iPod")});
        QVERIFY(rig.Views.Calls.isEmpty());
        // With no device the title falls back to the bare name and version, and the guide image
        // returns.
        QCOMPARE(rig.Form->windowTitle(), QStringLiteral("Melodrift 8.3"));
        QVERIFY(!rig.Form->TipImg->isHidden());
        QVERIFY(!rig.Form->SearchEdt->isEnabled());
    }

    // A loss frees both views and makes a fresh session that reports the next device itself.
    void LossFreesTheViewsAndRenewsTheSession()
    {
        TWindowRig rig;
        rig.Start();
        QVERIFY(rig.Fire());
        rig.Choose(2);
        // Choosing photo with a music view open creates the photo view beside it, so two views are
        // alive.
        rig.Form->ProductBtnClick();
        QCOMPARE(rig.Views.Alive, 2);
        rig.Unplug();
        QVERIFY(rig.Fire());
        QCOMPARE(rig.Views.Alive, 0);
        QVERIFY(rig.Form->MediaFrm() == nullptr && rig.Form->PicFrm() == nullptr);
        // The loss replaced the session with a fresh one, not yet connected, which the shared
        // IpodDevice pointer now names.
        QCOMPARE(rig.Sessions, 2);
        QVERIFY(rig.Form->Device() != nullptr);
        QVERIFY(!rig.Form->Device()->Connected());
        QCOMPARE(IpodDevice.load(), rig.Form->Device());
        QVERIFY(!rig.Form->Timer->isActive());
        // The mount comes back: the new session serves it.
        rig.Form->Device()->VolumesArrived(rig.Volumes->Volumes);
        QVERIFY(rig.Fire());
        QCOMPARE(rig.Views.Alive, 1);
        // The product last chosen was photo, so the new session opens only the photo view.
        QVERIFY(rig.Photo() != nullptr && !rig.Photo()->isHidden());
    }

    // The hand-over waits while a view reads its library and while a transfer dialogue runs:
    // the views and their libraries must outlive both.
    void LossWaitsForTheViewAndTheTransfer_data()
    {
        QTest::addColumn<bool>("duringTransfer");
        QTest::newRow("while the view loads") << false;
        QTest::newRow("while a transfer runs") << true;
    }
    void LossWaitsForTheViewAndTheTransfer()
    {
        QFETCH(bool, duringTransfer);
        TWindowRig rig;
        int aliveDuring = -1;
        QStringList boxesDuring;
        auto unplug = [&] {
            rig.Unplug();
            // Longer than the interval: the timer runs inside this nested loop.
            QTest::qWait(450);
            aliveDuring = rig.Views.Alive;
            boxesDuring = Texts(MessageBoxes::TakeShown());
        };
        (duringTransfer ? rig.Views.Music.DuringTransfer : rig.Views.Music.DuringOpen) = unplug;
        rig.Start();
        QVERIFY(rig.Fire());
        if (duringTransfer) {
            rig.Form->TransBtnClick();
            // The transfer ran: "last" is written before the loss is acted on.
            QVERIFY(rig.Form->ReadLastRecord().endsWith(QStringLiteral("library line")));
        }
        // The view was still alive during the nested wait and no loss box had appeared: the
        // hand-over was held, not run.
        QCOMPARE(aliveDuring, 1);
        QVERIFY(boxesDuring.isEmpty());
        // The loss is still pending once the read or transfer returns, and the next run handles
        // it.
        QVERIFY(rig.Form->Timer->isActive());
        QVERIFY(rig.Fire());
        QCOMPARE(Texts(MessageBoxes::TakeShown()), QStringList{QStringLiteral("Lost connection to iPod")});
        QCOMPARE(rig.Views.Alive, 0);
    }

    // The iPod's mount vanishing during a transfer reaches the session only after it.
    void UnmountDuringATransferWaits()
    {
        TWindowRig rig;
        bool connectedDuring = false;
        rig.Views.Music.DuringTransfer = [&] {
            // The mount list changes with the iPod's root among the removed, while the transfer is
            // still running.
            rig.Form->MountsChanged({}, {rig.DeviceRoot});
            connectedDuring = rig.Form->Device()->Connected();
        };
        rig.Start();
        QVERIFY(rig.Fire());
        rig.Form->TransBtnClick();
        QVERIFY(connectedDuring);
        // After the transfer the held removal has reached the session, so the window is no longer
        // connected and a run is due.
        QVERIFY(!rig.Form->IsConnected());
        QVERIFY(rig.Fire());
        QCOMPARE(Texts(MessageBoxes::TakeShown()), QStringList{QStringLiteral("Lost connection to iPod")});
        QCOMPARE(rig.Views.Alive, 0);
    }

    // Reports from the notification thread reach the window through its event loop.
    void ReportFromAnotherThreadIsQueued()
    {
        TWindowRig rig(nullptr, false);
        rig.Start();
        // The report is made from another thread and joined; it has not been acted on until the
        // window's event loop runs.
        std::thread reporter([&] { rig.Form->DeviceConnect(true); });
        reporter.join();
        QVERIFY(!rig.Form->IsConnected());
        // QTRY_VERIFY processes events while it polls, which is when the queued report arrives.
        QTRY_VERIFY(rig.Form->IsConnected());
        QVERIFY(rig.Form->Timer->isActive());
    }

    // An iPhone attached before start is reported while the session is being made; its loss
    // comes from the notification thread.
    void SimulatedIphoneArrivesAndLeaves()
    {
        TWindowRig rig(nullptr, false);
        // An iTunes_Control folder is the iPhone's layout, as iPod_Control is the classic iPod's.
        QDir(rig.Dir.path()).mkpath(QStringLiteral("iphone/iTunes_Control/iTunes"));
        auto sim = std::make_shared<TSimulatedDevice>();
        const TDeviceRef phone = sim->AddDevice((rig.Dir.path() + QStringLiteral("/iphone")).toStdString(),
                                                "Test iPhone");
        // Attached before Start, so the device is reported while the first session is being made.
        sim->Attach(phone);
        rig.Mobile = sim;
        rig.Start();
        // A backend is set, so no missing-library warning is shown at start.
        QVERIFY(rig.StartBoxes.empty());
        QVERIFY(rig.Form->IsConnected());
        QVERIFY(rig.Fire());
        QCOMPARE(rig.Form->windowTitle(), QStringLiteral("Test iPhone - Melodrift 8.3"));
        QVERIFY(rig.Form->Device()->IsIos());
        QCOMPARE(rig.Views.Alive, 1);

        // The detach comes from a separate thread; its loss reaches the timer only through the
        // event loop, hence QTRY_VERIFY.
        std::thread unplug([&] { sim->Detach(phone); });
        unplug.join();
        QTRY_VERIFY(rig.Form->Timer->isActive());
        QVERIFY(rig.Fire());
        QCOMPARE(Texts(MessageBoxes::TakeShown()), QStringList{QStringLiteral("Lost connection to Test iPhone")});
        QCOMPARE(rig.Views.Alive, 0);
        QVERIFY(!rig.Form->IsConnected());
        rig.Form.reset();
    }

    // A report of the session a loss has replaced is not acted on.
    void ReportOfAReplacedSessionIsDropped()
    {
        TWindowRig rig;
        rig.Start();
        QVERIFY(rig.Fire());
        rig.Unplug();
        // A connect from the first session's side, delivered after the loss that will replace that
        // session.
        std::thread late([&] { rig.Form->DeviceConnect(true); });
        late.join();
        QVERIFY(rig.Fire());
        MessageBoxes::TakeShown();
        // Lets the queued late report arrive after the replacement; the checks below show it
        // neither connects the window nor restarts the timer.
        QCoreApplication::processEvents();
        QVERIFY(!rig.Form->IsConnected());
        QVERIFY(!rig.Form->Timer->isActive());
    }

    void ProductSwitchKeepsTheHiddenView()
    {
        TWindowRig rig;
        rig.Start();
        QVERIFY(rig.Fire());
        rig.Choose(2);
        rig.Form->ProductBtnClick();
        QVERIFY(rig.Music()->isHidden());
        QVERIFY(!rig.Photo()->isHidden());
        rig.Choose(1);
        rig.Form->ProductBtnClick();
        QVERIFY(!rig.Music()->isHidden());
        QVERIFY(rig.Photo()->isHidden());
        // Switching back reuses the hidden music view: only the photo view was created and opened
        // on the way.
        QCOMPARE(rig.Views.Calls, (QStringList{"music create", "music open", "photo create", "photo open"}));
        // Closed without a choice: nothing changes.
        rig.Choose(0);
        rig.Form->ProductBtnClick();
        // The product stays music and no view is created or opened again.
        QVERIFY(ProductInfo.IsMusic);
        QVERIFY(!rig.Music()->isHidden());
        QCOMPARE(rig.Views.Calls.size(), 4);
    }

    void NotLoadedRefusesTransferAndSwitch_data()
    {
        QTest::addColumn<bool>("music");
        QTest::addColumn<QString>("transferText");
        QTest::newRow("music, empty library") << true << "Loading media library...\rPlease wait until it finished.";
        QTest::newRow("photo, previews loading")
            << false << "Loading thumbnail of photos...\rPlease wait until it finished.";
    }
    void NotLoadedRefusesTransferAndSwitch()
    {
        QFETCH(bool, music);
        QFETCH(QString, transferText);
        TWindowRig rig;
        (music ? rig.Views.Music : rig.Views.Photo).LoadOnOpen = false;
        rig.Choose(music ? 1 : 2);
        rig.Start();
        QVERIFY(rig.Fire());
        bool chooserShown = false;
        rig.OnModal = [&](QDialog&) { chooserShown = true; };
        rig.Form->TransBtnClick();
        rig.Form->ProductBtnClick();
        // One box per refused action, in call order: the transfer's text first, then the product
        // switch's.
        QCOMPARE(Texts(MessageBoxes::TakeShown()),
                 (QStringList{transferText,
                              QStringLiteral("Loading in progress.\rPlease select the product after loading complete.")}));
        QVERIFY(!chooserShown);
        // Neither the transfer nor the chooser ran while loading.
        QVERIFY(!rig.Views.Calls.contains(music ? "music transfer" : "photo transfer"));

        // Once the previews have finished, both work.
        static_cast<TRecordingView*>(music ? rig.Form->MediaFrm() : rig.Form->PicFrm())->FinishLoading();
        rig.Form->TransBtnClick();
        rig.Form->ProductBtnClick();
        QVERIFY(rig.Views.Calls.contains(music ? "music transfer" : "photo transfer"));
        QVERIFY(chooserShown);
    }

    void TransferWithoutAViewDoesNothing()
    {
        // No device mounted, so no view exists and Transfer has nothing to act on.
        TWindowRig rig(nullptr, false);
        rig.Start();
        rig.Form->TransBtnClick();
        QVERIFY(MessageBoxes::TakeShown().empty());
        QVERIFY(rig.Form->ReadLastRecord().isEmpty());
    }

    // "last" is written only after a transfer that ran, and the error log shows it, also to a
    // later run.
    void LastRecordAfterATransfer()
    {
        TWindowRig rig;
        rig.Start();
        // Starts non-empty so that the empty comparison below proves the log dialog ran and
        // reported empty text.
        QString logText = QStringLiteral("unset");
        rig.OnModal = [&](QDialog& ADialog) {
            auto* log = qobject_cast<TLogForm*>(&ADialog);
            QVERIFY(log != nullptr);
            logText = log->Text();
        };
        rig.Form->LogMnuClick();
        QCOMPARE(logText, QString());

        QVERIFY(rig.Fire());
        // A transfer that reports failure leaves "last" unwritten.
        rig.Views.Music.TransferResult = false;
        rig.Form->TransBtnClick();
        QVERIFY(rig.Form->ReadLastRecord().isEmpty());

        rig.Views.Music.TransferResult = true;
        rig.Views.Music.LibraryLog = "\r\n[X]Cannot copy Song.mp3";
        rig.Form->TransBtnClick();
        // A header of name and version and a line of flags, joined by \r\n, followed by the
        // library's log as given; the log dialog shows the same text with \n line breaks.
        const QString expected =
            QStringLiteral("Melodrift 8.3\r\niTunes: False, connect: True, iOS: False\r\n\r\n[X]Cannot copy Song.mp3");
        QCOMPARE(rig.Form->ReadLastRecord(), expected);
        rig.Form->LogMnuClick();
        QCOMPARE(logText, QStringLiteral("Melodrift 8.3\niTunes: False, connect: True, iOS: False\n\n[X]Cannot copy Song.mp3"));
    }

    void LastRecordNotWrittenWhenTheStoreCannotBeOpened()
    {
        TWindowRig rig;
        // The config folder is a file: no store can be made below it.
        QFile blocker(rig.Dir.path() + QStringLiteral("/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Overrides the rig's XDG_CONFIG_HOME only for this test's scope, and is undone before the
        // rig's own setting is.
        TScopedEnv config("XDG_CONFIG_HOME", blocker.fileName().toStdString());
        rig.Start();
        QVERIFY(rig.Fire());
        rig.Form->TransBtnClick();
        QVERIFY(rig.Form->ReadLastRecord().isEmpty());
    }

    void SearchBox()
    {
        TWindowRig rig;
        rig.Start();
        // No view is open before the first run, so a search finds nothing to go to.
        QVERIFY(!rig.Form->FindInView(QStringLiteral("x")));
        QVERIFY(rig.Fire());
        QLineEdit* box = rig.Form->SearchEdt;

        box->setText(QStringLiteral("   "));
        QTest::keyClick(box, Qt::Key_Return);
        // Enter on blanks is left to the window (not swallowed); with a text it is the search's.
        QKeyEvent onBlanks(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &onBlanks);
        QVERIFY(!onBlanks.isAccepted());
        rig.Form->FindAct->trigger();
        QVERIFY(rig.Views.Calls.filter(QStringLiteral("find")).isEmpty());

        // The text goes to the view as typed, blanks and all.
        box->setText(QStringLiteral(" Blue "));
        QTest::keyClick(box, Qt::Key_Return);
        QKeyEvent onText(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(QApplication::sendEvent(box, &onText));
        QVERIFY(onText.isAccepted());
        rig.Form->FindAct->trigger();
        QCOMPARE(rig.Views.Calls.filter(QStringLiteral("find")),
                 (QStringList{"music find  Blue ", "music find  Blue ", "music find  Blue "}));
        QCOMPARE(box->text(), QStringLiteral(" Blue "));
    }

    void MenuPages()
    {
        TWindowRig rig;
        const QString pages = rig.Dir.path() + QStringLiteral("/share/melodrift/web/melodrift");
        rig.Start();
        rig.Form->HelpMnuClick();
        rig.Form->TipImgClick();
        // The first About box is refused and opens nothing; the second is confirmed and opens the
        // index page, giving three opened pages and two boxes.
        MessageBoxes::QueueAnswer(false);
        rig.Form->AboutMnuClick();
        MessageBoxes::QueueAnswer(true);
        rig.Form->AboutMnuClick();
        const QString web = ProductInfo.Web;
        QVERIFY(web.startsWith(QStringLiteral("file://")));
        QCOMPARE(MessageBoxes::TakeOpened(), (QStringList{web + "/support.html", web + "/driftguide.html",
                                                          web + "/index.html"}));
        const auto boxes = MessageBoxes::TakeShown();
        QCOMPARE(boxes.size(), size_t(2));
        QCOMPARE(boxes[0].Text,
                 QStringLiteral("Melodrift 8.3\r\r") + web + QStringLiteral("\rClick OK to visit the official website."));
        QVERIFY(boxes[0].OkCancel);
        // There is no iTunes to stop on this system: the item is not offered.
        QVERIFY(!rig.Form->StopMnu->isVisible());

        // A copy of the program without its pages says so instead of doing nothing.
        QFile::remove(pages + QStringLiteral("/support.html"));
        rig.Form->HelpMnuClick();
        QVERIFY(MessageBoxes::TakeOpened().isEmpty());
        const auto missing = MessageBoxes::TakeShown();
        QCOMPARE(missing.size(), size_t(1));
        QCOMPARE(missing[0].Kind, TBoxKind::bkWarning);
        QVERIFY(missing[0].Text.startsWith(QStringLiteral("This page is not installed:\r") + pages +
                                           QStringLiteral("/support.html")));
    }

    void OpenDeviceFolder()
    {
        TWindowRig rig;
        rig.Start();
        QVERIFY(rig.Fire());
        QCOMPARE(rig.Views.Alive, 1);

        // bin holds no iPod_Control folder, so the window refuses it and keeps the current view.
        MessageBoxes::QueueFolder(rig.Dir.path() + QStringLiteral("/bin"));
        rig.Form->OpenFolderMnuClick();
        const auto refused = MessageBoxes::TakeShown();
        QCOMPARE(refused.size(), size_t(1));
        QVERIFY(refused[0].Text.startsWith(QStringLiteral("This folder is not an iPod")));
        QCOMPARE(rig.Views.Alive, 1);

        // Another iPod folder replaces the device served now.
        QDir(rig.Dir.path()).mkpath(QStringLiteral("copy/iPod_Control/iTunes"));
        MessageBoxes::QueueFolder(rig.Dir.path() + QStringLiteral("/copy"));
        rig.Form->OpenFolderMnuClick();
        // The new session and the freed view come at once; the new folder's view waits for the
        // next timer run.
        QCOMPARE(rig.Sessions, 2);
        QCOMPARE(rig.Views.Alive, 0);
        QVERIFY(rig.Fire());
        QCOMPARE(QString::fromStdString(rig.Form->Device()->Root()), rig.Dir.path() + QStringLiteral("/copy"));
        QCOMPARE(rig.Views.Alive, 1);
        QVERIFY(MessageBoxes::TakeShown().empty());
    }

    // The close box during a transfer closes the window after the transfer, not under it.
    void CloseWaitsForTheTransfer()
    {
        TWindowRig rig;
        int aliveAfterClose = -1;
        // Closes and processes events from inside the transfer; the view must still be alive when
        // this returns.
        rig.Views.Music.DuringTransfer = [&] {
            rig.Form->close();
            QCoreApplication::processEvents();
            aliveAfterClose = rig.Views.Alive;
        };
        rig.Start();
        QVERIFY(rig.Fire());
        rig.Form->show();
        rig.Form->TransBtnClick();
        QCOMPARE(aliveAfterClose, 1);
        QVERIFY(!rig.Form->ReadLastRecord().isEmpty());
        // The close takes effect after the transfer, so it is polled with QTRY_COMPARE.
        QTRY_COMPARE(rig.Views.Alive, 0);
        QVERIFY(!rig.Form->isVisible());
    }

    void CloseFreesViewsAndSession()
    {
        TWindowRig rig;
        rig.Start();
        QVERIFY(rig.Fire());
        // Closing outside a transfer frees the views and the session at once.
        rig.Form->close();
        QCOMPARE(rig.Views.Alive, 0);
        QVERIFY(rig.Form->Device() == nullptr);
        QVERIFY(IpodDevice.load() == nullptr);
    }
};

// The product chooser on its own: only the two "Open" buttons and the close box end it.
class TProductFormTest : public QObject
{
    Q_OBJECT

private slots:
    // Scripted per test function, so the confirmation boxes are recorded and answered from the
    // queue.
    void init() { MessageBoxes::SetScripted(true); }
    void cleanup() { MessageBoxes::SetScripted(false); }

    void LabelsAndButtons()
    {
        TProductForm chooser(nullptr);
        chooser.SetProductName(QStringLiteral("Melodrift"), QStringLiteral("file:///a/products.html#archivane"),
                               QStringLiteral("file:///a/products.html"));
        QCOMPARE(chooser.MLb->text(), QStringLiteral("Melodrift Music"));
        QCOMPARE(chooser.PLb->text(), QStringLiteral("Melodrift Photo"));
        QVERIFY(!chooser.MoreBtn->isHidden());
        // An empty name gives the generic labels; an empty last argument hides the More button.
        chooser.SetProductName(QString(), QStringLiteral("file:///a/products.html#archivane"), QString());
        QCOMPARE(chooser.MLb->text(), QStringLiteral("Music Transfer"));
        QCOMPARE(chooser.PLb->text(), QStringLiteral("Photo Transfer"));
        QVERIFY(chooser.MoreBtn->isHidden());
    }

    void OnlyTheOpenButtonsChoose()
    {
        TProductForm chooser(nullptr);
        chooser.SetProductName(QStringLiteral("Melodrift"), QStringLiteral("https://a.example/archivane"),
                               QStringLiteral("https://a.example/more"));
        chooser.show();
        // More opens its page with no box; each Archivane click asks first, so the refused click
        // opens nothing and the confirmed one opens its link.
        chooser.MoreBtn->click();
        MessageBoxes::QueueAnswer(false);
        chooser.ArchivaneBtn->click();
        MessageBoxes::QueueAnswer(true);
        chooser.ArchivaneBtn->click();
        QVERIFY(chooser.isVisible());
        QCOMPARE(chooser.SelectedProductId, 0);
        QCOMPARE(MessageBoxes::TakeOpened(), (QStringList{"https://a.example/more", "https://a.example/archivane"}));
        const auto boxes = MessageBoxes::TakeShown();
        QCOMPARE(boxes.size(), size_t(2));
        QCOMPARE(boxes[0].Text, QStringLiteral("Do you want to download Archivane now?"));
        QCOMPARE(boxes[0].Kind, TBoxKind::bkConfirmation);

        // Closing ends the chooser with no choice; only the two Open buttons set
        // SelectedProductId.
        chooser.close();
        QCOMPARE(chooser.SelectedProductId, 0);
        chooser.show();
        // The photo button sets 2, accepts the dialog and hides it.
        chooser.PhotoBtn->click();
        QVERIFY(!chooser.isVisible());
        QCOMPARE(chooser.SelectedProductId, 2);
        QCOMPARE(chooser.result(), int(QDialog::Accepted));
    }
};

// Neither class is registered as its own process, so both run in a plain gui_tests run.
MELODRIFT_GUI_TEST(TMainWindowTest)
MELODRIFT_GUI_TEST(TProductFormTest)

} // namespace melodrift::test

#include "MainWindowTest.moc"
