// JPEG writing (baseline, quality 90, 24-bit), reading whole and scaled, and refusing bad data
// without leaving the function.
#include "core/common/Jpeg.h"

#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"
#include "support/ThumbEncoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace melodrift::test {
namespace {

using TBytes = std::vector<std::uint8_t>;

// One marker segment as read from the header: Marker is the byte after 0xFF, so a frame header has
// Marker 0xC0 and its sample precision in Body[0].
struct TSegment
{
    std::uint8_t Marker = 0;
    TBytes Body; // without the marker and the length
};

// The marker segments before the first scan.
std::vector<TSegment> HeaderSegments(const TBytes& AJpeg)
{
    std::vector<TSegment> segments;
    // A buffer that does not open with the start-of-image marker 0xFF 0xD8 yields no segments, so
    // later checks on the list fail rather than read junk.
    if (AJpeg.size() < 2 || AJpeg[0] != 0xFF || AJpeg[1] != 0xD8)
        return segments;
    std::size_t pos = 2;
    // Each step needs four bytes (0xFF, the marker, two length bytes), and the walk stops at the
    // first position that does not hold 0xFF.
    while (pos + 4 <= AJpeg.size() && AJpeg[pos] == 0xFF) {
        // The length is big-endian and counts its own two bytes but not the marker: a quantisation
        // segment at pos 2 with length 0x0043 = 67 has a 65-byte body from pos 6 to 70, and the
        // next segment starts at 2 + 2 + 67 = 71.
        const std::size_t length = static_cast<std::size_t>(AJpeg[pos + 2]) << 8 | AJpeg[pos + 3];
        // A length under 2 cannot cover itself, and one running past the buffer would read out of
        // range; either ends the walk with the segments found so far.
        if (length < 2 || pos + 2 + length > AJpeg.size())
            break;
        segments.push_back(
            {AJpeg[pos + 1], TBytes(AJpeg.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                    AJpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length))});
        // The start-of-scan segment is kept as the last entry, because entropy-coded data follows
        // it and cannot be walked as segments.
        if (AJpeg[pos + 1] == 0xDA)
            break;
        pos += 2 + length;
    }
    return segments;
}

// The quantisation tables, by table number, values sorted (their order in the file is zigzag).
std::map<int, std::vector<int>> QuantTables(const std::vector<TSegment>& ASegments)
{
    std::map<int, std::vector<int>> tables;
    for (const TSegment& s : ASegments) {
        if (s.Marker != 0xDB)
            continue;
        // One quantisation segment may carry several tables back to back, each 65 bytes: a byte
        // with the precision in the high nibble and the table number in the low one, then 64
        // one-byte values; a trailing part shorter than 65 bytes is ignored.
        for (std::size_t pos = 0; pos + 65 <= s.Body.size(); pos += 65) {
            // Precision 1 would mean 16-bit entries and 129-byte tables, which this 65-byte stride
            // would misread, so the expectation flags it.
            EXPECT_EQ(s.Body[pos] >> 4, 0) << "8-bit tables in a baseline file";
            std::vector<int> values(s.Body.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                                    s.Body.begin() + static_cast<std::ptrdiff_t>(pos + 65));
            std::sort(values.begin(), values.end());
            // Sorting makes the comparison independent of zigzag or row order; a later table with
            // the same number replaces an earlier one.
            tables[s.Body[pos] & 0x0F] = values;
        }
    }
    return tables;
}

// The example tables of the JPEG standard scaled as libjpeg scales them for a quality.
std::vector<int> ScaledTable(const int (&ABase)[64], int AQuality)
{
    // Qualities below 50 scale by 5000 / quality percent, the rest by 200 - 2 * quality: quality
    // 90 gives 20, so the luma entry 16 becomes (16 * 20 + 50) / 100 = 3 and the chroma entry 99
    // becomes 20.
    const int scale = AQuality < 50 ? 5000 / AQuality : 200 - 2 * AQuality;
    std::vector<int> values;
    for (int v : ABase)
        values.push_back(std::clamp((v * scale + 50) / 100, 1, 255));
    std::sort(values.begin(), values.end());
    return values;
}

