// Photos of a device that keeps the original files, and camera-roll files: copied, not decoded.
// Name clashes, repeated exports, names that are no plain file name, the error limit, and the
// destination estimate.
#include "PhotoExportTest.h"

#include "core/photo/PhotoExport.h"
#include "support/PhotosSqliteWriter.h"

#include <gtest/gtest.h>

#include <fstream>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// Writes AData to APath on the local disk in binary mode, creating any missing parent folders
// first; the tests use it to plant files on the export side before an export runs.
void WriteLocal(const std::string& APath, const std::string& AData)
{
    fs::create_directories(fs::path(APath).parent_path());
    std::ofstream(APath, std::ios::binary) << AData;
}

class TPhotoExportCopyTest : public TPhotoExportTest
{
};

TEST_P(TPhotoExportCopyTest, OriginalsTakePrefixesOnClashesAndAreNotCopiedTwice)
{
    // The local IMG_1 has the same 9-byte size as original 1 but different text, so it counts as
    // the earlier copy. The local IMG_2 and IMG_3 differ in size from originals 2 and 3, so those
    // are clashes.
    WriteOriginals({{1, "same size"}, {2, "second original"}, {3, "third original"}, {4, "fourth"}});
    // IMG_1 is there from an earlier export (same size); IMG_2 and IMG_3 are other pictures.
    WriteLocal(Out("IMG_1.jpg"), "SAME SIZE");
    WriteLocal(Out("IMG_2.jpg"), "other");
    WriteLocal(Out("IMG_3.jpg"), "other");
    WriteLocal(Out("1_IMG_3.jpg"), "another");
    TIpodPhotoDb& db = Load();
    ASSERT_TRUE(db.FHasOriginals);
    ASSERT_EQ(db.Photos().Count(), 4);
    EXPECT_EQ(db.Photos().Items(0).FOriginal, ":Full Resolution:2008:IMG_1.jpg");

    TExportTally tally;
    // Three files are copied (originals 2, 3 and 4) and one is present. IMG_3 skips the taken
    // IMG_3.jpg and 1_IMG_3.jpg and lands as 2_1_IMG_3.jpg.
    EXPECT_EQ(ExportPhotosCounted(db, tally), 3);
    EXPECT_EQ(db.Log(), "");
    EXPECT_EQ(tally.Present, 1);
    EXPECT_EQ(tally.Failed, 0);
    // Progress names all four photos, including the one that is already present and not copied.
    EXPECT_EQ(FProgress, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg"}));
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"1_IMG_2.jpg", "1_IMG_3.jpg", "2_1_IMG_3.jpg",
                                                    "IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg"}));
    EXPECT_EQ(ReadFileText(Out("IMG_1.jpg")), "SAME SIZE");
    EXPECT_EQ(ReadFileText(Out("1_IMG_2.jpg")), "second original");
    EXPECT_EQ(ReadFileText(Out("2_1_IMG_3.jpg")), "third original");

    // Again: each original is found under one of its names with its size.
    EXPECT_EQ(db.ExportPhotos(), 0);
    // Still seven files, because no new name was chosen.
    EXPECT_EQ(OutFiles().size(), 7u);
    EXPECT_EQ(db.Log(), "");
}

TEST_P(TPhotoExportCopyTest, PhotosSqliteOriginalsGoIntoAlbumFolders)
{
    // With the named Photos-library generation, lookups go by name (checked through
    // FThumbInfo.ByName below), and originals are read from the DCIM tree.
    WritePhotosSqliteTo(Tree(), MakePhotosLibrary(TPhotosGeneration::pgNamed, 3));
    WriteSqliteThumbFile(Tree(), "79x79.ithmb", 3);
    for (int n = 1; n <= 3; ++n)
        Tree().WriteFile("DCIM/100APPLE/IMG_" + std::to_string(n) + ".JPG", "picture " + std::to_string(n));
    TIpodPhotoDb& db = Load();
    ASSERT_TRUE(db.FThumbInfo.ByName);

    // The album "Album" lists every second photo.
    EXPECT_EQ(db.ExportPhotos(), 3);
    EXPECT_EQ(db.Log(), "");
    // Photo 2 goes under a folder named after its album, and the folder itself appears as
    // "Album/". Photos in no album stay at the top level.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"Album/", "Album/IMG_2.JPG", "IMG_1.JPG", "IMG_3.JPG"}));
    EXPECT_EQ(ReadFileText(Out("Album/IMG_2.JPG")), "picture 2");
    // A second run finds every file already in place and copies nothing.
    EXPECT_EQ(db.ExportPhotos(), 0);
    EXPECT_EQ(OutFiles().size(), 4u);
}

