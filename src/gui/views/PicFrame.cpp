/*
 * Builds the photo view's widgets and drives it from the library's first read to a transfer.
 * OpenLibrary reads the library once, sizes the grid cells from the preview size, builds the album
 * tree and starts a preview loader. Choosing a tree node rebuilds the grid model's list of
 * positions and FRowOfTag, the map from collection position to grid row. The loader's progress
 * callback repaints the cell of the finished picture, or the whole grid when the delegate missed a
 * preview. Its done callback clears the Busy flag and enables the tree and the "All pictures" box,
 * and StartTransfer refuses to run while Busy is set.
 */
#include "gui/views/PicFrame.h"

#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"
#include "gui/dialogs/ProgressDialog.h"
#include "gui/dialogs/Prompts.h"
#include "gui/dialogs/TransForm.h"
#include "gui/preview/ThumbnailLoader.h"
#include "gui/views/PhotoDelegate.h"
#include "gui/views/PhotoGridModel.h"

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace melodrift {

namespace {

constexpr int cTreeWidth = 225;
constexpr int cTreeIndent = 19;
constexpr int cSplitterWidth = 3;
constexpr int cHeaderHeight = 22;
constexpr int cFontPixels = 13;

// What a tree node stands for, kept in its data: the picture index of its kind and, for the
// albums, the album's position.
enum TNodeKind : int { nkAlbums = 0, nkAlbum = 1, nkCameraRoll = 2 };
// The album role holds the position passed to ShowAlbum: 0 for the "Albums" node and the album's
// own position for each album node.
constexpr int cKindRole = Qt::UserRole;
constexpr int cAlbumRole = Qt::UserRole + 1;

QIcon NodeIcon(const char* AName)
{
    const QString path = QStringLiteral(":/icons/") + QLatin1String(AName);
    // A missing icon resource gives an empty icon, so the node shows only its text.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

int NodeKind(const QTreeWidgetItem* ANode)
{
    return ANode->data(0, cKindRole).toInt();
}

// Upper-cases the ASCII letters only, as the search compares names.
QString AsciiUpper(const QString& AText)
{
    // Only a to z change, so "ab-é" becomes "AB-é" and any other letter must match exactly.
    QString result = AText;
    for (QChar& c : result)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return result;
}

} // namespace

TPicFrame::TPicFrame(TIpodDevice& ADevice, QWidget* AOwner)
    : TViewFrame(ADevice, AOwner), FLibrary(std::make_unique<TIpodPhotoDb>(&ADevice, true))
{
    // The pointer is published before any widget is built, and the destructor clears it before the
    // library is freed.
    IpodPhotoDb = FLibrary.get();

    QFont viewFont = font();
    viewFont.setPixelSize(cFontPixels);
    setFont(viewFont);

    FPicList = new QTreeWidget(this);
    FPicList->setObjectName(QStringLiteral("PicList"));
    FPicList->setHeaderHidden(true);
    FPicList->setFrameShape(QFrame::NoFrame);
    FPicList->setIndentation(cTreeIndent);
    FPicList->setRootIsDecorated(false);
    FPicList->setItemsExpandable(false);
    FPicList->setExpandsOnDoubleClick(false);
    FPicList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FPicList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FPicList->setMinimumWidth(cTreeWidth / 2);
    QPalette treePalette = FPicList->palette();
    treePalette.setColor(QPalette::Base, QColor(230, 234, 239));
    FPicList->setPalette(treePalette);
    FAlbumsNode = new QTreeWidgetItem(FPicList, {tr("Albums")});
    FAlbumsNode->setIcon(0, NodeIcon("album-all.svg"));
    FAlbumsNode->setData(0, cKindRole, nkAlbums);
    FAlbumsNode->setData(0, cAlbumRole, 0);
    // The tree stays disabled until a loader reports done, so no album can be chosen while
    // previews load.
    FPicList->setEnabled(false);
    connect(FPicList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* ACurrent, QTreeWidgetItem*) { PicListChange(ACurrent); });

    auto* mainPnl = new QWidget(this);
    auto* headerPnl = new QFrame(mainPnl);
    headerPnl->setObjectName(QStringLiteral("HeaderPnl"));
    headerPnl->setFixedHeight(cHeaderHeight);
    headerPnl->setStyleSheet(QStringLiteral(
        "#HeaderPnl { background: rgb(251,252,253); border-bottom: 1px solid rgb(236,245,255); }"));
    FAllPicCb = new QCheckBox(tr("All pictures"), headerPnl);
    FAllPicCb->setObjectName(QStringLiteral("AllPicCb"));
    FAllPicCb->setChecked(true);
    FAllPicCb->setEnabled(false);
    auto* headerLayout = new QHBoxLayout(headerPnl);
    headerLayout->setContentsMargins(6, 2, 6, 0);
    headerLayout->addWidget(FAllPicCb);
    headerLayout->addStretch(1);
    // clicked fires only on a user click and not on setChecked, so setting the box from code never
    // rewrites every check mark.
    connect(FAllPicCb, &QCheckBox::clicked, this, [this](bool AChecked) { CheckAll(AChecked); });

    FModel = new TPhotoGridModel(this);
    FDelegate = new TPhotoDelegate(*FModel, this);
    FPictureList = new QListView(mainPnl);
    FPictureList->setObjectName(QStringLiteral("PictureList"));
    FPictureList->setFrameShape(QFrame::NoFrame);
    FPictureList->setViewMode(QListView::IconMode);
    FPictureList->setMovement(QListView::Static);
    FPictureList->setResizeMode(QListView::Adjust);
    FPictureList->setUniformItemSizes(true);
    FPictureList->setWrapping(true);
    FPictureList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FPictureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FPictureList->setSelectionRectVisible(true);
    FPictureList->setItemDelegate(FDelegate);
    FPictureList->setModel(FModel);
    // Until ReadLibrary learns the preview size, the grid uses the delegate's default cell.
    FPictureList->setGridSize(FDelegate->CellSize());

    auto* mainLayout = new QVBoxLayout(mainPnl);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(headerPnl);
    mainLayout->addWidget(FPictureList, 1);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(cSplitterWidth);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: rgb(223,223,223); }"));
    splitter->addWidget(FPicList);
    splitter->addWidget(mainPnl);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({cTreeWidth, 1000});
    splitter->setChildrenCollapsible(false);

    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("Sb"));
    statusBar->setSizeGripEnabled(false);
    FStatus = new QLabel(tr("Loading ..."), statusBar);
    FStatus->setAlignment(Qt::AlignCenter);
    statusBar->addWidget(FStatus, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter, 1);
    layout->addWidget(statusBar);
}

