/*
 * Builds and runs the main window: FormCreate lays out a fixed-height top panel (banner, buttons,
 * search box) above a main panel that hosts the music or photo view, and FormActivate, run once
 * after the first show, opens a device session and starts the volume scan or the named folder.
 * Connect reports from the session carry a generation number and are queued to the window's
 * thread, where the 350 ms timer merges them into one hand-over in TimerTimer that either shows a
 * view or drops and rebuilds the session. THold counts nested busy sections; while the count is
 * above zero, hand-overs, mount changes and the close box are deferred, and Released replays them
 * when the count returns to zero. Views are made lazily, one per kind, kept in QPointer slots and
 * deleted only by CloseViews.
 */
#include "gui/app/MainForm.h"

#include "gui/app/MessageBoxes.h"
#include "gui/app/ProductInfo.h"
#include "gui/app/Scale.h"
#include "gui/dialogs/LogForm.h"
#include "gui/dialogs/ProductForm.h"
#include "gui/views/MediaFrame.h"
#include "gui/views/PicFrame.h"
#include "platform/Mounts.h"
#include "platform/SystemServices.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace melodrift {

namespace {

// Connect reports arriving within this many milliseconds of the first one are merged into a single
// TimerTimer run.
constexpr int cHandOverMs = 350;
const QColor cTopColor(246, 246, 246);
const QColor cMainColor(240, 240, 240);

// The top panel's banner: an SVG stretched over the whole panel, drawn at the screen's own
// resolution on every paint.
class TBanner : public QWidget
{
public:
    // Loads the SVG once from the Qt resource; if it cannot be parsed, isValid stays false and
    // paintEvent draws only the plain colour.
    explicit TBanner(QWidget* AParent)
        : QWidget(AParent), FRenderer(QStringLiteral(":/pictures/banner.svg"), this)
    {
        // The banner covers the whole panel, so without this a click on it would stop there
        // instead of reaching TiPnl beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Filled first, so transparent parts of the SVG, or a missing one, show the same colour as
        // the panel's palette.
        painter.fillRect(rect(), cTopColor);
        if (FRenderer.isValid())
            FRenderer.render(&painter, QRectF(rect()));
    }

private:
    QSvgRenderer FRenderer;
};

// A pixel size passed through Scaled; used by the search box and the loading label.
QFont TahomaFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(Scaled(13));
    return font;
}

// With ADisabled given, Qt shows that picture while the button is disabled (TransBtn until a view
// is shown); otherwise Qt derives a greyed one from ANormal.
QIcon Glyph(const char* ANormal, const char* ADisabled = nullptr)
{
    QIcon icon(QString::fromLatin1(ANormal));
    if (ADisabled != nullptr)
        icon.addFile(QString::fromLatin1(ADisabled), QSize(), QIcon::Disabled);
    return icon;
}

