#pragma once
// Packing a book that the device keeps as an unpacked folder into one file beside it.

#include <string>

namespace melodrift {

class TIpodMusicDb;

// TIpodMusicDb::PackBookFolder, which also tells where the book now is: the packed file, or an
// equal file that was already there. APacked is empty when the book could not be packed.
bool PackBookFolderTo(TIpodMusicDb& ADb, const std::string& AFolder, const std::string& AFolderNoSlash,
                      const std::string& AExt, std::string& APacked);

} // namespace melodrift
