#include "core/music/TrackList.h"

#include <gtest/gtest.h>

#include <vector>

namespace melodrift {
namespace {

// A loaded library: every track appended checked and counted, as the readers do.
void AddLoaded(TTrackList& AList, std::uint64_t AId, std::int64_t ASize)
{
    TTrackItem& track = AList.Add();
    track.SetFresh();
    track.FId = AId;
    track.FSize = ASize;
    AList.CountChecked(ASize);
}

int ScanForId(const TTrackList& AList, std::uint64_t AId)
{
    for (int i = 0; i < AList.Count(); ++i)
        if (AList.Items(i).FId == AId)
            return i;
    return -1;
}

TEST(TrackListTest, AddGivesEmptyItemsAndSetFreshOnlyTheFreshValues)
{
    TTrackList list;
    TTrackItem& first = list.Add();
    TTrackItem& second = list.Add();
    EXPECT_EQ(first.Index(), 0);
    EXPECT_EQ(second.Index(), 1);
    EXPECT_FALSE(second.FChecked);
    EXPECT_EQ(second.FITunesSourceId, 0);
    EXPECT_EQ(second.FState, TTransferState::tsNone);

    second.FId = 42;
    second.FTitle = "Kept";
    second.FITunesTrackId = 9;
    second.SetFresh();
    EXPECT_TRUE(second.FChecked);
    EXPECT_EQ(second.FITunesSourceId, -1);
    EXPECT_EQ(second.FITunesPlaylistId, 0);
    EXPECT_EQ(second.FITunesTrackId, 0);
    EXPECT_EQ(second.FITunesDatabaseId, 0);
    EXPECT_EQ(second.FState, TTransferState::tsNone);
    EXPECT_EQ(second.FId, 42u);
    EXPECT_EQ(second.FTitle, "Kept");
    EXPECT_EQ(list.CheckedCount(), 0) << "Add does not count; the reader does";
}

TEST(TrackListTest, CheckAndUncheckKeepTheCounters)
{
    TTrackList list;
    EXPECT_EQ(list.CheckedCount(), 0);
    EXPECT_EQ(list.CheckedSize(), 0);
    AddLoaded(list, 1, 100);
    AddLoaded(list, 2, 200);
    AddLoaded(list, 3, 3'000'000'000LL); // past 32 bits

    enum TOp : std::uint8_t { opCheck, opUncheck };
    struct TStep
    {
        TOp Op;
        int Index;
        std::int32_t Count;
        std::int64_t Size;
    };
    const TStep steps[] = {
        {opCheck, 0, 3, 3'000'000'300LL}, // already checked: nothing changes
        {opUncheck, 1, 2, 3'000'000'100LL},
        {opUncheck, 1, 2, 3'000'000'100LL}, // already unchecked: nothing changes
        {opUncheck, 2, 1, 100},
        {opUncheck, 0, 0, 0},
        {opCheck, 2, 1, 3'000'000'000LL},
        {opCheck, 0, 2, 3'000'000'100LL},
        {opCheck, 1, 3, 3'000'000'300LL}, // the values of the fresh load again
    };
    for (const TStep& step : steps) {
        if (step.Op == opCheck)
            list.Check(step.Index);
        else
            list.Uncheck(step.Index);
        EXPECT_EQ(list.Items(step.Index).FChecked, step.Op == opCheck) << "track " << step.Index;
        EXPECT_EQ(list.CheckedCount(), step.Count) << "after step on track " << step.Index;
        EXPECT_EQ(list.CheckedSize(), step.Size) << "after step on track " << step.Index;
    }

    list.Uncheck(1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CheckedCount(), 0);
    EXPECT_EQ(list.CheckedSize(), 0);
}

// Counters hold between 0 and INT64_MAX whatever sizes they are given.
TEST(TrackListTest, CheckedSizeSaturates)
{
    TTrackList list;
    AddLoaded(list, 1, INT64_MAX);
    AddLoaded(list, 2, INT64_MAX);
    EXPECT_EQ(list.CheckedSize(), INT64_MAX);
    list.Uncheck(0);
    list.Uncheck(1);
    EXPECT_EQ(list.CheckedSize(), 0);
    AddLoaded(list, 3, -5);
    EXPECT_EQ(list.CheckedSize(), 0);
}

TEST(TrackListTest, FindByIdAnswersAsAScanFromTheStart)
{
    TTrackList list;
    EXPECT_EQ(list.FindById(0), -1);
    // Duplicate ids, and several id 0 entries (ringtones, books, voice memos): the first wins.
    const std::uint64_t ids[] = {7, 0, 9, 7, 0, 0xFFFFFFFFFFull, 9, 3};
    const std::uint64_t probes[] = {0, 3, 7, 9, 4, 0xFFFFFFFFFFull, 0xFFFFFFFFull};
    for (const std::uint64_t id : ids) {
        // Lookups between appends: the index must catch up with every new track.
        AddLoaded(list, id, 1);
        for (const std::uint64_t probe : probes)
            EXPECT_EQ(list.FindById(probe), ScanForId(list, probe))
                << "id " << probe << " of " << list.Count();
    }

    // A reader that looks up between appending a track and setting its id.
    TTrackItem& late = list.Add();
    EXPECT_EQ(list.FindById(11), -1);
    late.FId = 11;
    EXPECT_EQ(list.FindById(11), late.Index());
    AddLoaded(list, 12, 1);
    EXPECT_EQ(list.FindById(11), late.Index());

    // An id changed after it was indexed.
    list.Items(0).FId = 70;
    EXPECT_EQ(list.FindById(7), 3);
    EXPECT_EQ(list.FindById(70), 0);

    // A new load must not answer from the old one.
    list.Clear();
    EXPECT_EQ(list.FindById(9), -1);
    AddLoaded(list, 3, 1);
    AddLoaded(list, 9, 1);
    EXPECT_EQ(list.FindById(9), 1);
    EXPECT_EQ(list.FindById(3), 0);
    EXPECT_EQ(list.FindById(7), -1);
}

TEST(TrackListTest, PlayListsAddAppendsAndInsertFirstMakesTheMaster)
{
    TPlayLists lists;
    TPlayListItem& first = lists.Add();
    first.FName = "first";
    first.FVoiceMemos = true;
    lists.Add().FName = "second";
    TPlayListItem& master = lists.InsertFirst();
    master.FName = "master";
    EXPECT_FALSE(master.FVoiceMemos);
    ASSERT_EQ(lists.Count(), 3);
    EXPECT_EQ(lists.Items(0).FName, "master");
    EXPECT_EQ(lists.Items(1).FName, "first");
    EXPECT_TRUE(lists.Items(1).FVoiceMemos);
    EXPECT_EQ(lists.Items(2).FName, "second");
    EXPECT_FALSE(lists.Items(2).FVoiceMemos);

    master.AddTrackId(5);
    master.AddTrackId(0x1'0000'0001ull);
    EXPECT_EQ(master.FCount, 2);
    EXPECT_EQ(master.TrackIds(1), 0x1'0000'0001ull);
    lists.Clear();
    EXPECT_EQ(lists.Count(), 0);
}

} // namespace
} // namespace melodrift