TPicFrame::~TPicFrame()
{
    // The loader reads the library and reports into this view: it ends first.
    if (FThumbThread)
        FThumbThread->TerminateAndWait();
    FThumbThread.reset();
    // The flag is cleared only when this view set it and PreviewDone has not cleared it yet.
    if (FBusySet)
        Device().SetBusy(false);
    // The model is emptied before the library is freed, so it keeps no pointer to a freed library.
    FModel->Clear();
    FRowOfTag.clear();
    IpodPhotoDb = nullptr;
    FLibrary.reset();
}

QString TPicFrame::StatusText() const
{
    return FStatus->text();
}

void TPicFrame::SetStatusText(const QString& AText)
{
    FStatus->setText(AText);
    // Every status change is also signalled, so listeners see both the progress text and the
    // summary.
    emit StatusTextChanged(AText);
}

std::string TPicFrame::GetLibraryLog() const
{
    return FLibrary ? FLibrary->Log() : std::string();
}

bool TPicFrame::ReadLibrary()
{
    // A failed load returns here and leaves the grid size unchanged.
    if (!FLibrary || !FLibrary->LoadPhotoLibrary())
        return false;
    // A library of camera-roll files alone sets no preview size; its previews are made at the
    // loader's default cell.
    int width = FLibrary->Photos().PreviewWidth();
    int height = FLibrary->Photos().PreviewHeight();
    if (width <= 0)
        width = TLoadAllThumbnailThd::cDefaultCell;
    if (height <= 0)
        height = TLoadAllThumbnailThd::cDefaultCell;
    // The caption lines take the height of the grid's font. For example, a preview size of 0 x 0
    // becomes cDefaultCell in both directions.
    const QFontMetrics metrics(FPictureList->font());
    FDelegate->SetCellSize(width, height, metrics.height());
    // The view keeps its own copy of the grid size, so it is set again after the delegate's cell
    // changes.
    FPictureList->setGridSize(FDelegate->CellSize());
    return true;
}

