// The Photos.sqlite reader over a local copy of the database: the schema generations and the way
// each one's entity ids are found, the albums and their members, the photos' originals and
// preview offsets, the thumbnail-file probes, and the failures that the loader turns into a
// read of the Photo Database.
#include "core/common/Sqlite.h"
#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotosSqliteWriter.h"
#include "support/SimSession.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace melodrift::test {
namespace {

// Reads a database written outside the device (as the loader's staged copy lies), with the
// thumbnail files on a simulated iOS device.
class TPhotosSqliteReaderTest : public testing::Test
{
protected:
    // The device tree is built in a "device" subfolder of the temporary directory, while DbPath
    // puts Photos.sqlite at the temporary root, so the database is read from outside the device
    // tree.
    TPhotosSqliteReaderTest() : FTree(FTemp.Sub("device"), true) { FTree.MakeSkeleton(); }

    // Each call rewrites the database at the same path, then applies ADamage as an SQL script only
    // when it is non-empty, and returns a fresh reader over the result.
    TIpodPhotoDb& Read(const TPhotosLibrary& ALibrary, const std::string& ADamage = "")
    {
        WritePhotosSqlite(DbPath(), ALibrary);
        if (!ADamage.empty())
            ExecSqlScript(DbPath(), ADamage);
        return Reader();
    }
    // The session is created on the first call and reused after that, but each call replaces FDb,
    // so a reference returned by an earlier call must not be used once this is called again.
    TIpodPhotoDb& Reader()
    {
        if (!FSession)
            FSession = std::make_unique<TSimSession>(FTree.Root());
        // The reader gets the session's raw pointer, so the session has to outlive it; the field
        // order below makes sure it does.
        FDb = std::make_unique<TIpodPhotoDb>(FSession->Session.get(), false);
        return *FDb;
    }
    std::string DbPath() const { return FTemp.Sub("Photos.sqlite"); }
    // This reads FDb, so it is only valid after Read or Reader has run; ids come back in the
    // reader's list order.
    std::vector<std::uint32_t> PhotoIds() const
    {
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < FDb->Photos().Count(); ++i)
            ids.push_back(FDb->Photos().Items(i).FId);
        return ids;
    }

    // FTemp is declared before FTree so that it is already constructed when FTree's initializer
    // calls FTemp.Sub.
    TTempDir FTemp;
    TDeviceTreeWriter FTree;
    // FSession is declared before FDb, so FDb is destroyed first while the session it points to
    // still exists.
    std::unique_ptr<TSimSession> FSession;
    std::unique_ptr<TIpodPhotoDb> FDb;
};

// The entity is left at its default; in the generation test only saved types 0, 1 and 2 give a
// photo, while type 3 does not.
TPhotosAsset Asset(std::int64_t APk, std::int64_t AThumb, std::string ADir, std::string AFile,
                   std::int64_t AType = 0)
{
    TPhotosAsset asset;
    asset.Pk = APk;
    asset.ThumbnailIndex = AThumb;
    asset.Directory = std::move(ADir);
    asset.FileName = std::move(AFile);
    asset.SavedAssetType = AType;
    return asset;
}

// The kind defaults to 1550; in the generation test the album of kind 1505 does not appear in the
// result.
TPhotosAlbum Album(std::int64_t APk, TOptText ATitle, std::vector<std::int64_t> AAssets,
                   std::int64_t AKind = 1550)
{
    TPhotosAlbum album;
    album.Pk = APk;
    album.Title = std::move(ATitle);
    album.Assets = std::move(AAssets);
    album.Kind = AKind;
    return album;
}

// --- one library in every schema generation ----------------------------------------------------

struct TGenerationCase
{
    const char* Name;
    TPhotosGeneration Generation;
};

class TPhotosGenerationTest : public TPhotosSqliteReaderTest,
                              public testing::WithParamInterface<TGenerationCase>
{
};

