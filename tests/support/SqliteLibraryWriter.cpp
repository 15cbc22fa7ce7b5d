/*
 * Fills SQLite files with test music libraries: a MediaLibrary.sqlitedb writer and writers for the
 * three itdb files, plus generators that make libraries of any size with fixed, repeatable values.
 * Each writer starts from a fresh TDbFile, creates the schema, then inserts the rows inside BEGIN
 * and COMMIT through reused TInsert statements. A failed insert throws, and closing the handle
 * rolls back the open transaction. Keys come from MixedId. Media playlist members are packed into
 * one blob by PackItemIds, while the itdb library gives each member its own row.
 */
#include "support/SqliteLibraryWriter.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace melodrift::test {

namespace fs = std::filesystem;

namespace {

// --- MediaLibrary.sqlitedb ---------------------------------------------------------------------

// Plain key columns (no primary key) so that a test can repeat a key; the track tables are keyed
// by item_pid as on the device, so the track statement returns them in item_pid order.
constexpr const char* cMediaSchema = R"(
CREATE TABLE genre (genre_id INTEGER, genre TEXT);
CREATE TABLE album (album_pid INTEGER, album TEXT);
CREATE TABLE base_location (base_location_id INTEGER, path TEXT);
CREATE TABLE item_artist (item_artist_pid INTEGER, item_artist TEXT);
CREATE TABLE item (item_pid INTEGER PRIMARY KEY, item_artist_pid INTEGER, album_pid INTEGER,
                   genre_id INTEGER, base_location_id INTEGER);
CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, location TEXT, file_size INTEGER,
                         total_time_ms INTEGER);
CREATE TABLE item_stats (item_pid INTEGER PRIMARY KEY, play_count_user INTEGER, user_rating INTEGER);
CREATE TABLE db_info (primary_container_pid INTEGER);
CREATE TABLE container (container_pid INTEGER, distinguished_kind INTEGER, name TEXT,
                        smart_is_dynamic INTEGER, smart_is_filtered INTEGER, smart_limit_kind INTEGER);
CREATE TABLE container_items (container_pid INTEGER, item_pid_data BLOB);
)";

// ATable is spliced into the SQL text, so only the fixed table names used in this file are passed
// in.
void InsertNames(sqlite3* ADb, const std::string& ATable, const std::vector<TMediaName>& ARows)
{
    TInsert insert(ADb, "INSERT INTO " + ATable + " VALUES (?,?)");
    for (const TMediaName& row : ARows)
        insert.Int(row.Id).Text(row.Name).Run();
}

// Every item gets an item row, but it gets item_extra and item_stats rows only when HasExtra or
// HasStats is set, so a track can lack its title or its counts. The three statements are prepared
// once and rebound for each track.
void InsertMediaRows(sqlite3* ADb, const TMediaLibrary& AContent)
{
    InsertNames(ADb, "genre", AContent.Genres);
    InsertNames(ADb, "album", AContent.Albums);
    InsertNames(ADb, "base_location", AContent.BaseLocations);
    InsertNames(ADb, "item_artist", AContent.Artists);
    TInsert item(ADb, "INSERT INTO item VALUES (?,?,?,?,?)");
    TInsert extra(ADb, "INSERT INTO item_extra VALUES (?,?,?,?,?)");
    TInsert stats(ADb, "INSERT INTO item_stats VALUES (?,?,?)");
    for (const TMediaItem& row : AContent.Items) {
        item.Int(row.ItemPid)
            .Int(row.ArtistPid)
            .Int(row.AlbumPid)
            .Int(row.GenreId)
            .Int(row.BaseLocationId)
            .Run();
        if (row.HasExtra)
            extra.Int(row.ItemPid)
                .Text(row.Title)
                .Text(row.Location)
                .Int(row.FileSize)
                .Int(row.TotalTimeMs)
                .Run();
        if (row.HasStats)
            stats.Int(row.ItemPid).Int(row.PlayCount).Int(row.UserRating).Run();
    }
    // This tests has_value, not the number: a PrimaryContainer of 0 still writes a db_info row,
    // and an empty one writes none.
    if (AContent.PrimaryContainer)
        TInsert(ADb, "INSERT INTO db_info VALUES (?)").Int(AContent.PrimaryContainer).Run();
    TInsert container(ADb, "INSERT INTO container VALUES (?,?,?,?,?,?)");
    for (const TMediaContainer& row : AContent.Containers)
        container.Int(row.ContainerPid)
            .Int(row.DistinguishedKind)
            .Text(row.Name)
            .Int(row.SmartIsDynamic)
            .Int(row.SmartIsFiltered)
            .Int(row.SmartLimitKind)
            .Run();
    TInsert items(ADb, "INSERT INTO container_items VALUES (?,?)");
    for (const TMediaContainerItems& row : AContent.ContainerItems)
        items.Int(row.ContainerPid).Blob(row.ItemPidData).Run();
}

