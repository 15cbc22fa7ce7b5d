/*
 * Checks that RunUntilDone answers Ctrl-C by stopping a copy thread and putting back the default
 * SIGINT handler. Also checks that TProgressPrinter, given a non-terminal stream, writes plain
 * lines with control characters replaced by spaces.
 */
#include "cli/Progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace melodrift::cli {
namespace {

// Reports items until it is asked to stop, at most a few seconds.
class TEndlessThread : public TCopyThread
{
public:
    TEndlessThread() : TCopyThread(&DirectSynchronize) {}
    int Items = 0;

protected:
    void Execute() override
    {
        // Capped at five seconds so that an ignored Ctrl-C still ends the loop; the test's
        // four-second bound then fails instead of hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Terminated() && std::chrono::steady_clock::now() < end) {
            ReportProgress("item");
            ++Items;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SetStatusText("Done.");
    }
};

TEST(TProgressTest, CtrlCStopsTheTransferAndRestoresTheHandler)
{
    TEndlessThread thread;
    // SIGINT is raised from another thread 100 ms in. Unless RunUntilDone has a handler installed
    // by then, the default action ends the test process.
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::raise(SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    RunUntilDone(thread);
    interrupter.join();
    EXPECT_TRUE(thread.Terminated());
    EXPECT_TRUE(thread.Finished());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    // Assumes the process started with the default handler, so any other value means RunUntilDone
    // left its own handler installed.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(TProgressTest, PlainLinesWhenNotATerminal)
{
    std::ostringstream out;
    TProgressPrinter printer(out, 2);
    printer.Item("1/2  One");
    printer.Status("Adding playlists to music library (please wait)", TCopyStatus::csBusy);
    printer.Item("2/2  Two");
    printer.Status("Done.", TCopyStatus::csDone);
    printer.Finish();
    // Busy statuses print as lines of their own, the done status does not, and Finish adds nothing
    // after the last line.
    EXPECT_EQ(out.str(), "1/2  One\nAdding playlists to music library (please wait)\n2/2  Two\n");
}

// A device's title or a status naming one never writes an escape sequence or a line break.
TEST(TProgressTest, ControlCharactersNeverReachTheTerminal)
{
    std::ostringstream out;
    TProgressPrinter printer(out, 1);
    printer.Item("1/1  Evil\x1b]0;owned\x07\rtitle\nnext");
    printer.Status("Failed: \x1b[2Jgone", TCopyStatus::csBusy);
    printer.Finish();
    // ESC, BEL, carriage return and line feed each become one space, so the BEL and
    // carriage-return pair leaves two spaces.
    EXPECT_EQ(out.str(), "1/1  Evil ]0;owned  title next\nFailed:  [2Jgone\n");
}

} // namespace
} // namespace melodrift::cli
