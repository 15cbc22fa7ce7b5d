#pragma once
// Builds iTunesDB and iTunesCDB images for tests and benchmarks: an mhbd with a track data set
// (mhlt, mhit, string mhods) and a playlist data set (mhlp, mhyp, mhip), laid out as an iPod
// lays them out, and writes them into a device tree. Helpers at the end patch the bytes for
// damaged fixtures.

#include "support/DeviceTreeWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melodrift::test {

// Encodings of a string mhod (the field at offset 24).
constexpr std::uint32_t cItdbUtf16 = 1;
constexpr std::uint32_t cItdbUtf8 = 2;

// An mhod of a track or playlist beyond the usual ones. Types below 15 are string mhods: Text
// (UTF-8) is stored in Encoding, or as it is when Raw. Types from 15 on are written as
// non-string mhods whose bytes would make a huge string length if read as a string mhod.
struct TItdbMhod
{
    std::uint32_t Type = 0;
    std::string Text;
    std::uint32_t Encoding = cItdbUtf16;
    bool Raw = false;
};

struct TItdbTrack
{
    std::uint32_t Id = 0;
    std::string Title;    // mhod 1
    std::string Location; // mhod 2, colon form
    std::string Album;    // mhod 3
    std::string Artist;   // mhod 4
    std::string Genre;    // mhod 5
    std::uint8_t Rating = 0;
    std::uint32_t Size = 0;
    std::uint32_t Length = 0;
    std::uint32_t PlayCount = 0;
    // Encoding of the five strings above; an empty string gets no mhod.
    std::uint32_t Encoding = cItdbUtf16;
    // Written before the five strings.
    std::vector<TItdbMhod> Extra;
};

struct TItdbPlaylist
{
    std::string Name;
    std::vector<std::uint32_t> TrackIds;
    bool Master = false; // the library's own playlist: flagged hidden, written first
    bool Smart = false;  // carries the smart-playlist mhods (types 50 and 51)
};

class TItunesDbWriter
{
public:
    TItdbTrack& AddTrack(std::uint32_t AId, std::string ATitle, std::string ALocation);
    TItdbPlaylist& AddPlaylist(std::string AName, std::vector<std::uint32_t> ATrackIds = {});
    TItdbPlaylist& AddSmartPlaylist(std::string AName, std::vector<std::uint32_t> ATrackIds = {});
    // The master playlist: written before all others and listing every track in track order.
    TItdbPlaylist& AddMasterPlaylist(std::string AName);

    std::vector<TItdbTrack>& Tracks() { return FTracks; }
    std::vector<TItdbPlaylist>& Playlists() { return FPlaylists; }

    // Data sets in file order: 1 the tracks, 2 the playlists; any other type becomes a data
    // set holding a small list chunk that a reader skips.
    std::vector<std::uint32_t> DataSets = {1, 2};
    std::uint32_t MhbdHeaderLength = 0x68;
    std::uint32_t MhitHeaderLength = 0x184;

    // The iTunesDB image.
    std::string Build() const;
    // The iTunesCDB image: the mhbd header as in Build, everything after it one zlib stream.
    std::string BuildCompressed() const;
    // Writes iTunesCDB or iTunesDB into the tree's iTunes folder; returns its path.
    std::string WriteTo(TDeviceTreeWriter& ATree, bool ACompressed) const;

private:
    std::string BuildTrack(const TItdbTrack& ATrack) const;
    std::string BuildPlaylist(const TItdbPlaylist& APlaylist, std::uint32_t AIndex) const;

    std::vector<TItdbTrack> FTracks;
    std::vector<TItdbPlaylist> FPlaylists;
};

// --- bytes of damaged fixtures ------------------------------------------------------------
// Keeps the first AHeaderLength bytes and compresses the rest as one zlib stream.
std::string CompressCdbBody(std::string_view AImage, std::size_t AHeaderLength);
// UTF-8 text as UTF-16LE bytes.
std::string Utf16LeBytes(std::string_view AUtf8);
void PutLe32(std::string& ABytes, std::size_t AOffset, std::uint32_t AValue);
std::uint32_t GetLe32(std::string_view ABytes, std::size_t AOffset);
// Offset of the ANth (from 0) occurrence of the 4-byte tag, or std::string::npos.
std::size_t FindTag(std::string_view ABytes, std::string_view ATag, int ANth = 0);
// Every occurrence of ATag replaced by AReplacement (same length): tags in another case.
void ReplaceTag(std::string& ABytes, std::string_view ATag, std::string_view AReplacement);

} // namespace melodrift::test
