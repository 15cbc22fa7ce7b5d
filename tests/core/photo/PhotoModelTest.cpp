// The photo model: check marks and their counters, removal, id look-up, the format table and
// the preview cells.
#include "core/photo/PhotoModel.h"
#include "core/common/Image.h"
#include "core/photo/IpodPhotoDb.h"

#include <gtest/gtest.h>

namespace melodrift {
namespace {

TPhotoItem& AddCounted(TPhotoList& AList, std::uint32_t AId, std::int32_t ASize)
{
    TPhotoItem& photo = AList.Add();
    photo.FId = AId;
    photo.FSize = ASize;
    photo.FChecked = true;
    AList.CountChecked(ASize);
    return photo;
}

TEST(TPhotoListTest, CheckAndUncheckKeepTheCountersOfTheItems)
{
    TPhotoList list;
    AddCounted(list, 1, 100);
    AddCounted(list, 2, 0); // a Photos.sqlite photo: no size
    AddCounted(list, 3, 1000);
    EXPECT_EQ(list.CheckedCount(), 3);
    EXPECT_EQ(list.CheckedSize(), 1100);

    list.Check(0); // already checked: nothing changes
    EXPECT_EQ(list.CheckedCount(), 3);
    EXPECT_EQ(list.CheckedSize(), 1100);

    list.Uncheck(1); // size 0: the count only
    EXPECT_FALSE(list.Items(1).FChecked);
    EXPECT_EQ(list.CheckedCount(), 2);
    EXPECT_EQ(list.CheckedSize(), 1100);
    list.Uncheck(1); // already unchecked: nothing changes
    EXPECT_EQ(list.CheckedCount(), 2);

    list.Uncheck(2);
    EXPECT_EQ(list.CheckedCount(), 1);
    EXPECT_EQ(list.CheckedSize(), 100);
    list.Check(2);
    list.Check(1);
    EXPECT_EQ(list.CheckedCount(), 3);
    EXPECT_EQ(list.CheckedSize(), 1100);
}

TEST(TPhotoListTest, DeleteTakesAPhotoOutOfTheCountersOnlyWhenChecked)
{
    TPhotoList list;
    AddCounted(list, 10, 100);
    AddCounted(list, 20, 200);
    AddCounted(list, 30, 300);
    list.Uncheck(1);
    ASSERT_EQ(list.CheckedSize(), 400);

    list.Delete(1); // unchecked: the counters stay
    EXPECT_EQ(list.CheckedCount(), 2);
    EXPECT_EQ(list.CheckedSize(), 400);
    list.Delete(0); // checked: taken out
    EXPECT_EQ(list.CheckedCount(), 1);
    EXPECT_EQ(list.CheckedSize(), 300);
    ASSERT_EQ(list.Count(), 1);
    // Positions close up.
    EXPECT_EQ(list.Items(0).FId, 30u);
    EXPECT_EQ(list.Items(0).Index(), 0);
    EXPECT_EQ(list.FindById(30), 0);
    EXPECT_EQ(list.FindById(10), -1);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CheckedCount(), 0);
    EXPECT_EQ(list.CheckedSize(), 0);
}

TEST(TPhotoListTest, FindByIdGivesTheFirstPhotoWithTheIdAsTheListGrowsAndShrinks)
{
    TPhotoList list;
    EXPECT_EQ(list.FindById(1), -1);
    for (std::uint32_t id : {5u, 7u, 5u, 9u})
        AddCounted(list, id, 1);
    EXPECT_EQ(list.FindById(5), 0);
    EXPECT_EQ(list.FindById(9), 3);
    // A photo appended after a look-up, its id set afterwards.
    TPhotoItem& late = list.Add();
    late.FId = 11;
    EXPECT_EQ(list.FindById(11), 4);
    list.Delete(0);
    EXPECT_EQ(list.FindById(5), 1);
    EXPECT_EQ(list.FindById(7), 0);
    // An id changed after it was indexed.
    list.Items(0).FId = 8;
    EXPECT_EQ(list.FindById(7), -1);
    EXPECT_EQ(list.FindById(8), 0);
}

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

TEST(TPhotoModelTest, CameraRollCountsItsCheckMarks)
{
    TCamPhotoList cams;
    cams.Add();
    cams.Add();
    cams.Check(0);
    cams.Check(0);
    cams.Check(1);
    EXPECT_EQ(cams.CheckedCount(), 2);
    cams.Uncheck(1);
    cams.Uncheck(1);
    EXPECT_EQ(cams.CheckedCount(), 1);
    cams.Clear();
    EXPECT_EQ(cams.CheckedCount(), 0);
}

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

TEST(TPhotoModelTest, AlbumMembersKeepTheirCountInStep)
{
    TPhotoAlbumItem album;
    album.AddPhotoIndex(3);
    album.AddPhotoIndex(3);
    EXPECT_EQ(album.FCount, 2);
    album.ClearPhotoIndexes();
    EXPECT_EQ(album.FCount, 0);
}

TEST(TImageTest, ResizeGivesBlackRowsTopDownAndNoSizeGivesTheEmptyPicture)
{
    TImage image(3, 2);
    EXPECT_FALSE(image.Empty());
    EXPECT_EQ(image.Stride(), 9u);
    EXPECT_EQ(image.ByteSize(), 18u);
    EXPECT_EQ(image.Row(1), image.Data() + 9);
    EXPECT_EQ(image.Pixel(2, 1), image.Data() + 15);
    image.Pixel(2, 1)[0] = 255;
    image.Resize(3, 2);
    EXPECT_EQ(image.Pixel(2, 1)[0], 0);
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
    db.AddLog("MHFD Err");
    db.AddLog("second");
    EXPECT_EQ(db.Log(), "\r\nMHFD Err\r\nsecond");
    std::lock_guard<std::mutex> guard(db.ThumbLock());
}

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

    TPhotoInfo unknown{1, 2, 3, 4, 5, true, "1019.ithmb"};
    TIpodPhotoDb::LookupFormat(unknown);
    EXPECT_EQ(unknown, (TPhotoInfo{1, 2, 3, 4, 5, true, "1019.ithmb"}));

    TPhotoInfo none{1, 2, 3, 4, 5, true, ""};
    TIpodPhotoDb::LookupFormat(none);
    EXPECT_EQ(none, (TPhotoInfo{3011, 0, 0, 0, 5, true, ""}));
}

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
