// `melodrift-cli music list --json` of a 50,000-track iTunesDB as a whole process, from start to
// exit, beside the plain C lister bench/ref/itunesdb_list.c over the same device folder. Both
// write to /dev/null; the runs alternate so that a busy machine slows both alike. Before the
// timed runs each writes its document to a file once, and the two files must be the same bytes.
//
// Counters: medians of the wall time (ours_ms, ref_ms, ratio = ours / ref), the largest max RSS
// of each over the runs (wait4), the database file's size and the model's size: the heap bytes
// (mallinfo2, in use and mapped) that loading the library into a TIpodMusicDb adds in this
// process, measured after the loader has let the file buffer go. rss_limit_mb is 1.2 times the
// file plus the model.
//
// MELODRIFT_LISTJSON_DIR=DIR keeps the sample device in DIR (made when DIR/ipod is missing), for
// profiling the command against the same file.
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// The command line and the C lister are built beside the benchmarks; without them there is
// nothing to run.
#if defined(MELODRIFT_CLI_PATH) && defined(MELODRIFT_LISTREF_PATH)

namespace melodrift {
namespace {

constexpr std::uint32_t cTrackCount = 50'000;
constexpr int cRuns = 11;

const char* const cGenres[] = {"Rock", "Pop", "Jazz", "Classical", "Electronic", "Hip-Hop", "Folk",
                               "Soundtrack", "Alternative & Punk", "R&B/Soul", "Country", "Blues",
                               "Reggae", "Singer/Songwriter", "World", "Metal", "Ambient", "Latin"};
const char* const cWords[] = {"Morning", "Harbour", "Lights", "River", "Night", "Train", "Summer",
                              "Echo", "Glass", "Garden", "Silver", "Road", "Stranger", "Winter",
                              "Dancing", "Shadow", "Fire", "Ocean", "Golden", "Heart", "Köln",
                              "Café", "Señorita", "夜の散歩", "Über", "Ñandú", "Blue", "Home"};
constexpr std::uint32_t cWordCount = sizeof(cWords) / sizeof(cWords[0]);

// A few words picked by ASeed, as titles and names run: 2 to 5 words.
std::string Words(std::uint32_t ASeed, std::uint32_t AMin)
{
    std::string text;
    const std::uint32_t count = AMin + ASeed % 3;
    for (std::uint32_t i = 0; i < count; ++i) {
        ASeed = ASeed * 1103515245u + 12345u;
        text += (i == 0 ? "" : " ");
        text += cWords[(ASeed >> 8) % cWordCount];
    }
    return text;
}

// A classic iPod whose iTunesDB holds 50,000 tracks named as a real library names them, a master
// playlist of every track, 40 playlists of 250 tracks and 2 smart playlists.
void WriteSample(const std::string& ARoot)
{
    test::TDeviceTreeWriter tree(ARoot, false);
    tree.MakeSkeleton();
    test::TItunesDbWriter writer;
    writer.AddMasterPlaylist("Bench iPod");
    writer.Tracks().reserve(cTrackCount);
    char location[64];
    for (std::uint32_t i = 0; i < cTrackCount; ++i) {
        const char* ext = i % 20 == 0 ? "m4v" : (i % 3 == 0 ? "m4a" : "mp3");
        std::snprintf(location, sizeof(location), ":iPod_Control:Music:F%02u:%c%c%c%c%05u.%s", i % 50,
                      'A' + i % 26, 'A' + i / 26 % 26, 'A' + i / 676 % 26, 'K', i, ext);
        test::TItdbTrack& track = writer.AddTrack(100'000 + i * 7, Words(i, 2) + " " + std::to_string(i), location);
        track.Artist = "The " + Words(i % 2000 + 7, 1);
        track.Album = Words(i % 5000 + 11, 2);
        track.Genre = cGenres[i % (sizeof(cGenres) / sizeof(cGenres[0]))];
        track.Size = 2'500'000 + (i * 7919) % 9'000'000;
        track.Length = 120'000 + (i * 104'729) % 400'000;
        track.Rating = static_cast<std::uint8_t>((i % 6) * 20);
        track.PlayCount = i % 57;
        // Every real track carries its file type, a string the list does not show.
        track.Extra.push_back({6, i % 3 == 0 ? "AAC audio file" : "MPEG audio file"});
    }
    std::uint32_t seed = 4242;
    for (std::uint32_t p = 0; p < 42; ++p) {
        std::vector<std::uint32_t> ids(250);
        for (std::uint32_t& id : ids) {
            seed = seed * 1664525u + 1013904223u;
            id = 100'000 + (seed % cTrackCount) * 7;
        }
        if (p < 2)
            writer.AddSmartPlaylist("Smart " + Words(p, 2), std::move(ids));
        else
            writer.AddPlaylist(Words(p + 100, 1) + " mix " + std::to_string(p), std::move(ids));
    }
    writer.WriteTo(tree, false);
}

struct TListSample
{
    TListSample()
    {
        if (const char* keep = std::getenv("MELODRIFT_LISTJSON_DIR"); keep != nullptr && *keep != '\0')
            Root = std::string(keep) + "/ipod";
        else
            Root = Dir.Sub("ipod");
        struct stat st {};
        if (::stat((Root + "/iPod_Control/iTunes/iTunesDB").c_str(), &st) != 0) {
            WriteSample(Root);
            ::stat((Root + "/iPod_Control/iTunes/iTunesDB").c_str(), &st);
        }
        FileBytes = st.st_size;
    }
    test::TTempDir Dir;
    std::string Root;
    std::int64_t FileBytes = 0;
};

TListSample& Sample()
{
    static TListSample sample;
    return sample;
}

struct TRun
{
    double Seconds = 0;
    long MaxRssKb = 0;
    int Status = -1;
};

double Now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs AArgs with standard output into AOut (standard error to /dev/null): wall time from fork
// to the end of wait4, and the child's max RSS.
TRun RunProcess(const std::vector<std::string>& AArgs, const std::string& AOut)
{
    std::vector<char*> argv;
    for (const std::string& arg : AArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    TRun run;
    const double start = Now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(AOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.Seconds = Now() - start;
    run.MaxRssKb = usage.ru_maxrss;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    const std::size_t n = AValues.size();
    return n % 2 == 1 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap the loaded library holds: tracks, their texts, playlists and the log.
std::int64_t ModelBytes(const std::string& ARoot)
{
    test::TClassicSession classic(ARoot);
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    auto db = std::make_unique<TIpodMusicDb>(classic.Session.get());
    db->LoadMusicLibrary(true);
    const std::size_t after = HeapInUse();
    if (db->Tracks().Count() != static_cast<int>(cTrackCount))
        return -1;
    return static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
}

void BM_MusicListJson(benchmark::State& AState)
{
    TListSample& sample = Sample();
    const std::vector<std::string> ours = {MELODRIFT_CLI_PATH, "music", "list", "--json", "--device", sample.Root};
    const std::vector<std::string> ref = {MELODRIFT_LISTREF_PATH, sample.Root};
    const std::string oursOut = sample.Dir.Sub("ours.json");
    const std::string refOut = sample.Dir.Sub("ref.json");
    if (RunProcess(ours, oursOut).Status != 0 || RunProcess(ref, refOut).Status != 0) {
        AState.SkipWithError("a lister failed");
        return;
    }
    const std::string oursText = test::ReadFileText(oursOut);
    if (oursText.empty() || oursText != test::ReadFileText(refOut)) {
        AState.SkipWithError("the two listers printed different documents");
        return;
    }
    const std::int64_t modelBytes = ModelBytes(sample.Root);

    std::vector<double> oursSeconds;
    std::vector<double> refSeconds;
    long oursRss = 0;
    long refRss = 0;
    for (auto _ : AState) {
        for (int i = 0; i < cRuns; ++i) {
            const TRun refRun = RunProcess(ref, "/dev/null");
            const TRun oursRun = RunProcess(ours, "/dev/null");
            if (refRun.Status != 0 || oursRun.Status != 0) {
                AState.SkipWithError("a lister failed");
                return;
            }
            refSeconds.push_back(refRun.Seconds);
            oursSeconds.push_back(oursRun.Seconds);
            refRss = std::max(refRss, refRun.MaxRssKb);
            oursRss = std::max(oursRss, oursRun.MaxRssKb);
        }
        AState.SetIterationTime(Median(oursSeconds));
    }
    const double mb = 1024.0 * 1024.0;
    const double oursMs = Median(oursSeconds) * 1000;
    const double refMs = Median(refSeconds) * 1000;
    AState.counters["ours_ms"] = oursMs;
    AState.counters["ref_ms"] = refMs;
    AState.counters["ratio"] = oursMs / refMs;
    AState.counters["ours_rss_mb"] = static_cast<double>(oursRss) * 1024 / mb;
    AState.counters["ref_rss_mb"] = static_cast<double>(refRss) * 1024 / mb;
    AState.counters["file_mb"] = static_cast<double>(sample.FileBytes) / mb;
    AState.counters["model_mb"] = static_cast<double>(modelBytes) / mb;
    AState.counters["rss_limit_mb"] = 1.2 * static_cast<double>(sample.FileBytes + modelBytes) / mb;
    AState.counters["json_mb"] = static_cast<double>(oursText.size()) / mb;
}
BENCHMARK(BM_MusicListJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
} // namespace melodrift

#endif
