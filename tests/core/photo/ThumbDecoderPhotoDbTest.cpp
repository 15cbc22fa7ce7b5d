// The decoder methods of TIpodPhotoDb on both kinds of device: the bitmap header and its
// masks, previews read from an open thumbnail file the way the preview loader reads them, and
// the export formats decoded from the work stream.
#include "core/device/DeviceKinds.h"
#include "core/photo/IpodPhotoDb.h"
#include "core/photo/ThumbDecoders.h"
#include "support/ThumbEncoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace melodrift::test {
namespace {

using namespace thumbdecode;

std::uint32_t Le(const std::uint8_t* AAt, int ABytes)
{
    std::uint32_t value = 0;
    for (int i = ABytes - 1; i >= 0; --i)
        value = value << 8 | AAt[i];
    return value;
}

void Put(TMemoryStream& AStream, const std::string& ABytes)
{
    AStream.Write(ABytes.data(), ABytes.size());
}

class TThumbDecoderPhotoDbTest : public TDeviceKindTest
{
protected:
    TIpodPhotoDb& Db()
    {
        if (!FDb)
            FDb = std::make_unique<TIpodPhotoDb>(&Connect(), false);
        return *FDb;
    }
    TRgb16Masks Masks() const { return IsIos() ? cIosMasks : cClassicMasks; }
    // The work stream as the callers leave it: the header, then the picture bytes.
    void LoadStream(const std::string& APixels)
    {
        TIpodPhotoDb& db = Db();
        db.FStream.Clear();
        db.FStream.Write(db.FBmpHeader.data(), db.FBmpHeader.size());
        Put(db.FStream, APixels);
        db.FStream.SetPosition(0);
    }

    void TearDown() override
    {
        FDb.reset();
        TDeviceKindTest::TearDown();
    }

    std::unique_ptr<TIpodPhotoDb> FDb;
};

TEST_P(TThumbDecoderPhotoDbTest, BitmapHeaderFields)
{
    TIpodPhotoDb& db = Db();
    struct TCase
    {
        const char* Name;
        TPhotoInfo Info;
        bool ForPreview;
        std::uint32_t PixelBytes;
    };
    const TCase cases[] = {
        {"preview", {1066, 8192, 64, 64, 1, false, ""}, true, 8192},
        {"export", {1024, 153600, 320, 240, 3, false, ""}, false, 153600},
        // Photos.sqlite pictures carry a 28-byte trailer that the header leaves out.
        {"by-name preview", {3011, 12668, 80, 79, 0, true, "79x79.ithmb"}, true, 12640},
        {"by-name export", {3011, 12668, 80, 79, 0, true, "79x79.ithmb"}, false, 12668},
    };
    const std::uint32_t red = IsIos() ? 0x7C00 : 0xF800;
    const std::uint32_t green = IsIos() ? 0x03E0 : 0x07E0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        (c.ForPreview ? db.FThumbInfo : db.FExportInfo) = c.Info;
        (c.ForPreview ? db.FExportInfo : db.FThumbInfo) = TPhotoInfo{1, 2, 3, 4, 5, false, ""};
        db.FBmpHeader.fill(0xEE);
        db.MakeBmpHeader(c.ForPreview);
        const std::uint8_t* h = db.FBmpHeader.data();
        struct TField
        {
            int Offset, Bytes;
            std::uint32_t Value;
        };
        const TField fields[] = {
            {0, 2, 0x4D42},
            {2, 4, c.PixelBytes + 66},
            {6, 4, 0},
            {10, 4, 66},
            {14, 4, 40},
            {18, 4, static_cast<std::uint32_t>(c.Info.Width)},
            {22, 4, static_cast<std::uint32_t>(-c.Info.Height)},
            {26, 2, 1},
            {28, 2, 16},
            {30, 4, 3},
            {34, 4, c.PixelBytes},
            {38, 4, 0},
            {42, 4, 0},
            {46, 4, 0},
            {50, 4, 0},
            {54, 4, red},
            {58, 4, green},
            {62, 4, 0x001F},
        };
        for (const TField& f : fields)
            EXPECT_EQ(Le(h + f.Offset, f.Bytes), f.Value) << "offset " << f.Offset;
    }
}

