// The photo view over generated classic device folders: the album tree, preview progress and the
// Busy flag, check marks that follow a photo across albums and through the grid's check boxes,
// the camera-roll list limit and its hint, the transfer refusals and the options text, album
// search, an empty library, the preview drawn in its cell, a transfer through both dialogs, and
// stopping while previews load.
#include "GuiTest.h"

#include "core/photo/IpodPhotoDb.h"
#include "gui/dialogs/ProgressDialog.h"
#include "gui/dialogs/Prompts.h"
#include "gui/dialogs/TransForm.h"
#include "gui/preview/ThumbnailLoader.h"
#include "gui/views/PhotoDelegate.h"
#include "gui/views/PhotoGridModel.h"
#include "gui/views/PicFrame.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/SimSession.h"
#include "support/ThumbEncoders.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace melodrift::test {

namespace {

// One album to write into the test Photo Database: its name and the photo ids it lists, in the
// order given.
struct TAlbumSpec
{
    std::string Name;
    std::vector<std::uint32_t> Ids;
};

// A classic iPod folder (or a simulated iPhone) with a Photo Database of photos 1..APhotos (64 x 64
// previews, the first album listing them all), further albums, and ACameraFiles files in DCIM
// (none: no DCIM folder).
class TPhotoViewDevice
{
public:
    // Members are built in declaration order, so FDir exists before FTree takes its path; in
    // reverse, the session is destroyed before the tree and the temporary folder it reads. With
    // APhotos at zero no database is written at all, and AIos picks a simulated iPhone session
    // over a classic one.
    TPhotoViewDevice(int APhotos, const std::vector<TAlbumSpec>& AAlbums, int ACameraFiles, bool AIos = false)
        : FTree(FDir.Path(), AIos)
    {
        FTree.MakeSkeleton();
        if (APhotos > 0) {
            TPhotoDbWriter writer;
            std::vector<std::uint32_t> all;
            for (int i = 1; i <= APhotos; ++i) {
                const auto id = static_cast<std::uint32_t>(i);
                // Each photo's id also seeds its 64 x 64 test picture, so every preview differs
                // and a drawn pixel can be traced back to its photo.
                writer.AddImage(id).AddPicture(PhotoFormat(1066), EncodeRgb565(MakeTestPicture(64, 64, id)));
                all.push_back(id);
            }
            // "Library" is written before the given albums, so it lists every id from 1 to
            // APhotos.
            writer.AddAlbum("Library", all);
            for (const TAlbumSpec& album : AAlbums)
                writer.AddAlbum(album.Name, album.Ids);
            writer.WriteTo(FTree);
        }
        char name[64];
        for (int i = 0; i < ACameraFiles; ++i) {
            std::snprintf(name, sizeof(name), "DCIM/100APPLE/IMG_%04d.JPG", i);
            // The camera-roll files hold plain text and no image data, so a transfer can be
            // checked by comparing bytes.
            FTree.WriteFile(name, "not a picture");
        }
        if (AIos)
            FSim = std::make_unique<TSimSession>(FDir.Path());
        else
            FClassic = std::make_unique<TClassicSession>(FDir.Path());
    }
    // The constructor always sets exactly one of the two sessions, so one of the two pointers is
    // never null here.
    TIpodDevice& Session() { return FSim ? *FSim->Session : *FClassic->Session; }
    std::string Root() const { return FDir.Path(); }

private:
    TTempDir FDir;
    TDeviceTreeWriter FTree;
    std::unique_ptr<TClassicSession> FClassic;
    std::unique_ptr<TSimSession> FSim;
};

// Both ends are included: Range(5, 15) gives 11 ids. A first id above the last gives an empty
// list.
std::vector<std::uint32_t> Range(std::uint32_t AFirst, std::uint32_t ALast)
{
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = AFirst; id <= ALast; ++id)
        ids.push_back(id);
    return ids;
}

// The tree node texts in tree order.
QStringList NodeTexts(const TPicFrame& AFrame)
{
    QStringList texts;
    // The iterator walks the tree depth first, so each album's text follows its parent's, and a
    // top-level node after them comes next.
    for (QTreeWidgetItemIterator it(AFrame.PicList()); *it != nullptr; ++it)
        texts << (*it)->text(0);
    return texts;
}

