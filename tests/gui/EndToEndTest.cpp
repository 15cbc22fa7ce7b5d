/*
 * Drives the main window end to end on sample devices made by the sample tool, once for a classic
 * iPod folder and once for a simulated iPhone. TSampleWindow builds the window inside one
 * temporary folder, answers the product chooser through its RunModal hook, and in Transfer answers
 * the options and progress dialogs from a polling timer. The free helpers read and click the music
 * and photo views' models and headers. Each test lists the device tree with times before the
 * window opens and compares it at the end, so any change to the device fails the test.
 */
#include "GuiTest.h"

#include "PromptRecorder.h"
#include "core/device/SimulatedDevice.h"
#include "core/device/VolumeSource.h"
#include "gui/app/MainForm.h"
#include "gui/app/MessageBoxes.h"
#include "gui/dialogs/ProductForm.h"
#include "gui/dialogs/ProgressDialog.h"
#include "gui/dialogs/TransForm.h"
#include "gui/views/CheckHeader.h"
#include "gui/views/MediaFrame.h"
#include "gui/views/PicFrame.h"
#include "gui/views/PhotoGridModel.h"
#include "gui/views/TrackModel.h"
#include "support/LocalFiles.h"
#include "platform/SystemServices.h"
#include "support/SimSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace melodrift::test {

namespace {

// Lists no volumes; every session the window creates gets this in place of the system's volume
// source, as CreateSession shows.
class TNoVolumes : public IVolumeSource
{
public:
    std::vector<TVolumeInfo> ListVolumes() override { return {}; }
};

// Size and modification time of every file below ARoot, and every folder (size -1).
using TTreeListing = std::map<std::string, std::tuple<std::intmax_t, fs::file_time_type>>;
TTreeListing ListWithTimes(const std::string& ARoot)
{
    TTreeListing listing;
    // A missing root gives an empty listing, for example when the sample tool failed; the tests
    // check Made first.
    if (!fs::exists(ARoot))
        return listing;
    for (const auto& entry : fs::recursive_directory_iterator(ARoot)) {
        // Keys are paths relative to ARoot, so two listings of the same tree taken at different
        // times compare entry by entry.
        const std::string name = fs::relative(entry.path(), ARoot).string();
        if (entry.is_directory())
            listing[name] = {-1, entry.last_write_time()};
        else
            listing[name] = {static_cast<std::intmax_t>(entry.file_size()), entry.last_write_time()};
    }
    return listing;
}

// The files below ARoot with their sizes.
std::map<QString, qint64> FileSizes(const QString& ARoot)
{
    std::map<QString, qint64> files;
    // Folders carry size -1 in the listing and are skipped here.
    for (const auto& [name, entry] : ListWithTimes(ARoot.toStdString()))
        if (std::get<0>(entry) >= 0)
            files[QString::fromStdString(name)] = std::get<0>(entry);
    return files;
}

// The main window on one of the sample devices (the program's own sample tool makes them),
// with its executable folder, settings and destination in one temporary folder. The product
// chooser is answered with NextProduct; the window's message boxes are scripted.
struct TSampleWindow
{
    // Config is built from Dir's path, which works only because Dir is declared, and so
    // constructed, before Config.
    explicit TSampleWindow(bool AIos)
        : Config("XDG_CONFIG_HOME", (Dir.path() + QStringLiteral("/config")).toStdString())
    {
        // Turned on before the form exists and turned off only after the destructor has destroyed
        // the form.
        MessageBoxes::SetScripted(true);
        QDir(Dir.path()).mkpath(QStringLiteral("bin"));
        const QString devices = Dir.path() + QStringLiteral("/devices");
        // Runs the sample tool with the devices folder as its one argument and blocks until it
        // exits; only exit code 0 counts as made.
        Made = QProcess::execute(QStringLiteral(MELODRIFT_SAMPLE_PATH), {devices}) == 0;
        DeviceRoot = (devices + (AIos ? QStringLiteral("/ios") : QStringLiteral("/classic"))).toStdString();
        // Taken before the window exists, so the later comparisons show any change the window made
        // to the device.
        Before = ListWithTimes(DeviceRoot);
        Sim = std::make_shared<TSimulatedDevice>();
        // Only the iPhone sample is attached to the simulated device; the classic sample is
        // reached through DeviceFolder below.
        if (AIos)
            Sim->Attach(Sim->AddDevice(DeviceRoot));

        TMainFormSetup setup;
        setup.ExeDir = Dir.path() + QStringLiteral("/bin");
        setup.WatchMounts = false;
        // Captures the shared pointer by value, so each created session keeps the simulated device
        // alive without going through this.
        setup.CreateSession = [sim = Sim](TDeviceConnectEvent AOnConnect) {
            TDeviceServices services = SystemDeviceServices(sim);
            services.Volumes = std::make_shared<TNoVolumes>();
            return std::make_unique<TIpodDevice>(std::move(AOnConnect), std::move(services));
        };
        if (!AIos)
            setup.DeviceFolder = QString::fromStdString(DeviceRoot);
        // Other dialogs return untouched. The chooser is counted and answered with Music when
        // NextProduct is 1, Photo otherwise. NextProduct is read only when the chooser opens, so
        // it can still be changed after construction, as the photo test does.
        setup.RunModal = [this](QDialog& ADialog) {
            auto* chooser = qobject_cast<TProductForm*>(&ADialog);
            if (chooser == nullptr)
                return;
            ++Choosers;
            (NextProduct == 1 ? chooser->MusicBtn : chooser->PhotoBtn)->click();
        };
        Form = std::make_unique<TMainForm>(std::move(setup));
        Form->resize(1000, 700);
        Form->show();
    }
    ~TSampleWindow()
    {
        // The form goes first, while scripted message boxes and the temporary folder still exist.
        Form.reset();
        MessageBoxes::SetScripted(false);
    }

