// The photo library loader on both kinds of device: Photos.sqlite first (staged with its -wal
// file, the copies removed afterwards, the device never written), the Photo Database after a
// missing or unreadable Photos.sqlite, the camera roll, and the result and log lines of each way.
#include "core/device/DeviceKinds.h"
#include "core/photo/IpodPhotoDb.h"
#include "support/PhotoDbWriter.h"
#include "support/PhotosSqliteWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// A digest of everything below AFolder: names, kinds, sizes, contents and modification times,
// of folders too, so that a file made and removed again shows as well.
std::uint64_t TreeDigest(const std::string& AFolder)
{
    std::uint64_t hash = 14695981039346656037ULL;
    auto mix = [&hash](const std::string& AData) {
        for (const char c : AData) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ULL;
        }
        hash ^= 0xFF;
        hash *= 1099511628211ULL;
    };
    std::vector<std::string> paths = {AFolder};
    for (const auto& entry : fs::recursive_directory_iterator(AFolder))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        struct stat st
        {
        };
        if (lstat(path.c_str(), &st) != 0)
            continue;
        mix(path);
        mix(std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            mix(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
    }
    return hash;
}

class TPhotoLoaderTest : public TDeviceKindTest
{
protected:
    // A Photo Database of two photos (ids 100 and 101) with the albums "Library" and "Trip".
    void WritePhotoDatabase()
    {
        TPhotoDbWriter writer;
        writer.AddDeviceImage(100, TPhotoDevice::pdTouch);
        writer.AddDeviceImage(101, TPhotoDevice::pdTouch);
        writer.AddAlbum("Library", {100, 101});
        writer.AddAlbum("Trip", {101});
        writer.WriteTo(Tree());
    }
    // Photos.sqlite of photos 1 to 3 with the album "Album", and photo 50 left in its -wal file.
    void WritePhotosSqlite(const std::string& ADamage = "")
    {
        TPhotosLibrary library = MakePhotosLibrary(TPhotosGeneration::pgNamed, 3);
        TPhotosAsset late;
        late.Pk = 50;
        late.ThumbnailIndex = 3;
        late.Directory = "DCIM/102APPLE";
        late.FileName = "IMG_0050.JPG";
        library.WalAssets = {late};
        const std::string path = WritePhotosSqliteTo(Tree(), library);
        if (!ADamage.empty())
            ExecSqlScript(path, ADamage);
        WriteSqliteThumbFile(Tree(), "79x79.ithmb", 4);
    }
    static std::vector<std::uint32_t> PhotoIds(const TIpodPhotoDb& ADb)
    {
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < ADb.Photos().Count(); ++i)
            ids.push_back(ADb.Photos().Items(i).FId);
        return ids;
    }
    static std::vector<std::string> AlbumNames(const TIpodPhotoDb& ADb)
    {
        std::vector<std::string> names;
        for (int i = 0; i < ADb.Albums().Count(); ++i)
            names.push_back(ADb.Albums().Items(i).FName);
        return names;
    }
};

TEST_P(TPhotoLoaderTest, PhotosSqliteIsReadFromStagedCopiesAndThePhotoDatabaseIsNot)
{
    WritePhotoDatabase();
    WritePhotosSqlite();
    const std::string onDevice = Tree().Root() + "/PhotoData/Photos.sqlite";
    ASSERT_TRUE(fs::exists(onDevice + "-wal"));
    TIpodDevice& session = Connect();
    const std::uint64_t before = TreeDigest(Tree().Root());

    TIpodPhotoDb db(&session, true);
    EXPECT_TRUE(db.LoadPhotoLibrary());
    EXPECT_EQ(db.Log(), "");
    // Photo 50 exists only in the -wal file, which was staged beside the copy.
    EXPECT_EQ(PhotoIds(db), (std::vector<std::uint32_t>{1, 2, 3, 50}));
    EXPECT_EQ(AlbumNames(db), (std::vector<std::string>{"Pictures", "Album"}));
    EXPECT_TRUE(db.FHasOriginals);
    EXPECT_EQ(db.FThumbInfo, (TPhotoInfo{3011, 12668, 80, 79, 0, true, "79x79.ithmb"}));
    EXPECT_EQ(db.Photos().Items(3).FThumbOffset, 3 * 12668);

    // The copies and what SQLite made beside them are gone; the device is as it was.
    EXPECT_EQ(ListNames(session.WorkDir()), std::vector<std::string>{});
    EXPECT_EQ(TreeDigest(Tree().Root()), before);
    EXPECT_FALSE(fs::exists(onDevice + "-shm"));
}

