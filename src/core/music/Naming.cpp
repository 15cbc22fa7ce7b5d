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

} // namespace

std::string CleanName(std::string_view AValue, std::string_view ASuffix)
{
    if (AValue.empty())
        return std::string("Unknown") + std::string(ASuffix);
    const std::string name = NameComponent(AValue);
    return OnlyDots(name) ? std::string("_") : name;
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
    const std::size_t reserved = std::max(LocationExt(track.FLocation).size(),
                                          BookExt(track.FLocation).size()) +
                                 cClashRoom;
    const std::size_t budget =
        reserved + cMinStemBytes < cNameMaxBytes ? cNameMaxBytes - reserved : cMinStemBytes;
    if (name.size() > budget) {
        name = TrimBlanks(Utf8PrefixBytes(name, budget));
        if (OnlyDots(name))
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
                                              LocationExt(track.FLocation),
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