void LetPaint()
{
    // Only paints and timers: a click must not reach the window in the middle of a hand-over.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// A nesting counter: each THold in scope adds one, and only the destructor that brings it back to
// zero triggers Released.
TMainForm::THold::THold(TMainForm& AForm) : FForm(AForm)
{
    ++FForm.FHold;
}

TMainForm::THold::~THold()
{
    if (--FForm.FHold == 0)
        FForm.Released();
}

// Each empty setup member gets its default before FormCreate, so later code calls CreateSession
// and CreateView without checks; RunModal stays empty and is checked in RunModal instead.
TMainForm::TMainForm(TSetup ASetup, QWidget* AParent) : QMainWindow(AParent), FSetup(std::move(ASetup))
{
    if (FSetup.ExeDir.isEmpty())
        FSetup.ExeDir = QCoreApplication::applicationDirPath();
    if (!FSetup.CreateSession) {
        // AOnConnect is the generation-tagged callback from ConnectCallback.
        FSetup.CreateSession = [](TDeviceConnectEvent AOnConnect) {
            return std::make_unique<TIpodDevice>(std::move(AOnConnect), SystemDeviceServices());
        };
    }
    if (!FSetup.CreateView) {
        // AOwner becomes the frame's parent; ShowViewOf passes MainPnl.
        FSetup.CreateView = [](bool AMusic, TIpodDevice& ADevice, QWidget* AOwner) -> TViewFrame* {
            if (AMusic)
                return new TMediaFrame(ADevice, AOwner);
            return new TPicFrame(ADevice, AOwner);
        };
    }
    FormCreate();
}

// Stopping the watcher first keeps it from queuing more MountsChanged calls; FormClose returns at
// once if closeEvent already ran it.
TMainForm::~TMainForm()
{
    if (FWatcher)
        FWatcher->Stop();
    FormClose();
}

void TMainForm::FormCreate()
{
    // Must come first: the title, the button visibility and LayoutTopPanel all read ProductInfo.
    LoadProductInfo(FSetup.ExeDir);
    setWindowTitle(ProductTitle());
    QCoreApplication::setApplicationName(ProductInfo.Name);
    setWindowIcon(QIcon(QStringLiteral(":/pictures/melodrift.svg")));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildTopPanel();
    BuildMainPanel();
    layout->addWidget(TiPnl);
    // Stretch 1: the main panel takes all height left below the fixed-height top panel.
    layout->addWidget(MainPnl, 1);
    setCentralWidget(central);
    BuildMenu();

    Timer = new QTimer(this);
    // Not single-shot: TimerTimer stops it itself, and HandleConnect starts it only when idle, so
    // the interval counts from the first report of a burst.
    Timer->setInterval(cHandOverMs);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);

    // Set before LayoutTopPanel, which places TransBtn according to ShowProducts.
    ProductBtn->setVisible(ProductInfo.ShowProducts);
    LayoutTopPanel();

    resize(Scaled(1088), Scaled(674));
    // Narrower than this, the search box would slide over the Transfer button.
    setMinimumSize(Scaled(700), Scaled(420));
    // Centres the window on the primary screen's free area; with no screen, Qt's own placement
    // stays.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TMainForm::BuildTopPanel()
{
    TiPnl = new QWidget(this);
    TiPnl->setObjectName(QStringLiteral("TiPnl"));
    TiPnl->setFixedHeight(Scaled(66));
    TiPnl->setAutoFillBackground(true);
    QPalette palette = TiPnl->palette();
    palette.setColor(QPalette::Window, cTopColor);
    TiPnl->setPalette(palette);
    // The filter lays the buttons out again whenever TiPnl is resized (see eventFilter).
    TiPnl->installEventFilter(this);
    // Created before the buttons, which as later siblings are stacked above it.
    Image1 = new TBanner(TiPnl);

    ProductBtn = new QPushButton(Glyph(":/pictures/button-product.svg"), QStringLiteral("Product"), TiPnl);
    TransBtn = new QPushButton(Glyph(":/pictures/button-transfer.svg", ":/pictures/button-transfer-disabled.svg"),
                               QStringLiteral("Transfer"), TiPnl);
    TransBtn->setEnabled(false);
    MoreBtn = new QPushButton(Glyph(":/pictures/button-more.svg"), QStringLiteral("More"), TiPnl);
    MoreBtn->setFlat(true);
    MoreBtn->setToolTip(QStringLiteral("More"));
    // A right-click on More opens the same menu at the cursor (connected below).
    MoreBtn->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QPushButton* button : {ProductBtn, TransBtn, MoreBtn}) {
        button->setIconSize(QSize(Scaled(24), Scaled(24)));
        button->setCursor(Qt::PointingHandCursor);
    }

    SearchEdt = new QLineEdit(TiPnl);
    SearchEdt->setFont(TahomaFont());
    SearchEdt->setToolTip(QStringLiteral("Search"));
    SearchEdt->setPlaceholderText(QStringLiteral("Search"));
    SearchEdt->setEnabled(false);
    // The filter turns Return or Enter in the box into a search.
    SearchEdt->installEventFilter(this);
    QIcon findIcon(QStringLiteral(":/pictures/search.svg"));
    findIcon.addFile(QStringLiteral(":/pictures/search-hot.svg"), QSize(), QIcon::Active);
    findIcon.addFile(QStringLiteral(":/pictures/search-hot.svg"), QSize(), QIcon::Selected);
    // The trailing icon inside the box works as the find-next button.
    FindAct = SearchEdt->addAction(findIcon, QLineEdit::TrailingPosition);
    FindAct->setToolTip(QStringLiteral("Find next"));

    connect(ProductBtn, &QPushButton::clicked, this, &TMainForm::ProductBtnClick);
    connect(TransBtn, &QPushButton::clicked, this, &TMainForm::TransBtnClick);
    connect(MoreBtn, &QPushButton::clicked, this, &TMainForm::MoreBtnClick);
    connect(MoreBtn, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APos) { HelpPop->popup(MoreBtn->mapToGlobal(APos)); });
    connect(FindAct, &QAction::triggered, this, &TMainForm::SearchEdtRightButtonClick);
    // The keys a desktop user tries first: Ctrl+F to search, F3 for the next match.
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    // Does nothing while the box is disabled, that is before a device view is shown.
    connect(findKey, &QShortcut::activated, this, [this] {
        if (SearchEdt->isEnabled()) {
            SearchEdt->setFocus(Qt::ShortcutFocusReason);
            SearchEdt->selectAll();
        }
    });
    auto* nextKey = new QShortcut(QKeySequence::FindNext, this);
    // Goes through SearchEdtRightButtonClick, so F3 with a blank box does nothing.
    connect(nextKey, &QShortcut::activated, this, &TMainForm::SearchEdtRightButtonClick);
}

