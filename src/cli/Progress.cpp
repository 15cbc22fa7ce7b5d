#include "cli/Progress.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace melodrift::cli {

namespace {

// Set by the signal handler, which may run on any thread: a lock-free atomic, not a plain flag.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int)
{
    gInterrupted = true;
}

bool IsTerminal(const std::ostream& AOut)
{
    if (&AOut == &std::cout)
        return isatty(STDOUT_FILENO) != 0;
    if (&AOut == &std::cerr)
        return isatty(STDERR_FILENO) != 0;
    return false;
}

// At most AWidth code points of a UTF-8 text.
std::string Clip(const std::string& AText, std::size_t AWidth)
{
    std::size_t points = 0;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if ((static_cast<unsigned char>(AText[i]) & 0xC0) != 0x80) {
            if (points == AWidth)
                return AText.substr(0, i);
            ++points;
        }
    }
    return AText;
}

} // namespace

TProgressPrinter::TProgressPrinter(std::ostream& AOut, int ATotal)
    : FOut(AOut), FTotal(ATotal > 0 ? ATotal : 1), FTerminal(IsTerminal(AOut))
{
}

void TProgressPrinter::Item(const std::string& AText)
{
    ++FDone;
    if (!FTerminal) {
        FOut << AText << "\n";
        return;
    }
    constexpr int cBarWidth = 30;
    const int filled = FDone * cBarWidth / FTotal;
    std::string bar(static_cast<std::size_t>(std::min(filled, cBarWidth)), '#');
    bar.resize(cBarWidth, '-');
    FOut << "\r\033[K[" << bar << "] " << Clip(AText, 60) << std::flush;
    FOpenLine = true;
}

void TProgressPrinter::Status(const std::string& AText, TCopyStatus AStatus)
{
    if (AStatus == TCopyStatus::csDone)
        return;
    Finish();
    FOut << AText << "\n";
}

void TProgressPrinter::Finish()
{
    if (FOpenLine) {
        FOut << "\n";
        FOpenLine = false;
    }
}

void RunUntilDone(TCopyThread& AThread)
{
    gInterrupted = false;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    AThread.Start();
    while (!AThread.Finished()) {
        if (gInterrupted && !AThread.Terminated())
            AThread.Terminate();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    AThread.WaitFor();
    sigaction(SIGINT, &previous, nullptr);
}

} // namespace melodrift::cli
