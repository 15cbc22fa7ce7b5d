/*
 * Checks the two list types the music readers fill. TTrackList::Add hands out items numbered by
 * position, and SetFresh resets only the iTunes-side fields. TPlayLists appends with Add and puts
 * a new default item in front with InsertFirst. Its items keep 64-bit track ids.
 */
#include "core/music/TrackList.h"

#include <gtest/gtest.h>

namespace melodrift {
namespace {

TEST(TTrackListTest, AddGivesEmptyItemsAndSetFreshOnlyTheFreshValues)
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
    // SetFresh checks the item, sets the source id to -1 and zeroes the playlist, track and
    // database ids, but the id and title set before it survive.
    second.SetFresh();
    EXPECT_TRUE(second.FChecked);
    EXPECT_EQ(second.FITunesSourceId, -1);
    EXPECT_EQ(second.FITunesPlaylistId, 0);
    EXPECT_EQ(second.FITunesTrackId, 0);
    EXPECT_EQ(second.FITunesDatabaseId, 0);
    EXPECT_EQ(second.FState, TTransferState::tsNone);
    EXPECT_EQ(second.FId, 42u);
    EXPECT_EQ(second.FTitle, "Kept");
    // SetFresh checked the item, yet CheckedCount stays 0: neither Add nor SetFresh updates the
    // list's counter.
    EXPECT_EQ(list.CheckedCount(), 0) << "Add does not count; the reader does";
}

TEST(TTrackListTest, PlayListsAddAppendsAndInsertFirstMakesTheMaster)
{
    TPlayLists lists;
    TPlayListItem& first = lists.Add();
    first.FName = "first";
    first.FVoiceMemos = true;
    lists.Add().FName = "second";
    // InsertFirst shifts the earlier items down one place, so "first" moves from index 0 to 1 and
    // keeps its FVoiceMemos.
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
    // An id above 32 bits shows that TrackIds returns the full 64-bit value.
    master.AddTrackId(0x1'0000'0001ull);
    EXPECT_EQ(master.FCount, 2);
    EXPECT_EQ(master.TrackIds(1), 0x1'0000'0001ull);
    lists.Clear();
    EXPECT_EQ(lists.Count(), 0);
}

} // namespace
} // namespace melodrift