    // Null until the frame exists or when it is of another type; the photo test relies on this to
    // show that no music view was made.
    TMediaFrame* Music() const { return qobject_cast<TMediaFrame*>(Form->MediaFrm()); }
    TPicFrame* Photo() const { return qobject_cast<TPicFrame*>(Form->PicFrm()); }
    QString Dest() const { return Dir.path() + QStringLiteral("/out"); }

    // Through the Product button and the chooser, as a person switches.
    void Switch(int AProduct)
    {
        // Set before the click, because the chooser that the click opens reads it.
        NextProduct = AProduct;
        Form->ProductBtn->click();
    }

    // Presses Transfer and answers the options dialog (destination, flat or album style, no
    // music-library restore) and the progress dialog (Done once the copy has finished).
    // Returns the options dialog's text.
    QString Transfer(int AStyle)
    {
        QString info;
        // Polls every 20 ms while the dialogs run. It is started before the click and stops when
        // it goes out of scope on return.
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (auto* form = qobject_cast<TTransForm*>(QApplication::activeModalWidget())) {
                info = form->InfoLb->text();
                form->DestEdt->setText(Dest());
                form->FormatCb->setCurrentIndex(AStyle);
                form->iTunesCb->setChecked(false);
                // Returning right after OK leaves the progress dialog to a later tick.
                form->OKBtn->click();
                return;
            }
            // The progress window is a tool window, not reported as the modal one.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<TProgressDialog*>(window);
                if (progress != nullptr && progress->isVisible() && progress->Done())
                    progress->ActBtn->click();
            }
        });
        driver.start();
        // Callers check the destination right after this returns, relying on the click not
        // returning before the driver has closed both dialogs.
        Form->TransBtn->click();
        return info;
    }

    QTemporaryDir Dir;
    TScopedEnv Config;
    // The music test expects exactly one entry in its Opened list after one transfer.
    TPromptRecorder Prompts;
    bool Made = false;
    std::string DeviceRoot;
    TTreeListing Before;
    std::shared_ptr<TSimulatedDevice> Sim;
    int NextProduct = 1;
    // Counts chooser answers: one at start-up and one more for each Switch.
    int Choosers = 0;
    std::unique_ptr<TMainForm> Form;
};

