/*
 * Reads little-endian integers, byte spans and case-insensitive tags from a borrowed buffer, and
 * decodes UTF-16LE or UTF-8 text fields into UTF-8 strings. Each read first calls Need, which
 * throws TShortRead before any byte outside the buffer is touched. Both decoders stop at the first
 * NUL and turn what they cannot decode into U+FFFD. They write through DecodeInto into room sized
 * for the worst case: on the stack for short texts, in one heap array otherwise. The reader keeps
 * only a pointer and a size, so the bytes must outlive it.
 */
#include "core/common/ByteReader.h"

#include <cstring>
#include <memory>

namespace melodrift {

namespace {

constexpr char32_t cReplacement = 0xFFFD;

// Writes ACode as UTF-8 at AOut; returns the byte after it.
char* PutUtf8(char* AOut, char32_t ACode)
{
    // Emits 1 to 4 bytes by range; for example U+00E9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
    // 0x29).
    if (ACode < 0x80) {
        *AOut++ = static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        *AOut++ = static_cast<char>(0xC0 | (ACode >> 6));
        *AOut++ = static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        *AOut++ = static_cast<char>(0xE0 | (ACode >> 12));
        *AOut++ = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        *AOut++ = static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        *AOut++ = static_cast<char>(0xF0 | (ACode >> 18));
        *AOut++ = static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        *AOut++ = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        *AOut++ = static_cast<char>(0x80 | (ACode & 0x3F));
    }
    return AOut;
}

// Length of the well-formed UTF-8 sequence at the start of AData (at most ACount bytes), or 0.
std::size_t Utf8SequenceLength(const std::uint8_t* AData, std::size_t ACount)
{
    // Callers pass ACount of at least 1, so the lead byte is always inside the data.
    const std::uint8_t lead = AData[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // Leads 0xC0 and 0xC1 could only start overlong forms, 0xF5 and above would pass U+10FFFF, and
    // a bare continuation byte is no lead, so all of these fall to the final else and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length check comes first so that AData[1] and later bytes are read only when present.
    // Only the second byte has a narrowed range; E0 80 80 fails because 0x80 is below 0xA0.
    if (ACount < length || AData[1] < low || AData[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((AData[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

// Texts of a database are short: they are decoded on the stack and stored with one allocation.
constexpr std::size_t cStackText = 1024;

// Calls ADecode(out) with room for AMost bytes and stores what it wrote in AText.
template <typename TDecode> void DecodeInto(std::string& AText, std::size_t AMost, TDecode ADecode)
{
    // AMost must bound what ADecode writes, since neither buffer is checked while decoding.
    if (AMost <= cStackText) {
        char buffer[cStackText];
        AText.assign(buffer, static_cast<std::size_t>(ADecode(buffer) - buffer));
        return;
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(AMost);
    AText.assign(buffer.get(), static_cast<std::size_t>(ADecode(buffer.get()) - buffer.get()));
}

} // namespace

void DecodeUtf16Le(const std::uint8_t* AData, std::size_t ACount, std::string& AText)
{
    // Integer division drops an odd last byte.
    const std::size_t units = ACount / 2;
    // A code unit becomes at most 3 bytes (a surrogate pair, two units, 4).
    DecodeInto(AText, units * 3, [&](char* AOut) {
        std::size_t i = 0;
        // Four units at a time while they are ASCII and none is NUL.
        while (i + 4 <= units) {
            std::uint64_t four = 0;
            std::memcpy(&four, AData + 2 * i, 8);
            constexpr std::uint64_t cHigh = 0xFF80FF80FF80FF80ull;
            constexpr std::uint64_t cOnes = 0x0001000100010001ull;
            constexpr std::uint64_t cSigns = 0x8000800080008000ull;
            // The first test rejects any unit of 0x80 or more. Only when every unit is below 0x80
            // does the second run: subtracting 1 sets a lane's sign bit only for a zero unit. A
            // hit just hands the four units to the unit-by-unit loop, which finds the NUL or
            // non-ASCII unit itself.
            if ((four & cHigh) != 0 || ((four - cOnes) & ~four & cSigns) != 0)
                break;
            AOut[0] = static_cast<char>(four);
            AOut[1] = static_cast<char>(four >> 16);
            AOut[2] = static_cast<char>(four >> 32);
            AOut[3] = static_cast<char>(four >> 48);
            AOut += 4;
            i += 4;
        }
        // Handles the remaining units, plus any run the fast path stopped on.
        for (; i < units; ++i) {
            const char32_t unit = AData[2 * i] | (AData[2 * i + 1] << 8);
            if (unit == 0)
                break;
            if (unit < 0x80) {
                *AOut++ = static_cast<char>(unit);
                continue;
            }
            // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000
            // + 0xF400 + 0x200 = U+1F600.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
                const char32_t next = AData[2 * i + 2] | (AData[2 * i + 3] << 8);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    AOut = PutUtf8(AOut, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // A stray low surrogate, or a high one without a following low one, becomes U+FFFD;
            // the unit after it is not consumed and is decoded on its own.
            AOut = PutUtf8(AOut, (unit >= 0xD800 && unit <= 0xDFFF) ? cReplacement : unit);
        }
        return AOut;
    });
}

void DecodeUtf8(const std::uint8_t* AData, std::size_t ACount, std::string& AText)
{
    // A byte becomes at most 3 (U+FFFD).
    DecodeInto(AText, ACount * 3, [&](char* AOut) {
        std::size_t i = 0;
        while (i < ACount && AData[i] != 0) {
            const std::size_t length = Utf8SequenceLength(AData + i, ACount - i);
            // Each bad byte gives one U+FFFD, and decoding resumes at the very next byte.
            if (length == 0) {
                AOut = PutUtf8(AOut, cReplacement);
                ++i;
                continue;
            }
            // Well-formed sequences are copied unchanged.
            std::memcpy(AOut, AData + i, length);
            AOut += length;
            i += length;
        }
        return AOut;
    });
}

// The message is built once here so what() can return a pointer that stays valid for the
// exception's lifetime.
TShortRead::TShortRead(std::size_t AOffset, std::size_t ACount)
    : FOffset(AOffset), FCount(ACount),
      FText("short read: " + std::to_string(ACount) + " bytes at offset " + std::to_string(AOffset))
{
}

std::uint8_t TByteReader::U8(std::size_t AOffset) const
{
    Need(AOffset, 1);
    return FData[AOffset];
}

std::uint16_t TByteReader::U16(std::size_t AOffset) const
{
    Need(AOffset, 2);
    const std::uint8_t* p = FData + AOffset;
    // Built byte by byte, so the result does not depend on host byte order: bytes 34 12 give
    // 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t TByteReader::U32(std::size_t AOffset) const
{
    Need(AOffset, 4);
    const std::uint8_t* p = FData + AOffset;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t TByteReader::U64(std::size_t AOffset) const
{
    Need(AOffset, 8);
    // Checking all 8 bytes first makes a short read report the full width at AOffset, not the
    // second U32.
    return static_cast<std::uint64_t>(U32(AOffset)) | (static_cast<std::uint64_t>(U32(AOffset + 4)) << 32);
}

std::span<const std::uint8_t> TByteReader::Bytes(std::size_t AOffset, std::size_t ACount) const
{
    Need(AOffset, ACount);
    return {FData + AOffset, ACount};
}

bool TByteReader::TagIs(std::size_t AOffset, std::string_view ATag) const
{
    // Bytes throws when the tag does not fit. The case folding below applies to ASCII letters
    // only.
    const auto tag = Bytes(AOffset, ATag.size());
    for (std::size_t i = 0; i < ATag.size(); ++i) {
        auto c = static_cast<char>(tag[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        char want = ATag[i];
        if (want >= 'A' && want <= 'Z')
            want = static_cast<char>(want - 'A' + 'a');
        if (c != want)
            return false;
    }
    return true;
}

std::string TByteReader::Utf16Le(std::size_t AOffset, std::size_t ACount) const
{
    std::string text;
    // Bytes checks the range before the decoder reads ACount bytes.
    DecodeUtf16Le(Bytes(AOffset, ACount).data(), ACount, text);
    return text;
}

std::string TByteReader::Utf8(std::size_t AOffset, std::size_t ACount) const
{
    std::string text;
    DecodeUtf8(Bytes(AOffset, ACount).data(), ACount, text);
    return text;
}

} // namespace melodrift