void TPicFrame::OpenLibrary()
{
    // The library object is filled once; a new connection gets a new view.
    if (FOpened)
        return;
    // The flag is set before reading, so a failed read is not tried again on a later call.
    FOpened = true;
    if (!ReadLibrary()) {
        ShowMessage(this, TPromptKind::pkInformation,
                    tr("Either the photo library is empty or it cannot be accessed currently."));
        // Clears the "Loading ..." text that the constructor sets.
        SetStatusText(QString());
        return;
    }
    BuildAlbumTree();
    // The first loader works on the photo collection. The camera-roll loader starts only when the
    // camera roll is first shown.
    StartLoader(false);
}

void TPicFrame::StartLoader(bool ACameraRoll)
{
    // Busy and FBusySet stay set until PreviewDone, and StartTransfer refuses while Busy is set.
    // Assigning FThumbThread replaces any earlier loader.
    Device().SetBusy(true);
    FBusySet = true;
    FLoaded = false;
    FPicList->setEnabled(false);
    FAllPicCb->setEnabled(false);
    FThumbThread = std::make_unique<TLoadAllThumbnailThd>(
        FLibrary.get(), ACameraRoll, [this](bool ACompleted) { PreviewDone(ACompleted); },
        [this](std::int32_t AIndex, std::int32_t ATotal) { PreviewProgress(AIndex, ATotal); });
}

void TPicFrame::BuildAlbumTree()
{
    {
        // Signals are blocked while nodes are added and the current item is set, so PicListChange
        // runs once after the block ends rather than during the build.
        const QSignalBlocker blocker(FPicList);
        const TPhotoAlbumList& albums = FLibrary->Albums();
        const QIcon albumIcon = NodeIcon("album.svg");
        // Starts at 1 because position 0 is shown by the "Albums" node itself.
        for (int i = 1; i < albums.Count(); ++i) {
            auto* node = new QTreeWidgetItem(FAlbumsNode, {QString::fromStdString(albums.Items(i).FName)});
            node->setIcon(0, albumIcon);
            node->setData(0, cKindRole, nkAlbum);
            node->setData(0, cAlbumRole, i);
        }
        if (Device().HasCameraRoll()) {
            FCameraNode = new QTreeWidgetItem(FPicList, {tr("Camera roll")});
            FCameraNode->setIcon(0, NodeIcon("camera-roll.svg"));
            FCameraNode->setData(0, cKindRole, nkCameraRoll);
        }
        FPicList->expandAll();
        FPicList->setCurrentItem(FAlbumsNode);
    }
    PicListChange(FAlbumsNode);
}

void TPicFrame::PicListChange(QTreeWidgetItem* ANode)
{
    if (ANode == nullptr || !FLibrary)
        return;
    QString summary;
    if (NodeKind(ANode) == nkCameraRoll) {
        // For example, 301 camera-roll files exceed the limit of 300. The hint is shown, "Albums"
        // is selected again without firing the change signal, and it is then shown directly.
        if (FLibrary->CamPhotos().Count() > cCameraRollListLimit) {
            ShowCameraRollHint();
            {
                const QSignalBlocker blocker(FPicList);
                FPicList->setCurrentItem(FAlbumsNode);
            }
            PicListChange(FAlbumsNode);
            return;
        }
        FAllPicCb->setText(ANode->text(0));
        summary = ShowAlbum(-1);
    } else {
        FAllPicCb->setText(ANode->text(0));
        summary = ShowAlbum(ANode->data(0, cAlbumRole).toInt());
    }
    // The summary is kept so that PreviewDone can restore it after the progress text.
    FSummary = summary;
    SetStatusText(FSummary);
}

