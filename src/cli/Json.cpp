#include "cli/Json.h"

#include "core/common/TextUtil.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

namespace melodrift::cli {

namespace {

// The bytes a string literal takes as they are: printable ASCII but '"' and '\'.
constexpr bool IsPlain(unsigned char AByte)
{
    return AByte >= 0x20 && AByte < 0x7F && AByte != '"' && AByte != '\\';
}

// "\u00XX" for a control character.
void ControlEscape(char* AOut, unsigned char AByte)
{
    static constexpr char cHex[] = "0123456789abcdef";
    std::memcpy(AOut, "\\u00", 4);
    AOut[4] = cHex[AByte >> 4];
    AOut[5] = cHex[AByte & 0xF];
}

// Writes AText as the inside of a string literal at AOut, which has room for 6 bytes per byte of
// it (the longest escape); returns the byte after it.
char* QuotedTo(std::string_view AText, char* AOut)
{
    const char* text = AText.data();
    const std::size_t size = AText.size();
    std::size_t i = 0;
    while (i < size) {
        // Plain bytes eight at a time: each word is stored before it is looked at, and counted
        // only when every byte of it is plain.
        constexpr std::uint64_t cOnes = 0x0101010101010101ull;
        constexpr std::uint64_t cSigns = 0x8080808080808080ull;
        const auto hasZero = [](std::uint64_t AWord) { return (AWord - cOnes) & ~AWord & cSigns; };
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, text + i, 8);
            // Any byte below 0x20, from 0x7F on, or a quote or backslash ends the run.
            const std::uint64_t special = ((word - cOnes * 0x20) | word | (word + cOnes)) & cSigns;
            if (special != 0 || hasZero(word ^ (cOnes * '"')) != 0 || hasZero(word ^ (cOnes * '\\')) != 0)
                break;
            std::memcpy(AOut, &word, 8);
            AOut += 8;
            i += 8;
        }
        while (i < size && IsPlain(static_cast<unsigned char>(text[i])))
            *AOut++ = text[i++];
        if (i == size)
            break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t code = 0;
            std::size_t length = 1;
            if (!Utf8Decode(AText, i, code, length)) {
                std::memcpy(AOut, "\xEF\xBF\xBD", 3);
                AOut += 3;
                ++i;
            } else if (code < 0xA0) {
                // C1 controls (U+0080 to U+009F) are escaped: a terminal may act on them.
                ControlEscape(AOut, static_cast<unsigned char>(code));
                AOut += 6;
                i += length;
            } else {
                std::memcpy(AOut, text + i, length);
                AOut += length;
                i += length;
            }
            continue;
        }
        char escape = 0;
        switch (c) {
        case '"':
            escape = '"';
            break;
        case '\\':
            escape = '\\';
            break;
        case '\n':
            escape = 'n';
            break;
        case '\r':
            escape = 'r';
            break;
        case '\t':
            escape = 't';
            break;
        default:
            break;
        }
        if (escape != 0) {
            AOut[0] = '\\';
            AOut[1] = escape;
            AOut += 2;
        } else {
            ControlEscape(AOut, c);
            AOut += 6;
        }
        ++i;
    }
    return AOut;
}

} // namespace

TJsonWriter::TJsonWriter(std::ostream& AOut)
    : FOut(AOut), FBuffer(std::make_unique_for_overwrite<char[]>(cBufferSize))
{
}

TJsonWriter::~TJsonWriter()
{
    Flush();
}

void TJsonWriter::Flush()
{
    if (FUsed > 0)
        FOut.write(FBuffer.get(), static_cast<std::streamsize>(FUsed));
    FUsed = 0;
}

void TJsonWriter::PutSlow(const char* AText, std::size_t ACount)
{
    Flush();
    if (ACount >= cBufferSize) {
        FOut.write(AText, static_cast<std::streamsize>(ACount));
        return;
    }
    std::memcpy(FBuffer.get(), AText, ACount);
    FUsed = ACount;
}

void TJsonWriter::PutQuoted(std::string_view AText)
{
    // Texts are written in pieces small enough that the longest escapes of a piece fit the buffer.
    constexpr std::size_t cPiece = cBufferSize / 8;
    Put('"');
    while (!AText.empty()) {
        std::size_t piece = std::min(AText.size(), cPiece);
        // A piece never ends inside a UTF-8 sequence: at most 3 continuation bytes go back.
        if (piece < AText.size())
            for (int back = 0; back < 3 && (static_cast<unsigned char>(AText[piece]) & 0xC0) == 0x80; ++back)
                --piece;
        if (6 * piece > cBufferSize - FUsed)
            Flush();
        FUsed =
            static_cast<std::size_t>(QuotedTo(AText.substr(0, piece), FBuffer.get() + FUsed) - FBuffer.get());
        AText.remove_prefix(piece);
    }
    Put('"');
}

std::string TJsonWriter::Quote(std::string_view AText)
{
    std::ostringstream out;
    {
        TJsonWriter writer(out);
        writer.PutQuoted(AText);
    }
    return out.str();
}

template <typename TNumber> void TJsonWriter::PutNumber(TNumber ANumber)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof(text), ANumber);
    Put(text, static_cast<std::size_t>(result.ptr - text));
}

void TJsonWriter::Separate()
{
    if (FAfterKey)
        FAfterKey = false;
    else if (FComma)
        Put(',');
    FComma = true;
}

void TJsonWriter::BeginObject()
{
    Separate();
    Put('{');
    FComma = false;
    ++FDepth;
}

void TJsonWriter::EndObject()
{
    Put('}');
    FComma = true;
    if (--FDepth == 0) {
        Put('\n');
        Flush();
    }
}

void TJsonWriter::BeginArray()
{
    Separate();
    Put('[');
    FComma = false;
    ++FDepth;
}

void TJsonWriter::EndArray()
{
    Put(']');
    FComma = true;
    --FDepth;
}

TJsonWriter& TJsonWriter::Key(std::string_view AKey)
{
    Separate();
    Put('"');
    Put(AKey.data(), AKey.size());
    Put("\":", 2);
    FAfterKey = true;
    return *this;
}

void TJsonWriter::Value(std::string_view AText)
{
    Separate();
    PutQuoted(AText);
}

void TJsonWriter::Value(std::int64_t ANumber)
{
    Separate();
    PutNumber(ANumber);
}

void TJsonWriter::Value(std::uint64_t ANumber)
{
    Separate();
    PutNumber(ANumber);
}

void TJsonWriter::Value(bool AFlag)
{
    Separate();
    if (AFlag)
        Put("true", 4);
    else
        Put("false", 5);
}

void TJsonWriter::IdValue(std::uint64_t AId)
{
    Separate();
    Put('"');
    PutNumber(AId);
    Put('"');
}

void TJsonWriter::IdValue(std::int64_t AId)
{
    Separate();
    Put('"');
    PutNumber(AId);
    Put('"');
}

std::vector<std::string> LogLines(const std::string& ALog)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= ALog.size()) {
        std::size_t end = ALog.find('\n', start);
        if (end == std::string::npos)
            end = ALog.size();
        std::string line = ALog.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void TJsonWriter::LogValue(const std::string& ALog)
{
    BeginArray();
    for (const std::string& line : LogLines(ALog))
        Value(line);
    EndArray();
}

} // namespace melodrift::cli