// A name read from the device is only ever a plain name inside its folder.
TEST_P(TPhotoExportCopyTest, OriginalNamesThatNameNoFileAreRefused)
{
    Tree().WriteFile("Photos/Full Resolution/IMG_1.jpg", "fine");
    Tree().WriteFile("DCIM/100APPLE/IMG_2.JPG", "fine too");
    struct TCase
    {
        bool Sqlite;
        const char* Original;
        const char* Written; // "" when refused
    };
    const TCase cases[] = {
        {false, ":Full Resolution:..", ""},
        {false, ":Full Resolution:.", ""},
        {false, ":Full Resolution:", ""},
        {false, "", ""},
        {false, ":Full Resolution:IMG_1.jpg", "IMG_1.jpg"},
        // The last "/" ends a folder too: the file keeps only its own name.
        {false, ":Full Resolution/IMG_1.jpg", "IMG_1.jpg"},
        {true, "DCIM/100APPLE/..", ""},
        {true, "DCIM/100APPLE/", ""},
        {true, "DCIM/100APPLE/IMG_2.JPG", "IMG_2.JPG"},
    };
    Load();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Original);
        // Each case builds a fresh database with one checked photo and wipes the output, so
        // OutFiles holds only "dest/" plus whatever this case wrote.
        FDb = std::make_unique<TIpodPhotoDb>(&Session(), false);
        TIpodPhotoDb& db = *FDb;
        db.FDestFolder = Out("dest/");
        fs::remove_all(Out());
        fs::create_directories(Out("dest"));
        db.FHasOriginals = true;
        db.FThumbInfo.ByName = c.Sqlite;
        TPhotoItem& photo = db.Photos().Add();
        photo.FOriginal = c.Original;
        photo.FChecked = true;
        // Called after FChecked is set directly, as each test here does when it adds photos by
        // hand.
        db.Photos().CountChecked(0);
        TExportTally tally;
        const bool refused = std::string(c.Written).empty();
        EXPECT_EQ(ExportPhotosCounted(db, tally), refused ? 0 : 1);
        EXPECT_EQ(tally.Failed, refused ? 1 : 0);
        // A refusal is logged as CRLF, then the name as read from the device, then ": Error
        // invalid file name".
        EXPECT_EQ(db.Log(), refused ? "\r\n" + std::string(c.Original) + ": Error invalid file name" : "");
        if (refused)
            EXPECT_EQ(OutFiles(), (std::vector<std::string>{"dest/"}));
        else
            EXPECT_EQ(OutFiles(), (std::vector<std::string>{"dest/", "dest/" + std::string(c.Written)}));
    }
}

TEST_P(TPhotoExportCopyTest, CameraRollCopiesTheCheckedFilesOnce)
{
    Tree().WriteFile("DCIM/100APPLE/IMG_0001.JPG", "one");
    Tree().WriteFile("DCIM/100APPLE/IMG_0002.PNG", "two");
    Tree().WriteFile("DCIM/101APPLE/IMG_0003.MOV", "three");
    TIpodPhotoDb& db = Load();
    ASSERT_EQ(db.CamPhotos().Count(), 3);

    // Camera-roll files start unchecked: nothing is copied, and no folder is made.
    EXPECT_EQ(db.ExportCameraRoll(), 0);
    EXPECT_TRUE(OutFiles().empty());

    // Indexes 0 and 2 are IMG_0001.JPG in 100APPLE and IMG_0003.MOV in 101APPLE; both are copied
    // flat into Camera_Roll without their DCIM subfolder.
    db.CamPhotos().Check(0);
    db.CamPhotos().Check(2);
    EXPECT_EQ(db.ExportCameraRoll(), 2);
    EXPECT_EQ(db.Log(), "");
    EXPECT_EQ(FProgress, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0003.MOV"}));
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"Camera_Roll/", "Camera_Roll/IMG_0001.JPG",
                                                    "Camera_Roll/IMG_0003.MOV"}));
    EXPECT_EQ(ReadFileText(Out("Camera_Roll/IMG_0003.MOV")), "three");

    // Present files are left alone; a name that names no file is refused with a log line.
    WriteLocal(Out("Camera_Roll/IMG_0001.JPG"), "kept");
    db.CamPhotos().Items(1).FName = "..";
    db.CamPhotos().Check(1);
    TExportTally tally;
    // Present is 2 because both files copied earlier are still there, and the "kept" file is not
    // overwritten. Failed is 1 for the ".." name.
    EXPECT_EQ(ExportCameraRollCounted(db, tally), 0);
    EXPECT_EQ(tally.Present, 2);
    EXPECT_EQ(tally.Failed, 1);
    EXPECT_EQ(ReadFileText(Out("Camera_Roll/IMG_0001.JPG")), "kept");
    // The camera-roll log line uses the item's FPath, not the FName that was set to "..".
    EXPECT_EQ(db.Log(), "\r\n" + db.CamPhotos().Items(1).FPath + ": Error invalid file name");
    EXPECT_EQ(OutFiles().size(), 3u);
}

