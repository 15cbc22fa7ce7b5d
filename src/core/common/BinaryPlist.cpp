/*
 * Checks a binary property list without converting it. TPlistWalk reads the 32-byte trailer,
 * checks its sizes, object count, top object and offset table against the file and the limits,
 * then walks from the top object with an explicit stack, counting each expanded node and an
 * estimate of its XML bytes. Every failure is thrown as TPlistError, which CheckBinaryPlist turns
 * into false with a reason.
 */
#include "core/common/BinaryPlist.h"

#include <exception>
#include <utility>
#include <vector>

namespace melodrift {

namespace {

constexpr std::size_t cHeaderSize = 8;
constexpr std::size_t cTrailerSize = 32;

struct TPlistError
{
    const char* Reason;
};

class TPlistWalk
{
public:
    // The limits are held by reference; CheckBinaryPlist builds the walk as a temporary, so they
    // outlive it.
    TPlistWalk(std::string_view AData, const TBinaryPlistLimits& ALimits) : FData(AData), FLimits(ALimits) {}

    void Run()
    {
        if (FData.size() < cHeaderSize + cTrailerSize || FData.substr(0, 6) != "bplist")
            throw TPlistError{"not a binary property list"};
        // Trailer: byte 6 is the offset entry size, byte 7 the reference size, then three 8-byte
        // big-endian numbers: object count, top object and offset table position.
        const std::size_t trailer = FData.size() - cTrailerSize;
        FOffsetSize = Byte(trailer + 6);
        FRefSize = Byte(trailer + 7);
        FCount = Uint(trailer + 8, 8);
        const std::uint64_t top = Uint(trailer + 16, 8);
        FTable = Uint(trailer + 24, 8);
        if (FOffsetSize < 1 || FOffsetSize > 8 || FRefSize < 1 || FRefSize > 8)
            throw TPlistError{"bad integer sizes in the trailer"};
        // Every object takes at least one byte, so a count above the file size cannot be real.
        if (FCount == 0 || FCount > FLimits.MaxObjects || FCount > FData.size())
            throw TPlistError{"too many objects"};
        if (top >= FCount)
            throw TPlistError{"top object out of range"};
        // Dividing avoids overflow in FCount * FOffsetSize: a table at 100, trailer at 140 and
        // 2-byte entries leave room for 20 objects.
        if (FTable < cHeaderSize || FTable > trailer || (trailer - FTable) / FOffsetSize < FCount)
            throw TPlistError{"offset table outside the file"};
        Walk(top);
    }

private:
    std::uint8_t Byte(std::uint64_t AOffset) const
    {
        if (AOffset >= FData.size())
            throw TPlistError{"object outside the file"};
        return static_cast<std::uint8_t>(FData[static_cast<std::size_t>(AOffset)]);
    }

    // A big-endian unsigned number of ASize (1 to 8) bytes.
    std::uint64_t Uint(std::uint64_t AOffset, std::uint64_t ASize) const
    {
        // A subtraction, so that AOffset + ASize cannot overflow.
        if (AOffset > FData.size() || FData.size() - AOffset < ASize)
            throw TPlistError{"object outside the file"};
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < ASize; ++i)
            value = (value << 8) | static_cast<std::uint8_t>(FData[static_cast<std::size_t>(AOffset + i)]);
        return value;
    }

    std::uint64_t ObjectOffset(std::uint64_t AObject) const
    {
        // AObject is below FCount here, so its entry lies in the table Run checked; the object
        // must start between the header and the table.
        const std::uint64_t offset = Uint(FTable + AObject * FOffsetSize, FOffsetSize);
        if (offset < cHeaderSize || offset >= FTable)
            throw TPlistError{"object offset outside the objects"};
        return offset;
    }

    std::uint64_t Ref(std::uint64_t AOffset) const
    {
        const std::uint64_t ref = Uint(AOffset, FRefSize);
        if (ref >= FCount)
            throw TPlistError{"reference out of range"};
        return ref;
    }

    // The count in the marker's low nibble, or the integer object that follows a nibble of 15;
    // AAt moves past it.
    std::uint64_t Count(std::uint8_t AMarker, std::uint64_t& AAt) const
    {
        // Example: marker 0x5F, then 0x11 0x01 0x2C, gives a two-byte length of 300; size nibbles
        // 0 to 3 mean 1, 2, 4 or 8 bytes.
        if ((AMarker & 0x0F) != 0x0F)
            return AMarker & 0x0F;
        const std::uint8_t intMarker = Byte(AAt);
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            throw TPlistError{"bad length"};
        const std::uint64_t size = std::uint64_t{1} << (intMarker & 0x0F);
        const std::uint64_t count = Uint(AAt + 1, size);
        AAt += 1 + size;
        if (count > FData.size())
            throw TPlistError{"length past the file"};
        return count;
    }

