#pragma once
// The music library of the connected device: the track and playlist model, the music log, and
// the state of a transfer. Each reader is a method implemented in a file of its own.

#include "core/common/MemoryStream.h"
#include "core/music/TrackList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace melodrift {

class TIpodDevice;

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
    void AddToTotal(std::int64_t ASize) { FTotalSize += ASize; }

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

    // Transfer state.
    std::string FDestFolder;
    std::uint8_t FOrganize = 1;
    std::atomic<bool> FCancel{false};
    bool FNeedBooks = false;
    bool FNeedRingtones = false;
    bool FHasMaster = true;
    std::function<void(const std::string& AText)> FOnProgress;

private:
    std::string FLog;
    TTrackList FTracks;
    TPlayLists FPlayLists;
    std::int64_t FTotalSize = 0;
    TIpodDevice* FDevice;
};

} // namespace melodrift
