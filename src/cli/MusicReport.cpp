#include "cli/MusicReport.h"

#include "core/device/IpodDevice.h"

#include <iomanip>

namespace melodrift::cli {

namespace {

// Cuts a UTF-8 text to at most AWidth code points for a table column.
std::string Column(const std::string& AText, std::size_t AWidth)
{
    std::size_t points = 0;
    std::size_t end = 0;
    while (end < AText.size()) {
        if (points == AWidth) {
            std::string cut = AText.substr(0, end);
            if (AWidth > 1) {
                // Drop the last code point for an ellipsis.
                std::size_t last = cut.size() - 1;
                while (last > 0 && (static_cast<unsigned char>(cut[last]) & 0xC0) == 0x80)
                    --last;
                cut = cut.substr(0, last) + "\xE2\x80\xA6";
            }
            return cut + " ";
        }
        ++end;
        while (end < AText.size() && (static_cast<unsigned char>(AText[end]) & 0xC0) == 0x80)
            ++end;
        ++points;
    }
    return AText + std::string(AWidth - points + 1, ' ');
}

} // namespace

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

void WriteMusicJson(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb, bool ALoaded,
                    bool AWithTransfer)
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
    json.Key("tracks").BeginArray();
    const TTrackList& tracks = ADb.Tracks();
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        json.BeginObject();
        json.Key("index").Value(i);
        json.Key("id").Value(track.FId);
        json.Key("title").Value(track.FTitle);
        json.Key("artist").Value(track.FArtist);
        json.Key("album").Value(track.FAlbum);
        json.Key("genre").Value(track.FGenre);
        json.Key("location").Value(track.FLocation);
        json.Key("size").Value(track.FSize);
        json.Key("length_ms").Value(static_cast<std::int64_t>(track.FLength));
        json.Key("length_text").Value(track.FLengthText);
        json.Key("size_text").Value(track.FSizeText);
        json.Key("rating").Value(static_cast<std::int64_t>(track.FRating));
        json.Key("play_count").Value(static_cast<std::int64_t>(track.FPlayCount));
        json.Key("kind").Value(MediaKindName(track.FMediaKind));
        json.Key("checked").Value(track.FChecked);
        if (AWithTransfer) {
            json.Key("state").Value(static_cast<std::int64_t>(track.FState));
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
        json.Key("index").Value(i);
        json.Key("id").Value(playlist.FId);
        json.Key("name").Value(playlist.FName);
        json.Key("smart").Value(playlist.FSmart);
        json.Key("voice_memos").Value(playlist.FVoiceMemos);
        json.Key("track_ids").BeginArray();
        for (std::uint64_t id : playlist.FTrackIds)
            json.Value(id);
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.Key("log").Value(ADb.Log());
    json.EndObject();
}

void WriteMusicTable(std::ostream& AOut, TCliDevice& ADevice, const TIpodMusicDb& ADb)
{
    const TTrackList& tracks = ADb.Tracks();
    AOut << ADevice.Session().DisplayName() << " (" << ADevice.Kind() << ", " << ADevice.Location() << "): "
         << tracks.Count() << " tracks, " << TIpodDevice::SizeToText(ADb.TotalSize()) << ", "
         << ADb.PlayLists().Count() << " playlists\n\n";
    AOut << std::right << std::setw(6) << "#" << "  " << Column("TITLE", 32) << Column("ARTIST", 22)
         << Column("ALBUM", 22) << Column("KIND", 10) << std::setw(9) << "LENGTH" << std::setw(12) << "SIZE" << "\n";
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        AOut << std::right << std::setw(6) << i << "  " << Column(track.FTitle, 32) << Column(track.FArtist, 22)
             << Column(track.FAlbum, 22) << Column(MediaKindName(track.FMediaKind), 10) << std::setw(9)
             << track.FLengthText << std::setw(12) << track.FSizeText << "\n";
    }
    const TPlayLists& playlists = ADb.PlayLists();
    if (playlists.Count() > 0) {
        AOut << "\nPlaylists:\n";
        for (int i = 0; i < playlists.Count(); ++i) {
            const TPlayListItem& playlist = playlists.Items(i);
            AOut << std::right << std::setw(6) << i << "  " << playlist.FName << " (" << playlist.FCount << " tracks"
                 << (i == 0 ? ", master" : "") << (playlist.FSmart ? ", smart" : "")
                 << (playlist.FVoiceMemos ? ", voice memos" : "") << ")\n";
        }
    }
}

} // namespace melodrift::cli