QString TPicFrame::ShowAlbum(int AIndex)
{
    std::vector<std::int32_t> tags;
    // Any negative index selects the camera roll; callers pass -1.
    const bool cameraRoll = AIndex < 0;
    if (cameraRoll) {
        const int count = FLibrary->CamPhotos().Count();
        tags.reserve(static_cast<std::size_t>(count));
        for (int c = 0; c < count; ++c)
            tags.push_back(c);
    } else if (AIndex < FLibrary->Albums().Count()) {
        const TPhotoAlbumItem& album = FLibrary->Albums().Items(AIndex);
        const int photoCount = FLibrary->Photos().Count();
        // For example, an FCount of 10 with 8 stored indexes reads 8, and a negative FCount reads
        // none. Positions outside the photo collection are skipped, so the summary can count fewer
        // than FCount.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(album.FCount, 0)),
                                                 album.FPhotoIndexes.size());
        tags.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::int32_t b = album.FPhotoIndexes[k];
            if (b >= 0 && b < photoCount)
                tags.push_back(b);
        }
    }
    const int collectionCount = cameraRoll ? FLibrary->CamPhotos().Count() : FLibrary->Photos().Count();
    // Sized to the whole collection so that any position a loader reports can be looked up; -1
    // marks positions the grid does not show.
    FRowOfTag.assign(static_cast<std::size_t>(collectionCount), -1);
    // Filled from the last row back, so a position listed twice maps to its first row. For
    // example, positions 7, 3, 7 give FRowOfTag[7] = 0 and FRowOfTag[3] = 1.
    for (std::size_t row = tags.size(); row-- > 0;)
        FRowOfTag[static_cast<std::size_t>(tags[row])] = static_cast<int>(row);
    const auto added = static_cast<int>(tags.size());
    FModel->ShowItems(FLibrary.get(), cameraRoll, std::move(tags));
    // The camera-roll loader starts only when there is at least one file to show.
    if (cameraRoll && added > 0)
        StartCameraPreview();
    return QString::number(added) + tr(" pictures");
}

void TPicFrame::CheckAll(bool AChecked)
{
    FModel->SetAllChecked(AChecked);
}

void TPicFrame::StartCameraPreview()
{
    // Runs at most once per view, so later visits to the camera roll start no loader.
    if (FCameraPreviewStarted)
        return;
    FCameraPreviewStarted = true;
    // The album loader has reported done before the camera roll could be chosen; this only
    // collects the finished thread.
    FThumbThread.reset();
    StartLoader(true);
}

void TPicFrame::ShowCameraRollHint()
{
    std::string name;
    Device().GetDisplayName(name);
    // Without a display name, the message says "device".
    if (name.empty())
        name = "device";
    ShowMessage(this, TPromptKind::pkInformation,
                tr("Please open your file manager and select the ") + QLatin1Char('"') +
                    QString::fromStdString(name) + QLatin1Char('"') + QLatin1Char('.') +
                    QStringLiteral("\r\r") + tr("You can find all the photos under internal storage's ") +
                    QStringLiteral("\"DCIM\"") + tr(" folder"));
    // A classic iPod is a mounted folder: its DCIM folder can be shown. An iOS device is not.
    if (Device().IsIos())
        return;
    std::string root;
    Device().GetCameraRollRoot(root);
    // Without a root there is no folder to open.
    if (root.empty())
        return;
    OpenFolder(QString::fromStdString(root));
}

void TPicFrame::PreviewProgress(std::int32_t AIndex, std::int32_t ATotal)
{
    SetStatusText(tr("Loading preview:  ") + QString::number(AIndex) + QStringLiteral(" / ") +
                  QString::number(ATotal));
    // A missed preview repaints the whole viewport, which also covers the single cell, so nothing
    // more is needed.
    if (FDelegate->TakeMissedPreview()) {
        FPictureList->viewport()->update();
        return;
    }
    // The finished preview belongs to the loader's collection; only a list of that collection
    // shows it, in the cell of that picture.
    if (!FThumbThread || FThumbThread->CameraRoll() != FModel->CameraRoll())
        return;
    // Positions outside the map are ignored, for example those reported before any album was
    // shown.
    if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FRowOfTag.size())
        return;
    // For example, if the loader reports position 5 and FRowOfTag[5] is 2, only cell 2 repaints. A
    // value of -1 means the picture is not in the shown list.
    const int row = FRowOfTag[static_cast<std::size_t>(AIndex)];
    if (row >= 0)
        FPictureList->update(FModel->index(row));
}

