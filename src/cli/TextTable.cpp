/*
 * Formats text for a terminal. CleanCell turns a string into what a cell may show, DisplayWidth
 * counts its columns through the two sorted code-point tables, and FitCell cuts and pads it to an
 * exact width. TTextTable cleans rows as they are added, sizes each column to its widest cell,
 * narrows flexible columns until the total fits, and writes every line through FitCell. IsTerminal
 * and TerminalWidth recognise only the standard output and error streams.
 */
#include "cli/TextTable.h"

#include "core/common/TextUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace melodrift::cli {

namespace {

constexpr const char* cReplacement = "\xEF\xBF\xBD";
constexpr const char* cEllipsis = "\xE2\x80\xA6";

// An inclusive range of code points; each table lists its ranges sorted by First and without
// overlap, which InRanges relies on.
struct TRange
{
    char32_t First;
    char32_t Last;
};

// Combining marks, variation selectors and invisible format characters: no column.
constexpr TRange cZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x0900, 0x0902}, {0x093C, 0x093C}, {0x0941, 0x0948},
    {0x094D, 0x094D}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF},
};

// East Asian wide and full-width characters and emoji shown as pictures: two columns.
constexpr TRange cDoubleWidth[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F3FA},
    {0x1F400, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// upper_bound finds the first range starting after ACode, so only the range before it can hold
// ACode. For 0x0301 that is {0x0300, 0x036F} and the answer is true; for a code below the first
// range the result is begin and the answer false.
template <std::size_t N>
bool InRanges(char32_t ACode, const TRange (&ARanges)[N])
{
    const auto* it = std::upper_bound(std::begin(ARanges), std::end(ARanges), ACode,
                                      [](char32_t ACodeValue, const TRange& ARange) { return ACodeValue < ARange.First; });
    return it != std::begin(ARanges) && ACode <= (it - 1)->Last;
}

std::size_t CodeWidth(char32_t ACode)
{
    if (InRanges(ACode, cZeroWidth))
        return 0;
    return InRanges(ACode, cDoubleWidth) ? 2 : 1;
}

} // namespace

std::string Counted(long long ACount, const std::string& ANoun)
{
    return std::to_string(ACount) + " " + ANoun + (ACount == 1 ? "" : "s");
}

std::string CleanCell(const std::string& AText)
{
    std::string clean;
    clean.reserve(AText.size());
    // Each step consumes one decoded character or one undecodable byte, so every such byte gets
    // its own replacement, and each control becomes one space, which keeps a newline or tab from
    // breaking a row or the rewritten progress line.
    for (std::size_t i = 0; i < AText.size();) {
        char32_t code = 0;
        std::size_t length = 1;
        if (!Utf8Decode(AText, i, code, length)) {
            clean += cReplacement;
        } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            clean += ' ';
        } else {
            clean.append(AText, i, length);
        }
        i += length;
    }
    return clean;
}

std::size_t DisplayWidth(const std::string& AText)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < AText.size();) {
        char32_t code = 0;
        std::size_t length = 1;
        // A byte that does not decode counts as one column.
        width += Utf8Decode(AText, i, code, length) ? CodeWidth(code) : 1;
        i += length;
    }
    return width;
}

std::string FitCell(const std::string& AText, std::size_t AWidth, bool ARight)
{
    std::string text = CleanCell(AText);
    std::size_t width = DisplayWidth(text);
    // Example: "abcdef" at width 4 keeps "abc", adds the ellipsis and reports 4. A two-column
    // character that would pass AWidth - 1 is dropped whole, and the padding makes up the missing
    // column.
    if (width > AWidth) {
        // Keep what fits in AWidth - 1 columns, then the ellipsis.
        std::string cut;
        std::size_t used = 0;
        for (std::size_t i = 0; i < text.size() && AWidth > 0;) {
            char32_t code = 0;
            std::size_t length = 1;
            // The text already went through CleanCell, so the decode result is not checked here.
            Utf8Decode(text, i, code, length);
            const std::size_t columns = CodeWidth(code);
            if (used + columns > AWidth - 1)
                break;
            cut.append(text, i, length);
            used += columns;
            i += length;
        }
        // At width 0 nothing is kept, not even the ellipsis.
        text = AWidth > 0 ? cut + cEllipsis : std::string();
        width = AWidth > 0 ? used + 1 : 0;
    }
    const std::string padding(AWidth - width, ' ');
    return ARight ? padding + text : text + padding;
}