// --- the itdb trio -----------------------------------------------------------------------------

constexpr const char* cLibrarySchema = R"(
CREATE TABLE genre_map (id INTEGER PRIMARY KEY, genre TEXT, UNIQUE (genre));
CREATE TABLE item (pid INTEGER PRIMARY KEY, title TEXT, artist TEXT, album TEXT, total_time_ms INTEGER,
                   genre_id INTEGER);
CREATE TABLE db_info (primary_container_pid INTEGER);
CREATE TABLE container (pid INTEGER, name TEXT, media_kinds INTEGER);
CREATE TABLE item_to_container (item_pid INTEGER, container_pid INTEGER);
CREATE INDEX item_to_container_container ON item_to_container (container_pid);
)";

// There are no keys here, so an item_pid or a base_location id may repeat.
constexpr const char* cLocationsSchema = R"(
CREATE TABLE base_location (id INTEGER, path TEXT);
CREATE TABLE location (item_pid INTEGER, file_size INTEGER, base_location_id INTEGER, location TEXT);
)";

// Unlike the media library, the rating column comes before the play count, and WriteDynamicItdb
// binds values in that order.
constexpr const char* cDynamicSchema = R"(
CREATE TABLE item_stats (item_pid INTEGER, user_rating INTEGER, play_count_user INTEGER);
)";

// Spreads the ids over the whole signed 64-bit range, as the device's own ids are.
std::int64_t MixedId(std::uint64_t ASeed)
{
    // Adding a constant, xor-shifting and multiplying by an odd constant are each invertible
    // modulo 2^64, so distinct seeds give distinct ids. The generators draw seeds from separate
    // ranges: items from 0, albums from 1000001, artists from 2000001, the master 3000000 and
    // playlists from 4000000.
    std::uint64_t z = ASeed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::int64_t>(z ^ (z >> 31));
}

} // namespace

// Each id becomes eight bytes, lowest first: 0x0102 becomes 02 01 00 00 00 00 00 00, and an empty
// list gives an empty string.
std::string PackItemIds(const std::vector<std::uint64_t>& AIds)
{
    std::string data;
    data.reserve(AIds.size() * 8);
    for (std::uint64_t id : AIds)
        for (int i = 0; i < 8; ++i)
            data.push_back(static_cast<char>((id >> (8 * i)) & 0xFF));
    return data;
}

// Unlike TDbFile, this keeps an existing file, so a script can alter a library already written.
void ExecSqlScript(const std::string& APath, const std::string& AScript)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(APath.c_str(), &db) != SQLITE_OK) {
        // The message is copied before the close because sqlite3_errmsg's text belongs to the
        // handle. A null handle means SQLite could not allocate one.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + APath + ": " + message);
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, AScript.c_str(), nullptr, nullptr, &error);
    // SQLite allocates the error text, so it is copied and freed before the handle closes and
    // before any throw.
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("script failed on " + APath + ": " + message);
}

void WriteMediaLibrary(const std::string& APath, const TMediaLibrary& AContent, const TMediaLibrary* AWalRows)
{
    {
        // The database lives in this block, so it is closed before FinishDeviceDbFiles inspects
        // the files beside it.
        TDbFile db(APath);
        if (AWalRows != nullptr)
            db.Exec("PRAGMA journal_mode=WAL");
        db.Exec(cMediaSchema);
        db.Exec("BEGIN");
        InsertMediaRows(db.Handle(), AContent);
        db.Exec("COMMIT");
        if (AWalRows != nullptr) {
            db.KeepRestInWal();
            db.Exec("BEGIN");
            // These rows go into the same tables. Because item, item_extra and item_stats are
            // keyed on item_pid, repeating a pid from AContent here makes the insert throw.
            InsertMediaRows(db.Handle(), *AWalRows);
            db.Exec("COMMIT");
        }
    }
    FinishDeviceDbFiles(APath, AWalRows != nullptr);
}

