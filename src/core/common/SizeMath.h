#pragma once
// Sizes read from a device's database are untrusted 64-bit numbers: one near INT64_MAX would
// overflow every total it is added to, and a negative one would shrink a total until a
// free-space check passes. Readers clamp each size to what a file can be, and totals add and
// subtract with saturation.

#include <cstdint>
#include <limits>

namespace melodrift {

// Far above any real track or picture (1 TiB), and small enough that millions of them still
// add up without overflow.
constexpr std::int64_t cMaxFileSize = std::int64_t{1} << 40;

// A size as stored by the device: a negative one is unknown (0), a larger one is the most a file
// can be.
constexpr std::int64_t ClampFileSize(std::int64_t ASize)
{
    return ASize < 0 ? 0 : (ASize > cMaxFileSize ? cMaxFileSize : ASize);
}

// ATotal + ASize, held within 0 .. INT64_MAX.
constexpr std::int64_t SaturatingAdd(std::int64_t ATotal, std::int64_t ASize)
{
    constexpr std::int64_t cMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t total = ATotal < 0 ? 0 : ATotal;
    if (ASize >= 0)
        return total > cMax - ASize ? cMax : total + ASize;
    const std::int64_t sum = total + ASize; // total >= 0 > ASize: no overflow
    return sum < 0 ? 0 : sum;
}

// ATotal - ASize, held within 0 .. INT64_MAX.
constexpr std::int64_t SaturatingSub(std::int64_t ATotal, std::int64_t ASize)
{
    if (ASize == std::numeric_limits<std::int64_t>::min())
        return SaturatingAdd(SaturatingAdd(ATotal, std::numeric_limits<std::int64_t>::max()), 1);
    return SaturatingAdd(ATotal, -ASize);
}

} // namespace melodrift
