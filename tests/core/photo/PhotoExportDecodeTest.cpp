// Photos of a device without originals: each decode loop over the format set of a device model,
// with known pictures in the thumbnail files, album folders against one flat folder, and a
// thumbnail file missing for one file number.
#include "PhotoExportTest.h"

#include "core/common/Jpeg.h"
#include "core/photo/ThumbDecoders.h"
#include "support/ThumbEncoders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

class TPhotoExportDecodeTest : public TPhotoExportTest
{
protected:
    thumbdecode::TRgb16Masks Masks() const
    {
        return IsIos() ? thumbdecode::cIosMasks : thumbdecode::cClassicMasks;
    }

    // Images with every format of ADevice; the export format's picture is AStored(id), the
    // others patterns. Image AId goes into thumbnail file AFileOf(id).
    void WriteImages(TPhotoDevice ADevice, const std::vector<std::uint32_t>& AIds,
                     const std::function<std::string(std::uint32_t)>& AStored,
                     const std::function<std::int32_t(std::uint32_t)>& AFileOf = {})
    {
        for (const std::uint32_t id : AIds) {
            TPhotoDbImage& image = FWriter.AddImage(id);
            bool first = true;
            for (const TPhotoFormat& format : PhotoDeviceFormats(ADevice)) {
                TPhotoDbChild& child = image.AddPicture(format, first ? AStored(id) : std::string());
                if (first && AFileOf)
                    child.FileIndex = AFileOf(id);
                first = false;
            }
        }
    }

    TPhotoDbWriter FWriter;
};

TEST_P(TPhotoExportDecodeTest, EachDecodeLoopWritesJpegsCloseToTheStoredPictures)
{
    struct TCase
    {
        const char* Name;
        TPhotoDevice Device;
        int Width, Height; // of the stored picture
        std::function<std::string(const TImage&)> Encode;
        // The picture the export should show for the stored one.
        std::function<TImage(const TImage&)> Expected;
    };
    const auto same = [](const TImage& APicture) { return APicture; };
    const std::vector<TCase> cases = {
        {"rgb 3008", TPhotoDevice::pdTouch, 640, 480,
         [this](const TImage& APicture) { return EncodeRgb16(APicture, Masks()); }, same},
        {"swapped 1023", TPhotoDevice::pdNano, 176, 132,
         [this](const TImage& APicture) { return EncodeRgb16(APicture, Masks(), true); }, same},
        {"uyvy 1019", TPhotoDevice::pdIpodPhoto, 720, 480, EncodeUyvyInterlaced,
         [](const TImage& APicture) {
             TImage cropped(thumbdecode::cUyvyOutWidth, thumbdecode::cUyvyHeight);
             for (int y = 0; y < cropped.Height(); ++y)
                 std::copy_n(APicture.Pixel(thumbdecode::cUyvyCrop, y), cropped.Stride(), cropped.Row(y));
             TImage resampled(thumbdecode::cUyvyExportWidth, thumbdecode::cUyvyHeight);
             thumbdecode::ResampleBilinear(cropped, resampled);
             return resampled;
         }},
        {"yuv420 1067", TPhotoDevice::pdClassic, 720, 480, EncodeYuv420Planar, same},
        {"embedded jpeg 1081", TPhotoDevice::pdJpeg, 640, 480, EncodeEmbeddedJpeg, same},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        FWriter = TPhotoDbWriter();
        std::map<std::uint32_t, std::string> stored;
        // Photo 7 sits in a second thumbnail file.
        WriteImages(
            c.Device, {5, 6, 7},
            [&](std::uint32_t AId) {
                return stored[AId] = c.Encode(MakeTestPicture(c.Width, c.Height, AId));
            },
            [](std::uint32_t AId) { return AId == 7 ? 2 : 1; });
        FWriter.AddAlbum("Library", {5, 6, 7});
        FWriter.WriteTo(Tree());
        TIpodPhotoDb& db = Load();
        ASSERT_FALSE(db.FHasOriginals);
        ASSERT_EQ(db.FExportInfo.FileCount, 2);
        db.Photos().Uncheck(1);

        EXPECT_EQ(db.ExportPhotos(), 2);
        EXPECT_EQ(db.Log(), "");
        EXPECT_EQ(FProgress, (std::vector<std::string>{"5.jpg", "7.jpg"}));
        EXPECT_EQ(OutFiles(), (std::vector<std::string>{"5.jpg", "7.jpg"}));
        for (const std::uint32_t id : {5u, 7u}) {
            const std::string data = ReadFileText(Out(std::to_string(id) + ".jpg"));
            if (c.Device == TPhotoDevice::pdJpeg) {
                EXPECT_EQ(data, stored[id]);
                continue;
            }
            TImage exported;
            ASSERT_TRUE(
                DecodeJpeg(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), exported));
            const TImage expected = c.Expected(MakeTestPicture(c.Width, c.Height, id));
            ASSERT_EQ(exported.Width(), expected.Width());
            ASSERT_EQ(exported.Height(), expected.Height());
            EXPECT_LE(MeanChannelDifference(exported, expected), 3.0);
        }

        // The same export again: every picture is on disk already, nothing is read or written.
        const auto before = fs::last_write_time(Out("5.jpg"));
        FProgress.clear();
        EXPECT_EQ(db.ExportPhotos(), 0);
        EXPECT_EQ(FProgress.size(), 2u);
        EXPECT_EQ(OutFiles(), (std::vector<std::string>{"5.jpg", "7.jpg"}));
        EXPECT_EQ(fs::last_write_time(Out("5.jpg")), before);
        EXPECT_EQ(db.Log(), "");
    }
}