// Searches only the direct children of the Albums node. With duplicate names the first one wins,
// and an unknown name gives nullptr.
QTreeWidgetItem* AlbumNode(const TPicFrame& AFrame, const QString& AName)
{
    for (int i = 0; i < AFrame.AlbumsNode()->childCount(); ++i)
        if (AFrame.AlbumsNode()->child(i)->text(0) == AName)
            return AFrame.AlbumsNode()->child(i);
    return nullptr;
}

// Positions in the photo collection of the checked photos, in order.
std::vector<int> CheckedPhotos(TIpodPhotoDb& ADb)
{
    // Positions are collected in ascending order, so they can be compared directly with
    // Positions(first, last).
    std::vector<int> checked;
    for (int i = 0; i < ADb.Photos().Count(); ++i)
        if (ADb.Photos().Items(i).FChecked)
            checked.push_back(i);
    return checked;
}

std::vector<int> Positions(int AFirst, int ALast)
{
    std::vector<int> positions;
    for (int i = AFirst; i <= ALast; ++i)
        positions.push_back(i);
    return positions;
}

// Every file below ARoot with its bytes, by relative path.
std::map<QString, QByteArray> Snapshot(const QString& ARoot)
{
    std::map<QString, QByteArray> files;
    // Hidden files are included. Files that cannot be opened are skipped and are missing from the
    // map.
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files[QDir(ARoot).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

} // namespace

class TPicFrameTest : public QObject
{
    Q_OBJECT

    struct TMessage
    {
        TPromptKind Kind;
        QString Text;
    };
    std::vector<TMessage> FMessages;
    QStringList FOpened;
    std::unique_ptr<QTemporaryDir> FConfig;

    // A shown view on ADevice with its library read; waits for the album previews when asked.
    std::unique_ptr<TPicFrame> Open(TPhotoViewDevice& ADevice, bool AWait = true)
    {
        // The view is shown before OpenLibrary, as in the application. With AWait false the caller
        // sees the state while previews are still loading.
        auto frame = std::make_unique<TPicFrame>(ADevice.Session(), nullptr);
        frame->resize(800, 600);
        frame->show();
        frame->OpenLibrary();
        if (AWait)
            WaitLoaded(*frame);
        return frame;
    }
    // Spins the event loop for up to 20 s until the loader has finished.
    static void WaitLoaded(TPicFrame& AFrame) { QTRY_VERIFY_WITH_TIMEOUT(AFrame.FLoaded, 20000); }

private slots:
    void init()
    {
        // Each test gets a fresh config folder, so settings saved by one test cannot change the
        // next.
        FConfig = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", FConfig->path().toUtf8());
        FMessages.clear();
        FOpened.clear();
        // Every prompt is recorded and answered with true, so no dialog blocks the test.
        PromptSeams().Message = [this](TPromptKind AKind, const QString& AText) {
            FMessages.push_back({AKind, AText});
            return true;
        };
        PromptSeams().Open = [this](const QString& APath) { FOpened.push_back(APath); };
    }
    void cleanup()
    {
        // Resetting the seams drops the lambdas that capture this, so nothing later calls into a
        // finished test.
        PromptSeams() = {};
        FConfig.reset();
    }

    void OpenShowsTreeProgressAndSummary()
    {
        TPhotoViewDevice device(25, {{"Holiday", Range(1, 10)}, {"Family", Range(5, 15)}}, 2);
        auto frame = std::make_unique<TPicFrame>(device.Session(), nullptr);
        // Constructing the view publishes its library through the global IpodPhotoDb. The check
        // after frame.reset() below shows that destruction withdraws it.
        QCOMPARE(IpodPhotoDb.load(), frame->Library());
        QStringList texts;
        connect(frame.get(), &TPicFrame::StatusTextChanged, this,
                [&texts](const QString& AText) { texts << AText; });
        // The spy is on the base class signal; exactly one emission is expected once previews
        // finish.
        QSignalSpy loaded(frame.get(), &TViewFrame::LoadedChanged);
        frame->show();
        frame->OpenLibrary();

        // Right after OpenLibrary, while previews load, the session is busy, the tree and the box
        // are disabled, and a transfer is refused.
        QVERIFY(device.Session().Busy());
        QVERIFY(!frame->FLoaded);
        QVERIFY(!frame->PicList()->isEnabled());
        QVERIFY(!frame->AllPicCb()->isEnabled());
        QVERIFY(!frame->StartTransfer());
        // By now exactly one prompt has been shown: the loading notice.
        QCOMPARE(FMessages.size(), std::size_t{1});
        QCOMPARE(FMessages[0].Text, QStringLiteral("Loading preview of pictures, please wait."));
        WaitLoaded(*frame);

        // Both albums have ids, so both get nodes; two DCIM files give the trailing "Camera roll"
        // node.
        QCOMPARE(NodeTexts(*frame), QStringList({"Albums", "Holiday", "Family", "Camera roll"}));
        QCOMPARE(frame->PicList()->currentItem(), frame->AlbumsNode());
        QCOMPARE(frame->AllPicCb()->text(), QStringLiteral("Albums"));
        // The first report names position 0, the last position 24; then the album's summary.
        QVERIFY(texts.size() >= 27);
        QCOMPARE(texts[texts.size() - 26], QStringLiteral("Loading preview:  0 / 25"));
        QCOMPARE(texts[texts.size() - 2], QStringLiteral("Loading preview:  24 / 25"));
        QCOMPARE(texts.back(), QStringLiteral("25 pictures"));
        QCOMPARE(frame->StatusText(), QStringLiteral("25 pictures"));
        // Loaded changed once, and the busy flag and disabled controls are undone together.
        QCOMPARE(loaded.count(), 1);
        QVERIFY(!device.Session().Busy());
        QVERIFY(frame->PicList()->isEnabled());
        QVERIFY(frame->AllPicCb()->isEnabled());
        QCOMPARE(frame->GridModel()->rowCount(), 25);
        // Position 24 is the last photo, so a preview there means the loader went all the way
        // through.
        QVERIFY(!frame->Library()->Photos().Items(24).FPreview.Empty());

        // The cell: the 64 x 64 preview with two 4-pixel borders around it and two text lines.
        const int textHeight = QFontMetrics(frame->PictureList()->font()).height();
        QCOMPARE(frame->GridDelegate()->CellSize(), QSize(64 + 16, 64 + 16 + 2 * textHeight));

        frame->PicList()->setCurrentItem(AlbumNode(*frame, "Family"));
        // Family lists ids 5 to 15, which is 11 rows. Row 0 shows id 5 as its text.
        QCOMPARE(frame->GridModel()->rowCount(), 11);
        QCOMPARE(frame->StatusText(), QStringLiteral("11 pictures"));
        QCOMPARE(frame->AllPicCb()->text(), QStringLiteral("Family"));
        QCOMPARE(frame->GridModel()->index(0).data().toString(), QStringLiteral("5"));

        frame.reset();
        // With the view gone, the global library pointer is cleared.
        QCOMPARE(IpodPhotoDb.load(), nullptr);
    }

    void ChecksFollowThePhotoAcrossAlbums()
    {
        TPhotoViewDevice device(25, {{"Holiday", Range(1, 10)}, {"Family", Range(5, 15)}}, 0);
        auto frame = Open(device);
        TIpodPhotoDb& db = *frame->Library();
        // No camera files means no DCIM folder, and then no camera-roll node.
        QCOMPARE(frame->CameraRollNode(), nullptr);

        // "All pictures" cleared on Holiday unchecks its ten photos and nothing else.
        frame->PicList()->setCurrentItem(AlbumNode(*frame, "Holiday"));
        QTest::mouseClick(frame->AllPicCb(), Qt::LeftButton);
        QVERIFY(!frame->AllPicCb()->isChecked());
        // Holiday holds ids 1 to 10 at positions 0 to 9, so positions 10 to 24 stay checked: 15
        // photos.
        QCOMPARE(CheckedPhotos(db), Positions(10, 24));
        QCOMPARE(db.Photos().CheckedCount(), 15);

        // Family shows its overlap with Holiday unchecked; the box keeps its state.
        frame->PicList()->setCurrentItem(AlbumNode(*frame, "Family"));
        QVERIFY(!frame->AllPicCb()->isChecked());
        TPhotoGridModel& model = *frame->GridModel();
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.index(row).data(Qt::CheckStateRole).value<Qt::CheckState>(),
                     row <= 5 ? Qt::Unchecked : Qt::Checked);

        // "Albums" shows the same marks.
        frame->PicList()->setCurrentItem(frame->AlbumsNode());
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.IsChecked(row), row >= 10);

        // A click into a cell's check box toggles that photo; a click on its preview does not.
        QListView& grid = *frame->PictureList();
        // Row 2 is id 3, unchecked since the Holiday step, so a toggle there is visible as a
        // change.
        const QRect cell = grid.visualRect(model.index(2));
        QVERIFY(cell.isValid());
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                          frame->GridDelegate()->CheckRect(cell).center());
        QVERIFY(model.IsChecked(2));
        QCOMPARE(db.Photos().CheckedCount(), 16);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                          frame->GridDelegate()->PreviewRect(cell).center());
        // The preview click left the mark and the count unchanged.
        QVERIFY(model.IsChecked(2));
        QCOMPARE(db.Photos().CheckedCount(), 16);

        // The space key toggles the current cell.
        grid.setFocus();
        // The grid must have focus and a current index, or the key press would not reach the cell.
        grid.setCurrentIndex(model.index(3));
        QTest::keyClick(grid.viewport(), Qt::Key_Space);
        QVERIFY(model.IsChecked(3));
        QCOMPARE(db.Photos().CheckedCount(), 17);

        // "All pictures" on "Albums" checks every photo again.
        QTest::mouseClick(frame->AllPicCb(), Qt::LeftButton);
        // The box was unchecked, so the click checks it and every photo in the library: 25 of 25.
        QCOMPARE(db.Photos().CheckedCount(), 25);
    }

    void CameraRollListLimit_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("ios");
        // The first row's status check expects "300 pictures", so each row at or below the limit
        // uses exactly 300 files.
        QTest::newRow("300 files are listed") << 300 << false;
        QTest::newRow("301 files give the hint and the folder") << 301 << false;
        QTest::newRow("iPhone without photo library, 300 files") << 300 << true;
        QTest::newRow("iPhone, 301 files give the hint alone") << 301 << true;
    }
    void CameraRollListLimit()
    {
        QFETCH(int, files);
        QFETCH(bool, ios);
        // The iPhone keeps no photo library: its cells take the loader's default size.
        const int photos = ios ? 0 : 3;
        TPhotoViewDevice device(photos, {}, files, ios);
        auto frame = Open(device);
        // With photos present the cells follow the database's 64 x 64 previews; with none they
        // take 100 x 100.
        QCOMPARE(frame->GridDelegate()->PreviewSize(), ios ? QSize(100, 100) : QSize(64, 64));
        frame->PicList()->setCurrentItem(frame->CameraRollNode());
        if (files <= TPicFrame::cCameraRollListLimit) {
            QVERIFY(FMessages.empty());
            QVERIFY(frame->GridModel()->CameraRoll());
            QCOMPARE(frame->GridModel()->rowCount(), files);
            QCOMPARE(frame->AllPicCb()->text(), QStringLiteral("Camera roll"));
            // The camera-roll previews load once, with the view busy meanwhile.
            QVERIFY(frame->ThumbThread()->CameraRoll());
            QVERIFY(device.Session().Busy());
            QVERIFY(!frame->PicList()->isEnabled());
            WaitLoaded(*frame);
            QCOMPARE(frame->StatusText(), QStringLiteral("300 pictures"));
            // The last file's preview takes the delegate's preview width, 100 on the iPhone and 64
            // otherwise.
            QCOMPARE(frame->Library()->CamPhotos().Items(files - 1).FPreview.Width(), ios ? 100 : 64);
            TLoadAllThumbnailThd* loader = frame->ThumbThread();
            frame->PicList()->setCurrentItem(frame->AlbumsNode());
            frame->PicList()->setCurrentItem(frame->CameraRollNode());
            // Selecting the camera roll again keeps the same loader and FLoaded stays true, so
            // previews are not loaded twice.
            QCOMPARE(frame->ThumbThread(), loader);
            QVERIFY(frame->FLoaded);
        } else {
            // Above the limit the view lists nothing and shows one information prompt naming the
            // device.
            QCOMPARE(FMessages.size(), std::size_t{1});
            QCOMPARE(FMessages[0].Kind, TPromptKind::pkInformation);
            QCOMPARE(FMessages[0].Text,
                     QStringLiteral("Please open your file manager and select the \"%1\"."
                                    "\r\rYou can find all the photos under internal storage's "
                                    "\"DCIM\" folder")
                         .arg(ios ? "Test iPhone" : "iPod"));
            if (ios) {
                QVERIFY(FOpened.isEmpty());
            } else {
                QCOMPARE(FOpened.size(), 1);
                // Both paths are compared in canonical form, so two spellings of the same folder
                // compare equal.
                QCOMPARE(QDir(FOpened[0]).canonicalPath(),
                         QDir(QString::fromStdString(device.Root() + "/DCIM")).canonicalPath());
            }
            // The selection falls back to Albums, whose grid shows the 3 library photos, or none
            // on the iPhone.
            QCOMPARE(frame->PicList()->currentItem(), frame->AlbumsNode());
            QVERIFY(!frame->GridModel()->CameraRoll());
            QCOMPARE(frame->GridModel()->rowCount(), photos);
            QCOMPARE(frame->StatusText(), QString::number(photos) + QStringLiteral(" pictures"));
            QVERIFY(frame->FLoaded);
        }
    }

    void TransferRefusalsAndOptionsText()
    {
        TPhotoViewDevice device(5, {}, 4);
        auto frame = Open(device);
        TIpodPhotoDb& db = *frame->Library();
        // Album photos start checked, camera-roll files unchecked.
        QCOMPARE(frame->TransferInfoText(), QStringLiteral("Total 5 pictures"));
        frame->PicList()->setCurrentItem(frame->CameraRollNode());
        WaitLoaded(*frame);
        QCOMPARE(db.CamPhotos().CheckedCount(), 0);
        for (int row : {0, 2, 3})
            QVERIFY(
                frame->GridModel()->setData(frame->GridModel()->index(row), Qt::Checked, Qt::CheckStateRole));
        // 5 album photos plus camera rows 0, 2 and 3 make 8.
        QCOMPARE(frame->TransferInfoText(), QStringLiteral("Total 8 pictures, 3 pictures in camera roll"));

        // Nothing checked anywhere: the view asks for a check and runs nothing.
        QTest::mouseClick(frame->AllPicCb(), Qt::LeftButton);
        QCOMPARE(db.CamPhotos().CheckedCount(), 0);
        frame->PicList()->setCurrentItem(frame->AlbumsNode());
        QVERIFY(!frame->AllPicCb()->isChecked());
        // The box is unchecked on Albums: the first click checks every photo and the second
        // unchecks them all, leaving 0.
        QTest::mouseClick(frame->AllPicCb(), Qt::LeftButton);
        QTest::mouseClick(frame->AllPicCb(), Qt::LeftButton);
        QCOMPARE(db.Photos().CheckedCount(), 0);
        FMessages.clear();
        // With nothing checked in either collection, StartTransfer shows one prompt and returns
        // false.
        QVERIFY(!frame->StartTransfer());
        QCOMPARE(FMessages.size(), std::size_t{1});
        QCOMPARE(FMessages[0].Text,
                 QStringLiteral("Please select photos you want to transfer by checking their checkboxes."));
    }

    void TransferExportsOneAlbumAndTwoCameraFiles()
    {
        TPhotoViewDevice device(12, {{"Holiday", Range(1, 4)}, {"Family", Range(3, 8)}}, 4);
        const QString root = QString::fromStdString(device.Root());
        const auto before = Snapshot(root);
        auto frame = Open(device);
        // Only Holiday's photos and the second and fourth camera-roll files.
        QTest::mouseClick(frame->AllPicCb(), Qt::LeftButton);
        frame->PicList()->setCurrentItem(AlbumNode(*frame, "Holiday"));
        QTest::mouseClick(frame->AllPicCb(), Qt::LeftButton);
        frame->PicList()->setCurrentItem(frame->CameraRollNode());
        WaitLoaded(*frame);
        // Rows 1 and 3 are IMG_0001 and IMG_0003.
        for (int row : {1, 3})
            QVERIFY(
                frame->GridModel()->setData(frame->GridModel()->index(row), Qt::Checked, Qt::CheckStateRole));

        // The two dialogs answered as a person would: a destination and the album style, then
        // "Done" once the thread has finished.
        QTemporaryDir dest;
        QString optionsInfo;
        int progressMax = -1;
        QTimer driver;
        driver.setInterval(20);
        // StartTransfer runs its dialogs in nested event loops, so this 20 ms timer keeps firing
        // inside them and answers whichever window is up.
        connect(&driver, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* form = qobject_cast<TTransForm*>(modal)) {
                optionsInfo = form->InfoLb->text();
                form->DestEdt->setText(dest.path());
                form->FormatCb->setCurrentIndex(0);
                form->OKBtn->click();
                return;
            }
            // The progress window is a tool window, which is not reported as the modal one.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<TProgressDialog*>(window);
                // Waiting for Done() before clicking keeps the action button from being pressed
                // while the transfer still runs.
                if (progress != nullptr && progress->isVisible() && progress->Done()) {
                    progressMax = progress->Pb->maximum();
                    progress->ActBtn->click();
                }
            }
        });
        driver.start();
        QVERIFY(frame->StartTransfer());
        driver.stop();

        QCOMPARE(optionsInfo,
                 QStringLiteral("Transfer selected Total 6 pictures, 2 pictures in camera roll"));
        // 4 Holiday photos plus 2 camera files make 6 items, the progress bar's maximum.
        QCOMPARE(progressMax, 6);
        QCOMPARE(FOpened.size(), 1);
        const auto written = Snapshot(dest.path());
        QStringList names;
        for (const auto& [name, bytes] : written)
            names << name;
        QCOMPARE(names.size(), 6);
        // A photo goes into the folder of the last album listing it: 3 and 4 are also in Family.
        QCOMPARE(names.filter(QStringLiteral("Holiday/")).size(), 2);
        QCOMPARE(names.filter(QStringLiteral("Family/")).size(), 2);
        // The exported camera file holds the same bytes as the source.
        QCOMPARE(written.at(QStringLiteral("Camera_Roll/IMG_0001.JPG")), QByteArray("not a picture"));
        QVERIFY(written.count(QStringLiteral("Camera_Roll/IMG_0003.JPG")) == 1);
        // The export left every file in the device folder unchanged.
        QVERIFY(Snapshot(root) == before);
    }

    void FindNextSearchesAlbumNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("found");
        // "SUMMER" matches both "Summer 2020" and "summer camp"; the first one in tree order is
        // expected.
        QTest::newRow("first of two matches") << "SUMMER"
                                              << "Summer 2020";
        QTest::newRow("ASCII case folding") << "camp"
                                            << "summer camp";
        QTest::newRow("last album") << "wint"
                                    << "Winter";
        // The search covers album nodes only, so the text of the "Albums" root never matches.
        QTest::newRow("the root is no album") << "albums"
                                              << "";
        QTest::newRow("no match") << "autumn"
                                  << "";
    }
    void FindNextSearchesAlbumNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, found);
        TPhotoViewDevice device(
            6, {{"Summer 2020", Range(1, 2)}, {"summer camp", Range(3, 4)}, {"Winter", Range(5, 6)}}, 0);
        auto frame = Open(device);
        frame->PicList()->setCurrentItem(frame->AlbumsNode());
        // Both searches must land on the same node, so repeating the search does not move on to a
        // later match; a miss leaves Albums selected.
        for (int repeat = 0; repeat < 2; ++repeat) {
            QCOMPARE(frame->FindNext(text), !found.isEmpty());
            QCOMPARE(frame->PicList()->currentItem()->text(0),
                     found.isEmpty() ? QStringLiteral("Albums") : found);
        }
        if (!found.isEmpty())
            QCOMPARE(frame->StatusText(), QStringLiteral("2 pictures"));
    }

    void FindNextWaitsForPreviews()
    {
        TPhotoViewDevice device(200, {{"Winter", Range(1, 2)}}, 0);
        // Without waiting, the search runs while FLoaded is still false; it must fail and leave
        // the selection where it was.
        auto frame = Open(device, false);
        QVERIFY(!frame->FindNext("Winter"));
        QCOMPARE(frame->PicList()->currentItem(), frame->AlbumsNode());
        WaitLoaded(*frame);
        QVERIFY(frame->FindNext("Winter"));
    }

    void EmptyLibraryStaysDisabled()
    {
        // With no photos no database is written, and with no camera files there is no DCIM folder.
        TPhotoViewDevice device(0, {}, 0);
        auto frame = Open(device, false);
        QCOMPARE(FMessages.size(), std::size_t{1});
        QCOMPARE(FMessages[0].Text,
                 QStringLiteral("Either the photo library is empty or it cannot be accessed currently."));
        // No library means no status text, no loading, the tree stays disabled, the session is not
        // left busy, and search fails.
        QCOMPARE(frame->StatusText(), QString());
        QVERIFY(!frame->FLoaded);
        QVERIFY(!frame->PicList()->isEnabled());
        QVERIFY(!device.Session().Busy());
        QVERIFY(!frame->FindNext("a"));
    }

    void PreviewIsDrawnInItsCell()
    {
        TPhotoViewDevice device(4, {}, 0);
        auto frame = Open(device);
        QListView& grid = *frame->PictureList();
        const QImage shot = grid.viewport()->grab().toImage();
        // grab() returns device pixels, so logical positions inside the preview are scaled by this
        // ratio before sampling.
        const qreal ratio = shot.devicePixelRatio();
        for (int row = 0; row < 4; ++row) {
            const QRect preview =
                frame->GridDelegate()->PreviewRect(grid.visualRect(frame->GridModel()->index(row)));
            const TImage& bitmap = frame->Library()->Photos().Items(row).FPreview;
            // Two opposite corners and one inner point of each 64 x 64 preview are compared.
            for (const QPoint at : {QPoint(0, 0), QPoint(63, 63), QPoint(20, 40)}) {
                // The first three bytes at the pixel are read as red, green and blue, in the order
                // the colour is built.
                const std::uint8_t* pixel = bitmap.Pixel(at.x(), at.y());
                const QPoint onScreen = (preview.topLeft() + at) * ratio;
                QCOMPARE(shot.pixelColor(onScreen), QColor(pixel[0], pixel[1], pixel[2]));
            }
        }
    }

    void StopWhileLoading_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("loader stopped") << false;
        QTest::newRow("view destroyed") << true;
    }
    void StopWhileLoading()
    {
        QFETCH(bool, destroy);
        TPhotoViewDevice device(50, {}, 0);
        auto frame = std::make_unique<TPicFrame>(device.Session(), nullptr);
        bool stopped = false;
        // Acts on the first preview report, from inside it: the loader waits there, so the
        // stop comes while previews are still loading.
        connect(frame.get(), &TPicFrame::StatusTextChanged, this, [&](const QString& AText) {
            // Only the first "Loading preview" report acts; stopped blocks every later report.
            if (stopped || !AText.startsWith(QStringLiteral("Loading preview:  ")))
                return;
            stopped = true;
            QVERIFY(!frame->FLoaded);
            if (destroy)
                QMetaObject::invokeMethod(
                    this, [&frame] { frame.reset(); }, Qt::QueuedConnection);
            else
                frame->ThumbThread()->Terminate();
        });
        frame->show();
        frame->OpenLibrary();
        if (destroy) {
            // QTRY_VERIFY spins the event loop until the queued reset has run.
            QTRY_VERIFY(frame == nullptr);
            QCOMPARE(IpodPhotoDb.load(), nullptr);
        } else {
            // The loader ends after its current picture and says so; the view is usable.
            WaitLoaded(*frame);
            QCOMPARE(frame->StatusText(), QStringLiteral("Some pictures cannot be loaded this time"));
            QVERIFY(frame->PicList()->isEnabled());
            // Photo 0's preview was loaded before the stop took effect, and photo 1's never was.
            QVERIFY(!frame->Library()->Photos().Items(0).FPreview.Empty());
            QVERIFY(frame->Library()->Photos().Items(1).FPreview.Empty());
        }
        // Whether the loader was stopped or the view destroyed, the session's busy flag is
        // cleared.
        QVERIFY(!device.Session().Busy());
    }
};

// Registers the class with the GUI test runner.
MELODRIFT_GUI_TEST(TPicFrameTest)

} // namespace melodrift::test

#include "PicFrameTest.moc"
