#pragma once
// "Transfer": the modal window that runs one copy thread (music or photo), shows its reports,
// lets the user cancel, and at the end opens the destination folder. The thread's reports
// reach this dialog through a blocking queued call; the dialog reaches the thread only to ask
// it to stop. The window has no close box and cannot be closed before the thread's final
// report.

#include "core/transfer/CopyThread.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace melodrift {

class IMusicLibraryTarget;
class TIpodMusicDb;
class TIpodPhotoDb;

// What a finished transfer did, for the dialog's last words.
struct TTransferOutcome
{
    // "Copied 3, already there 1, failed 1 of 5 tracks".
    std::string Counts;
    // Items that failed; Failures names them with their reasons where the thread knows them.
    int Failed = 0;
    std::vector<std::string> Failures;
};

// Makes the copy thread of one transfer, not yet started, reporting through ASynchronize;
// optionally tells what the finished thread did (asked on the UI thread once the final report
// has arrived, while the worker waits for it).
struct TCopyThreadFactory
{
    using TMake = std::function<std::unique_ptr<TCopyThread>(TSynchronize ASynchronize)>;
    using TSummary = std::function<TTransferOutcome(const TCopyThread& AThread)>;

    TCopyThreadFactory() = default;
    template <typename TFunc>
        requires std::is_constructible_v<TMake, TFunc> && (!std::is_same_v<std::decay_t<TFunc>, TCopyThreadFactory>)
    TCopyThreadFactory(TFunc AMake, TSummary ASummary = {}) // NOLINT(google-explicit-constructor)
        : Make(std::move(AMake)), Summary(std::move(ASummary))
    {
    }

    TMake Make;
    TSummary Summary;
};

class TProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TProgressDialog(QWidget* AOwner);
    // Should the dialog go while its thread still runs, it asks the thread to stop and waits
    // for it, dropping the reports that no longer have a window to show them.
    ~TProgressDialog() override;

    // The music thread over ADb (AAddToLibrary: restore into ATarget afterwards) and the photo
    // thread over ADb with the checked camera-roll files.
    static TCopyThreadFactory MusicThread(TIpodMusicDb& ADb, bool AAddToLibrary,
                                          IMusicLibraryTarget* ATarget);
    static TCopyThreadFactory PhotoThread(TIpodPhotoDb& ADb);

    // Starts the thread, shows the dialog modally and returns when it has closed (after
    // "Done" was pressed).
    int RunTransfer(const std::string& ADestFolder, bool AIsMusic, const QString& AInfo, int AMax,
                    const TCopyThreadFactory& AMakeThread);
    // The first half of RunTransfer: starts the thread and shows the dialog without waiting.
    void Start(const std::string& ADestFolder, bool AIsMusic, const QString& AInfo, int AMax,
               const TCopyThreadFactory& AMakeThread);

    void ShowProgress(const std::string& AText);
    void ShowStatus(const std::string& AText, TCopyStatus AStatus);
    // The final report has arrived.
    bool Done() const { return FDone; }

    QLabel* InfoLb;
    QLabel* CopyLb;
    QProgressBar* Pb;
    QProgressBar* BusyPb;
    QPushButton* ActBtn;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private slots:
    void ActBtnClick();

private:
    std::atomic<TCopyThread*>& Global() const;
    // At the end: the thread's status text followed by the counts, and the failures by name
    // below it.
    void ShowOutcome(const std::string& AStatusText);

    bool FIsMusic = true;
    QString FDestFolder;
    int FMax = 0;
    int FSteps = 0;
    bool FDone = false;
    std::atomic<bool> FClosing{false};
    std::unique_ptr<TCopyThread> FThread;
    TCopyThreadFactory::TSummary FSummary;
};

} // namespace melodrift
