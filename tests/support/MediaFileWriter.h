#pragma once
// Tiny media files that TagLib opens and tags like real ones: a few silent MPEG audio frames, a
// FLAC stream header, an MP4 movie header. They play as silence or not at all; they exist so
// that tests can write and read tags.

#include <string>

namespace melodrift::test {

enum class TTinyMedia { tmMp3, tmFlac, tmM4a };

std::string TinyMediaBytes(TTinyMedia AKind);
// Writes a tiny file of the kind to APath (its folder must exist) with title and artist tags;
// no tag is written when both are empty. AId3v23 writes an MP3's tag as ID3v2.3.
void WriteTinyMedia(const std::string& APath, TTinyMedia AKind, const std::string& ATitle = std::string(),
                    const std::string& AArtist = std::string(), bool AId3v23 = false);

} // namespace melodrift::test
