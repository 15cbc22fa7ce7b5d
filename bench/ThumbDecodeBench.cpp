// Thumbnail decoding on one thread, as the export and the preview loader run it: each export
// picture decoded from the work stream and encoded as JPEG with one reused encoder, and 10,000
// previews read from one open thumbnail file of a classic iPod and decoded.
#include "core/common/Jpeg.h"
#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"
#include "core/photo/ThumbDecoders.h"
#include "support/DeviceTreeWriter.h"
#include "support/SimSession.h"
#include "support/ThumbEncoders.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace melodrift {
namespace {

using namespace thumbdecode;

constexpr int cPreviewCount = 10'000;
constexpr int cPreviewSide = 64;
constexpr std::uint32_t cPreviewBytes = cPreviewSide * cPreviewSide * 2;
constexpr int cDistinctPreviews = 16;

void Refill(TMemoryStream& AStream, const std::string& ABytes)
{
    AStream.Clear();
    AStream.Write(ABytes.data(), ABytes.size());
    AStream.SetPosition(0);
}

// Format 1019: two UYVY fields into 704 x 480, resampled to 640 x 480, encoded.
void BM_ExportUyvy(benchmark::State& AState)
{
    TIpodPhotoDb db(nullptr, false);
    db.FExportInfo = TPhotoInfo{1019, static_cast<std::int32_t>(cUyvyPictureBytes), 720, 480, 1, false, ""};
    const std::string bytes = test::EncodeUyvyInterlaced(test::MakeTestPicture(cUyvyWidth, cUyvyHeight));
    TImage field(cUyvyOutWidth, cUyvyHeight);
    TImage picture(cUyvyExportWidth, cUyvyHeight);
    TJpegEncoder encoder;
    std::vector<std::uint8_t> jpeg;
    for (auto _ : AState) {
        Refill(db.FStream, bytes);
        db.DecodeUyvyField(0, field);
        db.DecodeUyvyField(1, field);
        TIpodPhotoDb::ResampleBilinear(field, picture);
        if (!encoder.Encode(picture, jpeg))
            AState.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(jpeg.data());
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_ExportUyvy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Format 1067: planar YUV 4:2:0 into 720 x 480, encoded.
void BM_ExportYuv420(benchmark::State& AState)
{
    TIpodPhotoDb db(nullptr, false);
    db.FExportInfo = TPhotoInfo{1067, static_cast<std::int32_t>(cYuv420PictureBytes), 720, 480, 1, false, ""};
    const std::string bytes = test::EncodeYuv420Planar(test::MakeTestPicture(cYuv420Width, cYuv420Height));
    TImage picture(cYuv420Width, cYuv420Height);
    TJpegEncoder encoder;
    std::vector<std::uint8_t> jpeg;
    for (auto _ : AState) {
        Refill(db.FStream, bytes);
        db.DecodeYuv420(picture);
        if (!encoder.Encode(picture, jpeg))
            AState.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(jpeg.data());
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_ExportYuv420)->Unit(benchmark::kMillisecond)->UseRealTime();

// Format 1024 on a classic iPod: 320 x 240 RGB565 behind the export header, encoded.
void BM_ExportRgb565(benchmark::State& AState)
{
    TIpodPhotoDb db(nullptr, false);
    db.FExportInfo = TPhotoInfo{1024, 320 * 240 * 2, 320, 240, 1, false, ""};
    db.MakeBmpHeader(false);
    const std::string bytes = std::string(db.FBmpHeader.begin(), db.FBmpHeader.end()) +
                              test::EncodeRgb565(test::MakeTestPicture(320, 240));
    TImage picture;
    TJpegEncoder encoder;
    std::vector<std::uint8_t> jpeg;
    for (auto _ : AState) {
        Refill(db.FStream, bytes);
        if (!db.DecodeRgb16(picture) || !encoder.Encode(picture, jpeg))
            AState.SkipWithError("decoding or encoding failed");
        benchmark::DoNotOptimize(jpeg.data());
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_ExportRgb565)->Unit(benchmark::kMillisecond)->UseRealTime();

// A classic iPod whose preview file F1066_1.ithmb holds 10,000 RGB565 pictures of 64 x 64.
struct TPreviewTree
{
    TPreviewTree()
    {
        test::TDeviceTreeWriter tree(Dir.Sub("ipod"), false);
        tree.MakeSkeleton();
        std::vector<std::string> distinct;
        distinct.reserve(cDistinctPreviews);
        for (int i = 0; i < cDistinctPreviews; ++i)
            distinct.push_back(test::EncodeRgb565(
                test::MakeTestPicture(cPreviewSide, cPreviewSide, static_cast<std::uint32_t>(i + 1))));
        std::string file;
        file.reserve(static_cast<std::size_t>(cPreviewCount) * cPreviewBytes);
        for (int i = 0; i < cPreviewCount; ++i)
            file += distinct[static_cast<std::size_t>(i % cDistinctPreviews)];
        tree.WriteFile("Photos/Thumbs/F1066_1.ithmb", file);
    }
    test::TTempDir Dir;
};

// The preview loader's loop: header once, then per photo one positioned read appended after
// the header in the emptied stream, and the decode into the photo's preview.
void BM_Previews10000(benchmark::State& AState)
{
    static TPreviewTree tree;
    test::TClassicSession classic(tree.Dir.Sub("ipod"));
    TIpodDevice& session = *classic.Session;
    TIpodPhotoDb db(&session, false);
    db.FThumbInfo =
        TPhotoInfo{1066, static_cast<std::int32_t>(cPreviewBytes), cPreviewSide, cPreviewSide, 1, false, ""};
    std::vector<TImage> previews(cPreviewCount);
    for (auto _ : AState) {
        db.MakeBmpHeader(true);
        if (!session.OpenThumbFile("F1066_1", cPreviewBytes)) {
            AState.SkipWithError("the thumbnail file did not open");
            break;
        }
        for (int i = 0; i < cPreviewCount; ++i) {
            db.FStream.Clear();
            db.FStream.Write(db.FBmpHeader.data(), db.FBmpHeader.size());
            if (!session.ReadThumbData(cPreviewBytes, db.FStream,
                                       static_cast<std::int64_t>(i) * cPreviewBytes) ||
                !db.DecodeRgb16(previews[static_cast<std::size_t>(i)])) {
                AState.SkipWithError("a preview did not decode");
                break;
            }
        }
        session.CloseThumbFile();
    }
    AState.counters["previews"] = cPreviewCount;
}
BENCHMARK(BM_Previews10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace melodrift
