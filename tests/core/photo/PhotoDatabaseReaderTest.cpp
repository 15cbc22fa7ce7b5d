// The Photo Database reader through a classic iPod's session: the choice of the export and
// preview formats, the picture references each photo keeps, the albums, and the two mended
// cases of one shared picture size and of originals without a narrow thumbnail.
#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace melodrift::test {
namespace {

// Each test fills FWriter and then calls Load, which writes a classic iPod tree into a temporary
// folder and reads it back through a TClassicSession.
class TPhotoDatabaseReaderTest : public testing::Test
{
protected:
    // FTemp is declared before FTree, so it already exists when FTree's initializer takes its
    // sub-path; reordering the members would break this.
    TPhotoDatabaseReaderTest() : FTree(FTemp.Sub("ipod"), false) { FTree.MakeSkeleton(); }

    // The writer's files must be on disk before the session opens the tree. Calling Load again
    // replaces both the session and the database.
    bool Load()
    {
        FWriter.WriteTo(FTree);
        FSession = std::make_unique<TClassicSession>(FTree.Root());
        FDb = std::make_unique<TIpodPhotoDb>(FSession->Session.get(), false);
        return FDb->ReadPhotoDatabase();
    }
    TIpodPhotoDb& Db() { return *FDb; }
    // The index is a position in the loaded list, not an image id; dropped images shift the later
    // ones up.
    const TPhotoItem& Photo(int AIndex) { return FDb->Photos().Items(AIndex); }
    // The picture bytes the session reads for a reference of the loaded library.
    std::string ReadPicture(std::int32_t AFormatId, std::int32_t AFileIndex, std::int64_t AOffset,
                            std::uint32_t ASize)
    {
        TIpodDevice& device = *FSession->Session;
        if (!device.OpenThumbFile("F" + std::to_string(AFormatId) + "_" + std::to_string(AFileIndex), ASize))
            return "<not opened>";
        TMemoryStream stream;
        const bool read = device.ReadThumbData(ASize, stream, AOffset);
        device.CloseThumbFile();
        return read ? std::string(stream.Bytes().begin(), stream.Bytes().end()) : "<not read>";
    }

