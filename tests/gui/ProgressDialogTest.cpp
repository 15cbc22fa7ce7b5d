#include "GuiTest.h"

#include "PromptRecorder.h"
#include "core/music/IpodMusicDb.h"
#include "gui/dialogs/ProgressDialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace melodrift::test {

namespace {

// A copy thread that handles its items one at a time as the test opens its gate: it reports
// each item before handling it and stops before the next item once asked to.
class TScriptedThread : public TCopyThread
{
public:
    struct TScript
    {
        std::vector<std::string> Items;
        bool BusyPhase = false;
        bool ThrowAfterItems = false;
    };

    TScriptedThread(TSynchronize ASynchronize, TScript AScript)
        : TCopyThread(std::move(ASynchronize)), FScript(std::move(AScript))
    {
    }
    ~TScriptedThread() override { WaitFor(); }

    QSemaphore Gate;
    std::atomic<int> Handled{0};

protected:
    void Execute() override
    {
        SetStatusText("Copying");
        for (const std::string& item : FScript.Items) {
            if (Terminated())
                break;
            ReportProgress(item);
            Gate.acquire();
            ++Handled;
        }
        if (FScript.ThrowAfterItems)
            throw std::runtime_error("surprise");
        if (FScript.BusyPhase) {
            ReportStatus("Adding playlists to music library (please wait)", TCopyStatus::csBusy);
            Gate.acquire();
        }
        SetStatusText("Done.");
    }

private:
    TScript FScript;
};

} // namespace

class TProgressDialogTest : public QObject
{
    Q_OBJECT

    TScriptedThread* FThread = nullptr;
    std::unique_ptr<TPromptRecorder> FPrompts;

    // Starts ADialog over a scripted thread; ASummary tells what it did.
    void Start(TProgressDialog& ADialog, TScriptedThread::TScript AScript, int AMax,
               TCopyThreadFactory::TSummary ASummary = {})
    {
        ADialog.Start("/tmp/dest/", true, QString(), AMax,
                      {[this, AScript](TSynchronize ASynchronize) {
                           auto thread = std::make_unique<TScriptedThread>(std::move(ASynchronize), AScript);
                           FThread = thread.get();
                           return std::unique_ptr<TCopyThread>(std::move(thread));
                       },
                       std::move(ASummary)});
    }

private slots:
    void init() { FPrompts = std::make_unique<TPromptRecorder>(); }
    void cleanup() { FPrompts.reset(); }

