// A music transfer from an iPhone: through the real libimobiledevice from the protocol-level
// simulated iPhone over its loopback socket, beside the same transfer from the in-process
// simulated device. 40 tracks of 2 MiB. The counters give the device requests each copied file
// cost (AFC requests: file info, open, reads, close), which is what a real USB link pays for in
// round trips.
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"
#include "platform/ImobileDeviceBackend.h"
#include "support/DeviceTreeWriter.h"
#include "support/IphoneSimProcess.h"
#include "support/ItunesDbWriter.h"
#include "support/LocalFiles.h"
#include "support/FakeServices.h"
#include "support/SimSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace melodrift {
namespace {

// 40 tracks × 2,097,152 bytes gives 83,886,080 bytes (80 MiB) per transfer.
constexpr int cTracks = 40;
constexpr std::size_t cTrackSize = std::size_t{2} << 20;

// Writes the track files and an iTunesDB whose entries point at them into one temporary directory.
// Both benchmarks read this same tree.
struct TIphoneSample
{
    TIphoneSample()
    {
        test::TDeviceTreeWriter tree(Dir.Sub("iphone"), true);
        tree.MakeSkeleton();
        tree.SetSimIdentity("Bench iPhone", "0000BENCH");
        test::TItunesDbWriter db;
        db.AddMasterPlaylist("Bench iPhone");
        for (int i = 0; i < cTracks; ++i) {
            // Tracks are spread over ten folders F0 to F9. For example, track 23 becomes
            // F3/T23.m4a.
            const std::string folder = "F" + std::to_string(i % 10);
            const std::string file = "T" + std::to_string(i) + ".m4a";
            tree.WriteFileOfSize("iTunes_Control/Music/" + folder + "/" + file, cTrackSize,
                                 static_cast<std::uint8_t>(i));
            // Ids run 1000 to 1039. The location is the written file's path in colon form, so each
            // database entry matches a file on the device.
            test::TItdbTrack& track = db.AddTrack(static_cast<std::uint32_t>(1000 + i), "Track " + std::to_string(i),
                                                  ":iTunes_Control:Music:" + folder + ":" + file);
            track.Artist = "Artist " + std::to_string(i % 10);
            track.Size = static_cast<std::uint32_t>(cTrackSize);
        }
        db.WriteTo(tree, false);
    }
    test::TTempDir Dir;
};

// A function-local static, so the sample is written only on the first call and shared by both
// benchmarks.
TIphoneSample& Sample()
{
    static TIphoneSample sample;
    return sample;
}

// The error_code overload reports a missing folder through ec instead of throwing, so the first
// iteration works with no earlier output present.
void RemoveTree(const std::string& APath)
{
    std::error_code ec;
    std::filesystem::remove_all(APath, ec);
}

// Loads the library and copies every track (style 2) into ADest; the number copied, or -1.
int Transfer(TIpodDevice& ASession, const std::string& ADest, const std::function<void()>& AAfterLoad)
{
    TIpodMusicDb db(&ASession);
    if (!db.LoadMusicLibrary(false))
        return -1;
    std::string folder = ADest;
    if (!db.SetDestFolder(folder))
        return -1;
    db.FOrganize = 2;
    // The callback runs after the library is loaded and the destination is set, just before
    // copying. Any statistics it takes therefore leave out the load's requests.
    AAfterLoad();
    return db.CopyTracks(false);
}

void SetThroughput(benchmark::State& AState)
{
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * cTracks *
                             static_cast<std::int64_t>(cTrackSize));
}

void BM_IphoneTransferSimulatedDevice(benchmark::State& AState)
{
    test::TSimSession session(Sample().Dir.Sub("iphone"));
    const std::string dest = Sample().Dir.Sub("sim-out");
    TSimStats before;
    TSimStats after;
    for (auto _ : AState) {
        // Clearing the previous iteration's output is kept out of the timing.
        AState.PauseTiming();
        RemoveTree(dest);
        AState.ResumeTiming();
        const int copied = Transfer(*session.Session, dest, [&] { before = session.Sim->Stats(session.Device); });
        // before and after are overwritten on each iteration, so the counter reflects the last
        // transfer only.
        after = session.Sim->Stats(session.Device);
        if (copied != cTracks)
            AState.SkipWithError("transfer failed");
    }
    SetThroughput(AState);
    // For example, 40 opens in one transfer give 1.0 per file.
    AState.counters["opens_per_file"] = static_cast<double>(after.FilesOpen - before.FilesOpen) / cTracks;
    RemoveTree(dest);
}
BENCHMARK(BM_IphoneTransferSimulatedDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_IphoneTransferThroughLibimobiledevice(benchmark::State& AState)
{
    if (!test::IphoneSimToolsPresent() || !LoadImobileDevice()) {
        AState.SkipWithError("libimobiledevice, python3 or openssl is missing");
        return;
    }
    test::TIphoneSimProcess sim(Sample().Dir.Sub("iphone"), Sample().Dir.Sub("mux.sock"));
    if (!sim.Started()) {
        AState.SkipWithError("the simulated iPhone did not start");
        return;
    }
    // Points libusbmuxd's socket address at the simulator, so the session below connects to it.
    test::TScopedEnv address("USBMUXD_SOCKET_ADDRESS", sim.Address());
    test::TConnectRecorder recorder;
    auto session = std::make_unique<TIpodDevice>(recorder.Callback(), test::TestServices(LoadImobileDevice()));
    // Polls up to 250 × 20 ms, that is 5 seconds, for the session to report a connection.
    for (int i = 0; i < 250 && !session->Connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!session->Connected()) {
        AState.SkipWithError("the simulated iPhone did not connect");
        return;
    }
    const std::string dest = Sample().Dir.Sub("lib-out");
    std::map<std::string, std::int64_t> before;
    std::map<std::string, std::int64_t> after;
    for (auto _ : AState) {
        AState.PauseTiming();
        RemoveTree(dest);
        AState.ResumeTiming();
        const int copied = Transfer(*session, dest, [&] { before = sim.Stats(); });
        // Reading the simulator's statistics is a round trip to its process, so it is kept out of
        // the timing.
        AState.PauseTiming();
        after = sim.Stats();
        AState.ResumeTiming();
        if (copied != cTracks)
            AState.SkipWithError("transfer failed");
    }
    SetThroughput(AState);
    std::int64_t requests = 0;
    // Every counted kind except "bytes" and "lockdown" is taken as one AFC request. before[kind]
    // inserts 0 for a kind not seen before the copy, so such a kind counts in full.
    for (const auto& [kind, count] : after)
        if (kind != "bytes" && kind != "lockdown")
            requests += count - before[kind];
    AState.counters["afc_requests_per_file"] = static_cast<double>(requests) / cTracks;
    AState.counters["opens_per_file"] = static_cast<double>(after["open"] - before["open"]) / cTracks;
    AState.counters["reads_per_file"] = static_cast<double>(after["read"] - before["read"]) / cTracks;
    AState.counters["fileinfo_per_file"] =
        static_cast<double>(after["fileinfo"] - before["fileinfo"]) / cTracks;
    // The device session is closed before the output folder is removed and before the simulator
    // and environment go out of scope.
    session.reset();
    RemoveTree(dest);
}
BENCHMARK(BM_IphoneTransferThroughLibimobiledevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace melodrift
