/*
 * ASCII case helpers, path splitting, UTF-8 walking and file-name cleaning for texts read from a
 * device. Utf8Decode checks one character, and Utf8CharLength turns its answer into a step of at
 * least one byte; the counting and prefix functions advance by that step. NameComponent chains the
 * others: it cuts by characters, trims the ends, then ReplaceNameChars swaps forbidden bytes
 * before ReplaceControlChars swaps control characters. SameText folds only ASCII letters, and
 * EndsWithText builds on it.
 */
#include "core/common/TextUtil.h"

#include <algorithm>
#include <utility>

namespace melodrift {

namespace {
char LowerChar(char AChar)
{
    // Only 'A' to 'Z' change, so bytes of 0x80 and above pass through as they are and UTF-8
    // letters are compared byte by byte.
    return (AChar >= 'A' && AChar <= 'Z') ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}
} // namespace

bool SameText(std::string_view ALeft, std::string_view ARight)
{
    // Folding keeps the length, so texts of different sizes can never match.
    if (ALeft.size() != ARight.size())
        return false;
    for (std::size_t i = 0; i < ALeft.size(); ++i)
        if (LowerChar(ALeft[i]) != LowerChar(ARight[i]))
            return false;
    return true;
}

std::string LowerAscii(std::string_view AText)
{
    std::string result(AText);
    for (char& c : result)
        c = LowerChar(c);
    return result;
}

std::string UpperAscii(std::string_view AText)
{
    std::string result(AText);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string ReplaceChar(std::string_view AText, char AFrom, char ATo)
{
    std::string result(AText);
    for (char& c : result)
        if (c == AFrom)
            c = ATo;
    return result;
}

std::string ExtractFileName(std::string_view APath)
{
    const auto slash = APath.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? APath : APath.substr(slash + 1));
}

std::string ExtractFileExt(std::string_view APath)
{
    const std::string name = ExtractFileName(APath);
    // The search runs on the last component only, so "a.b/c" gives "" and "x.tar.gz" gives ".gz".
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string JoinPath(std::string_view ARoot, std::string_view ARelative)
{
    // The size check keeps a root of "/" as it is: JoinPath("/", "/x") gives "/x", and an empty
    // root gives "/x" as well.
    while (!ARoot.empty() && ARoot.back() == '/' && ARoot.size() > 1)
        ARoot.remove_suffix(1);
    while (!ARelative.empty() && ARelative.front() == '/')
        ARelative.remove_prefix(1);
    std::string result(ARoot);
    if (result.empty() || result.back() != '/')
        result += '/';
    result += ARelative;
    return result;
}

bool EndsWithText(std::string_view AText, std::string_view ASuffix)
{
    return AText.size() >= ASuffix.size() && SameText(AText.substr(AText.size() - ASuffix.size()), ASuffix);
}

// --- UTF-8 ------------------------------------------------------------------------------------

bool Utf8Decode(std::string_view AText, std::size_t APos, char32_t& ACode, std::size_t& ALength)
{
    // APos must lie inside AText; it is read here without a check.
    const auto lead = static_cast<unsigned char>(AText[APos]);
    // Set first so that every false return below leaves a length of 1.
    ALength = 1;
    if (lead < 0x80) {
        ACode = lead;
        return true;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads from 0xF5 up would pass
    // U+10FFFF, so both are refused here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return false;
    }
    if (APos + length > AText.size())
        return false;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(AText[APos + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (next & 0x3F);
    }
    // The least value refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    ACode = code;
    ALength = length;
    return true;
}

std::size_t Utf8CharLength(std::string_view AText, std::size_t APos)
{
    char32_t code = 0;
    std::size_t length = 1;
    // The result is ignored because a failed decode has already set the length to 1.
    Utf8Decode(AText, APos, code, length);
    return length;
}

std::size_t Utf8CharCount(std::string_view AText)
{
    std::size_t count = 0;
    // Each step is at least one byte, so the loop always ends.
    for (std::size_t pos = 0; pos < AText.size(); pos += Utf8CharLength(AText, pos))
        ++count;
    return count;
}

std::string_view Utf8PrefixChars(std::string_view AText, std::size_t AMaxChars)
{
    std::size_t end = 0;
    for (std::size_t count = 0; end < AText.size() && count < AMaxChars; ++count)
        end += Utf8CharLength(AText, end);
    return AText.substr(0, end);
}

std::string_view Utf8PrefixBytes(std::string_view AText, std::size_t AMaxBytes)
{
    std::size_t end = 0;
    while (end < AText.size()) {
        // A character that would pass the limit is left out whole: "aé" (1 and 2 bytes) with
        // AMaxBytes 2 gives "a".
        const std::size_t next = end + Utf8CharLength(AText, end);
        if (next > AMaxBytes)
            break;
        end = next;
    }
    return AText.substr(0, end);
}

// --- file names -------------------------------------------------------------------------------

std::string_view TrimBlanks(std::string_view AText)
{
    while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= 32)
        AText.remove_prefix(1);
    while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= 32)
        AText.remove_suffix(1);
    return AText;
}

bool OnlyDots(std::string_view AText)
{
    // Also true for an empty text.
    return std::all_of(AText.begin(), AText.end(), [](char c) { return c == '.'; });
}

void ReplaceControlChars(std::string& AName)
{
    std::string clean;
    clean.reserve(AName.size());
    for (std::size_t i = 0; i < AName.size(); ++i) {
        const auto byte = static_cast<unsigned char>(AName[i]);
        if (byte < 0x20 || byte == 0x7F) {
            clean += '_';
        } else if (byte == 0xC2 && i + 1 < AName.size() && static_cast<unsigned char>(AName[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(AName[i + 1]) < 0xA0) {
            clean += '_';
            ++i;
        } else {
            clean += AName[i];
        }
    }
    AName = std::move(clean);
}

void ReplaceNameChars(std::string& AName)
{
    // UTF-8 continuation bytes are never ASCII, so characters above U+007F are left alone.
    for (char& c : AName)
        if (cForbiddenNameChars.find(c) != std::string_view::npos)
            c = '_';
    ReplaceControlChars(AName);
}

std::string LocationExt(std::string_view ALocation)
{
    // The extension of the last component, ':' separating components as well as '/' and '\'.
    const std::size_t separator = ALocation.find_last_of(":/\\");
    const std::string_view name = separator == std::string_view::npos ? ALocation : ALocation.substr(separator + 1);
    const std::size_t dot = name.rfind('.');
    // ReplaceNameChars runs afterwards, so a ':' is not a worry here, since it already separates
    // components.
    std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
    ReplaceNameChars(ext);
    return ext;
}

std::string NameComponent(std::string_view AText)
{
    // A text of 42 characters or more keeps its first 41; the blank at the cut goes as well.
    std::string name(TrimBlanks(Utf8PrefixChars(AText, cNameCharLimit)));
    // Trimming comes before replacement, so control characters at either end are dropped rather
    // than turned into "_".
    ReplaceNameChars(name);
    return name;
}

} // namespace melodrift
