#include "cli/Progress.h"

#include "cli/TextTable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>

namespace melodrift::cli {

namespace {

// Set by the signal handler, which may run on any thread: lock-free atomics only. The handler
// also asks the running thread to stop at once, so that no further item starts.
std::atomic<bool> gInterrupted{false};
std::atomic<TCopyThread*> gRunning{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<TCopyThread*>::is_always_lock_free);

void OnInterrupt(int)
{
    gInterrupted = true;
    if (TCopyThread* thread = gRunning.load())
        thread->Terminate();
}

// "n/N  " at the start of an item text, as the music transfer writes it.
std::string WithoutCount(const std::string& AText)
{
    std::size_t i = 0;
    while (i < AText.size() && (std::isdigit(static_cast<unsigned char>(AText[i])) != 0 || AText[i] == '/'))
        ++i;
    if (i > 0 && AText.compare(i, 2, "  ") == 0 && AText.find('/') < i)
        return AText.substr(i + 2);
    return AText;
}

std::string DurationText(double ASeconds)
{
    const auto seconds = static_cast<long long>(ASeconds + 0.5);
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof(text), "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

} // namespace

std::string BytesText(std::int64_t ABytes)
{
    if (ABytes < 1024)
        return std::to_string(std::max<std::int64_t>(ABytes, 0)) + " B";
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(ABytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof(text), value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value,
                  units[unit]);
    return text;
}

TProgressPrinter::TProgressPrinter(std::ostream& AOut, int ATotal, std::vector<std::int64_t> ASizes)
    : FOut(AOut), FTotal(ATotal > 0 ? ATotal : 1), FSizes(std::move(ASizes)), FTerminal(IsTerminal(AOut)),
      FWidth(TerminalWidth(AOut)), FStart(std::chrono::steady_clock::now())
{
    for (const std::int64_t size : FSizes)
        FTotalBytes += std::max<std::int64_t>(size, 0);
}

void TProgressPrinter::ForceTerminal(std::size_t AWidth)
{
    FTerminal = true;
    FWidth = AWidth;
}

std::string TProgressPrinter::Line(const std::string& AText, std::chrono::steady_clock::duration AElapsed,
                                   std::size_t AWidth) const
{
    const double fraction = FTotalBytes > 0 ? static_cast<double>(FDoneBytes) / static_cast<double>(FTotalBytes)
                                            : static_cast<double>(FDone - 1) / FTotal;
    // Items of unknown size (ringtones, books, voice memos) may still follow the last byte.
    const int percent = std::clamp(static_cast<int>(fraction * 100.0), 0, FDone < FTotal ? 99 : 100);
    const double seconds = std::chrono::duration<double>(AElapsed).count();
    char head[16];
    std::snprintf(head, sizeof(head), "%3d%%", percent);
    std::vector<std::string> parts = {head, std::to_string(FDone) + "/" + std::to_string(FTotal)};
    if (FTotalBytes > 0) {
        parts.push_back(BytesText(FDoneBytes) + " of " + BytesText(FTotalBytes));
        if (seconds >= 1.0 && FDoneBytes > 0) {
            const double rate = static_cast<double>(FDoneBytes) / seconds;
            parts.push_back(BytesText(static_cast<std::int64_t>(rate)) + "/s");
            parts.push_back(DurationText(static_cast<double>(FTotalBytes - FDoneBytes) / rate) + " left");
        }
    } else if (seconds >= 1.0 && FDone > 1) {
        const double perItem = seconds / (FDone - 1);
        parts.push_back(DurationText(perItem * (FTotal - FDone + 1)) + " left");
    }
    const std::size_t room = AWidth > 0 ? AWidth - 1 : 0;
    // The bar comes first when there is room for it and for a part of the item's name.
    std::string line;
    constexpr std::size_t cBarWidth = 20;
    std::string facts;
    for (const std::string& part : parts)
        facts += (facts.empty() ? "" : "  ") + part;
    if (room >= facts.size() + cBarWidth + 3 + 12) {
        const auto filled = static_cast<std::size_t>(fraction * cBarWidth);
        line = "[" + std::string(std::min(filled, cBarWidth), '#') + std::string(cBarWidth - std::min(filled, cBarWidth), '-') + "] ";
    }
    line += facts;
    // Fewer facts on a narrow terminal: the first ones are the most useful.
    while (DisplayWidth(line) > room && parts.size() > 1) {
        parts.pop_back();
        facts.clear();
        for (const std::string& part : parts)
            facts += (facts.empty() ? "" : "  ") + part;
        line = facts;
    }
    if (DisplayWidth(line) > room)
        return FitCell(line, room);
    const std::size_t left = room - DisplayWidth(line);
    if (left > 3) {
        std::string item = FitCell(AText, left - 2);
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        line += "  " + item;
    }
    return line;
}

void TProgressPrinter::Item(const std::string& AText)
{
    if (FDone > 0 && static_cast<std::size_t>(FDone - 1) < FSizes.size())
        FDoneBytes += std::max<std::int64_t>(FSizes[static_cast<std::size_t>(FDone - 1)], 0);
    ++FDone;
    const std::string text = WithoutCount(AText);
    if (!FTerminal) {
        FOut << FDone << "/" << FTotal << "  " << CleanCell(text) << "\n";
        return;
    }
    FOut << "\r\033[K" << Line(text, std::chrono::steady_clock::now() - FStart, FWidth) << std::flush;
    FOpenLine = true;
}

void TProgressPrinter::Status(const std::string& AText, TCopyStatus AStatus)
{
    if (AStatus == TCopyStatus::csDone)
        return;
    Finish();
    FOut << CleanCell(AText) << "\n";
}

void TProgressPrinter::Finish()
{
    if (FOpenLine) {
        FOut << "\r\033[K";
        FOpenLine = false;
    }
}

bool RunUntilDone(TCopyThread& AThread)
{
    gInterrupted = false;
    gRunning = &AThread;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    // Reports run on the worker itself and Ctrl+C asks the thread to stop from the handler, so
    // this thread only waits for the end: no polling delay is added to a run.
    AThread.Start();
    AThread.WaitFor();
    gRunning = nullptr;
    sigaction(SIGINT, &previous, nullptr);
    return gInterrupted.load();
}

} // namespace melodrift::cli
