// Whole library loads as the music browser runs them, LoadMusicLibrary(true) from a device
// session: an iTunesDB of 100,000 tracks and 1,000 playlists on a classic iPod (target under
// 0.3 s), a MediaLibrary.sqlitedb of 100,000 items and 1,000 playlists on an iOS device (target
// under 1 s), and an itdb trio of 50,000 tracks (target under 1 s). The sample devices are
// written once per process.
//
// Each benchmark also runs one load in a forked child and reports its memory: the peak resident
// size the load added, the heap the loaded model keeps, and the size of the database files. The
// target is a peak under three times the database size plus the model.
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"
#include "support/SqliteLibraryWriter.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace melodrift {
namespace {

constexpr std::uint32_t cClassicTracks = 100'000;
constexpr std::uint32_t cClassicPlayLists = 1'000;
constexpr std::uint32_t cEntries = 100;
constexpr int cMediaItems = 100'000;
constexpr int cMediaPlayLists = 1'000;
constexpr int cItdbTracks = 50'000;
constexpr int cItdbPlayLists = 200;
// A child that has not reported by then is taken as failed.
constexpr unsigned cChildSeconds = 120;

std::string Numbered(const char* AFormat, std::uint32_t ANumber)
{
    char text[64];
    std::snprintf(text, sizeof(text), AFormat, ANumber);
    return text;
}

std::int64_t FileBytes(const std::string& APath)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(APath, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// The three sample devices.
struct TSampleDevices
{
    TSampleDevices()
    {
        WriteClassic();
        test::TDeviceTreeWriter media(MediaRoot(), true);
        media.MakeSkeleton();
        const std::string mediaPath = media.Root() + "/" + media.ItunesFolder() + "MediaLibrary.sqlitedb";
        test::WriteMediaLibrary(mediaPath, test::MakeMediaLibrary(cMediaItems, cMediaPlayLists, cEntries));
        MediaBytes = FileBytes(mediaPath) + FileBytes(mediaPath + "-wal");

        test::TDeviceTreeWriter trio(TrioRoot(), true);
        trio.MakeSkeleton();
        const std::string itlp = trio.Root() + "/" + trio.ItunesFolder() + "iTunes Library.itlp";
        test::WriteItdbTrio(itlp, test::MakeItdbLibrary(cItdbTracks, cItdbPlayLists, cEntries));
        TrioBytes = FileBytes(itlp + "/Library.itdb") + FileBytes(itlp + "/Locations.itdb") +
                    FileBytes(itlp + "/Dynamic.itdb");
    }

    void WriteClassic()
    {
        test::TDeviceTreeWriter tree(ClassicRoot(), false);
        tree.MakeSkeleton();
        test::TItunesDbWriter writer;
        writer.Tracks().reserve(cClassicTracks);
        for (std::uint32_t i = 0; i < cClassicTracks; ++i) {
            test::TItdbTrack& track =
                writer.AddTrack(0x1000 + i * 3, Numbered("Song number %u", i),
                                Numbered(":iPod_Control:Music:F%02u:", i % 50) + Numbered("TRK%06u.mp3", i));
            track.Artist = Numbered("Artist %u", i % 997);
            track.Album = Numbered("Album %u", i % 7919);
            track.Genre = Numbered("Genre %u", i % 23);
            track.Size = 3'000'000 + i;
            track.Length = 180'000 + i;
            track.Rating = static_cast<std::uint8_t>((i % 6) * 20);
            track.PlayCount = i % 40;
        }
        // Every iPod's database starts with its master playlist, which names the iPod.
        writer.AddMasterPlaylist("Bench iPod");
        std::uint32_t seed = 12345;
        for (std::uint32_t p = 0; p < cClassicPlayLists; ++p) {
            std::vector<std::uint32_t> ids(cEntries);
            for (std::uint32_t& id : ids) {
                seed = seed * 1664525u + 1013904223u;
                id = 0x1000 + (seed % cClassicTracks) * 3;
            }
            writer.AddPlaylist(Numbered("Playlist %u", p), std::move(ids));
        }
        ClassicBytes = FileBytes(writer.WriteTo(tree, false));
    }

    std::string ClassicRoot() const { return Dir.Sub("classic"); }
    std::string MediaRoot() const { return Dir.Sub("media"); }
    std::string TrioRoot() const { return Dir.Sub("trio"); }

    test::TTempDir Dir;
    std::int64_t ClassicBytes = 0;
    std::int64_t MediaBytes = 0;
    std::int64_t TrioBytes = 0;
};

TSampleDevices& Samples()
{
    static TSampleDevices samples;
    return samples;
}

// A session on one of the sample devices.
class TBenchSession
{
public:
    TBenchSession(const std::string& ARoot, bool AIos)
    {
        if (AIos)
            FIos.emplace(ARoot);
        else
            FClassic.emplace(ARoot);
    }
    TIpodDevice* Session() { return FIos ? FIos->Session.get() : FClassic->Session.get(); }

private:
    std::optional<test::TSimSession> FIos;
    std::optional<test::TClassicSession> FClassic;
};

struct TLoadShape
{
    int Tracks = 0;
    int PlayLists = 0;
};

bool LoadedWhole(TIpodMusicDb& AMusic, const TLoadShape& AShape)
{
    return AMusic.Tracks().Count() == AShape.Tracks && AMusic.PlayLists().Count() == AShape.PlayLists &&
           AMusic.Tracks().CheckedCount() == AShape.Tracks;
}

// --- memory of one load ---------------------------------------------------------------------

struct TLoadMemory
{
    std::int64_t PeakBytes = 0;  // resident high-water mark above the start of the load
    std::int64_t ModelBytes = 0; // heap still in use with the loaded library alive
    bool Loaded = false;
    bool Measured = false;
};

std::int64_t StatusBytes(const char* AKey)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = AKey;
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

bool ResetHighWaterMark()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

// Runs one load in a child process, so that neither the parent's heap nor the sample writing
// shows in the figures.
TLoadMemory MeasureLoad(const std::string& ARoot, bool AIos, const TLoadShape& AShape)
{
    TLoadMemory memory;
    int fds[2];
    if (pipe(fds) != 0)
        return memory;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return memory;
    }
    if (pid == 0) {
        close(fds[0]);
        alarm(cChildSeconds);
        TLoadMemory child;
        malloc_trim(0);
        child.Measured = ResetHighWaterMark();
        const std::int64_t startRss = StatusBytes("VmRSS:");
        {
            TBenchSession session(ARoot, AIos);
            const std::size_t heapBefore = mallinfo2().uordblks;
            TIpodMusicDb music(session.Session());
            child.Loaded = music.LoadMusicLibrary(true) && LoadedWhole(music, AShape);
            child.ModelBytes = static_cast<std::int64_t>(mallinfo2().uordblks - heapBefore);
            child.PeakBytes = StatusBytes("VmHWM:") - startRss;
        }
        const ssize_t written = write(fds[1], &child, sizeof(child));
        _exit(written == static_cast<ssize_t>(sizeof(child)) ? 0 : 1);
    }
    close(fds[1]);
    TLoadMemory child;
    const bool received = read(fds[0], &child, sizeof(child)) == static_cast<ssize_t>(sizeof(child));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (received && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        memory = child;
    return memory;
}

// The memory figures of each sample, measured once per process.
const TLoadMemory& MemoryOf(const std::string& ARoot, bool AIos, const TLoadShape& AShape)
{
    static std::vector<std::pair<std::string, TLoadMemory>> measured;
    for (const auto& entry : measured)
        if (entry.first == ARoot)
            return entry.second;
    measured.emplace_back(ARoot, MeasureLoad(ARoot, AIos, AShape));
    return measured.back().second;
}

void ReportMemory(benchmark::State& AState, const TLoadMemory& AMemory, std::int64_t ADatabaseBytes)
{
    constexpr double cMiB = 1024.0 * 1024.0;
    if (!AMemory.Loaded || !AMemory.Measured) {
        AState.SkipWithError("the memory of the load could not be measured");
        return;
    }
    const double database = static_cast<double>(ADatabaseBytes);
    const double model = static_cast<double>(AMemory.ModelBytes);
    const double peak = static_cast<double>(AMemory.PeakBytes);
    AState.counters["db_MiB"] = database / cMiB;
    AState.counters["model_MiB"] = model / cMiB;
    AState.counters["peak_MiB"] = peak / cMiB;
    // The peak the load added as a share of its allowance (3 x database + model); under 1 is good.
    AState.counters["peak_vs_limit"] = peak / (3.0 * database + model);
}

// --- the loads ---------------------------------------------------------------------------------

void RunLoads(benchmark::State& AState, const std::string& ARoot, bool AIos, const TLoadShape& AShape,
              std::int64_t ADatabaseBytes)
{
    const TLoadMemory& memory = MemoryOf(ARoot, AIos, AShape);
    TBenchSession session(ARoot, AIos);
    for (auto _ : AState) {
        TIpodMusicDb music(session.Session());
        if (!music.LoadMusicLibrary(true) || !LoadedWhole(music, AShape)) {
            AState.SkipWithError("the library did not load whole");
            break;
        }
        benchmark::DoNotOptimize(music.Tracks().CheckedSize());
    }
    AState.SetItemsProcessed(AState.iterations() * AShape.Tracks);
    ReportMemory(AState, memory, ADatabaseBytes);
}

void BM_LoadClassicITunesDb(benchmark::State& AState)
{
    // The master playlist comes first, before the 1,000 playlists.
    RunLoads(AState, Samples().ClassicRoot(), false,
             {static_cast<int>(cClassicTracks), static_cast<int>(cClassicPlayLists) + 1},
             Samples().ClassicBytes);
}
BENCHMARK(BM_LoadClassicITunesDb)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_LoadIosMediaLibrary(benchmark::State& AState)
{
    RunLoads(AState, Samples().MediaRoot(), true, {cMediaItems, cMediaPlayLists + 1}, Samples().MediaBytes);
}
BENCHMARK(BM_LoadIosMediaLibrary)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_LoadIosItdbTrio(benchmark::State& AState)
{
    RunLoads(AState, Samples().TrioRoot(), true, {cItdbTracks, cItdbPlayLists + 1}, Samples().TrioBytes);
}
BENCHMARK(BM_LoadIosItdbTrio)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace
} // namespace melodrift
