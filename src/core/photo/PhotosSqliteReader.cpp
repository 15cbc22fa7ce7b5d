// The Photos.sqlite reader: the photo library of iOS devices, read from a local copy of
// "PhotoData/Photos.sqlite" that the loader staged. The schema is Apple's Core Data layout:
// tables and columns with a "Z" prefix, and entities told apart by numeric ids that change
// between iOS versions. The ids are looked up by name in Z_PRIMARYKEY; a library that does not
// name all three is matched by which album-to-asset join table it has.
//
// Values taken from the database never become SQL text: the entity ids and keys that select rows
// are bound as parameters. Only the join table and its columns are named after entity ids, and
// those names are built from 32-bit integers in decimal.

#include "core/common/Sqlite.h"
#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"

#include <string>
#include <vector>

namespace melodrift {

namespace {

constexpr std::int32_t cNoEntity = -1;
// The albums the user made or synced have ZKIND 1550.
constexpr const char* cAlbumsSql = "SELECT Z_PK,ZTITLE FROM ZGENERICALBUM WHERE Z_ENT=? AND ZKIND=1550";
// Saved assets of type 3 are not pictures of the library.
constexpr const char* cAssetsSql = "SELECT Z_PK,ZTHUMBNAILINDEX,ZDIRECTORY,ZFILENAME FROM ZGENERICASSET "
                                   "WHERE Z_ENT=? AND ZSAVEDASSETTYPE<>3";

struct TEntityIds
{
    std::int32_t Album = cNoEntity;
    std::int32_t GenericAsset = cNoEntity;
    std::int32_t Asset = cNoEntity;
};

// Libraries whose Z_PRIMARYKEY does not name the three entities, told apart by their join
// table, tested in this order.
struct TEntityFallback
{
    const char* JoinTable;
    TEntityIds Ids;
};

constexpr TEntityFallback cEntityFallbacks[] = {
    {"Z_6ASSETS", {6, 11, 12}},
    {"Z_8ASSETS", {8, 14, 15}},
    {"Z_11ASSETS", {11, 17, 18}},
    {"Z_16ASSETS", {16, 23, 24}},
};
constexpr TEntityIds cLastFallback = {17, 24, 25};

// The device's preview files, probed in this order; the first one present is used.
constexpr const char* cThumbFiles[] = {"3309.ithmb", "4031.ithmb", "64x64.ithmb", "120x120.ithmb",
                                       "79x79.ithmb"};
constexpr const char* cThumbFolder = "PhotoData/Thumbnails/";

constexpr const char* cFirstAlbumName = "Pictures";
constexpr const char* cUntitledAlbum = "Photo Album ";

// Integer columns are kept in their low 32 bits.
std::int32_t Low32(std::int64_t AValue)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(AValue)));
}

std::uint32_t LowU32(std::int64_t AValue)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(AValue));
}

// Every table name of the database, for case-insensitive look-ups.
std::vector<std::string> TableNames(TSqliteDatabase& ADb)
{
    std::vector<std::string> names;
    for (TSqliteTable table = ADb.GetTable("SELECT name FROM sqlite_master WHERE type='table'"); !table.Eof();
         table.Next())
        names.push_back(table.Text(0));
    return names;
}

bool HasTable(const std::vector<std::string>& ANames, const char* ATable)
{
    for (const std::string& name : ANames)
        if (SameText(name, ATable))
            return true;
    return false;
}

TEntityIds ReadEntityIds(TSqliteDatabase& ADb)
{
    TEntityIds ids;
    for (TSqliteTable table = ADb.GetTable("SELECT Z_ENT,Z_NAME FROM Z_PRIMARYKEY"); !table.Eof();
         table.Next()) {
        const std::int32_t id = Low32(table.Int64(0));
        const std::string name = table.Text(1);
        if (SameText(name, "Album"))
            ids.Album = id;
        else if (SameText(name, "Asset"))
            ids.Asset = id;
        else if (SameText(name, "GenerateAsset")) {
            // An older spelling; the proper name wins wherever it stands.
            if (ids.GenericAsset == cNoEntity)
                ids.GenericAsset = id;
        } else if (SameText(name, "GenericAsset"))
            ids.GenericAsset = id;
        if (ids.Album > 0 && ids.Asset > 0 && ids.GenericAsset > 0)
            break;
    }
    if (ids.Album >= 0 && ids.Asset >= 0 && ids.GenericAsset >= 0)
        return ids;
    const std::vector<std::string> tables = TableNames(ADb);
    for (const TEntityFallback& fallback : cEntityFallbacks)
        if (HasTable(tables, fallback.JoinTable))
            return fallback.Ids;
    return cLastFallback;
}

} // namespace

