// Loading a large Photo Database from a classic iPod: 20,000 images of an iPod classic's four
// picture formats and 200 albums of 100 photos, read through the device session as the loader
// reads it. Only the database is written; the reader never opens a thumbnail file.
#include "core/photo/IpodPhotoDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/SimSession.h"

#include <benchmark/benchmark.h>

#include <string>

namespace melodrift {
namespace {

constexpr std::uint32_t cImageCount = 20'000;
constexpr std::uint32_t cAlbumCount = 200;
constexpr std::uint32_t cPhotosPerAlbum = 100;
constexpr std::uint32_t cFirstId = 0x64;

struct TPhotoLibraryTree
{
    TPhotoLibraryTree()
    {
        test::TDeviceTreeWriter tree(Dir.Sub("ipod"), false);
        tree.MakeSkeleton();
        test::TPhotoDbWriter writer;
        writer.WriteThumbFiles = false;
        writer.Images().reserve(cImageCount);
        for (std::uint32_t i = 0; i < cImageCount; ++i) {
            test::TPhotoDbImage& image = writer.AddDeviceImage(cFirstId + i, test::TPhotoDevice::pdClassic);
            // A real library spreads its pictures over several files.
            for (test::TPhotoDbChild& child : image.Children)
                child.FileIndex = static_cast<std::int32_t>(1 + i / 2000);
        }
        writer.AddAlbum("Photo Library");
        std::uint32_t seed = 12345;
        for (std::uint32_t a = 0; a < cAlbumCount; ++a) {
            test::TPhotoDbAlbum& album = writer.AddAlbum("Album " + std::to_string(a));
            for (std::uint32_t k = 0; k < cPhotosPerAlbum; ++k) {
                seed = seed * 1664525u + 1013904223u;
                album.ImageIds.push_back(cFirstId + seed % cImageCount);
            }
        }
        writer.WriteTo(tree);
    }
    test::TTempDir Dir;
};

TPhotoLibraryTree& Library()
{
    static TPhotoLibraryTree library;
    return library;
}

void BM_ReadPhotoDatabase(benchmark::State& AState)
{
    test::TClassicSession classic(Library().Dir.Sub("ipod"));
    for (auto _ : AState) {
        TIpodPhotoDb db(classic.Session.get(), false);
        if (!db.ReadPhotoDatabase() || db.Photos().Count() != static_cast<int>(cImageCount) ||
            db.Albums().Count() != static_cast<int>(cAlbumCount + 1) ||
            db.Albums().Items(1).FCount != static_cast<std::int32_t>(cPhotosPerAlbum))
            AState.SkipWithError("the library did not load whole");
        benchmark::DoNotOptimize(db.Photos().CheckedSize());
    }
    AState.counters["images"] = cImageCount;
}
BENCHMARK(BM_ReadPhotoDatabase)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace melodrift