// Entries are listed in row order; ScaledTable sorts them, so only the set of values takes part in
// the comparison.
constexpr int cLumaTable[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int cChromaTable[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// JPEG files our encoder does not make, written with libjpeg itself.
TBytes EncodeOther(const TImage& AImage, J_COLOR_SPACE ASpace, bool AProgressive, int AQuality = 75,
                   bool AFullChroma = false)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // Errors go to libjpeg's standard error manager; no recovery point is set up here.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates and grows the output buffer itself and reports its address and
    // length through buffer and size once compression finishes.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(AImage.Width());
    info.image_height = static_cast<JDIMENSION>(AImage.Height());
    info.in_color_space = ASpace;
    // The component count must match in_color_space: 1 for grey, 4 for CMYK, 3 for RGB.
    info.input_components = ASpace == JCS_GRAYSCALE ? 1 : ASpace == JCS_CMYK ? 4 : 3;
    // jpeg_set_defaults picks the file's colour space and sampling from in_color_space, so it must
    // follow the lines above; the quality and progression calls then override its tables and scan
    // script.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, AQuality, TRUE);
    // The defaults sample luma 2x2 and both chroma components 1x1; setting component 0 to 1x1 as
    // well gives 4:4:4 instead of 4:2:0.
    if (AFullChroma)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (AProgressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Source rows are read as three bytes a pixel, and each output sample copies channel min(c,
    // 2): a grey file takes the first byte, and a CMYK pixel (r, g, b) is written as (r, g, b, b).
    std::vector<std::uint8_t> row(static_cast<std::size_t>(AImage.Width() * info.input_components));
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* src = AImage.Row(static_cast<int>(info.next_scanline));
        for (int x = 0; x < AImage.Width(); ++x)
            for (int c = 0; c < info.input_components; ++c)
                row[static_cast<std::size_t>(x) * static_cast<std::size_t>(info.input_components) +
                    static_cast<std::size_t>(c)] = src[3 * x + std::min(c, 2)];
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the buffer from jpeg_mem_dest is released with free, which
    // falls to the caller after compression.
    TBytes out(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&info);
    return out;
}

TEST(TJpegTest, WritesBaselineAtQuality90)
{
    const TImage picture = MakeTestPicture(320, 240, 3);
    TBytes jpeg;
    ASSERT_TRUE(EncodeJpeg(picture, jpeg));
    ASSERT_GT(jpeg.size(), 4u);
    // A complete file ends with the end-of-image marker 0xFF 0xD9.
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    const std::vector<TSegment> segments = HeaderSegments(jpeg);
    int frames = 0;
    for (const TSegment& s : segments) {
        // Any other start of frame (extended, progressive, lossless, arithmetic) is not baseline.
        if (s.Marker >= 0xC1 && s.Marker <= 0xCF && s.Marker != 0xC4 && s.Marker != 0xC8 && s.Marker != 0xCC)
            ADD_FAILURE() << "frame marker " << std::hex << int(s.Marker);
        // Only the baseline start of frame 0xC0 is inspected; in the range checked above, 0xC4,
        // 0xC8 and 0xCC are Huffman tables, a reserved code and arithmetic conditioning, not
        // frames.
        if (s.Marker != 0xC0)
            continue;
        ++frames;
        ASSERT_GE(s.Body.size(), 6u);
        EXPECT_EQ(s.Body[0], 8) << "8-bit samples";
        // The frame body is the precision, then height and width as big-endian pairs, then the
        // component count and three bytes per component.
        EXPECT_EQ(s.Body[1] << 8 | s.Body[2], 240);
        EXPECT_EQ(s.Body[3] << 8 | s.Body[4], 320);
        EXPECT_EQ(s.Body[5], 3) << "three colour components";
        // Each component: id, sampling factors (high nibble across, low nibble down), table.
        for (std::size_t c = 0; c < 3 && 6 + 3 * c + 2 < s.Body.size(); ++c)
            EXPECT_EQ(s.Body[6 + 3 * c + 1], 0x11) << "component " << c << " not subsampled (4:4:4)";
    }
    EXPECT_EQ(frames, 1);
    ASSERT_FALSE(segments.empty());
    // HeaderSegments stops at the scan header, so a walk that ended early would not end with 0xDA.
    EXPECT_EQ(segments.back().Marker, 0xDA);

    // Quality 90 scales the standard's example tables to a fifth.
    const std::map<int, std::vector<int>> tables = QuantTables(segments);
    // Two tables are expected: number 0 for luma and number 1 shared by both chroma components.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables.at(0), ScaledTable(cLumaTable, 90));
    EXPECT_EQ(tables.at(1), ScaledTable(cChromaTable, 90));

    // And the picture comes back closer than at quality 85 and less close than at 95, both
    // 4:4:4, and closer than libjpeg's default 4:2:0 at the same quality.
    TImage decoded;
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded));
    EXPECT_EQ(decoded.Width(), 320);
    EXPECT_EQ(decoded.Height(), 240);
    const double error = MeanChannelDifference(decoded, picture);
    EXPECT_LT(error, 1.5);
    // Each reference is libjpeg's own baseline RGB file at the given quality, decoded through the
    // same DecodeJpeg, so only the encoding differs.
    const auto errorAt = [&](int AQuality, bool AFullChroma) {
        const TBytes other = EncodeOther(picture, JCS_RGB, false, AQuality, AFullChroma);
        TImage back;
        EXPECT_TRUE(DecodeJpeg(other.data(), other.size(), back));
        return MeanChannelDifference(back, picture);
    };
    EXPECT_LT(error, errorAt(85, true));
    EXPECT_GT(error, errorAt(95, true));
    // With AFullChroma false the reference keeps libjpeg's 2x2 luma sampling at the same quality,
    // so the gap comes from chroma subsampling.
    EXPECT_LT(error, errorAt(90, false));
}

TEST(TJpegTest, RoundTripsOfAnySize)
{
    struct TCase
    {
        int Width, Height;
    };
    // Sizes below one block and sides that are not multiples of 8 or 16 exercise partial blocks at
    // the right and bottom edges.
    const TCase cases[] = {{1, 1}, {17, 3}, {3, 17}, {641, 479}, {704, 480}};
    TJpegEncoder encoder; // one encoder for all, as an export keeps it
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        const TImage picture = MakeSolidPicture(c.Width, c.Height, 200, 40, 90);
        TBytes jpeg;
        ASSERT_TRUE(encoder.Encode(picture, jpeg));
        TBytes fresh;
        ASSERT_TRUE(EncodeJpeg(picture, fresh));
        // Byte equality with a fresh encoder shows that no state from one picture leaks into the
        // next.
        EXPECT_EQ(jpeg, fresh) << "a reused encoder writes what a new one writes";
        TImage decoded;
        ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded));
        EXPECT_LE(MaxChannelDifference(decoded, picture), 3);
    }
    // The output starts non-empty so that the refusal of an empty image can be seen to clear it.
    TBytes jpeg{1, 2, 3};
    EXPECT_FALSE(encoder.Encode(TImage(), jpeg));
    EXPECT_TRUE(jpeg.empty());
    ASSERT_TRUE(encoder.Encode(MakeSolidPicture(8, 8, 1, 2, 3), jpeg)) << "usable after a refusal";
}

