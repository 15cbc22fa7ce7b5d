// Destination names: the cleaning of one component, the eight organisation styles, style 0's
// folders, and the check of the destination folder.
#include "core/music/Naming.h"
#include "core/common/FileUtil.h"
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// Appends ACount copies of AText, so a count of zero or less gives an empty string; the tests
// build names longer than the limit with it.
std::string Repeat(const std::string& AText, int ACount)
{
    std::string result;
    for (int n = 0; n < ACount; ++n)
        result += AText;
    return result;
}

// False when a multi-byte character was cut.
bool WholeUtf8(const std::string& AText)
{
    // Steps by Utf8CharLength. A byte of 0x80 or more that is stepped over alone is not a whole
    // character, so it marks a cut.
    for (std::size_t pos = 0; pos < AText.size(); pos += Utf8CharLength(AText, pos))
        if (Utf8CharLength(AText, pos) == 1 && static_cast<unsigned char>(AText[pos]) >= 0x80)
            return false;
    return true;
}

// Each case runs CleanName with the title suffix and checks three things: the exact result, that
// it stays within cNameCharLimit characters, and that no multi-byte character was split.
TEST(TNamingTest, CleanNameTable)
{
    // Forty plain letters, so one more character reaches the 41 the cases keep and two more go one
    // over; for example a40+"bc" is cut to a40+"b".
    const std::string a40 = Repeat("a", 40);
    struct TCase
    {
        const char* Name;
        std::string Value;
        std::string Expected;
    };
    // In "blank at the cut trimmed", the cut leaves a40+" " and the trailing blank is then
    // trimmed, giving a40. Names made only of blanks or dots collapse to "_", while a single
    // leading dot is kept.
    const TCase cases[] = {
        {"plain", "Song", "Song"},
        {"empty gets the fallback", "", "Unknown Name"},
        {"trimmed at both ends", " \t Song \r\n", "Song"},
        {"marks replaced", "AC/DC: Live?", "AC_DC_ Live_"},
        {"all nine marks", "a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"NUL replaced", std::string("a\0b", 3), "a_b"},
        {"inner control characters replaced", "a\tb\001c\x7f", "a_b_c_"},
        {"escape sequence and line breaks replaced", "x\x1b[2Jy\rz\nw\a", "x_[2Jy_z_w"},
        {"C1 control replaced, Latin-1 kept", "a\xc2\x9b" "31mé", "a_31mé"},
        {"Cyrillic unchanged", "Кино - Группа крови", "Кино - Группа крови"},
        {"CJK unchanged", "東京事変", "東京事変"},
        {"Latin-1 unchanged", "Café Müller", "Café Müller"},
        {"41 kept whole", a40 + "b", a40 + "b"},
        {"42 cut to 41", a40 + "bc", a40 + "b"},
        {"blank at the cut trimmed", a40 + " c", a40},
        {"41 characters of 42 bytes kept whole", a40 + "é", a40 + "é"},
        {"cut after a two-byte character", a40 + "éx", a40 + "é"},
        {"41 Cyrillic kept", Repeat("ж", 41), Repeat("ж", 41)},
        {"42 Cyrillic cut to 41", Repeat("ж", 42), Repeat("ж", 41)},
        {"four-byte characters cut whole", Repeat("😀", 50), Repeat("😀", 41)},
        {"stray bytes count one each", Repeat("\xff", 45), Repeat("\xff", 41)},
        {"only blanks", "   ", "_"},
        {"long only blanks", Repeat(" ", 60), "_"},
        {"dot", ".", "_"},
        {"dot dot", "..", "_"},
        {"dot dot in blanks", " .. ", "_"},
        {"only dots", "....", "_"},
        {"long only dots", Repeat(".", 60), "_"},
        {"leading dot kept", ".hidden", ".hidden"},
        {"climbing path flattened", "../../etc/passwd", ".._.._etc_passwd"},
        {"backslash path flattened", "..\\..\\x", ".._.._x"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string cleaned = CleanName(c.Value, cTitleSuffix);
        EXPECT_EQ(cleaned, c.Expected);
        EXPECT_LE(Utf8CharCount(cleaned), cNameCharLimit);
        // Input with stray 0xff bytes keeps them as they are, one character each, so the
        // whole-UTF-8 check would fail on them by design and is skipped.
        if (c.Value.find('\xff') == std::string::npos) {
            EXPECT_TRUE(WholeUtf8(cleaned));
        }
    }
    // The suffix picks the fallback for an empty name: the title suffix gives "Unknown Name", and
    // these give the artist and album fallbacks.
    EXPECT_EQ(CleanName("", cArtistSuffix), "Unknown Artist");
    EXPECT_EQ(CleanName("", cAlbumSuffix), "Unknown Album");
}

// A database with no session whose destination is a fresh temporary folder. Each test adds tracks
// by hand and asks for their names.
class TNamingStylesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The destination ends in a separator here; the first test later removes it to check that
        // the separator is added back.
        FDb.FDestFolder = FTemp.Sub("dest/");
        fs::create_directories(FDb.FDestFolder);
    }

    // Appends a fresh track. The default location ends in .mp3, and the room count below looks for
    // files with that extension under each track's name.
    TTrackItem& Add(const std::string& ATitle, const std::string& AArtist, const std::string& AAlbum,
                    const std::string& ALocation = ":iTunes_Control:Music:F00:ABCD.mp3")
    {
        TTrackItem& track = FDb.Tracks().Add();
        track.SetFresh();
        track.FTitle = ATitle;
        track.FArtist = AArtist;
        track.FAlbum = AAlbum;
        track.FLocation = ALocation;
        return track;
    }

    std::string Dest(const std::string& ARelative) const { return FTemp.Sub("dest/" + ARelative); }

    TTempDir FTemp;
    TIpodMusicDb FDb{nullptr};
};

