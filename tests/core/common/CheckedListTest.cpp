// The checked lists of the models, one suite over all three: tracks, photos and camera-roll
// files. Check marks and their counters, removal, and the id look-up.
#include "core/common/CheckedList.h"
#include "core/music/TrackList.h"
#include "core/photo/PhotoModel.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace melodrift {
namespace {

template <typename TList>
using TItemOf = std::remove_reference_t<decltype(std::declval<TList&>().Add())>;

template <typename TList>
constexpr bool cSized = TSizedItem<TItemOf<TList>>;

template <typename TList>
constexpr bool cIdentified = TIdentifiedItem<TItemOf<TList>>;

// An item as a loaded library holds it: checked and counted, as its reader leaves it (camera-roll
// files are created unchecked and checked by the user).
template <typename TList>
TItemOf<TList>& AddLoaded(TList& AList, std::uint64_t AId, std::int64_t ASize)
{
    auto& item = AList.Add();
    if constexpr (cIdentified<TList>)
        item.FId = static_cast<decltype(item.FId)>(AId);
    if constexpr (cSized<TList>) {
        item.FSize = static_cast<decltype(item.FSize)>(ASize);
        item.FChecked = true;
        AList.CountChecked(ASize);
    } else {
        AList.Check(AList.Count() - 1);
    }
    return item;
}

template <typename TList>
std::int64_t SizeOf(const TList& AList)
{
    if constexpr (cSized<TList>)
        return AList.CheckedSize();
    else
        return 0;
}

template <typename TList>
int ScanForId(const TList& AList, std::uint64_t AId)
{
    for (int i = 0; i < AList.Count(); ++i)
        if (AList.Items(i).FId == AId)
            return i;
    return -1;
}

template <typename TList>
class TCheckedListTest : public testing::Test
{
protected:
    // What the size counter must read: ASize for lists that sum sizes, 0 for the others.
    static std::int64_t Expected(std::int64_t ASize) { return cSized<TList> ? ASize : 0; }
    TList FList;
};

using TLists = testing::Types<TTrackList, TPhotoList, TCamPhotoList>;
TYPED_TEST_SUITE(TCheckedListTest, TLists);

TYPED_TEST(TCheckedListTest, NewItemsAreUncheckedUncountedAndKnowTheirPosition)
{
    auto& first = this->FList.Add();
    auto& second = this->FList.Add();
    EXPECT_FALSE(second.FChecked);
    EXPECT_EQ(this->FList.CheckedCount(), 0) << "Add does not count; the reader does";
    if constexpr (std::derived_from<TItemOf<TypeParam>, TListPosition>) {
        EXPECT_EQ(first.Index(), 0);
        EXPECT_EQ(second.Index(), 1);
    }
}

TYPED_TEST(TCheckedListTest, CheckAndUncheckKeepTheCounters)
{
    TypeParam& list = this->FList;
    EXPECT_EQ(list.CheckedCount(), 0);
    EXPECT_EQ(SizeOf(list), 0);
    AddLoaded(list, 1, 100);
    AddLoaded(list, 2, 0); // no size given: the count only
    AddLoaded(list, 3, 2'000'000'000);
    const std::int64_t all = this->Expected(2'000'000'100);

    enum TOp : std::uint8_t { opCheck, opUncheck };
    const struct
    {
        TOp Op;
        int Index;
        std::int32_t Count;
        std::int64_t Size;
    } steps[] = {
        {opCheck, 0, 3, all}, // already checked: nothing changes
        {opUncheck, 1, 2, all},
        {opUncheck, 1, 2, all}, // already unchecked: nothing changes
        {opUncheck, 2, 1, this->Expected(100)},
        {opUncheck, 0, 0, 0},
        {opCheck, 2, 1, this->Expected(2'000'000'000)},
        {opCheck, 0, 2, all},
        {opCheck, 1, 3, all}, // the values of the fresh load again
    };
    for (const auto& step : steps) {
        if (step.Op == opCheck)
            list.Check(step.Index);
        else
            list.Uncheck(step.Index);
        EXPECT_EQ(list.Items(step.Index).FChecked, step.Op == opCheck) << "item " << step.Index;
        EXPECT_EQ(list.CheckedCount(), step.Count) << "after the step on item " << step.Index;
        EXPECT_EQ(SizeOf(list), step.Size) << "after the step on item " << step.Index;
    }

    list.Uncheck(1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CheckedCount(), 0);
    EXPECT_EQ(SizeOf(list), 0);
}

TYPED_TEST(TCheckedListTest, DeleteTakesAnItemOutOfTheCountersOnlyWhenChecked)
{
    TypeParam& list = this->FList;
    AddLoaded(list, 10, 100);
    AddLoaded(list, 20, 200);
    AddLoaded(list, 30, 300);
    list.Uncheck(1);

    list.Delete(1); // unchecked: the counters stay
    EXPECT_EQ(list.CheckedCount(), 2);
    EXPECT_EQ(SizeOf(list), this->Expected(400));
    list.Delete(0); // checked: taken out
    EXPECT_EQ(list.CheckedCount(), 1);
    EXPECT_EQ(SizeOf(list), this->Expected(300));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Items(0).FChecked);
    // Positions close up, and the id index with them.
    if constexpr (std::derived_from<TItemOf<TypeParam>, TListPosition>) {
        EXPECT_EQ(list.Items(0).Index(), 0);
    }
    if constexpr (cIdentified<TypeParam>) {
        EXPECT_EQ(list.Items(0).FId, 30u);
        EXPECT_EQ(list.FindById(30), 0);
        EXPECT_EQ(list.FindById(10), -1);
        EXPECT_EQ(list.FindById(20), -1);
    }
}

template <typename TList>
class TCheckedListIdTest : public TCheckedListTest<TList>
{
};

using TIdentifiedLists = testing::Types<TTrackList, TPhotoList>;
TYPED_TEST_SUITE(TCheckedListIdTest, TIdentifiedLists);

TYPED_TEST(TCheckedListIdTest, FindByIdAnswersAsAScanFromTheStart)
{
    TypeParam& list = this->FList;
    EXPECT_EQ(list.FindById(0), -1);
    // Duplicate ids, and several id 0 entries (ringtones, books, voice memos): the first wins.
    // An id past 32 bits is a track's; a photo keeps its low 32 bits, and neither list may
    // answer the wide id with the narrow one.
    const std::uint64_t ids[] = {7, 0, 9, 7, 0, 0xFF'FFFF'FFFFull, 9, 3};
    const std::uint64_t probes[] = {0, 3, 7, 9, 4, 0xFF'FFFF'FFFFull, 0xFFFF'FFFFull};
    for (const std::uint64_t id : ids) {
        // Lookups between appends: the index must catch up with every new item.
        AddLoaded(list, id, 1);
        for (const std::uint64_t probe : probes)
            EXPECT_EQ(list.FindById(probe), ScanForId(list, probe)) << "id " << probe << " of " << list.Count();
    }

    // A reader that looks up between appending an item and setting its id.
    auto& late = list.Add();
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

// The size counter holds between 0 and INT64_MAX whatever sizes it is given.
TEST(TCheckedListSizeTest, CheckedSizeSaturates)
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

} // namespace
} // namespace melodrift
