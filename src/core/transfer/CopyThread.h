#pragma once
// The report protocol of the copy threads: a worker reports one progress line per item and
// status changes; every report crosses to the UI thread through an injected blocking call
// (the GUI passes a blocking queued call, the CLI a direct call), so reports arrive in order
// and never overlap. The last report is always exactly one csDone, also after an exception.
// A stop request only sets a flag that the worker turns into its library's cancel flag at the
// next progress report.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace melodrift {

enum class TCopyStatus : std::uint8_t { csNone = 0, csBusy = 1, csDone = 2 };

using TCopyProgressEvent = std::function<void(const std::string& AText)>;
using TCopyStatusEvent = std::function<void(const std::string& AText, TCopyStatus AStatus)>;
// Runs AJob on the UI thread and returns when it has run.
using TSynchronize = std::function<void(const std::function<void()>& AJob)>;

// Runs AJob right away on the calling thread: the synchronisation of a program without an
// event loop.
void DirectSynchronize(const std::function<void()>& AJob);

class TCopyThread
{
public:
    explicit TCopyThread(TSynchronize ASynchronize);
    virtual ~TCopyThread();
    TCopyThread(const TCopyThread&) = delete;
    TCopyThread& operator=(const TCopyThread&) = delete;

    // Bound by the owner before Start.
    TCopyProgressEvent OnProgress;
    TCopyStatusEvent OnStatus;

    // Starts the worker (the thread is created "suspended": nothing runs before this).
    void Start();
    // The stop request.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits until the worker has ended. Never call it from a report handler: the worker waits
    // for that handler to return. The object may be destroyed once csDone was received and its
    // handler returned.
    void WaitFor();
    bool Finished() const { return FFinished; }
    // The reason of an exception that ended Execute; empty when it ended normally. Read it
    // after Finished.
    const std::string& ErrorText() const { return FErrorText; }

protected:
    // The thread body; an exception that escapes it ends the thread, csDone still follows.
    virtual void Execute() = 0;
    // Sends a progress report and waits until the UI thread has handled it.
    void ReportProgress(const std::string& AText);
    // Sends a status report and waits until the UI thread has handled it.
    void ReportStatus(const std::string& AText, TCopyStatus AStatus);
    void SetStatusText(const std::string& AText) { FStatusText = AText; }
    const std::string& StatusText() const { return FStatusText; }

private:
    void Body();

    TSynchronize FSynchronize;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::string FProgressText;
    std::string FStatusText;
    std::string FErrorText;
    TCopyStatus FStatusCode = TCopyStatus::csNone;
    std::thread FThread;
};

// The copy thread of each kind while it runs; at most one runs at a time.
extern std::atomic<TCopyThread*> MusicCopyThread;
extern std::atomic<TCopyThread*> PhotoCopyThread;

} // namespace melodrift