// Each routine gives up at its 31st failure; 30 failures do not stop it.
TEST_P(TPhotoExportCopyTest, TheThirtyFirstFailureEndsTheRoutine)
{
    // Runs once with 30 failures, where the export carries on, and once with 31, where it stops
    // before the last good photo.
    for (const int failing : {30, 31}) {
        SCOPED_TRACE(failing);
        Restart();
        std::vector<std::pair<std::uint32_t, std::string>> originals;
        for (int i = 1; i <= failing; ++i)
            originals.emplace_back(i, ""); // named by the database, missing on the device
        originals.emplace_back(100, "the last one");
        WriteOriginals(originals);
        for (int i = 1; i <= failing; ++i)
            Tree().WriteFile("DCIM/100APPLE/missing_" + std::to_string(i) + ".JPG", "x");
        Tree().WriteFile("DCIM/100APPLE/zz_last.JPG", "the last one");
        TIpodPhotoDb& db = Load();
        // The extra item is zz_last.JPG, the one file that stays on the device.
        ASSERT_EQ(db.CamPhotos().Count(), failing + 1);
        for (int i = 0; i < db.CamPhotos().Count(); ++i)
            db.CamPhotos().Check(i);
        for (int i = 1; i <= failing; ++i)
            fs::remove(Tree().Root() + "/DCIM/100APPLE/missing_" + std::to_string(i) + ".JPG");

        const bool stops = failing > 30;
        // When the export does not stop, only "the last one" is copied, so the count is 1.
        EXPECT_EQ(db.ExportPhotos(), stops ? 0 : 1);
        EXPECT_EQ(CountOf(db.Log(), ": Error "), failing);
        EXPECT_EQ(CountOf(db.Log(), "\r\nToo many error, transfer abort."), stops ? 1 : 0);
        // The error code in the log depends on the device kind: 2 for iOS, and the platform's
        // ENOENT value otherwise.
        const std::string error = IsIos() ? ": Error 2" : ": Error " + std::to_string(ENOENT);
        EXPECT_NE(db.Log().find("\r\n:Full Resolution:2008:IMG_1.jpg" + error), std::string::npos)
            << db.Log();

        // The log is cleared so the camera-roll run's errors are counted on their own.
        db.ClearLog();
        EXPECT_EQ(db.ExportCameraRoll(), stops ? 0 : 1);
        EXPECT_EQ(CountOf(db.Log(), ": Error "), failing);
        EXPECT_EQ(CountOf(db.Log(), "\r\nToo many error, camera photos transfer abort."), stops ? 1 : 0);
        EXPECT_EQ(fs::exists(Out("Camera_Roll/zz_last.JPG")), !stops);
    }
}

TEST_P(TPhotoExportCopyTest, DestinationEstimateAndDefault)
{
    TIpodPhotoDb& db = Load();
    for (int i = 0; i < 3000; ++i) {
        db.Photos().Add().FChecked = true;
        db.Photos().CountChecked(0);
    }
    // Originals of unknown size: 800 KiB each, beyond 32 bits without wrapping.
    EXPECT_EQ(db.EstimatedBytes(), std::int64_t{3000} * 819200);
    // A known ImageSize replaces the 800 KiB default: 3000 × 691200.
    db.FExportInfo.ImageSize = 691200;
    EXPECT_EQ(db.EstimatedBytes(), std::int64_t{3000} * 691200);
    db.Photos().Uncheck(0);
    db.Photos().Items(0).FSize = 5;
    db.Photos().Check(0);
    // Once photo 0 carries a size of 5, the estimate for all 3000 checked photos is 5.
    EXPECT_EQ(db.EstimatedBytes(), 5);

    std::string dest = Out("new/folder");
    // Creating the nested folder succeeds, and the stored destination gains a trailing slash.
    ASSERT_TRUE(db.SetDestFolder(dest)) << dest;
    EXPECT_EQ(db.FDestFolder, Out("new/folder/"));
    EXPECT_TRUE(fs::is_directory(Out("new/folder")));
    // Not on the iPod itself.
    if (!IsIos()) {
        dest = Tree().Root() + "/Photos";
        // A folder inside the device tree is refused. The message is written back into dest, and
        // the earlier destination is kept.
        EXPECT_FALSE(db.SetDestFolder(dest));
        EXPECT_NE(dest.find("is your iPod"), std::string::npos) << dest;
        EXPECT_EQ(db.FDestFolder, Out("new/folder/"));
    }
    std::string proposed;
    db.GetDefaultDest(proposed);
    ASSERT_FALSE(proposed.empty());
    // The size test guards the compare, so a proposal shorter than 13 characters fails instead of
    // comparing out of range.
    EXPECT_TRUE(proposed.size() > 13 && proposed.compare(proposed.size() - 13, 13, "/iPod Photos/") == 0)
        << proposed;
}

