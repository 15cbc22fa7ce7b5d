/*
 * Checks TIpodMusicDb on its own, with no session: the defaults of a fresh object, how AddLog
 * builds the log text, what ClearTracks resets, how a location's extension picks a media kind, and
 * how lengths and byte counts become text. The size text is compared with TIpodDevice::SizeToText
 * over dense ranges around each unit's border and over a geometric sweep of byte counts, so the
 * two can never drift apart.
 */
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"

#include <gtest/gtest.h>

namespace melodrift {
namespace {

TEST(TMusicDbTest, FreshObjectAndLog)
{
    // A null session is enough here, because none of these checks reads a device.
    TIpodMusicDb db(nullptr);
    EXPECT_EQ(db.Log(), "");
    EXPECT_EQ(db.FDestFolder, "");
    EXPECT_EQ(db.FOrganize, 1);
    EXPECT_EQ(db.TotalSize(), 0);
    EXPECT_FALSE(db.FCancel);
    EXPECT_TRUE(db.FHasMaster);
    EXPECT_EQ(db.Tracks().Count(), 0);
    EXPECT_EQ(db.Tracks().CheckedCount(), 0);
    EXPECT_EQ(db.Tracks().CheckedSize(), 0);
    EXPECT_EQ(db.PlayLists().Count(), 0);

    db.AddLog("first");
    db.AddLog("second");
    // Each AddLog puts "\r\n" before its text, so the log starts with a line break and never ends
    // with one.
    EXPECT_EQ(db.Log(), "\r\nfirst\r\nsecond");
}

TEST(TMusicDbTest, ClearTracksZeroesCountersAndTotal)
{
    TIpodMusicDb db(nullptr);
    TTrackItem& track = db.Tracks().Add();
    track.SetFresh();
    track.FSize = 500;
    // The checked counters and the total are set by their own calls; the assertions below show
    // that ClearTracks zeroes all three along with the track list.
    db.Tracks().CountChecked(500);
    db.AddToTotal(500);
    db.PlayLists().Add();
    db.ClearTracks();
    EXPECT_EQ(db.Tracks().Count(), 0);
    EXPECT_EQ(db.Tracks().CheckedCount(), 0);
    EXPECT_EQ(db.Tracks().CheckedSize(), 0);
    EXPECT_EQ(db.TotalSize(), 0);
    EXPECT_EQ(db.PlayLists().Count(), 1) << "only the tracks are emptied";
}

TEST(TMusicDbTest, MediaKindOfTheLocationsExtension)
{
    struct TCase
    {
        const char* Location;
        TMediaKind Kind;
    };
    // The kind comes from the text after the last dot, matched without regard to case. A location
    // with no dot, or with an extension that names no kind, stays audio.
    const TCase cases[] = {
        {":iPod_Control:Music:F00:ABCD.mp3", TMediaKind::mkAudio},
        {":iPod_Control:Music:F00:ABCD.M4A", TMediaKind::mkAudio},
        {":iPod_Control:Music:F01:X.MP4", TMediaKind::mkVideo},
        {"iTunes_Control/Music/F01/X.m4v", TMediaKind::mkVideo},
        {":iPod_Control:Music:F01:X.Mov", TMediaKind::mkVideo},
        {"Books/Novel.epub", TMediaKind::mkBook},
        {"Books/Paper.PDF", TMediaKind::mkBook},
        {":iTunes_Control:Ringtones:Bell.m4r", TMediaKind::mkRingtone},
        {":iPod_Control:Music:F02:X.wav", TMediaKind::mkAudio},
        {"", TMediaKind::mkAudio},
        {"noextension", TMediaKind::mkAudio},
        {".m4r", TMediaKind::mkRingtone},
        // A "/" does not end the search: the extension is ".Book/content", so no kind.
        {"Books/My.Book/content", TMediaKind::mkAudio},
        // Only the last dot counts, and ".m4v/x" is not ".m4v".
        {"Books/My.epub/x.m4v/x", TMediaKind::mkAudio},
        {"Music/Dir.m4v/Track", TMediaKind::mkAudio},
        // A "\" or ":" after the last dot: no extension.
        {"F00\\ABCD", TMediaKind::mkAudio},
        {"X.m4v\\ABCD", TMediaKind::mkAudio},
        {":iPod_Control:Music.m4v:F00:ABCD", TMediaKind::mkAudio},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TIpodMusicDb::MediaKindOfExt(c.Location), c.Kind) << c.Location;
}

TEST(TMusicDbTest, FormatLengthAndSize)
{
    struct TCase
    {
        std::uint32_t Milliseconds;
        const char* Text;
    };
    // Below an hour the text is m:ss, and from 3,600,000 ms it is h:mm:ss, with fractions of a
    // second dropped. For example, 3661000 ms is 3661 s, which is 1 h 1 min 1 s, giving "1:01:01".
    // Hours never wrap at 24: 0xFFFFFFFF ms is 4294967 s, which is 1193 h, 2 min and 47 s.
    const TCase cases[] = {
        {0, "0:00"},
        {999, "0:00"},
        {59999, "0:59"},
        {61000, "1:01"},
        {599999, "9:59"},
        {3599999, "59:59"},
        {3600000, "1:00:00"},
        {3661000, "1:01:01"},
        {36000000 * 10u, "100:00:00"},
        {0xFFFFFFFFu, "1193:02:47"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TIpodMusicDb::FormatLength(c.Milliseconds), c.Text) << c.Milliseconds;

    TIpodMusicDb db(nullptr);
    for (const std::int64_t bytes : {0LL, 1023LL, 1048576LL, 5'000'000'000LL})
        EXPECT_EQ(db.FormatSize(bytes), TIpodDevice::SizeToText(bytes)) << bytes;
    // 1048576 bytes is exactly 1 MB, and it still shows two decimals.
    EXPECT_EQ(db.FormatSize(1048576), "1.00 MB");
    // Worked out in integers, the text rounds as the device's does, ties to even (128 bytes are
    // 0.125 KB), on both sides of each unit's border and far into every unit.
    EXPECT_EQ(db.FormatSize(128), "0.12 KB");
    // 384 bytes is 0.375 KB, and the tie goes to the even digit, giving 0.38.
    EXPECT_EQ(db.FormatSize(384), "0.38 KB");
    // The bases sit 3000 bytes below the KB/MB and MB/GB borders, so each range crosses a border.
    // Two more ranges start at 5 GB and at 2^53. ASSERT stops at the first mismatch, so one bad
    // range reports one byte count rather than thousands.
    for (const std::int64_t base : {0LL, 1048576LL - 3000, 1073741824LL - 3000, 5'000'000'000LL, 1LL << 53})
        for (std::int64_t bytes = base; bytes < base + 6000; ++bytes)
            ASSERT_EQ(db.FormatSize(bytes), TIpodDevice::SizeToText(bytes)) << bytes;
    // Each step is bytes*3+1, giving 1, 4, 13, 40 and so on. This passes through every unit in a
    // few dozen steps.
    for (std::int64_t bytes = 1; bytes < (std::int64_t{1} << 62); bytes = bytes * 3 + 1)
        ASSERT_EQ(db.FormatSize(bytes), TIpodDevice::SizeToText(bytes)) << bytes;
    // Even a negative count must give the same text as the device's.
    EXPECT_EQ(db.FormatSize(-5), TIpodDevice::SizeToText(-5));
}

} // namespace
} // namespace melodrift
