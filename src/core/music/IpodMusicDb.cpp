#include "core/music/IpodMusicDb.h"

#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"

#include <cstdio>

namespace melodrift {

TIpodMusicDb::TIpodMusicDb(TIpodDevice* ADevice) : FDevice(ADevice) {}

TIpodMusicDb::~TIpodMusicDb() = default;

void TIpodMusicDb::AddLog(const std::string& AText)
{
    FLog += "\r\n";
    FLog += AText;
}

// The extension runs from the last "." to the end, unless a "\" or ":" follows that dot; a "/"
// does not stop it, so "Books/My.Book/content" has the extension ".Book/content".
TMediaKind TIpodMusicDb::MediaKindOfExt(const std::string& ALocation)
{
    const auto dot = ALocation.rfind('.');
    if (dot == std::string::npos || ALocation.find_first_of("\\:", dot) != std::string::npos)
        return TMediaKind::mkAudio;
    const std::string_view ext = std::string_view(ALocation).substr(dot);
    if (SameText(ext, ".mp3") || SameText(ext, ".m4a"))
        return TMediaKind::mkAudio;
    if (SameText(ext, ".mp4") || SameText(ext, ".m4v") || SameText(ext, ".mov"))
        return TMediaKind::mkVideo;
    if (SameText(ext, ".epub") || SameText(ext, ".pdf"))
        return TMediaKind::mkBook;
    if (SameText(ext, ".m4r"))
        return TMediaKind::mkRingtone;
    return TMediaKind::mkAudio;
}

std::string TIpodMusicDb::FormatLength(std::uint32_t AMilliseconds)
{
    const std::uint32_t minutes = AMilliseconds / 60000;
    const std::uint32_t seconds = (AMilliseconds / 1000) % 60;
    char text[32];
    if (minutes < 60)
        std::snprintf(text, sizeof(text), "%u:%.2u", minutes, seconds);
    else
        std::snprintf(text, sizeof(text), "%u:%.2u:%.2u", AMilliseconds / 3600000, minutes % 60, seconds);
    return text;
}

std::string TIpodMusicDb::FormatSize(std::int64_t ABytes) const
{
    return TIpodDevice::SizeToText(ABytes);
}

void TIpodMusicDb::ClearTracks()
{
    FTracks.Clear();
    FTotalSize = 0;
}

} // namespace melodrift