// A re-run after a full disk needs room only for the photos not yet under their names.
TEST_P(TPhotoExportCopyTest, EstimateLeavesOutPhotosAlreadyExported)
{
    TIpodPhotoDb& db = Load();
    db.Photos().Clear();
    for (const std::int32_t id : {7, 8, 9}) {
        TPhotoItem& photo = db.Photos().Add();
        photo.FId = id;
        photo.FOriginal = ":2008:IMG_" + std::to_string(id) + ".jpg";
        photo.FChecked = true;
        db.Photos().CountChecked(0);
    }
    db.FHasOriginals = false;
    db.FThumbInfo.ByName = false;
    db.FExportInfo.ImageSize = 100;
    WriteLocal(Out("7.jpg"), "decoded");
    WriteLocal(Out("elsewhere.jpg"), "decoded");
    fs::create_symlink(Out("elsewhere.jpg"), Out("8.jpg"));
    // 7.jpg is a regular file and counts as done; 8.jpg is a link and 9.jpg is missing, so the
    // estimate is 2 × 100 = 200. With no folder given, all three count: 300.
    EXPECT_EQ(db.EstimatedBytes(Out()), 200) << "a decoded picture on disk is done; a link is not";
    EXPECT_EQ(db.EstimatedBytes(), 300);

    // Originals of known size: only a file of that size is the earlier copy.
    db.FHasOriginals = true;
    for (int i = 0; i < 3; ++i) {
        db.Photos().Uncheck(i);
        db.Photos().Items(i).FSize = 5;
        db.Photos().Check(i);
    }
    WriteLocal(Out("IMG_7.jpg"), "12345");
    WriteLocal(Out("IMG_8.jpg"), "1234");
    // IMG_7 matches the size of 5 and is done. IMG_8 has 4 bytes and IMG_9 is missing, so the
    // estimate is 2 × 5 = 10.
    EXPECT_EQ(db.EstimatedBytes(Out()), 10);
}

TEST(TPhotoAlbumNameTest, CleanAlbumName)
{
    // Names are trimmed, and path and wildcard characters become "_". An empty, blank or dots-only
    // name becomes Album_Unknown, and names are cut to 41 characters.
    const std::pair<std::string, std::string> cases[] = {
        {"Holidays", "Holidays"},
        {"  Rome \t", "Rome"},
        {"a/b:c", "a_b_c"},
        {"\"*<>?\\|", "_______"},
        {"", "Album_Unknown"},
        {"   ", "Album_Unknown"},
        {"..", "Album_Unknown"},
        {" ... ", "Album_Unknown"},
        {"..a", "..a"},
        {std::string(60, 'x'), std::string(41, 'x')},
        // 41 characters, then trimmed: the blank at the cut goes too.
        {std::string(40, 'x') + " yyyyy", std::string(40, 'x')},
        {std::string(50, ' '), "Album_Unknown"},
        // Characters, not bytes: 45 two-byte letters keep 41 of them.
        {[] {
             std::string s;
             for (int i = 0; i < 45; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 41; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
        {"Caf\xC3\xA9/\xE6\x97\xA5", "Caf\xC3\xA9_\xE6\x97\xA5"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(TIpodPhotoDb::CleanAlbumName(name), expected) << "[" << name << "]";
    // AfterLastSlash returns the text after the last "/", the whole string when there is no slash,
    // and "" when the string ends in a slash.
    EXPECT_EQ(TIpodPhotoDb::AfterLastSlash("DCIM/100APPLE/IMG_1.JPG"), "IMG_1.JPG");
    EXPECT_EQ(TIpodPhotoDb::AfterLastSlash("IMG_1.JPG"), "IMG_1.JPG");
    EXPECT_EQ(TIpodPhotoDb::AfterLastSlash("DCIM/"), "");
}

// KindName gives each instance a readable suffix for its device kind.
INSTANTIATE_TEST_SUITE_P(Kinds, TPhotoExportCopyTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
