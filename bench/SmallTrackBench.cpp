// Transfers of many small tracks (4 KB each, as a large library's per-file costs show them) from
// a classic sample device folder to a folder on the same disk, beside `cp -r` of the same files
// for a first copy and beside an `rsync -a` that finds nothing to do for a repeated transfer,
// both timed in the same repetition (the "ratio" counter is ours over theirs).
// Every 100th track is titled "Intro", so titles shared by hundreds of tracks are in the walk.
// Arguments: tracks, organisation style (0 artist/album folders, 1 titles in one folder, 2 to 7
// the composed names in one folder; the repeated transfer runs every style). 100,000 tracks
// take long to set up: pick them alone with --benchmark_filter=/100000. With MELODRIFT_BENCH_SAMPLES
// set to a folder, each sample device is kept there (small-<tracks>/ipod) and reused by later runs,
// and can be given to melodrift-cli for profiling.
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace melodrift {
namespace {

constexpr std::size_t cTrackSize = 4096;

void RemoveTree(const std::string& APath)
{
    std::error_code ec;
    std::filesystem::remove_all(APath, ec);
}

struct TSmallSample
{
    explicit TSmallSample(int ATracks) : Tracks(ATracks)
    {
        if (const char* kept = std::getenv("MELODRIFT_BENCH_SAMPLES"); kept != nullptr && *kept != '\0')
            KeptRoot = std::string(kept) + "/small-" + std::to_string(ATracks);
        const std::string done = KeptRoot + "/complete";
        if (!KeptRoot.empty() && std::filesystem::exists(done))
            return;
        if (!KeptRoot.empty())
            RemoveTree(KeptRoot);
        test::TDeviceTreeWriter tree(Root() + "/ipod", false);
        tree.MakeSkeleton();
        test::TItunesDbWriter db;
        db.AddMasterPlaylist("Bench iPod");
        for (int i = 0; i < ATracks; ++i) {
            const std::string name = "F" + std::to_string(i % 50) + "/T" + std::to_string(i) + ".mp3";
            // Sizes differ a little, so a shared title's files are told apart by size.
            tree.WriteFileOfSize("iPod_Control/Music/" + name, cTrackSize + static_cast<std::size_t>(i % 997),
                                 static_cast<std::uint8_t>(i));
            std::string location = ":iPod_Control:Music:" + name;
            location[location.find('/')] = ':';
            const std::string title = i % 100 == 0 ? std::string("Intro") : "Track " + std::to_string(i);
            test::TItdbTrack& track = db.AddTrack(static_cast<std::uint32_t>(1000 + i), title, location);
            track.Artist = "Artist " + std::to_string(i % 200);
            track.Album = "Album " + std::to_string(i % 1000);
            track.Size = static_cast<std::uint32_t>(cTrackSize + static_cast<std::size_t>(i % 997));
        }
        db.WriteTo(tree, false);
        if (!KeptRoot.empty())
            std::ofstream(done) << "complete\n";
    }
    // The sample's folder: the device in ipod/, the benchmarks' outputs beside it.
    std::string Root() const { return KeptRoot.empty() ? Dir.Path() : KeptRoot; }
    std::string Sub(const std::string& AName) const { return Root() + "/" + AName; }
    std::string Music() const { return Sub("ipod/iPod_Control/Music"); }
    int Tracks;
    test::TTempDir Dir;
    std::string KeptRoot;
};

// One sample per size, kept for the whole run (building one is not measured).
TSmallSample& Sample(int ATracks)
{
    static std::map<int, std::unique_ptr<TSmallSample>> samples;
    std::unique_ptr<TSmallSample>& sample = samples[ATracks];
    if (!sample)
        sample = std::make_unique<TSmallSample>(ATracks);
    return *sample;
}

// Seconds the shell command took; negative when it failed.
double TimedShell(const std::string& ACommand)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(ACommand.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Transfer(test::TClassicSession& ASession, const std::string& AFolder, int AStyle)
{
    TIpodMusicDb db(ASession.Session.get());
    if (!db.LoadMusicLibrary(false))
        return -1;
    // As the transfer dialog does: the style first, so that the destination check plans its names.
    db.FOrganize = static_cast<std::uint8_t>(AStyle);
    std::string folder = AFolder;
    if (!db.SetDestFolder(folder))
        return -1;
    return db.CopyTracks(false);
}

// Seconds our transfer took; negative when it did not copy or find every track.
double TimedTransfer(test::TClassicSession& ASession, const std::string& AFolder, int AStyle, int ATracks)
{
    const auto start = std::chrono::steady_clock::now();
    if (Transfer(ASession, AFolder, AStyle) != ATracks)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reference tool and our transfer run one after the other in every repetition, taking turns
// at going first, so that both meet the same state of the machine; each repetition reports our
// time (the benchmark's time), the reference's, their ratio and our time per track.
void Report(benchmark::State& AState, const std::string& AReference, double ARefSeconds, double AOurSeconds,
            int ATracks)
{
    if (ARefSeconds <= 0 || AOurSeconds <= 0) {
        AState.SkipWithError("a run failed");
        return;
    }
    AState.SetIterationTime(AOurSeconds);
    AState.counters[AReference + "_ms"] = ARefSeconds * 1000;
    AState.counters["ratio"] = AOurSeconds / ARefSeconds;
    AState.counters["us_per_track"] = AOurSeconds * 1e6 / ATracks;
}

bool OursFirst()
{
    static int turn = 0;
    return turn++ % 2 == 0;
}

// One repetition: the reference command and our transfer, in turns at going first.
void RunPair(benchmark::State& AState, const std::string& AReference, const std::string& ACommand,
             test::TClassicSession& ASession, const std::string& ADest, int AStyle, int ATracks)
{
    double ours = 0;
    double ref = 0;
    if (OursFirst()) {
        ours = TimedTransfer(ASession, ADest, AStyle, ATracks);
        ref = TimedShell(ACommand);
    } else {
        ref = TimedShell(ACommand);
        ours = TimedTransfer(ASession, ADest, AStyle, ATracks);
    }
    Report(AState, AReference, ref, ours, ATracks);
}

// A first copy into an empty folder, beside `cp -r` of the device's music folder.
void BM_SmallFirstTransfer(benchmark::State& AState)
{
    const int tracks = static_cast<int>(AState.range(0));
    const int style = static_cast<int>(AState.range(1));
    TSmallSample& sample = Sample(tracks);
    test::TClassicSession session(sample.Sub("ipod"));
    const std::string dest = sample.Sub("first-out");
    const std::string cpDest = sample.Sub("cp-out");
    const std::string cp = "cp -r '" + sample.Music() + "' '" + cpDest + "'";
    for (auto _ : AState) {
        RemoveTree(dest);
        RemoveTree(cpDest);
        RunPair(AState, "cp", cp, session, dest, style, tracks);
    }
    RemoveTree(dest);
    RemoveTree(cpDest);
}

// A transfer that finds every track already there, beside an `rsync -a` that finds nothing to do.
void BM_SmallRepeatedTransfer(benchmark::State& AState)
{
    const int tracks = static_cast<int>(AState.range(0));
    const int style = static_cast<int>(AState.range(1));
    TSmallSample& sample = Sample(tracks);
    test::TClassicSession session(sample.Sub("ipod"));
    const std::string dest = sample.Sub("repeat-out");
    const std::string rsyncDest = sample.Sub("rsync-out");
    const std::string rsync = "rsync -a '" + sample.Music() + "/' '" + rsyncDest + "/'";
    RemoveTree(dest);
    RemoveTree(rsyncDest);
    if (TimedTransfer(session, dest, style, tracks) < 0 || TimedShell(rsync) < 0)
        AState.SkipWithError("first transfer failed");
    for (auto _ : AState)
        RunPair(AState, "rsync", rsync, session, dest, style, tracks);
    RemoveTree(dest);
    RemoveTree(rsyncDest);
}

// Grouped by size so each sample is built once; 7 runs each, medians reported. AStyles: the
// organisation styles to run.
void SmallArgs(benchmark::internal::Benchmark* ABench, int AStyles)
{
    ABench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);
    for (const int tracks : {5000, 20000, 50000, 100000})
        for (int style = 0; style < AStyles; ++style)
            ABench->Args({tracks, style});
}

BENCHMARK(BM_SmallFirstTransfer)->Apply([](auto* ABench) { SmallArgs(ABench, 2); });
BENCHMARK(BM_SmallRepeatedTransfer)->Apply([](auto* ABench) { SmallArgs(ABench, 8); });

} // namespace
} // namespace melodrift
