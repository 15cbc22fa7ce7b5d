/*
 * Tests photos list and export on two fixture devices. ClassicDevice writes a photo database with
 * two images, the albums Library and Trip, and one camera-roll JPG. IosDevice writes a
 * Photos.sqlite library of three photos, a 120x120 preview file and one camera-roll movie. The
 * JSON tests pin exact field order and values, so a change in the writer's order or naming breaks
 * them.
 */
#include "CliRun.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/PhotosSqliteWriter.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <sstream>

namespace melodrift::cli {
namespace {

using test::TDeviceTreeWriter;

class TPhotoCommandTest : public ::testing::Test
{
protected:
    // A classic iPod with a Photo Database of two photos (the second in the album "Trip") and
    // one camera-roll file.
    std::string ClassicDevice()
    {
        TDeviceTreeWriter tree(FDir.Sub("ipod"), false);
        tree.MakeSkeleton();
        test::TPhotoDbWriter writer;
        // Both images use the pdVideo format, which the export format below reports as 720 x 480
        // with 691200 bytes, that is 720 * 480 * 2.
        writer.AddDeviceImage(100, test::TPhotoDevice::pdVideo);
        writer.AddDeviceImage(101, test::TPhotoDevice::pdVideo);
        writer.AddAlbum("Library", {100, 101});
        // Image 101 is in both albums; the JSON expects album_index 2 for it, the Trip album.
        writer.AddAlbum("Trip", {101});
        writer.WriteTo(tree);
        tree.WriteFile("DCIM/100APPLE/IMG_0001.JPG", "jpeg");
        return tree.Root();
    }
    // An iOS device with Photos.sqlite (photos 1 to 3, the second in "Album") and its previews.
    std::string IosDevice()
    {
        TDeviceTreeWriter tree(FDir.Sub("iphone"), true);
        tree.MakeSkeleton();
        // pgJoin11 picks the schema generation written; 3 is the number of photos.
        test::WritePhotosSqliteTo(tree, test::MakePhotosLibrary(test::TPhotosGeneration::pgJoin11, 3));
        // The preview file is found by its name, so the preview format reports by_name true, a 120
        // x 120 cell and file_count 0.
        test::WriteSqliteThumbFile(tree, "120x120.ithmb", 3);
        tree.WriteFile("DCIM/100APPLE/IMG_0007.MOV", "movie");
        return tree.Root();
    }

    test::TTempDir FDir;
};

TEST_F(TPhotoCommandTest, ListsAClassicPhotoDatabaseAsJson)
{
    const std::string root = ClassicDevice();
    const TRun run = RunCommand({"photos", "list", "--json", "--device", root});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    const std::string& out = run.Out;
    EXPECT_TRUE(Has(out, R"("kind":"classic")")) << out;
    EXPECT_TRUE(Has(out, R"("root":")" + root + "\"}"));
    EXPECT_TRUE(Has(out, R"("loaded":true,"has_originals":false,)"
                         R"("export_format":{"format_id":1019,"image_size":691200,"width":720,"height":480,)"
                         R"("file_count":1,"by_name":false,"file_name":""},)"
                         R"("preview_format":{"format_id":1036,"image_size":4100,"width":50,"height":41,)"
                         R"("file_count":1,"by_name":false,"file_name":""},"preview_cell":[50,41],)"))
        << out;
    // Photo 101 is the second image in file 1: offset 691200 is one export image in, and
    // thumb_offset 4100 is one preview in.
    EXPECT_TRUE(Has(out, R"({"index":2,"id":"101","name":"101","file_index":1,"offset":691200,"size":691200,)"
                         R"("thumb_offset":4100,"original":"","album_index":2,"checked":true})"))
        << out;
    EXPECT_TRUE(Has(
        out, R"("albums":[{"index":1,"name":"Library","key":0,"image_ids":["100","101"],"photo_indexes":[1,2]},)"
             R"({"index":2,"name":"Trip","key":0,"image_ids":["101"],"photo_indexes":[2]}],)"))
        << out;
    EXPECT_TRUE(Has(out, R"("camera_roll":{"root":")" + root + R"(/DCIM/","files":[{"path":")" + root +
                             R"(/DCIM/100APPLE/IMG_0001.JPG","name":"IMG_0001.JPG"}]},"log":[]})"))
        << out;
}

