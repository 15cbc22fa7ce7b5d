// Damaged Photo Databases: each ends in the described log line and result, with what was read
// before the damage kept; none crashes, hangs or allocates without bound.
#include "core/photo/IpodPhotoDb.h"
#include "support/ItunesDbWriter.h"
#include "support/PhotoDbWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace melodrift::test {
namespace {

// Three nano images and two albums, every section in the usual order.
std::string SoundDatabase()
{
    TPhotoDbWriter writer;
    writer.WriteThumbFiles = false;
    for (std::uint32_t id = 1; id <= 3; ++id)
        writer.AddDeviceImage(id, TPhotoDevice::pdNano);
    writer.AddAlbum("All");
    writer.AddAlbum("Some", {3, 1});
    return writer.Build();
}

struct TRead
{
    bool Result = false;
    std::string Log;
    int Photos = 0;
    int Albums = 0;
    std::int32_t CellWidth = 0;
};

TRead Read(const std::string& ABytes)
{
    TMemoryStream stream;
    stream.Write(ABytes.data(), ABytes.size());
    stream.SetPosition(0);
    TIpodPhotoDb db(nullptr, false);
    TRead read;
    read.Result = db.ReadPhotoDatabaseStream(stream);
    read.Log = db.Log();
    read.Photos = db.Photos().Count();
    read.Albums = db.Albums().Count();
    read.CellWidth = db.Photos().PreviewWidth();
    // The counters still describe the items.
    std::int32_t checked = 0;
    for (int i = 0; i < db.Photos().Count(); ++i)
        checked += db.Photos().Items(i).FChecked ? 1 : 0;
    EXPECT_EQ(db.Photos().CheckedCount(), checked);
    return read;
}

// Offset of the ANth chunk with ATag.
std::size_t Tag(const std::string& ABytes, const char* ATag, int ANth = 0)
{
    const std::size_t at = FindTag(ABytes, ATag, ANth);
    EXPECT_NE(at, std::string::npos) << ATag << " " << ANth;
    return at;
}

void Retag(std::string& ABytes, std::size_t AAt)
{
    ABytes.replace(AAt, 4, "XXXX");
}

struct TDamageCase
{
    const char* Name;
    std::function<void(std::string&)> Damage;
    bool Result;
    const char* Log;
    int Photos;
    int Albums;
};

class TPhotoDatabaseMalformedTest : public testing::TestWithParam<TDamageCase>
{
};

TEST_P(TPhotoDatabaseMalformedTest, EndsInTheDescribedLineAndResult)
{
    std::string bytes = SoundDatabase();
    GetParam().Damage(bytes);
    const TRead read = Read(bytes);
    EXPECT_EQ(read.Result, GetParam().Result);
    EXPECT_EQ(read.Log, GetParam().Log);
    EXPECT_EQ(read.Photos, GetParam().Photos);
    EXPECT_EQ(read.Albums, GetParam().Albums);
}

// Image ids 1..3. The mhods in file order: four per image (the 1023 container, its file name,
// the 1032 container, its file name), then the names of the albums "All" (12) and "Some" (13).
INSTANTIATE_TEST_SUITE_P(
    Cases, TPhotoDatabaseMalformedTest,
    testing::Values(
        TDamageCase{"Sound", [](std::string&) {}, true, "", 3, 2},
        TDamageCase{"NoMhfd", [](std::string& ABytes) { Retag(ABytes, 0); }, false, "\r\nMHFD Err", 0, 0},
        TDamageCase{"MhfdInAnyCase", [](std::string& ABytes) { ABytes.replace(0, 4, "MHFD"); }, true, "", 3,
                    2},
        TDamageCase{"ShorterThanTheMhfdHeader", [](std::string& ABytes) { ABytes.resize(20); }, false,
                    "\r\nMHFD Err", 0, 0},
        TDamageCase{"Empty", [](std::string& ABytes) { ABytes.clear(); }, false, "\r\nMHFD Err", 0, 0},
        TDamageCase{"NoMhli", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhli")); }, false,
                    "\r\nMHLI Err", 0, 0},
        TDamageCase{"FirstImageNoMhii", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhii")); },
                    false, "\r\nGet info: MHII err", 0, 0},
        TDamageCase{"FirstImageNoMhod", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhod")); },
                    false, "\r\nGet info: MHOD", 0, 0},
        TDamageCase{"FirstImageNoMhni", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhni", 1)); },
                    false, "\r\nGet info: MHNI", 0, 0},
        // The list ends at a damaged image; what was read stays and the albums are read.
        TDamageCase{"SecondImageNoMhii", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhii", 1)); },
                    true, "\r\nMHII Err", 1, 2},
        // The image ends there and stays as far as it was read.
        TDamageCase{"SecondImageNoMhod", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhod", 4)); },
                    true, "\r\nMHOD photo err", 3, 2},
        // The image ends there and lacks a reference: dropped.
        TDamageCase{"SecondImageNoMhni", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhni", 3)); },
                    true, "\r\nMHNI error", 2, 2},
        TDamageCase{"NoMhla", [](std::string& ABytes) { Retag(ABytes, Tag(ABytes, "mhla")); }, true,
                    "\r\nMHLA Err", 3, 0},
        // More images announced than there are: the list runs into the album section.
        TDamageCase{"ImageCountTooHigh",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhli") + 8, 0xFFFFFFFFu); }, true,
                    "\r\nMHII Err", 3, 2},
        // Zero lengths end their walk instead of standing still.
        TDamageCase{"ZeroImageLength",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhii") + 8, 0); }, true, "", 1, 2},
        TDamageCase{"ZeroMhodLength",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhod", 4) + 8, 0); }, true, "", 2,
                    2},
        TDamageCase{"ZeroSectionLength",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhsd") + 8, 0); }, true, "", 3, 0},
        TDamageCase{"ZeroAlbumLength",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhba") + 8, 0); }, true, "", 3, 1},
        TDamageCase{"ZeroAlbumItemLength",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhia") + 8, 0); }, true, "", 3, 2},
        TDamageCase{"SectionCountTooHigh", [](std::string& ABytes) { PutLe32(ABytes, 20, 0x7FFFFFFF); }, true,
                    "", 3, 2},
        TDamageCase{"NegativeSectionCount", [](std::string& ABytes) { PutLe32(ABytes, 20, 0xFFFFFFFFu); },
                    false, "", 0, 0},
        TDamageCase{"SectionPastTheEnd", [](std::string& ABytes) { PutLe32(ABytes, 4, 0x7FFFFFF0); }, false,
                    "", 0, 0},
        TDamageCase{"MhodCountTooHigh",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhii", 2) + 12, 0xFFFFFFFFu); },
                    true, "", 3, 2},
        // Lengths that lead past the end of the data read as chunks that are not there.
        TDamageCase{"MhniPastTheEnd",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhod", 4) + 4, 0xFFFFFF00u); },
                    true, "\r\nMHNI error", 2, 2},
        TDamageCase{"ImageListPastTheEnd",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhli") + 4, 0xFFFFFF00u); }, false,
                    "\r\nGet info: MHII err", 0, 0},
        // A thumbnail-file name longer than the data: no name, so no export picture.
        TDamageCase{"FileNamePastTheEnd",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhod", 5) + 24, 0xFFFFFFF0u); },
                    true, "", 2, 2},
        TDamageCase{"AlbumNamePastTheEnd",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhod", 13) + 24, 0x7FFFFFFF); },
                    true, "", 3, 1},
        TDamageCase{"AlbumCountTooHigh",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhla") + 8, 0xFFFFFFFFu); }, true,
                    "", 3, 2},
        TDamageCase{"AlbumItemCountTooHigh",
                    [](std::string& ABytes) { PutLe32(ABytes, Tag(ABytes, "mhba", 1) + 16, 0xFFFFFFFFu); },
                    true, "", 3, 2},
        TDamageCase{"CutInTheAlbums", [](std::string& ABytes) { ABytes.resize(Tag(ABytes, "mhia") + 10); },
                    true, "", 3, 2},
        // The last image's header is there, its children are not: it stays as far as it was read.
        TDamageCase{"CutInTheImages", [](std::string& ABytes) { ABytes.resize(Tag(ABytes, "mhii", 2) + 60); },
                    true, "\r\nMHOD photo err", 3, 0}),
    [](const testing::TestParamInfo<TDamageCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(TPhotoDatabaseCutTest, EveryPrefixOfADatabaseReadsWithoutFault)
{
    const std::string bytes = SoundDatabase();
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const TRead read = Read(bytes.substr(0, size));
        EXPECT_LE(read.Photos, 3) << size;
        EXPECT_LE(read.Albums, 2) << size;
    }
    EXPECT_TRUE(Read(bytes).Result);
}

TEST(TPhotoDatabaseCutTest, EveryFlippedByteReadsWithoutFault)
{
    const std::string bytes = SoundDatabase();
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(value);
            Read(damaged);
        }
    }
}

// Chunks that overlap by claiming a length of 1 would make the walks run over every byte for
// every chunk; a crafted file of a few hundred KB must still end at once with bounded memory.
TEST(TPhotoDatabaseCutTest, OverlappingChunksEndQuickly)
{
    TPhotoDbWriter writer;
    writer.WriteThumbFiles = false;
    writer.AddDeviceImage(1, TPhotoDevice::pdNano);
    TPhotoDbAlbum& album = writer.AddAlbum("All", {});
    for (std::uint32_t i = 0; i < 10000; ++i)
        album.ImageIds.push_back(1);
    std::string bytes = writer.Build();
    // Every album item says it is 1 byte long, and the album list announces countless albums
    // each 1 byte long: each would walk (nearly) all items again.
    for (int i = 0; i < 10000; ++i)
        PutLe32(bytes, Tag(bytes, "mhia", i) + 8, 1);
    PutLe32(bytes, Tag(bytes, "mhba") + 16, 0xFFFFFFFFu);
    PutLe32(bytes, Tag(bytes, "mhba") + 8, 1);
    PutLe32(bytes, Tag(bytes, "mhla") + 8, 0xFFFFFFFFu);
    PutLe32(bytes, Tag(bytes, "mhli") + 8, 0xFFFFFFFFu);

    const auto start = std::chrono::steady_clock::now();
    const TRead read = Read(bytes);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_TRUE(read.Result);
    EXPECT_EQ(read.Log, "\r\nMHII Err");
    EXPECT_EQ(read.Photos, 1);
}

} // namespace
} // namespace melodrift::test
