// Restores the copied tracks, their ratings and play counts, and the device's playlists into the
// user's music library.

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"
#include "core/music/MusicLibraryTarget.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace melodrift {

namespace {

// A failed call gives the library a moment before the next one; a running import is polled.
constexpr int cErrorPause = 100;
constexpr int cImportPoll = 200;

void StoreIds(TTrackItem& ATrack, const TLibraryObjectIds& AIds)
{
    ATrack.FITunesSourceId = AIds.SourceId;
    ATrack.FITunesPlaylistId = AIds.PlaylistId;
    ATrack.FITunesTrackId = AIds.TrackId;
    ATrack.FITunesDatabaseId = AIds.DatabaseId;
}

TLibraryObjectIds IdsOf(const TTrackItem& ATrack)
{
    return {ATrack.FITunesSourceId, ATrack.FITunesPlaylistId, ATrack.FITunesTrackId,
            ATrack.FITunesDatabaseId};
}

struct TRestoreCounters
{
    int Total = 0;
    int Added = 0;
    int Existing = 0;
    int Playlists = 0;
};

} // namespace

std::vector<int> TIpodMusicDb::PlaylistTracks(const TPlayListItem& APlaylist) const
{
    std::vector<int> positions;
    if (APlaylist.FVoiceMemos) {
        // The device lists its recordings apart from the library; the voice-memo playlist holds
        // them all, as the music view shows it.
        for (int i = 0; i < FTracks.Count(); ++i)
            if (FTracks.Items(i).FMediaKind == TMediaKind::mkVoiceMemo)
                positions.push_back(i);
        return positions;
    }
    const int entries = std::min(APlaylist.FCount, static_cast<int>(APlaylist.FTrackIds.size()));
    for (int e = 0; e < entries; ++e) {
        const int position = FTracks.FindById(APlaylist.TrackIds(e));
        if (position >= 0)
            positions.push_back(position);
    }
    return positions;
}

