// The itdb trio of the "iTunes Library.itlp" folder: Library.itdb holds the tracks and the
// playlists, Locations.itdb where each track's file lies and its size, Dynamic.itdb the ratings
// and play counts. Library.itdb is read first; the other two update the tracks it listed.

#include "core/common/SizeMath.h"
#include "core/common/Sqlite.h"
#include "core/music/IpodMusicDb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace melodrift {

namespace {

// Tracks name their genre by genre_map.id. The rows must be looked up by that key: SQLite
// returns them in the order of the UNIQUE(genre) index, which is alphabetical, not id order.
std::unordered_map<std::int64_t, std::string> ReadGenres(TSqliteDatabase& ADb)
{
    std::unordered_map<std::int64_t, std::string> genres;
    for (TSqliteTable table = ADb.GetTable("SELECT id, genre FROM genre_map"); !table.Eof(); table.Next())
        genres.emplace(table.Int64(0), table.Text(1));
    return genres;
}

int ReadItdbTracks(TIpodMusicDb& AMusic, TSqliteDatabase& ADb)
{
    const std::unordered_map<std::int64_t, std::string> genres = ReadGenres(ADb);
    int added = 0;
    TSqliteTable table = ADb.GetTable("SELECT * FROM item");
    if (table.Eof())
        return 0;
    const int pidCol = table.ColumnIndex("pid");
    const int titleCol = table.ColumnIndex("title");
    const int artistCol = table.ColumnIndex("artist");
    const int albumCol = table.ColumnIndex("album");
    const int timeCol = table.ColumnIndex("total_time_ms");
    const int genreCol = table.ColumnIndex("genre_id");
    for (; !table.Eof(); table.Next()) {
        // Not counted as checked yet: ReadItdbLocations counts the tracks whose file it finds.
        TTrackItem& track = AMusic.Tracks().Add();
        track.SetFresh();
        track.FId = static_cast<std::uint64_t>(table.Int64(pidCol));
        track.FTitle = table.Text(titleCol);
        track.FArtist = table.Text(artistCol);
        track.FAlbum = table.Text(albumCol);
        track.FLength = static_cast<std::uint32_t>(table.Int64(timeCol));
        track.FRating = 0;
        track.FPlayCount = 0;
        track.FLocation.clear();
        // An id genre_map does not hold (0 among them) gives the empty genre.
        const auto genre = genres.find(table.Int64(genreCol));
        track.FGenre = genre != genres.end() ? genre->second : std::string();
        track.FLengthText = TIpodMusicDb::FormatLength(track.FLength);
        ++added;
    }
    return added;
}

void ReadItdbPlayLists(TIpodMusicDb& AMusic, TSqliteDatabase& ADb)
{
    TPlayLists& playLists = AMusic.PlayLists();
    playLists.Clear();
    std::int64_t masterId = 0;
    {
        TSqliteTable info = ADb.GetTable("SELECT primary_container_pid FROM db_info");
        if (!info.Eof())
            masterId = info.Int64(0);
    }

    TSqliteTable table = ADb.GetTable("SELECT * FROM container");
    if (!table.Eof()) {
        const int pidCol = table.ColumnIndex("pid");
        const int nameCol = table.ColumnIndex("name");
        const int kindsCol = table.ColumnIndex("media_kinds");
        for (; !table.Eof(); table.Next()) {
            const std::int64_t id = table.Int64(pidCol);
            TPlayListItem& playList = id == masterId ? playLists.InsertFirst() : playLists.Add();
            playList.FId = id;
            playList.FName = table.IsNull(nameCol) ? std::string("Unknown") : table.Text(nameCol);
            playList.FSmart = table.Int64(kindsCol) == 0;
            playList.FCount = 0;
        }
    }

    // Position 0 (the master playlist, or the first container when there is none) keeps no
    // entries. One statement serves every playlist, the container id bound as its parameter.
    std::optional<TSqliteTable> entries;
    for (int i = 1; i < playLists.Count(); ++i) {
        TPlayListItem& playList = playLists.Items(i);
        if (entries)
            entries->Rerun(playList.FId);
        else
            entries.emplace(
                ADb.GetTable("SELECT item_pid FROM item_to_container WHERE container_pid=?", playList.FId));
        for (; !entries->Eof(); entries->Next())
            playList.AddTrackId(static_cast<std::uint64_t>(entries->Int64(0)));
    }
}

void ReadLocations(TIpodMusicDb& AMusic, TSqliteDatabase& ADb)
{
    // The first row of each id wins, as a scan from the top would find it.
    std::unordered_map<std::int64_t, std::string> basePaths;
    {
        TSqliteTable table = ADb.GetTable("SELECT * FROM base_location");
        if (!table.Eof()) {
            const int idCol = table.ColumnIndex("id");
            const int pathCol = table.ColumnIndex("path");
            for (; !table.Eof(); table.Next())
                if (!table.IsNull(pathCol))
                    basePaths.emplace(table.Int64(idCol), table.Text(pathCol));
        }
    }

    TSqliteTable table = ADb.GetTable("SELECT * FROM location");
    if (table.Eof())
        return;
    const int itemCol = table.ColumnIndex("item_pid");
    const int sizeCol = table.ColumnIndex("file_size");
    const int baseCol = table.ColumnIndex("base_location_id");
    const int locationCol = table.ColumnIndex("location");
    TTrackList& tracks = AMusic.Tracks();
    for (; !table.Eof(); table.Next()) {
        const int position = tracks.FindById(static_cast<std::uint64_t>(table.Int64(itemCol)));
        if (position < 0)
            continue;
        TTrackItem& track = tracks.Items(position);
        track.FSize = ClampFileSize(table.Int64(sizeCol));
        AMusic.AddToTotal(track.FSize);
        track.FSizeText = AMusic.FormatSize(track.FSize);
        const std::int64_t baseId = table.Int64(baseCol);
        if (baseId != 0) {
            // Locations are stored without a leading separator; an unknown folder leaves one.
            std::string prefix = "/";
            const auto found = basePaths.find(baseId);
            if (found != basePaths.end())
                prefix = found->second + "/";
            if (table.IsNull(locationCol))
                track.FLocation = prefix.size() > 1 ? prefix : std::string();
            else
                track.FLocation = prefix + table.Text(locationCol);
        } else {
            track.FLocation = table.Text(locationCol);
        }
        track.FMediaKind = TIpodMusicDb::MediaKindOfExt(track.FLocation);
        if (track.FMediaKind == TMediaKind::mkBook)
            AMusic.FNeedBooks = false;
        else if (track.FMediaKind == TMediaKind::mkRingtone)
            AMusic.FNeedRingtones = false;
        // A track listed twice is counted twice, like the device's own list would show it.
        tracks.CountChecked(track.FSize);
    }
}

void ReadStats(TIpodMusicDb& AMusic, TSqliteDatabase& ADb)
{
    TSqliteTable table = ADb.GetTable("SELECT * FROM item_stats");
    if (table.Eof())
        return;
    const int itemCol = table.ColumnIndex("item_pid");
    const int ratingCol = table.ColumnIndex("user_rating");
    const int playsCol = table.ColumnIndex("play_count_user");
    TTrackList& tracks = AMusic.Tracks();
    for (; !table.Eof(); table.Next()) {
        const int position = tracks.FindById(static_cast<std::uint64_t>(table.Int64(itemCol)));
        if (position < 0)
            continue;
        TTrackItem& track = tracks.Items(position);
        track.FRating = static_cast<std::uint8_t>(table.Int64(ratingCol) & 0xFF);
        track.FPlayCount = static_cast<std::int32_t>(table.Int64(playsCol));
    }
}

} // namespace

