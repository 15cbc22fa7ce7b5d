#pragma once
// The music library as the commands print it: a readable table, or JSON.

#include "cli/CliDevice.h"
#include "cli/Json.h"
#include "core/music/IpodMusicDb.h"

#include <ostream>

namespace melodrift::cli {

const char* MediaKindName(TMediaKind AKind);
// A track's transfer state as a word: "not_copied", "failed", "copied", "copied_only".
const char* TransferStateName(TTransferState AState);
// A device location in the one form the commands show: "/"-separated, relative to the device's
// root ("iPod_Control/Music/F00/ABCD.mp3").
std::string DeviceLocationText(const std::string& ALocation);
// The same into AText (whose room a caller of many may reuse).
void DeviceLocationText(const std::string& ALocation, std::string& AText);

// What a transfer did, as its summary tells it.
struct TMusicTally
{
    int Checked = 0;
    int Copied = 0;
    int Present = 0;
    int Failed = 0;
    int LibraryFailures = 0;
    bool Stopped = false;
};

// The whole library as one JSON object. With ATally, each track carries its transfer's result
// and a "transfer" object the totals.
void WriteMusicJson(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb, bool ALoaded,
                    const TMusicTally* ATally = nullptr);
void WriteMusicTable(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb);

} // namespace melodrift::cli
