// Reading the SQLite music libraries of a large device: a MediaLibrary.sqlitedb of 100,000 items
// in 1,000 playlists, and an itdb trio of 50,000 tracks. Each iteration reads into a fresh
// library object, as a load does; the target for both is well under a second.
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/SqliteLibraryWriter.h"

#include <benchmark/benchmark.h>

namespace melodrift {
namespace {

constexpr int cMediaItems = 100000;
constexpr int cMediaPlayLists = 1000;
constexpr int cItdbTracks = 50000;
constexpr int cItdbPlayLists = 200;
constexpr int cEntries = 100;

struct TBenchLibraries
{
    TBenchLibraries()
    {
        test::WriteMediaLibrary(MediaLibrary(),
                                test::MakeMediaLibrary(cMediaItems, cMediaPlayLists, cEntries));
        test::WriteItdbTrio(Dir.Path(), test::MakeItdbLibrary(cItdbTracks, cItdbPlayLists, cEntries));
    }
    std::string MediaLibrary() const { return Dir.Sub("MediaLibrary.sqlitedb"); }
    test::TTempDir Dir;
};

TBenchLibraries& Libraries()
{
    static TBenchLibraries libraries;
    return libraries;
}

void BM_ReadMediaLibrary(benchmark::State& AState)
{
    const std::string path = Libraries().MediaLibrary();
    for (auto _ : AState) {
        TIpodMusicDb music(nullptr);
        if (music.ReadMediaLibrary(path) != cMediaItems || music.PlayLists().Count() != cMediaPlayLists + 1)
            AState.SkipWithError("unexpected library");
    }
    AState.SetItemsProcessed(AState.iterations() * cMediaItems);
}
BENCHMARK(BM_ReadMediaLibrary)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ReadItdbTrio(benchmark::State& AState)
{
    const std::string folder = Libraries().Dir.Path();
    for (auto _ : AState) {
        TIpodMusicDb music(nullptr);
        const int tracks = music.ReadItdbLibrary(folder + "/Library.itdb");
        const bool located = music.ReadItdbLocations(folder + "/Locations.itdb");
        const bool rated = music.ReadItdbStats(folder + "/Dynamic.itdb");
        if (tracks != cItdbTracks || !located || !rated || music.Tracks().CheckedCount() != cItdbTracks)
            AState.SkipWithError("unexpected library");
    }
    AState.SetItemsProcessed(AState.iterations() * cItdbTracks);
}
BENCHMARK(BM_ReadItdbTrio)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace
} // namespace melodrift
