#include "cli/Json.h"

#include "core/common/TextUtil.h"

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

// How many bytes from the start of AText are plain; eight at a time while they are.
std::size_t PlainRun(const char* AText, std::size_t ACount)
{
    constexpr std::uint64_t cOnes = 0x0101010101010101ull;
    constexpr std::uint64_t cSigns = 0x8080808080808080ull;
    const auto hasZero = [](std::uint64_t AWord) { return (AWord - cOnes) & ~AWord & cSigns; };
    std::size_t i = 0;
    for (; i + 8 <= ACount; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, AText + i, 8);
        // Any byte below 0x20, from 0x7F on, or a quote or backslash ends the run.
        const std::uint64_t special = ((word - cOnes * 0x20) | word | (word + cOnes)) & cSigns;
        if (special != 0 || hasZero(word ^ (cOnes * '"')) != 0 || hasZero(word ^ (cOnes * '\\')) != 0)
            break;
    }
    while (i < ACount && IsPlain(static_cast<unsigned char>(AText[i])))
        ++i;
    return i;
}

// "\u00XX" for a control character.
void ControlEscape(char* AOut, unsigned char AByte)
{
    static constexpr char cHex[] = "0123456789abcdef";
    std::memcpy(AOut, "\\u00", 4);
    AOut[4] = cHex[AByte >> 4];
    AOut[5] = cHex[AByte & 0xF];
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
    Put('"');
    const char* text = AText.data();
    std::size_t i = 0;
    while (i < AText.size()) {
        const std::size_t run = PlainRun(text + i, AText.size() - i);
        Put(text + i, run);
        i += run;
        if (i == AText.size())
            break;
        const auto c = static_cast<unsigned char>(text[i]);
        char escape[6];
        if (c >= 0x80) {
            char32_t code = 0;
            std::size_t length = 1;
            if (!Utf8Decode(AText, i, code, length)) {
                Put("\xEF\xBF\xBD", 3);
                ++i;
            } else if (code < 0xA0) {
                // C1 controls (U+0080 to U+009F) are escaped: a terminal may act on them.
                ControlEscape(escape, static_cast<unsigned char>(code));
                Put(escape, 6);
                i += length;
            } else {
                Put(text + i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            Put("\\\"", 2);
            break;
        case '\\':
            Put("\\\\", 2);
            break;
        case '\n':
            Put("\\n", 2);
            break;
        case '\r':
            Put("\\r", 2);
            break;
        case '\t':
            Put("\\t", 2);
            break;
        default:
            ControlEscape(escape, c);
            Put(escape, 6);
        }
        ++i;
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
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FFirst.empty()) {
        if (!FFirst.back())
            Put(',');
        FFirst.back() = false;
    }
}

void TJsonWriter::BeginObject()
{
    Separate();
    Put('{');
    FFirst.push_back(true);
}

void TJsonWriter::EndObject()
{
    Put('}');
    FFirst.pop_back();
    if (FFirst.empty()) {
        Put('\n');
        Flush();
    }
}

void TJsonWriter::BeginArray()
{
    Separate();
    Put('[');
    FFirst.push_back(true);
}

void TJsonWriter::EndArray()
{
    Put(']');
    FFirst.pop_back();
}

TJsonWriter& TJsonWriter::Key(std::string_view AKey)
{
    Separate();
    PutQuoted(AKey);
    Put(':');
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
