/*
 * Maps names to 64-bit values in an open-addressed table with linear probing; each slot holds the
 * hash, an offset and length into one shared text buffer, and the value. Erase only marks a slot,
 * so searches keep running past it, and Grow rehashes the used slots and drops those marks. The
 * text of erased names stays in the buffer until Clear.
 */
#include "core/common/NameTable.h"

#include <functional>

namespace melodrift {

namespace {

std::uint64_t HashOf(std::string_view AName)
{
    return static_cast<std::uint64_t>(std::hash<std::string_view>()(AName));
}

} // namespace

void TNameTable::Clear()
{
    FSlots.clear();
    FText.clear();
    FCount = 0;
    FErased = 0;
}

void TNameTable::Reserve(std::size_t ACount)
{
    // At most seven slots in eight are taken (names and erased ones together).
    const std::size_t wanted = ACount + ACount / 4 + 8;
    if (wanted > FSlots.size())
        Grow(wanted);
}

std::size_t TNameTable::Probe(std::string_view AName, std::uint64_t AHash, bool& AFound) const
{
    const std::size_t mask = FSlots.size() - 1;
    std::size_t firstErased = FSlots.size();
    // The slot count is a power of two (Grow starts at 16 and doubles), so the mask wraps the
    // index; the loop ends because Add keeps a free slot.
    for (std::size_t i = static_cast<std::size_t>(AHash) & mask;; i = (i + 1) & mask) {
        const TSlot& slot = FSlots[i];
        if (slot.State == sFree) {
            AFound = false;
            // An absent name is given the first erased slot passed, so Add reuses it instead of
            // lengthening the chain.
            return firstErased < FSlots.size() ? firstErased : i;
        }
        if (slot.State == sErased) {
            if (firstErased == FSlots.size())
                firstErased = i;
        } else if (slot.Hash == AHash && slot.Length == AName.size() &&
                   std::string_view(FText.data() + slot.Offset, slot.Length) == AName) {
            AFound = true;
            return i;
        }
    }
}

void TNameTable::Grow(std::size_t AMinSlots)
{
    // Rounds up to a power of two, at least 16: Reserve(100) wants 100 + 25 + 8 = 133 slots and
    // gets 256.
    std::size_t size = 16;
    while (size < AMinSlots)
        size *= 2;
    std::vector<TSlot> old = std::move(FSlots);
    FSlots.assign(size, TSlot());
    FErased = 0;
    const std::size_t mask = size - 1;
    for (const TSlot& slot : old) {
        if (slot.State != sUsed)
            continue;
        std::size_t i = static_cast<std::size_t>(slot.Hash) & mask;
        while (FSlots[i].State != sFree)
            i = (i + 1) & mask;
        FSlots[i] = slot;
    }
}

std::int64_t* TNameTable::Find(std::string_view AName)
{
    // With no names the table may have no slots at all, which Probe cannot search.
    if (FCount == 0)
        return nullptr;
    bool found = false;
    const std::size_t i = Probe(AName, HashOf(AName), found);
    return found ? &FSlots[i].Value : nullptr;
}

bool TNameTable::Add(std::string_view AName, std::int64_t AValue)
{
    // Keeps a free slot at the end of every search: taken and erased slots stay below 7/8.
    if ((FCount + FErased + 1) * 8 > FSlots.size() * 7)
        Grow(FCount * 2 + 16);
    const std::uint64_t hash = HashOf(AName);
    bool found = false;
    const std::size_t i = Probe(AName, hash, found);
    if (found)
        return false;
    TSlot& slot = FSlots[i];
    // Taking an erased slot again lowers the erased count.
    if (slot.State == sErased)
        --FErased;
    slot.Hash = hash;
    // The name's bytes go to the end of the shared text; the slot records only where.
    slot.Offset = FText.size();
    slot.Length = static_cast<std::uint32_t>(AName.size());
    slot.Value = AValue;
    slot.State = sUsed;
    FText.append(AName);
    ++FCount;
    return true;
}

void TNameTable::Set(std::string_view AName, std::int64_t AValue)
{
    if (std::int64_t* value = Find(AName))
        *value = AValue;
    else
        Add(AName, AValue);
}

bool TNameTable::Erase(std::string_view AName)
{
    if (FCount == 0)
        return false;
    bool found = false;
    const std::size_t i = Probe(AName, HashOf(AName), found);
    if (!found)
        return false;
    FSlots[i].State = sErased;
    --FCount;
    ++FErased;
    return true;
}

} // namespace melodrift
