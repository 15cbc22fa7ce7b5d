// Timings of the music view on a generated library of 100,000 tracks and 1,000 playlists,
// printed and never asserted (the machine is shared): from opening the library on the device
// to a painted, scrollable list; switching source; sorting by every column; find-next; and
// what the view holds beyond the library's own model. Each figure is the median of five runs.
//
// Runs only when MELODRIFT_MUSIC_BENCH is set:
//     MELODRIFT_MUSIC_BENCH=1 QT_QPA_PLATFORM=offscreen gui_tests TMediaFrameBench
#include "GuiTest.h"

#include "core/music/IpodMusicDb.h"
#include "gui/views/MediaFrame.h"
#include "gui/views/TrackModel.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"

#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace melodrift::test {

namespace {

constexpr int cTracks = 100000;
constexpr int cPlaylists = 1000;
constexpr int cRuns = 5;

double Milliseconds(const QElapsedTimer& ATimer)
{
    return static_cast<double>(ATimer.nsecsElapsed()) / 1e6;
}

// The median of cRuns runs of AStep, in milliseconds.
double Median(const std::function<void()>& AStep)
{
    std::vector<double> runs;
    for (int i = 0; i < cRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        AStep();
        runs.push_back(Milliseconds(timer));
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Resident memory of the process in MiB.
double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Paints the view as the screen would, and lets the queued work of a change run.
void Paint(QWidget& AWidget)
{
    QCoreApplication::processEvents();
    AWidget.repaint();
}

} // namespace

class TMediaFrameBench : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (qEnvironmentVariableIsEmpty("MELODRIFT_MUSIC_BENCH"))
            QSKIP("set MELODRIFT_MUSIC_BENCH to run the music view timings");
    }

