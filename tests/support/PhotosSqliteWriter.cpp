/*
 * Writes an iOS-style Photos.sqlite whose entity ids and join table follow a TPhotosSchema, and
 * writes the preview files of PhotoData/Thumbnails. PhotosSchemaOf picks a generation's ids and
 * Z_PRIMARYKEY rows. WritePhotosSqlite creates the tables from SchemaSql, then inserts keys,
 * albums with their join rows, and assets in one transaction. With WalAssets it switches to WAL
 * mode and adds those assets in a second transaction after KeepRestInWal. MakePhotosLibrary and
 * the thumbnail helpers share one numbering: thumbnail index i belongs to the asset with Z_PK i +
 * 1, and SqliteThumbPicture seeds picture i with i + 1.
 */
#include "support/PhotosSqliteWriter.h"

#include "support/ThumbEncoders.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace melodrift::test {

namespace {

// Z_PRIMARYKEY without a key of its own, so that its rows come back in the order written.
std::string SchemaSql(const TPhotosSchema& ASchema)
{
    // For pgNamed (album 5, generic asset 9) this gives table Z_5ASSETS with columns Z_5ALBUMS,
    // Z_9ASSETS and Z_FOK_9ASSETS, plus index Z_5ASSETS_ALBUMS. The Z_FOK_ name is built by
    // dropping the "Z_" prefix of the asset column.
    const std::string join = ASchema.JoinTable();
    const std::string album = ASchema.JoinAlbumColumn();
    const std::string asset = ASchema.JoinAssetColumn();
    return "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);"
           "CREATE TABLE ZGENERICALBUM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZKIND "
           "INTEGER,"
           " ZTITLE VARCHAR);"
           "CREATE TABLE ZGENERICASSET (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,"
           " ZTHUMBNAILINDEX INTEGER, ZSAVEDASSETTYPE INTEGER, ZDIRECTORY VARCHAR, ZFILENAME VARCHAR);"
           "CREATE TABLE " +
           join + " (" + album + " INTEGER, " + asset + " INTEGER, Z_FOK_" + asset.substr(2) +
           " INTEGER);"
           "CREATE INDEX " +
           join + "_ALBUMS ON " + join + " (" + album + ");";
}

void InsertAssets(sqlite3* ADb, const TPhotosSchema& ASchema, const std::vector<TPhotosAsset>& AAssets)
{
    // Z_OPT is always 1. Each chain below supplies the other six values in placeholder order, then
    // calls Run.
    TInsert insert(ADb, "INSERT INTO ZGENERICASSET (Z_PK, Z_ENT, Z_OPT, ZTHUMBNAILINDEX, ZSAVEDASSETTYPE,"
                           " ZDIRECTORY, ZFILENAME) VALUES (?,?,1,?,?,?,?)");
    for (const TPhotosAsset& asset : AAssets)
        insert.Int(asset.Pk)
            .Int(asset.Entity ? asset.Entity : TOptInt(ASchema.AssetEntity))
            .Int(asset.ThumbnailIndex)
            .Int(asset.SavedAssetType)
            .Text(asset.Directory)
            .Text(asset.FileName)
            .Run();
}

void InsertRows(sqlite3* ADb, const TPhotosLibrary& ALibrary)
{
    const TPhotosSchema& schema = ALibrary.Schema;
    // Z_SUPER and Z_MAX are always 0, and keys go in PrimaryKeys order.
    TInsert key(ADb, "INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?,?,0,0)");
    for (const auto& [id, name] : schema.PrimaryKeys)
        key.Int(id).Text(name).Run();
    TInsert album(ADb, "INSERT INTO ZGENERICALBUM (Z_PK, Z_ENT, Z_OPT, ZKIND, ZTITLE) VALUES (?,?,1,?,?)");
    TInsert member(ADb, "INSERT INTO " + schema.JoinTable() + " (" + schema.JoinAlbumColumn() + ", " +
                               schema.JoinAssetColumn() + ", Z_FOK_" + schema.JoinAssetColumn().substr(2) +
                               ") VALUES (?,?,?)");
    for (const TPhotosAlbum& row : ALibrary.Albums) {
        album.Int(row.Pk)
            .Int(row.Entity ? row.Entity : TOptInt(schema.AlbumEntity))
            .Int(row.Kind)
            .Text(row.Title)
            .Run();
        // Join order values restart at each album and step by 1024, so an album's assets get 1024,
        // 2048, 3072 in the order listed.
        std::int64_t order = 0;
        for (const std::int64_t asset : row.Assets)
            member.Int(row.Pk).Int(asset).Int(order += 1024).Run();
    }
    // Assets go in after the albums and join rows, in the same transaction.
    InsertAssets(ADb, schema, ALibrary.Assets);
}

} // namespace

