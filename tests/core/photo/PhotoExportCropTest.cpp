// Exported photos lose the padding bars of their storage slot: each stored format with known
// pictures placed inside a slot of another colour, and a picture reference whose region does not
// fit its slot.
#include "PhotoExportTest.h"

#include "core/common/Jpeg.h"
#include "core/photo/ThumbDecoders.h"
#include "support/ThumbEncoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace melodrift::test {
namespace {

// Peak signal-to-noise ratio in dB over every channel of two pictures of the same size, or only
// over their outermost rows and columns, where a crop that is one pixel off shows at once.
double Psnr(const TImage& AFirst, const TImage& ASecond, bool AEdgesOnly = false)
{
    double sum = 0;
    std::size_t count = 0;
    for (int y = 0; y < AFirst.Height(); ++y)
        for (int x = 0; x < AFirst.Width(); ++x) {
            if (AEdgesOnly && x > 0 && y > 0 && x < AFirst.Width() - 1 && y < AFirst.Height() - 1)
                continue;
            for (int c = 0; c < 3; ++c) {
                const double d = double(AFirst.Pixel(x, y)[c]) - double(ASecond.Pixel(x, y)[c]);
                sum += d * d;
                ++count;
            }
        }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// APicture placed at (ALeft, ATop) on a slot of ASlotWidth x ASlotHeight filled with a colour no
// test picture has near its edges.
TImage InSlot(const TImage& APicture, int ASlotWidth, int ASlotHeight, int ALeft, int ATop)
{
    TImage slot = MakeSolidPicture(ASlotWidth, ASlotHeight, 250, 0, 250);
    for (int y = 0; y < APicture.Height(); ++y)
        std::copy_n(APicture.Row(y), APicture.Stride(), slot.Pixel(ALeft, ATop + y));
    return slot;
}

struct TPlacement
{
    std::uint32_t Id;
    int Left, Top, Width, Height;
};

class TPhotoExportCropTest : public TPhotoExportTest
{
protected:
    thumbdecode::TRgb16Masks Masks() const
    {
        return IsIos() ? thumbdecode::cIosMasks : thumbdecode::cClassicMasks;
    }

    // Images of ADevice whose export picture is the known picture of each placement inside its
    // slot, encoded by AEncode, with the placement in the reference's padding and size fields.
    void WriteImages(TPhotoDevice ADevice, int ASlotWidth, int ASlotHeight,
                     const std::vector<TPlacement>& APlacements,
                     const std::function<std::string(const TImage&)>& AEncode)
    {
        TPhotoDbWriter writer;
        for (const TPlacement& p : APlacements) {
            TPhotoDbImage& image = writer.AddImage(p.Id);
            bool first = true;
            for (TPhotoFormat format : PhotoDeviceFormats(ADevice)) {
                std::string pixels;
                if (first) {
                    format.PaddingColumns = static_cast<std::uint16_t>(p.Left);
                    format.PaddingRows = static_cast<std::uint16_t>(p.Top);
                    format.Width = static_cast<std::uint16_t>(p.Width);
                    format.Height = static_cast<std::uint16_t>(p.Height);
                    pixels = AEncode(InSlot(MakeTestPicture(std::min(p.Width, ASlotWidth - p.Left),
                                                            std::min(p.Height, ASlotHeight - p.Top), p.Id),
                                            ASlotWidth, ASlotHeight, p.Left, p.Top));
                }
                image.AddPicture(format, pixels);
                first = false;
            }
        }
        writer.WriteTo(Tree());
    }

    TImage Exported(std::uint32_t AId)
    {
        const std::string data = ReadFileText(Out(std::to_string(AId) + ".jpg"));
        TImage picture;
        EXPECT_TRUE(DecodeJpeg(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), picture));
        return picture;
    }
};

TEST_P(TPhotoExportCropTest, EachStoredFormatIsExportedWithoutItsPadding)
{
    struct TCase
    {
        const char* Name;
        TPhotoDevice Device;
        int SlotWidth, SlotHeight;
        std::function<std::string(const TImage&)> Encode;
        bool TvPixels; // the 720 x 480 TV format: its width is scaled by 640 / 704
    };
    const std::vector<TCase> cases = {
        {"rgb 3008", TPhotoDevice::pdTouch, 640, 480,
         [this](const TImage& ASlot) { return EncodeRgb16(ASlot, Masks()); }, false},
        {"swapped 1023", TPhotoDevice::pdNano, 176, 132,
         [this](const TImage& ASlot) { return EncodeRgb16(ASlot, Masks(), true); }, false},
        {"uyvy 1019", TPhotoDevice::pdIpodPhoto, 720, 480, EncodeUyvyInterlaced, true},
        {"yuv420 1067", TPhotoDevice::pdClassic, 720, 480, EncodeYuv420Planar, false},
        {"embedded jpeg 1081", TPhotoDevice::pdJpeg, 640, 480, EncodeEmbeddedJpeg, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        // A portrait picture with bars at its sides and a landscape one with bars above and
        // below; both with a few rows or columns of padding on the other two sides too. Even
        // offsets, as the YUV formats share chroma between pixel pairs.
        const int portraitWidth = c.SlotWidth * 5 / 8 & ~1;
        const int landscapeHeight = c.SlotHeight * 3 / 4 & ~1;
        const std::vector<TPlacement> placements = {
            {1, (c.SlotWidth - portraitWidth) / 2 & ~1, 4, portraitWidth, c.SlotHeight - 10},
            {2, 16, (c.SlotHeight - landscapeHeight) / 2 & ~1, c.SlotWidth - 40, landscapeHeight},
        };
        WriteImages(c.Device, c.SlotWidth, c.SlotHeight, placements, c.Encode);
        TIpodPhotoDb& db = Load();
        ASSERT_EQ(db.Photos().Count(), 2);

        EXPECT_EQ(db.ExportPhotos(), 2);
        EXPECT_EQ(db.Log(), "");
        for (const TPlacement& p : placements) {
            SCOPED_TRACE(p.Id);
            TImage expected = MakeTestPicture(p.Width, p.Height, p.Id);
            if (c.TvPixels) {
                TImage scaled((p.Width * 640 + 352) / 704, p.Height);
                thumbdecode::ResampleBilinear(expected, scaled);
                expected = scaled;
            }
            const TImage exported = Exported(p.Id);
            ASSERT_EQ(exported.Width(), expected.Width());
            ASSERT_EQ(exported.Height(), expected.Height());
            EXPECT_GE(Psnr(exported, expected), 38.0);
            EXPECT_GE(Psnr(exported, expected, true), 34.0) << "a bar left at an edge";
        }
    }
}

TEST_P(TPhotoExportCropTest, RegionOutsideTheSlotIsExportedWhole)
{
    // Photo 1 reaches past the slot's right edge, photo 2 below its bottom; photo 3 is fine.
    WriteImages(TPhotoDevice::pdTouch, 640, 480,
                {{1, 300, 0, 400, 480}, {2, 0, 10, 640, 480}, {3, 120, 0, 400, 480}},
                [this](const TImage& ASlot) { return EncodeRgb16(ASlot, Masks()); });
    TIpodPhotoDb& db = Load();

    EXPECT_EQ(db.ExportPhotos(), 3);
    for (const std::uint32_t id : {1u, 2u}) {
        const TImage exported = Exported(id);
        EXPECT_EQ(exported.Width(), 640);
        EXPECT_EQ(exported.Height(), 480);
    }
    EXPECT_EQ(Exported(3).Width(), 400);
    EXPECT_NE(db.Log().find("\r\n1.jpg: picture of 400 x 480 at 300, 0 does not fit its 640 x 480 slot, "
                            "exported whole"),
              std::string::npos)
        << db.Log();
    EXPECT_EQ(CountOf(db.Log(), "exported whole"), 2);
}

TEST_P(TPhotoExportCropTest, StoredJpegThatCannotBeDecodedIsWrittenAsStored)
{
    const std::string stored = "not a JPEG at all";
    WriteImages(TPhotoDevice::pdJpeg, 640, 480, {{4, 120, 0, 400, 480}},
                [&](const TImage&) { return stored; });
    TIpodPhotoDb& db = Load();

    EXPECT_EQ(db.ExportPhotos(), 1);
    EXPECT_EQ(ReadFileText(Out("4.jpg")), stored);
    EXPECT_EQ(db.Log(), "\r\n4.jpg: stored JPEG cannot be decoded, written as stored");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TPhotoExportCropTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
