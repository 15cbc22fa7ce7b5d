#include "core/common/WindowReader.h"

#include "support/DeviceTreeWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace melodrift::test {
namespace {

class TWindowReaderTest : public testing::Test
{
protected:
    // A file of ASize pattern bytes, open for reading.
    int Open(std::size_t ASize)
    {
        FBytes = PatternBytes(ASize, 7);
        FPath = TDeviceTreeWriter(FTemp.Path(), false).WriteFile("data", FBytes);
        FFd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
        return FFd;
    }
    ~TWindowReaderTest() override
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    std::string Read(TWindowReader& AReader, std::size_t AOffset, std::size_t ACount)
    {
        return std::string(reinterpret_cast<const char*>(AReader.At(AOffset, ACount)), ACount);
    }

    TTempDir FTemp;
    std::string FBytes;
    std::string FPath;
    int FFd = -1;
};

// Reads forward, backward, across window borders and larger than a window give the file's bytes.
TEST_F(TWindowReaderTest, EveryReadGivesTheFilesBytes)
{
    TWindowReader reader(Open(1000), 1000, 16);
    const std::pair<std::size_t, std::size_t> reads[] = {
        {0, 4}, {12, 8}, {16, 16}, {40, 100}, {3, 1}, {995, 5}, {1000, 0}, {500, 16}, {0, 1000},
    };
    for (const auto& [offset, count] : reads)
        EXPECT_EQ(Read(reader, offset, count), FBytes.substr(offset, count)) << offset << "+" << count;
    EXPECT_EQ(reader.U32(16), TWindowReader::Le32(reinterpret_cast<const std::uint8_t*>(FBytes.data() + 16)));
}

TEST_F(TWindowReaderTest, ReadsPastTheEndThrow)
{
    TWindowReader reader(Open(100), 100, 16);
    EXPECT_THROW(reader.At(97, 4), TShortRead);
    EXPECT_THROW(reader.At(101, 0), TShortRead);
    EXPECT_THROW(reader.At(0, SIZE_MAX), TShortRead);
    EXPECT_EQ(Read(reader, 96, 4), FBytes.substr(96, 4));

    const std::uint8_t bytes[] = {1, 2, 3};
    TWindowReader memory(bytes, sizeof(bytes));
    EXPECT_EQ(memory.U8(2), 3);
    EXPECT_THROW(memory.At(1, 3), TShortRead);
}

// A file that shrinks while it is walked ends where it now ends; one that cannot be read at all
// is an error of its own.
TEST_F(TWindowReaderTest, AShrunkOrUnreadableFile)
{
    TWindowReader reader(Open(1000), 1000, 16);
    EXPECT_EQ(Read(reader, 0, 8), FBytes.substr(0, 8));
    ASSERT_EQ(::truncate(FPath.c_str(), 600), 0);
    EXPECT_EQ(Read(reader, 590, 10), FBytes.substr(590, 10));
    EXPECT_THROW(reader.At(595, 10), TShortRead);
    EXPECT_EQ(reader.Size(), 600u);

    const int folder = ::open(FTemp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    TWindowReader unreadable(folder, 100, 16);
    EXPECT_THROW(unreadable.At(0, 4), TFileReadError);
    ::close(folder);
}

} // namespace
} // namespace melodrift::test
