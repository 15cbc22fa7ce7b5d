// MediaLibrary.sqlitedb, the music library of iOS devices: tracks from item, item_extra and
// item_stats with their artist, album, genre and folder looked up by id, and the playlists of
// container with their entries packed in container_items.

#include "core/common/ByteReader.h"
#include "core/common/SizeMath.h"
#include "core/common/Sqlite.h"
#include "core/music/IpodMusicDb.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace melodrift {

namespace {

constexpr int cVoiceMemoKind = 17; // distinguished_kind of the device's voice-memo playlist

using TLookup = std::unordered_map<std::string, std::string>;

// A two-column statement as key (column 0) and value (column 1), both read as text. The device
// never repeats a key; a database that does is treated as damaged.
TLookup LoadLookup(TSqliteDatabase& ADb, const std::string& ASql)
{
    TLookup lookup;
    for (TSqliteTable table = ADb.GetTable(ASql); !table.Eof(); table.Next()) {
        std::string key = table.Text(0);
        if (lookup.find(key) != lookup.end())
            throw TSqliteError(0, "duplicate key \"" + key + "\" in " + ASql);
        lookup.emplace(std::move(key), table.Text(1));
    }
    return lookup;
}

std::string Lookup(const TLookup& ALookup, const std::string& AKey)
{
    const auto found = ALookup.find(AKey);
    return found != ALookup.end() ? found->second : std::string();
}

int ReadMediaTracks(TIpodMusicDb& AMusic, TSqliteDatabase& ADb)
{
    const TLookup genres = LoadLookup(ADb, "SELECT genre_id,genre FROM genre");
    const TLookup albums = LoadLookup(ADb, "SELECT album_pid,album FROM album");
    const TLookup basePaths = LoadLookup(ADb, "SELECT base_location_id,path FROM base_location");
    const TLookup artists = LoadLookup(ADb, "SELECT item_artist_pid,item_artist FROM item_artist");

    int added = 0;
    TTrackList& tracks = AMusic.Tracks();
    TSqliteTable table = ADb.GetTable(
        "SELECT item.item_pid,item.item_artist_pid,item.album_pid,item.genre_id,item.base_location_id,"
        "item_extra.title,item_extra.location,item_extra.file_size,item_extra.total_time_ms,"
        "item_stats.play_count_user,item_stats.user_rating FROM item,item_extra,item_stats "
        "WHERE item.item_pid=item_extra.item_pid AND item.item_pid=item_stats.item_pid");
    for (; !table.Eof(); table.Next()) {
        const std::string location = table.Text(6);
        // An item without a file on the device has no location and is not listed.
        if (location.empty())
            continue;
        TTrackItem& track = tracks.Add();
        track.SetFresh();
        track.FId = static_cast<std::uint64_t>(table.Int64(0));
        track.FArtist = Lookup(artists, table.Text(1));
        track.FAlbum = Lookup(albums, table.Text(2));
        track.FGenre = Lookup(genres, table.Text(3));
        const std::string base = Lookup(basePaths, table.Text(4));
        track.FTitle = table.Text(5);
        // The kind comes from the stored location alone, before the folder is put in front.
        track.FMediaKind = TIpodMusicDb::MediaKindOfExt(location);
        track.FLocation.reserve(base.size() + 1 + location.size());
        track.FLocation.append(base).append("/").append(location);
        track.FSize = ClampFileSize(table.Int64(7));
        AMusic.AddToTotal(track.FSize);
        track.FSizeText = AMusic.FormatSize(track.FSize);
        track.FLength = static_cast<std::uint32_t>(table.Int64(8));
        track.FLengthText = TIpodMusicDb::FormatLength(track.FLength);
        track.FPlayCount = static_cast<std::int32_t>(table.Int64(9));
        track.FRating = static_cast<std::uint8_t>(table.Int64(10) & 0xFF);
        if (track.FMediaKind == TMediaKind::mkBook)
            AMusic.FNeedBooks = false;
        else if (track.FMediaKind == TMediaKind::mkRingtone)
            AMusic.FNeedRingtones = false;
        tracks.CountChecked(track.FSize);
        ++added;
    }
    return added;
}

// item_pid_data: consecutive 64-bit little-endian item ids, no header; a short tail is ignored.
void AppendPackedIds(TPlayListItem& APlayList, const TMemoryStream& AData)
{
    const TByteReader reader(AData.Data(), AData.Size());
    for (std::size_t offset = 0; reader.Has(offset, 8); offset += 8)
        APlayList.AddTrackId(reader.U64(offset));
}

void ReadMediaPlayLists(TIpodMusicDb& AMusic, TSqliteDatabase& ADb)
{
    TPlayLists& playLists = AMusic.PlayLists();
    playLists.Clear();
    std::int64_t masterId = 0;
    {
        TSqliteTable info = ADb.GetTable("SELECT primary_container_pid FROM db_info");
        if (!info.Eof())
            masterId = info.Int64(0);
    }

    for (TSqliteTable table = ADb.GetTable("SELECT container_pid,distinguished_kind,name,smart_is_dynamic,"
                                           "smart_is_filtered,smart_limit_kind FROM container");
         !table.Eof(); table.Next()) {
        const std::int64_t id = table.Int64(0);
        TPlayListItem* playList = nullptr;
        if (id == masterId) {
            playList = &playLists.InsertFirst();
            AMusic.FHasMaster = true;
        } else {
            playList = &playLists.Add();
        }
        playList->FVoiceMemos = table.Int64(1) == cVoiceMemoKind;
        playList->FId = id;
        playList->FName = table.IsNull(2) ? std::string("Unknown") : table.Text(2);
        playList->FSmart = table.Int64(3) != 0 || table.Int64(4) != 0 || table.Int64(5) != 0;
        playList->FCount = 0;
    }

    if (playLists.Count() < 2)
        return;
    // The first playlist with each id, searched from past the master playlist when there is one.
    std::unordered_map<std::int64_t, int> firstById;
    for (int i = AMusic.FHasMaster ? 1 : 0; i < playLists.Count(); ++i)
        firstById.emplace(playLists.Items(i).FId, i);
    for (TSqliteTable table = ADb.GetTable("SELECT container_pid,item_pid_data FROM container_items");
         !table.Eof(); table.Next()) {
        const auto found = firstById.find(table.Int64(0));
        if (found == firstById.end())
            continue;
        AppendPackedIds(playLists.Items(found->second), table.Blob(1));
    }
}

} // namespace

int TIpodMusicDb::ReadMediaLibrary(const std::string& APath)
{
    FHasMaster = false;
    try {
        TSqliteDatabase db(APath);
        const int added = ReadMediaTracks(*this, db);
        ReadMediaPlayLists(*this, db);
        return added;
    } catch (const std::exception& e) {
        AddLog(std::string("itdb, MediaLibrary.sqlitedb: ") + e.what());
    } catch (...) {
        AddLog("itdb, MediaLibrary.sqlitedb: unknown error");
    }
    return 0;
}

} // namespace melodrift
