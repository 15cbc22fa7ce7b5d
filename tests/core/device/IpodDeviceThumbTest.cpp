// Positioned reads from one open thumbnail file: the piece is appended after the bitmap header
// the caller wrote, the stream is rewound, and a short or failed read fails.
#include "DeviceKinds.h"

#include <filesystem>

namespace melodrift::test {
namespace {

// Stands in for the bitmap header the caller wrote: each read must keep these bytes in front and
// append after them.
constexpr std::size_t cHeaderSize = 66;
// Size of the thumbnail file the reads come from.
constexpr std::size_t cFileSize = 4096;

class TIpodDeviceThumbTest : public TDeviceKindTest
{
protected:
    void SetUp() override
    {
        TDeviceKindTest::SetUp();
        // Each session kind reads the same pattern (seed 3) from Photos/Thumbs/F1019_1.ithmb.
        Tree().WriteFile("Photos/Thumbs/F1019_1.ithmb", PatternBytes(cFileSize, 3));
    }

    static TMemoryStream WithHeader()
    {
        TMemoryStream stream;
        const std::string header(cHeaderSize, 'H');
        stream.Write(header.data(), header.size());
        // The stream's position is left after the header, where the read appends.
        return stream;
    }
    static std::string Text(const TMemoryStream& AStream)
    {
        return std::string(reinterpret_cast<const char*>(AStream.Data()), AStream.Size());
    }
    static std::string Expected(std::size_t AOffset, std::size_t ACount, std::uint8_t ASeed = 3)
    {
        // The header followed by the requested slice of the file, e.g. offset 200 and count 100
        // give bytes 200 to 299.
        return std::string(cHeaderSize, 'H') + PatternBytes(cFileSize, ASeed).substr(AOffset, ACount);
    }
};

TEST_P(TIpodDeviceThumbTest, PiecesFollowTheHeader)
{
    TIpodDevice& session = Connect();
    // 1024 is the largest count any read may ask for.
    ASSERT_TRUE(session.OpenThumbFile("F1019_1", 1024));
    struct TCase
    {
        std::size_t Count;
        std::int64_t Offset;
    };
    // Any order, one open file: the preview loader reads one piece per photo.
    const TCase cases[] = {{100, 200}, {1024, 0}, {96, 4000}, {1, 4095}, {512, 1024}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Offset);
        TMemoryStream stream = WithHeader();
        ASSERT_TRUE(session.ReadThumbData(static_cast<std::uint32_t>(c.Count), stream, c.Offset));
        // The stream is rewound to its start after each read.
        EXPECT_EQ(stream.Position(), 0u);
        EXPECT_EQ(stream.Size(), cHeaderSize + c.Count);
        EXPECT_EQ(Text(stream), Expected(static_cast<std::size_t>(c.Offset), c.Count));
    }
    session.CloseThumbFile();
    // A second close does no harm.
    session.CloseThumbFile();
    TMemoryStream stream = WithHeader();
    // With no file open, the read fails and leaves only the header.
    EXPECT_FALSE(session.ReadThumbData(10, stream, 0));
    EXPECT_EQ(stream.Position(), 0u);
    EXPECT_EQ(stream.Size(), cHeaderSize);
    // Open again after a close.
    ASSERT_TRUE(session.OpenThumbFile("F1019_1", 64));
    EXPECT_TRUE(session.ReadThumbData(64, stream, 10));
    // None of these reads logged anything.
    EXPECT_EQ(Logged(), "");
}

TEST_P(TIpodDeviceThumbTest, ShortOrFailedReadsFail)
{
    TIpodDevice& session = Connect();
    ASSERT_TRUE(session.OpenThumbFile("F1019_1", 1024));
    struct TCase
    {
        const char* Name;
        std::uint32_t Count;
        std::int64_t Offset;
        const char* ClassicLog; // the line a classic iPod logs, "" for none
    };
    // 4050 + 100 passes the 4096-byte end, so only 46 bytes are there; offsets beyond the file or
    // below zero fail at the seek.
    const TCase cases[] = {
        {"past the end", 100, 4050, ""},
        {"beyond the file", 100, 10000, "Seek error"},
        {"negative offset", 100, -1, "Seek error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string before = Logged();
        TMemoryStream stream = WithHeader();
        EXPECT_FALSE(session.ReadThumbData(c.Count, stream, c.Offset));
        EXPECT_EQ(stream.Position(), 0u);
        // A classic iPod may keep part of a short read, so only the header is checked.
        ASSERT_GE(stream.Size(), cHeaderSize);
        EXPECT_EQ(Text(stream).substr(0, cHeaderSize), std::string(cHeaderSize, 'H'));
        const std::string added = Logged().substr(before.size());
        if (IsIos()) {
            // Nothing of a failed read is handed on.
            EXPECT_EQ(stream.Size(), cHeaderSize);
            // On iOS each failure logs a line starting with "\r\nIos: " followed by the device's
            // error.
            EXPECT_EQ(added.rfind("\r\nIos: ", 0), 0u) << added;
        } else if (*c.ClassicLog != '\0') {
            EXPECT_EQ(added, std::string("\r\n") + c.ClassicLog);
        }
    }
    // The file stays usable after a failed read.
    TMemoryStream stream = WithHeader();
    // A later read from offset 0 succeeds after the failures.
    EXPECT_TRUE(session.ReadThumbData(100, stream, 0));
    EXPECT_EQ(Text(stream), Expected(0, 100));
}

TEST_P(TIpodDeviceThumbTest, InjectedDeviceErrors)
{
    if (!IsIos())
        GTEST_SKIP() << "errors are injected through the simulated device";
    TIpodDevice& session = Connect();
    ASSERT_TRUE(session.OpenThumbFile("F1019_1", 1024));
    struct TCase
    {
        const char* Name;
        TSimFaults Faults;
        const char* Line;
    };
    TSimFaults seek;
    seek.SeekError = true;
    TSimFaults read;
    // 0 fails the read at once; 50 fails it part-way, and the bytes read before the error must not
    // reach the stream either.
    read.ReadErrorAfter = 0;
    TSimFaults partial;
    partial.ReadErrorAfter = 50;
    const TCase cases[] = {
        {"seek error", seek, "\r\nIos: 20"},
        {"read error", read, "\r\nIos: 4"},
        {"read error part-way", partial, "\r\nIos: 4"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetFaults(c.Faults);
        const std::string before = Logged();
        TMemoryStream stream = WithHeader();
        EXPECT_FALSE(session.ReadThumbData(100, stream, 0));
        EXPECT_EQ(stream.Position(), 0u);
        EXPECT_EQ(Text(stream), std::string(cHeaderSize, 'H'));
        EXPECT_EQ(Logged().substr(before.size()), c.Line);
        // Faults are cleared after each case so they cannot carry into the next one.
        SetFaults(TSimFaults{});
    }
    // A read larger than the buffer given at opening is refused as well.
    TMemoryStream stream = WithHeader();
    // 1025 exceeds the 1024 given at opening.
    EXPECT_FALSE(session.ReadThumbData(1025, stream, 0));
    EXPECT_EQ(stream.Size(), cHeaderSize);
}

TEST_P(TIpodDeviceThumbTest, FileInEitherFolder)
{
    // The only thumbnail file now sits in PhotoData/Thumbnails, with seed 8.
    Tree().WriteFile("PhotoData/Thumbnails/3309.ithmb", PatternBytes(cFileSize, 8));
    std::filesystem::remove_all(Tree().Root() + "/Photos");
    TIpodDevice& session = Connect();
    if (IsIos()) {
        // Without /Photos/Thumbs/ the name already carries its extension.
        ASSERT_TRUE(session.OpenThumbFile("3309.ithmb", 256));
        TMemoryStream stream = WithHeader();
        ASSERT_TRUE(session.ReadThumbData(256, stream, 128));
        EXPECT_EQ(Text(stream), Expected(128, 256, 8));
        EXPECT_EQ(Logged(), "");
        // F1019_1 is gone along with Photos, so opening it fails and logs an Ios line.
        EXPECT_FALSE(session.OpenThumbFile("F1019_1", 256));
        EXPECT_EQ(Logged().rfind("\r\nIos: ", 0), 0u) << Logged();
    } else {
        // A classic iPod looks only in Photos/Thumbs and logs the name it missed.
        EXPECT_FALSE(session.OpenThumbFile("3309.ithmb", 256));
        EXPECT_EQ(Logged(), "\r\nFile not found: 3309.ithmb");
        TMemoryStream stream = WithHeader();
        // Nothing is open after the failed open, so the read fails.
        EXPECT_FALSE(session.ReadThumbData(10, stream, 0));
    }
}

TEST_P(TIpodDeviceThumbTest, ClassicNamesIgnoreCase)
{
    if (IsIos())
        GTEST_SKIP() << "an iOS device looks names up itself";
    std::filesystem::remove_all(Tree().Root() + "/Photos");
    Tree().WriteFile("photos/THUMBS/f1019_1.ITHMB", PatternBytes(cFileSize, 3));
    TIpodDevice& session = Connect();
    // A classic iPod matches folder, file and extension names regardless of case.
    ASSERT_TRUE(session.OpenThumbFile("F1019_1", 128));
    TMemoryStream stream = WithHeader();
    EXPECT_TRUE(session.ReadThumbData(128, stream, 7));
    EXPECT_EQ(Text(stream), Expected(7, 128));
}

// Every thumbnail test runs once for each session kind, named by KindName.
INSTANTIATE_TEST_SUITE_P(Kinds, TIpodDeviceThumbTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
