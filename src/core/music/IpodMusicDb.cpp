#include "core/music/IpodMusicDb.h"

#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"

#include <charconv>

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
    // "m:ss", or "h:mm:ss" from an hour on.
    const std::uint32_t minutes = AMilliseconds / 60000;
    const std::uint32_t seconds = (AMilliseconds / 1000) % 60;
    char text[32];
    const auto twoDigits = [](char* AOut, std::uint32_t AValue) {
        AOut[0] = static_cast<char>('0' + AValue / 10);
        AOut[1] = static_cast<char>('0' + AValue % 10);
        return AOut + 2;
    };
    char* end = nullptr;
    if (minutes < 60) {
        end = std::to_chars(text, text + sizeof(text), minutes).ptr;
    } else {
        end = std::to_chars(text, text + sizeof(text), AMilliseconds / 3600000).ptr;
        *end++ = ':';
        end = twoDigits(end, minutes % 60);
    }
    *end++ = ':';
    end = twoDigits(end, seconds);
    return std::string(text, end);
}

std::string TIpodMusicDb::FormatSize(std::int64_t ABytes) const
{
    // The device's size text ("46.88 KB"), worked out in integers for the sizes of tracks: the
    // size over 1024^n is exact in binary, so its hundredths are rounded as the decimal text of
    // that double would be, to nearest and ties to even.
    constexpr std::int64_t cExactInDouble = std::int64_t{1} << 53;
    if (ABytes < 0 || ABytes >= cExactInDouble)
        return TIpodDevice::SizeToText(ABytes);
    constexpr std::int64_t cMiB = 1048576;
    constexpr std::int64_t cGiB = 1073741824;
    const int shift = ABytes < cMiB ? 10 : (ABytes <= cGiB ? 20 : 30);
    const char* unit = ABytes < cMiB ? " KB" : (ABytes <= cGiB ? " MB" : " GB");
    // Below 2^53 the size times 100 stays below 2^60: no overflow in 64 bits.
    const std::uint64_t scaled = static_cast<std::uint64_t>(ABytes) * 100;
    auto hundredths = static_cast<std::uint64_t>(scaled >> shift);
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && hundredths % 2 == 1))
        ++hundredths;
    char text[40];
    char* end = std::to_chars(text, text + 24, hundredths / 100).ptr;
    *end++ = '.';
    *end++ = static_cast<char>('0' + hundredths % 100 / 10);
    *end++ = static_cast<char>('0' + hundredths % 10);
    for (const char* c = unit; *c != '\0'; ++c)
        *end++ = *c;
    return std::string(text, end);
}

void TIpodMusicDb::ClearTracks()
{
    FTracks.Clear();
    FTotalSize = 0;
}

} // namespace melodrift