    void AddBytes(std::uint64_t ABytes)
    {
        FBytes += ABytes;
        if (FBytes > FLimits.MaxExpandedBytes)
            throw TPlistError{"too large once expanded"};
    }

    // Visits the tree below ATop as a converter would expand it, with an explicit stack of
    // pending references, each with its depth.
    void Walk(std::uint64_t ATop)
    {
        // A shared object is pushed again for every reference to it, which is how expanded nodes
        // are counted; each pop costs a node, so the limit ends the loop even when references form
        // a cycle.
        std::vector<std::pair<std::uint64_t, std::size_t>> pending{{ATop, 0}};
        while (!pending.empty()) {
            const auto [object, depth] = pending.back();
            pending.pop_back();
            if (++FNodes > FLimits.MaxExpandedNodes)
                throw TPlistError{"too many objects once expanded"};
            // Each node is a line of the XML form, indented by its depth.
            AddBytes(depth + 16);
            std::uint64_t at = ObjectOffset(object);
            const std::uint8_t marker = Byte(at++);
            const std::uint8_t nibble = marker & 0x0F;
            switch (marker >> 4) {
            case 0x0: // null, false, true, fill
                break;
            case 0x1: // integer
            case 0x2: // real
                (void)Uint(at, std::uint64_t{1} << (nibble & 0x07));
                break;
            case 0x3: // date
                (void)Uint(at, 8);
                break;
            case 0x4: // data
            case 0x5: // ASCII string
            case 0x6: // UTF-16 string
            case 0x7: // UTF-8 string
            {
                const std::uint64_t count = Count(marker, at);
                const std::uint64_t bytes = (marker >> 4) == 0x6 ? count * 2 : count;
                (void)Uint(at + bytes - (bytes > 0 ? 1 : 0), bytes > 0 ? 1 : 0);
                // An XML form escapes or encodes the bytes: count them generously.
                AddBytes(bytes * 2 + 16);
                break;
            }
            case 0x8: // uid
                (void)Uint(at, nibble + 1u);
                break;
            case 0xA: // array
            case 0xB: // ordered set
            case 0xC: // set
            case 0xD: // dictionary: keys, then values
            {
                const std::uint64_t count = Count(marker, at);
                const std::uint64_t refs = (marker >> 4) == 0xD ? count * 2 : count;
                // The root is depth 0; a container at MaxDepth is refused before its children are
                // pushed.
                if (depth + 1 > FLimits.MaxDepth)
                    throw TPlistError{"nested too deep"};
                if (refs > (FData.size() - at) / FRefSize)
                    throw TPlistError{"references past the file"};
                if (refs > FLimits.MaxExpandedNodes - FNodes)
                    throw TPlistError{"too many objects once expanded"};
                // Reverse order makes the first reference pop first, so children are visited in
                // file order.
                for (std::uint64_t i = refs; i > 0; --i)
                    pending.emplace_back(Ref(at + (i - 1) * FRefSize), depth + 1);
                break;
            }
            default:
                throw TPlistError{"unknown object type"};
            }
        }
    }

    std::string_view FData;
    const TBinaryPlistLimits& FLimits;
    // Entry and reference widths in bytes, 1 to 8 once Run has checked the trailer.
    std::uint64_t FOffsetSize = 0;
    std::uint64_t FRefSize = 0;
    std::uint64_t FCount = 0;
    std::uint64_t FTable = 0;
    // Running totals over the whole walk, compared against the expanded limits.
    std::uint64_t FNodes = 0;
    std::uint64_t FBytes = 0;
};

} // namespace

// On success AReason is cleared, so one string can be reused across checks.
bool CheckBinaryPlist(std::string_view AData, std::string& AReason, const TBinaryPlistLimits& ALimits)
{
    try {
        TPlistWalk(AData, ALimits).Run();
        AReason.clear();
        return true;
    } catch (const TPlistError& e) {
        AReason = e.Reason;
    } catch (const std::exception& e) {
        AReason = e.what(); // std::bad_alloc from the stack of references
    }
    return false;
}

} // namespace melodrift
