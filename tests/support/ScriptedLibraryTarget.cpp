/*
 * Implements the library target interface over in-memory deques of tracks and playlists. A test
 * seeds them with AddLibraryTrack and AddLibraryPlaylist, scripts failures with FailOn, and reads
 * the call log afterwards. Every interface call except Start and Pause goes through Enter, which
 * logs the call with its argument, runs the test's hook and throws a scripted TLibraryError.
 * Lookups by ids go through RequireTrack and RequirePlaylist, which throw when the object is
 * unknown. AddFile hands back a TScriptedAdd that reports progress for a set number of polls
 * before yielding its track.
 */
#include "support/ScriptedLibraryTarget.h"

#include <algorithm>
#include <utility>

namespace melodrift::test {

namespace {

// Counts down its polls: with 2, InProgress returns true, true, then false, and Track stays empty
// until the count reaches zero.
class TScriptedAdd : public IAddFileStatus
{
public:
    TScriptedAdd(std::optional<TLibraryTrack> ATrack, int APolls) : FTrack(std::move(ATrack)), FPolls(APolls)
    {
    }
    bool InProgress() override
    {
        if (FPolls == 0)
            return false;
        --FPolls;
        return true;
    }
    std::optional<TLibraryTrack> Track() override { return FPolls == 0 ? FTrack : std::nullopt; }

private:
    std::optional<TLibraryTrack> FTrack;
    int FPolls;
};

} // namespace

void TScriptedLibraryTarget::FailOn(std::string ACall, std::string AArgument, std::string AMessage)
{
    // A later FailOn for the same call and argument replaces the earlier message.
    FFailures[std::move(ACall)][std::move(AArgument)] = std::move(AMessage);
}

TLibraryTrack& TScriptedLibraryTarget::AddLibraryTrack(const std::string& ATitle, const std::string& AArtist,
                                                       const std::string& ALocation, int AKind)
{
    TTrackState state;
    // Ids come from NextIds, so seeded and imported tracks never share ids with each other or with
    // playlists.
    state.Track.Ids = NextIds(false);
    state.Track.Kind = AKind;
    state.Track.Title = ATitle;
    state.Track.Artist = AArtist;
    state.Track.Location = ALocation;
    FTracks.push_back(std::move(state));
    // A deque keeps references to existing elements valid when pushing at the back, which the
    // returned reference relies on.
    return FTracks.back().Track;
}

TLibraryPlaylist& TScriptedLibraryTarget::AddLibraryPlaylist(const std::string& AName, bool ASmart,
                                                             int ASpecialKind,
                                                             const std::vector<std::string>& ATitles,
                                                             int AKind)
{
    TPlaylistState state;
    state.Playlist.Ids = NextIds(true);
    state.Playlist.Kind = AKind;
    state.Playlist.SpecialKind = ASpecialKind;
    state.Playlist.Smart = ASmart;
    state.Playlist.Name = AName;
    // Each title takes the first track with that title; a title with no track is skipped, and a
    // repeated title adds the same track again.
    for (const std::string& title : ATitles)
        for (const TTrackState& track : FTracks)
            if (track.Track.Title == title) {
                state.TrackIds.push_back(track.Track.Ids.TrackId);
                break;
            }
    FPlaylists.push_back(std::move(state));
    return FPlaylists.back().Playlist;
}

int TScriptedLibraryTarget::CountCalls(const std::string& ACall) const
{
    return static_cast<int>(std::count_if(FCalls.begin(), FCalls.end(), [&](const std::string& ALine) {
        // A log line matches the bare name or the name plus a space, so "AddFile" counts "AddFile
        // /a.mp3" but not "AddFileX".
        return ALine == ACall || ALine.compare(0, ACall.size() + 1, ACall + " ") == 0;
    }));
}

const TScriptedLibraryTarget::TTrackState*
TScriptedLibraryTarget::TrackByIds(const TLibraryObjectIds& AIds) const
{
    for (const TTrackState& track : FTracks)
        if (track.Track.Ids == AIds)
            return &track;
    return nullptr;
}

std::vector<const TScriptedLibraryTarget::TPlaylistState*>
TScriptedLibraryTarget::PlaylistsNamed(const std::string& AName) const
{
    std::vector<const TPlaylistState*> result;
    for (const TPlaylistState& playlist : FPlaylists)
        if (playlist.Playlist.Name == AName)
            result.push_back(&playlist);
    return result;
}

std::vector<std::string> TScriptedLibraryTarget::TitlesOf(const TPlaylistState& APlaylist) const
{
    std::vector<std::string> titles;
    // Ids are resolved in playlist order, and an id with no track adds nothing.
    for (const std::int32_t id : APlaylist.TrackIds)
        for (const TTrackState& track : FTracks)
            if (track.Track.Ids.TrackId == id)
                titles.push_back(track.Track.Title);
    return titles;
}

void TScriptedLibraryTarget::Enter(const std::string& ACall, const std::string& AArgument)
{
    // The call is logged before the failure check, so a call that throws still appears in Calls.
    FCalls.push_back(AArgument.empty() ? ACall : ACall + " " + AArgument);
    if (FOnCall)
        FOnCall(ACall);
    const auto call = FFailures.find(ACall);
    if (call == FFailures.end())
        return;
    auto failure = call->second.find(AArgument);
    // An exact argument match wins over "*", and a call with neither proceeds normally.
    if (failure == call->second.end())
        failure = call->second.find("*");
    if (failure != call->second.end())
        throw TLibraryError(failure->second);
}

TScriptedLibraryTarget::TTrackState& TScriptedLibraryTarget::RequireTrack(const TLibraryObjectIds& AIds)
{
    for (TTrackState& track : FTracks)
        if (track.Track.Ids == AIds)
            return track;
    throw TLibraryError("no such object");
}

TScriptedLibraryTarget::TPlaylistState&
TScriptedLibraryTarget::RequirePlaylist(const TLibraryPlaylist& APlaylist)
{
    for (TPlaylistState& playlist : FPlaylists)
        if (playlist.Playlist.Ids == APlaylist.Ids)
            return playlist;
    throw TLibraryError("no such playlist");
}

// Four ids that differ from each other and from every earlier object's.
TLibraryObjectIds TScriptedLibraryTarget::NextIds(bool APlaylist)
{
    // Ids step by 10 from 100: the first object, a track, gets {7, 9, 100, 5100}, and a playlist
    // made next gets {7, 110, 0, 5110}.
    const std::int32_t id = FNextId;
    FNextId += 10;
    return APlaylist ? TLibraryObjectIds{7, id, 0, id + 5000} : TLibraryObjectIds{7, 9, id, id + 5000};
}

void TScriptedLibraryTarget::Start()
{
    // Start bypasses Enter: it is logged, but only FailStart can make it throw, and the hook does
    // not run.
    FCalls.emplace_back("Start");
    if (FStartFails)
        throw TLibraryError(FStartFailure);
}

std::vector<TLibraryTrack> TScriptedLibraryTarget::FindTracks(const std::string& ATitle)
{
    Enter("FindTracks", ATitle);
    std::vector<TLibraryTrack> found;
    for (const TTrackState& track : FTracks)
        if (track.Track.Title == ATitle)
            found.push_back(track.Track);
    return found;
}

std::unique_ptr<IAddFileStatus> TScriptedLibraryTarget::AddFile(const std::string& APath)
{
    Enter("AddFile", APath);
    // The call is logged, and may throw, before rejection is checked; a rejected path gets
    // nullptr.
    if (FRejected.count(APath) != 0)
        return nullptr;
    if (FWithoutTrack.count(APath) != 0)
        return std::make_unique<TScriptedAdd>(std::nullopt, FImportPolls);
    // The title comes from the file name, as a library without tags would make it.
    std::string title = APath.substr(APath.rfind('/') + 1);
    // "/music/Song.mp3" gives "Song". With no slash, npos + 1 wraps to 0 and the whole path is
    // kept; a name without a dot is kept whole.
    title = title.substr(0, title.rfind('.'));
    // The track joins the library at once, before the polls finish, so FindTracks sees it
    // immediately.
    const TLibraryTrack track = AddLibraryTrack(title, "", APath);
    return std::make_unique<TScriptedAdd>(track, FImportPolls);
}

void TScriptedLibraryTarget::SetRating(const TLibraryObjectIds& ATrack, int ARating)
{
    // The lookup comes before Enter, so an unknown id throws "no such object" without being
    // logged; the failure argument is the track's title.
    TTrackState& track = RequireTrack(ATrack);
    Enter("SetRating", track.Track.Title);
    track.Rating = ARating;
}

void TScriptedLibraryTarget::SetPlayedCount(const TLibraryObjectIds& ATrack, int ACount)
{
    TTrackState& track = RequireTrack(ATrack);
    Enter("SetPlayedCount", track.Track.Title);
    track.PlayedCount = ACount;
}

TLibraryTrack TScriptedLibraryTarget::GetObjectById(const TLibraryObjectIds& AIds)
{
    TTrackState& track = RequireTrack(AIds);
    Enter("GetObjectById", track.Track.Title);
    return track.Track;
}

std::vector<TLibraryPlaylist> TScriptedLibraryTarget::Playlists()
{
    Enter("Playlists", "");
    std::vector<TLibraryPlaylist> playlists;
    for (const TPlaylistState& playlist : FPlaylists)
        playlists.push_back(playlist.Playlist);
    return playlists;
}

TLibraryPlaylist TScriptedLibraryTarget::CreatePlaylist(const std::string& AName)
{
    Enter("CreatePlaylist", AName);
    // The new playlist is plain: not smart, special kind 0, with no tracks.
    return AddLibraryPlaylist(AName, false);
}

bool TScriptedLibraryTarget::PlaylistHasTrack(const TLibraryPlaylist& APlaylist, const std::string& ATitle)
{
    // Here Enter runs before the lookup, so the call is logged even for an unknown playlist.
    Enter("PlaylistHasTrack", APlaylist.Name);
    const TPlaylistState& playlist = RequirePlaylist(APlaylist);
    const std::vector<std::string> titles = TitlesOf(playlist);
    return std::find(titles.begin(), titles.end(), ATitle) != titles.end();
}

void TScriptedLibraryTarget::AddTrackToPlaylist(const TLibraryPlaylist& APlaylist,
                                                const TLibraryTrack& ATrack)
{
    Enter("AddTrackToPlaylist", APlaylist.Name);
    TPlaylistState& playlist = RequirePlaylist(APlaylist);
    // Smart playlists and folders refuse tracks; a track already present is appended again.
    if (playlist.Playlist.Smart || playlist.Playlist.SpecialKind == cLibraryFolderPlaylist)
        throw TLibraryError("cannot add to a smart playlist or a folder");
    // RequireTrack throws for an unknown track, leaving the playlist unchanged.
    playlist.TrackIds.push_back(RequireTrack(ATrack.Ids).Track.Ids.TrackId);
}

std::string TScriptedLibraryTarget::Version()
{
    Enter("Version", "");
    return cVersion;
}

} // namespace melodrift::test
