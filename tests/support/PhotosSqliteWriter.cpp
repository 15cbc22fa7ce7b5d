#include "support/PhotosSqliteWriter.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace melodrift::test {

namespace {

[[noreturn]] void Fail(sqlite3* ADb, const std::string& AWhat)
{
    throw std::runtime_error(AWhat + ": " + (ADb != nullptr ? sqlite3_errmsg(ADb) : "no database"));
}

// One prepared statement, run once per row with its parameters bound in order.
class TRowWriter
{
public:
    TRowWriter(sqlite3* ADb, const std::string& ASql) : FDb(ADb)
    {
        if (sqlite3_prepare_v2(FDb, ASql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
            Fail(FDb, ASql);
    }
    ~TRowWriter() { sqlite3_finalize(FStmt); }
    TRowWriter(const TRowWriter&) = delete;
    TRowWriter& operator=(const TRowWriter&) = delete;

    TRowWriter& Int(const TOptInt& AValue)
    {
        Check(AValue ? sqlite3_bind_int64(FStmt, ++FParam, *AValue) : sqlite3_bind_null(FStmt, ++FParam));
        return *this;
    }
    TRowWriter& Text(const TOptText& AValue)
    {
        Check(AValue ? sqlite3_bind_text(FStmt, ++FParam, AValue->data(), static_cast<int>(AValue->size()),
                                         SQLITE_TRANSIENT)
                     : sqlite3_bind_null(FStmt, ++FParam));
        return *this;
    }
    void Run()
    {
        if (sqlite3_step(FStmt) != SQLITE_DONE)
            Fail(FDb, "insert");
        sqlite3_reset(FStmt);
        sqlite3_clear_bindings(FStmt);
        FParam = 0;
    }

private:
    void Check(int ACode)
    {
        if (ACode != SQLITE_OK)
            Fail(FDb, "bind");
    }

    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
    int FParam = 0;
};

void Exec(sqlite3* ADb, const std::string& ASql)
{
    if (sqlite3_exec(ADb, ASql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(ADb, ASql);
}

void RemoveDbFiles(const std::string& APath)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((APath + suffix).c_str());
}

// Z_PRIMARYKEY without a key of its own, so that its rows come back in the order written.
std::string SchemaSql(const TPhotosSchema& ASchema)
{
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
    TRowWriter insert(ADb, "INSERT INTO ZGENERICASSET (Z_PK, Z_ENT, Z_OPT, ZTHUMBNAILINDEX, ZSAVEDASSETTYPE,"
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
    TRowWriter key(ADb, "INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?,?,0,0)");
    for (const auto& [id, name] : schema.PrimaryKeys)
        key.Int(id).Text(name).Run();
    TRowWriter album(ADb, "INSERT INTO ZGENERICALBUM (Z_PK, Z_ENT, Z_OPT, ZKIND, ZTITLE) VALUES (?,?,1,?,?)");
    TRowWriter member(ADb, "INSERT INTO " + schema.JoinTable() + " (" + schema.JoinAlbumColumn() + ", " +
                               schema.JoinAssetColumn() + ", Z_FOK_" + schema.JoinAssetColumn().substr(2) +
                               ") VALUES (?,?,?)");
    for (const TPhotosAlbum& row : ALibrary.Albums) {
        album.Int(row.Pk)
            .Int(row.Entity ? row.Entity : TOptInt(schema.AlbumEntity))
            .Int(row.Kind)
            .Text(row.Title)
            .Run();
        std::int64_t order = 0;
        for (const std::int64_t asset : row.Assets)
            member.Int(row.Pk).Int(asset).Int(order += 1024).Run();
    }
    InsertAssets(ADb, schema, ALibrary.Assets);
}

// Pixel bytes of picture AIndex: its index, then a pattern seeded by it.
std::string PicturePixels(int AWidth, int AHeight, int AIndex)
{
    std::string pixels =
        PatternBytes(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight) * 2,
                     static_cast<std::uint8_t>(AIndex * 7 + 1));
    for (std::size_t i = 0; i < 4 && i < pixels.size(); ++i)
        pixels[i] = static_cast<char>((static_cast<std::uint32_t>(AIndex) >> (8 * i)) & 0xFF);
    return pixels;
}

} // namespace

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
        schema.PrimaryKeys = {};
        break;
    }
    return schema;
}

void WritePhotosSqlite(const std::string& APath, const TPhotosLibrary& ALibrary)
{
    RemoveDbFiles(APath);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(APath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + APath + ": " + message);
    }
    const bool wal = !ALibrary.WalAssets.empty();
    try {
        Exec(db, "PRAGMA synchronous=OFF");
        if (wal)
            Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, SchemaSql(ALibrary.Schema));
        Exec(db, "BEGIN");
        InsertRows(db, ALibrary);
        Exec(db, "COMMIT");
        if (wal) {
            // Everything so far goes into the database file; what follows stays in the -wal file,
            // since neither a commit nor the close may checkpoint it.
            Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
            sqlite3_wal_autocheckpoint(db, 0);
            if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK)
                Fail(db, "no checkpoint on close");
            Exec(db, "BEGIN");
            InsertAssets(db, ALibrary.Schema, ALibrary.WalAssets);
            Exec(db, "COMMIT");
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    // A device's database arrives with its -wal file but without the -shm index.
    std::remove((APath + "-shm").c_str());
    std::error_code ec;
    if (wal && std::filesystem::file_size(APath + "-wal", ec) == 0)
        throw std::runtime_error("no -wal file was left beside " + APath);
}

std::string WritePhotosSqliteTo(TDeviceTreeWriter& ATree, const TPhotosLibrary& ALibrary)
{
    ATree.MakeFolder("PhotoData");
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
    std::string picture = PicturePixels(AWidth, AHeight, AIndex);
    // The trailer: the picture's index and size, then filler the reader never looks at.
    std::string trailer(cSqliteThumbTrailer, '\xEE');
    for (std::size_t i = 0; i < 4; ++i)
        trailer[i] = static_cast<char>((static_cast<std::uint32_t>(AIndex) >> (8 * i)) & 0xFF);
    trailer[4] = static_cast<char>(AWidth & 0xFF);
    trailer[5] = static_cast<char>((AWidth >> 8) & 0xFF);
    trailer[6] = static_cast<char>(AHeight & 0xFF);
    trailer[7] = static_cast<char>((AHeight >> 8) & 0xFF);
    return picture + trailer;
}

std::string WriteSqliteThumbFile(TDeviceTreeWriter& ATree, const std::string& AName, int ACount)
{
    const auto [width, height] = SqliteThumbSize(AName);
    std::string data;
    for (int i = 0; i < ACount; ++i)
        data += SqliteThumbPicture(width, height, i);
    return ATree.WriteFile("PhotoData/Thumbnails/" + AName, data);
}

} // namespace melodrift::test