void TMainForm::BuildMainPanel()
{
    MainPnl = new QWidget(this);
    MainPnl->setObjectName(QStringLiteral("MainPnl"));
    MainPnl->setAutoFillBackground(true);
    QPalette palette = MainPnl->palette();
    palette.setColor(QPalette::Window, cMainColor);
    MainPnl->setPalette(palette);
    // The filter centres the guide picture and the label again on every resize (FormResize).
    MainPnl->installEventFilter(this);
    // The views fill the panel through its layout; the guide picture and the label are placed
    // by hand (FormResize).
    auto* layout = new QVBoxLayout(MainPnl);
    layout->setContentsMargins(0, 0, 0, 0);

    TipLb = new QLabel(QStringLiteral("Loading, please wait ..."), MainPnl);
    TipLb->setFont(TahomaFont());
    // Fixes the label's width now; FormResize uses it to centre the label.
    TipLb->adjustSize();
    TipLb->hide();

    TipImg = new QLabel(MainPnl);
    const QSize guide(Scaled(480), Scaled(300));
    TipImg->setPixmap(Picture(QStringLiteral(":/pictures/guide.svg"), guide, devicePixelRatioF()));
    TipImg->resize(guide);
    TipImg->setCursor(Qt::PointingHandCursor);
    TipImg->setToolTip(QStringLiteral("How to connect an iPod, iPhone or iPad"));
    // A left click on the picture is caught in eventFilter and opens the guide page.
    TipImg->installEventFilter(this);
}

void TMainForm::BuildMenu()
{
    HelpPop = new QMenu(this);
    LogMnu = HelpPop->addAction(QStringLiteral("Error log ..."), this, &TMainForm::LogMnuClick);
    OpenFolderMnu = HelpPop->addAction(QStringLiteral("Open device folder ..."), this, &TMainForm::OpenFolderMnuClick);
    StopMnu = HelpPop->addAction(QStringLiteral("Stop iTunes auto-sync"), this, &TMainForm::StopMnuClick);
    // There is no iTunes on Linux to stop.
    StopMnu->setVisible(false);
    HelpPop->addSeparator();
    HelpMnu = HelpPop->addAction(QStringLiteral("Help"), this, &TMainForm::HelpMnuClick);
    AboutMnu = HelpPop->addAction(QStringLiteral("About"), this, &TMainForm::AboutMnuClick);
}

