// The pixel decoders over byte buffers: rounding, the colour constants of the two YUV
// formats, field order and cropping of UYVY, plane addressing of YUV 4:2:0, both 16-bit masks
// with the row padding of bitmap files, the resampler's fixed point, and short buffers.
#include "core/photo/IpodPhotoDb.h"
#include "core/photo/ThumbDecoders.h"
#include "support/ThumbEncoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace melodrift::test {
namespace {

using namespace thumbdecode;

using TRgb = std::array<int, 3>;

TRgb At(const TImage& AImage, int AX, int AY)
{
    const std::uint8_t* p = AImage.Pixel(AX, AY);
    return {p[0], p[1], p[2]};
}

// One 720-pixel UYVY row in which every 4-byte group is (U, Y0, V, Y1).
std::vector<std::uint8_t> UyvyRow(std::uint8_t AU, std::uint8_t AY, std::uint8_t AV)
{
    std::vector<std::uint8_t> row(cUyvyRowBytes);
    for (std::size_t g = 0; g < cUyvyRowBytes; g += 4) {
        row[g] = AU;
        row[g + 1] = AY;
        row[g + 2] = AV;
        row[g + 3] = AY;
    }
    return row;
}

TEST(TThumbDecoderPixelsTest, ClampByteRoundsHalvesToEvenAndClamps)
{
    struct TCase
    {
        double Value;
        int Expected;
    };
    const TCase cases[] = {
        {127.5, 128},
        {126.5, 126},
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {253.5, 254},
        {254.5, 254},
        {254.9, 255},
        {255.5, 255},
        {300.0, 255},
        {127.49, 127},
        {127.51, 128},
        {-0.4, 0},
        {-0.5, 0},
        {-200.0, 0},
        {0.0, 0},
        {255.0, 255},
        {std::numeric_limits<double>::infinity(), 255},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(ClampByte(c.Value), c.Expected);
        EXPECT_EQ(TIpodPhotoDb::ClampByte(c.Value), c.Expected);
    }
}

// Both YUV formats on the same Y, U, V: black and white, then values where the green and
// blue constants of the two formats (0.392 / 2.017 against 0.391 / 2.018) round differently.
TEST(TThumbDecoderPixelsTest, YuvConstantsOfBothFormats)
{
    struct TCase
    {
        std::uint8_t Y, U, V;
        TRgb Uyvy, Planar;
    };
    const TCase cases[] = {
        {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
        {235, 128, 128, {255, 255, 255}, {255, 255, 255}}, // 1.164 x 219 = 254.9
        {35, 150, 128, {22, 13, 66}, {22, 14, 67}},
        {42, 199, 128, {30, 2, 173}, {30, 3, 174}},
        {128, 90, 200, {245, 87, 54}, {245, 87, 54}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Y) << "," << int(c.U) << "," << int(c.V));
        std::vector<std::uint8_t> field;
        for (int r = 0; r < cUyvyFieldRows; ++r) {
            const std::vector<std::uint8_t> row = UyvyRow(c.U, c.Y, c.V);
            field.insert(field.end(), row.begin(), row.end());
        }
        TImage uyvy;
        ASSERT_EQ(DecodeUyvyField(field.data(), field.size(), 0, uyvy), cUyvyFieldRows);
        EXPECT_EQ(At(uyvy, 0, 0), c.Uyvy);
        EXPECT_EQ(At(uyvy, 703, 478), c.Uyvy);

        std::vector<std::uint8_t> planar(cYuv420PictureBytes, c.Y);
        std::fill(planar.begin() + cYuv420UPlane, planar.begin() + cYuv420VPlane, c.U);
        std::fill(planar.begin() + cYuv420VPlane, planar.end(), c.V);
        TImage yuv;
        ASSERT_EQ(DecodeYuv420(planar.data(), planar.size(), yuv), cYuv420Height);
        EXPECT_EQ(At(yuv, 0, 0), c.Planar);
        EXPECT_EQ(At(yuv, 719, 479), c.Planar);
    }
}

// Stored rows 0..239 are the even output rows, 240..479 the odd ones; each field is decoded
// by its own call and keeps the other's rows; pixels 0..7 and 712..719 of a row are never used.
TEST(TThumbDecoderPixelsTest, UyvyFieldsInterleaveAndDropTheSides)
{
    std::vector<std::uint8_t> picture;
    for (int stored = 0; stored < cUyvyHeight; ++stored) {
        // Row luma tells the stored row apart; the sides are bright red, never to be seen.
        std::vector<std::uint8_t> row = UyvyRow(128, static_cast<std::uint8_t>(16 + stored % 200), 128);
        const std::uint8_t side[4] = {90, 200, 255, 200}; // U Y0 V Y1
        for (std::size_t b = 0; b < 16; ++b) {
            row[b] = side[b % 4];
            row[cUyvyRowBytes - 16 + b] = side[b % 4];
        }
        picture.insert(picture.end(), row.begin(), row.end());
    }
    TImage image;
    ASSERT_EQ(DecodeUyvyField(picture.data(), cUyvyFieldBytes, 0, image), cUyvyFieldRows);
    EXPECT_EQ(image.Width(), cUyvyOutWidth);
    EXPECT_EQ(image.Height(), cUyvyHeight);
    EXPECT_EQ(At(image, 5, 1), (TRgb{0, 0, 0})) << "the odd rows wait for the second field";
    ASSERT_EQ(DecodeUyvyField(picture.data() + cUyvyFieldBytes, cUyvyFieldBytes, 1, image), cUyvyFieldRows);
    for (int y = 0; y < cUyvyHeight; ++y) {
        const int stored = y % 2 == 0 ? y / 2 : cUyvyFieldRows + y / 2;
        const int grey = ClampByte(1.164 * (stored % 200));
        for (int x : {0, 1, 2, 351, 702, 703})
            ASSERT_EQ(At(image, x, y), (TRgb{grey, grey, grey})) << x << "," << y;
    }
}

// Within a 4-byte group U Y0 V Y1 both pixels share U and V; each has its own Y.
TEST(TThumbDecoderPixelsTest, UyvyPairsShareTheirChroma)
{
    std::vector<std::uint8_t> row = UyvyRow(128, 16, 128);
    // Pixels 8 and 9 (output columns 0 and 1): group at byte 16.
    row[16] = 150;
    row[17] = 35;
    row[18] = 128;
    row[19] = 235;
    TImage image;
    ASSERT_EQ(DecodeUyvyField(row.data(), row.size(), 1, image), 1);
    EXPECT_EQ(At(image, 0, 1), (TRgb{22, 13, 66}));
    EXPECT_EQ(At(image, 1, 1), (TRgb{255, 246, 255})); // Y 235 with U 150
    EXPECT_EQ(At(image, 2, 1), (TRgb{0, 0, 0}));
}

// Y at 720y + x, U and V of the 2 x 2 block at 345600 and 432000 + 360 (y div 2) + x div 2.
TEST(TThumbDecoderPixelsTest, Yuv420PlaneAddressing)
{
    std::vector<std::uint8_t> planar(cYuv420PictureBytes, 128);
    std::fill(planar.begin(), planar.begin() + cYuv420UPlane, 16);
    planar[720 * 2 + 3] = 235;                                  // Y of (3, 2)
    planar[cYuv420VPlane + std::size_t{360} * 7 + 5] = 255;     // V of the block (10..11, 14..15)
    planar[cYuv420UPlane + std::size_t{360} * 239 + 359] = 255; // U of the block (718..719, 478..479)
    TImage image;
    ASSERT_EQ(DecodeYuv420(planar.data(), planar.size(), image), cYuv420Height);
    EXPECT_EQ(At(image, 3, 2), (TRgb{255, 255, 255}));
    for (auto [x, y] : {std::pair{2, 2}, {3, 3}, {4, 2}, {3, 1}})
        EXPECT_EQ(At(image, x, y), (TRgb{0, 0, 0})) << x << "," << y;
    const TRgb red{203, 0, 0}; // 1.596 x 127 = 202.7; green 0.813 x 127 below 0
    for (auto [x, y] : {std::pair{10, 14}, {11, 14}, {10, 15}, {11, 15}})
        EXPECT_EQ(At(image, x, y), red) << x << "," << y;
    for (auto [x, y] : {std::pair{9, 14}, {12, 14}, {10, 13}, {10, 16}})
        EXPECT_EQ(At(image, x, y), (TRgb{0, 0, 0})) << x << "," << y;
    const TRgb blue{0, 0, 255};
    for (auto [x, y] : {std::pair{718, 478}, {719, 479}})
        EXPECT_EQ(At(image, x, y), blue) << x << "," << y;
    EXPECT_EQ(At(image, 717, 479), (TRgb{0, 0, 0}));
}

TEST(TThumbDecoderPixelsTest, Rgb16BothMasks)
{
    struct TCase
    {
        std::uint16_t Pixel;
        TRgb Classic; // 5-6-5
        TRgb Ios;     // 5-5-5
    };
    const TCase cases[] = {
        {0xFFFF, {255, 255, 255}, {255, 255, 255}}, {0x0000, {0, 0, 0}, {0, 0, 0}},
        {0x7C00, {123, 130, 0}, {255, 0, 0}}, // red 15 of 31 and green 32 of 63 on a classic iPod
        {0xF800, {255, 0, 0}, {247, 0, 0}},   // bit 15 lies outside the 5-5-5 masks
        {0x07E0, {0, 255, 0}, {8, 255, 0}},         {0x03E0, {0, 125, 0}, {0, 255, 0}},
        {0x001F, {0, 0, 255}, {0, 0, 255}},         {0x8410, {132, 130, 132}, {8, 0, 132}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pixel);
        const std::uint8_t little[] = {static_cast<std::uint8_t>(c.Pixel & 0xFF),
                                       static_cast<std::uint8_t>(c.Pixel >> 8)};
        const std::uint8_t big[] = {little[1], little[0]};
        TImage image;
        ASSERT_EQ(DecodeRgb16(little, 2, 1, 1, cClassicMasks, false, false, image), 1u);
        EXPECT_EQ(At(image, 0, 0), c.Classic);
        ASSERT_EQ(DecodeRgb16(little, 2, 1, 1, cIosMasks, false, false, image), 1u);
        EXPECT_EQ(At(image, 0, 0), c.Ios);
        ASSERT_EQ(DecodeRgb16(big, 2, 1, 1, cClassicMasks, true, false, image), 1u);
        EXPECT_EQ(At(image, 0, 0), c.Classic);
    }
}

// Rows of a bitmap file occupy a multiple of 4 bytes: a row of 3 pixels takes 8 bytes, so the
// second row starts at byte 8, not 6. Bottom-up bitmaps put the first stored row last.
TEST(TThumbDecoderPixelsTest, Rgb16RowsArePaddedToFourBytes)
{
    EXPECT_EQ(Rgb16RowBytes(3), 8u);
    EXPECT_EQ(Rgb16RowBytes(55), 112u);
    EXPECT_EQ(Rgb16RowBytes(64), 128u);
    const std::vector<std::uint8_t> pixels = {
        0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xAA, 0xAA, // red, green, blue, padding
        0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xAA, 0xAA, // white, black, white, padding
    };
    TImage image;
    ASSERT_EQ(DecodeRgb16(pixels.data(), pixels.size(), 3, 2, cClassicMasks, false, false, image), 6u);
    EXPECT_EQ(At(image, 2, 0), (TRgb{0, 0, 255}));
    EXPECT_EQ(At(image, 0, 1), (TRgb{255, 255, 255}));
    EXPECT_EQ(At(image, 1, 1), (TRgb{0, 0, 0}));
    ASSERT_EQ(DecodeRgb16(pixels.data(), pixels.size(), 3, 2, cClassicMasks, false, true, image), 6u);
    EXPECT_EQ(At(image, 0, 0), (TRgb{255, 255, 255}));
    EXPECT_EQ(At(image, 0, 1), (TRgb{255, 0, 0}));
}

// Short buffers: only what is there is decoded (the buffers are exactly as long as the data,
// so a read past their end shows under the sanitizers); the rest stays as it was.
TEST(TThumbDecoderPixelsTest, ShortBuffersDecodeWhatIsThere)
{
    const TImage picture = MakeTestPicture(64, 64);
    const std::string rgb = EncodeRgb565(picture);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128},
                             std::size_t{129}, std::size_t{1000}, rgb.size() - 1}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(size));
        TImage image;
        EXPECT_EQ(DecodeRgb16(cut.data(), cut.size(), 64, 64, cClassicMasks, false, false, image), size / 2);
        EXPECT_EQ(image.Width(), 64);
        EXPECT_EQ(At(image, 63, 63), (TRgb{0, 0, 0}));
    }

    const std::string uyvy = EncodeUyvyInterlaced(MakeTestPicture(720, 480));
    for (std::size_t size : {std::size_t{0}, cUyvyRowBytes - 1, 10 * cUyvyRowBytes + 700}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(uyvy.begin(), uyvy.begin() + static_cast<std::ptrdiff_t>(size));
        TImage image = MakeSolidPicture(cUyvyOutWidth, cUyvyHeight, 1, 2, 3);
        const int rows = static_cast<int>(size / cUyvyRowBytes);
        EXPECT_EQ(DecodeUyvyField(cut.data(), cut.size(), 0, image), rows);
        EXPECT_EQ(At(image, 0, 2 * rows), (TRgb{1, 2, 3}));
        if (rows > 0) {
            EXPECT_NE(At(image, 0, 2 * rows - 2), (TRgb{1, 2, 3}));
        }
    }

    const std::string planar = EncodeYuv420Planar(MakeTestPicture(720, 480));
    struct TCase
    {
        std::size_t Size;
        int Rows;
    };
    // Every plane must reach a row: without V, nothing; V up to chroma row k gives rows to 2k + 1.
    const TCase cases[] = {{0, 0},
                           {cYuv420VPlane, 0},
                           {cYuv420VPlane + 359, 0},
                           {cYuv420VPlane + 360, 2},
                           {cYuv420VPlane + std::size_t{360} * 100 + 5, 200},
                           {cYuv420PictureBytes - 1, 478}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Size);
        const std::vector<std::uint8_t> cut(planar.begin(),
                                            planar.begin() + static_cast<std::ptrdiff_t>(c.Size));
        TImage image = MakeSolidPicture(cYuv420Width, cYuv420Height, 1, 2, 3);
        EXPECT_EQ(DecodeYuv420(cut.data(), cut.size(), image), c.Rows);
        EXPECT_EQ(At(image, 0, c.Rows), (TRgb{1, 2, 3}));
    }
}

