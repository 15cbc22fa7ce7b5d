#pragma once
// The tags of the music files a restore adds to the local library: rating and play count are
// written into the file itself (FMPS_Rating / FMPS_Playcount, and POPM for MP3), so that other
// players pick them up; title and artist are read for the library index. Files are re-tagged in
// place, never re-encoded.

#include <optional>
#include <string>

namespace melodrift {

// Writes the given rating (0 to 100) and play count into the tags of the regular file APath.
// A link, a file TagLib cannot read and a file whose tags would grow keep their tags as they
// were; nothing is reported.
void WriteTagCounts(const std::string& APath, std::optional<int> ARating, std::optional<int> APlayCount);

// The title and artist tags of APath; both left as they are when the file has no tags TagLib
// can read.
void ReadTitleArtist(const std::string& APath, std::string& ATitle, std::string& AArtist);

} // namespace melodrift