// Buttons are anchored left, More and the search box right. Example with a panel width of 1088 and
// Scaled leaving values as they are: More at x = 1088 - 12 - 87 = 989, search box at x = 989 - 12
// - 193 = 784, and y = (66 - 24) / 2 = 21 centres the box vertically.
void TMainForm::LayoutTopPanel()
{
    const int width = TiPnl->width();
    const int top = Scaled(14);
    Image1->setGeometry(TiPnl->rect());
    ProductBtn->setGeometry(Scaled(12), top, Scaled(115), Scaled(36));
    // With the Product button hidden, Transfer takes its place.
    TransBtn->setGeometry(ProductInfo.ShowProducts ? Scaled(141) : Scaled(12), top, Scaled(115), Scaled(36));
    MoreBtn->setGeometry(width - Scaled(12) - Scaled(87), top, Scaled(87), Scaled(36));
    SearchEdt->setGeometry(MoreBtn->x() - Scaled(12) - Scaled(193), (Scaled(66) - Scaled(24)) / 2, Scaled(193),
                           Scaled(24));
}

// Centres the picture, shifted up and left by 10 and 20. Example: a 1088 x 608 panel and a 480 x
// 300 picture give x = (1088 - 480 - 20) / 2 = 294 and y = (608 - 300 - 40) / 2 = 134; the label
// is centred horizontally at the picture's top edge.
void TMainForm::FormResize()
{
    const int width = MainPnl->width();
    const int height = MainPnl->height();
    TipImg->move((width - TipImg->width() - Scaled(20)) / 2, (height - TipImg->height() - Scaled(40)) / 2);
    TipLb->move((width - TipLb->width()) / 2, TipImg->y());
}

// Returning true consumes the event. Resize events are never consumed, so the panels still handle
// them themselves.
bool TMainForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == SearchEdt && AEvent->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(AEvent);
        // Enter with blank or whitespace-only text falls through to the line edit's own handling.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !SearchEdt->text().trimmed().isEmpty()) {
            FindInView(SearchEdt->text());
            return true;
        }
    } else if (AWatched == TipImg && AEvent->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
            TipImgClick();
            return true;
        }
    } else if (AWatched == MainPnl && AEvent->type() == QEvent::Resize) {
        FormResize();
    } else if (AWatched == TiPnl && AEvent->type() == QEvent::Resize) {
        LayoutTopPanel();
    }
    return QMainWindow::eventFilter(AWatched, AEvent);
}

void TMainForm::showEvent(QShowEvent* AEvent)
{
    QMainWindow::showEvent(AEvent);
    // After the first paint, so that the window is on the screen before the chooser or a
    // warning appears.
    if (!FAlreadyRun)
        QTimer::singleShot(0, this, &TMainForm::FormActivate);
}

// With a hold active the close is refused and remembered; Released posts close() again once the
// last hold ends.
void TMainForm::closeEvent(QCloseEvent* AEvent)
{
    if (FHold > 0) {
        // Not while a view reads its library or a dialogue runs: the window closes after it.
        FCloseRequested = true;
        AEvent->ignore();
        return;
    }
    FormClose();
    AEvent->accept();
}

void TMainForm::FormActivate()
{
    // showEvent may post this more than once if the window is shown again before it runs.
    if (FAlreadyRun)
        return;
    FAlreadyRun = true;
    // No session exists yet, so the ShowMusicView or ShowPhotoView the chooser triggers returns at
    // once; only ProductInfo.IsMusic takes effect, read by the first hand-over.
    if (ProductInfo.ShowProducts)
        ShowProductChooser();
    NewSession();
    if (FDevice->MobileLibFailed()) {
        MessageBoxes::Warning(this, QStringLiteral("Cannot find libimobiledevice on this computer.\rInstall the "
                                                   "libimobiledevice package to access iPhone, iPod touch and iPad."));
    }
    // A folder named at start replaces the scan for an attached drive.
    if (!FSetup.DeviceFolder.isEmpty())
        OpenDeviceFolder(FSetup.DeviceFolder);
    else if (FDevice)
        FDevice->FindIpodDrive();
    if (FSetup.WatchMounts)
        StartMountWatcher();
}

// Runs from closeEvent and again from the destructor; FClosed makes the second call a no-op and
// makes HandleConnect drop any report still queued.
void TMainForm::FormClose()
{
    if (FClosed)
        return;
    FClosed = true;
    if (FWatcher)
        FWatcher->Stop();
    if (FDevice)
        FDevice->SetOnConnect(nullptr);
    CloseViews();
    DropSession();
    Timer->stop();
}

