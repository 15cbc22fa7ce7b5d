// melodrift-cli music list | copy: the device's music library, and transfers of it.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "cli/MusicReport.h"
#include "cli/Progress.h"
#include "core/common/TextUtil.h"
#include "core/music/IpodMusicDb.h"
#include "core/music/LocalLibraryTarget.h"
#include "core/music/MusicCopyThread.h"

#include <algorithm>
#include <charconv>
#include <ostream>

namespace melodrift::cli {

namespace {

int MusicList(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string spec;
    TakeOption(AArgs, "--device", spec);
    const bool json = TakeFlag(AArgs, "--json");
    if (!AArgs.empty()) {
        AErr << "melodrift-cli music list: unexpected argument \"" << AArgs[0] << "\"\n";
        return cExitUsage;
    }
    TCliDevice device;
    std::string error;
    if (!device.Open(spec, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    // Loaded as the music view loads it: the SQLite libraries first.
    TIpodMusicDb db(&device.Session());
    const bool loaded = db.LoadMusicLibrary(true);
    if (json)
        WriteMusicJson(AOut, device, db, loaded, false);
    else
        WriteMusicTable(AOut, device, db);
    if (!loaded) {
        AErr << "No music library could be read." << db.Log() << "\n";
        return cExitNoLibrary;
    }
    return cExitOk;
}

// Checks exactly the tracks of the chosen source; false when the source is unknown.
bool SelectSource(TIpodMusicDb& ADb, const std::string& ASource, std::string& AError)
{
    TTrackList& tracks = ADb.Tracks();
    std::vector<bool> wanted(static_cast<std::size_t>(tracks.Count()), false);
    auto byKind = [&](TMediaKind AKind) {
        for (int i = 0; i < tracks.Count(); ++i)
            wanted[static_cast<std::size_t>(i)] = tracks.Items(i).FMediaKind == AKind;
    };
    if (ASource.empty() || ASource == "library") {
        wanted.assign(wanted.size(), true);
    } else if (ASource == "music") {
        byKind(TMediaKind::mkAudio);
    } else if (ASource == "movies") {
        byKind(TMediaKind::mkVideo);
    } else if (ASource == "books") {
        byKind(TMediaKind::mkBook);
    } else if (ASource == "tones") {
        byKind(TMediaKind::mkRingtone);
    } else if (ASource.rfind("playlist:", 0) == 0) {
        const std::string name = ASource.substr(9);
        const TPlayLists& playlists = ADb.PlayLists();
        int found = -1;
        for (int pass = 0; pass < 2 && found < 0; ++pass)
            for (int i = 0; i < playlists.Count() && found < 0; ++i)
                if (pass == 0 ? playlists.Items(i).FName == name : SameText(playlists.Items(i).FName, name))
                    found = i;
        if (found < 0) {
            AError = "No playlist named \"" + name + "\" on the device.";
            return false;
        }
        const TPlayListItem& playlist = playlists.Items(found);
        if (playlist.FVoiceMemos) {
            byKind(TMediaKind::mkVoiceMemo);
        } else {
            for (std::uint64_t id : playlist.FTrackIds) {
                const int index = tracks.FindById(id);
                if (index >= 0)
                    wanted[static_cast<std::size_t>(index)] = true;
            }
        }
    } else {
        AError = "Unknown source \"" + ASource + "\" (library, music, movies, books, tones or playlist:NAME).";
        return false;
    }
    for (int i = 0; i < tracks.Count(); ++i) {
        if (wanted[static_cast<std::size_t>(i)])
            tracks.Check(i);
        else
            tracks.Uncheck(i);
    }
    return true;
}

int MusicCopy(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string spec;
    std::string dest;
    std::string styleText = "1";
    std::string source;
    TakeOption(AArgs, "--device", spec);
    const bool hasDest = TakeOption(AArgs, "--to", dest);
    TakeOption(AArgs, "--style", styleText);
    TakeOption(AArgs, "--source", source);
    const bool addToLibrary = TakeFlag(AArgs, "--add-to-library");
    const bool json = TakeFlag(AArgs, "--json");
    if (!AArgs.empty()) {
        AErr << "melodrift-cli music copy: unexpected argument \"" << AArgs[0] << "\"\n";
        return cExitUsage;
    }
    int style = -1;
    const auto parsed = std::from_chars(styleText.data(), styleText.data() + styleText.size(), style);
    if (parsed.ec != std::errc() || parsed.ptr != styleText.data() + styleText.size() || style < 0 || style > 7) {
        AErr << "melodrift-cli music copy: --style takes 0 to 7\n";
        return cExitUsage;
    }
    TCliDevice device;
    std::string error;
    if (!device.Open(spec, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    TIpodMusicDb db(&device.Session());
    if (!db.LoadMusicLibrary(true) && db.Tracks().Count() == 0) {
        AErr << "No music library could be read." << db.Log() << "\n";
        return cExitNoLibrary;
    }
    if (!SelectSource(db, source, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    if (db.Tracks().CheckedCount() == 0) {
        AErr << "Nothing to transfer: the source holds no track.\n";
        return cExitUsage;
    }
    if (!hasDest)
        db.GetITunesMediaFolder(dest);
    std::string folder = dest;
    if (folder.empty() || !db.SetDestFolder(folder)) {
        AErr << (folder.empty() ? std::string("No destination: name one with --to DIR.") : ReplaceChar(folder, '\r', '\n'))
             << "\n";
        return cExitUsage;
    }
    db.FOrganize = static_cast<std::uint8_t>(style);

    std::unique_ptr<TLocalLibraryTarget> library;
    if (addToLibrary) {
        // Playlists go into the destination's "Playlists" folder, next to the tracks they name.
        library = std::make_unique<TLocalLibraryTarget>(TLocalLibraryTarget::DefaultPaths().IndexPath,
                                                        db.FDestFolder);
    }
    std::ostream& report = json ? AErr : AOut;
    TProgressPrinter progress(report, db.Tracks().CheckedCount());
    TMusicCopyThread thread(db, addToLibrary, false, library.get(), &DirectSynchronize);
    thread.OnProgress = [&progress](const std::string& AText) { progress.Item(AText); };
    thread.OnStatus = [&progress](const std::string& AText, TCopyStatus AStatus) { progress.Status(AText, AStatus); };
    RunUntilDone(thread);
    progress.Finish();

    int copied = 0;
    int failed = 0;
    for (int i = 0; i < db.Tracks().Count(); ++i) {
        const TTrackItem& track = db.Tracks().Items(i);
        if (!track.FChecked)
            continue;
        if (track.FState == TTransferState::tsCopied || track.FState == TTransferState::tsCopiedOnly)
            ++copied;
        else
            ++failed;
    }
    report << "Transferred " << copied << " of " << db.Tracks().CheckedCount() << " tracks to " << db.FDestFolder
           << (thread.Terminated() ? " (stopped)" : "") << "\n";
    std::string log = db.Log();
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    if (!log.empty())
        report << "Log:" << log << "\n";
    if (json)
        WriteMusicJson(AOut, device, db, true, true);
    return failed == 0 ? cExitOk : cExitFailed;
}

} // namespace

int MusicCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    if (AArgs.empty()) {
        AErr << "melodrift-cli music: say list or copy\n";
        return cExitUsage;
    }
    const std::string sub = AArgs[0];
    AArgs.erase(AArgs.begin());
    if (sub == "list")
        return MusicList(std::move(AArgs), AOut, AErr);
    if (sub == "copy")
        return MusicCopy(std::move(AArgs), AOut, AErr);
    AErr << "melodrift-cli music: unknown command \"" << sub << "\"\n";
    return cExitUsage;
}

} // namespace melodrift::cli
