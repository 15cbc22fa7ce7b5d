/*
 * Runs the photos export command end to end through RunCommand against device trees written into a
 * temporary folder, checking exit codes, the summary line, the JSON library output and the exact
 * files left in the destination. ClassicDevice and IosDevice each build a fresh device under FDir
 * and return its root, which the tests pass to --device (with a "sim:" prefix for the iOS one).
 * Several tests run the command more than once into the same destination, so later runs see what
 * earlier runs wrote.
 */
#include "CliRun.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/PhotosSqliteWriter.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace melodrift::cli {
namespace {

namespace fs = std::filesystem;
using test::TDeviceTreeWriter;

// Every entry below AFolder as sorted relative paths (folders end with "/").
std::vector<std::string> FilesBelow(const std::string& AFolder)
{
    // The iterator's order is unspecified, so the list is sorted before it is compared with a
    // fixed vector; a folder's entry sorts just before its contents because it is their prefix, as
    // "Trip/" comes before "Trip/101.jpg".
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(AFolder))
        files.push_back(fs::relative(entry.path(), AFolder).string() + (entry.is_directory() ? "/" : ""));
    std::sort(files.begin(), files.end());
    return files;
}

class TPhotoExportCommandTest : public ::testing::Test
{
protected:
    // A classic iPod without originals: photos 100 and 101 (101 also in the album "Trip") and one
    // camera-roll file.
    std::string ClassicDevice()
    {
        TDeviceTreeWriter tree(FDir.Sub("ipod"), false);
        tree.MakeSkeleton();
        test::TPhotoDbWriter writer;
        writer.AddDeviceImage(100, test::TPhotoDevice::pdNano);
        writer.AddDeviceImage(101, test::TPhotoDevice::pdNano);
        // Both photos are in "Library". The export puts a photo that is only there at the
        // destination's top level, while 101, also in "Trip", lands only in that album's folder.
        writer.AddAlbum("Library", {100, 101});
        writer.AddAlbum("Trip", {101});
        writer.WriteTo(tree);
        tree.WriteFile("DCIM/100APPLE/IMG_0001.JPG", "jpeg");
        return tree.Root();
    }
    // An iOS device with Photos.sqlite (photos 1 to 3, the second in "Album"), their originals
    // unless AWithoutOriginals, and one camera-roll file.
    std::string IosDevice(bool AWithoutOriginals = false)
    {
        TDeviceTreeWriter tree(FDir.Sub("iphone"), true);
        tree.MakeSkeleton();
        // Three photos from the library. The expectations below find the second in "Album" and the
        // first and third at the top level, each under its original name.
        test::WritePhotosSqliteTo(tree, test::MakePhotosLibrary(test::TPhotosGeneration::pgJoin11, 3));
        test::WriteSqliteThumbFile(tree, "120x120.ithmb", 3);
        if (!AWithoutOriginals)
            for (int n = 1; n <= 3; ++n)
                tree.WriteFile("DCIM/100APPLE/IMG_" + std::to_string(n) + ".JPG",
                               "photo " + std::to_string(n));
        // The camera roll holds the three originals plus this movie, which is why the iOS export
        // counts 4 camera-roll files.
        tree.WriteFile("DCIM/100APPLE/IMG_0007.MOV", "movie");
        return tree.Root();
    }

    test::TTempDir FDir;
};

TEST_F(TPhotoExportCommandTest, ClassicPhotosIntoAlbumFoldersOrOneFolder)
{
    const std::string root = ClassicDevice();
    const std::string dest = FDir.Sub("out");
    TRun run = RunCommand({"photos", "export", "--device", root, "--to", dest});
    ASSERT_EQ(run.Code, cExitOk) << run.Err << run.Out;
    EXPECT_TRUE(Has(run.Out, "Exported 2, already there 0, failed 0 of 2 photos in " + dest + "/\n")) << run.Out;
    EXPECT_FALSE(Has(run.Out, "Copy pictures")) << "the raw log only with --verbose";
    // Camera-roll files only when asked for.
    EXPECT_EQ(FilesBelow(dest), (std::vector<std::string>{"100.jpg", "Trip/", "Trip/101.jpg"}));

    // Same destination again: both files already exist, so the summary counts them as "already
    // there" and none as exported.
    run = RunCommand({"photos", "export", "--device", root, "--to", dest, "--verbose"});
    EXPECT_EQ(run.Code, cExitOk) << run.Err;
    EXPECT_TRUE(Has(run.Out, "Exported 0, already there 2, failed 0 of 2 photos in " + dest + "/\n")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "  log: Copy pictures: 2/0\n")) << run.Out;

    // A photo already there names its file too; camera-roll files not exported name none.
    run = RunCommand({"photos", "export", "--device", root, "--to", dest, "--json"});
    EXPECT_EQ(run.Code, cExitOk) << run.Err;
    EXPECT_TRUE(Has(run.Out, R"("checked":true,"file":")" + dest + R"(/Trip/101.jpg"})")) << run.Out;
    // The camera-roll file still appears in the JSON, with an empty file because --camera-roll was
    // not given.
    EXPECT_TRUE(Has(run.Out, R"("name":"IMG_0001.JPG","file":""})")) << run.Out;

    const std::string flat = FDir.Sub("flat");
    run = RunCommand({"photos", "export", "--device", root, "--to", flat, "--flat", "--camera-roll"});
    EXPECT_EQ(run.Code, cExitOk) << run.Err;
    // Worked count: 3 = 2 photos + 1 camera-roll file. With --flat, 101.jpg sits beside 100.jpg
    // instead of in "Trip", while camera-roll files still get a Camera_Roll folder.
    EXPECT_TRUE(Has(run.Out, "Exported 3, already there 0, failed 0 of 2 photos and 1 camera-roll files in"))
        << run.Out;
    EXPECT_EQ(FilesBelow(flat),
              (std::vector<std::string>{"100.jpg", "101.jpg", "Camera_Roll/", "Camera_Roll/IMG_0001.JPG"}));
}

