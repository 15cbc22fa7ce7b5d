#include "gui/dialogs/ProgressDialog.h"

#include "core/music/IpodMusicDb.h"
#include "core/music/MusicCopyThread.h"
#include "core/photo/PhotoCopyThread.h"
#include "gui/dialogs/Prompts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace melodrift {

namespace {

const char* const cCancel = "Cancel";
const char* const cDone = "Done";
// The window's measures are those of a 120 dpi screen.
constexpr double cDesignDpi = 120.0;

std::string Plural(int ACount, const char* AOne, const char* AMany)
{
    return std::to_string(ACount) + " " + (ACount == 1 ? AOne : AMany);
}

// What the music thread did with each checked track: the track model keeps every track's
// state and the reason of its failure.
TTransferOutcome MusicOutcome(const TIpodMusicDb& ADb, bool AAddToLibrary, const TCopyThread& AThread)
{
    int copied = 0;
    int present = 0;
    TTransferOutcome outcome;
    const TTrackList& tracks = ADb.Tracks();
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        if (!track.FChecked)
            continue;
        if (track.FState == TTransferState::tsCopied || track.FState == TTransferState::tsCopiedOnly) {
            ++(track.FWasPresent ? present : copied);
        } else if (track.FState == TTransferState::tsFailed) {
            ++outcome.Failed;
            outcome.Failures.push_back(track.FTitle + ": " +
                                       (track.FFailReason.empty() ? std::string("unknown error") : track.FFailReason));
        }
    }
    outcome.Counts = "Copied " + std::to_string(copied) + ", already there " + std::to_string(present) + ", failed " +
                     std::to_string(outcome.Failed) + " of " + Plural(tracks.CheckedCount(), "track", "tracks");
    if (AAddToLibrary && ADb.FSyncFailures > 0) {
        ++outcome.Failed;
        outcome.Failures.push_back("music library: " + Plural(ADb.FSyncFailures, "step", "steps") + " failed");
    }
    if (!AThread.ErrorText().empty()) {
        ++outcome.Failed;
        outcome.Failures.push_back("transfer ended: " + AThread.ErrorText());
    }
    return outcome;
}

TTransferOutcome PhotoOutcome(const TCopyThread& AThread)
{
    const auto& thread = static_cast<const TPhotoCopyThread&>(AThread);
    const TExportTally& photos = thread.PhotoTally();
    const TExportTally& files = thread.CameraTally();
    TTransferOutcome outcome;
    outcome.Failed = photos.Failed + files.Failed;
    outcome.Counts = "Exported " + std::to_string(photos.Written + files.Written) + ", already there " +
                     std::to_string(photos.Present + files.Present) + ", failed " + std::to_string(outcome.Failed);
    if (!AThread.ErrorText().empty()) {
        ++outcome.Failed;
        outcome.Failures.push_back("transfer ended: " + AThread.ErrorText());
    }
    return outcome;
}

} // namespace

TProgressDialog::TProgressDialog(QWidget* AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Transfer"));
    // A tool window with minimise and maximise but no close box.
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinMaxButtonsHint);
    setObjectName(QStringLiteral("TransferDialog"));
    // Modal from the first show to the close: the Transfer button behind it must not start a
    // second transfer, not even while the dialog waits at "Done".
    setWindowModality(Qt::ApplicationModal);
    setStyleSheet(QStringLiteral("#TransferDialog { background-color: rgb(128,128,128); }"
                                 "QLabel { color: white; font-family: Tahoma; font-size: 13px; }"));

    const double scale = logicalDpiX() / cDesignDpi;
    const auto s = [scale](int AValue) { return static_cast<int>(std::lround(AValue * scale)); };
    setFixedSize(s(741), s(174));

    InfoLb = new QLabel(QStringLiteral("Transfer to computer:"), this);
    InfoLb->setGeometry(s(10), s(16), s(600), s(20));
    CopyLb = new QLabel(QStringLiteral("Transferring"), this);
    CopyLb->setGeometry(s(10), s(41), s(600), s(20));
    CopyLb->setTextFormat(Qt::PlainText);
    InfoLb->setTextFormat(Qt::PlainText);

    Pb = new QProgressBar(this);
    Pb->setGeometry(s(10), s(76), s(721), s(22));
    Pb->setTextVisible(false);
    Pb->setRange(0, 1);
    Pb->setValue(0);

    BusyPb = new QProgressBar(this);
    BusyPb->setGeometry(s(628), s(36), s(103), s(21));
    BusyPb->setTextVisible(false);
    BusyPb->setRange(0, 0);

    ActBtn = new QPushButton(QLatin1String(cCancel), this);
    ActBtn->setGeometry(s(628), s(114), s(103), s(32));
    connect(ActBtn, &QPushButton::clicked, this, &TProgressDialog::ActBtnClick);
}

TProgressDialog::~TProgressDialog()
{
    if (!FThread)
        return;
    FClosing = true;
    FThread->Terminate();
    // The worker may wait for a report this thread will not run any more; removing the posted
    // call releases it without running the handler.
    while (!FThread->Finished()) {
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        QThread::msleep(2);
    }
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    TCopyThread* running = FThread.get();
    Global().compare_exchange_strong(running, nullptr);
    FThread.reset();
}

std::atomic<TCopyThread*>& TProgressDialog::Global() const
{
    return FIsMusic ? MusicCopyThread : PhotoCopyThread;
}

