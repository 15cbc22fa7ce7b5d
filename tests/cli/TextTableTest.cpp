// Tables and progress lines measured in terminal columns, not bytes or code points.
#include "cli/Progress.h"
#include "cli/TextTable.h"

#include "support/LocalFiles.h"

#include <gtest/gtest.h>

#include <sstream>

namespace melodrift::cli {
namespace {

TEST(TTextTableTest, WidthsAreTerminalColumns)
{
    const std::pair<std::string, std::size_t> cases[] = {
        {"abc", 3},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},          // 日本: wide
        {"e\xCC\x81", 1},                          // e + combining acute
        {"\xF0\x9F\x98\x80", 2},                   // 😀
        {"\xEF\xBC\xA1", 2},                       // full-width A
        {"\xD0\x9F\xD1\x80\xD0\xB8", 3},           // При
        {"\xFF", 1},                               // a stray byte shows as one U+FFFD
    };
    for (const auto& [text, width] : cases)
        EXPECT_EQ(DisplayWidth(CleanCell(text)), width) << text;
    // Tab, ESC, line feed and DEL each become one space; the printable rest of the escape sequence
    // stays.
    EXPECT_EQ(CleanCell("a\tb\x1B[31m\n\x7F"), "a b [31m  ") << "control characters show as spaces";
    EXPECT_EQ(FitCell("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86", 7), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE2\x80\xA6")
        << "cut to the columns, with an ellipsis";
    // This string is 4 columns wide (see the case table above). With the flag set, fitting it to 6
    // columns puts the 2 missing columns in front as spaces.
    EXPECT_EQ(FitCell("\xE6\x97\xA5\xE6\x9C\xAC", 6, true), "  \xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(TTextTableTest, ColumnsLineUpWhateverTheScriptAndFitTheWidth)
{
    TTextTable table;
    table.AddColumn("#", true);
    table.AddColumn("TITLE", false, true, 6);
    table.AddColumn("KIND");
    table.AddRow({"1", "Plain title", "audio"});
    table.AddRow({"2", "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B", "audio"}); // 夜に駆ける
    table.AddRow({"3", "Cafe\xCC\x81 \xF0\x9F\x8E\xB5 tab\there", "video"});
    table.AddRow({"10", "Line\nbreak", "book"});
    // Width 0 is checked for alignment only; every other width must also bound each line.
    for (const std::size_t width : {std::size_t{0}, std::size_t{80}, std::size_t{24}, std::size_t{18}}) {
        SCOPED_TRACE(width);
        std::ostringstream out;
        table.Write(out, width);
        const std::vector<std::string> lines = test::TextLines(out.str());
        // One header and four rows: the line break inside row 4's title must not add a line.
        ASSERT_EQ(lines.size(), 5u) << out.str();
        // The KIND column starts at the same terminal column on every line.
        const std::size_t kindAt = DisplayWidth(lines[0].substr(0, lines[0].find("KIND")));
        for (const std::string& line : lines) {
            // The last two-space run ends the padding and gap before the KIND column, because no
            // KIND cell contains two spaces. The text up to and including it must span kindAt
            // columns.
            const std::size_t at = line.rfind("  ");
            EXPECT_EQ(DisplayWidth(line.substr(0, at + 2)), kindAt) << line;
            if (width > 0) {
                EXPECT_LE(DisplayWidth(line), width) << line;
            }
        }
        // The widest # cell starts its line, so nothing comes before the first column.
        EXPECT_EQ(lines[4].substr(0, 2), "10");
    }
}

TEST(TTextTableTest, TheProgressLineNeverOutgrowsTheTerminal)
{
    std::ostringstream out;
    // The sizes total 10,000,000 bytes. Once the second item starts, the first item's 3,000,000
    // count as done. That gives 30%, and in binary megabytes 2.86 MB of 9.54 MB.
    TProgressPrinter printer(out, 3, {3000000, 5000000, 2000000});
    printer.Item("1/3  First");
    printer.Item("2/3  \xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B a long title that goes on and on");
    for (const std::size_t width : {std::size_t{12}, std::size_t{30}, std::size_t{60}, std::size_t{100}, std::size_t{200}}) {
        SCOPED_TRACE(width);
        const std::string line = printer.Line("\xE5\xA4\x9C\xE3\x81\xAB a long title", std::chrono::seconds(4), width);
        // The line stays strictly narrower than the terminal at every width, down to 12 columns,
        // where only the percentage is required.
        EXPECT_LT(DisplayWidth(line), width) << line;
        EXPECT_NE(line.find("30%"), std::string::npos) << line;
        if (width >= 60) {
            EXPECT_NE(line.find("2/3"), std::string::npos) << line;
            EXPECT_NE(line.find("2.86 MB of 9.54 MB"), std::string::npos) << line;
            EXPECT_NE(line.find("/s"), std::string::npos) << line;
            EXPECT_NE(line.find("left"), std::string::npos) << line;
        }
    }
    // Photos come without sizes: the line counts items.
    TProgressPrinter photos(out, 4);
    photos.Item("a.jpg");
    photos.Item("b.jpg");
    const std::string line = photos.Line("b.jpg", std::chrono::seconds(2), 80);
    // Without sizes, progress counts items. With the second of 4 started, one item is done, so the
    // line shows 25% followed by the current item's number.
    EXPECT_NE(line.find(" 25%  2/4"), std::string::npos) << line;
    EXPECT_NE(line.find("b.jpg"), std::string::npos) << line;
}

} // namespace
} // namespace melodrift::cli
