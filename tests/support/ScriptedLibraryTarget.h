#pragma once
// A music library target whose library and failures a test writes down beforehand: tracks and
// playlists already in the library (smart ones and folders included), a start that fails, a
// call that throws, files the library rejects or imports slowly. It records every call and
// every pause, and pauses never sleep.

#include "core/music/MusicLibraryTarget.h"

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace melodrift::test {

class TScriptedLibraryTarget : public IMusicLibraryTarget
{
public:
    struct TTrackState
    {
        TLibraryTrack Track;
        int Rating = 0;
        int PlayedCount = 0;
    };
    struct TPlaylistState
    {
        TLibraryPlaylist Playlist;
        std::vector<std::int32_t> TrackIds; // Ids.TrackId of the tracks it holds, in order
    };

    // --- the script ---------------------------------------------------------------------------
    // Start throws AMessage.
    void FailStart(std::string AMessage)
    {
        FStartFailure = std::move(AMessage);
        FStartFails = true;
    }
    // The call named ACall ("FindTracks", "AddFile", "SetRating", "SetPlayedCount",
    // "GetObjectById", "Playlists", "CreatePlaylist", "PlaylistHasTrack", "AddTrackToPlaylist",
    // "Version") throws AMessage when its argument (title, path, playlist name; empty for calls
    // without one) equals AArgument, or on every call when AArgument is "*".
    void FailOn(std::string ACall, std::string AArgument, std::string AMessage);
    // AddFile returns nothing for this path (the library does not accept it).
    void RejectFile(std::string APath) { FRejected.insert(std::move(APath)); }
    // AddFile of this path finishes without a track.
    void ImportWithoutTrack(std::string APath) { FWithoutTrack.insert(std::move(APath)); }
    // Every import reports "in progress" this many times before it finishes.
    void SetImportPolls(int APolls) { FImportPolls = APolls; }
    // Runs at the start of every call but Start and Pause, before its failure is looked up
    // (a test sets the cancel flag from it).
    void SetOnCall(std::function<void(const std::string& ACall)> AOnCall) { FOnCall = std::move(AOnCall); }
    // A track already in the library; its ids are assigned here. References stay valid.
    TLibraryTrack& AddLibraryTrack(const std::string& ATitle, const std::string& AArtist,
                                   const std::string& ALocation, int AKind = cLibraryFileTrack);
    // A playlist already in the library, holding the library tracks of these titles.
    TLibraryPlaylist& AddLibraryPlaylist(const std::string& AName, bool ASmart, int ASpecialKind = 0,
                                         const std::vector<std::string>& ATitles = {},
                                         int AKind = cLibraryUserPlaylist);

    // --- what happened ------------------------------------------------------------------------
    const std::vector<std::string>& Calls() const { return FCalls; }
    int CountCalls(const std::string& ACall) const;
    const std::vector<int>& Pauses() const { return FPauses; }
    const std::deque<TTrackState>& Tracks() const { return FTracks; }
    const TTrackState* TrackByIds(const TLibraryObjectIds& AIds) const;
    // The playlists of this name, in library order.
    std::vector<const TPlaylistState*> PlaylistsNamed(const std::string& AName) const;
    // The titles a playlist holds, in order.
    std::vector<std::string> TitlesOf(const TPlaylistState& APlaylist) const;
    int PlaylistCount() const { return static_cast<int>(FPlaylists.size()); }
    // The playlist at a position of the library's order (those a test added come first).
    const TPlaylistState& PlaylistAt(int AIndex) const
    {
        return FPlaylists.at(static_cast<std::size_t>(AIndex));
    }

    // --- IMusicLibraryTarget ------------------------------------------------------------------
    void Start() override;
    std::vector<TLibraryTrack> FindTracks(const std::string& ATitle) override;
    std::unique_ptr<IAddFileStatus> AddFile(const std::string& APath) override;
    void SetRating(const TLibraryObjectIds& ATrack, int ARating) override;
    void SetPlayedCount(const TLibraryObjectIds& ATrack, int ACount) override;
    TLibraryTrack GetObjectById(const TLibraryObjectIds& AIds) override;
    std::vector<TLibraryPlaylist> Playlists() override;
    TLibraryPlaylist CreatePlaylist(const std::string& AName) override;
    bool PlaylistHasTrack(const TLibraryPlaylist& APlaylist, const std::string& ATitle) override;
    void AddTrackToPlaylist(const TLibraryPlaylist& APlaylist, const TLibraryTrack& ATrack) override;
    std::string Version() override;
    void Pause(int AMilliseconds) override { FPauses.push_back(AMilliseconds); }

    static constexpr const char* cVersion = "12.13.2.3";

private:
    void Enter(const std::string& ACall, const std::string& AArgument);
    TTrackState& RequireTrack(const TLibraryObjectIds& AIds);
    TPlaylistState& RequirePlaylist(const TLibraryPlaylist& APlaylist);
    TLibraryObjectIds NextIds(bool APlaylist);

    std::string FStartFailure;
    bool FStartFails = false;
    std::map<std::string, std::map<std::string, std::string>> FFailures;
    std::set<std::string> FRejected;
    std::set<std::string> FWithoutTrack;
    int FImportPolls = 0;
    std::deque<TTrackState> FTracks;
    std::deque<TPlaylistState> FPlaylists;
    std::function<void(const std::string&)> FOnCall;
    std::vector<std::string> FCalls;
    std::vector<int> FPauses;
    std::int32_t FNextId = 100;
};

} // namespace melodrift::test
