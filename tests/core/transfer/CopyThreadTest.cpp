/*
 * Tests the copy worker's reporting. Progress and status callbacks pass through a synchronize
 * function, either to a separate UI thread that runs each queued job while the worker blocks, or
 * directly. A scripted worker reports numbered items, checks for termination after each report,
 * and may throw at the second item. The tests check the order and thread of the reports, that
 * exactly one final done status arrives even after a throw, and where a stop request takes effect.
 */
#include "core/transfer/CopyThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace melodrift {
namespace {

// A UI thread of its own: jobs are queued to it and the worker waits for each, as a blocking
// queued call does.
class TUiThread
{
public:
    TUiThread() : FThread([this] { Run(); }) {}
    ~TUiThread()
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    TSynchronize Synchronize()
    {
        // FLock is held while the job is queued and released by the wait on FDone. The job's done
        // flag is set under that same lock, so it cannot be missed: the worker either sees it on
        // its first check or is already waiting when Run notifies.
        return [this](const std::function<void()>& AJob) {
            std::unique_lock<std::mutex> lock(FLock);
            bool done = false;
            FJobs.push_back([&] {
                AJob();
                std::lock_guard<std::mutex> guard(FLock);
                done = true;
            });
            FWake.notify_all();
            FDone.wait(lock, [&] { return done; });
        };
    }
    std::thread::id Id() const { return FThread.get_id(); }

private:
    // Runs one job at a time with the lock released, so the lock is free for the job wrapper's own
    // locking of FLock. It returns only when FStop is set and the queue is empty, so jobs queued
    // before destruction still run.
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
            if (FJobs.empty())
                return;
            auto job = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            job();
            FDone.notify_all();
            lock.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::deque<std::function<void()>> FJobs;
    bool FStop = false;
    // Declared last so the mutex, both conditions, the queue and the flag exist before the thread
    // starts running Run.
    std::thread FThread;
};

// A worker that reports a few items, stopping when asked, and may throw.
class TScriptedThread : public TCopyThread
{
public:
    TScriptedThread(int AItems, bool AThrow, TSynchronize ASync)
        : TCopyThread(std::move(ASync)), FItems(AItems), FThrow(AThrow)
    {
    }
    int Handled = 0;

protected:
    // Terminated is checked only after each report, so every report is delivered before a stop
    // takes effect. Handled counts only the items that passed that check, and the throw at item 2
    // skips the final status text.
    void Execute() override
    {
        SetStatusText("Working");
        for (int i = 1; i <= FItems; ++i) {
            ReportProgress(std::to_string(i));
            if (Terminated())
                break;
            ++Handled;
            if (FThrow && i == 2)
                throw std::runtime_error("boom");
        }
        SetStatusText("Done.");
    }

private:
    int FItems;
    bool FThrow;
};

struct TReport
{
    std::string Text;
    int Status; // -1 for progress
    // Whether the callback ran on the UI thread's id.
    bool OnUi;
};

TEST(TCopyThreadTest, ReportsArriveOnTheUiThreadInOrderEndingWithOneDone)
{
    TUiThread ui;
    std::vector<TReport> reports;
    TScriptedThread thread(3, false, ui.Synchronize());
    thread.OnProgress = [&](const std::string& AText) {
        reports.push_back({AText, -1, std::this_thread::get_id() == ui.Id()});
    };
    thread.OnStatus = [&](const std::string& AText, TCopyStatus AStatus) {
        reports.push_back({AText, static_cast<int>(AStatus), std::this_thread::get_id() == ui.Id()});
    };
    thread.Start();
    thread.WaitFor();
    // Three progress reports and one done status. SetStatusText raised no report of its own, since
    // "Working" never appears.
    ASSERT_EQ(reports.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[static_cast<std::size_t>(i)].Text, std::to_string(i + 1));
        EXPECT_EQ(reports[static_cast<std::size_t>(i)].Status, -1);
    }
    EXPECT_EQ(reports[3].Text, "Done.");
    EXPECT_EQ(reports[3].Status, static_cast<int>(TCopyStatus::csDone));
    for (const TReport& report : reports)
        EXPECT_TRUE(report.OnUi);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.ErrorText(), "");
}

TEST(TCopyThreadTest, ExceptionStillEndsWithOneDoneCarryingTheLastStatusText)
{
    std::vector<std::pair<std::string, TCopyStatus>> statuses;
    TScriptedThread thread(5, true, &DirectSynchronize);
    thread.OnStatus = [&](const std::string& AText, TCopyStatus AStatus) { statuses.emplace_back(AText, AStatus); };
    thread.Start();
    thread.WaitFor();
    // The throw at item 2 skips SetStatusText("Done."), so the single done status still carries
    // "Working".
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, "Working");
    EXPECT_EQ(statuses[0].second, TCopyStatus::csDone);
    EXPECT_EQ(thread.Handled, 2);
    EXPECT_EQ(thread.ErrorText(), "boom") << "the owner can say why the transfer ended";
}

TEST(TCopyThreadTest, StopBeforeTheFirstReportHandlesNoItem)
{
    int progress = 0;
    TScriptedThread thread(5, false, &DirectSynchronize);
    thread.OnProgress = [&](const std::string&) { ++progress; };
    // Terminate before Start: item 1 is still reported, then the check right after it ends the
    // loop.
    thread.Terminate();
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.Handled, 0);
    EXPECT_EQ(progress, 1);
}

TEST(TCopyThreadTest, StopFromAProgressHandlerTakesEffectAtTheNextReport)
{
    TUiThread ui;
    TScriptedThread thread(10, false, ui.Synchronize());
    // The report of item 3 blocks the worker until this handler has run on the UI thread, so its
    // Terminate is seen by the check right after that report, before Handled reaches 3.
    thread.OnProgress = [&](const std::string& AText) {
        if (AText == "3")
            thread.Terminate();
    };
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.Handled, 2);
}

} // namespace
} // namespace melodrift
