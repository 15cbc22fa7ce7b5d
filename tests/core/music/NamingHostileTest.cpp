// Whatever titles, artists and albums the device's database holds, every style places every
// file under the destination folder, and nothing anywhere else.
#include "CopyEngineTest.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& AText, int ACount)
{
    std::string result;
    for (int n = 0; n < ACount; ++n)
        result += AText;
    return result;
}

// Both paths go through fs::canonical, so ".." steps and links are resolved before the comparison.
// The root gets a trailing "/", so a sibling such as "style10" never matches "style1". The path
// must be strictly longer than the root, so the destination itself does not count as inside it. A
// missing file sets ec and gives false.
bool IsInside(const std::string& ARoot, const std::string& APath)
{
    const std::string root = fs::canonical(ARoot).string() + "/";
    std::error_code ec;
    const std::string path = fs::canonical(APath, ec).string();
    return !ec && path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}

class TNamingHostileTest : public TCopyEngineFixture
{
};

TEST_F(TNamingHostileTest, TracksStayInsideTheDestination)
{
    struct TCase
    {
        std::string Title;
        std::string Artist;
        std::string Album;
    };
    // The names are built to escape or break a path: parent steps, both kinds of separator,
    // blanks, control characters, embedded NULs (given with explicit lengths so they survive),
    // names far too long in ASCII and in multibyte UTF-8, and characters forbidden on Windows.
    const TCase cases[] = {
        {"../../etc/passwd", "..", "."},
        {"..", "...", "/"},
        {"..\\..\\x", "a/../../b", "../"},
        {"/", "//", "\\"},
        {".", "/..", "../.."},
        {"", "", ""},
        {"   ", "\t\n", " .. "},
        {"a\x01"
         "b\x7f",
         "\x1b[31mred", "\r"},
        {std::string("nul\0byte", 8), std::string("\0", 1), std::string("..\0..", 5)},
        {Repeat(".", 45), Repeat("../", 30), Repeat("x", 300)},
        {Repeat("漢", 60), Repeat("字", 60), Repeat("語", 60)},
        {Repeat("😀", 50), Repeat("ж", 80), Repeat("é", 100)},
        {"Кино", "東京事変", "مرحبا"},
        {"AC/DC: Live?", "<a>|b*\"c\"", "C:\\Music"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        ++n;
        // Each track gets its own device file, F00/H<n>.m4a.
        TTrackItem& track = AddTrack(c.Title, c.Artist, c.Album, "F00/H" + std::to_string(n) + ".m4a",
                                     500 + static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));
        track.FArtist = c.Artist;
        track.FAlbum = c.Album;
    }
    const int count = FDb->Tracks().Count();
    // Styles 0 to 7 plus 255 are run, each into a folder of its own, so the files of one style are
    // never counted for another.
    for (const int style : {0, 1, 2, 3, 4, 5, 6, 7, 255}) {
        SCOPED_TRACE(style);
        const std::string dest = Dest("style" + std::to_string(style) + "/");
        fs::create_directories(dest);
        FDb->FDestFolder = dest;
        FDb->FOrganize = static_cast<std::uint8_t>(style);
        // CopyTracks must copy every track, whatever its names hold.
        EXPECT_EQ(FDb->CopyTracks(false), count);
        for (int i = 0; i < count; ++i) {
            const TTrackItem& track = FDb->Tracks().Items(i);
            EXPECT_TRUE(IsInside(dest, track.FDestFile)) << i << ": " << track.FDestFile;
            EXPECT_TRUE(FileExists(track.FDestFile)) << i;
        }
        // Every file of the destination is one of the tracks.
        int files = 0;
        // Entries ending in "/" are folders, and only files are counted.
        for (const std::string& path : ListTree(dest))
            files += path.back() == '/' ? 0 : 1;
        EXPECT_EQ(files, count);
    }
    EXPECT_EQ(FDb->Log(), "");
    // Nothing appeared beside the destination or the device.
    EXPECT_EQ(ListNames(FTemp.Path()), (std::vector<std::string>{"dest", "device"}));
    // There are nine folders, one for each style tried.
    EXPECT_EQ(ListNames(Dest()).size(), 9u);
}

// The extension comes from the device's file name: its control characters (a NUL would cut the
// name short, an ESC reaches the terminal) and forbidden characters become "_" like the title's.
TEST_F(TNamingHostileTest, TheExtensionIsCleanedLikeTheName)
{
    // The literal is split so that the hex escape ends at 0x1b and "4a" stays text.
    AddTrack("Esc", "A", "B", "F00/E.m\x1b"
                              "4a",
             600, 1);
    AddTrack("Colon", "A", "B", "F00/C.m*4a", 601, 2);
    const std::string dest = Dest();
    FDb->FDestFolder = dest;
    FDb->FOrganize = 1;
    EXPECT_EQ(FDb->CopyTracks(false), 2);
    // The ESC and the "*" each become "_", which turns ".m?4a" into ".m_4a".
    EXPECT_EQ(ExtractFileName(FDb->Tracks().Items(0).FDestFile), "Esc.m_4a");
    EXPECT_EQ(ExtractFileName(FDb->Tracks().Items(1).FDestFile), "Colon.m_4a");
    EXPECT_TRUE(FileExists(FDb->Tracks().Items(0).FDestFile));
}

TEST_F(TNamingHostileTest, BooksStayInsideTheDestination)
{
    // A book folder is named after the title alone: a blank or dotted title must not name the
    // destination itself or its parent.
    const std::string titles[] = {"", "   ", ".", "..", "../..", "/", Repeat("漢", 60)};
    int n = 0;
    // Each title names two books: a folder book, made of a mimetype and one chapter, and a PDF of
    // n bytes.
    for (const std::string& title : titles) {
        const std::string folder = "Books/B" + std::to_string(++n) + ".epub";
        FTree->WriteFile(folder + "/mimetype", "application/epub+zip");
        FTree->WriteFile(folder + "/OEBPS/ch.xhtml", PatternBytes(100 + static_cast<std::size_t>(n), 1));
        // The folder book gets size 0, while the PDF below is given its own byte count n.
        AddItem(title, folder, 0);
        FTree->WriteFile("Books/F" + std::to_string(n) + ".pdf",
                         std::string(static_cast<std::size_t>(n), 'p'));
        AddItem(title, "Books/F" + std::to_string(n) + ".pdf", n);
    }
    const std::string dest = Dest("Books/");
    fs::create_directories(dest);
    FDb->FDestFolder = dest;
    EXPECT_EQ(FDb->CopyTracks(false), FDb->Tracks().Count());
    for (int i = 0; i < FDb->Tracks().Count(); ++i) {
        const TTrackItem& track = FDb->Tracks().Items(i);
        EXPECT_TRUE(IsInside(dest, track.FDestFile)) << i << ": " << track.FDestFile;
        EXPECT_TRUE(FileExists(track.FDestFile)) << i;
    }
    EXPECT_EQ(FDb->Log(), "");
    EXPECT_EQ(ListNames(FTemp.Path()), (std::vector<std::string>{"dest", "device"}));
    // Only the Books folder is created under the destination's root.
    EXPECT_EQ(ListNames(Dest()), std::vector<std::string>{"Books"});
    // No listed entry holds a "/", so none is a folder and none is nested.
    for (const std::string& path : ListTree(dest))
        EXPECT_EQ(path.find('/'), std::string::npos) << "a file, no folder left: " << path;
}

} // namespace
} // namespace melodrift::test