// Captures the generation current when the callback is made; once NewSession or DropSession bumps
// the counter, HandleConnect drops its reports. Example: a callback made at 3, session replaced
// (now 4), a late queued loss carrying 3 is ignored. The window is the queued call's context
// object, so Qt discards the call if the window is destroyed first.
TDeviceConnectEvent TMainForm::ConnectCallback()
{
    const quint64 generation = FGeneration.load();
    return [this, generation](bool AConnected) {
        if (QThread::currentThread() == thread()) {
            HandleConnect(AConnected, generation);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, AConnected, generation] { HandleConnect(AConnected, generation); }, Qt::QueuedConnection);
    };
}

void TMainForm::DeviceConnect(bool AConnected)
{
    // A fresh callback carries the current generation, so this call always counts as a report of
    // the present session.
    ConnectCallback()(AConnected);
}

void TMainForm::HandleConnect(bool AConnected, quint64 AGeneration)
{
    if (AGeneration != FGeneration.load() || FClosed)
        return;
    FIsConnected = AConnected;
    // Immediate feedback before the timer fires: on connect the guide picture gives way to the
    // loading label, on loss the picture returns.
    TipImg->setVisible(!AConnected);
    TipLb->setVisible(AConnected);
    // A burst of reports within the interval leads to one run that sees the last state.
    if (!Timer->isActive())
        Timer->start();
}

void TMainForm::NewSession()
{
    // Whatever the old session reported is void; the new one reports its device itself.
    FGeneration.fetch_add(1);
    FIsConnected = false;
    FHandOverPending = false;
    // A hand-over still pending from the old session is discarded.
    Timer->stop();
    // An attached iOS device may be reported while the session is still being made.
    FDevice = FSetup.CreateSession(ConnectCallback());
    // Published as IpodDevice too; DropSession clears it before the session is destroyed, so it
    // never points at a freed session.
    IpodDevice = FDevice.get();
}

void TMainForm::DropSession()
{
    if (!FDevice)
        return;
    // Reports of the old session no longer matter; its destruction may report a loss.
    FDevice->SetOnConnect(nullptr);
    FGeneration.fetch_add(1);
    IpodDevice = nullptr;
    FDevice.reset();
}