TMediaLibrary MakeMediaLibrary(int AItems, int APlayLists, int AEntries)
{
    TMediaLibrary library;
    for (int i = 1; i <= 12; ++i)
        library.Genres.push_back({i, "Genre " + std::to_string(i)});
    // The +1 keeps at least one album and one artist, so i % albums and i % artists below never
    // divide by zero, even when AItems is 0.
    const int albums = AItems / 12 + 1;
    for (int i = 1; i <= albums; ++i)
        library.Albums.push_back(
            {MixedId(1000000u + static_cast<std::uint64_t>(i)), "Album " + std::to_string(i)});
    const int artists = AItems / 40 + 1;
    for (int i = 1; i <= artists; ++i)
        library.Artists.push_back(
            {MixedId(2000000u + static_cast<std::uint64_t>(i)), "Artist " + std::to_string(i)});
    for (int i = 1; i <= 5; ++i)
        library.BaseLocations.push_back({i, "iTunes_Control/Music/F0" + std::to_string(i)});

    std::vector<std::uint64_t> all;
    all.reserve(static_cast<std::size_t>(AItems));
    library.Items.reserve(static_cast<std::size_t>(AItems));
    // Worked example with AItems 100: there are 9 albums and 3 artists. Item 25 gets artist index
    // 25 % 3 = 1, album index 25 % 9 = 7, genre 2, folder 1, size 3000000 + 25 * 5000 = 3125000,
    // length 145000 ms, play count 0 and rating 20.
    for (int i = 0; i < AItems; ++i) {
        TMediaItem item;
        item.ItemPid = MixedId(static_cast<std::uint64_t>(i));
        item.ArtistPid = library.Artists[static_cast<std::size_t>(i % artists)].Id;
        item.AlbumPid = library.Albums[static_cast<std::size_t>(i % albums)].Id;
        item.GenreId = i % 12 + 1;
        item.BaseLocationId = i % 5 + 1;
        item.Title = "Track " + std::to_string(i);
        // Items 9, 19, 29 and so on get a .m4v file; the rest get .mp3.
        item.Location = "T" + std::to_string(i) + (i % 10 == 9 ? ".m4v" : ".mp3");
        item.FileSize = 3000000 + (i % 1000) * 5000;
        item.TotalTimeMs = 120000 + (i % 300) * 1000;
        item.PlayCount = i % 25;
        item.UserRating = (i % 6) * 20;
        library.Items.push_back(std::move(item));
        all.push_back(static_cast<std::uint64_t>(library.Items.back().ItemPid));
    }

    // The master is also the db_info primary container, and it lists every item in creation order.
    const std::int64_t master = MixedId(3000000);
    library.PrimaryContainer = master;
    library.Containers.push_back({master, 0, std::string("Library"), 0, 0, 0});
    library.ContainerItems.push_back({master, PackItemIds(all)});
    for (int p = 0; p < APlayLists; ++p) {
        const std::int64_t id = MixedId(4000000u + static_cast<std::uint64_t>(p));
        const std::int64_t smart = p % 10 == 0 ? 1 : 0;
        library.Containers.push_back({id, 0, "Playlist " + std::to_string(p), smart, 0, 0});
        std::vector<std::uint64_t> entries;
        // Entry k of playlist p is item (p * 37 + k * 11) % AItems; for example, p 2 and k 3 with
        // 100 items gives item 7. Members may repeat, and with no items every playlist stays
        // empty.
        for (int k = 0; k < AEntries && AItems > 0; ++k)
            entries.push_back(all[static_cast<std::size_t>((p * 37 + k * 11) % AItems)]);
        library.ContainerItems.push_back({id, PackItemIds(entries)});
    }
    return library;
}

// Each container's Items become item_to_container rows right after its own row. The block
// finalizes the statements before COMMIT.
void WriteLibraryItdb(const std::string& APath, const TItdbLibrary& AContent)
{
    TDbFile db(APath);
    db.Exec(cLibrarySchema);
    db.Exec("BEGIN");
    {
        // genre_map has UNIQUE (genre), so two genres with the same name make this insert throw.
        TInsert genre(db.Handle(), "INSERT INTO genre_map VALUES (?,?)");
        for (const TMediaName& row : AContent.Genres)
            genre.Int(row.Id).Text(row.Name).Run();
        TInsert item(db.Handle(), "INSERT INTO item VALUES (?,?,?,?,?,?)");
        for (const TItdbItem& row : AContent.Items)
            item.Int(row.Pid)
                .Text(row.Title)
                .Text(row.Artist)
                .Text(row.Album)
                .Int(row.TotalTimeMs)
                .Int(row.GenreId)
                .Run();
        if (AContent.PrimaryContainer)
            TInsert(db.Handle(), "INSERT INTO db_info VALUES (?)").Int(AContent.PrimaryContainer).Run();
        TInsert container(db.Handle(), "INSERT INTO container VALUES (?,?,?)");
        TInsert entry(db.Handle(), "INSERT INTO item_to_container VALUES (?,?)");
        for (const TItdbContainer& row : AContent.Containers) {
            container.Int(row.Pid).Text(row.Name).Int(row.MediaKinds).Run();
            for (std::int64_t itemPid : row.Items)
                entry.Int(itemPid).Int(row.Pid).Run();
        }
    }
    db.Exec("COMMIT");
}