int TIpodMusicDb::ReadItdbLibrary(const std::string& APath)
{
    try {
        TSqliteDatabase db(APath);
        const int added = ReadItdbTracks(*this, db);
        ReadItdbPlayLists(*this, db);
        return added;
    } catch (const std::exception& e) {
        AddLog(std::string("itdb, Library.itdb: ") + e.what());
    } catch (...) {
        AddLog("itdb, Library.itdb: unknown error");
    }
    return 0;
}

bool TIpodMusicDb::ReadItdbLocations(const std::string& APath)
{
    try {
        TSqliteDatabase db(APath);
        ReadLocations(*this, db);
        return true;
    } catch (const std::exception& e) {
        AddLog(std::string("itdb, Locations.itdb: ") + e.what());
    } catch (...) {
        AddLog("itdb, Locations.itdb: unknown error");
    }
    return false;
}

bool TIpodMusicDb::ReadItdbStats(const std::string& APath)
{
    try {
        TSqliteDatabase db(APath);
        ReadStats(*this, db);
        return true;
    } catch (const std::exception& e) {
        AddLog(std::string("itdb, Dynamic.itdb: ") + e.what());
    } catch (...) {
        AddLog("itdb, Dynamic.itdb: unknown error");
    }
    return false;
}

} // namespace melodrift
