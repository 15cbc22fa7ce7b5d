#pragma once
// The music library that a transfer's tracks and playlists are restored into. The restore
// only speaks to this interface: the operations mirror those of a media-player library
// (find a track by title, add a file, set rating and play count, user playlists), and every
// object is named by four ids (source, playlist, track, database), as such a library names
// them. Every operation reports a failure by throwing TLibraryError; the restore catches it
// at the boundaries where it pauses and goes on.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace melodrift {

class TLibraryError : public std::runtime_error
{
public:
    explicit TLibraryError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// The four ids that name one object of the library.
struct TLibraryObjectIds
{
    std::int32_t SourceId = 0;
    std::int32_t PlaylistId = 0;
    std::int32_t TrackId = 0;
    std::int32_t DatabaseId = 0;

    bool operator==(const TLibraryObjectIds&) const = default;
};

// Track kinds of the library; only a file track has a location.
constexpr int cLibraryFileTrack = 1;
// Playlist kinds and the special kind of a playlist folder, which never receives tracks.
constexpr int cLibraryUserPlaylist = 2;
constexpr int cLibraryFolderPlaylist = 4;

struct TLibraryTrack
{
    TLibraryObjectIds Ids;
    int Kind = cLibraryFileTrack;
    std::string Title;
    std::string Artist;
    std::string Location; // the file behind a file track; empty for others
};

struct TLibraryPlaylist
{
    TLibraryObjectIds Ids;
    int Kind = cLibraryUserPlaylist;
    int SpecialKind = 0;
    bool Smart = false;
    std::string Name;
};

// What adding a file returns: the import may still run; once it has finished, the track it
// made (none when the library made no track of the file).
class IAddFileStatus
{
public:
    virtual ~IAddFileStatus() = default;
    virtual bool InProgress() = 0;
    virtual std::optional<TLibraryTrack> Track() = 0;
};

class IMusicLibraryTarget
{
public:
    virtual ~IMusicLibraryTarget() = default;

    // Starts the library or attaches to it and makes it ready for the restore.
    virtual void Start() = 0;
    // The library's tracks with this title, in the library's order.
    virtual std::vector<TLibraryTrack> FindTracks(const std::string& ATitle) = 0;
    // Adds a file to the library; nullptr when the library does not accept it.
    virtual std::unique_ptr<IAddFileStatus> AddFile(const std::string& APath) = 0;
    // AddFile with the device's title and artist of the track, for a library that takes them
    // when the file's own tags give none.
    virtual std::unique_ptr<IAddFileStatus> AddFileAs(const std::string& APath, const std::string& ATitle,
                                                      const std::string& AArtist)
    {
        (void)ATitle;
        (void)AArtist;
        return AddFile(APath);
    }
    virtual void SetRating(const TLibraryObjectIds& ATrack, int ARating) = 0;
    virtual void SetPlayedCount(const TLibraryObjectIds& ATrack, int ACount) = 0;
    // The track named by its four ids; throws when there is none.
    virtual TLibraryTrack GetObjectById(const TLibraryObjectIds& AIds) = 0;

    // Every playlist of the library source, in the library's order.
    virtual std::vector<TLibraryPlaylist> Playlists() = 0;
    virtual TLibraryPlaylist CreatePlaylist(const std::string& AName) = 0;
    // Whether the playlist already holds a track with this title.
    virtual bool PlaylistHasTrack(const TLibraryPlaylist& APlaylist, const std::string& ATitle) = 0;
    virtual void AddTrackToPlaylist(const TLibraryPlaylist& APlaylist, const TLibraryTrack& ATrack) = 0;

    // Called when the restore is over: a library that keeps changes back stores them now, so
    // that they are in place when the transfer reports that it is done.
    virtual void Finish() {}

    // The library's version text, for the error log.
    virtual std::string Version() = 0;
    // Waits between the steps of the restore; a test's target returns at once.
    virtual void Pause(int AMilliseconds) = 0;
};

} // namespace melodrift