// Previews decode at an eighth of the size (libjpeg rounds up) and keep their colours.
TEST(TJpegTest, ScaledDecoding)
{
    struct TCase
    {
        int Width, Height, Denom, OutWidth, OutHeight;
    };
    // Output sizes round up: 1001 / 8 = 125.125 gives 126, 999 / 8 gives 125, and 5 / 8 gives 1.
    const TCase cases[] = {
        {640, 480, 8, 80, 60},    {1001, 999, 8, 126, 125},  {1001, 999, 4, 251, 250},
        {1001, 999, 2, 501, 500}, {1001, 999, 1, 1001, 999}, {5, 5, 8, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " / " << c.Denom);
        TBytes jpeg;
        ASSERT_TRUE(EncodeJpeg(MakeSolidPicture(c.Width, c.Height, 30, 160, 220), jpeg));
        TImage decoded;
        ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded, c.Denom));
        EXPECT_EQ(decoded.Width(), c.OutWidth);
        EXPECT_EQ(decoded.Height(), c.OutHeight);
        EXPECT_LE(MaxChannelDifference(decoded, MakeSolidPicture(c.OutWidth, c.OutHeight, 30, 160, 220)), 3);
    }
    TBytes jpeg;
    ASSERT_TRUE(EncodeJpeg(MakeSolidPicture(16, 16, 0, 0, 0), jpeg));
    // Zero, a denominator that is not a power of two, 16 and a negative one are each refused and
    // clear the 2x2 picture passed in.
    for (int denom : {0, 3, 16, -8}) {
        TImage decoded(2, 2);
        EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded, denom)) << denom;
        EXPECT_TRUE(decoded.Empty());
    }
}

