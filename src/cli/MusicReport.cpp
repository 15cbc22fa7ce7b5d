/*
 * Renders a loaded music database for the command line, either as one JSON object through
 * TJsonWriter or as two text tables fitted to the terminal width. Both writers walk the track list
 * and then the playlists in stored order, numbering each from 1, and head the output with the
 * device's kind, display name and location. Track locations pass through DeviceLocationText so
 * every command shows them in one slash-separated form, and media kinds and transfer states become
 * fixed words through the two name functions. The writers only read the database.
 */
#include "cli/MusicReport.h"

#include "cli/TextTable.h"
#include "core/device/IpodDevice.h"

namespace melodrift::cli {

// Any kind not named here, mkAudio included, falls out of the switch to "audio", so the result is
// never null.
const char* MediaKindName(TMediaKind AKind)
{
    switch (AKind) {
    case TMediaKind::mkVideo: return "video";
    case TMediaKind::mkBook: return "book";
    case TMediaKind::mkRingtone: return "ringtone";
    case TMediaKind::mkVoiceMemo: return "voice_memo";
    case TMediaKind::mkAudio: break;
    }
    return "audio";
}

// tsNone, and any value not named in the switch, falls through to "not_copied".
const char* TransferStateName(TTransferState AState)
{
    switch (AState) {
    case TTransferState::tsFailed: return "failed";
    case TTransferState::tsCopied: return "copied";
    case TTransferState::tsCopiedOnly: return "copied_only";
    case TTransferState::tsNone: break;
    }
    return "not_copied";
}

// Skips every leading ':', '\\' or '/', then turns each remaining ':' or '\\' into '/'. Slashes
// already inside the text are kept. For example ":iPod_Control:Music:F00:ABCD.mp3" becomes
// "iPod_Control/Music/F00/ABCD.mp3". An empty input, or one made only of separators, gives an
// empty text.
void DeviceLocationText(const std::string& ALocation, std::string& AText)
{
    const auto isSeparator = [](char AChar) { return AChar == ':' || AChar == '\\' || AChar == '/'; };
    std::size_t first = 0;
    while (first < ALocation.size() && isSeparator(ALocation[first]))
        ++first;
    // first never passes size(), so this substring copy stays in range even when every character
    // was a separator.
    AText.assign(ALocation, first);
    for (char& c : AText)
        if (c == ':' || c == '\\')
            c = '/';
}

std::string DeviceLocationText(const std::string& ALocation)
{
    std::string text;
    DeviceLocationText(ALocation, text);
    return text;
}

// Keys come out in a fixed order. The "transfer" object and the per-track state fields appear only
// when ATally is non-null, so a plain listing and a transfer report differ only by those fields.
void WriteMusicJson(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb, bool ALoaded,
                    const TMusicTally* ATally)
{
    TJsonWriter json(AOut);
    json.BeginObject();
    json.Key("device").BeginObject();
    json.Key("kind").Value(ADevice.Kind());
    json.Key("name").Value(ADevice.Session().DisplayName());
    json.Key("root").Value(ADevice.Location());
    json.EndObject();
    json.Key("loaded").Value(ALoaded);
    json.Key("total_size").Value(ADb.TotalSize());
    json.Key("checked_count").Value(static_cast<std::int64_t>(ADb.Tracks().CheckedCount()));
    json.Key("checked_size").Value(ADb.Tracks().CheckedSize());
    if (ATally != nullptr) {
        json.Key("transfer").BeginObject();
        json.Key("destination").Value(ADb.FDestFolder);
        json.Key("checked").Value(ATally->Checked);
        json.Key("copied").Value(ATally->Copied);
        json.Key("already_there").Value(ATally->Present);
        json.Key("failed").Value(ATally->Failed);
        json.Key("library_failures").Value(ATally->LibraryFailures);
        json.Key("stopped").Value(ATally->Stopped);
        json.EndObject();
    }
    json.Key("tracks").BeginArray();
    const TTrackList& tracks = ADb.Tracks();
    // One buffer is reused for each track's converted location instead of building a new string
    // per track.
    std::string location;
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        json.BeginObject();
        // index is the 1-based list position and is independent of the track's id.
        json.Key("index").Value(i + 1);
        json.Key("id").IdValue(track.FId);
        json.Key("title").Value(track.FTitle);
        json.Key("artist").Value(track.FArtist);
        json.Key("album").Value(track.FAlbum);
        json.Key("genre").Value(track.FGenre);
        DeviceLocationText(track.FLocation, location);
        json.Key("location").Value(location);
        json.Key("size").Value(track.FSize);
        json.Key("length_ms").Value(static_cast<std::int64_t>(track.FLength));
        json.Key("length_text").Value(track.FLengthText);
        json.Key("size_text").Value(track.FSizeText);
        json.Key("rating").Value(static_cast<std::int64_t>(track.FRating));
        json.Key("play_count").Value(static_cast<std::int64_t>(track.FPlayCount));
        json.Key("kind").Value(MediaKindName(track.FMediaKind));
        json.Key("checked").Value(track.FChecked);
        if (ATally != nullptr) {
            json.Key("state").Value(TransferStateName(track.FState));
            // A reason is written only for failed tracks. An empty recorded reason is written as
            // "unknown", so a failed track never carries an empty reason.
            if (track.FState == TTransferState::tsFailed)
                json.Key("reason").Value(track.FFailReason.empty() ? std::string("unknown")
                                                                   : track.FFailReason);
            json.Key("already_there").Value(track.FWasPresent);
            json.Key("dest_file").Value(track.FDestFile);
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("playlists").BeginArray();
    const TPlayLists& playlists = ADb.PlayLists();
    for (int i = 0; i < playlists.Count(); ++i) {
        const TPlayListItem& playlist = playlists.Items(i);
        json.BeginObject();
        json.Key("index").Value(i + 1);
        json.Key("id").IdValue(playlist.FId);
        json.Key("name").Value(playlist.FName);
        // Only the first playlist's position marks it as master; no field of the item is
        // consulted.
        json.Key("master").Value(i == 0);
        json.Key("smart").Value(playlist.FSmart);
        json.Key("voice_memos").Value(playlist.FVoiceMemos);
        json.Key("track_ids").BeginArray();
        // Ids go through IdValue, as the tracks' "id" does, so playlist entries can be matched
        // against the track objects.
        for (std::uint64_t id : playlist.FTrackIds)
            json.IdValue(id);
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.Key("log").LogValue(ADb.Log());
    json.EndObject();
}

void WriteMusicTable(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb)
{
    // The width is read once and used for both tables.
    const std::size_t width = TerminalWidth(AOut);
    const TTrackList& tracks = ADb.Tracks();
    AOut << CleanCell(ADevice.Session().DisplayName()) << " (" << ADevice.Kind() << ", " << ADevice.Location()
         << "): " << Counted(tracks.Count(), "track") << ", " << TIpodDevice::SizeToText(ADb.TotalSize())
         << ", " << Counted(ADb.PlayLists().Count(), "playlist") << "\n\n";
    TTextTable table;
    table.AddColumn("#", true);
    table.AddColumn("TITLE", false, true, 8);
    table.AddColumn("ARTIST", false, true, 6);
    table.AddColumn("ALBUM", false, true, 6);
    table.AddColumn("KIND");
    table.AddColumn("LENGTH", true);
    table.AddColumn("SIZE", true);
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        table.AddRow({std::to_string(i + 1), track.FTitle, track.FArtist, track.FAlbum,
                      MediaKindName(track.FMediaKind), track.FLengthText, track.FSizeText});
    }
    table.Write(AOut, width);

    const TPlayLists& playlists = ADb.PlayLists();
    // With no playlists the output ends after the track table, with no trailing blank line.
    if (playlists.Count() == 0)
        return;
    AOut << "\n";
    TTextTable lists;
    lists.AddColumn("#", true);
    lists.AddColumn("PLAYLIST", false, true, 8);
    lists.AddColumn("TRACKS", true);
    lists.AddColumn("NOTE");
    for (int i = 0; i < playlists.Count(); ++i) {
        const TPlayListItem& playlist = playlists.Items(i);
        // Voice-memo playlists show the number of tracks ADb resolves for them, not the stored
        // FCount.
        int count = playlist.FCount;
        if (playlist.FVoiceMemos)
            count = static_cast<int>(ADb.PlaylistTracks(playlist).size());
        // Words are joined with ", ". A master that is also smart shows "master, smart", and a
        // smart voice-memo list at any later position shows "smart, voice memos".
        std::string note = i == 0 ? "master" : "";
        for (const auto& [flag, word] :
             {std::pair{playlist.FSmart, "smart"}, {playlist.FVoiceMemos, "voice memos"}})
            if (flag)
                note += (note.empty() ? "" : ", ") + std::string(word);
        lists.AddRow({std::to_string(i + 1), playlist.FName, std::to_string(count), note});
    }
    lists.Write(AOut, width);
}

} // namespace melodrift::cli