// The preview loader's steps: header once, then per photo an emptied stream, the header, one
// positioned read of the open thumbnail file appended after it, and the decode.
TEST_P(TThumbDecoderPhotoDbTest, PreviewsFromAnOpenThumbnailFile)
{
    constexpr int cPictures = 3;
    constexpr std::size_t cPictureBytes = std::size_t{64} * 64 * 2;
    std::vector<TImage> pictures;
    std::string file;
    for (int i = 0; i < cPictures; ++i) {
        pictures.push_back(MakeTestPicture(64, 64, static_cast<std::uint32_t>(i + 2)));
        file += EncodeRgb16(pictures.back(), Masks());
    }
    Tree().WriteFile("Photos/Thumbs/F1066_1.ithmb", file);

    TIpodPhotoDb& db = Db();
    db.FThumbInfo = TPhotoInfo{1066, static_cast<std::int32_t>(cPictureBytes), 64, 64, 1, false, ""};
    db.MakeBmpHeader(true);
    TIpodDevice& session = Session();
    ASSERT_TRUE(session.OpenThumbFile("F1066_1", cPictureBytes));
    for (int i : {2, 0, 1}) {
        SCOPED_TRACE(i);
        db.FStream.Clear();
        db.FStream.Write(db.FBmpHeader.data(), db.FBmpHeader.size());
        ASSERT_TRUE(
            session.ReadThumbData(cPictureBytes, db.FStream, static_cast<std::int64_t>(i * cPictureBytes)));
        TImage preview;
        ASSERT_TRUE(db.DecodeRgb16(preview));
        EXPECT_EQ(preview.Width(), 64);
        EXPECT_EQ(preview.Height(), 64);
        EXPECT_LE(MaxChannelDifference(preview, pictures[static_cast<std::size_t>(i)]), 4);
        // The solid blocks: white and black come back exactly.
        EXPECT_EQ(preview.Pixel(1, 33)[0], 255);
        EXPECT_EQ(preview.Pixel(22, 33)[2], 0);
    }
    // A read past the end of the file fails and leaves no usable picture.
    db.FStream.Clear();
    db.FStream.Write(db.FBmpHeader.data(), db.FBmpHeader.size());
    EXPECT_FALSE(
        session.ReadThumbData(cPictureBytes, db.FStream, static_cast<std::int64_t>(file.size() - 100)));
    TImage preview = MakeSolidPicture(2, 2, 1, 2, 3);
    EXPECT_FALSE(db.DecodeRgb16(preview));
    EXPECT_TRUE(preview.Empty());
    session.CloseThumbFile();
}

// A Photos.sqlite thumbnail file's pictures end in 28 bytes the header does not announce.
TEST_P(TThumbDecoderPhotoDbTest, SqliteThumbnailTrailerIsIgnored)
{
    TIpodPhotoDb& db = Db();
    db.FThumbInfo = TPhotoInfo{3011, 12668, 80, 79, 0, true, "79x79.ithmb"};
    db.MakeBmpHeader(true);
    const TImage picture = MakeTestPicture(80, 79, 7);
    const std::string pixels = EncodeRgb16(picture, Masks());
    ASSERT_EQ(pixels.size(), 12640u);
    LoadStream(pixels + std::string(28, '\xFF'));
    TImage preview;
    ASSERT_TRUE(db.DecodeRgb16(preview));
    EXPECT_LE(MaxChannelDifference(preview, picture), 4);
}