// Camera pictures come in more forms than the export writes.
TEST(TJpegTest, ReadsProgressiveAndGreyRefusesCmyk)
{
    const TImage picture = MakeTestPicture(96, 64, 2);
    TImage decoded;
    const TBytes progressive = EncodeOther(picture, JCS_RGB, true);
    ASSERT_TRUE(DecodeJpeg(progressive.data(), progressive.size(), decoded));
    EXPECT_LT(MeanChannelDifference(decoded, picture), 3.0);
    ASSERT_TRUE(DecodeJpeg(progressive.data(), progressive.size(), decoded, 8));
    // An eighth of the 96-pixel width, 96 / 8 = 12.
    EXPECT_EQ(decoded.Width(), 12);

    const TImage grey = MakeSolidPicture(40, 30, 77, 77, 77);
    const TBytes greyJpeg = EncodeOther(grey, JCS_GRAYSCALE, false);
    ASSERT_TRUE(DecodeJpeg(greyJpeg.data(), greyJpeg.size(), decoded));
    // The grey file is compared with the three-channel grey picture it came from, so each decoded
    // channel must be within 1 of 77.
    EXPECT_LE(MaxChannelDifference(decoded, grey), 1);

    // The CMYK file holds 77 in all four channels, since EncodeOther repeats the last source byte.
    const TBytes cmyk = EncodeOther(grey, JCS_CMYK, false);
    EXPECT_FALSE(DecodeJpeg(cmyk.data(), cmyk.size(), decoded));
    EXPECT_TRUE(decoded.Empty());
}

// A progressive picture keeps the coefficients of the whole picture inside libjpeg at any
// scale; past the memory limit it is refused, while a baseline one decodes in a few rows.
TEST(TJpegTest, MemoryLimitRefusesLargeProgressivePictures)
{
    const TImage picture = MakeTestPicture(512, 512, 3);
    const TBytes progressive = EncodeOther(picture, JCS_RGB, true);
    const TBytes baseline = EncodeOther(picture, JCS_RGB, false);
    // At EncodeOther's default 4:2:0 a 512 x 512 picture has 512 * 512 + 2 * 256 * 256 = 393216
    // coefficients, 786432 bytes at two bytes each, three times this 262144-byte limit.
    constexpr std::size_t cSmallLimit = 256 * 1024;
    TImage decoded;
    EXPECT_TRUE(DecodeJpeg(progressive.data(), progressive.size(), decoded, 8));
    // The call above without a limit shows the file itself decodes; here only the limit makes it
    // fail, and the picture is left empty.
    EXPECT_FALSE(DecodeJpeg(progressive.data(), progressive.size(), decoded, 8, cSmallLimit));
    EXPECT_TRUE(decoded.Empty());
    EXPECT_TRUE(DecodeJpeg(baseline.data(), baseline.size(), decoded, 8, cSmallLimit));
    EXPECT_EQ(decoded.Width(), 64);

    // A few bytes of header claiming 11585 x 11585 pixels: refused at once, not a gigabyte
    // allocated for the preview.
    const TBytes small = EncodeOther(MakeTestPicture(16, 16), JCS_RGB, true);
    TBytes huge = small;
    // 0xFF 0xC2 starts a progressive frame; after the marker, two length bytes and the precision
    // byte, offsets 5-6 hold the height and 7-8 the width, both set to 11585 = 0x2D41, and the i +
    // 9 bound keeps offset 8 inside the buffer.
    for (std::size_t i = 0; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
            huge[i + 5] = huge[i + 7] = 11585 >> 8;
            huge[i + 6] = huge[i + 8] = 11585 & 0xFF;
            break;
        }
    }
    // Inequality proves the marker was found and the size written.
    ASSERT_NE(huge, small);
    EXPECT_FALSE(DecodeJpeg(huge.data(), huge.size(), decoded, 8));
}

// Keeps the first ACount bytes, or all of them when ACount exceeds the size.
TBytes Cut(const TBytes& AData, std::size_t ACount)
{
    return TBytes(AData.begin(), AData.begin() + static_cast<std::ptrdiff_t>(std::min(ACount, AData.size())));
}