TEST_F(TPhotoExportCommandTest, IosOriginalsAndCameraRollWithJson)
{
    const std::string dest = FDir.Sub("out");
    const TRun run = RunCommand(
        {"photos", "export", "--device", "sim:" + IosDevice(), "--to", dest, "--camera-roll", "--json"});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    // The report goes to standard error, the library (as "photos list --json" prints it) to
    // standard output. The originals lie in the camera roll as well.
    EXPECT_TRUE(Has(run.Err, "Exported 7, already there 0, failed 0 of 3 photos and 4 camera-roll files in " +
                                 dest + "/\n"))
        << run.Err;
    EXPECT_TRUE(Has(run.Out, R"("kind":"ios")")) << run.Out;
    // Each photo and camera-roll file names the file it became.
    EXPECT_TRUE(Has(run.Out, R"("original":"DCIM/100APPLE/IMG_2.JPG","album_index":2,"checked":true,"file":")" +
                                 dest + R"(/Album/IMG_2.JPG"})"))
        << run.Out;
    EXPECT_TRUE(Has(run.Out, R"("name":"IMG_0007.MOV","file":")" + dest + R"(/Camera_Roll/IMG_0007.MOV"})"))
        << run.Out;
    EXPECT_TRUE(Has(run.Out, R"("log":["Copy pictures: 3/3","Copy camera photos: 4/4"]})")) << run.Out;
    EXPECT_EQ(FilesBelow(dest), (std::vector<std::string>{"Album/", "Album/IMG_2.JPG", "Camera_Roll/",
                                                          "Camera_Roll/IMG_0007.MOV", "Camera_Roll/IMG_1.JPG",
                                                          "Camera_Roll/IMG_2.JPG", "Camera_Roll/IMG_3.JPG",
                                                          "IMG_1.JPG", "IMG_3.JPG"}));
}

TEST_F(TPhotoExportCommandTest, FailedCopiesExitWithOneAndTheLog)
{
    const std::string dest = FDir.Sub("out");
    const TRun run = RunCommand({"photos", "export", "--device", "sim:" + IosDevice(true), "--to", dest});
    // Without originals every photo fails. The exit code is cExitFailed, the summary still goes to
    // standard output, and standard error carries only the count with a hint.
    EXPECT_EQ(run.Code, cExitFailed);
    EXPECT_TRUE(Has(run.Out, "Exported 0, already there 0, failed 3 of 3 photos in")) << run.Out;
    EXPECT_EQ(run.Err, "  3 files could not be written; --verbose shows why\n");
    const TRun verbose =
        RunCommand({"photos", "export", "--device", "sim:" + IosDevice(true), "--to", dest, "--verbose"});
    EXPECT_TRUE(Has(verbose.Out, "\n  log: DCIM/100APPLE/IMG_1.JPG: Error 2\n")) << verbose.Out;
    // The captured output holds no carriage return, only whole lines.
    EXPECT_FALSE(Has(verbose.Out, "\r"));
}

TEST_F(TPhotoExportCommandTest, RefusedDestinationAndWrongArgumentsExitWithTwo)
{
    const std::string root = ClassicDevice();
    // A destination inside the device's own tree is refused as a usage error, and nothing is
    // printed to standard output.
    TRun run = RunCommand({"photos", "export", "--device", root, "--to", root + "/Photos"});
    EXPECT_EQ(run.Code, cExitUsage);
    EXPECT_TRUE(Has(run.Err, root + " is your iPod.\nYou cannot transfer")) << run.Err;
    EXPECT_EQ(run.Out, "");

    const std::vector<std::vector<std::string>> lines = {
        {"photos", "export", "--device", root, "--to", FDir.Sub("x"), "--album"},
        {"photos"},
    };
    for (const auto& line : lines) {
        run = RunCommand(line);
        EXPECT_EQ(run.Code, cExitUsage) << line.size();
        EXPECT_FALSE(run.Err.empty());
    }
    // No case created its --to folder, so the argument checks finish before the destination is
    // made.
    EXPECT_FALSE(fs::exists(FDir.Sub("x")));
}

} // namespace
} // namespace melodrift::cli
