#include "core/transfer/CopyThread.h"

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
    if (!FThread.joinable() && !FFinished)
        FThread = std::thread([this] { Body(); });
}

void TCopyThread::WaitFor()
{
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
    } catch (...) {
        // The final report below tells the owner; the status text is whatever was set last.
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