bool TIpodPhotoDb::FindSqliteThumbFile()
{
    std::string found;
    if (FDevice != nullptr) {
        for (const char* name : cThumbFiles) {
            if (FDevice->DeviceFileExists(std::string(cThumbFolder) + name)) {
                found = name;
                break;
            }
        }
    }
    FThumbInfo.ByName = true;
    FThumbInfo.FileName = found;
    LookupFormat(FThumbInfo);
    return !found.empty();
}

bool TIpodPhotoDb::ReadPhotosSqlite(const std::string& AFileName)
{
    TSqliteDatabase db(AFileName);
    FindSqliteThumbFile();
    SetPreviewSize();

    TPhotoAlbumItem& whole = FAlbums.Add();
    whole.FName = cFirstAlbumName;

    const TEntityIds ids = ReadEntityIds(db);

    int untitled = 0;
    for (TSqliteTable table = db.GetTable(cAlbumsSql, ids.Album); !table.Eof(); table.Next()) {
        const std::int32_t key = Low32(table.Int64(0));
        if (key == 0)
            continue;
        std::string title = table.Text(1);
        TPhotoAlbumItem& album = FAlbums.Add();
        album.FKey = key;
        album.FName = title.empty() ? cUntitledAlbum + std::to_string(++untitled) : std::move(title);
    }

    const auto imageSize = static_cast<std::uint32_t>(FThumbInfo.ImageSize);
    for (TSqliteTable table = db.GetTable(cAssetsSql, ids.Asset); !table.Eof(); table.Next()) {
        TPhotoItem& photo = FPhotos.Add();
        photo.FChecked = true;
        photo.FId = LowU32(table.Int64(0));
        photo.FName = std::to_string(photo.FId);
        // The previews are stored one after another, each its pixels and a trailer.
        photo.FThumbOffset = static_cast<std::int32_t>(LowU32(table.Int64(1)) * imageSize);
        photo.FOriginal = table.Text(2) + "/" + table.Text(3);
        photo.FAlbumIndex = 0;
        FPhotos.CountChecked(photo.FSize);
    }

    whole.ClearPhotoIndexes();
    whole.FPhotoIndexes.reserve(static_cast<std::size_t>(FPhotos.Count()));
    for (int i = 0; i < FPhotos.Count(); ++i)
        whole.AddPhotoIndex(i);

    const std::string generic = std::to_string(ids.GenericAsset);
    const std::string album = std::to_string(ids.Album);
    const std::string membersSql =
        "SELECT Z_" + generic + "ASSETS FROM Z_" + album + "ASSETS WHERE Z_" + album + "ALBUMS=?";
    // The first album's key is 0, which no real album has. Rows that name it anyway (left behind
    // by an album row with Z_PK 0) are passed over: the first album already lists every photo once.
    TSqliteTable members = db.GetTable(membersSql, FAlbums.Items(0).FKey);
    for (int a = 1; a < FAlbums.Count(); ++a) {
        TPhotoAlbumItem& item = FAlbums.Items(a);
        members.Rerun(item.FKey);
        for (; !members.Eof(); members.Next()) {
            // Assets of other kinds, and saved assets of type 3, are no photos here.
            const int index = FPhotos.FindById(LowU32(members.Int64(0)));
            if (index < 0)
                continue;
            item.AddPhotoIndex(index);
            FPhotos.Items(index).FAlbumIndex = a;
        }
    }

    FHasOriginals = true;
    return true;
}

} // namespace melodrift
