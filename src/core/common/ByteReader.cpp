#include "core/common/ByteReader.h"

namespace melodrift {

namespace {

constexpr char32_t cReplacement = 0xFFFD;

void AppendUtf8(std::string& AText, char32_t ACode)
{
    if (ACode < 0x80) {
        AText += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AText += static_cast<char>(0xC0 | (ACode >> 6));
        AText += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AText += static_cast<char>(0xE0 | (ACode >> 12));
        AText += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AText += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AText += static_cast<char>(0xF0 | (ACode >> 18));
        AText += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AText += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AText += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at the start of AData (at most ACount bytes), or 0.
std::size_t Utf8SequenceLength(const std::uint8_t* AData, std::size_t ACount)
{
    const std::uint8_t lead = AData[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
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
    if (ACount < length || AData[1] < low || AData[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((AData[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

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
    return static_cast<std::uint64_t>(U32(AOffset)) | (static_cast<std::uint64_t>(U32(AOffset + 4)) << 32);
}

std::span<const std::uint8_t> TByteReader::Bytes(std::size_t AOffset, std::size_t ACount) const
{
    Need(AOffset, ACount);
    return {FData + AOffset, ACount};
}

bool TByteReader::TagIs(std::size_t AOffset, std::string_view ATag) const
{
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
    const auto bytes = Bytes(AOffset, ACount);
    const std::size_t units = ACount / 2;
    std::string text;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t next = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(text, (unit >= 0xD800 && unit <= 0xDFFF) ? cReplacement : unit);
    }
    return text;
}

std::string TByteReader::Utf8(std::size_t AOffset, std::size_t ACount) const
{
    const auto bytes = Bytes(AOffset, ACount);
    std::string text;
    text.reserve(ACount);
    std::size_t i = 0;
    while (i < ACount && bytes[i] != 0) {
        const std::size_t length = Utf8SequenceLength(bytes.data() + i, ACount - i);
        if (length == 0) {
            AppendUtf8(text, cReplacement);
            ++i;
            continue;
        }
        text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        i += length;
    }
    return text;
}

} // namespace melodrift
