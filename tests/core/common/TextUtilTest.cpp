/*
 * Checks the text helpers: path joining, file names and extensions, ASCII-only case-insensitive
 * comparison, and UTF-8 decoding, counting and cutting. It also checks the cleaning of name
 * components and location extensions, the retry test and exception-to-errno mapping from
 * ErrorCodes, and TMemoryStream's position and size rules. Most tests use a table that pairs an
 * input with its expected result, and a streamed message or SCOPED_TRACE names the failing row.
 */
#include "core/common/TextUtil.h"
#include "core/common/ErrorCodes.h"
#include "core/common/MemoryStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

namespace melodrift {
namespace {

TEST(TTextUtilTest, JoinPathPutsExactlyOneSeparator)
{
    struct TCase
    {
        const char* Root;
        const char* Relative;
        const char* Joined;
    };
    // Runs of slashes on either side of the join collapse to one, and a "/" root never yields
    // "//".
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

TEST(TTextUtilTest, FileNamesAndExtensions)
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
    // "mp3" is shorter than ".mp3", so it cannot end with it.
    EXPECT_FALSE(EndsWithText("mp3", ".mp3"));
    EXPECT_EQ(ReplaceChar(":iPod_Control:Music", ':', '/'), "/iPod_Control/Music");
}

// One decoder serves name cutting, terminal columns and JSON: a byte that starts no
// well-formed character is one character of its own, so a cut never lands inside one and
// never takes an ill-formed sequence for a character.
TEST(TTextUtilTest, Utf8DecodingCountingAndCutting)
{
    struct TCase
    {
        const char* Name;
        std::string Text;
        bool Valid;
        char32_t Code;
        // Length is the byte count of the first character, and 1 when the first byte starts no
        // well-formed character.
        std::size_t Length;
        // Chars counts characters, with each ill-formed byte counting as one.
        std::size_t Chars;
        // PrefixOf3Bytes is the size of the longest prefix within 3 bytes that does not split a
        // character.
        std::size_t PrefixOf3Bytes;
    };
    const TCase cases[] = {
        {"ASCII", "abcd", true, U'a', 1, 4, 3},
        {"two bytes", "\xC3\xA9xy", true, 0xE9, 2, 3, 3},
        {"three bytes", "\xE6\x97\xA5x", true, 0x65E5, 3, 2, 3},
        {"four bytes", "\xF0\x9F\x98\x80", true, 0x1F600, 4, 1, 0},
        {"cut short by the end", "\xE6\x97", false, 0, 1, 2, 2},
        {"stray continuation byte", "\x80" "a", false, 0, 1, 2, 2},
        {"overlong form", "\xC0\xAF", false, 0, 1, 2, 2},
        {"overlong three bytes", "\xE0\x80\xAF", false, 0, 1, 3, 3},
        {"surrogate", "\xED\xA0\x80", false, 0, 1, 3, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0, 1, 4, 3},
        {"lead byte F5", "\xF5\x80", false, 0, 1, 2, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        char32_t code = 0;
        std::size_t length = 0;
        // On an ill-formed start, Utf8Decode returns false but still sets length to 1, so a caller
        // can step over the byte.
        EXPECT_EQ(Utf8Decode(c.Text, 0, code, length), c.Valid);
        EXPECT_EQ(length, c.Length);
        if (c.Valid) {
            EXPECT_EQ(code, c.Code);
        }
        EXPECT_EQ(Utf8CharLength(c.Text, 0), c.Length);
        EXPECT_EQ(Utf8CharCount(c.Text), c.Chars);
        EXPECT_EQ(Utf8PrefixBytes(c.Text, 3).size(), c.PrefixOf3Bytes);
    }
    // Two characters here take 2 + 3 = 5 bytes, and the trailing "x" is dropped.
    EXPECT_EQ(Utf8PrefixChars("\xC3\xA9\xE6\x97\xA5x", 2), "\xC3\xA9\xE6\x97\xA5");
    // Asking for more characters than exist returns the whole text.
    EXPECT_EQ(Utf8PrefixChars("ab", 5), "ab");
    EXPECT_EQ(Utf8PrefixChars("ab", 0), "");
}

TEST(TTextUtilTest, FileNameRules)
{
    struct TCase
    {
        const char* Name;
        std::string Text;
        std::string Component;
    };
    const TCase cases[] = {
        {"blanks and controls trimmed", "\t \x01 Song \r\n", "Song"},
        {"forbidden characters and NUL", std::string("a:b*c\0d", 7), "a_b_c_d"},
        {"C0, DEL and C1 inside", "a\x1b" "b\x7f" "c\xC2\x85" "d", "a_b_c_d"},
        {"Latin-1 letter after C2 kept", "\xC2\xA0x\xC2\xBF", "\xC2\xA0x\xC2\xBF"},
        {"cut to 41 characters, then trimmed", std::string(40, 'x') + " tail", std::string(40, 'x')},
        {"only dots stay dots", " .. ", ".."},
        {"only blanks come out empty", "   ", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(NameComponent(c.Text), c.Component);
    }
    // A device location's extension: ':', '/' and '\\' all separate, and the extension is
    // cleaned like a name.
    const std::pair<std::string, std::string> extensions[] = {
        {":iPod_Control:Music:F00:ABCD.mp3", ".mp3"}, {":iPod_Control:Music:Dir.v2:track", ""},
        {"/iTunes_Control/Music/F01/X.M4A", ".M4A"},  {"Books\\Novel.epub", ".epub"},
        {"F00:a.tar.gz", ".gz"},                      {std::string("F00:a.m\x1b\0p", 10), ".m__p"},
        {"F00:a.b*c", ".b_c"},                        {"", ""},
    };
    for (const auto& [location, ext] : extensions)
        EXPECT_EQ(LocationExt(location), ext) << location;
    // The empty text counts as only dots.
    EXPECT_TRUE(OnlyDots(""));
    EXPECT_TRUE(OnlyDots("..."));
    EXPECT_FALSE(OnlyDots("..a"));
}

TEST(TErrorCodesTest, RetryCodesAndTheCodeOfAnException)
{
    // EIO and EAGAIN count as worth retrying; ENOSPC and 0 do not.
    EXPECT_TRUE(IsRetryCode(EIO));
    EXPECT_TRUE(IsRetryCode(EAGAIN));
    EXPECT_FALSE(IsRetryCode(ENOSPC));
    EXPECT_FALSE(IsRetryCode(0));

    // The thrower runs inside a catch-all, and CodeOfCurrentException is called within the handler
    // where the exception is current. A result of 0 means nothing was thrown.
    const auto codeOf = [](auto AThrow) {
        try {
            AThrow();
        } catch (...) {
            return CodeOfCurrentException();
        }
        return 0;
    };
    EXPECT_EQ(codeOf([] { throw std::bad_alloc(); }), ENOMEM);
    EXPECT_EQ(codeOf([] { throw std::system_error(ENOSPC, std::generic_category()); }), ENOSPC);
    // A system_error carrying 0 still maps to EIO, so a caught exception never reports success.
    EXPECT_EQ(codeOf([] { throw std::system_error(0, std::generic_category()); }), EIO);
    // Anything that is not bad_alloc or system_error, even a thrown int, maps to EIO.
    EXPECT_EQ(codeOf([] { throw std::runtime_error("x"); }), EIO);
    EXPECT_EQ(codeOf([] { throw 42; }), EIO);
}

TEST(TMemoryStreamTest, WritesAtPositionAndReadsToEnd)
{
    TMemoryStream stream;
    stream.Write("header--", 8);
    stream.SetPosition(6);
    // Writing 4 bytes at position 6 of 8 overwrites bytes 6 and 7 and appends 8 and 9, giving size
    // 10 with the position at the end.
    stream.Write("XYZW", 4); // overwrites two bytes and grows by two
    EXPECT_EQ(stream.Size(), 10u);
    EXPECT_EQ(stream.Position(), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size()), "headerXYZW");

    char buffer[16] = {};
    stream.SetPosition(8);
    // From position 8 only 2 of the 10 bytes remain, so a 16-byte read returns 2, and the next
    // read returns 0.
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ZW");
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 0u);
    // Cutting the size below the position pulls the position back to the new size, 4.
    stream.SetSize(4);
    EXPECT_EQ(stream.Position(), 4u);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_EQ(stream.Position(), 0u);
}

} // namespace
} // namespace melodrift
