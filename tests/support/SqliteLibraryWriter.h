#pragma once
// Writes the SQLite music libraries of newer devices for tests and benchmarks: MediaLibrary.sqlitedb
// (optionally with rows left only in its "-wal" file) and the itdb trio Library.itdb,
// Locations.itdb, Dynamic.itdb. Each holds only the tables and columns the readers ask for. An
// empty optional writes NULL. Failures throw std::runtime_error.

#include "support/SqliteRows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melodrift::test {


// A key and its text: the rows of genre, album, base_location and item_artist.
struct TMediaName
{
    TOptInt Id;
    TOptText Name;
};

// One track: a row of item, of item_extra (HasExtra) and of item_stats (HasStats).
struct TMediaItem
{
    std::int64_t ItemPid = 0;
    TOptInt ArtistPid;
    TOptInt AlbumPid;
    TOptInt GenreId;
    TOptInt BaseLocationId;
    TOptText Title;
    TOptText Location;
    TOptInt FileSize;
    TOptInt TotalTimeMs;
    TOptInt PlayCount;
    TOptInt UserRating;
    bool HasExtra = true;
    bool HasStats = true;
};

struct TMediaContainer
{
    std::int64_t ContainerPid = 0;
    TOptInt DistinguishedKind;
    TOptText Name;
    TOptInt SmartIsDynamic;
    TOptInt SmartIsFiltered;
    TOptInt SmartLimitKind;
};

// A row of container_items: the packed ids of a playlist (see PackItemIds).
struct TMediaContainerItems
{
    std::int64_t ContainerPid = 0;
    std::string ItemPidData;
};

struct TMediaLibrary
{
    std::vector<TMediaName> Genres;
    std::vector<TMediaName> Albums;
    std::vector<TMediaName> BaseLocations;
    std::vector<TMediaName> Artists;
    std::vector<TMediaItem> Items;
    // The db_info row; none when empty.
    TOptInt PrimaryContainer;
    std::vector<TMediaContainer> Containers;
    std::vector<TMediaContainerItems> ContainerItems;
};

// Consecutive 64-bit little-endian ids, the form of container_items.item_pid_data.
std::string PackItemIds(const std::vector<std::uint64_t>& AIds);

// Writes a new MediaLibrary.sqlitedb at APath (replacing any file there, its -wal and -shm
// included). With AWalRows, the database is in WAL mode and those rows are written after the
// others and left only in APath + "-wal", as a device that was not checkpointed leaves them.
void WriteMediaLibrary(const std::string& APath, const TMediaLibrary& AContent,
                       const TMediaLibrary* AWalRows = nullptr);

// A library of AItems songs (every tenth a video) in five folders, with one master playlist
// and APlayLists further playlists of AEntries tracks each.
TMediaLibrary MakeMediaLibrary(int AItems, int APlayLists, int AEntries);

// Runs an SQL script on a database file, creating the file when missing: hand-made databases,
// or a written library damaged on purpose.
void ExecSqlScript(const std::string& APath, const std::string& AScript);

// --- the itdb trio -----------------------------------------------------------------------------

struct TItdbItem
{
    std::int64_t Pid = 0;
    TOptText Title;
    TOptText Artist;
    TOptText Album;
    TOptInt TotalTimeMs;
    TOptInt GenreId;
};

// A row of container; its Items become rows of item_to_container, in this order.
struct TItdbContainer
{
    std::int64_t Pid = 0;
    TOptText Name;
    TOptInt MediaKinds;
    std::vector<std::int64_t> Items;
};

struct TItdbLocation
{
    std::int64_t ItemPid = 0;
    TOptInt FileSize;
    TOptInt BaseLocationId;
    TOptText Location;
};

struct TItdbStats
{
    std::int64_t ItemPid = 0;
    TOptInt UserRating;
    TOptInt PlayCount;
};

struct TItdbLibrary
{
    // Library.itdb; a genre's Id is the genre_id items name.
    std::vector<TMediaName> Genres;
    std::vector<TItdbItem> Items;
    TOptInt PrimaryContainer;
    std::vector<TItdbContainer> Containers;
    // Locations.itdb
    std::vector<TMediaName> BaseLocations;
    std::vector<TItdbLocation> Locations;
    // Dynamic.itdb
    std::vector<TItdbStats> Stats;
};

void WriteLibraryItdb(const std::string& APath, const TItdbLibrary& AContent);
void WriteLocationsItdb(const std::string& APath, const TItdbLibrary& AContent);
void WriteDynamicItdb(const std::string& APath, const TItdbLibrary& AContent);
// The three files under their device names in AFolder.
void WriteItdbTrio(const std::string& AFolder, const TItdbLibrary& AContent);

// ATracks songs with a file each in one folder, rated and played, and a master playlist with
// APlayLists further playlists of AEntries tracks each.
TItdbLibrary MakeItdbLibrary(int ATracks, int APlayLists, int AEntries);

} // namespace melodrift::test
