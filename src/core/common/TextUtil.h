#pragma once
// Small text helpers shared by the device layer and the readers. Texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace melodrift {

// Compares without regard to ASCII case.
bool SameText(std::string_view ALeft, std::string_view ARight);
std::string LowerAscii(std::string_view AText);
std::string UpperAscii(std::string_view AText);
// Every occurrence of AFrom replaced by ATo.
std::string ReplaceChar(std::string_view AText, char AFrom, char ATo);
// The extension with its dot ("" when the last component has none).
std::string ExtractFileExt(std::string_view APath);
// The last component of a path with either separator.
std::string ExtractFileName(std::string_view APath);
// Joins a root and a relative path with exactly one "/" between them.
std::string JoinPath(std::string_view ARoot, std::string_view ARelative);
bool EndsWithText(std::string_view AText, std::string_view ASuffix);

} // namespace melodrift