    void ReportsArriveInOrderAndDoneClosesOnlyAtTheEnd()
    {
        TProgressDialog dialog(nullptr);
        Start(dialog, {{"1/3  One", "2/3  Two", "3/3  Three"}, true, false}, 3);
        QVERIFY(!dialog.BusyPb->isHidden());
        QVERIFY(MusicCopyThread.load() == FThread);
        for (int i = 1; i <= 3; ++i) {
            QTRY_COMPARE(dialog.Pb->value(), i);
            QCOMPARE(dialog.CopyLb->text().left(3), QStringLiteral("%1/3").arg(i));
            QCOMPARE(dialog.InfoLb->text(), QString());
            // The worker waits for this report's handler, so nothing else can be shown yet.
            QTest::qWait(20);
            QCOMPARE(dialog.Pb->value(), i);
            FThread->Gate.release();
        }
        QTRY_COMPARE(dialog.InfoLb->text(),
                     QStringLiteral("Adding playlists to music library (please wait)"));
        QCOMPARE(dialog.CopyLb->text(), QStringLiteral("This may take a few minutes, please wait ..."));
        QCOMPARE(dialog.Pb->maximum(), 0);
        QVERIFY(dialog.BusyPb->isHidden());
        QCOMPARE(dialog.ActBtn->text(), QStringLiteral("Cancel"));

        // Nothing closes the window before the final report.
        dialog.reject();
        QVERIFY(!dialog.close());
        QVERIFY(dialog.isVisible());

        FThread->Gate.release();
        QTRY_VERIFY(dialog.Done());
        QCOMPARE(dialog.ActBtn->text(), QStringLiteral("Done"));
        QCOMPARE(dialog.InfoLb->text(), QStringLiteral("Done."));
        QCOMPARE(dialog.CopyLb->text(), QString());
        QCOMPARE(dialog.Pb->maximum(), 3);
        QCOMPARE(dialog.Pb->value(), 3);
        QVERIFY(MusicCopyThread.load() == nullptr);
        QVERIFY(FPrompts->Opened.isEmpty());

        QTest::mouseClick(dialog.ActBtn, Qt::LeftButton);
        QCOMPARE(FPrompts->Opened, QStringList{QStringLiteral("/tmp/dest/")});
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    void CancelRepeatsTheStopRequestUntilTheFinalReport()
    {
        TProgressDialog dialog(nullptr);
        Start(dialog, {{"1/5  a", "2/5  b", "3/5  c", "4/5  d", "5/5  e"}, false, false}, 5);
        FThread->Gate.release();
        QTRY_COMPARE(dialog.Pb->value(), 2);
        QTest::mouseClick(dialog.ActBtn, Qt::LeftButton);
        QVERIFY(FThread->Terminated());
        QCOMPARE(dialog.ActBtn->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(dialog.ActBtn, Qt::LeftButton);
        QVERIFY(!dialog.Done());
        QVERIFY(FPrompts->Opened.isEmpty());
        // The item announced last is still handled; none after it.
        FThread->Gate.release();
        QTRY_VERIFY(dialog.Done());
        QCOMPARE(FThread->Handled.load(), 2);
        QCOMPARE(dialog.Pb->value(), 5);
        QCOMPARE(dialog.InfoLb->text(), QStringLiteral("Done."));
    }

    void ThreadThatThrowsStillReachesDone()
    {
        TProgressDialog dialog(nullptr);
        Start(dialog, {{"1/1  a"}, true, true}, 1);
        FThread->Gate.release();
        QTRY_VERIFY(dialog.Done());
        // The status text set last before the surprise.
        QCOMPARE(dialog.InfoLb->text(), QStringLiteral("Copying"));
        QCOMPARE(dialog.ActBtn->text(), QStringLiteral("Done"));
    }

    void MoreReportsThanExpectedKeepTheBarFull()
    {
        TProgressDialog dialog(nullptr);
        Start(dialog, {{"a", "b", "c"}, false, false}, 1);
        FThread->Gate.release(3);
        QTRY_VERIFY(dialog.Done());
        QCOMPARE(dialog.Pb->value(), 1);
        QCOMPARE(dialog.CopyLb->text(), QString());

        TProgressDialog empty(nullptr);
        Start(empty, {{}, false, false}, 0);
        QTRY_VERIFY(empty.Done());
        QCOMPARE(empty.Pb->value(), empty.Pb->maximum());
        QVERIFY(empty.Pb->maximum() > 0);
    }

    // Nothing behind the dialog takes input while it is up, "Done" included: a second press of
    // Transfer would start a second transfer.
    void BlocksTheProgramFromStartToClose()
    {
        QWidget owner;
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        TProgressDialog dialog(&owner);
        Start(dialog, {{"1/1  a"}, false, false}, 1);
        // Looked at before the gate opens, compared after: a failure must not leave the worker
        // waiting.
        const QWidget* whileRunning = QApplication::activeModalWidget();
        FThread->Gate.release();
        QCOMPARE(whileRunning, &dialog);
        QTRY_VERIFY(dialog.Done());
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        QTest::mouseClick(dialog.ActBtn, Qt::LeftButton);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // The end tells what became of the checked tracks, from the states the transfer left in
    // the track model, and names the failures with their reasons.
    void DoneTellsCopiedPresentAndFailedTracks()
    {
        struct TTrack
        {
            const char* Title;
            bool Checked;
            TTransferState State;
            bool WasPresent;
            const char* Reason;
        };
        struct TCase
        {
            const char* Name;
            std::vector<TTrack> Tracks;
            bool Throws;
            const char* Info;
            const char* Failures;
        };
        const auto copied = TTransferState::tsCopied;
        const auto failed = TTransferState::tsFailed;
        const std::vector<TCase> cases = {
            {"all copied",
             {{"A", true, copied, false, ""},
              {"B", true, TTransferState::tsCopiedOnly, true, ""},
              // Unchecked tracks do not count, whatever an earlier transfer left on them.
              {"C", false, failed, false, "old"}},
             false, "Done. Copied 1, already there 1, failed 0 of 2 tracks", ""},
            {"one failed",
             {{"A", true, copied, false, ""},
              {"Harbour Lights", true, failed, false, "no such file on the device"}},
             false, "Done. Copied 1, already there 0, failed 1 of 2 tracks",
             "Failed: Harbour Lights: no such file on the device"},
            {"several and an error",
             {{"A", true, failed, false, "disk full"}, {"B", true, failed, false, ""}, {"C", true, TTransferState::tsNone, false, ""}},
             true, "Ended by an error. Copied 0, already there 0, failed 2 of 3 tracks",
             "3 failed, More > Error log tells why: A: disk full; B: unknown error; transfer ended: surprise"},
        };
        for (const TCase& row : cases) {
            TIpodMusicDb db(nullptr);
            for (const TTrack& spec : row.Tracks) {
                TTrackItem& track = db.Tracks().Add();
                track.FTitle = spec.Title;
                track.FState = spec.State;
                track.FWasPresent = spec.WasPresent;
                track.FFailReason = spec.Reason;
                if (spec.Checked) {
                    track.FChecked = true;
                    db.Tracks().CountChecked(1);
                }
            }
            TProgressDialog dialog(nullptr);
            Start(dialog, {{"x"}, false, row.Throws}, 1, TProgressDialog::MusicThread(db, false, nullptr).Summary);
            FThread->Gate.release();
            QTRY_VERIFY(dialog.Done());
            QCOMPARE(dialog.InfoLb->text(), QString::fromUtf8(row.Info));
            // A line too long for the label is cut with an ellipsis; the tooltip keeps them all.
            const QString expected = QString::fromUtf8(row.Failures);
            const QString shown = dialog.CopyLb->text();
            QVERIFY2(shown == expected || (shown.endsWith(QChar(0x2026)) && expected.startsWith(shown.chopped(1))),
                     qPrintable(shown));
            QCOMPARE(dialog.ActBtn->text(), QStringLiteral("Done"));
            QCOMPARE(dialog.Pb->value(), dialog.Pb->maximum());
        }
    }

    // A dialog that goes while its worker waits for a report neither deadlocks nor leaves the
    // worker running.
    void DestroyedWhileAReportWaits()
    {
        {
            TProgressDialog dialog(nullptr);
            Start(dialog, {{"a", "b", "c"}, false, false}, 3);
            FThread->Gate.release(3);
            // No events are processed here: the worker waits for the first report's handler.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            QCOMPARE(FThread->Handled.load(), 0);
        }
        QVERIFY(MusicCopyThread.load() == nullptr);
    }
};

MELODRIFT_GUI_TEST(TProgressDialogTest)

} // namespace melodrift::test

#include "ProgressDialogTest.moc"