TEST_P(TPhotosGenerationTest, ReadsAlbumsPhotosAndMembers)
{
    TPhotosLibrary library;
    library.Schema = PhotosSchemaOf(GetParam().Generation);
    library.Assets = {
        Asset(3, 0, "DCIM/100APPLE", "IMG_0003.JPG"),
        Asset(4, 2, "DCIM/100APPLE", "IMG_0004.JPG", 3), // a saved asset of type 3: no photo
        Asset(7, 1, "DCIM/100APPLE", "IMG_0007.JPG"),    // of the generic entity below: no photo
        Asset(12, 3, "DCIM/101APPLE", "IMG_0012.PNG", 1),
        Asset(15, 4, "DCIM/101APPLE", "IMG_0015.MOV", 2),
    };
    // Asset pk 7 is moved to the generic entity, which is why it drops out of the photo list.
    library.Assets[2].Entity = library.Schema.GenericAssetEntity;
    library.Albums = {
        Album(20, std::nullopt, {3}), Album(21, "Holiday", {12, 3, 4, 7, 99}),
        Album(0, "Key zero", {12}),   Album(22, "Smart", {15}, 1505),
        Album(23, "", {15, 15}),      Album(24, "Other entity", {3}),
    };
    // Album pk 24 is tagged with the asset entity, so it is not read as an album.
    library.Albums[5].Entity = library.Schema.AssetEntity;
    // Five pictures cover thumbnail indexes 0 to 4, which are all the indexes the assets use.
    WriteSqliteThumbFile(FTree, "4031.ithmb", 5);

    TIpodPhotoDb& db = Read(library);
    ASSERT_TRUE(db.ReadPhotosSqlite(DbPath()));
    EXPECT_EQ(db.Log(), "");
    EXPECT_TRUE(db.FHasOriginals);
    // ImageSize is 120 * 120 * 2 + 28 = 28828, which is the 16-bit pixels plus the trailer.
    EXPECT_EQ(db.FThumbInfo, (TPhotoInfo{4031, 28828, 120, 120, 0, true, "4031.ithmb"}));
    EXPECT_EQ(db.FExportInfo, TPhotoInfo{});
    EXPECT_EQ(db.Photos().PreviewWidth(), 120);
    EXPECT_EQ(db.Photos().PreviewHeight(), 120);

    // Pk 4 is dropped for its saved type and pk 7 for its entity, which leaves 3, 12 and 15.
    ASSERT_EQ(PhotoIds(), (std::vector<std::uint32_t>{3, 12, 15}));
    struct TPhotoCase
    {
        const char* Name;
        const char* Original;
        std::int32_t ThumbOffset;
        std::int32_t AlbumIndex;
    };
    // Each offset is ThumbnailIndex * ImageSize; for example pk 12 has index 3, giving 3 * 28828 =
    // 86484. AlbumIndex is the last listed album that holds the photo: photo 3 is in albums 1 and
    // 2 and gets 2.
    const TPhotoCase photos[] = {
        {"3", "DCIM/100APPLE/IMG_0003.JPG", 0, 2},
        {"12", "DCIM/101APPLE/IMG_0012.PNG", 3 * 28828, 2},
        {"15", "DCIM/101APPLE/IMG_0015.MOV", 4 * 28828, 3},
    };
    for (int i = 0; i < 3; ++i) {
        const TPhotoItem& photo = db.Photos().Items(i);
        EXPECT_EQ(photo.FName, photos[i].Name);
        EXPECT_TRUE(photo.FChecked);
        EXPECT_EQ(photo.FOriginal, photos[i].Original);
        EXPECT_EQ(photo.FThumbOffset, photos[i].ThumbOffset) << photo.FName;
        EXPECT_EQ(photo.FAlbumIndex, photos[i].AlbumIndex) << photo.FName;
        // Originals are named here but not sized or placed, so size, file index and offset all
        // stay zero.
        EXPECT_EQ(photo.FSize, 0);
        EXPECT_EQ(photo.FFileIndex, 0);
        EXPECT_EQ(photo.FOffset, 0);
    }
    EXPECT_EQ(db.Photos().CheckedCount(), 3);
    EXPECT_EQ(db.Photos().CheckedSize(), 0);

    struct TAlbumCase
    {
        const char* Name;
        std::int32_t Key;
        std::vector<std::int32_t> Members;
    };
    // A titled album between two untitled ones takes no number; members that are no photos
    // are left out, and a member listed twice shows twice.
    const std::vector<TAlbumCase> albums = {
        {"Pictures", 0, {0, 1, 2}},
        {"Photo Album 1", 20, {0}},
        {"Holiday", 21, {1, 0}},
        {"Photo Album 2", 23, {2, 2}},
    };
    // Three albums are left out: pk 0 "Key zero", "Smart" of kind 1505, and the one of the asset
    // entity. An empty title counts as untitled, so pk 23 becomes "Photo Album 2". Holiday's list
    // {12, 3, 4, 7, 99} gives {1, 0}, because 4 and 7 are no photos and 99 has no asset.
    ASSERT_EQ(db.Albums().Count(), static_cast<int>(albums.size()));
    for (int a = 0; a < db.Albums().Count(); ++a) {
        const TPhotoAlbumItem& album = db.Albums().Items(a);
        EXPECT_EQ(album.FName, albums[a].Name);
        EXPECT_EQ(album.FKey, albums[a].Key) << album.FName;
        EXPECT_EQ(album.FPhotoIndexes, albums[a].Members) << album.FName;
        // FCount counts duplicates, so album 23 with {15, 15} has a count of 2.
        EXPECT_EQ(album.FCount, static_cast<std::int32_t>(albums[a].Members.size())) << album.FName;
        EXPECT_TRUE(album.FImageIds.empty());
    }
}

