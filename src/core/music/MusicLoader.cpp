// The library loader: fills the track and playlist model from the device. Newer devices keep
// their library in SQLite (MediaLibrary.sqlitedb, or the itdb trio of the "iTunes Library.itlp"
// folder), older ones in the binary iTunesDB, which is also the fallback of every device whose
// SQLite library cannot be read. The side lists (books, ringtones, voice memos) are added on the
// SQLite path only; an iTunesDB read empties the track collection first and discards them.

#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"

#include <string>

namespace melodrift {

namespace {

// The session's log, which the loader copies into the music log after a failed step.
std::string SessionLog(const TIpodMusicDb& AMusic)
{
    return AMusic.Device() != nullptr ? AMusic.Device()->Log() : std::string();
}

// Removes a staged database and what SQLite leaves beside it. The session stages every database
// into its own work file, on a classic iPod too, and removes nothing else.
void DeleteStagedDb(TIpodDevice& ADevice, const std::string& APath, const std::string& AWalPath)
{
    ADevice.DeleteStaged(APath);
    if (!AWalPath.empty())
        ADevice.DeleteStaged(AWalPath);
    ADevice.DeleteStaged(APath + "-shm");
}

// The SQLite readers catch their own errors, log one line and answer 0 or false. ABroken tells
// such a failure from a library that simply holds nothing: a damaged database fails the whole
// SQLite path, and the loader then skips the side lists as it does after any other error.
class TSqliteAttempt
{
public:
    explicit TSqliteAttempt(TIpodMusicDb& AMusic) : FMusic(AMusic), FDevice(*AMusic.Device()) {}

    bool Run()
    {
        std::string path;
        FDevice.StageMusicDbFile("MediaLibrary.sqlitedb", false, path);
        if (!path.empty())
            return ReadMediaLibrary(path);
        return ReadItdbTrio();
    }

    bool Broken() const { return FBroken; }

private:
    // Calls a reader and notes whether it logged a failure of its own.
    template <typename TRead> auto Guard(TRead ARead)
    {
        const std::size_t logSize = FMusic.Log().size();
        auto result = ARead();
        if (FMusic.Log().size() != logSize)
            FBroken = true;
        return result;
    }

    bool ReadMediaLibrary(const std::string& APath)
    {
        // The write-ahead log goes beside the staged database, under the name SQLite looks for.
        // Staging the database has already removed an earlier one.
        std::string walPath;
        FDevice.StageMusicDbFile("MediaLibrary.sqlitedb-wal", false, walPath, "-wal");
        const int read = Guard([&] { return FMusic.ReadMediaLibrary(APath); });
        DeleteStagedDb(FDevice, APath, walPath);
        // A MediaLibrary.sqlitedb that exists decides: the itdb trio is not tried after it.
        return read > 0;
    }

    bool ReadItdbTrio()
    {
        std::string path;
        FDevice.StageMusicDbFile("Library.itdb", true, path);
        if (path.empty())
            return false;
        const int read = Guard([&] { return FMusic.ReadItdbLibrary(path); });
        DeleteStagedDb(FDevice, path, "");
        if (read == 0)
            return false;

        // Tracks without their files are no library: Locations.itdb must be there.
        bool result = false;
        FDevice.StageMusicDbFile("Locations.itdb", true, path);
        if (!path.empty()) {
            result = Guard([&] { return FMusic.ReadItdbLocations(path); });
            DeleteStagedDb(FDevice, path, "");
            if (!result)
                return false;
        }

        // Ratings and play counts are a bonus: a missing Dynamic.itdb leaves the result as it is.
        // A damaged one fails the SQLite path, as a database error anywhere else does.
        FDevice.StageMusicDbFile("Dynamic.itdb", true, path);
        if (!path.empty()) {
            const bool rated = Guard([&] { return FMusic.ReadItdbStats(path); });
            DeleteStagedDb(FDevice, path, "");
            if (!rated)
                return false;
        }
        return result;
    }