// Bad data gives false and an empty picture: libjpeg's errors neither exit nor escape.
TEST(TJpegTest, BadDataIsRefused)
{
    TBytes good;
    ASSERT_TRUE(EncodeJpeg(MakeTestPicture(64, 48), good));
    // Offset 0 holds the start-of-image marker, so sofAt staying 0 means no 0xC0 frame was found,
    // which the assertion below rejects.
    std::size_t sofAt = 0;
    for (std::size_t i = 0; i + 1 < good.size() && sofAt == 0; ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xC0)
            sofAt = i;
    ASSERT_NE(sofAt, 0u);
    // Overwrites the frame's height (offsets 5-6) and width (7-8), big-endian, in a copy of the
    // good file, so each such case changes only the declared size.
    const auto withSize = [&](std::uint16_t AWidth, std::uint16_t AHeight) {
        TBytes data = good;
        data[sofAt + 5] = static_cast<std::uint8_t>(AHeight >> 8);
        data[sofAt + 6] = static_cast<std::uint8_t>(AHeight);
        data[sofAt + 7] = static_cast<std::uint8_t>(AWidth >> 8);
        data[sofAt + 8] = static_cast<std::uint8_t>(AWidth);
        return data;
    };
    const std::string text = "not a picture at all";
    struct TCase
    {
        const char* Name;
        TBytes Data;
    };
    // Each case is a prefix, a foreign format or a header with an impossible size, and the 2x2
    // picture handed to each call must come back empty.
    const TCase cases[] = {
        {"empty", {}},
        {"start of image only", {0xFF, 0xD8, 0xFF}},
        {"text", TBytes(text.begin(), text.end())},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}},
        {"start of image and noise", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
        {"header cut", Cut(good, sofAt + 6)},
        {"cut before the scan", Cut(good, sofAt + 30)},
        {"cut in the middle of the scan", Cut(good, good.size() / 2)},
        {"end of image missing", Cut(good, good.size() - 2)},
        {"scan cut short by the end marker", [&] {
             TBytes cut = Cut(good, good.size() * 2 / 3);
             cut.insert(cut.end(), {0xFF, 0xD9});
             return cut;
         }()},
        {"width 0", withSize(0, 48)},
        {"height 0", withSize(64, 0)},
        {"larger than allowed", withSize(65000, 65000)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TImage decoded(2, 2);
        EXPECT_FALSE(DecodeJpeg(c.Data.data(), c.Data.size(), decoded));
        EXPECT_TRUE(decoded.Empty());
    }
    TImage decoded;
    // A null pointer with a nonzero length is refused like bad data.
    EXPECT_FALSE(DecodeJpeg(nullptr, 100, decoded));

    // Damaged entropy data: whatever libjpeg makes of it, the call returns.
    for (std::size_t step : {std::size_t{7}, std::size_t{31}, std::size_t{101}}) {
        TBytes damaged = good;
        // Every step-th byte from sofAt + 200 is flipped, stopping before the last two, so the
        // bytes before that start and the final end-of-image marker stay intact.
        for (std::size_t i = sofAt + 200; i < damaged.size() - 2; i += step)
            damaged[i] ^= 0x5A;
        // Either outcome is allowed, but a success must carry the frame's 64 x 48 size and a
        // failure an empty picture.
        if (DecodeJpeg(damaged.data(), damaged.size(), decoded)) {
            EXPECT_EQ(decoded.Width(), 64);
            EXPECT_EQ(decoded.Height(), 48);
        } else {
            EXPECT_TRUE(decoded.Empty());
        }
    }
    // A good decode after the failures shows that none of them leaves state behind for the next
    // call.
    ASSERT_TRUE(DecodeJpeg(good.data(), good.size(), decoded)) << "good data after bad";
}

class TJpegFileTest : public testing::Test
{
protected:
    // Each test gets its own temporary folder, FTemp.
    TTempDir FTemp;
};

// Files are written whole under their final name or not at all, and never replace a file.
TEST_F(TJpegFileTest, WritesAtomicallyWithoutReplacing)
{
    const TImage picture = MakeTestPicture(120, 80, 6);
    TBytes expected;
    ASSERT_TRUE(EncodeJpeg(picture, expected));
    const std::string target = FTemp.Sub("123.jpg");
    TJpegEncoder encoder;
    // Zero means success, and the file must hold exactly the bytes EncodeJpeg makes for the same
    // picture.
    ASSERT_EQ(encoder.WriteFile(picture, target), 0);
    const std::string written = ReadFileText(target);
    EXPECT_EQ(written, std::string(expected.begin(), expected.end()));

    // An existing name gives EEXIST, and its content stays byte for byte.
    EXPECT_EQ(WriteJpegFile(MakeSolidPicture(8, 8, 1, 1, 1), target), EEXIST);
    EXPECT_EQ(ReadFileText(target), written);
    EXPECT_EQ(encoder.WriteFile(TImage(), FTemp.Sub("empty.jpg")), EINVAL);
    EXPECT_EQ(WriteJpegFile(picture, FTemp.Sub("missing/1.jpg")), ENOENT);
    // Only the first file remains after the refusals, so no failed write leaves a temporary
    // behind.
    EXPECT_EQ(ListNames(FTemp.Path()), std::vector<std::string>{"123.jpg"});
}

} // namespace
} // namespace melodrift::test