// The lambda turns each case's Name into the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Generations, TPhotosGenerationTest,
    testing::Values(TGenerationCase{"IdsFromPrimaryKeys", TPhotosGeneration::pgNamed},
                    TGenerationCase{"Join6", TPhotosGeneration::pgJoin6},
                    // Asset and GenericAsset are named, Album is not: all three come from the table.
                    TGenerationCase{"Join8WithoutAlbumRow", TPhotosGeneration::pgJoin8},
                    TGenerationCase{"Join11", TPhotosGeneration::pgJoin11},
                    TGenerationCase{"Join16", TPhotosGeneration::pgJoin16},
                    TGenerationCase{"NoKnownJoinTable", TPhotosGeneration::pgNoJoin}),
    [](const testing::TestParamInfo<TGenerationCase>& AInfo) { return std::string(AInfo.param.Name); });

// --- entity names ------------------------------------------------------------------------------

// The ids the named generation writes with are album 5, generic asset 9, asset 10; a wrong
// generic-asset id names a join column that does not exist and fails the read.
TEST_F(TPhotosSqliteReaderTest, EntityNamesDecideTheIds)
{
    using TKeys = std::vector<std::pair<std::int64_t, std::string>>;
    struct TCase
    {
        const char* Name;
        TKeys Keys;
    };
    // Together the cases show that GenerateAsset is never taken for GenericAsset whatever its
    // position, that names match in any letter case, and that rows after the three entities are
    // found replace none of them. GenerateAssetOnly, which has no GenericAsset row, still reads
    // the same photos and albums.
    const TCase cases[] = {
        {"GenerateAssetBeforeGenericAsset",
         {{5, "Album"}, {30, "GenerateAsset"}, {9, "GenericAsset"}, {10, "Asset"}}},
        {"GenerateAssetAfterGenericAsset",
         {{5, "Album"}, {9, "GenericAsset"}, {30, "GenerateAsset"}, {10, "Asset"}}},
        {"GenerateAssetOnly", {{5, "Album"}, {9, "GenerateAsset"}, {10, "Asset"}}},
        {"AnyLetterCase", {{5, "ALBUM"}, {10, "asset"}, {9, "genericASSET"}}},
        {"RowsAfterAllThreeAreIgnored",
         {{5, "Album"}, {9, "GenericAsset"}, {10, "Asset"}, {77, "Album"}, {78, "Asset"}}},
    };
    for (const TCase& c : cases) {
        TPhotosLibrary library = MakePhotosLibrary(TPhotosGeneration::pgNamed, 4);
        library.Schema.PrimaryKeys = c.Keys;
        TIpodPhotoDb& db = Read(library);
        bool read = false;
        // Using EXPECT_NO_THROW instead of a bare call lets a throwing case be reported while the
        // loop goes on to the next case.
        EXPECT_NO_THROW(read = db.ReadPhotosSqlite(DbPath())) << c.Name;
        EXPECT_TRUE(read) << c.Name;
        EXPECT_EQ(PhotoIds(), (std::vector<std::uint32_t>{1, 2, 3, 4})) << c.Name;
        ASSERT_EQ(db.Albums().Count(), 2) << c.Name;
        EXPECT_EQ(db.Albums().Items(1).FPhotoIndexes, (std::vector<std::int32_t>{1, 3})) << c.Name;
    }
}

