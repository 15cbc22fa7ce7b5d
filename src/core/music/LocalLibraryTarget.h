#pragma once
// The user's local music library as a restore target: an index in SQLite that gives every added
// track its four object ids, finds tracks by title and keeps ratings and play counts; user
// playlists as .m3u8 files in the music folder's "Playlists" folder; rating and play count also
// written into the tags of the file itself (FMPS_Rating / FMPS_Playcount, and POPM for MP3), so
// that other players pick them up. Files are re-tagged in place, never re-encoded.
// One index serves every destination, but a target sees the library from its music folder: the
// tracks whose files lie below it and the playlists of its "Playlists" folder, so that each
// destination's playlist files list that destination's copies.

#include "core/music/MusicLibraryTarget.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

struct sqlite3;

namespace melodrift {

// The home folder name of the default identity, under which its settings and its library index
// live.
inline constexpr const char* cDefaultHome = "Quaverly";

// What the index keeps of one track beyond its identity.
struct TLocalTrackRecord
{
    TLibraryTrack Track;
    int Rating = 0;
    int PlayedCount = 0;
};

class TLocalLibraryTarget : public IMusicLibraryTarget
{
public:
    // The index file (its creator chooses the user's data folder) and the music folder whose
    // "Playlists" folder receives the playlists. Nothing is opened before Start.
    TLocalLibraryTarget(std::string AIndexPath, std::string AMusicFolder);
    ~TLocalLibraryTarget() override;
    TLocalLibraryTarget(const TLocalLibraryTarget&) = delete;
    TLocalLibraryTarget& operator=(const TLocalLibraryTarget&) = delete;

    // A playlist name made safe as a file name in the playlist folder on any file system: the
    // characters track names replace ("/", "\\", ":", "*", "?", "\"", "<", ">", "|") and control
    // characters become "_", NUL goes, no leading "."; never empty, "." or "..".
    static std::string CleanPlaylistName(const std::string& AName);

    const std::string& IndexPath() const { return FIndexPath; }
    std::string PlaylistFolder() const;
    // Replaces the sleep between steps (tests pass one that returns at once).
    void SetPause(std::function<void(int AMilliseconds)> APause) { FPause = std::move(APause); }

    // Opens (creating when needed) the index; throws TLibraryError when it cannot.
    void Start() override;
    // The tracks of this title whose files lie below the music folder.
    std::vector<TLibraryTrack> FindTracks(const std::string& ATitle) override;
    // Refuses a path that is not an existing file. A file whose tags cannot be read is added
    // under its file name. Adding a file that is already indexed returns its track.
    std::unique_ptr<IAddFileStatus> AddFile(const std::string& APath) override;
    // A file without a title or artist tag is indexed under ATitle and AArtist, when given.
    std::unique_ptr<IAddFileStatus> AddFileAs(const std::string& APath, const std::string& ATitle,
                                              const std::string& AArtist) override;
    void SetRating(const TLibraryObjectIds& ATrack, int ARating) override;
    void SetPlayedCount(const TLibraryObjectIds& ATrack, int ACount) override;
    TLibraryTrack GetObjectById(const TLibraryObjectIds& AIds) override;
    // The library playlist first, then this music folder's user playlists in the order they
    // were made.
    std::vector<TLibraryPlaylist> Playlists() override;
    TLibraryPlaylist CreatePlaylist(const std::string& AName) override;
    bool PlaylistHasTrack(const TLibraryPlaylist& APlaylist, const std::string& ATitle) override;
    // A track the playlist already lists is not added again. Once Playlists() was asked, a new
    // entry goes after the one PlaylistHasTrack or AddTrackToPlaylist met last (at the front
    // when none), so that a playlist filled by several transfers keeps the device's order;
    // before that, at the end.
    void AddTrackToPlaylist(const TLibraryPlaylist& APlaylist, const TLibraryTrack& ATrack) override;
    // Writes the playlist files that are still to be written.
    void Finish() override { Flush(); }
    std::string Version() override;
    void Pause(int AMilliseconds) override;

    // Rewrites the playlist files that changed since the last write. Runs before any other
    // playlist operation and when the target goes, so that filling a playlist writes its file
    // once.
    void Flush();
    std::optional<TLocalTrackRecord> ReadTrack(const TLibraryObjectIds& AIds);
    // The file of a user playlist, in the playlist folder.
    std::string PlaylistFile(const TLibraryPlaylist& APlaylist);

private:
    sqlite3* Db();
    std::int32_t NextDatabaseId();
    std::optional<TLocalTrackRecord> TrackByTrackId(std::int64_t ATrackId);
    std::int64_t UserPlaylistId(const TLibraryPlaylist& APlaylist);
    void WritePlaylistFile(std::int64_t APlaylistId);
    // A name for a playlist file named after AName that neither the folder nor the index holds.
    std::string FreePlaylistFile(const std::string& AName);
    std::int64_t& Cursor(std::int64_t APlaylistId);

    std::string FIndexPath;
    std::string FMusicFolder;
    // The music folder as canonical path, set by Start: the playlists and tracks of this
    // destination.
    std::string FMusicKey;
    sqlite3* FDb = nullptr;
    std::set<std::int64_t> FDirtyPlaylists;
    // Per playlist, the position of the entry the restore met last while walking the device's
    // playlist in order (0: before the first).
    std::map<std::int64_t, std::int64_t> FCursors;
    bool FWalking = false;
    std::function<void(int)> FPause;
};

} // namespace melodrift
