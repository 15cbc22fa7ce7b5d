#include "core/common/TextUtil.h"

namespace melodrift {

namespace {
char LowerChar(char AChar)
{
    return (AChar >= 'A' && AChar <= 'Z') ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}
} // namespace

bool SameText(std::string_view ALeft, std::string_view ARight)
{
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
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string JoinPath(std::string_view ARoot, std::string_view ARelative)
{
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

} // namespace melodrift
