// Destination names of transferred tracks and the check of the destination folder.
#include "core/music/Naming.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"

#include <algorithm>
#include <vector>
#include <utility>

namespace melodrift {

namespace {

// The longest file name most Linux file systems take, in bytes.
constexpr std::size_t cNameMaxBytes = 255;
// Room the session's clash search needs after a name: "_" or nothing, and up to six digits.
constexpr std::size_t cClashRoom = 7;
// Below this the extension itself is absurd; the copy fails on its own then.
constexpr std::size_t cMinStemBytes = 16;

bool IsContinuation(unsigned char AByte)
{
    return (AByte & 0xC0) == 0x80;
}

// Removes leading and trailing characters with a code of 32 or below.
std::string_view TrimControls(std::string_view AText)
{
    while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= 32)
        AText.remove_prefix(1);
    while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= 32)
        AText.remove_suffix(1);
    return AText;
}

bool NamesNoFile(std::string_view AName)
{
    return std::all_of(AName.begin(), AName.end(), [](char c) { return c == '.'; });
}

} // namespace

std::size_t Utf8CharLength(std::string_view AText, std::size_t APos)
{
    const auto lead = static_cast<unsigned char>(AText[APos]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (APos + length > AText.size())
        return 1;
    for (std::size_t k = 1; k < length; ++k)
        if (!IsContinuation(static_cast<unsigned char>(AText[APos + k])))
            return 1;
    return length;
}

std::string_view Utf8PrefixBytes(std::string_view AText, std::size_t AMaxBytes)
{
    std::size_t end = 0;
    while (end < AText.size()) {
        const std::size_t next = end + Utf8CharLength(AText, end);
        if (next > AMaxBytes)
            break;
        end = next;
    }
    return AText.substr(0, end);
}

void ReplaceControlChars(std::string& AName)
{
    std::string clean;
    clean.reserve(AName.size());
    for (std::size_t i = 0; i < AName.size(); ++i) {
        const auto byte = static_cast<unsigned char>(AName[i]);
        if (byte < 0x20 || byte == 0x7F) {
            clean += '_';
        } else if (byte == 0xC2 && i + 1 < AName.size() && static_cast<unsigned char>(AName[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(AName[i + 1]) < 0xA0) {
            clean += '_';
            ++i;
        } else {
            clean += AName[i];
        }
    }
    AName = std::move(clean);
}

std::string CleanName(std::string_view AValue, std::string_view ASuffix)
{
    // The end of the first 41 characters, and whether there are more.
    std::size_t cut = 0;
    std::size_t count = 0;
    while (cut < AValue.size() && count < cNameCharLimit) {
        cut += Utf8CharLength(AValue, cut);
        ++count;
    }
    std::string name;
    if (cut < AValue.size())
        name = TrimControls(AValue.substr(0, cut));
    else if (AValue.empty())
        name = std::string("Unknown") + std::string(ASuffix);
    else
        name = TrimControls(AValue);
    for (char& c : name)
        if (cForbiddenNameChars.find(c) != std::string_view::npos)
            c = '_';
    ReplaceControlChars(name);
    if (NamesNoFile(name))
        name = "_";
    return name;
}

std::string TIpodMusicDb::MakeDestName(int AIndex, std::uint8_t AStyle)
{
    if (AIndex < 0 || AIndex >= FTracks.Count())
        return std::string();
    const TTrackItem& track = FTracks.Items(AIndex);
    if (FDestFolder.empty()) {
        // No destination was set: nothing may land in the working folder instead.
        AddLog("[X] Copy stopped at: " + track.FTitle + "\r\n Program cannot create folder: ");
        return std::string();
    }
    const std::string name = DestNameIn(track, AStyle, FDestFolder);
    if (AStyle == cStyleFolders) {
        const std::string folder = name.substr(0, name.rfind('/'));
        // A transfer asks the disk about each album folder once, not for every track in it.
        if (FTransferFolders != nullptr && FTransferFolders->count(folder) != 0)
            return name;
        const std::string artistFolder = folder.substr(0, folder.rfind('/'));
        for (const std::string& made : {artistFolder, folder})
            if (!DirectoryExists(made))
                FMadeFolders.push_back(made);
        if (ForceDirectories(folder) != 0) {
            AddLog("[X] Copy stopped at: " + track.FTitle + "\r\n Program cannot create folder: " + folder);
            return std::string();
        }
        if (FTransferFolders != nullptr)
            FTransferFolders->insert(folder);
    }
    return name;
}

std::string TIpodMusicDb::DestNameIn(const TTrackItem& ATrack, std::uint8_t AStyle, const std::string& AFolder)
{
    const TTrackItem& track = ATrack;
    const std::string dest = AFolder.empty() || AFolder.back() == '/' ? AFolder : AFolder + "/";
    const std::string title = CleanName(track.FTitle, cTitleSuffix);
    auto artist = [&track] { return CleanName(track.FArtist, cArtistSuffix); };
    auto album = [&track] { return CleanName(track.FAlbum, cAlbumSuffix); };

    std::string name;
    switch (AStyle) {
    case cStyleFolders:
        return dest + artist() + "/" + album() + "/" + title;
    case 2:
        name = artist() + " - " + title;
        break;
    case 3:
        name = title + " - " + artist();
        break;
    case 4:
        name = album() + " - " + artist() + " - " + title;
        break;
    case 5:
        name = artist() + " - " + album() + " - " + title;
        break;
    case 6:
        name = title + " - " + album() + " - " + artist();
        break;
    case 7:
        name = title + " - " + artist() + " - " + album();
        break;
    default:
        name = title;
        break;
    }
    // 41 characters of three components fit Windows' 255 UTF-16 units but not 255 bytes of
    // Cyrillic or CJK text: such a name is shortened so that the copy can still be made.
    const std::size_t reserved = std::max(ExtractFileExt(ReplaceChar(track.FLocation, ':', '/')).size(),
                                          BookExt(track.FLocation).size()) +
                                 cClashRoom;
    const std::size_t budget =
        reserved + cMinStemBytes < cNameMaxBytes ? cNameMaxBytes - reserved : cMinStemBytes;
    if (name.size() > budget) {
        name = TrimControls(Utf8PrefixBytes(name, budget));
        if (NamesNoFile(name))
            name = "_";
    }
    return dest + name;
}

bool TIpodMusicDb::SetDestFolder(std::string& APath)
{
    if (FDevice == nullptr) {
        APath = "iPod not found, connect iPod to try again.";
        return false;
    }
    if (!FDevice->CheckDestination(APath, BytesStillToCopy(APath)))
        return false;
    FDestFolder = APath;
    return true;
}

std::int64_t TIpodMusicDb::BytesStillToCopy(const std::string& AFolder) const
{
    // A track whose name in the folder already holds a file of its size was copied by an
    // earlier transfer (one stopped by a full disk, say) and needs no room again.
    std::vector<TPlannedFile> files;
    const std::string folder = AbsoluteFolder(AFolder);
    for (int i = 0; i < FTracks.Count(); ++i) {
        const TTrackItem& track = FTracks.Items(i);
        if (!track.FChecked)
            continue;
        const std::uint8_t style = track.FMediaKind == TMediaKind::mkBook ? cStyleTitleOnly : FOrganize;
        files.push_back({folder.empty() ? std::string()
                                        : DestNameIn(track, style, folder) +
                                              ExtractFileExt(ReplaceChar(track.FLocation, ':', '/')),
                         track.FSize});
    }
    return PlannedBytes(files);
}

void TIpodMusicDb::GetITunesMediaFolder(std::string& APath)
{
    // A library carried over from iTunes keeps its media below the music folder; otherwise the
    // music folder itself is where a Linux user expects music.
    APath.clear();
    std::string music;
    if (FDevice != nullptr)
        FDevice->GetDefaultFolder(false, music);
    if (music.empty())
        return;
    for (const char* sub : {"iTunes/iTunes Media/", "iTunes/iTunes Music/"})
        if (DirectoryExists(music + sub)) {
            APath = music + sub;
            return;
        }
    APath = music;
}

} // namespace melodrift