// Searches only the children of the first top-level row, by display text, and returns the first
// match or an invalid index.
QModelIndex SourceNode(TMediaFrame& AFrame, const QString& AName)
{
    auto* sources = qobject_cast<QStandardItemModel*>(AFrame.MediaList->model());
    const QModelIndex top = sources->index(0, 0);
    for (int row = 0; row < sources->rowCount(top); ++row)
        if (sources->index(row, 0, top).data().toString() == AName)
            return sources->index(row, 0, top);
    return {};
}

void ChooseSource(TMediaFrame& AFrame, const QString& AName)
{
    const QModelIndex node = SourceNode(AFrame, AName);
    // QVERIFY2 records the failure but returns only from this helper, so the caller goes on with
    // the current index unchanged.
    QVERIFY2(node.isValid(), qPrintable(AName));
    AFrame.MediaList->setCurrentIndex(node);
}

int RowOf(TMediaFrame& AFrame, const QString& ATitle)
{
    for (int row = 0; row < AFrame.Tracks->rowCount(); ++row)
        if (AFrame.Tracks->index(row, TTrackModel::clName).data().toString() == ATitle)
            return row;
    // -1 when no row has that title.
    return -1;
}

QStringList Titles(TMediaFrame& AFrame)
{
    QStringList titles;
    for (int row = 0; row < AFrame.Tracks->rowCount(); ++row)
        titles << AFrame.Tracks->index(row, TTrackModel::clName).data().toString();
    return titles;
}

QSet<QString> AsSet(const QStringList& ATexts)
{
    return QSet<QString>(ATexts.begin(), ATexts.end());
}

QStringList CheckedTitles(TMediaFrame& AFrame)
{
    QStringList titles;
    for (int row = 0; row < AFrame.Tracks->rowCount(); ++row) {
        const QModelIndex index = AFrame.Tracks->index(row, TTrackModel::clName);
        // Check states are read from the name column.
        if (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked)
            titles << index.data().toString();
    }
    return titles;
}

void ClickHeaderCheck(TMediaFrame& AFrame)
{
    // Clicks the centre of the header's check box rectangle, in viewport coordinates; the tests
    // use it to uncheck or check all shown rows.
    QTest::mouseClick(AFrame.Header->viewport(), Qt::LeftButton, {}, AFrame.Header->CheckRect().center());
}

void ClickHeaderSection(TMediaFrame& AFrame, int AColumn)
{
    // sectionViewportPosition is already in viewport coordinates, so adding half the section width
    // hits the section's middle whatever the scroll position.
    const int x = AFrame.Header->sectionViewportPosition(AColumn) + AFrame.Header->sectionSize(AColumn) / 2;
    QTest::mouseClick(AFrame.Header->viewport(), Qt::LeftButton, {}, QPoint(x, AFrame.Header->height() / 2));
}

void WaitForMusic(TSampleWindow& AWindow)
{
    // Polls while processing events for up to 10 s until the music frame exists, has loaded and is
    // visible.
    QTRY_VERIFY_WITH_TIMEOUT(AWindow.Music() != nullptr && AWindow.Music()->FLoaded &&
                                 !AWindow.Music()->isHidden(),
                             10000);
}

void WaitForPhotos(TSampleWindow& AWindow)
{
    // The photo view gets 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(AWindow.Photo() != nullptr && AWindow.Photo()->FLoaded &&
                                 !AWindow.Photo()->isHidden(),
                             20000);
}

// The first album below "Albums" and its photo count as its node's status shows it.
QTreeWidgetItem* FirstAlbum(TPicFrame& AFrame)
{
    // Null when Albums has no children.
    return AFrame.AlbumsNode()->childCount() > 0 ? AFrame.AlbumsNode()->child(0) : nullptr;
}

QList<int> CheckedCells(TPicFrame& AFrame)
{
    QList<int> rows;
    TPhotoGridModel* grid = AFrame.GridModel();
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->index(row).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked)
            rows << row;
    return rows;
}

// One row per sample device.
void DeviceRows()
{
    // Each test with a _data slot runs once per row, reading the flag with QFETCH(bool, ios).
    QTest::addColumn<bool>("ios");
    QTest::newRow("classic iPod folder") << false;
    QTest::newRow("simulated iPhone") << true;
}

} // namespace

class TEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void MusicTransferFromTheWindow_data()
    {
        DeviceRows();
    }

    // The window opens the music view on a sample device; a playlist is chosen, everything else
    // unchecked through the header box, one row of the playlist unchecked; Transfer runs the
    // options and progress dialogs. Only the two checked tracks arrive, column 0 marks them,
    // and the device's files, folders and times are as they were.
    void MusicTransferFromTheWindow()
    {
        QFETCH(bool, ios);
        TSampleWindow window(ios);
        QVERIFY(window.Made);
        WaitForMusic(window);
        TMediaFrame& music = *window.Music();
        // The chooser opened once at start-up and was answered with Music.
        QCOMPARE(window.Choosers, 1);

        // Every source node has its picture; the voice-memo playlist its own.
        auto* sources = qobject_cast<QStandardItemModel*>(music.MediaList->model());
        const QModelIndex top = sources->index(0, 0);
        QVERIFY(!top.data(Qt::DecorationRole).value<QIcon>().isNull());
        for (int row = 0; row < sources->rowCount(top); ++row)
            QVERIFY2(!sources->index(row, 0, top).data(Qt::DecorationRole).value<QIcon>().isNull(),
                     qPrintable(sources->index(row, 0, top).data().toString()));
        // Icons are compared as rendered 20-pixel images, since QIcon has no value comparison of
        // its own.
        if (ios) {
            const auto picture = [&](const QString& AName) {
                return SourceNode(music, AName).data(Qt::DecorationRole).value<QIcon>().pixmap(20).toImage();
            };
            QVERIFY(picture(QStringLiteral("Voice Memos")) != picture(QStringLiteral("Road Trip")));
            QVERIFY(picture(QStringLiteral("Recently Played")) != picture(QStringLiteral("Road Trip")));
        }

        // The first header click, in the library view, leaves no row checked. After the playlist
        // is chosen, the second click checks its three rows, and one is then unchecked by hand.
        ClickHeaderCheck(music);
        QVERIFY(CheckedTitles(music).isEmpty());
        ChooseSource(music, QStringLiteral("Road Trip"));
        QCOMPARE(music.Tracks->rowCount(), 3);
        ClickHeaderCheck(music);
        const int salt = RowOf(music, QStringLiteral("Salt & Pepper: Live?"));
        QVERIFY(salt >= 0);
        QVERIFY(music.Tracks->setData(music.Tracks->index(salt, TTrackModel::clName), Qt::Unchecked,
                                      Qt::CheckStateRole));
        const QStringList sent = {QStringLiteral("Morning Tide"), QString::fromUtf8("Nachtzug nach Köln")};
        QCOMPARE(AsSet(CheckedTitles(music)), AsSet(sent));

        // Format index 1 puts the files straight into the destination folder, as the file names
        // below show.
        const QString info = window.Transfer(1);
        QVERIFY2(info.startsWith(QLatin1String("Transfer selected 2 tracks, about ")), qPrintable(info));
        // Exactly the two checked tracks, with the sizes the sample tool gave them.
        QCOMPARE(FileSizes(window.Dest()), (std::map<QString, qint64>{{QStringLiteral("Morning Tide.mp3"), 48000},
                                                                       {QString::fromUtf8("Nachtzug nach Köln.m4a"),
                                                                        56000}}));
        QCOMPARE(window.Prompts.Opened.size(), 1);

        // Column 0 marks the two copied tracks, under this source and under the whole library.
        for (const QString& source : {QStringLiteral("Road Trip"), QStringLiteral("Library")}) {
            // The library is the top node itself, which SourceNode does not search.
            if (source == QLatin1String("Library"))
                music.MediaList->setCurrentIndex(top);
            else
                ChooseSource(music, source);
            QStringList marked;
            // A non-null icon in the state column marks a copied track.
            for (int row = 0; row < music.Tracks->rowCount(); ++row)
                if (!music.Tracks->index(row, TTrackModel::clState).data(Qt::DecorationRole).value<QIcon>().isNull())
                    marked << music.Tracks->index(row, TTrackModel::clName).data().toString();
            QCOMPARE(AsSet(marked), AsSet(sent));
        }
        // Every file, folder, size and modification time on the device is as it was before the
        // window opened.
        QCOMPARE(ListWithTimes(window.DeviceRoot), window.Before);
        // The transfer is recorded for the error log.
        QVERIFY(window.Form->ReadLastRecord().contains(QLatin1String("Copy tracks: 2/2")));
    }

    void PhotoExportFromTheWindow_data()
    {
        DeviceRows();
    }

    // The chooser picks the photo view; one album and two camera-roll files (one on the classic
    // sample) are checked and exported in the album style: the album's pictures in its folder,
    // the originals unchanged in the camera-roll folder, nothing else, and the device untouched.
    void PhotoExportFromTheWindow()
    {
        QFETCH(bool, ios);
        TSampleWindow window(ios);
        QVERIFY(window.Made);
        // Takes effect because the chooser is answered only after the constructor returns, while
        // WaitForPhotos processes events.
        window.NextProduct = 2;
        WaitForPhotos(window);
        TPicFrame& photo = *window.Photo();
        // With Photo chosen at start-up, no music frame is created.
        QVERIFY(window.Music() == nullptr);

        // Nothing checked under "Albums", then the whole first album.
        photo.PicList()->setCurrentItem(photo.AlbumsNode());
        // The box shows the current node's checks; clicking it when set clears every check under
        // Albums.
        if (photo.AllPicCb()->isChecked())
            QTest::mouseClick(photo.AllPicCb(), Qt::LeftButton);
        QVERIFY(CheckedCells(photo).isEmpty());
        QTreeWidgetItem* album = FirstAlbum(photo);
        QVERIFY(album != nullptr);
        const QString albumName = album->text(0);
        photo.PicList()->setCurrentItem(album);
        // This click checks every photo of the album.
        QTest::mouseClick(photo.AllPicCb(), Qt::LeftButton);
        const int albumCount = photo.GridModel()->rowCount();
        QVERIFY(albumCount > 0);
        QCOMPARE(CheckedCells(photo).size(), albumCount);

        QVERIFY(photo.CameraRollNode() != nullptr);
        photo.PicList()->setCurrentItem(photo.CameraRollNode());
        // Choosing the camera roll loads it, so the view is waited for again.
        WaitForPhotos(window);
        // The classic sample's camera roll lists one picture, the iPhone's several.
        const int cameraChecks = ios ? 2 : 1;
        QVERIFY(photo.GridModel()->rowCount() >= cameraChecks);
        QStringList cameraNames;
        // Checks the first one or two cells, leaving any that are already checked, and keeps their
        // display names to match the copies.
        for (int row = 0; row < cameraChecks; ++row) {
            const QModelIndex cell = photo.GridModel()->index(row);
            if (cell.data(Qt::CheckStateRole).value<Qt::CheckState>() != Qt::Checked)
                QVERIFY(photo.GridModel()->setData(cell, Qt::Checked, Qt::CheckStateRole));
            cameraNames << cell.data(Qt::DisplayRole).toString();
        }
        // The camera-roll view shows exactly these checks.
        QCOMPARE(CheckedCells(photo).size(), cameraChecks);

        // Format index 0 is the album style: one folder per album and Camera_Roll for the
        // originals.
        const QString info = window.Transfer(0);
        QVERIFY2(info.endsWith(QStringLiteral(", %1 pictures in camera roll").arg(cameraChecks)), qPrintable(info));
        const auto written = FileSizes(window.Dest());
        int inAlbum = 0;
        QStringList inCameraRoll;
        // Files under the album's name count for the album, and names under Camera_Roll/ lose that
        // 12-character prefix. Any other file fails the test.
        for (const auto& [name, size] : written) {
            if (name.startsWith(albumName + QLatin1Char('/')))
                ++inAlbum;
            else if (name.startsWith(QLatin1String("Camera_Roll/")))
                inCameraRoll << name.mid(12);
            else
                QFAIL(qPrintable(QStringLiteral("unexpected file ") + name));
        }
        QCOMPARE(inAlbum, albumCount);
        QCOMPARE(inCameraRoll.size(), cameraChecks);
        // The originals are copied byte for byte.
        for (const QString& name : inCameraRoll) {
            // Matches against the joined names as a substring, so the copy's name must appear
            // within one of the checked cells' names.
            QVERIFY2(cameraNames.join(QLatin1Char('|')).contains(name), qPrintable(name));
            QStringList found;
            // The original is looked up by a path ending in /name in the listing taken before the
            // window opened; exactly one match is required.
            for (const auto& [path, entry] : window.Before)
                if (QString::fromStdString(path).endsWith(QLatin1Char('/') + name))
                    found << QString::fromStdString(path);
            QCOMPARE(found.size(), 1);
            QFile original(QString::fromStdString(window.DeviceRoot) + QLatin1Char('/') + found[0]);
            QFile copy(window.Dest() + QStringLiteral("/Camera_Roll/") + name);
            QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
            // The copy must equal the original byte for byte.
            QCOMPARE(copy.readAll(), original.readAll());
        }
        QCOMPARE(ListWithTimes(window.DeviceRoot), window.Before);
    }

    // A product switch through the chooser and back leaves both views as they were: the music
    // view's source, checks, sort order and selection; the photo view's album and checks.
    void ViewsKeepTheirStateWhileHidden()
    {
        // Classic sample only.
        TSampleWindow window(false);
        QVERIFY(window.Made);
        WaitForMusic(window);
        TMediaFrame& music = *window.Music();
        ChooseSource(music, QStringLiteral("Road Trip"));
        // Two clicks on the name header sort it descending, which is checked after switching back.
        ClickHeaderSection(music, TTrackModel::clName);
        ClickHeaderSection(music, TTrackModel::clName);
        QVERIFY(music.Tracks->setData(music.Tracks->index(0, TTrackModel::clName), Qt::Unchecked,
                                      Qt::CheckStateRole));
        // Row 1 is selected as a whole row, and its title is kept to find it again after the
        // switch.
        music.MusicList->selectionModel()->select(
            music.Tracks->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const QStringList titles = Titles(music);
        const QStringList checked = CheckedTitles(music);
        const QString selected = music.Tracks->index(1, TTrackModel::clName).data().toString();
        QCOMPARE(titles.size(), 3);
        QCOMPARE(checked.size(), 2);

        // Switches through the chooser to photos; the music frame is hidden but stays alive for
        // the comparisons below.
        window.Switch(2);
        WaitForPhotos(window);
        QVERIFY(music.isHidden());
        TPicFrame& photo = *window.Photo();
        QTreeWidgetItem* album = FirstAlbum(photo);
        QVERIFY(album != nullptr);
        photo.PicList()->setCurrentItem(album);
        QVERIFY(photo.GridModel()->rowCount() >= 1);
        // Flips the first cell's check so the album has a state of its own to keep.
        QVERIFY(photo.GridModel()->setData(photo.GridModel()->index(0),
                                           photo.GridModel()->index(0).data(Qt::CheckStateRole).value<Qt::CheckState>() ==
                                                   Qt::Checked
                                               ? Qt::Unchecked
                                               : Qt::Checked,
                                           Qt::CheckStateRole));
        const QList<int> photoChecks = CheckedCells(photo);
        const QString albumName = album->text(0);

        window.Switch(1);
        WaitForMusic(window);
        // The same frame object is shown again, not a new one.
        QCOMPARE(window.Music(), &music);
        QVERIFY(photo.isHidden());
        QCOMPARE(music.MediaList->currentIndex().data().toString(), QStringLiteral("Road Trip"));
        QCOMPARE(Titles(music), titles);
        QCOMPARE(CheckedTitles(music), checked);
        QCOMPARE(music.Header->sortIndicatorSection(), int(TTrackModel::clName));
        QCOMPARE(music.Header->sortIndicatorOrder(), Qt::DescendingOrder);
        const QModelIndexList rows = music.MusicList->selectionModel()->selectedRows(TTrackModel::clName);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].data().toString(), selected);

        window.Switch(2);
        WaitForPhotos(window);
        QCOMPARE(window.Photo(), &photo);
        QCOMPARE(photo.PicList()->currentItem()->text(0), albumName);
        QCOMPARE(CheckedCells(photo), photoChecks);
        // Start-up plus three switches.
        QCOMPARE(window.Choosers, 4);
    }
};

MELODRIFT_GUI_TEST(TEndToEndTest)

} // namespace melodrift::test

#include "EndToEndTest.moc"