// Both join-table names use the album entity; only the asset column uses the generic asset entity.
std::string TPhotosSchema::JoinTable() const
{
    return "Z_" + std::to_string(AlbumEntity) + "ASSETS";
}

std::string TPhotosSchema::JoinAlbumColumn() const
{
    return "Z_" + std::to_string(AlbumEntity) + "ALBUMS";
}

std::string TPhotosSchema::JoinAssetColumn() const
{
    return "Z_" + std::to_string(GenericAssetEntity) + "ASSETS";
}

TPhotosSchema PhotosSchemaOf(TPhotosGeneration AGeneration)
{
    TPhotosSchema schema;
    // Sets the three entity ids the rows are written with. Each case sets Z_PRIMARYKEY's rows
    // separately, and they need not agree with these ids.
    auto ids = [&schema](std::int32_t AAlbum, std::int32_t AGeneric, std::int32_t AAsset) {
        schema.AlbumEntity = AAlbum;
        schema.GenericAssetEntity = AGeneric;
        schema.AssetEntity = AAsset;
    };
    // Every generation names entities the reader passes over, some of them close to the wanted
    // names; only whole names count.
    switch (AGeneration) {
    case TPhotosGeneration::pgNamed:
        ids(5, 9, 10);
        schema.PrimaryKeys = {{1, "AlbumList"},    {2, "GenericAlbum"}, {5, "Album"},  {7, "Folder"},
                              {9, "GenericAsset"}, {10, "Asset"},       {11, "Photo"}, {12, "AssetAlbum"}};
        break;
    case TPhotosGeneration::pgJoin6:
        ids(6, 11, 12);
        schema.PrimaryKeys = {{1, "AlbumList"}, {2, "GenericAlbum"}, {6, "PhotoAlbum"}, {11, "GenericPhoto"}};
        break;
    case TPhotosGeneration::pgJoin8:
        ids(8, 14, 15);
        // The two asset names alone do not do: all three ids come from the join table.
        schema.PrimaryKeys = {{2, "GenericAlbum"}, {3, "Albums"}, {40, "GenericAsset"}, {41, "Asset"}};
        break;
    case TPhotosGeneration::pgJoin11:
        ids(11, 17, 18);
        schema.PrimaryKeys = {{1, "AlbumList"}, {2, "GenericAlbum"}};
        break;
    case TPhotosGeneration::pgJoin16:
        ids(16, 23, 24);
        schema.PrimaryKeys = {{1, "AlbumList"}, {3, "CloudSharedAlbum"}, {22, "Asset "}};
        break;
    case TPhotosGeneration::pgNoJoin:
        ids(17, 24, 25);
        // No Z_PRIMARYKEY rows at all, though the table and the join table Z_17ASSETS are still
        // created.
        schema.PrimaryKeys = {};
        break;
    }
    return schema;
}

void WritePhotosSqlite(const std::string& APath, const TPhotosLibrary& ALibrary)
{
    // Any WalAssets switch the whole database to WAL mode, which is set before the schema is
    // created.
    const bool wal = !ALibrary.WalAssets.empty();
    {
        TDbFile db(APath);
        if (wal)
            db.Exec("PRAGMA journal_mode=WAL");
        db.Exec(SchemaSql(ALibrary.Schema));
        db.Exec("BEGIN");
        InsertRows(db.Handle(), ALibrary);
        db.Exec("COMMIT");
        if (wal) {
            // Only the second transaction comes after KeepRestInWal, and it holds just the
            // WalAssets rows.
            db.KeepRestInWal();
            db.Exec("BEGIN");
            InsertAssets(db.Handle(), ALibrary.Schema, ALibrary.WalAssets);
            db.Exec("COMMIT");
        }
    }
    FinishDeviceDbFiles(APath, wal);
}

