// Copy throughput of the device session: a classic iPod folder and a simulated iOS device,
// beside a plain local file copy of the same bytes as the yardstick.
#include "core/common/FileUtil.h"
#include "core/device/IpodDevice.h"
#include "support/DeviceTreeWriter.h"
#include "support/SimSession.h"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace melodrift {
namespace {

// 64 MiB (64 << 20 = 67,108,864 bytes). The same size is written into both trees and used in every
// throughput figure.
constexpr std::size_t cFileSize = 64u << 20;

// Holds one temporary directory with two device folders: "classic" with the iPod_Control layout,
// and "ios" with the iTunes_Control layout. Each folder has one 64 MiB file.
struct TBenchTree
{
    TBenchTree()
    {
        test::TDeviceTreeWriter classic(Dir.Sub("classic"), false);
        classic.MakeSkeleton();
        classic.WriteFileOfSize("iPod_Control/Music/F00/BIG.mp3", cFileSize);
        test::TDeviceTreeWriter ios(Dir.Sub("ios"), true);
        ios.MakeSkeleton();
        ios.WriteFileOfSize("iTunes_Control/Music/F00/BIG.m4a", cFileSize);
    }
    test::TTempDir Dir;
};

// The function-local static is built on the first call only. So the 128 MiB of sample files are
// written once per process, and all three benchmarks read the same files.
TBenchTree& Tree()
{
    static TBenchTree tree;
    return tree;
}

void BM_LocalCopyYardstick(benchmark::State& AState)
{
    const std::string source = Tree().Dir.Sub("classic/iPod_Control/Music/F00/BIG.mp3");
    const std::string dest = Tree().Dir.Sub("plain.mp3");
    for (auto _ : AState) {
        // The removal is inside the timed loop, so its cost counts in every iteration just as it
        // does in the two device benchmarks.
        std::remove(dest.c_str());
        if (CopyLocalFile(source, dest, true) != 0)
            AState.SkipWithError("copy failed");
    }
    // Bytes are iterations × 64 MiB. For example, 10 iterations report 671,088,640 bytes.
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * cFileSize));
}
BENCHMARK(BM_LocalCopyYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicCopyLocation(benchmark::State& AState)
{
    test::TClassicSession classic(Tree().Dir.Sub("classic"));
    const std::string dest = Tree().Dir.Sub("classic-copy.mp3");
    for (auto _ : AState) {
        std::remove(dest.c_str());
        // The source is named as a colon-separated device location. It is the same file that
        // BM_LocalCopyYardstick reads by path.
        if (classic.Session->CopyLocation(":iPod_Control:Music:F00:BIG.mp3", dest) != 0)
            AState.SkipWithError("copy failed");
    }
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * cFileSize));
}
BENCHMARK(BM_ClassicCopyLocation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IosCopyLocation(benchmark::State& AState)
{
    test::TSimSession ios(Tree().Dir.Sub("ios"));
    const std::string dest = Tree().Dir.Sub("ios-copy.m4a");
    for (auto _ : AState) {
        std::remove(dest.c_str());
        if (ios.Session->CopyLocation(":iTunes_Control:Music:F00:BIG.m4a", dest) != 0)
            AState.SkipWithError("copy failed");
    }
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * cFileSize));
}
BENCHMARK(BM_IosCopyLocation)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace melodrift