void TMainForm::Released()
{
    if (!FPendingMounts.empty()) {
        // Iterated from a local, so FPendingMounts is empty again before any change is applied.
        auto pending = std::move(FPendingMounts);
        // A moved-from vector has an unspecified state; clear makes it surely empty.
        FPendingMounts.clear();
        for (const auto& change : pending)
            ApplyMounts(change.first, change.second);
    }
    if (FHandOverPending) {
        FHandOverPending = false;
        // The deferred hand-over runs one timer interval after the last hold ended.
        if (!Timer->isActive())
            Timer->start();
    }
    if (FCloseRequested) {
        FCloseRequested = false;
        // Posted rather than called, so close runs after the THold destructor that led here has
        // finished.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TMainForm::TimerTimer()
{
    Timer->stop();
    // After FormClose with no hold, FHandOverPending becomes false and the report is dropped for
    // good.
    if (FHold > 0 || FClosed) {
        // A loss must not free the views under a running transfer or a library read.
        FHandOverPending = FHold > 0;
        return;
    }
    // Held for the whole hand-over, so reports and mount changes that arrive while message boxes
    // or LetPaint process events wait until it ends.
    THold hold(*this);
    if (FIsConnected && FDevice) {
        const auto showName = [this] {
            setWindowTitle(QString::fromStdString(FDevice->DisplayName()) + QStringLiteral(" - ") +
                           ProductTitle());
        };
        showName();
        if (ProductInfo.IsMusic)
            ShowMusicView();
        else
            ShowPhotoView();
        // A classic iPod is "iPod" until its library is read, which gives the name its owner
        // chose: the title follows, as the loss message will.
        showName();
        ShowConnected(true);
        return;
    }
    // Loss path: the name is read before DropSession because it comes from the session; a fresh
    // session then waits for the next device.
    setWindowTitle(ProductTitle());
    ShowConnected(false);
    // With no session at all the message falls back to "iPod".
    const QString name = FDevice ? QString::fromStdString(FDevice->DisplayName()) : QStringLiteral("iPod");
    MessageBoxes::Warning(this, QStringLiteral("Lost connection to ") + name);
    CloseViews();
    DropSession();
    NewSession();
}

void TMainForm::ShowConnected(bool AConnected)
{
    TipImg->setVisible(!AConnected);
    SearchEdt->setEnabled(AConnected);
}

bool TMainForm::VisibleView(TViewFrame* AFrame) const
{
    // Visible on the panel, whether or not the window itself is on the screen yet.
    return AFrame != nullptr && !AFrame->isHidden();
}

// Finds only frames parented directly to MainPnl, whichever slot holds them; LetPaint after each
// hide lets the loading label show at once.
void TMainForm::HideViews()
{
    const auto frames = MainPnl->findChildren<TViewFrame*>(QString(), Qt::FindDirectChildrenOnly);
    for (TViewFrame* frame : frames) {
        frame->hide();
        TipLb->show();
        LetPaint();
    }
}

// Each slot is cleared before its frame is deleted, so a slot never names a frame under
// destruction; deleting an empty slot's null pointer does nothing.
void TMainForm::CloseViews()
{
    HideViews();
    TipLb->hide();
    TViewFrame* music = FMediaFrm;
    FMediaFrm = nullptr;
    delete music;
    TViewFrame* photo = FPicFrm;
    FPicFrm = nullptr;
    delete photo;
}

void TMainForm::ShowView(TViewFrame* AFrame)
{
    TipLb->hide();
    // Reparenting and adding to the layout happen only the first time, so repeated shows do not
    // add the frame to the layout twice.
    if (AFrame->parentWidget() != MainPnl)
        AFrame->setParent(MainPnl);
    if (MainPnl->layout()->indexOf(AFrame) < 0)
        MainPnl->layout()->addWidget(AFrame);
    AFrame->show();
    LetPaint();
    TransBtn->setEnabled(true);
}

void TMainForm::ShowMusicView()
{
    ShowViewOf(true);
}

void TMainForm::ShowPhotoView()
{
    ShowViewOf(false);
}

// Only the first call for a kind creates its frame, hidden, and opens its library under the hold;
// later calls reuse the frame.
void TMainForm::ShowViewOf(bool AMusic)
{
    if (!FIsConnected || !FDevice)
        return;
    THold hold(*this);
    HideViews();
    QPointer<TViewFrame>& slot = AMusic ? FMediaFrm : FPicFrm;
    if (slot == nullptr) {
        TViewFrame* frame = FSetup.CreateView(AMusic, *FDevice, MainPnl);
        frame->hide();
        slot = frame;
        frame->OpenLibrary();
    }
    // The QPointer slot becomes null if the frame was destroyed during OpenLibrary, so it is
    // checked before showing.
    if (slot != nullptr)
        ShowView(slot);
    SearchEdt->setEnabled(true);
}

void TMainForm::RunModal(QDialog& ADialog)
{
    // An injected runner replaces exec, so a dialog can be answered without a user.
    if (FSetup.RunModal)
        FSetup.RunModal(ADialog);
    else
        ADialog.exec();
}

void TMainForm::ShowProductChooser()
{
    THold hold(*this);
    TProductForm chooser(this);
    const QString archivane = ProductInfo.Web + QStringLiteral("/products.html#archivane");
    // With Id 1 the chooser gets the product name and the products page; otherwise both are empty
    // and only the archivane link is set.
    if (ProductInfo.Id == 1)
        chooser.SetProductName(ProductInfo.Name, archivane, ProductInfo.Web + QStringLiteral("/products.html"));
    else
        chooser.SetProductName(QString(), archivane, QString());
    RunModal(chooser);
    // Any other selected id leaves the product and the view unchanged.
    if (chooser.SelectedProductId == 1) {
        ProductInfo.IsMusic = true;
        ShowMusicView();
    } else if (chooser.SelectedProductId == 2) {
        ProductInfo.IsMusic = false;
        ShowPhotoView();
    }
}

void TMainForm::TransBtnClick()
{
    THold hold(*this);
    bool ran = false;
    // Only the visible view transfers, music first; the record is written only when StartTransfer
    // returned true.
    if (VisibleView(FMediaFrm)) {
        if (FMediaFrm->FLoaded)
            ran = FMediaFrm->StartTransfer();
        else
            MessageBoxes::Information(this, QStringLiteral("Loading media library...\rPlease wait until it finished."));
    } else if (VisibleView(FPicFrm)) {
        if (FPicFrm->FLoaded)
            ran = FPicFrm->StartTransfer();
        else
            MessageBoxes::Information(this,
                                      QStringLiteral("Loading thumbnail of photos...\rPlease wait until it finished."));
    }
    if (ran)
        WriteLastRecord();
}

void TMainForm::ProductBtnClick()
{
    // The chooser would switch views, so it is refused while the visible view is still loading.
    if ((VisibleView(FMediaFrm) && !FMediaFrm->FLoaded) || (VisibleView(FPicFrm) && !FPicFrm->FLoaded)) {
        MessageBoxes::Information(
            this, QStringLiteral("Loading in progress.\rPlease select the product after loading complete."));
        return;
    }
    ShowProductChooser();
}

bool TMainForm::FindInView(const QString& AText)
{
    if (VisibleView(FMediaFrm))
        return FMediaFrm->FindNext(AText);
    if (VisibleView(FPicFrm))
        return FPicFrm->FindNext(AText);
    return false;
}

void TMainForm::SearchEdtRightButtonClick()
{
    // Blank text is ignored; the untrimmed text is what gets searched.
    if (!SearchEdt->text().trimmed().isEmpty())
        FindInView(SearchEdt->text());
}

namespace {
QString BoolText(bool AValue)
{
    return AValue ? QStringLiteral("True") : QStringLiteral("False");
}
} // namespace

// Example record: the title, then "iTunes: True, connect: True, iOS: False", then the view's
// library log, joined by CR LF. With neither view present the text is cleared and the earlier
// record is kept.
void TMainForm::WriteLastRecord()
{
    auto settings = OpenSettings();
    if (!settings->isWritable())
        return;
    const bool libraryLoaded = FDevice && !FDevice->MobileLibFailed();
    const bool connected = FDevice && FDevice->Connected();
    const bool ios = FDevice && FDevice->IsIos();
    QString text = ProductTitle() + QStringLiteral("\r\n") + QStringLiteral("iTunes: ") + BoolText(libraryLoaded) +
                   QStringLiteral(", connect: ") + BoolText(connected) + QStringLiteral(", iOS: ") + BoolText(ios);
    // The music view's log is used when both views exist.
    if (FMediaFrm != nullptr)
        text += QStringLiteral("\r\n") + QString::fromStdString(FMediaFrm->GetLibraryLog());
    else if (FPicFrm != nullptr)
        text += QStringLiteral("\r\n") + QString::fromStdString(FPicFrm->GetLibraryLog());
    else
        text.clear();
    if (!text.isEmpty()) {
        settings->setValue(QStringLiteral("last"), text);
        settings->sync();
    }
}

QString TMainForm::ReadLastRecord()
{
    // An empty string when no record was ever written.
    return OpenSettings()->value(QStringLiteral("last")).toString();
}

void TMainForm::MoreBtnClick()
{
    // Opens the menu below the button's lower-left corner.
    HelpPop->popup(MoreBtn->mapToGlobal(QPoint(0, MoreBtn->height())));
}

void TMainForm::LogMnuClick()
{
    TLogForm form(this);
    // The last record is appended to whatever text the form already holds.
    form.SetText(form.Text() + ReadLastRecord());
    RunModal(form);
}

void TMainForm::OpenFolderMnuClick()
{
    const QString folder =
        MessageBoxes::ChooseFolder(this, QStringLiteral("Open device folder"), QDir::homePath());
    if (!folder.isEmpty())
        OpenDeviceFolder(folder);
}

bool TMainForm::OpenDeviceFolder(const QString& APath)
{
    // Refused while held, since replacing the session would pull it from under a running view or
    // dialog.
    if (FHold > 0 || !FDevice)
        return false;
    // Made absolute, so a relative --device path resolves against the working directory.
    const std::string path = QDir(APath).absolutePath().toStdString();
    if (!IsIpodRoot(path)) {
        MessageBoxes::Warning(this, QStringLiteral("This folder is not an iPod:\r") + APath +
                                        QStringLiteral("\r\rAn iPod's folder holds iPod_Control/iTunes/."));
        return false;
    }
    if (FDevice->Connected()) {
        // One device at a time: the one served now makes way, as if it had been unplugged.
        setWindowTitle(ProductTitle());
        ShowConnected(false);
        CloseViews();
        DropSession();
        NewSession();
    }
    // The result is the session's own answer; the view follows through the usual connect report
    // and hand-over.
    return FDevice->OpenDeviceFolder(path);
}

void TMainForm::StopMnuClick()
{
    if (!FDevice)
        return;
    if (FDevice->IsITunesRunning()) {
        MessageBoxes::Warning(this, QStringLiteral("The iTunes is still running!\rPlease close the iTunes first."));
        return;
    }
    // Runs only when iTunes is not running and the user confirms.
    if (MessageBoxes::Confirm(
            this, QStringLiteral("Do you want to stop the iTunes from automatically syncing once iPod pluged in?"))) {
        FDevice->StopAutoSync();
        MessageBoxes::Information(this, QStringLiteral("Done."));
    }
}

void TMainForm::HelpMnuClick()
{
    MessageBoxes::OpenUrl(QUrl(ProductInfo.Web + QStringLiteral("/support.html")));
}

void TMainForm::TipImgClick()
{
    MessageBoxes::OpenUrl(QUrl(ProductInfo.Web + QStringLiteral("/driftguide.html")));
}

void TMainForm::AboutMnuClick()
{
    const QString text = ProductTitle() + QStringLiteral("\r\r") + ProductInfo.Web + QStringLiteral("\r") +
                         QStringLiteral("Click OK to visit the official website.");
    if (MessageBoxes::Show(this, TBoxKind::bkInformation, text, true))
        MessageBoxes::OpenUrl(QUrl(ProductInfo.Web + QStringLiteral("/index.html")));
}

void TMainForm::StartMountWatcher()
{
    // The watcher may report from another thread; its vectors are moved into a call queued to the
    // window's thread.
    FWatcher = std::make_unique<TMountWatcher>([this](std::vector<std::string> AArrived, std::vector<std::string> AGone) {
        QMetaObject::invokeMethod(
            this, [this, AArrived = std::move(AArrived), AGone = std::move(AGone)] { MountsChanged(AArrived, AGone); },
            Qt::QueuedConnection);
    });
    // If the watcher cannot start it is dropped, and mounts are simply not followed.
    if (!FWatcher->Start())
        FWatcher.reset();
}

void TMainForm::MountsChanged(const std::vector<std::string>& AArrived, const std::vector<std::string>& AGone)
{
    if (FHold > 0) {
        FPendingMounts.emplace_back(AArrived, AGone);
        return;
    }
    ApplyMounts(AArrived, AGone);
}

void TMainForm::ApplyMounts(const std::vector<std::string>& AArrived, const std::vector<std::string>& AGone)
{
    if (!FDevice || FClosed)
        return;
    // Removals are applied before arrivals.
    if (!AGone.empty())
        FDevice->VolumesRemoved(AGone);
    if (!AArrived.empty()) {
        std::vector<TVolumeInfo> arrived;
        // Arrivals are matched by mount path against a fresh volume list, so a path no longer
        // mounted by now is skipped.
        for (const TVolumeInfo& volume : TSystemVolumes().ListVolumes()) {
            if (std::find(AArrived.begin(), AArrived.end(), volume.MountPath) != AArrived.end())
                arrived.push_back(volume);
        }
        FDevice->VolumesArrived(arrived);
    }
}

} // namespace melodrift