bool IsTerminal(const std::ostream& AOut)
{
    // Any other stream, such as a string stream, counts as no terminal.
    if (&AOut == &std::cout)
        return isatty(STDOUT_FILENO) != 0;
    if (&AOut == &std::cerr)
        return isatty(STDERR_FILENO) != 0;
    return false;
}

std::size_t TerminalWidth(const std::ostream& AOut)
{
    if (IsTerminal(AOut)) {
        struct winsize size {};
        const int fd = &AOut == &std::cout ? STDOUT_FILENO : STDERR_FILENO;
        // COLUMNS is also read when this query fails on a terminal, and only values from 1 to 9999
        // are taken.
        if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0 && value < 10000)
            return static_cast<std::size_t>(value);
    }
    // A terminal of unknown size gets 80 columns; anything else gets 0, which Write treats as no
    // limit.
    return IsTerminal(AOut) ? 80 : 0;
}

void TTextTable::AddColumn(std::string AHeader, bool ARight, bool AFlexible, std::size_t AMinWidth)
{
    FColumns.push_back({std::move(AHeader), ARight, AFlexible, AMinWidth});
}

void TTextTable::AddRow(std::vector<std::string> ACells)
{
    // Extra cells are dropped and missing ones become empty, so Write can index every row by
    // column.
    ACells.resize(FColumns.size());
    for (std::string& cell : ACells)
        cell = CleanCell(cell);
    FRows.push_back(std::move(ACells));
}

void TTextTable::Write(std::ostream& AOut, std::size_t AMaxWidth) const
{
    const std::size_t count = FColumns.size();
    if (count == 0)
        return;
    std::vector<std::size_t> widths(count);
    for (std::size_t c = 0; c < count; ++c) {
        widths[c] = DisplayWidth(FColumns[c].Header);
        for (const auto& row : FRows)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    if (AMaxWidth > 0) {
        // Two separator spaces between neighbouring columns: widths 5, 10 and 30 total 49.
        std::size_t total = 2 * (count - 1);
        for (const std::size_t width : widths)
            total += width;
        // The widest flexible column gives up a column at a time until the table fits.
        while (total > AMaxWidth) {
            // With a limit of 40 and only the 30-wide column flexible, it drops to 21. Ties go to
            // the leftmost column; when no flexible column is above its MinWidth the loop stops
            // and lines stay wider than the limit.
            std::size_t widest = count;
            for (std::size_t c = 0; c < count; ++c)
                if (FColumns[c].Flexible && widths[c] > FColumns[c].MinWidth &&
                    (widest == count || widths[c] > widths[widest]))
                    widest = c;
            if (widest == count)
                break;
            --widths[widest];
            --total;
        }
    }
    auto writeLine = [&](const std::vector<std::string>& ACells) {
        std::string line;
        for (std::size_t c = 0; c < count; ++c) {
            if (c > 0)
                line += "  ";
            line += FitCell(ACells[c], widths[c], FColumns[c].Right);
        }
        // Padding of the last cell would leave trailing spaces, so they are cut from every line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        AOut << line << "\n";
    };
    std::vector<std::string> headers;
    for (const TColumn& column : FColumns)
        headers.push_back(column.Header);
    // The header uses the same widths, so a narrowed header is cut with an ellipsis like any cell.
    writeLine(headers);
    for (const auto& row : FRows)
        writeLine(row);
}

} // namespace melodrift::cli
