// melodrift-cli music list | copy: the device's music library, and transfers of it.
#include "cli/Cli.h"
#include "cli/CliDevice.h"
#include "cli/MusicReport.h"
#include "cli/Progress.h"
#include "cli/TextTable.h"
#include "core/common/TextUtil.h"
#include "core/music/IpodMusicDb.h"
#include "core/music/LocalLibraryTarget.h"
#include "core/music/MusicCopyThread.h"
#include "platform/XdgFolders.h"

#include <algorithm>
#include <charconv>
#include <ostream>

namespace melodrift::cli {

namespace {

// The one line for a device without music: no library, or a library without a track.
std::string NoMusicLine(TCliDevice& ADevice, bool ALibraryRead)
{
    // ALibraryRead chooses between an empty library and no library at all.
    return "No music on " + CleanCell(ADevice.Session().DisplayName()) + " (" + ADevice.Location() + "): " +
           (ALibraryRead ? "its music library holds no track." : "the device holds no music library.");
}

// Writes the no-music line (and with AVerbose the log that explains it).
int NoMusic(std::ostream& AErr, TCliDevice& ADevice, const TIpodMusicDb& ADb, bool ALibraryRead, bool AVerbose)
{
    AErr << NoMusicLine(ADevice, ALibraryRead) << "\n";
    if (AVerbose)
        for (const std::string& line : LogLines(ADb.Log()))
            AErr << "  " << CleanCell(line) << "\n";
    // Exit code 3 separates nothing-to-list-or-copy from a failure.
    return cExitNoLibrary;
}

int MusicList(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string spec;
    TakeOption(AArgs, "--device", spec);
    const bool json = TakeFlag(AArgs, "--json");
    const bool verbose = TakeFlag(AArgs, "--verbose");
    RejectRest(AArgs);
    TCliDevice device;
    std::string error;
    if (!device.Open(spec, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    // Loaded as the music view loads it: the SQLite libraries first.
    TIpodMusicDb db(&device.Session());
    // A load that reports failure but still yielded tracks counts as loaded.
    const bool loaded = db.LoadMusicLibrary(true) || db.Tracks().Count() > 0;
    // The JSON is written even for an empty library, with loaded telling readers whether a library
    // was found; the table is written only when there are tracks.
    if (json)
        WriteMusicJson(AOut, device, db, loaded);
    else if (db.Tracks().Count() > 0)
        WriteMusicTable(AOut, device, db);
    // An empty library ends with exit code 3 even after JSON output.
    if (db.Tracks().Count() == 0)
        return NoMusic(AErr, device, db, loaded, verbose);
    return cExitOk;
}

// Checks exactly the tracks of the chosen source; false when the source is unknown.
bool SelectSource(TIpodMusicDb& ADb, const std::string& ASource, std::string& AError)
{
    TTrackList& tracks = ADb.Tracks();
    // Starts all false; byKind overwrites every entry, so a kind source selects exactly that kind.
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
        // Two passes: an exact name match wins, and only when there is none is a SameText
        // comparison tried.
        for (int pass = 0; pass < 2 && found < 0; ++pass)
            for (int i = 0; i < playlists.Count() && found < 0; ++i)
                if (pass == 0 ? playlists.Items(i).FName == name : SameText(playlists.Items(i).FName, name))
                    found = i;
        if (found < 0) {
            AError = "no playlist named '" + name + "' on the device";
            return false;
        }
        const TPlayListItem& playlist = playlists.Items(found);
        // The voice-memo playlist is selected by media kind rather than by its track ids.
        if (playlist.FVoiceMemos) {
            byKind(TMediaKind::mkVoiceMemo);
        } else {
            for (std::uint64_t id : playlist.FTrackIds) {
                const int index = tracks.FindById(id);
                // Ids the track list does not hold are skipped; a playlist of only such ids
                // selects nothing, which MusicCopy reports as "Nothing to copy".
                if (index >= 0)
                    wanted[static_cast<std::size_t>(index)] = true;
            }
        }
    } else {
        AError = "unknown source '" + ASource + "' (library, music, movies, books, tones or playlist:NAME)";
        return false;
    }
    // Applied only after the source was validated, so an unknown source or playlist leaves the
    // check marks untouched.
    for (int i = 0; i < tracks.Count(); ++i) {
        if (wanted[static_cast<std::size_t>(i)])
            tracks.Check(i);
        else
            tracks.Uncheck(i);
    }
    return true;
}

// The library restore's failures: its "[X]" lines after "Sync begin...".
std::vector<std::string> LibraryFailures(const std::string& ALog)
{
    std::vector<std::string> failures;
    bool inRestore = false;
    // Example: "Sync begin...", "[X]iTunes error: disk full", "more detail" give one failure,
    // "disk full more detail". Lines before "Sync begin..." are ignored, and lines starting "Ver:
    // " or "Sync " are not appended.
    for (const std::string& line : LogLines(ALog)) {
        if (line == "Sync begin...")
            inRestore = true;
        else if (inRestore && line.rfind("[X]", 0) == 0)
            failures.push_back(line.substr(3));
        else if (inRestore && !failures.empty() && line.rfind("Ver: ", 0) != 0 && line.rfind("Sync ", 0) != 0)
            failures.back() += " " + line;
    }
    for (std::string& failure : failures)
        for (const char* prefix : {"iTunes error: ", "Sync error: "})
            if (failure.rfind(prefix, 0) == 0)
                failure.erase(0, std::string(prefix).size());
    return failures;
}

int MusicCopy(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    std::string spec;
    std::string dest;
    // Style 1 (Title) is the default, as the help text says.
    std::string styleText = "1";
    std::string source;
    TakeOption(AArgs, "--device", spec);
    const bool hasDest = TakeOption(AArgs, "--to", dest);
    TakeOption(AArgs, "--style", styleText);
    TakeOption(AArgs, "--source", source);
    const bool addToLibrary = TakeFlag(AArgs, "--add-to-library");
    const bool json = TakeFlag(AArgs, "--json");
    const bool verbose = TakeFlag(AArgs, "--verbose");
    RejectRest(AArgs);
    int style = -1;
    // from_chars must consume the whole text, so "3x" and " 3" are rejected along with numbers
    // outside 0 to 7.
    const auto parsed = std::from_chars(styleText.data(), styleText.data() + styleText.size(), style);
    if (parsed.ec != std::errc() || parsed.ptr != styleText.data() + styleText.size() || style < 0 || style > 7)
        throw TUsageError("--style takes 0 to 7, not '" + styleText + "'");
    TCliDevice device;
    std::string error;
    if (!device.Open(spec, error)) {
        AErr << error << "\n";
        return cExitUsage;
    }
    TIpodMusicDb db(&device.Session());
    const bool loaded = db.LoadMusicLibrary(true);
    if (db.Tracks().Count() == 0)
        return NoMusic(AErr, device, db, loaded, verbose);
    // Checked after the emptiness test, so a device without music gives exit 3 even with an
    // invalid --source.
    if (!SelectSource(db, source, error))
        throw TUsageError(error);
    if (db.Tracks().CheckedCount() == 0) {
        AErr << "Nothing to copy: " << (source.empty() ? std::string("library") : source)
             << " holds no track on this device.\n";
        return cExitUsage;
    }
    // Without --to, GetITunesMediaFolder fills dest with the default folder; an empty result ends
    // below with a hint to use --to.
    if (!hasDest)
        db.GetITunesMediaFolder(dest);
    std::string folder = dest;
    // The folder's check counts only tracks not yet under their names, which the style sets.
    db.FOrganize = static_cast<std::uint8_t>(style);
    if (folder.empty() || !db.SetDestFolder(folder)) {
        // On failure folder holds the message to print, with '\r' as the line break, which is
        // turned into newlines here.
        AErr << (folder.empty() ? std::string("No destination: name one with --to DIR.") : ReplaceChar(folder, '\r', '\n'))
             << "\n";
        return cExitUsage;
    }

    // With --json, the output stream is kept for the JSON document, so every human-readable line
    // goes to the error stream.
    std::ostream& report = json ? AErr : AOut;
    // Said before anything is copied, so that a user who forgot --to can still stop it.
    report << "Copying " << db.Tracks().CheckedCount() << " tracks (" << BytesText(db.Tracks().CheckedSize())
           << ") into " << db.FDestFolder << (hasDest ? "" : " (the default music folder; choose another with --to DIR)")
           << "\n";
    report.flush();

    std::unique_ptr<TLocalLibraryTarget> library;
    if (addToLibrary) {
        // Playlists go into the destination's "Playlists" folder, next to the tracks they name.
        library = std::make_unique<TLocalLibraryTarget>(LocalLibraryIndexPath(cDefaultHome), db.FDestFolder);
    }
    // Sizes of the checked tracks, in track order, for the progress printer.
    std::vector<std::int64_t> sizes;
    for (int i = 0; i < db.Tracks().Count(); ++i)
        if (db.Tracks().Items(i).FChecked)
            sizes.push_back(db.Tracks().Items(i).FSize);
    TProgressPrinter progress(report, db.Tracks().CheckedCount(), std::move(sizes));
    TMusicCopyThread thread(db, addToLibrary, false, library.get(), &DirectSynchronize);
    thread.OnProgress = [&progress](const std::string& AText) { progress.Item(AText); };
    thread.OnStatus = [&progress](const std::string& AText, TCopyStatus AStatus) { progress.Status(AText, AStatus); };
    // RunUntilDone reports whether the run was interrupted; together with Terminated, this decides
    // the exit code 130.
    const bool interrupted = RunUntilDone(thread);
    progress.Finish();

    TMusicTally tally;
    tally.Checked = db.Tracks().CheckedCount();
    tally.Stopped = interrupted || thread.Terminated();
    std::vector<std::string> failures;
    for (int i = 0; i < db.Tracks().Count(); ++i) {
        const TTrackItem& track = db.Tracks().Items(i);
        if (!track.FChecked)
            continue;
        // tsCopiedOnly counts as copied too; a track whose copy was already there is counted as
        // present instead.
        if (track.FState == TTransferState::tsCopied || track.FState == TTransferState::tsCopiedOnly) {
            ++(track.FWasPresent ? tally.Present : tally.Copied);
        } else if (track.FState == TTransferState::tsFailed) {
            ++tally.Failed;
            failures.push_back(CleanCell(track.FTitle) + ": " +
                               (track.FFailReason.empty() ? std::string("unknown error") : track.FFailReason));
        }
    }
    std::vector<std::string> libraryFailures;
    // The library result is checked only when at least one track reached the destination. With
    // --add-to-library a thread error is listed among the library failures; without it, the error
    // is a plain failure.
    if (addToLibrary && tally.Copied + tally.Present > 0) {
        libraryFailures = LibraryFailures(db.Log());
        // FSyncFailures without any "[X]" line still yields a generic entry, so this case cannot
        // end with exit 0.
        if (libraryFailures.empty() && db.FSyncFailures > 0)
            libraryFailures.push_back("the music library could not be updated");
        if (!thread.ErrorText().empty())
            libraryFailures.push_back(thread.ErrorText());
    } else if (!thread.ErrorText().empty()) {
        failures.push_back("transfer ended: " + thread.ErrorText());
    }
    tally.LibraryFailures = static_cast<int>(libraryFailures.size());

    report << "Copied " << tally.Copied << ", already there " << tally.Present << ", failed " << tally.Failed
           << " of " << tally.Checked << " tracks in " << db.FDestFolder << (tally.Stopped ? " (stopped)" : "")
           << "\n";
    if (verbose && !json)
        for (const std::string& line : LogLines(db.Log()))
            report << "  log: " << CleanCell(line) << "\n";
    for (const std::string& failure : failures)
        AErr << "  failed: " << CleanCell(failure) << "\n";
    if (!libraryFailures.empty()) {
        AErr << "Adding to the music library failed (" << libraryFailures.size() << "):\n";
        for (const std::string& failure : libraryFailures)
            AErr << "  " << CleanCell(failure) << "\n";
    } else if (addToLibrary && tally.Copied + tally.Present > 0 && !tally.Stopped) {
        report << "Added to the music library (" << LocalLibraryIndexPath(cDefaultHome) << ")\n";
    }
    if (json)
        WriteMusicJson(AOut, device, db, true, &tally);
    // A stop takes precedence over failures in the exit code.
    if (tally.Stopped)
        return cExitInterrupted;
    return tally.Failed == 0 && libraryFailures.empty() && failures.empty() ? cExitOk : cExitFailed;
}

} // namespace

int MusicCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr)
{
    // No subcommand, or an option first: the "music" help goes to the error stream through RunCli,
    // and the result is a usage error.
    if (AArgs.empty() || AArgs[0].rfind("-", 0) == 0) {
        RunCli({"help", "music"}, AErr, AErr);
        return cExitUsage;
    }
    const std::string sub = AArgs[0];
    AArgs.erase(AArgs.begin());
    if (sub == "list")
        return MusicList(std::move(AArgs), AOut, AErr);
    if (sub == "copy")
        return MusicCopy(std::move(AArgs), AOut, AErr);
    // A near miss gets a suggestion: "cpy" gives "did you mean 'copy'?".
    AErr << "melodrift-cli music: " << UnknownCommand(sub, {"list", "copy"}) << "\n";
    return cExitUsage;
}

} // namespace melodrift::cli
