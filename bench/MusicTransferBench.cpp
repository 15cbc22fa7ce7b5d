// A music transfer of 1 GiB in 200 tracks from a classic sample device folder to a folder on
// the same disk, beside `cp -r` of the same files, and a repeated transfer into the complete
// destination (everything is found present by name and size).
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace melodrift {
namespace {

constexpr int cTracks = 200;
// Integer division truncates: 1073741824 / 200 gives 5368709 bytes per track, so the 200 files
// hold 1073741800 bytes, 24 short of 1 GiB.
constexpr std::size_t cTrackSize = (std::size_t{1} << 30) / cTracks;

struct TTransferSample
{
    TTransferSample()
    {
        test::TDeviceTreeWriter tree(Dir.Sub("ipod"), false);
        tree.MakeSkeleton();
        test::TItunesDbWriter db;
        db.AddMasterPlaylist("Bench iPod");
        for (int i = 0; i < cTracks; ++i) {
            // Tracks go into 20 folders F0 to F19, ten each; for example i = 37 gives
            // "F17/T37.mp3".
            const std::string name = "F" + std::to_string(i % 20) + "/T" + std::to_string(i) + ".mp3";
            tree.WriteFileOfSize("iPod_Control/Music/" + name, cTrackSize, static_cast<std::uint8_t>(i));
            std::string location = ":iPod_Control:Music:" + name;
            // The prefix has no '/', so the first one found is the folder separator; i = 37
            // becomes ":iPod_Control:Music:F17:T37.mp3".
            location[location.find('/')] = ':';
            // Track ids run from 1000 to 1199, one per file in the same order.
            test::TItdbTrack& track = db.AddTrack(static_cast<std::uint32_t>(1000 + i),
                                                  "Track " + std::to_string(i), location);
            track.Artist = "Artist " + std::to_string(i % 10);
            // The size in the database is the exact byte count written for the file above.
            track.Size = static_cast<std::uint32_t>(cTrackSize);
        }
        db.WriteTo(tree, false);
    }
    std::string Music() const { return Dir.Sub("ipod/iPod_Control/Music"); }
    test::TTempDir Dir;
};

// The function-local static builds the sample on the first call only, and all three benchmarks
// share it for the rest of the run.
TTransferSample& Sample()
{
    static TTransferSample sample;
    return sample;
}

// The error_code overload keeps a missing folder from throwing; any error is ignored.
void RemoveTree(const std::string& APath)
{
    std::error_code ec;
    std::filesystem::remove_all(APath, ec);
}

void BM_CpRecursive(benchmark::State& AState)
{
    const std::string dest = Sample().Dir.Sub("cp-out");
    const std::string command = "cp -r '" + Sample().Music() + "' '" + dest + "'";
    for (auto _ : AState) {
        // Removal is untimed. It also matters for the copy: if the destination already existed,
        // `cp -r` would put a Music folder inside it instead of recreating it.
        AState.PauseTiming();
        RemoveTree(dest);
        AState.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            AState.SkipWithError("cp failed");
    }
    // Each iteration counts 200 × 5368709 bytes.
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * cTracks *
                             static_cast<std::int64_t>(cTrackSize));
    RemoveTree(dest);
}
BENCHMARK(BM_CpRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One transfer of every track (style 2) into AFolder; the number copied or found present.
int Transfer(test::TClassicSession& ASession, const std::string& AFolder)
{
    // A new database object each call, so every timed transfer includes loading the music library.
    TIpodMusicDb db(ASession.Session.get());
    if (!db.LoadMusicLibrary(false))
        return -1;
    std::string folder = AFolder;
    if (!db.SetDestFolder(folder))
        return -1;
    db.FOrganize = 2;
    // Returns the number of tracks copied or found present; the caller treats anything but 200 as
    // failure.
    return db.CopyTracks(false);
}

void BM_MusicTransfer(benchmark::State& AState)
{
    test::TClassicSession session(Sample().Dir.Sub("ipod"));
    const std::string dest = Sample().Dir.Sub("transfer-out");
    for (auto _ : AState) {
        AState.PauseTiming();
        RemoveTree(dest);
        AState.ResumeTiming();
        // A -1 from a failed load or destination check also lands here.
        if (Transfer(session, dest) != cTracks)
            AState.SkipWithError("transfer failed");
    }
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * cTracks *
                             static_cast<std::int64_t>(cTrackSize));
    RemoveTree(dest);
}
BENCHMARK(BM_MusicTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MusicTransferRepeated(benchmark::State& AState)
{
    test::TClassicSession session(Sample().Dir.Sub("ipod"));
    const std::string dest = Sample().Dir.Sub("repeat-out");
    // Start from an empty folder. The untimed first transfer then fills it, so each timed
    // iteration finds every track present.
    RemoveTree(dest);
    if (Transfer(session, dest) != cTracks)
        AState.SkipWithError("first transfer failed");
    for (auto _ : AState) {
        if (Transfer(session, dest) != cTracks)
            AState.SkipWithError("repeated transfer failed");
    }
    // No bytes are reported for this benchmark, since the timed transfers are meant to copy
    // nothing.
    RemoveTree(dest);
}
BENCHMARK(BM_MusicTransferRepeated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace melodrift
