#pragma once
// Names of what a transfer writes on the computer: the organisation styles offered for music
// and photos, and the cleaning of one name component (an artist, album or title) into a safe,
// bounded file-name part.

#include "core/common/TextUtil.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace melodrift {

// Music organisation styles, in the order of the transfer dialog's list; the position is the
// stored style. Two blanks follow "Name as:".
inline constexpr std::array<std::string_view, 8> cMusicStyleTexts = {
    "Place files into album and artist folders (same as iTunes)",
    "Use song names as file names",
    "Name as:  Artist - Song name",
    "Name as:  Song name - Artist",
    "Name as:  Album - Artist - Song name",
    "Name as:  Artist - Album - Song name",
    "Name as:  Song name - Album - Artist",
    "Name as:  Song name - Artist - Album",
};
// The style whose artist and album become folders.
constexpr std::uint8_t cStyleFolders = 0;
// The style of books, whatever is selected.
constexpr std::uint8_t cStyleTitleOnly = 1;

// Photo organisation styles, in list order.
inline constexpr std::array<std::string_view, 2> cPhotoStyleTexts = {
    "Place files into album folders",
    "Save to target folder directly",
};
constexpr std::uint8_t cPhotoStyleAlbumFolders = 0;

// Suffixes of "Unknown" for an empty component.
inline constexpr std::string_view cArtistSuffix = " Artist";
inline constexpr std::string_view cAlbumSuffix = " Album";
inline constexpr std::string_view cTitleSuffix = " Name";

// One component of a destination path: a value of 42 characters or more is cut to 41 and
// trimmed; a shorter one is trimmed, and an empty one becomes "Unknown" + ASuffix; the nine
// characters Windows forbids and NUL become "_". A component that would name no file of its
// own ("", ".", "..", only dots) is "_", so that no component climbs out of its folder.
// Control characters inside the name (C0, DEL, C1) become "_" as well.
std::string CleanName(std::string_view AValue, std::string_view ASuffix);

} // namespace melodrift
