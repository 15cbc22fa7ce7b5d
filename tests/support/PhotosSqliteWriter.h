#pragma once
// Writes Photos.sqlite, the photo library of iOS devices, for tests and benchmarks: Z_PRIMARYKEY,
// ZGENERICALBUM, ZGENERICASSET and the album-to-asset join table, laid out as the schema
// generations of different iOS versions lay them out (entity ids named in Z_PRIMARYKEY, or only
// told by the join table's name). Optionally some assets are left only in the "-wal" file. Also
// writes the preview files of "PhotoData/Thumbnails/", each picture its 16-bit pixels followed by
// a 28-byte trailer. Failures throw std::runtime_error.

#include "support/DeviceTreeWriter.h"
#include "support/SqliteLibraryWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace melodrift::test {

// Schema generations by the way their entity ids are found.
enum class TPhotosGeneration : std::uint8_t {
    pgNamed,  // Z_PRIMARYKEY names Album 5, GenericAsset 9, Asset 10 (ids no join table implies)
    pgJoin6,  // no entity names; join table Z_6ASSETS: album 6, generic asset 11, asset 12
    pgJoin8,  // Z_PRIMARYKEY names Asset and GenericAsset but no Album; Z_8ASSETS: 8, 14, 15
    pgJoin11, // Z_11ASSETS: 11, 17, 18
    pgJoin16, // Z_16ASSETS: 16, 23, 24
    pgNoJoin, // none of those join tables: 17, 24, 25 (join table Z_17ASSETS)
};

struct TPhotosSchema
{
    // The ids the rows are written with.
    std::int32_t AlbumEntity = 0;
    std::int32_t GenericAssetEntity = 0;
    std::int32_t AssetEntity = 0;
    // The rows of Z_PRIMARYKEY in order: entity id and name.
    std::vector<std::pair<std::int64_t, std::string>> PrimaryKeys;

    // "Z_<album>ASSETS" and its two columns.
    std::string JoinTable() const;
    std::string JoinAlbumColumn() const;
    std::string JoinAssetColumn() const;
};

TPhotosSchema PhotosSchemaOf(TPhotosGeneration AGeneration);

// A row of ZGENERICALBUM and its rows of the join table, in this order.
struct TPhotosAlbum
{
    std::int64_t Pk = 0;
    TOptText Title;
    std::int64_t Kind = 1550;
    TOptInt Entity;                   // unset: the schema's album entity
    std::vector<std::int64_t> Assets; // the Z_PK of each member
};

// A row of ZGENERICASSET.
struct TPhotosAsset
{
    std::int64_t Pk = 0;
    TOptInt ThumbnailIndex;
    TOptText Directory;
    TOptText FileName;
    TOptInt SavedAssetType = 0;
    TOptInt Entity; // unset: the schema's asset entity
};

struct TPhotosLibrary
{
    TPhotosSchema Schema;
    std::vector<TPhotosAlbum> Albums;
    std::vector<TPhotosAsset> Assets;
    // Assets written after the others and left only in the "-wal" file, as a device that was not
    // checkpointed leaves them; with any, the database is in WAL mode.
    std::vector<TPhotosAsset> WalAssets;
};

// Writes a new Photos.sqlite at APath (replacing any file there, its -wal and -shm included).
void WritePhotosSqlite(const std::string& APath, const TPhotosLibrary& ALibrary);
// Writes "PhotoData/Photos.sqlite" below ATree's root; returns its path.
std::string WritePhotosSqliteTo(TDeviceTreeWriter& ATree, const TPhotosLibrary& ALibrary);

// AAssets photos with Z_PK 1..n, thumbnail index n-1, in "DCIM/100APPLE" as "IMG_<n>.JPG", and
// one album "Album" (key 1) holding every second one.
TPhotosLibrary MakePhotosLibrary(TPhotosGeneration AGeneration, int AAssets);

// --- thumbnail files ---------------------------------------------------------------------------

constexpr std::size_t cSqliteThumbTrailer = 28;

// The picture size (padding included) a thumbnail file's name stands for: "79x79.ithmb" 80 x 79,
// "120x120.ithmb" and "4031.ithmb" 120 x 120, "64x64.ithmb" and "3309.ithmb" 64 x 64.
std::pair<int, int> SqliteThumbSize(const std::string& AName);
// Picture AIndex of a file of that size: the test picture seeded by AIndex + 1 (the Z_PK that
// MakePhotosLibrary gives the asset with that thumbnail index, whose original shows the same
// picture) as 5-5-5 pixels, followed by the trailer.
std::string SqliteThumbPicture(int AWidth, int AHeight, int AIndex);
// Writes "PhotoData/Thumbnails/<AName>" with ACount pictures; returns its path.
std::string WriteSqliteThumbFile(TDeviceTreeWriter& ATree, const std::string& AName, int ACount);

} // namespace melodrift::test