// The four weights sum to 65535: a channel of 255 becomes 254. From 704 to 640 columns with
// equal heights, stepY is exactly 65536 and rows do not blend.
TEST(TThumbDecoderPixelsTest, ResamplerFixedPoint)
{
    const TImage white = MakeSolidPicture(cUyvyOutWidth, cUyvyHeight, 255, 255, 255);
    TImage dest(cUyvyExportWidth, cUyvyHeight);
    TIpodPhotoDb::ResampleBilinear(white, dest);
    EXPECT_EQ(dest, MakeSolidPicture(cUyvyExportWidth, cUyvyHeight, 254, 254, 254));

    TImage rows(cUyvyOutWidth, cUyvyHeight);
    for (int y = 0; y < rows.Height(); ++y)
        for (int x = 0; x < rows.Width(); ++x)
            rows.Pixel(x, y)[0] = static_cast<std::uint8_t>(y % 256);
    ResampleBilinear(rows, dest);
    for (int y = 0; y < dest.Height(); ++y)
        for (int x : {0, 1, 320, 639})
            ASSERT_EQ(dest.Pixel(x, y)[0], std::max(y % 256 - 1, 0)) << x << "," << y;

    // Small cases worked out from the 16.16 steps.
    const auto grey = [](int AWidth, int AHeight, std::initializer_list<int> AValues) {
        TImage image(AWidth, AHeight);
        auto it = AValues.begin();
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x, ++it)
                for (int c = 0; c < 3; ++c)
                    image.Pixel(x, y)[c] = static_cast<std::uint8_t>(*it);
        return image;
    };
    struct TCase
    {
        TImage Source;
        int Width, Height;
        TImage Expected;
    };
    const TCase cases[] = {
        {grey(4, 1, {100, 50, 200, 10}), 3, 1, grey(3, 1, {99, 99, 73})},
        {grey(3, 2, {10, 20, 30, 200, 100, 0}), 2, 3, grey(2, 3, {9, 24, 136, 41, 199, 50})},
        // Enlarging: the last pixel's right neighbour would lie outside; the pixel itself stands in.
        {grey(2, 1, {0, 200}), 4, 1, grey(4, 1, {0, 99, 199, 199})},
    };
    for (const TCase& c : cases) {
        TImage out(c.Width, c.Height);
        ResampleBilinear(c.Source, out);
        EXPECT_EQ(out, c.Expected) << c.Width << "x" << c.Height;
    }
}

