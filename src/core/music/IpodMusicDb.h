#pragma once
// The music library of the connected device: the track and playlist model, the music log, and
// the state of a transfer. Each reader is a method implemented in a file of its own.

#include "core/common/MemoryStream.h"
#include "core/music/TrackList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace melodrift {

class TIpodDevice;
class IMusicLibraryTarget;

class TIpodMusicDb
{
public:
    explicit TIpodMusicDb(TIpodDevice* ADevice);
    ~TIpodMusicDb();
    TIpodMusicDb(const TIpodMusicDb&) = delete;
    TIpodMusicDb& operator=(const TIpodMusicDb&) = delete;

    void AddLog(const std::string& AText);
    const std::string& Log() const { return FLog; }
    void ClearLog() { FLog.clear(); }

    TTrackList& Tracks() { return FTracks; }
    const TTrackList& Tracks() const { return FTracks; }
    TPlayLists& PlayLists() { return FPlayLists; }
    const TPlayLists& PlayLists() const { return FPlayLists; }
    std::int64_t TotalSize() const { return FTotalSize; }
    TIpodDevice* Device() const { return FDevice; }

    // Shared by every reader.
    static TMediaKind MediaKindOfExt(const std::string& ALocation);
    static std::string FormatLength(std::uint32_t AMilliseconds);
    std::string FormatSize(std::int64_t ABytes) const;
    // Empties the track collection (counters and total size included).
    void ClearTracks();
    // Readers add each track's size to the library total.
    void AddToTotal(std::int64_t ASize) { FTotalSize = SaturatingAdd(FTotalSize, ASize); }

    // Readers.
    bool ReadITunesDb();                                      // iTunesDB / iTunesCDB
    bool ReadITunesDbStream(TMemoryStream& AStream, bool ACompressed);
    int ReadMediaLibrary(const std::string& APath);           // MediaLibrary.sqlitedb; tracks read
    int ReadItdbLibrary(const std::string& APath);            // Library.itdb; tracks read
    bool ReadItdbLocations(const std::string& APath);         // Locations.itdb
    bool ReadItdbStats(const std::string& APath);             // Dynamic.itdb
    bool ReadBooks();
    bool ReadRingtones();
    int ReadVoiceMemos();
    bool ReadSqliteLibrary();
    bool LoadMusicLibrary(bool APreferSqlite);

    // Transfer.
    // Checks the destination (free space for the checked tracks, not the device itself,
    // folder created); on success it becomes FDestFolder, else APath holds the message.
    bool SetDestFolder(std::string& APath);
    // The destination of track AIndex without extension; empty when style 0's folders cannot
    // be made.
    std::string MakeDestName(int AIndex, std::uint8_t AStyle);
    // The name MakeDestName gives ATrack in AFolder, without making any folder.
    static std::string DestNameIn(const TTrackItem& ATrack, std::uint8_t AStyle, const std::string& AFolder);
    // The bytes the checked tracks still need in AFolder with the current FOrganize.
    std::int64_t BytesStillToCopy(const std::string& AFolder) const;
    // The default destination of a music transfer.
    void GetITunesMediaFolder(std::string& APath);
    // Copies every checked track; the number copied or found already present.
    int CopyTracks(bool AAbortOnErrors);
    static std::string BookExt(const std::string& ALocation);
    bool PackBookFolder(const std::string& AFolder, const std::string& AFolderNoSlash, const std::string& AExt);
    bool SameFileSize(const std::string& AFile1, const std::string& AFile2) const;
    void DeleteFolder(const std::string& AFolder);
    // Adds the copied tracks and the playlists to the user's music library; the tracks placed.
    // Every step that fails is logged and counted in FSyncFailures.
    int SyncToITunes(IMusicLibraryTarget& ATarget, bool ASkipSmart);
    // The positions of a playlist's tracks in the track list, in playlist order; the
    // voice-memo playlist holds every voice memo.
    std::vector<int> PlaylistTracks(const TPlayListItem& APlaylist) const;

    // Transfer state.
    std::string FDestFolder;
    std::uint8_t FOrganize = 1;
    std::atomic<bool> FCancel{false};
    bool FNeedBooks = false;
    bool FNeedRingtones = false;
    bool FHasMaster = true;
    // Steps of the last SyncToITunes that failed (a library that could not be started counts
    // one); 0 when everything reached the library.
    int FSyncFailures = 0;
    std::function<void(const std::string& AText)> FOnProgress;
    // Asked by the library restore between tracks and between playlists, where no progress
    // report passes a stop request on: true makes it set FCancel and stop there.
    std::function<bool()> FStopRequested;
    // Pause before the one retry of a transient copy failure.
    int FRetryPauseMs = 3000;
    // The copy of one track file; empty means the session's CopyTrackFile. Tests put a failing
    // file layer in front of the session here.
    std::function<int(const std::string& ALocation, std::string& ADest, std::int64_t ASize)> FCopyTrackFile;

private:
    // Marks a track failed for AReason and removes the folders its naming made (style 0's
    // artist and album folders) when they stayed empty.
    void FailTrack(TTrackItem& ATrack, const std::string& AReason);
    // Drops the folder of AName from the transfer's known folders; true when it was one.
    bool ForgetTransferFolder(const std::string& AName);

    std::string FLog;
    // The folders MakeDestName made for the current track, outermost first.
    std::vector<std::string> FMadeFolders;
    // While CopyTracks runs: the style 0 folders it has found or made, asked of the disk once.
    std::unordered_set<std::string>* FTransferFolders = nullptr;
    TTrackList FTracks;
    TPlayLists FPlayLists;
    std::int64_t FTotalSize = 0;
    TIpodDevice* FDevice;
};

} // namespace melodrift
