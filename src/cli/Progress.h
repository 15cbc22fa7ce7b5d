#pragma once
// What a transfer shows while it runs: a progress bar with the current item on a terminal,
// plain lines otherwise; and the loop that runs a copy thread until it is done, turning Ctrl-C
// into its stop request.

#include "core/transfer/CopyThread.h"

#include <ostream>
#include <string>

namespace melodrift::cli {

class TProgressPrinter
{
public:
    // ATotal items are expected; a bar is drawn only when AOut is a terminal.
    TProgressPrinter(std::ostream& AOut, int ATotal);
    void Item(const std::string& AText);
    void Status(const std::string& AText, TCopyStatus AStatus);
    // Ends the bar's line.
    void Finish();

private:
    std::ostream& FOut;
    int FTotal;
    int FDone = 0;
    bool FTerminal;
    bool FOpenLine = false;
};

// Starts AThread and waits for it; Ctrl-C asks it to stop (it ends after the current item).
void RunUntilDone(TCopyThread& AThread);

} // namespace melodrift::cli