// Z_PK and the join table's values are 64-bit; the model keeps their low 32 bits.
TEST_F(TPhotosSqliteReaderTest, KeysAreKeptInTheirLow32Bits)
{
    // The value is 2^32. The asset key 2^32 + 5 keeps 5, and the album key 2^32 keeps 0, so that
    // album drops out just like "Key zero" did above, leaving Pictures and "Wide member".
    constexpr std::int64_t cHigh = std::int64_t{1} << 32;
    TPhotosLibrary library;
    library.Schema = PhotosSchemaOf(TPhotosGeneration::pgNamed);
    library.Assets = {Asset(cHigh + 5, 2, "DCIM/100APPLE", "IMG_0005.JPG")};
    library.Albums = {Album(8, "Wide member", {cHigh + 5}), Album(cHigh, "Low bits zero", {cHigh + 5})};
    WriteSqliteThumbFile(FTree, "64x64.ithmb", 3);

    TIpodPhotoDb& db = Read(library);
    ASSERT_TRUE(db.ReadPhotosSqlite(DbPath()));
    ASSERT_EQ(PhotoIds(), std::vector<std::uint32_t>{5});
    EXPECT_EQ(db.Photos().Items(0).FName, "5");
    // 8220 is 64 * 64 * 2 + 28.
    EXPECT_EQ(db.Photos().Items(0).FThumbOffset, 2 * 8220);
    ASSERT_EQ(db.Albums().Count(), 2);
    EXPECT_EQ(db.Albums().Items(1).FKey, 8);
    EXPECT_EQ(db.Albums().Items(1).FPhotoIndexes, std::vector<std::int32_t>{0});
}

// --- thumbnail files ---------------------------------------------------------------------------

TEST_F(TPhotosSqliteReaderTest, ProbesTheThumbnailFilesInOrder)
{
    struct TCase
    {
        std::vector<std::string> Files;
        bool Found;
        TPhotoInfo Info;
        std::int32_t CellWidth;
        std::int32_t CellHeight;
    };
    // Across the cases, the first file found in this order wins: 3309.ithmb, 4031.ithmb,
    // 64x64.ithmb, 120x120.ithmb, 79x79.ithmb. 79x79 keeps an 80-pixel stored width, giving 80 *
    // 79 * 2 + 28 = 12668, but its cells are 75 by 75.
    const TCase cases[] = {
        // No file is no failure: previews stay blank, in the cells of format 3011.
        {{}, false, {3011, 0, 0, 0, 0, true, ""}, 75, 75},
        {{"79x79.ithmb"}, true, {3011, 12668, 80, 79, 0, true, "79x79.ithmb"}, 75, 75},
        {{"79x79.ithmb", "120x120.ithmb"}, true, {4031, 28828, 120, 120, 0, true, "120x120.ithmb"}, 120, 120},
        {{"120x120.ithmb", "64x64.ithmb"}, true, {3309, 8220, 64, 64, 0, true, "64x64.ithmb"}, 64, 64},
        {{"64x64.ithmb", "4031.ithmb"}, true, {4031, 28828, 120, 120, 0, true, "4031.ithmb"}, 120, 120},
        {{"79x79.ithmb", "4031.ithmb", "3309.ithmb"},
         true,
         {3309, 8220, 64, 64, 0, true, "3309.ithmb"},
         64,
         64},
    };
    const TPhotosLibrary library = MakePhotosLibrary(TPhotosGeneration::pgJoin11, 3);
    // The database is written once, because only the thumbnail files change from case to case.
    WritePhotosSqlite(DbPath(), library);
    for (const TCase& c : cases) {
        // The folder is emptied each time so that a file from an earlier case cannot win the
        // probe.
        std::filesystem::remove_all(FTree.Root() + "/PhotoData/Thumbnails");
        FTree.MakeFolder("PhotoData/Thumbnails");
        for (const std::string& name : c.Files)
            WriteSqliteThumbFile(FTree, name, 1);
        const std::string label = c.Files.empty() ? std::string("none") : c.Files.back();

        // One fresh reader checks the probe on its own, and a second one checks that a full read
        // ends with the same information.
        TIpodPhotoDb& probe = Reader();
        EXPECT_EQ(probe.FindSqliteThumbFile(), c.Found) << label;
        EXPECT_EQ(probe.FThumbInfo, c.Info) << label;

        TIpodPhotoDb& db = Reader();
        ASSERT_TRUE(db.ReadPhotosSqlite(DbPath())) << label;
        EXPECT_EQ(db.FThumbInfo, c.Info) << label;
        EXPECT_EQ(db.Photos().PreviewWidth(), c.CellWidth) << label;
        EXPECT_EQ(db.Photos().PreviewHeight(), c.CellHeight) << label;
        ASSERT_EQ(db.Photos().Count(), 3) << label;
        // With no file, ImageSize is 0, so the offset is 0 as well.
        EXPECT_EQ(db.Photos().Items(2).FThumbOffset, 2 * c.Info.ImageSize) << label;
    }
}

