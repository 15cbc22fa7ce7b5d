#pragma once
// The program's main window: owns the device session and the two views, follows the session's
// connect and loss reports through one 350 ms hand-over timer, starts transfers through the
// visible view, and offers the search box, the product chooser and the More menu.

#include "core/device/IpodDevice.h"
#include "gui/views/ViewFrame.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace melodrift {

class TMountWatcher;

using TSessionFactory = std::function<std::unique_ptr<TIpodDevice>(TDeviceConnectEvent AOnConnect)>;
using TViewFactory = std::function<TViewFrame*(bool AMusic, TIpodDevice& ADevice, QWidget* AOwner)>;
using TModalRunner = std::function<void(QDialog& ADialog)>;

// What the program's start decides; the tests put their own sessions and views in.
struct TMainFormSetup
{
    // The folder searched for the marker file and the local pages; empty: the executable's.
    QString ExeDir;
    // Empty: a session with the system's services (mounted volumes, libimobiledevice, folders).
    TSessionFactory CreateSession;
    // Empty: the music view and the photo view.
    TViewFactory CreateView;
    // Empty: QDialog::exec.
    TModalRunner RunModal;
    // Follow mounts appearing and vanishing while running.
    bool WatchMounts = true;
    // A device folder named at start (--device PATH), served in place of the volume scan.
    QString DeviceFolder;
};

class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    using TSetup = TMainFormSetup;

    explicit TMainForm(TSetup ASetup = TSetup(), QWidget* AParent = nullptr);
    ~TMainForm() override;

    // The session's callback; safe from any thread (a report from another thread is queued to
    // the window's thread).
    void DeviceConnect(bool AConnected);

    void ShowConnected(bool AConnected);
    void HideViews();
    void CloseViews();
    void ShowView(TViewFrame* AFrame);
    void ShowMusicView();
    void ShowPhotoView();
    void ShowProductChooser();
    bool FindInView(const QString& AText);
    QString ReadLastRecord();
    void WriteLastRecord();
    // The mount watcher's report, on the window's thread. While the window is held the session
    // is left alone (a copy may be reading from it) and the change is applied afterwards.
    void MountsChanged(const std::vector<std::string>& AArrived, const std::vector<std::string>& AGone);
    // Serves a folder holding iPod_Control/iTunes/ in place of the device served now.
    bool OpenDeviceFolder(const QString& APath);

    TIpodDevice* Device() const { return FDevice.get(); }
    TViewFrame* MediaFrm() const { return FMediaFrm; }
    TViewFrame* PicFrm() const { return FPicFrm; }
    bool IsConnected() const { return FIsConnected; }
    // The window is busy with a view, a dialog or a hand-over; device reports wait for it.
    bool Held() const { return FHold > 0; }

    QWidget* TiPnl = nullptr;
    QWidget* Image1 = nullptr;
    QPushButton* ProductBtn = nullptr;
    QPushButton* TransBtn = nullptr;
    QPushButton* MoreBtn = nullptr;
    QLineEdit* SearchEdt = nullptr;
    QAction* FindAct = nullptr;
    QWidget* MainPnl = nullptr;
    QLabel* TipLb = nullptr;
    QLabel* TipImg = nullptr;
    QTimer* Timer = nullptr;
    QMenu* HelpPop = nullptr;
    QAction* LogMnu = nullptr;
    QAction* OpenFolderMnu = nullptr;
    QAction* StopMnu = nullptr;
    QAction* HelpMnu = nullptr;
    QAction* AboutMnu = nullptr;

public slots:
    void FormActivate();
    void TimerTimer();
    void TransBtnClick();
    void ProductBtnClick();
    void MoreBtnClick();
    void LogMnuClick();
    void OpenFolderMnuClick();
    void StopMnuClick();
    void HelpMnuClick();
    void AboutMnuClick();
    void TipImgClick();
    void SearchEdtRightButtonClick();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    // Keeps device reports, mount changes and the close box waiting while a view is opened,
    // a dialog is open or the hand-over runs; they are acted on when the last hold ends.
    class THold
    {
    public:
        explicit THold(TMainForm& AForm);
        ~THold();
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;

    private:
        TMainForm& FForm;
    };

    void FormCreate();
    void FormClose();
    void FormResize();
    void LayoutTopPanel();
    void BuildTopPanel();
    void BuildMainPanel();
    void BuildMenu();
    void NewSession();
    void DropSession();
    TDeviceConnectEvent ConnectCallback();
    void HandleConnect(bool AConnected, quint64 AGeneration);
    void ShowViewOf(bool AMusic);
    bool VisibleView(TViewFrame* AFrame) const;
    void RunModal(QDialog& ADialog);
    void StartMountWatcher();
    void ApplyMounts(const std::vector<std::string>& AArrived, const std::vector<std::string>& AGone);
    void Released();

    TSetup FSetup;
    bool FAlreadyRun = false;
    bool FIsConnected = false;
    QPointer<TViewFrame> FMediaFrm;
    QPointer<TViewFrame> FPicFrm;
    std::unique_ptr<TIpodDevice> FDevice;
    // Reports of a session carry its number; those of a session already replaced are dropped.
    std::atomic<quint64> FGeneration{0};
    int FHold = 0;
    bool FHandOverPending = false;
    bool FCloseRequested = false;
    bool FClosed = false;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> FPendingMounts;
    std::unique_ptr<TMountWatcher> FWatcher;
};

} // namespace melodrift
