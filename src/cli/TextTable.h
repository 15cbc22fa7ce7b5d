#pragma once
// Plain-text tables for a terminal: cells are measured in terminal columns (CJK and most emoji
// take two, combining marks none), control characters show as spaces, and a table narrows its
// flexible columns to fit the terminal's width.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace melodrift::cli {

// The text as a cell shows it: control characters (C0, DEL, C1) become spaces and bytes that
// are not UTF-8 become U+FFFD.
std::string CleanCell(const std::string& AText);
// "1 track", "6 tracks": a count with its noun, plural with an "s" unless the count is one.
std::string Counted(long long ACount, const std::string& ANoun);
// Terminal columns that a clean text takes.
std::size_t DisplayWidth(const std::string& AText);
// A clean text cut to at most AWidth columns (ending in "…" when cut), then padded with spaces
// on the right (or on the left with ARight) to exactly AWidth columns.
std::string FitCell(const std::string& AText, std::size_t AWidth, bool ARight = false);
// The width of the terminal AOut writes to; COLUMNS when it is no terminal but that is set;
// 0 (no limit) otherwise.
std::size_t TerminalWidth(const std::ostream& AOut);
// Whether AOut is the program's standard output or error and that is a terminal.
bool IsTerminal(const std::ostream& AOut);

class TTextTable
{
public:
    // A column; a flexible one gives up width when the table is too wide, down to AMinWidth.
    void AddColumn(std::string AHeader, bool ARight = false, bool AFlexible = false, std::size_t AMinWidth = 4);
    // One row, a cell per column; missing cells are empty.
    void AddRow(std::vector<std::string> ACells);
    // Writes header and rows, two spaces between columns, no line wider than AMaxWidth (0: no
    // limit; every column then takes its widest cell).
    void Write(std::ostream& AOut, std::size_t AMaxWidth) const;

private:
    struct TColumn
    {
        std::string Header;
        bool Right = false;
        bool Flexible = false;
        std::size_t MinWidth = 4;
    };
    std::vector<TColumn> FColumns;
    std::vector<std::vector<std::string>> FRows;
};

} // namespace melodrift::cli