int TIpodMusicDb::SyncToITunes(IMusicLibraryTarget& ATarget, bool ASkipSmart)
{
    AddLog("Sync begin...");
    TRestoreCounters counters;
    FSyncFailures = 0;
    auto failed = [this](const std::string& AWhat, const std::string& AReason) {
        ++FSyncFailures;
        AddLog("[X]" + AWhat + ": " + AReason);
    };

    try {
        ATarget.Start();
    } catch (const std::exception& e) {
        ++FSyncFailures;
        AddLog(std::string("[X]iTunes error: ") + e.what());
        return 0;
    }

    auto fileSize = [this](const std::string& APath) {
        return FDevice != nullptr ? FDevice->LocalFileSize(APath) : FileSizeOf(APath);
    };

    // The restore makes no progress reports, so a stop request is asked for here. It is taken
    // only between tracks and between playlists: a track's add, rating and play count go in
    // together, and a playlist once begun is filled whole.
    auto cancelled = [this]() {
        if (!FCancel && FStopRequested && FStopRequested())
            FCancel = true;
        return FCancel.load();
    };

    // Steps that stop early on a cancel request return; the summary is written either way.
    auto restore = [&]() {
        for (int i = 0; i < FTracks.Count(); ++i) {
            if (cancelled())
                return;
            TTrackItem& track = FTracks.Items(i);
            if (!track.FChecked || track.FState != TTransferState::tsCopied)
                continue;
            try {
                // A library track of the same title, artist and file size as the copied file is
                // this track already; only the first track of that title is considered. The
                // copied file's own size counts: the device's database may name a stale one.
                const std::vector<TLibraryTrack> found = ATarget.FindTracks(track.FTitle);
                if (!found.empty()) {
                    const TLibraryTrack& existing = found.front();
                    if (existing.Kind == cLibraryFileTrack && !existing.Location.empty() &&
                        SameText(existing.Artist, track.FArtist) &&
                        fileSize(existing.Location) == fileSize(track.FDestFile)) {
                        StoreIds(track, existing.Ids);
                        ++counters.Total;
                        ++counters.Existing;
                        continue;
                    }
                }
                // A link put in place of the copy is not followed to a file elsewhere.
                std::unique_ptr<IAddFileStatus> status =
                    PlainFileExists(track.FDestFile) ? ATarget.AddFileAs(track.FDestFile, track.FTitle, track.FArtist)
                                                     : nullptr;
                if (status) {
                    while (status->InProgress())
                        ATarget.Pause(cImportPoll);
                    const std::optional<TLibraryTrack> added = status->Track();
                    if (!added)
                        continue;
                    ++counters.Total;
                    ++counters.Added;
                    StoreIds(track, added->Ids);
                    // Ratings and play counts go into the file's tags: only a file this transfer
                    // wrote is changed, never one found in the destination.
                    if (track.FWasPresent)
                        continue;
                    if (track.FRating != 0)
                        ATarget.SetRating(added->Ids, track.FRating);
                    if (track.FPlayCount >= 1)
                        ATarget.SetPlayedCount(added->Ids, track.FPlayCount);
                } else {
                    failed(track.FTitle, "the library did not accept " + track.FDestFile);
                    ATarget.Pause(cErrorPause);
                    track.FState = TTransferState::tsCopiedOnly;
                }
            } catch (const std::exception& e) {
                failed(track.FTitle, e.what());
                ATarget.Pause(cErrorPause);
            }
        }

        // Playlists; position 0 is the device's master playlist and is never restored.
        if (FPlayLists.Count() >= 2 && !cancelled()) {
            for (int p = 1; p < FPlayLists.Count(); ++p) {
                if (cancelled())
                    return;
                const TPlayListItem& playlist = FPlayLists.Items(p);
                if (ASkipSmart && playlist.FSmart)
                    continue;

                // A plain user playlist of the same name receives the tracks. A smart one of that
                // name makes a device smart playlist be left out, and a plain one get a new
                // playlist of its own. Playlist folders are never targets.
                std::optional<TLibraryPlaylist> target;
                bool skipped = false;
                for (const TLibraryPlaylist& candidate : ATarget.Playlists()) {
                    if (candidate.Kind != cLibraryUserPlaylist || !SameText(candidate.Name, playlist.FName) ||
                        candidate.SpecialKind == cLibraryFolderPlaylist)
                        continue;
                    if (!candidate.Smart) {
                        target = candidate;
                        skipped = false;
                        break;
                    }
                    skipped = playlist.FSmart;
                }
                if (!target) {
                    if (skipped)
                        continue;
                    target = ATarget.CreatePlaylist(playlist.FName);
                }

                try {
                    for (const int position : PlaylistTracks(playlist)) {
                        const TTrackItem& track = FTracks.Items(position);
                        if (!track.FChecked || track.FITunesSourceId == -1)
                            continue;
                        if (ATarget.PlaylistHasTrack(*target, track.FTitle))
                            continue;
                        ATarget.AddTrackToPlaylist(*target, ATarget.GetObjectById(IdsOf(track)));
                    }
                } catch (const std::exception& e) {
                    failed("Playlist " + playlist.FName, e.what());
                    ATarget.Pause(cErrorPause);
                }
                ++counters.Playlists;
            }
        }
    };

    try {
        restore();
        ATarget.Finish();
    } catch (const std::exception& e) {
        ++FSyncFailures;
        std::string version;
        try {
            version = ATarget.Version();
        } catch (const std::exception&) {
        }
        AddLog(std::string("[X]Sync error: ") + e.what() + "\r\nVer: " + version);
    }

    AddLog("Sync done: " + std::to_string(counters.Total) + ", " + std::to_string(counters.Added) + ", " +
           std::to_string(counters.Existing) + ". Pl: " + std::to_string(counters.Playlists) + "\r\n");
    return counters.Total;
}

} // namespace melodrift
