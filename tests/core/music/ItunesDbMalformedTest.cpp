// Damaged databases: every walk is bounded by the buffer, a chunk too short to step by ends its
// walk, and a read that runs short ends the whole read with the exception line. None of them
// may crash, hang or take memory out of proportion to the file.
#include "ItunesDbTest.h"

#include "support/DeviceTreeWriter.h"
#include "support/SimSession.h"

#include <functional>

namespace melodrift::test {
namespace {

// A length near the top of the 32-bit range. Written into a header or total length field, it makes
// offset plus length point far past any buffer, so the reader must notice the short read rather
// than trust the field.
constexpr std::uint32_t cHuge = 0xFFFFFFF0u;

// Three tracks (ids 1 to 3), the master playlist and "Mix" with tracks 1 and 2.
std::string SampleImage()
{
    // Every track shares one location, and track sizes are 1000 × id. The master is added before
    // "Mix", so the damage lambdas can reach "Mix" as the second mhyp and its chunks through
    // Inside.
    TItunesDbWriter writer;
    const char* titles[] = {"One", "Two", "Three"};
    for (std::uint32_t id = 1; id <= 3; ++id) {
        TItdbTrack& track = writer.AddTrack(id, titles[id - 1], ":iPod_Control:Music:F00:T.mp3");
        track.Album = "Album";
        track.Size = 1000 * id;
    }
    writer.AddMasterPlaylist("iPod");
    writer.AddPlaylist("Mix", {1, 2});
    return writer.Build();
}

// Offset of the first ATag at or after the ANth AWithin chunk.
std::size_t Inside(const std::string& AImage, std::string_view AWithin, int ANth, std::string_view ATag)
{
    // For example, Inside(image, "mhit", 1, "mhod") is the first string of the second track,
    // because the search for ATag starts at that track's offset.
    return AImage.find(ATag, FindTag(AImage, AWithin, ANth));
}

// The only two logs a damaged read may leave are none at all or exactly cReadExceptionLine.
enum class TLog : std::uint8_t { lgNone, lgException };

// Result is what ReadBytes must return, and Tracks and PlayLists are the model's counts
// afterwards. Check adds case-specific expectations.
struct TMalformedCase
{
    const char* Name;
    std::function<void(std::string&)> Damage;
    bool Result;
    int Tracks;
    int PlayLists;
    TLog Log;
    std::function<void(const TIpodMusicDb&)> Check = nullptr;
    bool DamageFile = false; // damage the file bytes, not the image before compression
};

// The offsets patched below follow the cases' own names. +4 is a chunk's header length and +8 its
// total length. +8 in mhlt/mhlp and +12 in mhit are counts, and +16 in mhyp is the entry count.
// Byte 20 of the image is the data set count. For example, "zero-length track" zeroes the second
// mhit's length, so the track walk ends after one track and still returns true with 1 track and 2
// playlists.
const TMalformedCase cCases[] = {
    {"truncated inside the second track",
     [](std::string& AImage) { AImage.resize(Inside(AImage, "mhit", 1, "mhod") + 50); }, false, 1, 0,
     TLog::lgException},
    {"truncated inside the playlists",
     [](std::string& AImage) { AImage.resize(FindTag(AImage, "mhip", 1) + 10); }, true, 3, 1,
     TLog::lgException, [](const TIpodMusicDb& ADb) { EXPECT_EQ(ADb.PlayLists().Items(0).FCount, 1); }},
    {"header shorter than 24 bytes", [](std::string& AImage) { AImage.resize(20); }, false, 0, 0,
     TLog::lgException, nullptr, true},
    {"empty file", [](std::string& AImage) { AImage.clear(); }, false, 0, 0, TLog::lgException, nullptr,
     true},

    {"zero-length data set", [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhsd") + 8, 0); },
     false, 0, 0, TLog::lgNone},
    {"zero-length track", [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhit", 1) + 8, 0); },
     true, 1, 2, TLog::lgNone},
    {"zero-length track string",
     [](std::string& AImage) { PutLe32(AImage, Inside(AImage, "mhit", 0, "mhod") + 8, 0); }, true, 3, 2,
     TLog::lgNone,
     [](const TIpodMusicDb& ADb) {
         // The zero-length string ends the first track's string walk, so its title and album stay
         // empty. The next track is still read whole.
         EXPECT_EQ(ADb.Tracks().Items(0).FTitle, "");
         EXPECT_EQ(ADb.Tracks().Items(0).FAlbum, "");
         EXPECT_EQ(ADb.Tracks().Items(1).FTitle, "Two");
     }},
    {"zero-length playlist string",
     [](std::string& AImage) { PutLe32(AImage, Inside(AImage, "mhyp", 1, "mhod") + 8, 0); }, true, 3, 2,
     TLog::lgNone,
     [](const TIpodMusicDb& ADb) {
         // The master keeps all three entries, while the damaged "Mix" loses both its name and its
         // entries, because its string walk ends before them.
         EXPECT_EQ(ADb.PlayLists().Items(0).FCount, 3);
         EXPECT_EQ(ADb.PlayLists().Items(1).FName, "");
         EXPECT_EQ(ADb.PlayLists().Items(1).FCount, 0);
     }},
    {"zero-length entry",
     [](std::string& AImage) { PutLe32(AImage, Inside(AImage, "mhyp", 1, "mhip") + 8, 0); }, true, 3, 2,
     TLog::lgNone,
     [](const TIpodMusicDb& ADb) {
         // Only the entry walk ends here: the name was read before it, so it survives.
         EXPECT_EQ(ADb.PlayLists().Items(1).FName, "Mix");
         EXPECT_EQ(ADb.PlayLists().Items(1).FCount, 0);
     }},
    {"zero-length playlist", [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhyp", 1) + 8, 0); },
     true, 3, 1, TLog::lgNone},
    {"chunk length too short to step by",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhit", 1) + 8, 11); }, true, 1, 2,
     TLog::lgNone},

    {"database header past the end", [](std::string& AImage) { PutLe32(AImage, 4, cHuge); }, false, 0, 0,
     TLog::lgException},
    {"data set header past the end",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhsd") + 4, cHuge); }, false, 0, 0,
     TLog::lgException},
    {"track list header past the end",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhlt") + 4, cHuge); }, false, 0, 0,
     TLog::lgException},
    {"track header past the end",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhit") + 4, cHuge); }, false, 0, 0,
     TLog::lgException},
    {"string past the end",
     [](std::string& AImage) { PutLe32(AImage, Inside(AImage, "mhit", 0, "mhod") + 28, cHuge); }, false, 0, 0,
     TLog::lgException},
    {"playlist header past the end",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhyp", 1) + 4, cHuge); }, true, 3, 2,
     TLog::lgException},

    {"huge data set count", [](std::string& AImage) { PutLe32(AImage, 20, 0xFFFFFFFFu); }, true, 3, 2,
     TLog::lgException},
    // The walk takes what follows the last track for one more (an mhit's tag is not checked)
    // and then runs out of data.
    {"huge track count",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhlt") + 8, 0xFFFFFFFFu); }, false, 4, 0,
     TLog::lgException},
    {"huge string count",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhit") + 12, 0xFFFFFFFFu); }, true, 3, 2,
     TLog::lgNone},
    {"huge playlist count",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhlp") + 8, 0xFFFFFFFFu); }, true, 3, 2,
     TLog::lgException},
    {"huge entry count",
     [](std::string& AImage) { PutLe32(AImage, FindTag(AImage, "mhyp", 1) + 16, 0xFFFFFFFFu); }, true, 3, 2,
     TLog::lgException, [](const TIpodMusicDb& ADb) { EXPECT_EQ(ADb.PlayLists().Items(1).FCount, 2); }},
};

// Each case runs once per database form, plain iTunesDB and compressed iTunesCDB.
class TItunesDbMalformedTest : public testing::TestWithParam<TDbForm>
{
};

TEST_P(TItunesDbMalformedTest, DamagedDatabasesEndInALogLine)
{
    const std::string sample = SampleImage();
    for (const TMalformedCase& c : cCases) {
        SCOPED_TRACE(c.Name);
        std::string bytes = sample;
        // File-level damage is applied after InForm so that the compressed form's bytes themselves
        // are truncated or emptied. Other damage goes into the image before compression.
        if (c.DamageFile) {
            bytes = InForm(bytes, GetParam());
            c.Damage(bytes);
        } else {
            c.Damage(bytes);
            bytes = InForm(bytes, GetParam());
        }
        TIpodMusicDb db(nullptr);
        EXPECT_EQ(ReadBytes(db, bytes, GetParam()), c.Result);
        EXPECT_EQ(db.Tracks().Count(), c.Tracks);
        EXPECT_EQ(db.PlayLists().Count(), c.PlayLists);
        // Anything short of these two exact strings, such as a second log line, fails the case.
        EXPECT_EQ(db.Log(), c.Log == TLog::lgException ? cReadExceptionLine : "");
        // Whatever was read stays consistent: every track in the model is counted.
        EXPECT_EQ(db.Tracks().CheckedCount(), db.Tracks().Count());
        // Check is skipped after a failure because it indexes items, such as Items(1), that may
        // not exist when the counts were wrong.
        if (c.Check && !HasFailure())
            c.Check(db);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, TItunesDbMalformedTest,
                         testing::Values(TDbForm::dfItunesDb, TDbForm::dfItunesCdb), FormName);

TEST(TItunesDbCompressedTest, DamagedZlibStreams)
{
    // Two hundred tracks make a body large enough that cutting its compressed stream in half still
    // leaves a realistic partial stream.
    TItunesDbWriter writer;
    for (std::uint32_t id = 1; id <= 200; ++id)
        writer.AddTrack(id, "Track " + std::to_string(id),
                        ":iPod_Control:Music:F00:T" + std::to_string(id) + ".mp3");
    const std::string image = writer.Build();
    // The database header is kept as plain bytes, and CompressCdbBody compresses only what follows
    // MhbdHeaderLength. The garbage case therefore keeps a valid header and spoils just the body.
    const std::string header = image.substr(0, writer.MhbdHeaderLength);
    const std::string good = CompressCdbBody(image, writer.MhbdHeaderLength);

    // A body that inflates past 64 times its size: refused before it is all in memory.
    const std::string bomb = CompressCdbBody(header + std::string(8u << 20, '\0'), writer.MhbdHeaderLength);
    // This proves the bomb really exceeds the ratio: 8 MiB is 8,388,608 bytes, so the compressed
    // body must be under 131,072 bytes for its inflated size to pass 64 times its own.
    ASSERT_LT(bomb.size() * 64, 8u << 20);
    // A body that is not zlib at all, and one cut in the middle.
    const std::string garbage = header + std::string(4000, '\x5A');
    // The cut keeps the whole header and half of the compressed body.
    const std::string cut = good.substr(0, header.size() + (good.size() - header.size()) / 2);

    for (const std::string* bytes : {&bomb, &garbage, &cut}) {
        TIpodMusicDb db(nullptr);
        EXPECT_FALSE(ReadBytes(db, *bytes, TDbForm::dfItunesCdb));
        EXPECT_EQ(db.Log(), cReadExceptionLine);
        // None of the damaged streams may yield the complete library.
        EXPECT_LT(db.Tracks().Count(), 200);
    }
    TIpodMusicDb db(nullptr);
    EXPECT_TRUE(ReadBytes(db, good, TDbForm::dfItunesCdb));
    EXPECT_EQ(db.Tracks().Count(), 200);
    EXPECT_EQ(db.Log(), "");
}

// A classic session with a database cut inside an entry. The tracks are all read, so ReadITunesDb
// returns true, yet the log must still carry the exception line.
TEST(TItunesDbLogTest, ExceptionLineCarriesTheSessionLog)
{
    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("ipod"), false);
    tree.MakeSkeleton();
    std::string image = SampleImage();
    // The master's three entries are mhip 0 to 2, so mhip 4 is the second and last entry of "Mix".
    image.resize(FindTag(image, "mhip", 4) + 10); // inside the last entry of "Mix"
    tree.WriteFile(tree.ItunesFolder() + "iTunesDB", image);
    TClassicSession session(tree.Root());
    session.Session->AddLog("earlier session line");
    TIpodMusicDb db(session.Session.get());
    EXPECT_TRUE(db.ReadITunesDb());
    // The exception line comes first and the session's earlier log follows it whole.
    EXPECT_EQ(db.Log(), cReadExceptionLine + session.Session->Log());
    EXPECT_NE(db.Log().find("earlier session line"), std::string::npos);
}

} // namespace
} // namespace melodrift::test