    TIpodMusicDb& FMusic;
    TIpodDevice& FDevice;
    bool FBroken = false;
};

// One SQLite attempt; AReadSideLists says whether it ended normally, so that the side lists
// are to be looked at (a damaged database ends the attempt as an error would).
bool ReadSqlite(TIpodMusicDb& AMusic, bool& AReadSideLists)
{
    AReadSideLists = false;
    if (AMusic.Device() == nullptr)
        return false;
    TSqliteAttempt attempt(AMusic);
    const bool result = attempt.Run();
    AReadSideLists = !attempt.Broken();
    return result && !attempt.Broken();
}

// Books, ringtones and voice memos come from lists that name no size. Their device files give
// it, one file-info call each (they are few), so that totals and the free-space check count
// them. A book kept as a folder has no one size and keeps 0.
void FillSideListSizes(TIpodMusicDb& AMusic, TIpodDevice& ADevice)
{
    for (int i = 0; i < AMusic.Tracks().Count(); ++i) {
        TTrackItem& track = AMusic.Tracks().Items(i);
        const bool sideList = track.FMediaKind == TMediaKind::mkBook ||
                              track.FMediaKind == TMediaKind::mkRingtone ||
                              track.FMediaKind == TMediaKind::mkVoiceMemo;
        if (!sideList || track.FSize > 0 || track.FLocation.empty())
            continue;
        if (track.FMediaKind == TMediaKind::mkBook &&
            ADevice.IsDeviceDirectory(ReplaceChar(track.FLocation, ':', '/')))
            continue;
        const std::int64_t size = ADevice.LocationSize(track.FLocation);
        if (size <= 0)
            continue;
        // The library's total and the checked total count the new size: the track leaves the
        // checked total and re-enters it.
        const bool checked = track.FChecked;
        if (checked)
            AMusic.Tracks().Uncheck(i);
        AMusic.AddToTotal(size - track.FSize);
        track.FSize = size;
        track.FSizeText = AMusic.FormatSize(size);
        if (checked)
            AMusic.Tracks().Check(i);
    }
}

} // namespace

bool TIpodMusicDb::ReadSqliteLibrary()
{
    try {
        bool readSideLists = false;
        return ReadSqlite(*this, readSideLists);
    } catch (...) {
        return false;
    }
}

bool TIpodMusicDb::LoadMusicLibrary(bool APreferSqlite)
{
    FNeedBooks = true;
    FNeedRingtones = true;
    bool result = false;

    if (APreferSqlite) {
        // The side lists are read even when the library held no track, but not after an error:
        // an error ends the attempt quietly, and the "itdb, " line below stands for it.
        try {
            bool readSideLists = false;
            result = ReadSqlite(*this, readSideLists);
            if (readSideLists) {
                if (FNeedBooks)
                    ReadBooks();
                if (FNeedRingtones)
                    ReadRingtones();
            }
        } catch (...) {
            result = false;
        }
        if (!result)
            AddLog("itdb, " + SessionLog(*this));
        ReadVoiceMemos();
        if (FDevice != nullptr) {
            try {
                FillSideListSizes(*this, *FDevice);
            } catch (...) {
                // A size that cannot be read stays unknown.
            }
        }
    }

    if (!result) {
        FNeedBooks = false;
        FNeedRingtones = false;
        // Reading the iTunesDB's tracks empties the collection first: whatever the SQLite
        // attempt left in it (voice memos, side lists, a partly read library) goes with it.
        result = ReadITunesDb();
        if (!result) {
            AddLog("iTunesDb, " + SessionLog(*this));
            if (!APreferSqlite) {
                result = ReadSqliteLibrary();
                if (!result)
                    AddLog("itdb, " + SessionLog(*this));
            }
        }
    }

    // A classic iPod's first playlist is its master playlist, named by the user after the iPod.
    if (result && FDevice != nullptr && !FDevice->IsIos() && FPlayLists.Count() > 0)
        FDevice->SetDisplayName(FPlayLists.Items(0).FName);
    return result;
}

} // namespace melodrift