TCopyThreadFactory TProgressDialog::MusicThread(TIpodMusicDb& ADb, bool AAddToLibrary,
                                                IMusicLibraryTarget* ATarget)
{
    return {[&ADb, AAddToLibrary, ATarget](TSynchronize ASynchronize) -> std::unique_ptr<TCopyThread> {
                return std::make_unique<TMusicCopyThread>(ADb, AAddToLibrary, false, ATarget,
                                                          std::move(ASynchronize));
            },
            [&ADb, AAddToLibrary](const TCopyThread& AThread) { return MusicOutcome(ADb, AAddToLibrary, AThread); }};
}

TCopyThreadFactory TProgressDialog::PhotoThread(TIpodPhotoDb& ADb)
{
    return {[&ADb](TSynchronize ASynchronize) -> std::unique_ptr<TCopyThread> {
                return std::make_unique<TPhotoCopyThread>(ADb, true, std::move(ASynchronize));
            },
            &PhotoOutcome};
}

void TProgressDialog::Start(const std::string& ADestFolder, bool AIsMusic, const QString& AInfo, int AMax,
                            const TCopyThreadFactory& AMakeThread)
{
    FIsMusic = AIsMusic;
    FDestFolder = QString::fromStdString(ADestFolder);
    InfoLb->setText(AInfo);
    FMax = std::max(AMax, 0);
    FSteps = 0;
    // A bar whose maximum is 0 would animate like a marquee; keep at least one step.
    Pb->setRange(0, std::max(FMax, 1));
    Pb->setValue(0);

    FSummary = AMakeThread.Summary;
    FThread = AMakeThread.Make([this](const std::function<void()>& AJob) {
        QMetaObject::invokeMethod(
            this,
            [this, &AJob] {
                if (!FClosing)
                    AJob();
            },
            Qt::BlockingQueuedConnection);
    });
    if (!FThread) {
        // Nothing to run: the dialog goes straight to its end.
        ShowStatus(std::string(), TCopyStatus::csDone);
        show();
        return;
    }
    FThread->OnProgress = [this](const std::string& AText) { ShowProgress(AText); };
    FThread->OnStatus = [this](const std::string& AText, TCopyStatus AStatus) { ShowStatus(AText, AStatus); };
    Global() = FThread.get();
    FThread->Start();
    show();
}

int TProgressDialog::RunTransfer(const std::string& ADestFolder, bool AIsMusic, const QString& AInfo,
                                 int AMax, const TCopyThreadFactory& AMakeThread)
{
    Start(ADestFolder, AIsMusic, AInfo, AMax, AMakeThread);
    const int result = exec();
    // The final report has been handled, so the worker only has to leave its body.
    FThread.reset();
    return result;
}

void TProgressDialog::ShowProgress(const std::string& AText)
{
    CopyLb->setText(QString::fromStdString(AText));
    // More reports than expected leave the bar full.
    FSteps = std::min(FSteps + 1, Pb->maximum());
    Pb->setValue(FSteps);
}

void TProgressDialog::ShowStatus(const std::string& AText, TCopyStatus AStatus)
{
    InfoLb->setText(QString::fromStdString(AText));
    BusyPb->hide();
    switch (AStatus) {
    case TCopyStatus::csBusy:
        CopyLb->setText(QStringLiteral("This may take a few minutes, please wait ..."));
        Pb->setRange(0, 0);
        break;
    case TCopyStatus::csDone:
        CopyLb->clear();
        ShowOutcome(AText);
        Pb->setRange(0, std::max(FMax, 1));
        Pb->setValue(Pb->maximum());
        ActBtn->setText(QLatin1String(cDone));
        FDone = true;
        Global() = nullptr;
        break;
    case TCopyStatus::csNone:
        break;
    }
}

void TProgressDialog::ShowOutcome(const std::string& AStatusText)
{
    if (!FSummary || !FThread)
        return;
    const TTransferOutcome outcome = FSummary(*FThread);
    // The status text set last before an exception would tell a phase that never ended.
    QString info = FThread->ErrorText().empty() ? QString::fromStdString(AStatusText)
                                                : QStringLiteral("Ended by an error.");
    if (!info.isEmpty())
        info += QLatin1Char(' ');
    info += QString::fromStdString(outcome.Counts);
    if (FThread->Terminated())
        info += QStringLiteral(" (stopped)");
    InfoLb->setText(info);
    if (outcome.Failed == 0)
        return;
    QStringList lines;
    for (const std::string& failure : outcome.Failures)
        lines << QString::fromStdString(failure);
    // The error log keeps every failure with its reason; the label has room for the first ones.
    QString text = outcome.Failed == 1 && lines.size() == 1
                       ? QStringLiteral("Failed: ") + lines.first()
                       : QStringLiteral("%1 failed, More > Error log tells why").arg(outcome.Failed) +
                             (lines.isEmpty() ? QString() : QStringLiteral(": ") + lines.join(QStringLiteral("; ")));
    CopyLb->setText(CopyLb->fontMetrics().elidedText(text, Qt::ElideRight, CopyLb->width()));
    CopyLb->setToolTip(lines.join(QLatin1Char('\n')));
}

void TProgressDialog::ActBtnClick()
{
    if (ActBtn->text() == QLatin1String(cCancel)) {
        // Each press repeats the request; the button reads "Cancel" until the final report.
        if (TCopyThread* thread = Global().load())
            thread->Terminate();
        return;
    }
    OpenFolder(FDestFolder);
    accept();
}

void TProgressDialog::reject()
{
    // Escape and the window manager's close end the dialog only once the thread has finished.
    if (FDone)
        QDialog::reject();
}

void TProgressDialog::closeEvent(QCloseEvent* AEvent)
{
    if (FDone)
        QDialog::closeEvent(AEvent);
    else
        AEvent->ignore();
}

} // namespace melodrift