TEST_P(TPhotoExportDecodeTest, AlbumFoldersOrOneFolder)
{
    const auto small = [](std::uint32_t AId) { return EncodeRgb565Swapped(MakeTestPicture(176, 132, AId)); };
    WriteImages(TPhotoDevice::pdNano, {1, 2, 3, 4, 5}, small);
    FWriter.AddAlbum("Library", {1, 2, 3, 4, 5});
    FWriter.AddAlbum("Trip/Rome: 2024", {2, 3});
    FWriter.AddAlbum("Later", {3});
    FWriter.AddAlbum(" .. ", {4});
    FWriter.AddAlbum("blank", {5});
    FWriter.WriteTo(Tree());
    TIpodPhotoDb& db = Load();
    // The Photo Database reader keeps no album without a name; a blank one can still come.
    ASSERT_EQ(db.Albums().Count(), 5);
    db.Albums().Items(4).FName = " \t";

    // Only the first album lists photo 1; photo 3's last album is "Later".
    EXPECT_EQ(db.ExportPhotos(), 5);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"1.jpg", "Album_Unknown/", "Album_Unknown/4.jpg",
                                                    "Album_Unknown/5.jpg", "Later/", "Later/3.jpg",
                                                    "Trip_Rome_ 2024/", "Trip_Rome_ 2024/2.jpg"}));
    EXPECT_EQ(db.PhotoFolder(0), Out());
    EXPECT_EQ(db.PhotoFolder(2), Out("Later/"));

    // One folder: the same photos straight into the destination.
    fs::remove_all(Out());
    fs::create_directories(Out());
    db.FByAlbum = false;
    EXPECT_EQ(db.ExportPhotos(), 5);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}));

    // An album folder that cannot be made (a file stands in its place) sends its photos to
    // the destination itself, without a log line.
    fs::remove_all(Out());
    fs::create_directories(Out());
    db.FByAlbum = true;
    std::ofstream(Out("Later")) << "in the way";
    db.Photos().Uncheck(0);
    db.Photos().Uncheck(1);
    db.Photos().Uncheck(3);
    db.Photos().Uncheck(4);
    EXPECT_EQ(db.ExportPhotos(), 1);
    EXPECT_TRUE(fs::exists(Out("3.jpg")));
    EXPECT_EQ(db.Log(), "");
}

TEST_P(TPhotoExportDecodeTest, MissingThumbnailFileSkipsItsPhotosOnly)
{
    const auto picture = [this](std::uint32_t AId) {
        return EncodeRgb16(MakeTestPicture(640, 480, AId), Masks());
    };
    WriteImages(TPhotoDevice::pdTouch, {1, 2, 3, 4}, picture, [](std::uint32_t AId) {
        return static_cast<std::int32_t>(AId == 2 || AId == 3 ? 2 : AId == 4 ? 3 : 1);
    });
    FWriter.WriteTo(Tree());
    fs::remove(Tree().Root() + "/Photos/Thumbs/F3008_2.ithmb");
    TIpodPhotoDb& db = Load();

    EXPECT_EQ(db.ExportPhotos(), 2);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"1.jpg", "4.jpg"}));
    // The missing file's photos are not reported.
    EXPECT_EQ(FProgress, (std::vector<std::string>{"1.jpg", "4.jpg"}));
    EXPECT_NE(db.Log().find("\r\nCannot open RGB DB: 3008_2\r\n"), std::string::npos) << db.Log();
    EXPECT_EQ(CountOf(db.Log(), "Cannot open"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TPhotoExportDecodeTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