    void LargeLibrary()
    {
        TTempDir dir;
        TDeviceTreeWriter tree(dir.Path(), false);
        tree.MakeSkeleton();
        TItunesDbWriter writer;
        const char* const genres[] = {"Rock", "Jazz", "Pop", "Classical", "Folk"};
        const char* const extensions[] = {".mp3", ".m4a", ".m4v", ".mp3"};
        for (int i = 0; i < cTracks; ++i) {
            const std::uint32_t id = static_cast<std::uint32_t>(i) + 1;
            char title[64];
            std::snprintf(title, sizeof(title), "Track %05d of the long list", (i * 7919) % cTracks);
            TItdbTrack& track = writer.AddTrack(
                id, title, ":iPod_Control:Music:F00:T" + std::to_string(i) + extensions[i % 4]);
            track.Artist = "Artist " + std::to_string(i % 997);
            track.Album = "Album " + std::to_string(i % 9973);
            track.Genre = genres[i % 5];
            track.Size =
                static_cast<std::uint32_t>(1000000 + (static_cast<std::int64_t>(i) * 104729) % 9000000);
            track.Length = static_cast<std::uint32_t>(60000 + (i * 31) % 400000);
        }
        writer.AddMasterPlaylist("iPod");
        for (int p = 0; p < cPlaylists; ++p) {
            std::vector<std::uint32_t> ids;
            // Most playlists are small; every hundredth holds 5,000 tracks.
            const int size = p % 100 == 0 ? 5000 : 50;
            for (int k = 0; k < size; ++k)
                ids.push_back(static_cast<std::uint32_t>((p * 131 + k * 17) % cTracks) + 1);
            if (p % 10 == 0)
                writer.AddSmartPlaylist("Smart " + std::to_string(p), ids);
            else
                writer.AddPlaylist("Playlist " + std::to_string(p), ids);
        }
        writer.WriteTo(tree, false);
        TClassicSession session(dir.Path());

        // Opening: the library read from the device, the source tree, the list painted. The
        // first run also measures memory: the library's model, then what the view adds once it
        // has shown every source and sorted the list.
        std::vector<double> opens;
        std::unique_ptr<TMediaFrame> frame;
        QStandardItemModel* sources = nullptr;
        const auto switchTo = [&](int ANode) {
            const QModelIndex top = sources->index(0, 0);
            frame->MediaList->setCurrentIndex(ANode < 0 ? top : sources->index(ANode, 0, top));
            Paint(*frame);
        };
        for (int run = 0; run < cRuns; ++run) {
            frame.reset();
            const double before = ResidentMiB();
            QElapsedTimer timer;
            timer.start();
            frame = std::make_unique<TMediaFrame>(*session.Session, nullptr);
            frame->resize(1200, 800);
            frame->show();
            frame->Library().LoadMusicLibrary(true);
            const double read = Milliseconds(timer);
            const double afterModel = ResidentMiB();
            frame->ShowLibrary();
            Paint(*frame);
            opens.push_back(Milliseconds(timer));
            sources = qobject_cast<QStandardItemModel*>(frame->MediaList->model());
            if (run == 0) {
                for (int node = 0; node < sources->rowCount(sources->index(0, 0)); ++node)
                    switchTo(node);
                switchTo(-1);
                frame->MusicListHeaderClick(TTrackModel::clName);
                Paint(*frame);
                std::printf("library read alone: %.0f ms\n", read);
                std::printf(
                    "memory: the library's model %.1f MiB; the view beyond it %.1f MiB (limit 50 MiB)\n",
                    afterModel - before, ResidentMiB() - afterModel);
                frame->MusicListHeaderClick(TTrackModel::clName);
                frame->MusicListHeaderClick(TTrackModel::clState);
            }
        }
        QCOMPARE(frame->Tracks->rowCount(), cTracks);
        std::sort(opens.begin(), opens.end());
        std::printf("open to painted list (%d tracks, %d playlists): %.0f ms median (limit 1500 ms)\n",
                    cTracks, cPlaylists, opens[opens.size() / 2]);

        // Switching source (unsorted): a kind, a large and a small playlist, the library.
        struct TSource
        {
            const char* Name;
            int Node;
        };
        const auto timeSwitch = [&](const TSource& ASource) {
            std::vector<double> runs;
            for (int i = 0; i < cRuns; ++i) {
                switchTo(ASource.Node == -1 ? 1 : -1);
                QElapsedTimer timer;
                timer.start();
                switchTo(ASource.Node);
                runs.push_back(Milliseconds(timer));
            }
            std::sort(runs.begin(), runs.end());
            std::printf("switch to %s: %.1f ms median (limit 200 ms)\n", ASource.Name, runs[runs.size() / 2]);
        };
        for (const TSource& source : {TSource{"Music (75,000 rows)", 0}, TSource{"a playlist of 5,000", 4},
                                      TSource{"a playlist of 50", 5}, TSource{"Library (100,000 rows)", -1}})
            timeSwitch(source);

        // Sorting the whole library by every column (each click after the first flips it).
        const char* const columns[] = {"state", "Name", "Time", "Artist", "Album", "Genre", "Size"};
        for (int column = 0; column < TTrackModel::clCount; ++column) {
            const double ms = Median([&] {
                frame->MusicListHeaderClick(column);
                Paint(*frame);
            });
            std::printf("sort %d rows by %s: %.0f ms median (limit 300 ms)\n", cTracks, columns[column], ms);
        }
        // With a sort in force, showing a source sorts it too.
        timeSwitch({"Library sorted by Size", -1});
        timeSwitch({"Music sorted by Size", 0});

        // Find-next: a hit next to the selection, and a search that reads every row in vain.
        frame->MusicList->clearSelection();
        const double nearMs = Median([&] { frame->FindNext(QStringLiteral("artist 5")); });
        const double missMs = Median([&] { frame->FindNext(QStringLiteral("no such words")); });
        std::printf("find-next, nearby hit: %.2f ms; no hit in %d rows: %.2f ms median (limit 20 ms)\n",
                    nearMs, cTracks, missMs);
    }
};

MELODRIFT_GUI_TEST(TMediaFrameBench)

} // namespace melodrift::test

#include "MediaFrameBenchTest.moc"