TEST_F(TPhotoCommandTest, ListsAnIosPhotosSqliteLibraryAsJson)
{
    const std::string root = IosDevice();
    const TRun run = RunCommand({"photos", "list", "--json", "--device", "sim:" + root});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    const std::string& out = run.Out;
    EXPECT_TRUE(Has(out, R"("kind":"ios")")) << out;
    EXPECT_TRUE(Has(out, R"("root":"sim:)" + root + "\"}"));
    // The iOS library has originals but no export format, so every field of that format is zero.
    EXPECT_TRUE(
        Has(out, R"("loaded":true,"has_originals":true,)"
                 R"("export_format":{"format_id":0,"image_size":0,"width":0,"height":0,)"
                 R"("file_count":0,"by_name":false,"file_name":""},)"
                 R"("preview_format":{"format_id":4031,"image_size":28828,"width":120,"height":120,)"
                 R"("file_count":0,"by_name":true,"file_name":"120x120.ithmb"},"preview_cell":[120,120],)"))
        << out;
    // Photo 2's preview starts at 28828, one preview image into 120x120.ithmb, and its original is
    // a DCIM path.
    EXPECT_TRUE(Has(out,
                    R"({"index":2,"id":"2","name":"2","file_index":0,"offset":0,"size":0,"thumb_offset":28828,)"
                    R"("original":"DCIM/100APPLE/IMG_2.JPG","album_index":2,"checked":true})"))
        << out;
    // The iOS albums list photos by index only, so image_ids stay empty; the first album covers
    // all three photos.
    EXPECT_TRUE(
        Has(out, R"("albums":[{"index":1,"name":"Pictures","key":0,"image_ids":[],"photo_indexes":[1,2,3]},)"
                 R"({"index":2,"name":"Album","key":1,"image_ids":[],"photo_indexes":[2]}],)"))
        << out;
    // For iOS the camera-roll root is device-relative, unlike the classic root, which starts with
    // the folder path.
    EXPECT_TRUE(Has(out, R"("camera_roll":{"root":"/DCIM/","files":[{"path":"/DCIM/100APPLE/IMG_0007.MOV",)"
                         R"("name":"IMG_0007.MOV"}]},"log":[]})"))
        << out;
}

TEST_F(TPhotoCommandTest, TableNamesPhotosAlbumsAndTheCameraRoll)
{
    const TRun run = RunCommand({"photos", "list", "--device", "sim:" + IosDevice()});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    // The JSON lists two albums but the summary says 1, so the all-photos album is left out of
    // this count.
    EXPECT_TRUE(Has(run.Out, "3 photos, 1 album, 1 camera-roll file")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "Preview format: 4031, 120 x 120, 28828 bytes, 120x120.ithmb")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "DCIM/100APPLE/IMG_3.JPG\n")) << run.Out;
    // Album rows keep their index: Album is row 2 with one photo.
    EXPECT_TRUE(Has(run.Out, "2  Album          1\n")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "1  IMG_0007.MOV  /DCIM/100APPLE/IMG_0007.MOV")) << run.Out;
    EXPECT_EQ(run.Err, "");
}

TEST_F(TPhotoCommandTest, ADeviceWithoutPhotosGivesOneLine)
{
    TDeviceTreeWriter empty(FDir.Sub("empty"), false);
    empty.MakeSkeleton();
    // Both list and export give this one line on stderr with cExitNoLibrary; export is given a
    // --to so that only the missing library fails it.
    const std::string line =
        "No photos on iPod (" + empty.Root() + "): the device holds no photo library and no camera-roll file.\n";
    for (const char* command : {"list", "export"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {"photos", command, "--device", empty.Root()};
        if (std::string(command) == "export")
            args.insert(args.end(), {"--to", FDir.Sub("out")});
        const TRun run = RunCommand(args);
        EXPECT_EQ(run.Code, cExitNoLibrary);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, line);
    }
    // JSON still tells it, with the log as lines.
    const TRun json = RunCommand({"photos", "list", "--json", "--device", empty.Root()});
    EXPECT_EQ(json.Code, cExitNoLibrary);
    EXPECT_TRUE(Has(json.Out, R"("loaded":false)")) << json.Out;
    EXPECT_TRUE(Has(json.Out, R"("Not found: /Photos/Photo Database")")) << json.Out;
    EXPECT_FALSE(Has(json.Out, "\\r")) << json.Out;
}

TEST_F(TPhotoCommandTest, WrongArgumentsAreUsageErrors)
{
    // Each line is a usage error: no subcommand, an unknown one, and a mistyped option.
    const std::string root = ClassicDevice();
    const std::vector<std::vector<std::string>> lines = {
        {"photos"},
        {"photos", "copy", "--device", root},
        {"photos", "list", "--device", root, "--jsn"},
    };
    for (const auto& line : lines) {
        const TRun run = RunCommand(line);
        EXPECT_EQ(run.Code, cExitUsage) << line.size();
        EXPECT_EQ(run.Out, "");
        EXPECT_FALSE(run.Err.empty());
    }
}

} // namespace
} // namespace melodrift::cli