// Writes the base folders and one location row per entry of Locations, replacing any file at
// APath.
void WriteLocationsItdb(const std::string& APath, const TItdbLibrary& AContent)
{
    TDbFile db(APath);
    db.Exec(cLocationsSchema);
    db.Exec("BEGIN");
    InsertNames(db.Handle(), "base_location", AContent.BaseLocations);
    {
        TInsert location(db.Handle(), "INSERT INTO location VALUES (?,?,?,?)");
        for (const TItdbLocation& row : AContent.Locations)
            location.Int(row.ItemPid).Int(row.FileSize).Int(row.BaseLocationId).Text(row.Location).Run();
    }
    db.Exec("COMMIT");
}

void WriteDynamicItdb(const std::string& APath, const TItdbLibrary& AContent)
{
    TDbFile db(APath);
    db.Exec(cDynamicSchema);
    db.Exec("BEGIN");
    {
        TInsert stats(db.Handle(), "INSERT INTO item_stats VALUES (?,?,?)");
        for (const TItdbStats& row : AContent.Stats)
            stats.Int(row.ItemPid).Int(row.UserRating).Int(row.PlayCount).Run();
    }
    db.Exec("COMMIT");
}

void WriteItdbTrio(const std::string& AFolder, const TItdbLibrary& AContent)
{
    // The folder is created first because opening a database file does not create its parent
    // folders.
    fs::create_directories(AFolder);
    WriteLibraryItdb((fs::path(AFolder) / "Library.itdb").string(), AContent);
    WriteLocationsItdb((fs::path(AFolder) / "Locations.itdb").string(), AContent);
    WriteDynamicItdb((fs::path(AFolder) / "Dynamic.itdb").string(), AContent);
}

// Item i gets artist i % 400, album i % 3000 and genre i % 13. Genre 0, given to items 0, 13, 26
// and so on, has no genre_map row because the genres run from 1 to 12.
TItdbLibrary MakeItdbLibrary(int ATracks, int APlayLists, int AEntries)
{
    TItdbLibrary library;
    for (int i = 1; i <= 12; ++i)
        library.Genres.push_back({i, "Genre " + std::to_string(i)});
    for (int i = 0; i < 5; ++i)
        library.BaseLocations.push_back({i + 1, "iPod_Control/Music/F0" + std::to_string(i)});
    std::vector<std::int64_t> all;
    all.reserve(static_cast<std::size_t>(ATracks));
    for (int i = 0; i < ATracks; ++i) {
        const std::int64_t pid = MixedId(static_cast<std::uint64_t>(i));
        all.push_back(pid);
        library.Items.push_back({pid, "Track " + std::to_string(i), "Artist " + std::to_string(i % 400),
                                 "Album " + std::to_string(i % 3000), 120000 + (i % 300) * 1000, i % 13});
        library.Locations.push_back({pid, 3000000 + (i % 1000) * 5000, i % 5 + 1,
                                     "T" + std::to_string(i) + (i % 10 == 9 ? ".m4v" : ".mp3")});
        // Every track gets location and stats rows under its pid; the rating is (i % 6) * 20, so i
        // 5 gives 100.
        library.Stats.push_back({pid, (i % 6) * 20, i % 25});
    }
    const std::int64_t master = MixedId(3000000);
    library.PrimaryContainer = master;
    library.Containers.push_back({master, std::string("Library"), 1, {}});
    for (int p = 0; p < APlayLists; ++p) {
        // Playlists 0, 10, 20 and so on get media kind 0 and the others get 1; the master has kind
        // 1 and no item_to_container rows.
        TItdbContainer container{MixedId(4000000u + static_cast<std::uint64_t>(p)),
                                 "Playlist " + std::to_string(p),
                                 p % 10 == 0 ? 0 : 1,
                                 {}};
        for (int k = 0; k < AEntries && ATracks > 0; ++k)
            container.Items.push_back(all[static_cast<std::size_t>((p * 37 + k * 11) % ATracks)]);
        library.Containers.push_back(std::move(container));
    }
    return library;
}

} // namespace melodrift::test