// Format 3006 is 55 pixels wide: its rows are read 112 bytes apart, and the header announces
// 6160 pixel bytes, so the last row has no bytes and stays black.
TEST_P(TThumbDecoderPhotoDbTest, OddWidthRowsFollowTheBitmapPadding)
{
    TIpodPhotoDb& db = Db();
    db.FExportInfo = TPhotoInfo{3006, 6160, 55, 56, 1, false, ""};
    db.MakeBmpHeader(false);
    const TImage picture = MakeTestPicture(55, 56, 4);
    LoadStream(EncodeRgb16(picture, Masks()).substr(0, 6160));
    TImage image;
    ASSERT_TRUE(db.DecodeRgb16(image));
    TImage top = picture;
    std::fill(top.Row(55), top.Row(55) + top.Stride(), 0);
    EXPECT_LE(MaxChannelDifference(image, top), 4);
    EXPECT_TRUE(std::all_of(image.Row(55), image.Row(55) + image.Stride(),
                            [](std::uint8_t AByte) { return AByte == 0; }));
    EXPECT_NE(image.Pixel(54, 54)[0], 0);
}

TEST_P(TThumbDecoderPhotoDbTest, UnusableStreamsGiveNoPicture)
{
    TIpodPhotoDb& db = Db();
    db.FThumbInfo = TPhotoInfo{1066, 8192, 64, 64, 1, false, ""};
    db.MakeBmpHeader(true);
    const std::string pixels = EncodeRgb16(MakeTestPicture(64, 64), Masks());
    struct TCase
    {
        const char* Name;
        int Offset;          // byte of the header to change, -1 for none
        std::uint32_t Value; // its new 32-bit value
        std::size_t PixelBytes;
    };
    const TCase cases[] = {
        {"header only", -1, 0, 0},
        {"one byte short", -1, 0, 8191},
        {"not BM", 0, 0x4D43 | 0x000F0000, 8192},
        {"pixels before the header's end", 10, 20, 8192},
        {"pixels past the end", 10, 100000, 8192},
        {"info header too small", 14, 12, 8192},
        {"width 0", 18, 0, 8192},
        {"height 0", 22, 0, 8192},
        {"negative width", 18, 0xFFFFFFC0, 8192},
        {"huge width", 18, 100000, 8192},
        {"huge height", 22, 0x80000000, 8192},
        {"24 bits", 28, 24 | 0x00030000, 8192},
        {"no masks", 30, 0, 8192},
        {"more pixel bytes announced", 34, 8200, 8192},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::array<std::uint8_t, TIpodPhotoDb::cBmpHeaderSize> header = db.FBmpHeader;
        if (c.Offset >= 0)
            for (int i = 0; i < 4; ++i)
                header[static_cast<std::size_t>(c.Offset) + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(c.Value >> (8 * i));
        db.FStream.Clear();
        db.FStream.Write(header.data(), header.size());
        Put(db.FStream, pixels.substr(0, c.PixelBytes));
        TImage image = MakeSolidPicture(3, 3, 1, 2, 3);
        EXPECT_FALSE(db.DecodeRgb16(image));
        EXPECT_TRUE(image.Empty());
    }
    db.FStream.Clear();
    Put(db.FStream, "BM");
    TImage image;
    EXPECT_FALSE(db.DecodeRgb16(image));
}

// Format 1023 stores big-endian values; the stream is rewritten as the export header followed
// by the swapped bytes and decoded with the header's masks.
TEST_P(TThumbDecoderPhotoDbTest, SwappedExport)
{
    TIpodPhotoDb& db = Db();
    db.FExportInfo = TPhotoInfo{1023, 46464, 176, 132, 1, false, ""};
    db.MakeBmpHeader(false);
    const TImage picture = MakeTestPicture(176, 132, 9);
    db.FStream.Clear();
    Put(db.FStream, EncodeRgb16(picture, Masks(), true));
    TImage image;
    ASSERT_TRUE(db.DecodeRgb16Swapped(image));
    EXPECT_LE(MaxChannelDifference(image, picture), 4);
    std::string expected(db.FBmpHeader.begin(), db.FBmpHeader.end());
    expected += EncodeRgb16(picture, Masks(), false);
    EXPECT_EQ(std::string(db.FStream.Data(), db.FStream.Data() + db.FStream.Size()), expected);

    // Half a picture is not a picture the export can write.
    db.FStream.Clear();
    Put(db.FStream, EncodeRgb16(picture, Masks(), true).substr(0, 20000));
    EXPECT_FALSE(db.DecodeRgb16Swapped(image));
    EXPECT_TRUE(image.Empty());
}

// Format 1019: field 0, then field 1 from where the first left the stream, then 704 -> 640.
TEST_P(TThumbDecoderPhotoDbTest, UyvyExport)
{
    TIpodPhotoDb& db = Db();
    db.FExportInfo = TPhotoInfo{1019, 691200, 720, 480, 1, false, ""};
    const TImage picture = MakeTestPicture(cUyvyWidth, cUyvyHeight, 11);
    TImage cropped(cUyvyOutWidth, cUyvyHeight);
    for (int y = 0; y < cUyvyHeight; ++y)
        std::copy_n(picture.Pixel(cUyvyCrop, y), cropped.Stride(), cropped.Row(y));
    const std::string bytes = EncodeUyvyInterlaced(picture);

    db.FStream.Clear();
    Put(db.FStream, bytes);
    db.FStream.SetPosition(0);
    TImage field(cUyvyOutWidth, cUyvyHeight);
    db.DecodeUyvyField(0, field);
    EXPECT_EQ(db.FStream.Position(), cUyvyFieldBytes);
    db.DecodeUyvyField(1, field);
    EXPECT_EQ(db.FStream.Position(), cUyvyPictureBytes);
    EXPECT_LE(MaxChannelDifference(field, cropped), 4);
    TImage exported(cUyvyExportWidth, cUyvyHeight);
    TIpodPhotoDb::ResampleBilinear(field, exported);
    TImage expected(cUyvyExportWidth, cUyvyHeight);
    ResampleBilinear(cropped, expected);
    EXPECT_LE(MaxChannelDifference(exported, expected), 4);

    // A stream that ends inside the second field: its remaining rows are left as they were.
    db.FStream.Clear();
    Put(db.FStream, bytes.substr(0, cUyvyFieldBytes + 10 * cUyvyRowBytes + 700));
    db.FStream.SetPosition(0);
    TImage shortField(cUyvyOutWidth, cUyvyHeight);
    db.DecodeUyvyField(0, shortField);
    db.DecodeUyvyField(1, shortField);
    EXPECT_EQ(db.FStream.Position(), db.FStream.Size());
    EXPECT_NE(shortField.Pixel(0, 19)[1], 0);
    EXPECT_EQ(shortField.Pixel(0, 21)[0], 0);
    EXPECT_EQ(shortField.Pixel(0, 21)[1], 0);
    EXPECT_NE(shortField.Pixel(0, 22)[1], 0);
}

TEST_P(TThumbDecoderPhotoDbTest, Yuv420Export)
{
    TIpodPhotoDb& db = Db();
    db.FExportInfo = TPhotoInfo{1067, 518400, 720, 480, 1, false, ""};
    const TImage picture = MakeTestPicture(cYuv420Width, cYuv420Height, 13);
    db.FStream.Clear();
    Put(db.FStream, EncodeYuv420Planar(picture));
    TImage image(cYuv420Width, cYuv420Height);
    db.DecodeYuv420(image);
    EXPECT_LE(MaxChannelDifference(image, picture), 8);
    EXPECT_LE(MeanChannelDifference(image, picture), 1.0);

    // Only ImageSize bytes are read: here the V plane reaches chroma row 9, so rows 0..19.
    db.FExportInfo.ImageSize = static_cast<std::int32_t>(cYuv420VPlane + std::size_t{360} * 10);
    TImage partial = MakeSolidPicture(cYuv420Width, cYuv420Height, 1, 2, 3);
    db.DecodeYuv420(partial);
    EXPECT_EQ(partial.Pixel(5, 19)[0], image.Pixel(5, 19)[0]);
    EXPECT_EQ(partial.Pixel(5, 20)[0], 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TThumbDecoderPhotoDbTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
