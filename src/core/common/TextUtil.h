#pragma once
// Small text helpers shared by the device layer, the readers and the front ends. Texts are
// UTF-8; a byte that starts no well-formed character counts as one character of its own.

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

// --- UTF-8 ------------------------------------------------------------------------------------

// Decodes the well-formed UTF-8 character at AText[APos] into ACode and ALength. False (and a
// length of 1) for a byte that starts none: a stray or overlong form, a surrogate, a character
// above U+10FFFF or a sequence cut short by the end of the text.
bool Utf8Decode(std::string_view AText, std::size_t APos, char32_t& ACode, std::size_t& ALength);
// The byte length of the character that starts at AText[APos] (1 for a stray byte).
std::size_t Utf8CharLength(std::string_view AText, std::size_t APos);
// The number of characters of AText.
std::size_t Utf8CharCount(std::string_view AText);
// The first AMaxChars characters of AText.
std::string_view Utf8PrefixChars(std::string_view AText, std::size_t AMaxChars);
// At most AMaxBytes bytes of AText, never cut inside a character.
std::string_view Utf8PrefixBytes(std::string_view AText, std::size_t AMaxBytes);

// --- file names -------------------------------------------------------------------------------

// What Windows refuses in a file name, and NUL, which nothing takes: FAT and exFAT sticks
// refuse them as well, so every name a transfer writes replaces them with "_".
inline constexpr std::string_view cForbiddenNameChars("\"*/:<>?\\|\0", 10);
// A component named after a device's text (an artist, album, title or photo album) holds at
// most this many characters.
constexpr std::size_t cNameCharLimit = 41;

// AText without blanks and control characters (codes up to 32) at either end.
std::string_view TrimBlanks(std::string_view AText);
// True for "" and a text of dots only: such a component would name no file of its own.
bool OnlyDots(std::string_view AText);
// Replaces every control character of AName (C0 bytes, DEL, and C1 characters written in
// UTF-8) with "_": a device's text never puts an escape sequence or a line break into a name.
void ReplaceControlChars(std::string& AName);
// Replaces the forbidden characters and the control characters of AName with "_".
void ReplaceNameChars(std::string& AName);
// The extension of a device location (":iPod_Control:Music:F00:ABCD.mp3" gives ".mp3") as it
// may stand in a file name: from the last component only, forbidden and control characters
// replaced.
std::string LocationExt(std::string_view ALocation);
// A device's text as one component of a destination path: its first 41 characters, trimmed,
// with forbidden and control characters replaced. It may come out empty or dots only; the
// caller names such a component.
std::string NameComponent(std::string_view AText);

} // namespace melodrift