TEST_P(TPhotoLoaderTest, UnreadablePhotosSqliteFallsBackToThePhotoDatabase)
{
    WritePhotoDatabase();
    // The damage is written through the log and checkpointed: the device keeps a database in WAL
    // mode without a -wal file, and SQLite makes one beside the copy, which must go too.
    WritePhotosSqlite("ALTER TABLE ZGENERICASSET DROP COLUMN ZFILENAME;");
    ASSERT_FALSE(fs::exists(Tree().Root() + "/PhotoData/Photos.sqlite-wal"));
    TIpodDevice& session = Connect();
    const std::uint64_t before = TreeDigest(Tree().Root());

    TIpodPhotoDb db(&session, true);
    EXPECT_TRUE(db.LoadPhotoLibrary());
    // The failed read is logged as the music readers log theirs.
    EXPECT_EQ(db.Log(), "\r\nPhotos.sqlite: no such column: ZFILENAME");
    EXPECT_EQ(PhotoIds(db), (std::vector<std::uint32_t>{100, 101}));
    // The albums the failed read had made are replaced by the Photo Database's.
    EXPECT_EQ(AlbumNames(db), (std::vector<std::string>{"Library", "Trip"}));
    EXPECT_EQ(db.Albums().Items(0).FPhotoIndexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(db.Albums().Items(1).FPhotoIndexes, (std::vector<std::int32_t>{1}));
    EXPECT_FALSE(db.FHasOriginals);
    EXPECT_FALSE(db.FThumbInfo.ByName);
    EXPECT_EQ(db.FThumbInfo.FormatId, 3004);
    EXPECT_EQ(db.FExportInfo.FormatId, 3008);

    EXPECT_EQ(ListNames(session.WorkDir()), std::vector<std::string>{});
    EXPECT_EQ(TreeDigest(Tree().Root()), before);
}

TEST_P(TPhotoLoaderTest, WithoutAnyLibraryTheSessionsLogIsCopiedOnce)
{
    TIpodDevice& session = Connect();
    TIpodPhotoDb db(&session, true);
    EXPECT_FALSE(db.LoadPhotoLibrary());
    const std::string log = db.Log();
    EXPECT_EQ(log.rfind("\r\nRead DB fail: ", 0), 0u) << log;
    EXPECT_EQ(CountOf(log, "Read DB fail: "), 1) << log;
    // A missing Photos.sqlite is a staging failure only an iOS device reports.
    EXPECT_EQ(CountOf(log, "Copy photodb failed: ") > 0, IsIos()) << log;
    if (!IsIos()) {
        EXPECT_NE(log.find("Not found: /Photos/Photo Database"), std::string::npos) << log;
    }
    EXPECT_EQ(db.Photos().Count(), 0);
    EXPECT_EQ(db.CamPhotos().Count(), 0);
}

// A Photo Database without images reads as false; camera-roll files make the load true, but only
// for a library that lists the camera roll.
TEST_P(TPhotoLoaderTest, CameraRollFilesDecideAnEmptyLibrary)
{
    TPhotoDbWriter writer;
    writer.WriteTo(Tree());
    TIpodDevice& session = Connect();
    struct TCase
    {
        bool WithCameraRoll;
        bool RollFiles;
        bool Loaded;
        int Files;
    };
    const TCase cases[] = {
        {false, false, false, 0},
        {true, false, false, 0},
        {false, true, false, 0},
        {true, true, true, 2},
    };
    for (const TCase& c : cases) {
        if (c.RollFiles && !fs::exists(Tree().Root() + "/DCIM")) {
            Tree().WriteFile("DCIM/100APPLE/IMG_0001.JPG", "jpeg");
            Tree().WriteFile("DCIM/100APPLE/IMG_0002.MOV", "movie");
        }
        TIpodPhotoDb db(&session, c.WithCameraRoll);
        EXPECT_EQ(db.LoadPhotoLibrary(), c.Loaded) << c.WithCameraRoll << c.RollFiles;
        EXPECT_EQ(db.Photos().Count(), 0);
        EXPECT_EQ(db.CamPhotos().Count(), c.Files) << c.WithCameraRoll << c.RollFiles;
    }
}

TEST_P(TPhotoLoaderTest, CameraRollFilesStartUncheckedAndAreNamedAfterTheLastSeparator)
{
    const std::map<std::string, std::string> files = {
        {"DCIM/100APPLE/IMG_0001.JPG", "IMG_0001.JPG"},
        {"DCIM/100APPLE/IMG_0002.MOV", "IMG_0002.MOV"},
        {"DCIM/101APPLE/IMG_0100.PNG", "IMG_0100.PNG"},
    };
    for (const auto& [path, name] : files)
        Tree().WriteFile(path, name);
    TIpodDevice& session = Connect();
    std::map<std::string, std::string> expected;
    for (const auto& [path, name] : files)
        expected[DevicePath(path)] = name;
    std::vector<std::string> listing;
    session.ListCameraRoll(listing);
    std::string root;
    session.GetCameraRollRoot(root);

    TIpodPhotoDb db(&session, true);
    EXPECT_EQ(db.ReadCameraRoll(), 3);
    const TCamPhotoList& roll = db.CamPhotos();
    ASSERT_EQ(roll.Count(), 3);
    for (int i = 0; i < roll.Count(); ++i) {
        const TCamPhotoItem& item = roll.Items(i);
        EXPECT_EQ(item.FPath, listing[static_cast<std::size_t>(i)]);
        EXPECT_EQ(item.FName, expected[item.FPath]) << item.FPath;
        EXPECT_FALSE(item.FChecked);
    }
    EXPECT_EQ(roll.CheckedCount(), 0);
    EXPECT_EQ(roll.Root(), root);
    EXPECT_EQ(roll.Root(), IsIos() ? std::string("/DCIM/") : session.Root() + "/DCIM/");

    // Loading lists the camera roll once more, in a new library, and with it alone loads.
    TIpodPhotoDb loaded(&session, true);
    EXPECT_TRUE(loaded.LoadPhotoLibrary());
    EXPECT_EQ(loaded.CamPhotos().Count(), 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TPhotoLoaderTest, testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos),
                         KindName);

} // namespace
} // namespace melodrift::test
