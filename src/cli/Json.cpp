/*
 * Writes JSON by hand: callers open and close containers and emit keys and values in order, and
 * the writer inserts the commas. FFirst holds one flag per open container, true until that
 * container's first element is written, and Separate consults it before each key, value or
 * container start. FAfterKey makes the value right after a key skip the comma. Quote builds string
 * literals, escaping control characters and passing valid UTF-8 through. LogLines and LogValue
 * turn a multi-line log into an array of trimmed lines.
 */
#include "cli/Json.h"

#include "core/common/TextUtil.h"

#include <cstdio>

namespace melodrift::cli {

std::string TJsonWriter::Quote(const std::string& AText)
{
    std::string result = "\"";
    for (std::size_t i = 0; i < AText.size();) {
        const auto c = static_cast<unsigned char>(AText[i]);
        // A byte of 0x80 or above starts a UTF-8 sequence. A sequence that does not decode becomes
        // U+FFFD, and only that one byte is skipped, so decoding resumes at the next byte.
        if (c >= 0x80) {
            char32_t code = 0;
            std::size_t length = 1;
            if (!Utf8Decode(AText, i, code, length)) {
                result += "\xEF\xBF\xBD";
                ++i;
            } else if (code < 0xA0) {
                // C1 controls (U+0080 to U+009F) are escaped: a terminal may act on them.
                char escape[8];
                std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(code));
                result += escape;
                i += length;
            } else {
                // Valid characters from U+00A0 up are copied as their raw bytes, not escaped.
                result.append(AText, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': result += "\\\""; break;
        case '\\': result += "\\\\"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof(escape), "\\u%04x", c);
                result += escape;
            } else {
                result += static_cast<char>(c);
            }
        }
        ++i;
    }
    result += '"';
    return result;
}

void TJsonWriter::Separate()
{
    // A value right after a key takes no comma; the key already counted as the container's
    // element.
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    // An empty FFirst means the top level, where nothing is separated.
    if (!FFirst.empty()) {
        if (!FFirst.back())
            FOut << ',';
        FFirst.back() = false;
    }
}

void TJsonWriter::BeginObject()
{
    Separate();
    FOut << '{';
    FFirst.push_back(true);
}

void TJsonWriter::EndObject()
{
    FOut << '}';
    FFirst.pop_back();
    // Closing the outermost object ends the line; EndArray does not, so a top-level array gets no
    // newline.
    if (FFirst.empty())
        FOut << '\n';
}

void TJsonWriter::BeginArray()
{
    Separate();
    FOut << '[';
    FFirst.push_back(true);
}

void TJsonWriter::EndArray()
{
    FOut << ']';
    FFirst.pop_back();
}

TJsonWriter& TJsonWriter::Key(const std::string& AKey)
{
    Separate();
    FOut << Quote(AKey) << ':';
    // Returns the writer so a value can be chained, as in Key("name").Value(x).
    FAfterKey = true;
    return *this;
}

void TJsonWriter::Value(const std::string& AText)
{
    Separate();
    FOut << Quote(AText);
}

void TJsonWriter::Value(std::int64_t ANumber)
{
    Separate();
    FOut << ANumber;
}

void TJsonWriter::Value(std::uint64_t ANumber)
{
    Separate();
    FOut << ANumber;
}

void TJsonWriter::Value(bool AFlag)
{
    Separate();
    FOut << (AFlag ? "true" : "false");
}

std::vector<std::string> LogLines(const std::string& ALog)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Runs while start is at most the size, so text after the last newline is taken too. Trailing
    // '\r' and spaces are trimmed and blank lines dropped: "a\r\n\nb " gives {"a", "b"}.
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