TEST_F(TNamingStylesTest, EachStyleComposesItsName)
{
    Add("Tit", "Art", "Alb");
    const std::pair<int, const char*> cases[] = {
        {0, "Art/Alb/Tit"},
        {1, "Tit"},
        {2, "Art - Tit"},
        {3, "Tit - Art"},
        {4, "Alb - Art - Tit"},
        {5, "Art - Alb - Tit"},
        {6, "Tit - Alb - Art"},
        {7, "Tit - Art - Alb"},
        {8, "Tit"},
        {255, "Tit"},
    };
    for (const auto& [style, expected] : cases) {
        SCOPED_TRACE(style);
        // The style is passed as a byte. Values outside 0 to 7, such as 8 and 255, fall back to
        // the title alone, like style 1.
        EXPECT_EQ(FDb.MakeDestName(0, static_cast<std::uint8_t>(style)), Dest(expected));
    }
    // Style 0 creates its artist and album folders as it names the track, and doing so logs
    // nothing.
    EXPECT_TRUE(DirectoryExists(Dest("Art/Alb"))) << "style 0 makes its two folders";
    EXPECT_EQ(FDb.Log(), "");

    // The fallbacks, and a destination given without its trailing separator.
    Add("", "", "");
    // Dest("") ends in '/'; pop_back removes it, so the expected names prove the separator is
    // added back.
    FDb.FDestFolder = Dest("");
    FDb.FDestFolder.pop_back();
    EXPECT_EQ(FDb.MakeDestName(1, 2), Dest("Unknown Artist - Unknown Name"));
    EXPECT_EQ(FDb.MakeDestName(1, 0), Dest("Unknown Artist/Unknown Album/Unknown Name"));
    // Only two tracks exist, so index 5 gives an empty name rather than a failure.
    EXPECT_EQ(FDb.MakeDestName(5, 1), "") << "no such track";
}

TEST_F(TNamingStylesTest, StyleZeroFolderThatCannotBeMade)
{
    Add("AC/DC: Live?", "Art", "Alb");
    // A plain file named "Art" sits where style 0 needs a folder, so creating the folder fails.
    TDeviceTreeWriter(Dest(""), false).WriteFile("Art", "a file where the artist folder goes");
    EXPECT_EQ(FDb.MakeDestName(0, 0), "");
    // The log line quotes the raw title, while the cleaned form appears only in names such as the
    // style 2 one below.
    EXPECT_EQ(FDb.Log(),
              "\r\n[X] Copy stopped at: AC/DC: Live?\r\n Program cannot create folder: " + Dest("Art/Alb"));
    // Other styles do not need the folder.
    EXPECT_EQ(FDb.MakeDestName(0, 2), Dest("Art - AC_DC_ Live_"));

    // No destination at all: nothing may land in the working folder instead.
    FDb.FDestFolder.clear();
    // The log is cleared so the check below finds only the line written for the empty destination.
    FDb.ClearLog();
    EXPECT_EQ(FDb.MakeDestName(0, 1), "");
    EXPECT_NE(FDb.Log().find("[X] Copy stopped at: AC/DC: Live?"), std::string::npos);
}

TEST_F(TNamingStylesTest, LongMultiByteNamesFitTheFileSystem)
{
    // Three components of 41 three-byte characters would make a 375-byte name; Linux takes 255.
    const std::string cjk = Repeat("漢", 60);
    // Each component is cut to 41 characters of three bytes, 123 bytes each, so a style joining
    // several of them must shorten further to fit.
    Add(cjk, cjk, cjk, ":iTunes_Control:Music:F00:ABCD.m4a");
    for (int style = 1; style <= 7; ++style) {
        SCOPED_TRACE(style);
        const std::string name = FDb.MakeDestName(0, static_cast<std::uint8_t>(style));
        // Every name must start with the destination folder; the rest is the file name that is
        // measured.
        ASSERT_EQ(name.compare(0, Dest("").size(), Dest("")), 0);
        const std::string file = name.substr(Dest("").size());
        // The file name plus eleven more bytes must fit in 255.
        EXPECT_LE(file.size() + 4 + 7, 255u);
        EXPECT_TRUE(WholeUtf8(file)) << "cut between characters";
        // All three components are the same text, so every style starts with the character
        // whatever comes first.
        EXPECT_TRUE(file.find("漢") == 0);
    }
    // One component of 123 bytes fits, so title-only keeps all 41 characters.
    EXPECT_EQ(FDb.MakeDestName(0, 1), Dest(Repeat("漢", 41))) << "one component is never shortened";
}