void TPicFrame::PreviewDone(bool ACompleted)
{
    // The Busy flag is cleared only if this view still holds it, so the destructor does not clear
    // it a second time.
    if (FBusySet) {
        Device().SetBusy(false);
        FBusySet = false;
    }
    FLoaded = true;
    // When ACompleted is false, the failure text replaces the album summary.
    SetStatusText(ACompleted ? FSummary : tr("Some pictures cannot be loaded this time"));
    FPicList->setEnabled(true);
    FAllPicCb->setEnabled(true);
    if (FDelegate->TakeMissedPreview())
        FPictureList->viewport()->update();
    emit LoadedChanged();
}

bool TPicFrame::FindNext(const QString& AText)
{
    // While previews load the album cannot change, so there is nothing to select.
    if (!FPicList->isEnabled())
        return false;
    // Both sides are upper-cased, so "sum" finds "Summer".
    const QString needle = AsciiUpper(AText);
    // Every album node; neither "Albums" (every photo) nor the camera roll is an album name.
    for (int i = 0; i < FAlbumsNode->childCount(); ++i) {
        QTreeWidgetItem* node = FAlbumsNode->child(i);
        if (AsciiUpper(node->text(0)).contains(needle)) {
            // Each call scans from the first album. Selecting a node fires currentItemChanged,
            // which shows that album through PicListChange.
            FPicList->setCurrentItem(node);
            return true;
        }
    }
    return false;
}

QString TPicFrame::TransferInfoText() const
{
    // For example, 3 checked camera-roll files and 5 checked photos give "Total 8 pictures, 3
    // pictures in camera roll". The second part appears only when a is above 0.
    const std::int32_t a = FLibrary->CamPhotos().CheckedCount();
    const std::int32_t b = a + FLibrary->Photos().CheckedCount();
    QString text = tr("Total ") + QString::number(b) + tr(" pictures");
    if (a > 0)
        text += QStringLiteral(", ") + QString::number(a) + tr(" pictures in camera roll");
    return text;
}

bool TPicFrame::StartTransfer()
{
    // The loader and the copy thread would share the library's work stream and the device.
    if (Device().Busy()) {
        ShowMessage(this, TPromptKind::pkInformation, tr("Loading preview of pictures, please wait."));
        return false;
    }
    // Sums the check marks of both collections. Without a library the sum is 0, and the user is
    // asked to check photos.
    const std::int32_t checked =
        FLibrary ? FLibrary->CamPhotos().CheckedCount() + FLibrary->Photos().CheckedCount() : 0;
    if (checked == 0) {
        ShowMessage(this, TPromptKind::pkInformation,
                    tr("Please select photos you want to transfer by checking their checkboxes."));
        return false;
    }
    std::string dest;
    {
        TTransForm form(this);
        form.Prepare(TransferInfoText(), false);
        // The default destination fills the field only when Prepare left it empty.
        if (form.DestEdt->text().isEmpty()) {
            std::string defaultDest;
            FLibrary->GetDefaultDest(defaultDest);
            form.DestEdt->setText(QString::fromStdString(defaultDest));
        }
        if (form.exec() != QDialog::Accepted)
            return false;
        // The folder's check counts only photos not yet under their names, which the style sets.
        FLibrary->FByAlbum = form.FOrganize == 0;
        // AcceptDestination is given SetDestFolder to apply the chosen path. An empty result ends
        // the transfer without copying anything.
        dest = TTransForm::AcceptDestination(this, form.DestEdt->text(), [this](std::string& APath) {
            return FLibrary->SetDestFolder(APath);
        });
        if (dest.empty())
            return false;
    }
    // The options form has already been destroyed when its scope ended, so only the progress
    // dialog remains open while the transfer runs.
    TProgressDialog dialog(this);
    dialog.RunTransfer(dest, false, QString(), checked, TProgressDialog::PhotoThread(*FLibrary));
    return true;
}

} // namespace melodrift
