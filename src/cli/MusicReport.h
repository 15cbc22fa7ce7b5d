#pragma once
// The music library as the commands print it: a readable table, or JSON.

#include "cli/CliDevice.h"
#include "cli/Json.h"
#include "core/music/IpodMusicDb.h"

#include <ostream>

namespace melodrift::cli {

const char* MediaKindName(TMediaKind AKind);

// The whole library as one JSON object. AWithTransfer adds each track's "state" and "dest_file".
void WriteMusicJson(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb, bool ALoaded,
                    bool AWithTransfer);
void WriteMusicTable(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb);

} // namespace melodrift::cli
