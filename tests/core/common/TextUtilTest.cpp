#include "core/common/TextUtil.h"
#include "core/common/MemoryStream.h"

#include <gtest/gtest.h>

namespace melodrift {
namespace {

TEST(TextUtilTest, JoinPathPutsExactlyOneSeparator)
{
    struct TCase
    {
        const char* Root;
        const char* Relative;
        const char* Joined;
    };
    const TCase cases[] = {
        {"/media/ipod", "iPod_Control/Music/F00/X.mp3", "/media/ipod/iPod_Control/Music/F00/X.mp3"},
        {"/media/ipod/", "iPod_Control/Music/F00/X.mp3", "/media/ipod/iPod_Control/Music/F00/X.mp3"},
        {"/media/ipod", "/iPod_Control/iTunes/iTunesDB", "/media/ipod/iPod_Control/iTunes/iTunesDB"},
        {"/media/ipod//", "//iPod_Control", "/media/ipod/iPod_Control"},
        {"/", "iPod_Control", "/iPod_Control"},
        {"/", "/iPod_Control", "/iPod_Control"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(JoinPath(c.Root, c.Relative), c.Joined) << c.Root << " + " << c.Relative;
}

TEST(TextUtilTest, FileNamesAndExtensions)
{
    struct TCase
    {
        const char* Path;
        const char* Name;
        const char* Ext;
    };
    const TCase cases[] = {
        {"iPod_Control/Music/F00/ABCD.mp3", "ABCD.mp3", ".mp3"},
        {"iPod_Control\\Music\\F00\\ABCD.M4A", "ABCD.M4A", ".M4A"},
        {"Music/Dir.v2/track", "track", ""},
        {"Music/Dir.v2\\track", "track", ""},
        {"archive.tar.gz", "archive.tar.gz", ".gz"},
        {"", "", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ExtractFileName(c.Path), c.Name) << c.Path;
        EXPECT_EQ(ExtractFileExt(c.Path), c.Ext) << c.Path;
    }
    EXPECT_TRUE(SameText(".THM", ".thm"));
    EXPECT_FALSE(SameText(".thm", ".thmb"));
    // Only ASCII letters fold; bytes of UTF-8 texts are compared as they are.
    EXPECT_FALSE(SameText("\xC3\x9C", "\xC3\xBC"));
    EXPECT_TRUE(EndsWithText("Song.MP3", ".mp3"));
    EXPECT_FALSE(EndsWithText("mp3", ".mp3"));
    EXPECT_EQ(ReplaceChar(":iPod_Control:Music", ':', '/'), "/iPod_Control/Music");
}

TEST(MemoryStreamTest, WritesAtPositionAndReadsToEnd)
{
    TMemoryStream stream;
    stream.Write("header--", 8);
    stream.SetPosition(6);
    stream.Write("XYZW", 4); // overwrites two bytes and grows by two
    EXPECT_EQ(stream.Size(), 10u);
    EXPECT_EQ(stream.Position(), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size()), "headerXYZW");

    char buffer[16] = {};
    stream.SetPosition(8);
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ZW");
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 0u);
    stream.SetSize(4);
    EXPECT_EQ(stream.Position(), 4u);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_EQ(stream.Position(), 0u);
}

} // namespace
} // namespace melodrift