// A re-run after a full disk needs room only for what is not yet under its name.
TEST_F(TNamingStylesTest, OnlyTracksNotYetCopiedNeedRoom)
{
    // A second folder, used both as the target of a link and as another destination to count
    // against.
    const std::string other = FTemp.Sub("other/");
    fs::create_directories(other);
    TDeviceTreeWriter dest(FDb.FDestFolder, false);
    TDeviceTreeWriter elsewhere(other, false);
    // Under title-only the tracks count as follows. Copied already has 4 bytes under its name, so
    // it needs nothing. Half has only 2 of its 4 bytes, Linked is reached through a link, and New
    // is absent, so these three need 4+4+100.
    Add("Copied", "A", "B").FSize = 4;
    dest.WriteFile("Copied.mp3", "1234");
    Add("Half", "A", "B").FSize = 4;
    dest.WriteFile("Half.mp3", "12");
    Add("Linked", "A", "B").FSize = 4;
    elsewhere.WriteFile("Linked.mp3", "1234");
    fs::create_symlink(other + "Linked.mp3", Dest("Linked.mp3"));
    Add("New", "A", "B").FSize = 100;
    Add("Unchecked", "A", "B").FSize = 1000;
    // Item 4 is the fifth track added, "Unchecked". Unchecked tracks are never counted, whatever
    // lies at their name.
    FDb.Tracks().Items(4).FChecked = false;
    dest.WriteFile("Unchecked.mp3", "x");

    FDb.FOrganize = cStyleTitleOnly;
    EXPECT_EQ(FDb.BytesStillToCopy(FDb.FDestFolder), 4 + 4 + 100) << "a short file or a link is no copy";
    // Against the other folder, Linked.mp3 is a real 4-byte file and counts as copied, while
    // Copied and Half are missing there: 4+4+100 again.
    EXPECT_EQ(FDb.BytesStillToCopy(other), 4 + 4 + 100) << "another folder's files do not count";
    FDb.FOrganize = cStyleFolders;
    // Style 0 looks under A/B/, where nothing exists yet, so Copied, Half, Linked and New all
    // count: 4+4+4+100.
    EXPECT_EQ(FDb.BytesStillToCopy(FDb.FDestFolder), 4 + 4 + 4 + 100) << "the style sets the names";
    EXPECT_FALSE(fs::exists(Dest("A"))) << "no folder is made for the count";
    dest.WriteFile("A/B/Copied.mp3", "1234");
    // Once Copied is written under its folder name, its 4 bytes drop out again.
    EXPECT_EQ(FDb.BytesStillToCopy(FDb.FDestFolder), 4 + 4 + 100);
}

TEST(TNamingDestinationTest, SetDestFolderCreatesOrExplains)
{
    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("device"), true);
    tree.MakeSkeleton();
    TSimSession sim(tree.Root());
    TIpodMusicDb db(sim.Session.get());

    std::string path = temp.Sub("out/Music");
    // SetDestFolder takes the path by reference. On success it adds the trailing separator and
    // stores the result.
    ASSERT_TRUE(db.SetDestFolder(path));
    EXPECT_EQ(path, temp.Sub("out/Music/"));
    EXPECT_EQ(db.FDestFolder, path);
    EXPECT_TRUE(DirectoryExists(path));

    // A file named "blocked" stops a folder from being created beneath it.
    TDeviceTreeWriter(temp.Path(), false).WriteFile("blocked", "a file");
    path = temp.Sub("blocked/Music");
    // On refusal the path argument is replaced with the message, and the earlier destination stays
    // in place.
    EXPECT_FALSE(db.SetDestFolder(path));
    EXPECT_EQ(path.rfind("Can not create the folder: ", 0), 0u) << path;
    EXPECT_EQ(db.FDestFolder, temp.Sub("out/Music/")) << "kept after a refusal";

    // Without a session the folder is refused, even though it could be created, and the
    // destination stays empty.
    TIpodMusicDb detached(nullptr);
    path = temp.Sub("out/Other");
    EXPECT_FALSE(detached.SetDestFolder(path));
    EXPECT_EQ(detached.FDestFolder, "");
}

} // namespace
} // namespace melodrift::test