// Each preview is its pixels and a 28-byte trailer: the offsets step over the trailers and the
// session reads exactly the asset's own picture there.
TEST_F(TPhotosSqliteReaderTest, PreviewOffsetsPointAtEachAssetsPicture)
{
    TPhotosLibrary library;
    library.Schema = PhotosSchemaOf(TPhotosGeneration::pgJoin16);
    // The indexes are out of order, so each offset has to come from the asset's own index rather
    // than from its position; photo 0 sits at 5 * 8220 = 41100.
    const std::int64_t thumbIndexes[] = {5, 0, 3, 1};
    for (std::int64_t i = 0; i < 4; ++i)
        library.Assets.push_back(Asset(100 + i, thumbIndexes[i], "DCIM/100APPLE", "IMG.JPG"));
    // Six pictures cover the highest index used, which is 5.
    WriteSqliteThumbFile(FTree, "64x64.ithmb", 6);

    TIpodPhotoDb& db = Read(library);
    ASSERT_TRUE(db.ReadPhotosSqlite(DbPath()));
    ASSERT_EQ(db.FThumbInfo.ImageSize, static_cast<std::int32_t>(64 * 64 * 2 + cSqliteThumbTrailer));
    TIpodDevice& device = *FSession->Session;
    // The file is opened with the picture size the reader found, and each ReadThumbData below
    // reads that many bytes at the photo's offset.
    ASSERT_TRUE(
        device.OpenThumbFile(db.FThumbInfo.FileName, static_cast<std::uint32_t>(db.FThumbInfo.ImageSize)));
    for (int i = 0; i < 4; ++i) {
        TMemoryStream stream;
        ASSERT_TRUE(device.ReadThumbData(static_cast<std::uint32_t>(db.FThumbInfo.ImageSize), stream,
                                         db.Photos().Items(i).FThumbOffset));
        const std::string read(stream.Bytes().begin(), stream.Bytes().end());
        EXPECT_TRUE(read == SqliteThumbPicture(64, 64, static_cast<int>(thumbIndexes[i]))) << "photo " << i;
    }
    device.CloseThumbFile();
}

// --- failures ----------------------------------------------------------------------------------

// The reader writes no log line: every failure of the database layer leaves it as an exception,
// which the loader turns into a read of the Photo Database.
TEST_F(TPhotosSqliteReaderTest, DatabaseErrorsRaise)
{
    struct TCase
    {
        const char* Name;
        const char* Damage;
    };
    // JoinColumnOfAnotherEntity renames Z_9ASSETS, the column named after generic-asset id 9, so
    // the column the reader looks for no longer exists. The recursive view has no end, and the
    // test still expects TSqliteError, so the read has to stop with an error instead of running
    // on.
    const TCase cases[] = {
        {"MissingAssetColumn", "ALTER TABLE ZGENERICASSET DROP COLUMN ZDIRECTORY;"},
        {"MissingAlbumColumn", "ALTER TABLE ZGENERICALBUM DROP COLUMN ZKIND;"},
        {"MissingPrimaryKeyTable", "DROP TABLE Z_PRIMARYKEY;"},
        {"MissingJoinTable", "DROP TABLE Z_5ASSETS;"},
        {"JoinColumnOfAnotherEntity", "ALTER TABLE Z_5ASSETS RENAME COLUMN Z_9ASSETS TO Z_8ASSETS;"},
        {"AssetTableIsAnEndlessView",
         "DROP TABLE ZGENERICASSET; CREATE VIEW ZGENERICASSET AS WITH RECURSIVE r(n) AS "
         "(SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT n AS Z_PK, n AS Z_ENT, 0 AS ZSAVEDASSETTYPE, "
         "n AS ZTHUMBNAILINDEX, 'DCIM' AS ZDIRECTORY, 'a.jpg' AS ZFILENAME FROM r;"},
    };
    for (const TCase& c : cases) {
        // Each case writes a new two-photo database and damages it before reading.
        TIpodPhotoDb& db = Read(MakePhotosLibrary(TPhotosGeneration::pgNamed, 2), c.Damage);
        EXPECT_THROW(db.ReadPhotosSqlite(DbPath()), TSqliteError) << c.Name;
        EXPECT_EQ(db.Log(), "") << c.Name;
    }

    // A path with no file behind it also throws rather than returning false.
    TIpodPhotoDb& missing = Reader();
    EXPECT_THROW(missing.ReadPhotosSqlite(FTemp.Sub("none.sqlite")), TSqliteError);
    // 4096 bytes of 'x' make a file that SQLite cannot open as a database.
    const std::string garbage = FTree.WriteFile("not-a-database", std::string(4096, 'x'));
    TIpodPhotoDb& notDb = Reader();
    EXPECT_THROW(notDb.ReadPhotosSqlite(garbage), TSqliteError);
    EXPECT_EQ(notDb.Log(), "");
}

} // namespace
} // namespace melodrift::test
