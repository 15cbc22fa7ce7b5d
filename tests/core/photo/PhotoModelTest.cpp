// The photo model: new items, camera-roll names, album members, the format table and the
// preview cells.
#include "core/photo/PhotoModel.h"
#include "core/common/Image.h"
#include "core/photo/IpodPhotoDb.h"

#include <gtest/gtest.h>

namespace melodrift {
namespace {

// A new entry of each list starts unchecked with an empty preview, a photo with size 0 and an
// album with count and key 0 and no members.
TEST(TPhotoModelTest, NewItemsAreEmptyWithAnEmptyPreview)
{
    TPhotoList photos;
    const TPhotoItem& photo = photos.Add();
    EXPECT_TRUE(photo.FPreview.Empty());
    EXPECT_FALSE(photo.FChecked);
    EXPECT_EQ(photo.FSize, 0);
    EXPECT_EQ(photos.CheckedCount(), 0); // the reader counts what it keeps

    TCamPhotoList cams;
    const TCamPhotoItem& cam = cams.Add();
    EXPECT_TRUE(cam.FPreview.Empty());
    EXPECT_FALSE(cam.FChecked);

    TPhotoAlbumList albums;
    const TPhotoAlbumItem& album = albums.Add();
    EXPECT_EQ(album.FCount, 0);
    EXPECT_EQ(album.FKey, 0);
    EXPECT_TRUE(album.FPhotoIndexes.empty());
}

// The name is whatever follows the last slash or backslash, whichever comes later, so mixed
// separators work. A path without a separator is its own name, and a path ending in a separator
// gives an empty name.
TEST(TPhotoModelTest, CameraRollNamesAreTakenAfterTheLastSeparatorOfEitherKind)
{
    const struct
    {
        const char* Path;
        const char* Name;
    } cases[] = {
        {"/DCIM/100APPLE/IMG_0001.JPG", "IMG_0001.JPG"},
        {"E:\\DCIM\\100APPLE\\IMG_0002.JPG", "IMG_0002.JPG"},
        {"/media/ipod/DCIM\\100APPLE/IMG_0003.MOV", "IMG_0003.MOV"},
        {"/DCIM/100APPLE\\IMG_0004.PNG", "IMG_0004.PNG"},
        {"IMG_0005.JPG", "IMG_0005.JPG"},
        {"/DCIM/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCamPhotoItem::NameOfPath(c.Path), c.Name) << c.Path;
}

// FCount counts additions, not distinct photos: adding index 3 twice gives 2, and clearing the
// indexes brings it back to 0.
TEST(TPhotoModelTest, AlbumMembersKeepTheirCountInStep)
{
    TPhotoAlbumItem album;
    album.AddPhotoIndex(3);
    album.AddPhotoIndex(3);
    EXPECT_EQ(album.FCount, 2);
    album.ClearPhotoIndexes();
    EXPECT_EQ(album.FCount, 0);
}

// Pixels take three bytes each, so a 3 x 2 picture has a stride of 9 and 18 bytes. Row 1 starts at
// byte 9, and pixel (2, 1) starts at 9 + 2 * 3 = 15.
TEST(TImageTest, ResizeGivesBlackRowsTopDownAndNoSizeGivesTheEmptyPicture)
{
    TImage image(3, 2);
    EXPECT_FALSE(image.Empty());
    EXPECT_EQ(image.Stride(), 9u);
    EXPECT_EQ(image.ByteSize(), 18u);
    EXPECT_EQ(image.Row(1), image.Data() + 9);
    EXPECT_EQ(image.Pixel(2, 1), image.Data() + 15);
    image.Pixel(2, 1)[0] = 255;
    // Resizing to the same size still clears the pixels, so the 255 written above reads back as 0.
    image.Resize(3, 2);
    EXPECT_EQ(image.Pixel(2, 1)[0], 0);
    // Any width or height of zero or below gives the empty picture, with width 0 and no bytes.
    for (const auto& size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 3}}) {
        image.Resize(size.first, size.second);
        EXPECT_TRUE(image.Empty());
        EXPECT_EQ(image.Width(), 0);
        EXPECT_EQ(image.ByteSize(), 0u);
    }
}

TEST(TIpodPhotoDbTest, StartsEmptyAndLogsWithCrLf)
{
    TIpodPhotoDb db(nullptr, true);
    EXPECT_TRUE(db.WithCameraRoll());
    EXPECT_TRUE(db.FByAlbum);
    EXPECT_FALSE(db.FHasOriginals);
    EXPECT_FALSE(db.FCancel);
    EXPECT_EQ(db.Log(), "");
    EXPECT_EQ(db.FDestFolder, "");
    EXPECT_EQ(db.Photos().Count(), 0);
    EXPECT_EQ(db.Albums().Count(), 0);
    EXPECT_EQ(db.CamPhotos().Count(), 0);
    // Each AddLog puts CRLF before its text, so the log starts with a line break and has none at
    // its end.
    db.AddLog("MHFD Err");
    db.AddLog("second");
    EXPECT_EQ(db.Log(), "\r\nMHFD Err\r\nsecond");
    // The thumbnail lock of a new database can be taken, and the guard releases it when the test
    // ends.
    std::lock_guard<std::mutex> guard(db.ThumbLock());
}

// For a known id, only Width and Height come from the table; ImageSize 1234 and FileCount 3 stay
// as they were set. For example, 3008 gives 640 x 480.
TEST(TLookupFormatTest, FormatIdsTakeTheTablesPictureSize)
{
    const struct
    {
        std::int32_t Id;
        std::int32_t Width;
        std::int32_t Height;
    } cases[] = {
        {1009, 42, 30}, {1015, 130, 88},  {1019, 720, 480},  {1067, 720, 480}, {1023, 176, 132},
        {1062, 56, 56}, {1028, 100, 100}, {1032, 42, 37},    {1036, 50, 41},   {3002, 128, 128},
        {1061, 56, 55}, {3309, 64, 64},   {1084, 240, 240},  {3008, 640, 480}, {3004, 56, 73},
        {3006, 55, 56}, {3011, 80, 79},   {3105, 1280, 320}, {3113, 112, 112}, {4031, 120, 120},
    };
    for (const auto& c : cases) {
        TPhotoInfo info;
        info.FormatId = c.Id;
        info.ImageSize = 1234;
        info.Width = 1;
        info.Height = 2;
        info.FileCount = 3;
        TIpodPhotoDb::LookupFormat(info);
        EXPECT_EQ(info.Width, c.Width) << c.Id;
        EXPECT_EQ(info.Height, c.Height) << c.Id;
        EXPECT_EQ(info.ImageSize, 1234) << c.Id;
        EXPECT_EQ(info.FileCount, 3) << c.Id;
    }
    // An id not in the table keeps the sizes the database gave.
    TPhotoInfo unknown{2001, 500, 104, 52, 2, false, ""};
    const TPhotoInfo before = unknown;
    TIpodPhotoDb::LookupFormat(unknown);
    EXPECT_EQ(unknown, before);
}

// A named thumbnail file is matched in any letter case, either by format id ("4031.ithmb") or by
// picture size ("120X120.ithmb"). The match sets id, byte size, width and height and resets
// FileCount from 5 to 0. For example, "79x79.ithmb" becomes 3011, 80 x 79, 12668 bytes.
TEST(TLookupFormatTest, SqliteThumbnailFilesAreKnownByNameInAnyCase)
{
    const struct
    {
        const char* Name;
        std::int32_t Id;
        std::int32_t Width;
        std::int32_t Height;
        std::int32_t Size;
    } cases[] = {
        {"4031.ithmb", 4031, 120, 120, 28828},    {"4031.ITHMB", 4031, 120, 120, 28828},
        {"120X120.ithmb", 4031, 120, 120, 28828}, {"79x79.ithmb", 3011, 80, 79, 12668},
        {"64x64.Ithmb", 3309, 64, 64, 8220},      {"3309.ithmb", 3309, 64, 64, 8220},
    };
    for (const auto& c : cases) {
        TPhotoInfo info{1, 2, 3, 4, 5, true, c.Name};
        TIpodPhotoDb::LookupFormat(info);
        EXPECT_EQ(info, (TPhotoInfo{c.Id, c.Size, c.Width, c.Height, 0, true, c.Name})) << c.Name;
    }

    // A name that is not in the table leaves every field as it was.
    TPhotoInfo unknown{1, 2, 3, 4, 5, true, "1019.ithmb"};
    TIpodPhotoDb::LookupFormat(unknown);
    EXPECT_EQ(unknown, (TPhotoInfo{1, 2, 3, 4, 5, true, "1019.ithmb"}));

    // An empty name falls back to id 3011 with zero sizes, while FileCount keeps its 5.
    TPhotoInfo none{1, 2, 3, 4, 5, true, ""};
    TIpodPhotoDb::LookupFormat(none);
    EXPECT_EQ(none, (TPhotoInfo{3011, 0, 0, 0, 5, true, ""}));
}

// The cell is sometimes the thumbnail's own size (1032 gives 42 x 37) and sometimes a fixed square
// for the format. For example, 3011 gives 75 x 75 even at 0 x 0, 3004 at 56 x 73 gives 56 x 56,
// and 1015 at 130 x 88 gives 119 x 88. Id 0, and 1078 with width 0, get 64 x 64.
TEST(TSetPreviewSizeTest, CellsComeFromThePreviewFormat)
{
    const struct
    {
        std::int32_t Id;
        std::int32_t Width; // of FThumbInfo
        std::int32_t Height;
        std::int32_t CellWidth;
        std::int32_t CellHeight;
    } cases[] = {
        {1015, 130, 88, 119, 88},   {1032, 42, 37, 42, 37}, {1036, 50, 41, 50, 41},
        {3004, 56, 73, 56, 56},     {3011, 80, 79, 75, 75}, {3113, 112, 112, 111, 111},
        {4031, 120, 120, 120, 120}, {3011, 0, 0, 75, 75},   {1066, 64, 64, 64, 64},
        {1009, 42, 30, 42, 30},     {1078, 0, 7, 64, 64},   {0, 0, 0, 64, 64},
    };
    for (const auto& c : cases) {
        TIpodPhotoDb db(nullptr, false);
        db.FThumbInfo.FormatId = c.Id;
        db.FThumbInfo.Width = c.Width;
        db.FThumbInfo.Height = c.Height;
        db.SetPreviewSize();
        EXPECT_EQ(db.Photos().PreviewWidth(), c.CellWidth) << c.Id;
        EXPECT_EQ(db.Photos().PreviewHeight(), c.CellHeight) << c.Id;
    }
}

} // namespace
} // namespace melodrift
