#pragma once
// The owning, ordered list of check-box items that the music and photo models share: tracks,
// photos and camera-roll files. It keeps the number of checked items and, for items with a
// size, the sum of their sizes, and finds an item by its id.
//
// An item is a class with a `FChecked` field. With a `FSize` field the list keeps the checked
// size; with a `FId` field it answers FindById; derived from TListPosition it knows its position.

#include "core/common/SizeMath.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace melodrift {

template <typename TItem>
class TCheckedList;

// The position of an item in its list (from 0), kept by the list.
class TListPosition
{
public:
    int Index() const { return FIndex; }

private:
    template <typename TItem>
    friend class TCheckedList;
    int FIndex = 0;
};

template <typename TItem>
concept TSizedItem = requires(const TItem& AItem) {
    { AItem.FSize } -> std::convertible_to<std::int64_t>;
};

template <typename TItem>
concept TIdentifiedItem = requires(const TItem& AItem) {
    { AItem.FId } -> std::convertible_to<std::uint64_t>;
};

template <typename TItem>
class TCheckedList
{
public:
    // Appends a new item with every field zero or empty; the caller sets its fields and, for an
    // item it creates checked, counts it (CountChecked).
    TItem& Add()
    {
        FItems.push_back(std::make_unique<TItem>());
        if constexpr (std::derived_from<TItem, TListPosition>)
            FItems.back()->FIndex = Count() - 1;
        return *FItems.back();
    }
    TItem& Items(int AIndex) { return *FItems[static_cast<std::size_t>(AIndex)]; }
    const TItem& Items(int AIndex) const { return *FItems[static_cast<std::size_t>(AIndex)]; }
    int Count() const { return static_cast<int>(FItems.size()); }

    // Checks an unchecked item and counts it; a checked item is left as it is.
    void Check(int AIndex)
    {
        TItem& item = Items(AIndex);
        if (item.FChecked)
            return;
        item.FChecked = true;
        Counted(item, true);
    }
    // Unchecks a checked item and takes it out of the counters; an unchecked one is left.
    void Uncheck(int AIndex)
    {
        TItem& item = Items(AIndex);
        if (!item.FChecked)
            return;
        item.FChecked = false;
        Counted(item, false);
    }
    // Removes one item and takes it out of the counters when it was checked; the positions after
    // it close up.
    void Delete(int AIndex)
    {
        const auto at = FItems.begin() + AIndex;
        if ((*at)->FChecked)
            Counted(**at, false);
        FItems.erase(at);
        if constexpr (std::derived_from<TItem, TListPosition>) {
            for (std::size_t i = static_cast<std::size_t>(AIndex); i < FItems.size(); ++i)
                FItems[i]->FIndex = static_cast<int>(i);
        }
        ForgetIds();
    }
    // Frees every item and zeroes the counters.
    void Clear()
    {
        FItems.clear();
        FCheckedCount = 0;
        FCheckedSize = 0;
        ForgetIds();
    }

    std::int32_t CheckedCount() const { return FCheckedCount; }
    // Between 0 and INT64_MAX whatever sizes the items carry.
    std::int64_t CheckedSize() const
        requires TSizedItem<TItem>
    {
        return FCheckedSize;
    }
    // Readers create items checked and count each one they keep.
    void CountChecked(std::int64_t ASize)
        requires TSizedItem<TItem>
    {
        ++FCheckedCount;
        FCheckedSize = SaturatingAdd(FCheckedSize, ASize);
    }

    // The position of the first item with this id, or -1: the same answer as a scan from
    // position 0.
    //
    // Playlists and albums name their members by id, and every member is looked up: a scan per
    // member would make a large library quadratic. The index covers the items appended so far
    // but the last one and catches up on the next call; it keeps the first position of every id.
    // The last item is compared directly because a reader may look up between appending an item
    // and setting its id. An item whose id changed after it was indexed is caught when its old
    // entry is hit, which rebuilds the index.
    int FindById(std::uint64_t AId) const
        requires TIdentifiedItem<TItem>
    {
        if (FItems.empty())
            return -1;
        const std::size_t indexable = FItems.size() - 1;
        if (FIndexedCount > indexable)
            ForgetIds();
        for (int pass = 0; pass < 2; ++pass) {
            for (; FIndexedCount < indexable; ++FIndexedCount)
                FIdIndex.try_emplace(FItems[FIndexedCount]->FId, static_cast<int>(FIndexedCount));
            const auto found = FIdIndex.find(AId);
            if (found == FIdIndex.end())
                break;
            if (FItems[static_cast<std::size_t>(found->second)]->FId == AId)
                return found->second;
            ForgetIds();
        }
        return FItems.back()->FId == AId ? static_cast<int>(indexable) : -1;
    }

private:
    void Counted(const TItem& AItem, bool AIn)
    {
        FCheckedCount += AIn ? 1 : -1;
        if constexpr (TSizedItem<TItem>)
            FCheckedSize = AIn ? SaturatingAdd(FCheckedSize, AItem.FSize) : SaturatingSub(FCheckedSize, AItem.FSize);
    }
    void ForgetIds() const
    {
        FIdIndex.clear();
        FIndexedCount = 0;
    }

    std::vector<std::unique_ptr<TItem>> FItems;
    std::int32_t FCheckedCount = 0;
    std::int64_t FCheckedSize = 0;
    mutable std::unordered_map<std::uint64_t, int> FIdIndex;
    mutable std::size_t FIndexedCount = 0;
};

} // namespace melodrift