std::string WritePhotosSqliteTo(TDeviceTreeWriter& ATree, const TPhotosLibrary& ALibrary)
{
    ATree.MakeFolder("PhotoData");
    // The path is built from the tree root because WritePhotosSqlite opens the file itself instead
    // of going through WriteFile.
    std::string path = ATree.Root() + "/PhotoData/Photos.sqlite";
    WritePhotosSqlite(path, ALibrary);
    return path;
}

TPhotosLibrary MakePhotosLibrary(TPhotosGeneration AGeneration, int AAssets)
{
    TPhotosLibrary library;
    library.Schema = PhotosSchemaOf(AGeneration);
    TPhotosAlbum album;
    album.Pk = 1;
    album.Title = "Album";
    // With AAssets = 5, assets 1 to 5 get thumbnail indexes 0 to 4, and the album holds 2 and 4. A
    // count of zero or less leaves one empty album.
    for (int i = 1; i <= AAssets; ++i) {
        TPhotosAsset asset;
        asset.Pk = i;
        asset.ThumbnailIndex = i - 1;
        asset.Directory = "DCIM/100APPLE";
        asset.FileName = "IMG_" + std::to_string(i) + ".JPG";
        library.Assets.push_back(asset);
        if (i % 2 == 0)
            album.Assets.push_back(i);
    }
    library.Albums.push_back(album);
    return library;
}

std::pair<int, int> SqliteThumbSize(const std::string& AName)
{
    // "79x79" files hold 80-pixel-wide rows. Any name not listed throws std::runtime_error.
    if (AName == "79x79.ithmb")
        return {80, 79};
    if (AName == "120x120.ithmb" || AName == "4031.ithmb")
        return {120, 120};
    if (AName == "64x64.ithmb" || AName == "3309.ithmb")
        return {64, 64};
    throw std::runtime_error("no thumbnail size for " + AName);
}

std::string SqliteThumbPicture(int AWidth, int AHeight, int AIndex)
{
    // An iOS device's previews are 5-5-5 pixels, rows from the top; the widths of these files
    // need no row padding, so the trailer follows the last pixel directly.
    std::string picture = EncodeRgb555(MakeTestPicture(AWidth, AHeight, static_cast<std::uint32_t>(AIndex + 1)));
    // The trailer: the picture's index and size, then filler the reader never looks at.
    std::string trailer(cSqliteThumbTrailer, '\xEE');
    // Bytes 0-3 hold AIndex little-endian, bytes 4-5 the width and 6-7 the height. Index 2 in a
    // 120 x 120 file gives 02 00 00 00 78 00 78 00, followed by 20 bytes of 0xEE.
    for (std::size_t i = 0; i < 4; ++i)
        trailer[i] = static_cast<char>((static_cast<std::uint32_t>(AIndex) >> (8 * i)) & 0xFF);
    trailer[4] = static_cast<char>(AWidth & 0xFF);
    trailer[5] = static_cast<char>((AWidth >> 8) & 0xFF);
    trailer[6] = static_cast<char>(AHeight & 0xFF);
    trailer[7] = static_cast<char>((AHeight >> 8) & 0xFF);
    // At 16 bits per pixel, a 120 x 120 picture is 28800 bytes, or 28828 with the trailer.
    return picture + trailer;
}

std::string WriteSqliteThumbFile(TDeviceTreeWriter& ATree, const std::string& AName, int ACount)
{
    const auto [width, height] = SqliteThumbSize(AName);
    std::string data;
    // Pictures are written back to back, so picture i starts at i times one picture's size.
    for (int i = 0; i < ACount; ++i)
        data += SqliteThumbPicture(width, height, i);
    return ATree.WriteFile("PhotoData/Thumbnails/" + AName, data);
}

} // namespace melodrift::test