    TTempDir FTemp;
    TDeviceTreeWriter FTree;
    TPhotoDbWriter FWriter;
    // FDb is declared after FSession, so it is destroyed first, before the session whose raw
    // pointer it was built with.
    std::unique_ptr<TClassicSession> FSession;
    std::unique_ptr<TIpodPhotoDb> FDb;
};

// --- devices' format sets ---------------------------------------------------------------------

struct TDeviceCase
{
    const char* Name;
    TPhotoDevice Device;
    // Compared whole with FExportInfo, so every field must match, including the trailing FileCount
    // of 1.
    TPhotoInfo Export;
    TPhotoInfo Preview;
    // The expected preview cell, which can differ from the preview picture's own size (see the
    // Touch case).
    std::int32_t CellWidth;
    std::int32_t CellHeight;
};

class TPhotoDeviceFormatsTest : public TPhotoDatabaseReaderTest,
                                public testing::WithParamInterface<TDeviceCase>
{
};

TEST_P(TPhotoDeviceFormatsTest, ChoosesTheFormatsAndKeepsEveryPhotosReferences)
{
    const TDeviceCase& c = GetParam();
    const std::uint32_t ids[] = {0x64, 0x65, 0x66};
    // All three images carry the device's full set of pictures, so none is dropped and photo i
    // matches writer image i.
    for (const std::uint32_t id : ids)
        FWriter.AddDeviceImage(id, c.Device);
    if (c.Device == TPhotoDevice::pdJpeg) {
        // Each photo keeps the size of its own JPEG; the format takes the first one's.
        FWriter.Images()[0].Children[0].Pixels = PatternBytes(5000, 1);
        FWriter.Images()[1].Children[0].Pixels = PatternBytes(7000, 2);
    }
    // Streaming the log into the failure message shows why a read failed.
    ASSERT_TRUE(Load()) << Db().Log();
    EXPECT_EQ(Db().Log(), "");

    EXPECT_EQ(Db().FExportInfo, c.Export);
    EXPECT_EQ(Db().FThumbInfo, c.Preview);
    EXPECT_FALSE(Db().FHasOriginals);
    EXPECT_EQ(Db().Photos().PreviewWidth(), c.CellWidth);
    EXPECT_EQ(Db().Photos().PreviewHeight(), c.CellHeight);

    ASSERT_EQ(Db().Photos().Count(), 3);
    std::int64_t size = 0;
    for (int i = 0; i < 3; ++i) {
        const TPhotoItem& photo = Photo(i);
        // Valid because no image is dropped here; the later tests with dropped images cannot index
        // the writer this way.
        const TPhotoDbImage& image = FWriter.Images()[static_cast<std::size_t>(i)];
        const TPhotoDbChild* exported = nullptr;
        const TPhotoDbChild* preview = nullptr;
        for (const TPhotoDbChild& child : image.Children) {
            // Both ifs run for each child, so one child can be both the export and the preview
            // when the two format ids are equal.
            if (child.Format.FormatId == c.Export.FormatId)
                exported = &child;
            if (child.Format.FormatId == c.Preview.FormatId)
                preview = &child;
        }
        ASSERT_TRUE(exported && preview);
        EXPECT_EQ(photo.FId, ids[i]);
        // The name is the decimal image id: 0x64 gives "100".
        EXPECT_EQ(photo.FName, std::to_string(ids[i]));
        EXPECT_TRUE(photo.FChecked);
        EXPECT_EQ(photo.FFileIndex, 1);
        EXPECT_EQ(photo.FOffset, static_cast<std::int32_t>(*exported->Offset));
        EXPECT_EQ(photo.FSize, static_cast<std::int32_t>(exported->Format.ImageSize));
        EXPECT_EQ(photo.FThumbOffset, static_cast<std::int32_t>(*preview->Offset));
        EXPECT_EQ(photo.FOriginal, "");
        EXPECT_TRUE(photo.FPreview.Empty());
        size += photo.FSize;
        // The references lead to the pictures written for this photo.
        const std::string expected =
            PatternBytes(preview->Format.ImageSize, static_cast<std::uint8_t>(ids[i]));
        EXPECT_EQ(ReadPicture(c.Preview.FormatId, 1, photo.FThumbOffset,
                              static_cast<std::uint32_t>(c.Preview.ImageSize)),
                  expected);
    }
    EXPECT_EQ(Db().Photos().CheckedCount(), 3);
    EXPECT_EQ(Db().Photos().CheckedSize(), size);
    // JPEG sizes follow each photo: 5000 and 7000 from the replaced pixels, and 4096 for the
    // third, whose pixels were left alone. The format's ImageSize took the first one's 5000.
    if (c.Device == TPhotoDevice::pdJpeg) {
        EXPECT_EQ(Photo(0).FSize, 5000);
        EXPECT_EQ(Photo(1).FSize, 7000);
        EXPECT_EQ(Photo(2).FSize, 4096);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TPhotoDeviceFormatsTest,
    testing::Values(
        // The narrowest picture is the preview when no preferred preview format is there.
        TDeviceCase{"IpodPhoto",
                    TPhotoDevice::pdIpodPhoto,
                    {1019, 691200, 720, 480, 1, false, ""},
                    {1009, 2520, 42, 30, 1, false, ""},
                    42,
                    30},
        TDeviceCase{"Nano",
                    TPhotoDevice::pdNano,
                    {1023, 46464, 176, 132, 1, false, ""},
                    {1032, 3108, 42, 37, 1, false, ""},
                    42,
                    37},
        // 1036 comes last and replaces the narrower candidates seen before it.
        TDeviceCase{"Video",
                    TPhotoDevice::pdVideo,
                    {1019, 691200, 720, 480, 1, false, ""},
                    {1036, 4100, 50, 41, 1, false, ""},
                    50,
                    41},
        TDeviceCase{"Classic",
                    TPhotoDevice::pdClassic,
                    {1067, 518400, 720, 480, 1, false, ""},
                    {1066, 8192, 64, 64, 1, false, ""},
                    64,
                    64},
        // 3004 is stored 56 x 55 with 18 padding rows; its cell is 56 x 56.
        TDeviceCase{"Touch",
                    TPhotoDevice::pdTouch,
                    {3008, 614400, 640, 480, 1, false, ""},
                    {3004, 8176, 56, 73, 1, false, ""},
                    56,
                    56},
        TDeviceCase{"Jpeg",
                    TPhotoDevice::pdJpeg,
                    {1081, 5000, 640, 480, 1, false, ""},
                    {1078, 12800, 80, 80, 1, false, ""},
                    80,
                    80}),
    [](const testing::TestParamInfo<TDeviceCase>& AInfo) { return std::string(AInfo.param.Name); });

// --- the choice of formats from the first image ---------------------------------------------

TPhotoFormat Format(std::int32_t AId, std::uint16_t AWidth, std::uint16_t AHeight = 10,
                    std::uint16_t APadColumns = 0, std::uint16_t APadRows = 0)
{
    // ImageSize is (width + pad columns) * (height + pad rows) * 2, so Format(2001, 300) gives 300
    // * 10 * 2 = 6000.
    return TPhotoFormat{
        AId,         AWidth,   AHeight,
        APadColumns, APadRows, static_cast<std::uint32_t>((AWidth + APadColumns) * (AHeight + APadRows) * 2)};
}

struct TChoiceCase
{
    const char* Name;
    // Only this single image is written, so these pictures alone decide both formats.
    std::vector<TPhotoFormat> Formats; // the first image's pictures, in order
    std::int32_t ExportId;
    std::int32_t PreviewId;
};

class TFormatChoiceTest : public TPhotoDatabaseReaderTest, public testing::WithParamInterface<TChoiceCase>
{
};

TEST_P(TFormatChoiceTest, PicksTheExportAndPreviewFormats)
{
    TPhotoDbImage& image = FWriter.AddImage(1);
    for (const TPhotoFormat& format : GetParam().Formats)
        image.AddPicture(format);
    ASSERT_TRUE(Load()) << Db().Log();
    EXPECT_EQ(Db().FExportInfo.FormatId, GetParam().ExportId);
    EXPECT_EQ(Db().FThumbInfo.FormatId, GetParam().PreviewId);
    EXPECT_EQ(Db().Photos().Count(), 1);
}

// The widest picture becomes the export and the narrowest nonzero-width one the preview, with ties
// keeping the earlier one. A 1032 or 3113 picture takes the preview over a narrower one seen
// before it and keeps it against a narrower one after it. For example, 2001 (300), 3113 (112) and
// 2006 (20) give the preview 3113.
INSTANTIATE_TEST_SUITE_P(
    Cases, TFormatChoiceTest,
    testing::Values(
        TChoiceCase{
            "EqualWidestKeepsTheFirst", {Format(2001, 300), Format(2002, 300), Format(2003, 50)}, 2001, 2003},
        TChoiceCase{"EqualNarrowestKeepsTheFirst",
                    {Format(2001, 300), Format(2003, 50), Format(2004, 50)},
                    2001,
                    2003},
        TChoiceCase{"PreferredReplacesAnEarlierNarrower",
                    {Format(2001, 300), Format(2005, 30), Format(1032, 42)},
                    2001,
                    1032},
        TChoiceCase{"PreferredIgnoresALaterNarrower",
                    {Format(2001, 300), Format(3113, 112), Format(2006, 20)},
                    2001,
                    3113},
        TChoiceCase{
            "ZeroWidthIsNoPreview", {Format(2001, 300), Format(2007, 0), Format(2008, 90)}, 2001, 2008},
        TChoiceCase{"WiderLaterTakesTheExport",
                    {Format(2003, 50), Format(2001, 300), Format(2002, 700)},
                    2002,
                    2003}),
    [](const testing::TestParamInfo<TChoiceCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(TPhotoDatabaseReaderTest, UnknownFormatsKeepTheirOwnSizesWithPadding)
{
    TPhotoDbImage& image = FWriter.AddImage(1);
    image.AddPicture(Format(2001, 300, 200, 4, 2));
    image.AddPicture(Format(2003, 50, 40, 6, 3));
    ASSERT_TRUE(Load());
    // Padding counts in the stored size: (300 + 4) * (200 + 2) * 2 = 304 * 202 * 2 = 122816, and
    // width and height are reported padded.
    EXPECT_EQ(Db().FExportInfo, (TPhotoInfo{2001, 304 * 202 * 2, 304, 202, 1, false, ""}));
    // The preview likewise: (50 + 6) * (40 + 3) * 2 = 4816, at 56 x 43.
    EXPECT_EQ(Db().FThumbInfo, (TPhotoInfo{2003, 56 * 43 * 2, 56, 43, 1, false, ""}));
    // Not in the cell table: the cell is the preview picture.
    EXPECT_EQ(Db().Photos().PreviewWidth(), 56);
    EXPECT_EQ(Db().Photos().PreviewHeight(), 43);
}

TEST_F(TPhotoDatabaseReaderTest, OnlyPicturesOf1024PixelsOrWiderMakeNoLibrary)
{
    FWriter.AddImage(1).AddPicture(Format(3105, 1280, 320));
    FWriter.Images().back().AddPicture(Format(2009, 1024, 768));
    FWriter.AddAlbum("Library", {1});
    // Both pictures are 1024 or more pixels wide, so no preview is found. The read fails without
    // adding any log line.
    EXPECT_FALSE(Load());
    EXPECT_EQ(Db().Log(), "");
    EXPECT_EQ(Db().Photos().Count(), 0);
    EXPECT_EQ(Db().Albums().Count(), 0); // the read ends at the image list
}

TEST_F(TPhotoDatabaseReaderTest, LaterImagesAreReadWithTheFirstImagesFormats)
{
    FWriter.AddDeviceImage(1, TPhotoDevice::pdNano);
    FWriter.AddImage(2).AddPicture(PhotoFormat(1023)); // no preview: dropped
    TPhotoDbImage& other = FWriter.AddImage(3);        // other formats only: dropped
    other.AddPicture(PhotoFormat(1019));
    other.AddPicture(PhotoFormat(1009));
    TPhotoDbImage& late = FWriter.AddImage(4); // the preview first, a string between
    late.AddPicture(PhotoFormat(1032));
    late.AddString("caption");
    late.AddPicture(PhotoFormat(1023));
    TPhotoDbImage& unnamed = FWriter.AddImage(5); // the export picture names no file
    unnamed.AddPicture(PhotoFormat(1023)).NoString = true;
    unnamed.AddPicture(PhotoFormat(1032));
    TPhotoDbImage& odd = FWriter.AddImage(6); // an mhod type that records nothing
    odd.AddPicture(PhotoFormat(1023));
    // Only the preview picture gets type 7, so image 6 lacks a preview and is dropped like image
    // 2.
    odd.AddPicture(PhotoFormat(1032)).MhodType = 7;
    ASSERT_TRUE(Load());
    EXPECT_EQ(Db().Log(), "");
    ASSERT_EQ(Db().Photos().Count(), 2);
    EXPECT_EQ(Photo(0).FId, 1u);
    // Images 2, 3, 5 and 6 are dropped, so image 4 is the second photo and Index() follows its
    // list position.
    EXPECT_EQ(Photo(1).FId, 4u);
    EXPECT_EQ(Photo(1).Index(), 1);
    // Image 4's children are the 1032 picture, the caption, then the 1023 picture. Children[2] is
    // the export and Children[0] the preview: the reader matches by format id, not by position.
    EXPECT_EQ(Photo(1).FOffset, static_cast<std::int32_t>(*FWriter.Images()[3].Children[2].Offset));
    EXPECT_EQ(Photo(1).FThumbOffset, static_cast<std::int32_t>(*FWriter.Images()[3].Children[0].Offset));
    EXPECT_EQ(Db().Photos().CheckedCount(), 2);
    // 46464 is the 1023 format's size from the Nano case, counted once for each of the two kept
    // photos.
    EXPECT_EQ(Db().Photos().CheckedSize(), 2 * 46464);
}

// --- file numbers -------------------------------------------------------------------------

TEST_F(TPhotoDatabaseReaderTest, FileNumbersComeFromTheThumbnailFileName)
{
    // The file index is the number between "_" and the first "." of the name. With no "_", it is
    // read from the start. A name that yields no number gives 1: ":Thumbs:F1023_12.ithmb" gives
    // 12, ":Thumbs:F1023_x.ithmb" gives 1, and ":Th.umbs:F1023_9.ithmb" gives 1 because its first
    // "." comes before the "_".
    const struct
    {
        const char* Text;
        std::int32_t FileIndex;
    } cases[] = {
        {":Thumbs:F1023_12.ithmb", 12},
        {":Thumbs:F1023_3.ithmb", 3},
        {"F1023.ithmb", 1}, // no "_": "F1023" is no number
        {"7.ithmb", 7},     // no "_": read from the start
        {":Thumbs:F1023_x.ithmb", 1},
        {":Thumbs:F1023_5", 1},        // no "."
        {":Th.umbs:F1023_9.ithmb", 1}, // the first "." comes before the "_"
        {":Thumbs:F1023_.ithmb", 1},
    };
    std::uint32_t id = 1;
    for (const auto& c : cases) {
        TPhotoDbImage& image = FWriter.AddDeviceImage(id++, TPhotoDevice::pdNano);
        // Only the first child's name changes; the photos must still load, so the odd names never
        // drop an image.
        image.Children[0].Text = c.Text;
        image.Children[0].NoPixels = true;
    }
    ASSERT_TRUE(Load());
    ASSERT_EQ(Db().Photos().Count(), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Photo(static_cast<int>(i)).FFileIndex, cases[i].FileIndex) << cases[i].Text;
    // 12 equals the largest index in the table. The preview pictures kept their own names, so
    // their count stays 1.
    EXPECT_EQ(Db().FExportInfo.FileCount, 12);
    EXPECT_EQ(Db().FThumbInfo.FileCount, 1);
}

// --- originals ----------------------------------------------------------------------------

TEST_F(TPhotoDatabaseReaderTest, OriginalFilesMakeTheExportCopyThem)
{
    for (std::uint32_t id = 1; id <= 2; ++id) {
        TPhotoDbImage& image = FWriter.AddImage(id);
        image.AddPicture(PhotoFormat(1024));
        image.AddOriginal(":Photos:Full Resolution:2008:01:0" + std::to_string(id) + ":IMG_000" +
                          std::to_string(id) + ".jpg");
        image.AddPicture(PhotoFormat(1066));
    }
    FWriter.AddImage(3).AddPicture(PhotoFormat(1066)); // no original: only one reference
    ASSERT_TRUE(Load());
    EXPECT_TRUE(Db().FHasOriginals);
    // With originals, the export format stays empty except for FileCount 1, although every image
    // also carries a 1024 picture.
    EXPECT_EQ(Db().FExportInfo, (TPhotoInfo{0, 0, 0, 0, 1, false, ""}));
    EXPECT_EQ(Db().FThumbInfo, (TPhotoInfo{1066, 8192, 64, 64, 1, false, ""}));
    // Image 3 has neither an original nor a second picture, and it is dropped.
    ASSERT_EQ(Db().Photos().Count(), 2);
    EXPECT_EQ(Photo(0).FOriginal, ":Photos:Full Resolution:2008:01:01:IMG_0001.jpg");
    EXPECT_EQ(Photo(1).FOriginal, ":Photos:Full Resolution:2008:01:02:IMG_0002.jpg");
    // Children[2] is the 1066 picture, after the 1024 picture and the original, so the narrower
    // 1066 picture serves as the preview.
    EXPECT_EQ(Photo(0).FThumbOffset, static_cast<std::int32_t>(*FWriter.Images()[0].Children[2].Offset));
    // No export picture is kept, so each size and the checked total are 0.
    EXPECT_EQ(Photo(1).FSize, 0);
    EXPECT_EQ(Db().Photos().CheckedSize(), 0);
}

TEST_F(TPhotoDatabaseReaderTest, OriginalFileFormatsNameTheOriginalInTheirReference)
{
    for (std::uint32_t id = 1; id <= 2; ++id) {
        TPhotoDbImage& image = FWriter.AddImage(id);
        // A 4005 picture whose text is a path is taken as the original. FOriginal gets the text,
        // and the 123456 size is not kept (the export ImageSize reads 0).
        TPhotoDbChild& original = image.AddPicture(TPhotoFormat{4005, 3000, 2000, 0, 0, 123456});
        original.Text = ":DCIM:100APPLE:IMG_000" + std::to_string(id) + ".JPG";
        image.AddPicture(PhotoFormat(3011));
    }
    ASSERT_TRUE(Load());
    EXPECT_TRUE(Db().FHasOriginals);
    EXPECT_EQ(Db().FExportInfo.FormatId, 4005);
    EXPECT_EQ(Db().FExportInfo.ImageSize, 0);
    EXPECT_EQ(Db().FThumbInfo.FormatId, 3011);
    ASSERT_EQ(Db().Photos().Count(), 2);
    EXPECT_EQ(Photo(1).FOriginal, ":DCIM:100APPLE:IMG_0002.JPG");
    EXPECT_EQ(Photo(1).FSize, 0);
    // 75 is the cell the reader sets for a 3011 preview.
    EXPECT_EQ(Db().Photos().PreviewWidth(), 75);
}

// iTunes for Windows writes databases whose images name their originals and carry no picture
// narrower than 1024 pixels: the photos load with their originals and blank previews.
TEST_F(TPhotoDatabaseReaderTest, OriginalsWithoutANarrowThumbnailStillLoad)
{
    TPhotoDbImage& first = FWriter.AddImage(1);
    first.AddOriginal(":Photos:Full Resolution:IMG_1.jpg");
    first.AddPicture(Format(3105, 1280, 320));
    FWriter.AddImage(2).AddOriginal(":Photos:Full Resolution:IMG_2.jpg");
    FWriter.AddImage(3).AddPicture(Format(3105, 1280, 320)); // neither: dropped
    FWriter.AddAlbum("Library");
    FWriter.AddAlbum("Trip", {2, 1});
    ASSERT_TRUE(Load()) << Db().Log();
    EXPECT_EQ(Db().Log(), "");
    EXPECT_TRUE(Db().FHasOriginals);
    EXPECT_EQ(Db().FExportInfo.FormatId, 0);
    // No image has a picture narrower than 1024, so FThumbInfo stays default and the cell falls
    // back to 64 x 64.
    EXPECT_EQ(Db().FThumbInfo, TPhotoInfo());
    EXPECT_EQ(Db().Photos().PreviewWidth(), 64);
    EXPECT_EQ(Db().Photos().PreviewHeight(), 64);
    ASSERT_EQ(Db().Photos().Count(), 2);
    EXPECT_EQ(Photo(0).FOriginal, ":Photos:Full Resolution:IMG_1.jpg");
    EXPECT_EQ(Photo(1).FOriginal, ":Photos:Full Resolution:IMG_2.jpg");
    // Blank previews have no thumbnail reference, so the offset stays 0.
    EXPECT_EQ(Photo(0).FThumbOffset, 0);
    EXPECT_EQ(Db().Photos().CheckedCount(), 2);
    // "Trip" names ids 2 then 1, which map to photo indexes 1 then 0, in the album's own order.
    EXPECT_EQ(Db().Albums().Items(1).FPhotoIndexes, (std::vector<std::int32_t>{1, 0}));
}

TEST_F(TPhotoDatabaseReaderTest, OnlyTypeFiveOriginalsStillLoad)
{
    FWriter.AddImage(7).AddOriginal(":Photos:Full Resolution:IMG_7.jpg");
    FWriter.AddImage(8).AddOriginal(""); // names no file: dropped
    ASSERT_TRUE(Load()) << Db().Log();
    ASSERT_EQ(Db().Photos().Count(), 1);
    EXPECT_EQ(Photo(0).FId, 7u);
    // An original alone gives a photo but no preview format.
    EXPECT_EQ(Db().FThumbInfo, TPhotoInfo());
}

// --- one picture size serves both -------------------------------------------------------

TEST_F(TPhotoDatabaseReaderTest, ASingleFormatIsBothTheExportAndThePreview)
{
    for (std::uint32_t id = 1; id <= 3; ++id)
        FWriter.AddImage(id).AddPicture(PhotoFormat(1024));
    ASSERT_TRUE(Load()) << Db().Log();
    // 153600 = 320 * 240 * 2. The single format fills both export and preview, including
    // FileCount.
    EXPECT_EQ(Db().FExportInfo, (TPhotoInfo{1024, 153600, 320, 240, 1, false, ""}));
    EXPECT_EQ(Db().FThumbInfo, (TPhotoInfo{1024, 153600, 320, 240, 1, false, ""}));
    ASSERT_EQ(Db().Photos().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const std::int32_t offset =
            static_cast<std::int32_t>(*FWriter.Images()[static_cast<std::size_t>(i)].Children[0].Offset);
        EXPECT_EQ(Photo(i).FOffset, offset);
        // The same picture serves both, so the offset and the preview offset are equal.
        EXPECT_EQ(Photo(i).FThumbOffset, offset);
        EXPECT_EQ(Photo(i).FSize, 153600);
        EXPECT_EQ(Photo(i).FFileIndex, 1);
    }
    // The pictures lie back to back in one file, so the third starts at 2 * 153600 = 307200.
    EXPECT_EQ(Photo(2).FOffset, 2 * 153600);
    EXPECT_EQ(Db().Photos().CheckedSize(), 3 * 153600);
}

TEST_F(TPhotoDatabaseReaderTest, APreferredPreviewThatIsAlsoTheWidestServesBoth)
{
    FWriter.AddImage(1).AddPicture(PhotoFormat(3004));
    FWriter.AddImage(2).AddPicture(PhotoFormat(3004));
    ASSERT_TRUE(Load()) << Db().Log();
    EXPECT_EQ(Db().FExportInfo.FormatId, 3004);
    EXPECT_EQ(Db().FThumbInfo.FormatId, 3004);
    ASSERT_EQ(Db().Photos().Count(), 2);
    // As in the single-format case, one picture serves both references.
    EXPECT_EQ(Photo(1).FThumbOffset, Photo(1).FOffset);
}

// --- albums -------------------------------------------------------------------------------

TEST_F(TPhotoDatabaseReaderTest, AlbumsListTheirPhotosByPosition)
{
    for (std::uint32_t id : {10u, 20u, 30u, 40u})
        FWriter.AddDeviceImage(id, TPhotoDevice::pdClassic);
    FWriter.AddImage(50).AddPicture(PhotoFormat(1067)); // dropped: no preview
    FWriter.AddAlbum("Photo Library", {40, 10});        // the first album lists every photo anyway
    FWriter.AddAlbum("Holiday", {30, 999, 10, 30, 50}); // 999 and the dropped 50 are no photos
    FWriter.AddAlbum("");                               // no name: left out
    FWriter.AddAlbum("Family", {10}).ExtraStrings = {"second text", "third text"};
    FWriter.AddAlbum("Nameless").NoNameMhod = true; // left out
    TPhotoDbAlbum& mixed = FWriter.AddAlbum("Mixed", {20, 40});
    mixed.ForeignAfter = {0}; // another chunk among the items
    FWriter.AddAlbum("Grüße ✓", {});
    ASSERT_TRUE(Load()) << Db().Log();

    const TPhotoAlbumList& albums = Db().Albums();
    ASSERT_EQ(albums.Count(), 5);
    EXPECT_EQ(albums.Items(0).FName, "Photo Library");
    // The first album maps every photo in list order, whatever it names. Its own ids (40, 10) are
    // kept in FImageIds.
    EXPECT_EQ(albums.Items(0).FPhotoIndexes, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(albums.Items(0).FCount, 4);
    EXPECT_EQ(albums.Items(0).FImageIds, (std::vector<std::uint32_t>{40, 10}));
    EXPECT_EQ(albums.Items(1).FName, "Holiday");
    EXPECT_EQ(albums.Items(1).FImageIds, (std::vector<std::uint32_t>{30, 999, 10, 30, 50}));
    // Ids 30, 999, 10, 30, 50 map to 2, 0, 2. The unknown 999 and the dropped 50 are skipped, and
    // the repeated 30 stays. FCount counts the mapped ones, 3.
    EXPECT_EQ(albums.Items(1).FPhotoIndexes, (std::vector<std::int32_t>{2, 0, 2}));
    EXPECT_EQ(albums.Items(1).FCount, 3);
    EXPECT_EQ(albums.Items(2).FName, "Family");
    EXPECT_EQ(albums.Items(2).FPhotoIndexes, (std::vector<std::int32_t>{0}));
    // The unnamed album and "Nameless" are left out, so "Mixed" lands at index 3.
    EXPECT_EQ(albums.Items(3).FName, "Mixed");
    EXPECT_EQ(albums.Items(3).FImageIds, (std::vector<std::uint32_t>{20, 40}));
    // The foreign chunk among the items is passed over, and both ids after it still map.
    EXPECT_EQ(albums.Items(3).FPhotoIndexes, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(albums.Items(4).FName, "Grüße ✓");
    EXPECT_EQ(albums.Items(4).FCount, 0);
    for (int a = 0; a < albums.Count(); ++a)
        EXPECT_EQ(albums.Items(a).FKey, 0);

    // The last album (in collection order) listing a photo; 0 when only the first lists it.
    EXPECT_EQ(Photo(0).FAlbumIndex, 2);
    // Photo ids are 10, 20, 30, 40. Id 10 is in "Holiday" (1) and "Family" (2), so its index is 2.
    // Id 20 is only in "Mixed" (3). Id 30 is only in "Holiday" (1). Id 40 is in "Mixed" (3).
    EXPECT_EQ(Photo(1).FAlbumIndex, 3);
    EXPECT_EQ(Photo(2).FAlbumIndex, 1);
    EXPECT_EQ(Photo(3).FAlbumIndex, 3);
}

TEST_F(TPhotoDatabaseReaderTest, SectionsAreReadInFileOrderAndOthersSkipped)
{
    // The sections are written in the order 3, 2, 7, 1. The test expects the same photos and
    // albums as in the usual order, with album "Two" mapped to photo index 1.
    FWriter.Sections = {3, 2, 7, 1};
    FWriter.AddDeviceImage(1, TPhotoDevice::pdVideo);
    FWriter.AddDeviceImage(2, TPhotoDevice::pdVideo);
    FWriter.AddAlbum("All");
    FWriter.AddAlbum("Two", {2});
    ASSERT_TRUE(Load()) << Db().Log();
    ASSERT_EQ(Db().Photos().Count(), 2);
    ASSERT_EQ(Db().Albums().Count(), 2);
    EXPECT_EQ(Db().Albums().Items(0).FCount, 2);
    EXPECT_EQ(Db().Albums().Items(1).FPhotoIndexes, (std::vector<std::int32_t>{1}));
}

TEST_F(TPhotoDatabaseReaderTest, ADatabaseWithoutImageListIsNoLibraryButItsAlbumsAreMapped)
{
    // Only section 2 is written. The albums still load, but with no photos each maps to nothing,
    // so both counts are 0.
    FWriter.Sections = {2};
    FWriter.AddAlbum("All");
    FWriter.AddAlbum("Some", {5});
    EXPECT_FALSE(Load());
    EXPECT_EQ(Db().Log(), "");
    ASSERT_EQ(Db().Albums().Count(), 2);
    EXPECT_EQ(Db().Albums().Items(0).FCount, 0);
    EXPECT_EQ(Db().Albums().Items(1).FCount, 0);
    // The default 64 x 64 cell is set even though the read failed.
    EXPECT_EQ(Db().Photos().PreviewWidth(), 64);
}

TEST_F(TPhotoDatabaseReaderTest, AnImageListOfNoImagesFailsWithoutALogLine)
{
    // The writer still writes its image list, but with no images in it the read fails.
    FWriter.AddAlbum("All");
    EXPECT_FALSE(Load());
    EXPECT_EQ(Db().Log(), "");
    EXPECT_EQ(Db().Photos().Count(), 0);
}

TEST_F(TPhotoDatabaseReaderTest, NoSectionsIsNoLibrary)
{
    FWriter.Sections = {};
    EXPECT_FALSE(Load());
    EXPECT_EQ(Db().Log(), "");
    EXPECT_EQ(Db().Photos().PreviewWidth(), 64); // the cell is still set
}

TEST_F(TPhotoDatabaseReaderTest, AMissingDatabaseLogsTheSessionsFailure)
{
    // Nothing is written to the tree, so the session has no database to read.
    FSession = std::make_unique<TClassicSession>(FTree.Root());
    FDb = std::make_unique<TIpodPhotoDb>(FSession->Session.get(), false);
    EXPECT_FALSE(Db().ReadPhotoDatabase());
    // rfind at position 0 tests that the log starts with "Read DB fail: ", followed by the
    // session's own message.
    EXPECT_EQ(Db().Log().rfind("\r\nRead DB fail: ", 0), 0u) << Db().Log();
}

TEST_F(TPhotoDatabaseReaderTest, TheReaderWorksOnAnIosDeviceToo)
{
    TTempDir media;
    // The tree is built with the true flag, unlike the classic fixture, and read through a
    // TSimSession instead of a TClassicSession.
    TDeviceTreeWriter tree(media.Sub("media"), true);
    tree.MakeSkeleton();
    FWriter.AddDeviceImage(3, TPhotoDevice::pdTouch);
    FWriter.WriteTo(tree);
    TSimSession sim(tree.Root());
    TIpodPhotoDb db(sim.Session.get(), false);
    ASSERT_TRUE(db.ReadPhotoDatabase()) << db.Log();
    ASSERT_EQ(db.Photos().Count(), 1);
    // The Touch image carries 3004, so the preview choice matches the Touch case above.
    EXPECT_EQ(db.FThumbInfo.FormatId, 3004);
}

} // namespace
} // namespace melodrift::test
