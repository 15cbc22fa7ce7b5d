#pragma once
// A bounds-checked view of little-endian binary data that need not be held whole: a database on
// a classic iPod is read through it in windows of the file (positioned reads), moved on as the
// reader walks, so that a large library never sits in memory twice and a device lost in the
// middle of the read is an error, not a signal. Over a buffer in memory (an inflated iTunesCDB,
// a file read through AFC) the window is the whole buffer. Every read names its absolute offset
// and width; one that leaves the data throws TShortRead, one the file refuses TFileReadError.

#include "core/common/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace melodrift {

// The file under a TWindowReader could not be read (errno in Code()).
class TFileReadError : public std::runtime_error
{
public:
    explicit TFileReadError(int ACode);
    int Code() const { return FCode; }

private:
    int FCode;
};

class TWindowReader
{
public:
    // Small enough to stay in the processor's cache while a window is walked.
    static constexpr std::size_t cDefaultWindow = 64 * 1024;

    // Over ASize bytes in memory, which outlive the reader.
    TWindowReader(const std::uint8_t* AData, std::size_t ASize);
    // Over the first ASize bytes of the open file AFd (not closed here), read AWindow bytes at a
    // time or more when one read asks for more.
    TWindowReader(int AFd, std::size_t ASize, std::size_t AWindow = cDefaultWindow);
    TWindowReader(const TWindowReader&) = delete;
    TWindowReader& operator=(const TWindowReader&) = delete;

    std::size_t Size() const { return FSize; }
    bool Has(std::size_t AOffset, std::size_t ACount) const
    {
        return AOffset <= FSize && FSize - AOffset >= ACount;
    }

    // The ACount bytes at AOffset; valid until the next call of At on this reader.
    const std::uint8_t* At(std::size_t AOffset, std::size_t ACount)
    {
        if (AOffset >= FStart && AOffset - FStart <= FLength && FLength - (AOffset - FStart) >= ACount)
            return FData + (AOffset - FStart);
        return Move(AOffset, ACount);
    }

    std::uint32_t U32(std::size_t AOffset) { return Le32(At(AOffset, 4)); }
    std::uint8_t U8(std::size_t AOffset) { return *At(AOffset, 1); }

    static std::uint32_t Le32(const std::uint8_t* AData)
    {
        return static_cast<std::uint32_t>(AData[0]) | (static_cast<std::uint32_t>(AData[1]) << 8) |
               (static_cast<std::uint32_t>(AData[2]) << 16) | (static_cast<std::uint32_t>(AData[3]) << 24);
    }
    // True when the 4 bytes at AData spell ATag (4 lower-case ASCII letters) in any case. Setting
    // bit 5 turns 'A'-'Z' into 'a'-'z'; of all other bytes only the lower-case letters themselves
    // end up in 'a'-'z'.
    static bool TagIs(const std::uint8_t* AData, const char* ATag)
    {
        return (Le32(AData) | 0x20202020u) == Le32(reinterpret_cast<const std::uint8_t*>(ATag));
    }

private:
    const std::uint8_t* Move(std::size_t AOffset, std::size_t ACount);

    int FFd = -1;
    std::size_t FSize = 0;
    std::size_t FWindow = 0;
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::size_t FCapacity = 0;
    const std::uint8_t* FData = nullptr; // the window: FLength bytes from file offset FStart
    std::size_t FStart = 0;
    std::size_t FLength = 0;
};

} // namespace melodrift
