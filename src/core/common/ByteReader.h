#pragma once
// A bounds-checked view of little-endian binary data: the device databases (iTunesDB, the
// Photo Database) are read through it. Every read names its offset and width; a read that
// would leave the buffer throws TShortRead, which the reader's entry point catches.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace melodrift {

// A read of ACount bytes at AOffset did not fit in the buffer.
class TShortRead : public std::exception
{
public:
    TShortRead(std::size_t AOffset, std::size_t ACount);
    const char* what() const noexcept override { return FText.c_str(); }
    std::size_t Offset() const { return FOffset; }
    std::size_t Count() const { return FCount; }

private:
    std::size_t FOffset;
    std::size_t FCount;
    std::string FText;
};

class TByteReader
{
public:
    TByteReader(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    explicit TByteReader(std::span<const std::uint8_t> ABytes) : FData(ABytes.data()), FSize(ABytes.size()) {}

    std::size_t Size() const { return FSize; }
    // True when ACount bytes at AOffset lie inside the buffer.
    bool Has(std::size_t AOffset, std::size_t ACount) const
    {
        return AOffset <= FSize && FSize - AOffset >= ACount;
    }
    // Throws TShortRead unless ACount bytes at AOffset lie inside the buffer.
    void Need(std::size_t AOffset, std::size_t ACount) const
    {
        if (!Has(AOffset, ACount))
            throw TShortRead(AOffset, ACount);
    }

    std::uint8_t U8(std::size_t AOffset) const;
    std::uint16_t U16(std::size_t AOffset) const;
    std::uint32_t U32(std::size_t AOffset) const;
    std::uint64_t U64(std::size_t AOffset) const;
    std::span<const std::uint8_t> Bytes(std::size_t AOffset, std::size_t ACount) const;
    // True when the 4 bytes at AOffset spell ATag without regard to ASCII case (chunk tags).
    bool TagIs(std::size_t AOffset, std::string_view ATag) const;

    // Text of ACount bytes at AOffset, up to the first NUL, as UTF-8. UTF-16LE keeps whole
    // code units only (an odd last byte is dropped); unpaired surrogates and invalid UTF-8
    // bytes become U+FFFD.
    std::string Utf16Le(std::size_t AOffset, std::size_t ACount) const;
    std::string Utf8(std::size_t AOffset, std::size_t ACount) const;

private:
    const std::uint8_t* FData;
    std::size_t FSize;
};

// Text of ACount bytes at AData, up to the first NUL, as UTF-8 into AText, as TByteReader's
// Utf16Le and Utf8 decode it.
void DecodeUtf16Le(const std::uint8_t* AData, std::size_t ACount, std::string& AText);
void DecodeUtf8(const std::uint8_t* AData, std::size_t ACount, std::string& AText);

} // namespace melodrift
