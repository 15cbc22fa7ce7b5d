#pragma once
// What a transfer shows while it runs: on a terminal one line that is rewritten (a bar, the
// percentage, n/N, bytes done, rate, time left and the current item, never wider than the
// terminal), plain "n/N  item" lines otherwise; and the loop that runs a copy thread until it is
// done, turning Ctrl-C into its stop request.

#include "core/transfer/CopyThread.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace melodrift::cli {

class TProgressPrinter
{
public:
    // ATotal items are expected; ASizes holds the byte size of each item in transfer order
    // (empty when they are not known: the line then counts items only). The line is drawn only
    // when AOut is a terminal.
    TProgressPrinter(std::ostream& AOut, int ATotal, std::vector<std::int64_t> ASizes = {});
    // Draws the rewritten line of AWidth columns even though AOut is no terminal (tests).
    void ForceTerminal(std::size_t AWidth);
    // Item AText has started; a leading "n/N  " of the text is replaced by the printer's own.
    void Item(const std::string& AText);
    void Status(const std::string& AText, TCopyStatus AStatus);
    // Ends the line.
    void Finish();
    // The line for the current item after AElapsed, at most AWidth - 1 columns.
    std::string Line(const std::string& AText, std::chrono::steady_clock::duration AElapsed,
                     std::size_t AWidth) const;

private:
    std::ostream& FOut;
    int FTotal;
    int FDone = 0;
    std::vector<std::int64_t> FSizes;
    std::int64_t FTotalBytes = 0;
    std::int64_t FDoneBytes = 0;
    bool FTerminal;
    std::size_t FWidth;
    bool FOpenLine = false;
    std::chrono::steady_clock::time_point FStart;
};

// Starts AThread and waits for it; Ctrl-C asks it to stop (it ends after the current item).
// True when Ctrl-C stopped it.
bool RunUntilDone(TCopyThread& AThread);

// Byte counts for people: "512 B", "3.4 MB", "1.20 GB".
std::string BytesText(std::int64_t ABytes);

} // namespace melodrift::cli
