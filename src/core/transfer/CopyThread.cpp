/*
 * Runs a copy job on its own std::thread: Start launches Body, and Body calls Execute and turns
 * any exception into FErrorText. Progress and status texts are stored in members, then handed to
 * OnProgress and OnStatus through FSynchronize, which calls the job directly when none was given.
 * Body ends with a csDone report and sets FFinished, and the destructor joins.
 */
#include "core/transfer/CopyThread.h"

#include <exception>
#include <new>

namespace melodrift {

std::atomic<TCopyThread*> MusicCopyThread{nullptr};
std::atomic<TCopyThread*> PhotoCopyThread{nullptr};

void DirectSynchronize(const std::function<void()>& AJob)
{
    AJob();
}

TCopyThread::TCopyThread(TSynchronize ASynchronize) : FSynchronize(std::move(ASynchronize))
{
    if (!FSynchronize)
        FSynchronize = &DirectSynchronize;
}

TCopyThread::~TCopyThread()
{
    WaitFor();
}

void TCopyThread::Start()
{
    // A thread that has run stays joinable until joined, and FFinished is set once it ends, so a
    // second Start never launches another.
    if (!FThread.joinable() && !FFinished)
        FThread = std::thread([this] { Body(); });
}

void TCopyThread::WaitFor()
{
    // Joining from the thread itself is skipped, since std::thread::join would fail there.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TCopyThread::ReportProgress(const std::string& AText)
{
    FProgressText = AText;
    FSynchronize([this] {
        if (OnProgress)
            OnProgress(FProgressText);
    });
}

void TCopyThread::ReportStatus(const std::string& AText, TCopyStatus AStatus)
{
    FStatusText = AText;
    FStatusCode = AStatus;
    FSynchronize([this] {
        if (OnStatus)
            OnStatus(FStatusText, FStatusCode);
    });
}

void TCopyThread::Body()
{
    try {
        Execute();
    } catch (const std::bad_alloc&) {
        FErrorText = "out of memory";
    } catch (const std::exception& e) {
        FErrorText = e.what()[0] != '\0' ? e.what() : "unexpected error";
    } catch (...) {
        // The final report below tells the owner; the status text is whatever was set last.
        FErrorText = "unexpected error";
    }
    FStatusCode = TCopyStatus::csDone;
    try {
        FSynchronize([this] {
            if (OnStatus)
                OnStatus(FStatusText, TCopyStatus::csDone);
        });
    } catch (...) {
    }
    FFinished = true;
}

} // namespace melodrift
