// Loading a large music library from an iTunesDB on a classic iPod: 100,000 tracks and 1,000
// playlists of 100 entries, read through the device session as the loader reads it.
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace melodrift {
namespace {

// The playlists hold 1,000 × 100 = 100,000 entries, the total that BM_ResolvePlaylistEntries
// checks.
constexpr std::uint32_t cTrackCount = 100'000;
constexpr std::uint32_t cPlaylistCount = 1'000;
constexpr std::uint32_t cEntriesPerPlaylist = 100;

// snprintf into a 64-byte buffer cuts off longer output instead of overrunning it.
std::string Numbered(const char* AFormat, std::uint32_t ANumber)
{
    char text[64];
    std::snprintf(text, sizeof(text), AFormat, ANumber);
    return text;
}

// No master playlist is added, so a whole load has exactly 1,000 playlists.
struct TLibraryTree
{
    TLibraryTree()
    {
        test::TDeviceTreeWriter tree(Dir.Sub("ipod"), false);
        tree.MakeSkeleton();
        test::TItunesDbWriter writer;
        writer.Tracks().reserve(cTrackCount);
        for (std::uint32_t i = 0; i < cTrackCount; ++i) {
            // Ids start at 0x1000 (4096) and step by 3. For example, track 2 gets id 4102 and
            // location :iPod_Control:Music:F02:TRK000002.mp3.
            test::TItdbTrack& track =
                writer.AddTrack(0x1000 + i * 3, Numbered("Song number %u", i),
                                Numbered(":iPod_Control:Music:F%02u:", i % 50) + Numbered("TRK%06u.mp3", i));
            // Taking i modulo 997, 7919 and 23 repeats artists, albums and genres across the
            // tracks.
            track.Artist = Numbered("Artist %u", i % 997);
            track.Album = Numbered("Album %u", i % 7919);
            track.Genre = Numbered("Genre %u", i % 23);
            track.Size = 3'000'000 + i;
            track.Length = 180'000 + i;
            // The rating cycles through 0, 20, 40, 60, 80 and 100.
            track.Rating = static_cast<std::uint8_t>((i % 6) * 20);
            track.PlayCount = i % 40;
        }
        // The fixed seed makes the playlists the same in every run. (seed % cTrackCount) × 3 +
        // 0x1000 always yields the id of an existing track, though one playlist may repeat an id.
        std::uint32_t seed = 12345;
        for (std::uint32_t p = 0; p < cPlaylistCount; ++p) {
            std::vector<std::uint32_t> ids(cEntriesPerPlaylist);
            for (std::uint32_t& id : ids) {
                seed = seed * 1664525u + 1013904223u;
                id = 0x1000 + (seed % cTrackCount) * 3;
            }
            writer.AddPlaylist(Numbered("Playlist %u", p), std::move(ids));
        }
        writer.WriteTo(tree, false);
    }
    test::TTempDir Dir;
};

TLibraryTree& Library()
{
    static TLibraryTree library;
    return library;
}

void BM_ReadITunesDb(benchmark::State& AState)
{
    // The session is opened once, outside the loop, so each iteration times only building the
    // database and reading the iTunesDB.
    test::TClassicSession classic(Library().Dir.Sub("ipod"));
    for (auto _ : AState) {
        TIpodMusicDb db(classic.Session.get());
        if (!db.ReadITunesDb() || db.Tracks().Count() != static_cast<int>(cTrackCount) ||
            db.PlayLists().Count() != static_cast<int>(cPlaylistCount))
            AState.SkipWithError("the library did not load whole");
        // Keeps the loaded tracks in use so that the load cannot be optimised away.
        benchmark::DoNotOptimize(db.Tracks().CheckedSize());
    }
    AState.counters["tracks"] = cTrackCount;
}
BENCHMARK(BM_ReadITunesDb)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// What a view or a restore does after the load: every playlist entry looked up by id.
void BM_ResolvePlaylistEntries(benchmark::State& AState)
{
    test::TClassicSession classic(Library().Dir.Sub("ipod"));
    // The library is loaded once, outside the timed loop, so only the lookups are measured.
    TIpodMusicDb db(classic.Session.get());
    if (!db.ReadITunesDb()) {
        AState.SkipWithError("the library did not load");
        return;
    }
    for (auto _ : AState) {
        std::int64_t found = 0;
        const TTrackList& tracks = db.Tracks();
        for (int p = 0; p < db.PlayLists().Count(); ++p) {
            const TPlayListItem& list = db.PlayLists().Items(p);
            for (int i = 0; i < list.FCount; ++i)
                found += tracks.FindById(list.TrackIds(i)) >= 0 ? 1 : 0;
        }
        // Every entry names an existing track, so a full pass finds 100,000.
        if (found != static_cast<std::int64_t>(cPlaylistCount) * cEntriesPerPlaylist)
            AState.SkipWithError("an entry was not found");
    }
}
BENCHMARK(BM_ResolvePlaylistEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace melodrift
