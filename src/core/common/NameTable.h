#pragma once
// The names of one folder and a number for each, for folders of tens of thousands of names: an
// open-addressed table over one block of text, so that a name costs no allocation of its own and
// a look-up touches one slot and the name's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melodrift {

class TNameTable
{
public:
    // Makes room for ACount names without growing again.
    void Reserve(std::size_t ACount);
    // The number kept for AName, or null when AName is not in the table. The pointer holds until
    // the next Set of a name not yet in the table.
    std::int64_t* Find(std::string_view AName);
    // Adds AName with AValue, or gives a name already there AValue.
    void Set(std::string_view AName, std::int64_t AValue);
    // Adds AName with AValue unless it is there already; false when it was.
    bool Add(std::string_view AName, std::int64_t AValue);
    // Removes AName; false when it was not there.
    bool Erase(std::string_view AName);
    std::size_t Size() const { return FCount; }
    void Clear();

private:
    enum : std::uint8_t { sFree = 0, sUsed = 1, sErased = 2 };
    struct TSlot
    {
        std::uint64_t Hash = 0;
        std::uint64_t Offset = 0; // of the name in FText
        std::int64_t Value = 0;
        std::uint32_t Length = 0;
        std::uint8_t State = sFree;
    };
    // The slot that holds AName, or the one it would go to (the first erased slot on its way,
    // else the free slot that ends the search); AFound tells which.
    std::size_t Probe(std::string_view AName, std::uint64_t AHash, bool& AFound) const;
    void Grow(std::size_t AMinSlots);

    std::vector<TSlot> FSlots; // a power of two in size, or empty
    std::string FText;
    std::size_t FCount = 0;
    std::size_t FErased = 0;
};

} // namespace melodrift