// Known pictures through the test encoders and back, within each format's precision.
TEST(TThumbDecoderPixelsTest, EncodedPicturesDecodeBack)
{
    const TImage small = MakeTestPicture(56, 55, 3);
    TImage image;
    const std::string rgb565 = EncodeRgb565(small);
    DecodeRgb16(reinterpret_cast<const std::uint8_t*>(rgb565.data()), rgb565.size(), 56, 55, cClassicMasks,
                false, false, image);
    EXPECT_LE(MaxChannelDifference(image, small), 4);
    const std::string rgb555 = EncodeRgb555(small);
    DecodeRgb16(reinterpret_cast<const std::uint8_t*>(rgb555.data()), rgb555.size(), 56, 55, cIosMasks, false,
                false, image);
    EXPECT_LE(MaxChannelDifference(image, small), 4);

    const TImage video = MakeTestPicture(cUyvyWidth, cUyvyHeight, 5);
    TImage cropped(cUyvyOutWidth, cUyvyHeight);
    for (int y = 0; y < cUyvyHeight; ++y)
        std::copy_n(video.Pixel(cUyvyCrop, y), cropped.Stride(), cropped.Row(y));
    const std::string uyvy = EncodeUyvyInterlaced(video);
    ASSERT_EQ(uyvy.size(), cUyvyPictureBytes);
    const auto* data = reinterpret_cast<const std::uint8_t*>(uyvy.data());
    DecodeUyvyField(data, cUyvyFieldBytes, 0, image);
    DecodeUyvyField(data + cUyvyFieldBytes, cUyvyFieldBytes, 1, image);
    EXPECT_LE(MaxChannelDifference(image, cropped), 4);

    const std::string planar = EncodeYuv420Planar(video);
    ASSERT_EQ(planar.size(), cYuv420PictureBytes);
    DecodeYuv420(reinterpret_cast<const std::uint8_t*>(planar.data()), planar.size(), image);
    EXPECT_LE(MeanChannelDifference(image, video), 1.0);
    EXPECT_LE(MaxChannelDifference(image, video), 8);
}

} // namespace
} // namespace melodrift::test
