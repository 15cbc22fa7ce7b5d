/*
 * Tests the music list and copy commands end to end against a classic device tree built in SetUp,
 * plus iOS trees written inside some tests. SetUp writes four tracks with ids 10 to 13, sizes 1000
 * to 1003 bytes and artist Band. Two of the titles contain a slash or are "..". It also adds a
 * playlist Road with ids 11 and 13, and points XDG_DATA_HOME into the test folder so
 * --add-to-library never touches the user's index. TInterruptingBuffer raises SIGINT from inside
 * the output stream to reach the Ctrl-C path at a chosen point.
 */
#include "CliRun.h"
#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"
#include "support/ItunesDbWriter.h"
#include "support/SimSession.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace melodrift::cli {
namespace {

namespace fs = std::filesystem;
using test::TDeviceTreeWriter;

class TMusicCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library index of --add-to-library stays in the test's folder.
        setenv("XDG_DATA_HOME", FDir.Sub("data").c_str(), 1);
        // The database names the same files as the tree, with ':' as its path separator; a
        // mismatch would make a track look missing on the device.
        TDeviceTreeWriter tree(FDir.Sub("ipod"), false);
        tree.MakeSkeleton();
        test::TItunesDbWriter db;
        db.AddMasterPlaylist("Anna's iPod");
        const char* titles[] = {"One", "Two", "Three/Four", ".."};
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::string name = "F00/T" + std::to_string(i) + ".mp3";
            // The sizes 1000 + i add up to 4006 over the four tracks, the total_size the list test
            // expects.
            tree.WriteFileOfSize("iPod_Control/Music/" + name, 1000 + i, static_cast<std::uint8_t>(i));
            // Track ids are 10 + i, so id 10 is "One" and the playlist {11, 13} holds "Two" and
            // "..".
            test::TItdbTrack& track = db.AddTrack(10 + i, titles[i], ":iPod_Control:Music:F00:T" + std::to_string(i) + ".mp3");
            track.Artist = "Band";
            track.Size = 1000 + i;
        }
        db.AddPlaylist("Road", {11, 13});
        db.WriteTo(tree, false);
        FDevice = tree.Root();
    }
    // The variable is removed after each test so that neither the next test nor the process keeps
    // the temporary path.
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    test::TTempDir FDir;
    std::string FDevice;
};

TEST_F(TMusicCommandTest, ListPrintsTheLibraryAsJson)
{
    const TRun run = RunCommand({"music", "list", "--json", "--device", FDevice});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    EXPECT_TRUE(Has(run.Out, R"("device":{"kind":"classic","name":"Anna's iPod","root":")" + FDevice + "\"}"))
        << run.Out;
    // 4006 = 1000 + 1001 + 1002 + 1003; with no source given, every track is checked.
    EXPECT_TRUE(Has(run.Out, R"("loaded":true,"total_size":4006,"checked_count":4,"checked_size":4006)"));
    EXPECT_TRUE(Has(run.Out, R"("title":"Three/Four")"));
    EXPECT_TRUE(Has(run.Out, R"("kind":"audio","checked":true})"));
    EXPECT_TRUE(Has(run.Out, R"({"index":1,"id":"10","title":"One")")) << "rows count from 1, ids are strings";
    EXPECT_TRUE(Has(run.Out, R"("location":"iPod_Control/Music/F00/T0.mp3")"));
    // The playlist row has index 2 because the master playlist is listed first.
    EXPECT_TRUE(Has(run.Out, R"({"index":2,"id":"0","name":"Road","master":false,"smart":false,"voice_memos":false,)"
                             R"("track_ids":["11","13"]})"));
    EXPECT_TRUE(Has(run.Out, R"("log":[)")) << "the log is an array of lines";
    // A plain list makes no copy, so no track may carry a copy state.
    EXPECT_FALSE(Has(run.Out, "\"state\""));
}

// Ids above 2^53 lose digits as JSON numbers in jq and JavaScript; as strings they stay whole.
TEST_F(TMusicCommandTest, SixtyFourBitIdsSurviveAsStrings)
{
    TDeviceTreeWriter phone(FDir.Sub("phone"), true);
    phone.MakeSkeleton();
    phone.WriteFileOfSize("iTunes_Control/Music/F00/A.m4a", 500, 1);
    test::TMediaLibrary library;
    library.BaseLocations = {{1, "iTunes_Control/Music/F00"}};
    test::TMediaItem item;
    item.ItemPid = -9007199254740993; // stored signed; read as the unsigned 18437736874454810623
    item.BaseLocationId = 1;
    item.Title = "Big";
    item.Location = "A.m4a";
    item.FileSize = 500;
    library.Items = {item};
    test::WriteMediaLibrary(phone.Root() + "/" + phone.ItunesFolder() + "MediaLibrary.sqlitedb", library);
    const TRun run = RunCommand({"music", "list", "--json", "--device", "sim:" + phone.Root()});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    // The id must print as the unsigned value and as a quoted string.
    EXPECT_TRUE(Has(run.Out, R"("id":"18437736874454810623","title":"Big")")) << run.Out;
}

// A device without music says so in one line, with the documented exit code and no log lines.
TEST_F(TMusicCommandTest, ADeviceWithoutMusicGivesOneLine)
{
    TDeviceTreeWriter empty(FDir.Sub("empty"), false);
    empty.MakeSkeleton();
    // Both list and copy must report the missing library the same way: one fixed line on stderr
    // and cExitNoLibrary.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"music", "list"}, std::vector<std::string>{"music", "copy", "--to", FDir.Sub("out")}}) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--device", empty.Root()});
        const TRun run = RunCommand(args);
        EXPECT_EQ(run.Code, cExitNoLibrary);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "No music on iPod (" + empty.Root() + "): the device holds no music library.\n");
        args.push_back("--verbose");
        // With --verbose the log joins stderr and names the database file that was looked for.
        EXPECT_TRUE(Has(RunCommand(args).Err, "Not found: /iPod_Control/iTunes/iTunesDB")) << "the log on request";
    }
    // A library without a track is no music either.
    TDeviceTreeWriter bare(FDir.Sub("bare"), false);
    bare.MakeSkeleton();
    test::TItunesDbWriter db;
    db.AddMasterPlaylist("Bare");
    db.WriteTo(bare, false);
    // A database with only a master playlist also counts as no music, with its own reason and the
    // playlist's name as the device name.
    const TRun run = RunCommand({"music", "list", "--device", bare.Root()});
    EXPECT_EQ(run.Code, cExitNoLibrary);
    EXPECT_EQ(run.Err, "No music on Bare (" + bare.Root() + "): its music library holds no track.\n");
}

TEST_F(TMusicCommandTest, CopyTransfersEveryTrackUnderTheDestinationAndOnlyOnce)
{
    const std::string dest = FDir.Sub("out");
    // --style 2 names files "Artist - Title"; the expected names show "/" in a title becoming "_"
    // and the title ".." becoming "_", so no file lands outside dest.
    const TRun first = RunCommand({"music", "copy", "--device", FDevice, "--to", dest, "--style", "2", "--json"});
    ASSERT_EQ(first.Code, cExitOk) << first.Err;
    EXPECT_TRUE(fs::exists(dest + "/Band - One.mp3"));
    EXPECT_TRUE(fs::exists(dest + "/Band - Three_Four.mp3"));
    EXPECT_TRUE(fs::exists(dest + "/Band - _.mp3"));
    EXPECT_TRUE(Has(first.Out, R"("state":"copied","already_there":false,"dest_file":")" + dest + "/Band - One.mp3\""))
        << first.Out;
    EXPECT_TRUE(Has(first.Out, R"("log":["Copy tracks: 4/4"])"));
    EXPECT_TRUE(Has(first.Err, "Copied 4, already there 0, failed 0 of 4 tracks")) << first.Err;
    // Walks the whole temporary folder: every .mp3 must be under the destination or on the device,
    // so no title can push a copy elsewhere.
    for (const auto& entry : fs::recursive_directory_iterator(FDir.Path())) {
        if (entry.is_regular_file() && entry.path().extension() == ".mp3") {
            EXPECT_TRUE(entry.path().string().rfind(dest + "/", 0) == 0 ||
                        entry.path().string().rfind(FDevice + "/", 0) == 0)
                << entry.path();
        }
    }

    // The second run must leave the file alone (same modification time) and make no numbered
    // duplicate such as One1.mp3.
    const auto stamp = fs::last_write_time(dest + "/Band - One.mp3");
    const TRun again = RunCommand({"music", "copy", "--device", FDevice, "--to", dest, "--style", "2"});
    ASSERT_EQ(again.Code, cExitOk) << again.Err;
    // Without --json the summary goes to stdout; with --json, as in the first run, it went to
    // stderr.
    EXPECT_TRUE(Has(again.Out, "Copied 0, already there 4, failed 0 of 4 tracks")) << again.Out;
    EXPECT_FALSE(Has(again.Out, "Copy tracks:")) << "the raw log only with --verbose";
    EXPECT_EQ(fs::last_write_time(dest + "/Band - One.mp3"), stamp);
    EXPECT_FALSE(fs::exists(dest + "/Band - One1.mp3"));
}

TEST_F(TMusicCommandTest, CopyOfAPlaylistChecksOnlyItsTracksAndAddsThemToTheLibrary)
{
    const std::string dest = FDir.Sub("out");
    // playlist:road finds "Road" despite the case. Without --style, files are named by title
    // alone, so Two.mp3 and _.mp3 exist and One.mp3 does not.
    const TRun run = RunCommand(
        {"music", "copy", "--device", FDevice, "--to", dest, "--source", "playlist:road", "--add-to-library"});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    EXPECT_TRUE(fs::exists(dest + "/Two.mp3"));
    EXPECT_TRUE(fs::exists(dest + "/_.mp3"));
    EXPECT_FALSE(fs::exists(dest + "/One.mp3"));
    EXPECT_TRUE(Has(run.Out, "Added to the music library")) << run.Out;
    EXPECT_TRUE(fs::exists(dest + "/Playlists/Road.m3u8"));
    // --add-to-library also writes the playlist as Playlists/Road.m3u8 under the destination and
    // creates the index under the data folder set in SetUp.
    EXPECT_TRUE(fs::exists(FDir.Sub("data/Quaverly/library.sqlite")));
}

TEST_F(TMusicCommandTest, CopyRefusesBadRequests)
{
    // Every bad request must exit with cExitUsage before anything is written; the check after the
    // loop proves that the device's Backup folder was never created. FDevice/../out lies outside
    // the device, so only its bad --style fails that case.
    const struct
    {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"--to", FDevice + "/Backup"}, " is your iPod."},
        {{"--to", FDevice + "/../out", "--style", "9"}, "--style takes 0 to 7"},
        {{"--to", FDir.Sub("out"), "--source", "podcasts"}, "unknown source 'podcasts'"},
        {{"--to", FDir.Sub("out"), "--source", "playlist:Nope"}, "no playlist named 'Nope'"},
        {{"--to"}, "melodrift-cli music copy: --to needs a value\nTry 'melodrift-cli music copy --help'."},
        {{"--to", "--json"}, "--to needs a value"},
        {{"--to", FDir.Sub("out"), "--colour"}, "unknown option '--colour'"},
        {{"--to", FDir.Sub("a"), "--to", FDir.Sub("b")}, "--to was given more than once"},
        {{"--to=" + FDir.Sub("a"), "--to", FDir.Sub("b")}, "--to was given more than once"},
        {{"--to", FDir.Sub("blocker/x")}, "Can not create the folder: "},
    };
    // blocker is a plain file, so blocker/x can not be created as a folder.
    test::TDeviceTreeWriter(FDir.Path(), false).WriteFile("blocker", "a file, not a folder");
    for (const auto& c : cases) {
        std::vector<std::string> args = {"music", "copy", "--device", FDevice};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRun run = RunCommand(args);
        EXPECT_EQ(run.Code, cExitUsage) << c.Message;
        EXPECT_TRUE(Has(run.Err, c.Message)) << run.Err;
    }
    EXPECT_FALSE(fs::exists(FDevice + "/Backup"));
}

// A classic iPod is named after its master playlist: every command shows that name, also those
// that do not list its music.
TEST_F(TMusicCommandTest, EveryCommandNamesTheIpodAlike)
{
    // The name comes from the master playlist; photos list reaches the no-photos message, which
    // still names the device. Out and Err are searched together because the text goes to either
    // stream.
    const struct
    {
        std::vector<std::string> Args;
        std::string Expected;
    } cases[] = {
        {{"devices", "--device", FDevice}, " Anna's iPod "},
        {{"music", "list", "--device", FDevice}, "Anna's iPod (classic, "},
        {{"photos", "list", "--device", FDevice}, "No photos on Anna's iPod ("},
    };
    for (const auto& c : cases) {
        const TRun run = RunCommand(c.Args);
        EXPECT_TRUE(Has(run.Out + run.Err, c.Expected)) << c.Args[0] << ":\n" << run.Out << run.Err;
    }
}

TEST_F(TMusicCommandTest, CopyReportsFailedTracksWithExitOne)
{
    // On the simulated iOS device, track 2 points to a file that does not exist, so one copy
    // succeeds and one fails, and the run exits with cExitFailed.
    TDeviceTreeWriter phone(FDir.Sub("phone"), true);
    phone.MakeSkeleton();
    test::TItunesDbWriter db;
    db.AddMasterPlaylist("Phone");
    phone.WriteFileOfSize("iTunes_Control/Music/F00/A.m4a", 500, 1);
    db.AddTrack(1, "Here", ":iTunes_Control:Music:F00:A.m4a").Size = 500;
    db.AddTrack(2, "Gone", ":iTunes_Control:Music:F00:MISSING.m4a").Size = 500;
    db.WriteTo(phone, true);
    const std::string dest = FDir.Sub("out");
    const TRun run = RunCommand({"music", "copy", "--device", "sim:" + phone.Root(), "--to", dest});
    EXPECT_EQ(run.Code, cExitFailed) << run.Err;
    EXPECT_TRUE(fs::exists(dest + "/Here.m4a"));
    EXPECT_TRUE(Has(run.Out, "Copied 1, already there 0, failed 1 of 2 tracks")) << run.Out;
    // The failure reason goes to stderr in a fixed form; the raw log line appears only with
    // --verbose.
    EXPECT_EQ(run.Err, "  failed: Gone: no such file on the device\n");
    EXPECT_FALSE(Has(run.Out, "Err 2")) << "the raw log only with --verbose";
    const TRun verbose = RunCommand({"music", "copy", "--device", "sim:" + phone.Root(), "--to", dest, "--verbose"});
    EXPECT_TRUE(Has(verbose.Out, "log: Gone: Err 2")) << verbose.Out;
}

// A library that cannot be updated is a failure, not a success: exit 1 and the reason.
TEST_F(TMusicCommandTest, ALibraryThatCannotBeUpdatedFailsTheCommand)
{
    // A plain file named blocked stands where the data folder should be, so the index can not be
    // created. This overrides the value from SetUp, and TearDown still unsets it.
    test::TDeviceTreeWriter(FDir.Path(), false).WriteFile("blocked", "a file where the data folder should be");
    setenv("XDG_DATA_HOME", FDir.Sub("blocked").c_str(), 1);
    const std::string dest = FDir.Sub("out");
    const TRun run = RunCommand({"music", "copy", "--device", FDevice, "--to", dest, "--add-to-library"});
    EXPECT_EQ(run.Code, cExitFailed) << run.Out;
    EXPECT_TRUE(fs::exists(dest + "/One.mp3")) << "the copies themselves are made";
    EXPECT_TRUE(Has(run.Err, "Adding to the music library failed (1):\n  Cannot create " + FDir.Sub("blocked")))
        << run.Err;
}

// A stream that presses Ctrl-C once it has been given ATrigger (by default: the first track
// starts).
class TInterruptingBuffer : public std::stringbuf
{
public:
    explicit TInterruptingBuffer(std::string ATrigger = "1/4  ") : FTrigger(std::move(ATrigger)) {}

protected:
    // Each write is stored first, then the whole buffer is searched, so a trigger split across two
    // writes is still found; FRaised limits the signal to one.
    std::streamsize xsputn(const char* AText, std::streamsize ACount) override
    {
        const std::streamsize written = std::stringbuf::xsputn(AText, ACount);
        if (!FRaised && str().find(FTrigger) != std::string::npos) {
            FRaised = true;
            std::raise(SIGINT);
        }
        return written;
    }

private:
    std::string FTrigger;
    bool FRaised = false;
};

TEST_F(TMusicCommandTest, CtrlCStopsAfterTheCurrentTrackWithExitCode130)
{
    TInterruptingBuffer buffer;
    std::ostream out(&buffer);
    std::ostringstream err;
    const std::string dest = FDir.Sub("out");
    // RunCli is called directly to pass the interrupting stream. The first track's copy finishes
    // before the run stops, so only One.mp3 exists and the exit is cExitInterrupted.
    const int code = RunCli({"music", "copy", "--device", FDevice, "--to", dest}, out, err);
    EXPECT_EQ(code, cExitInterrupted) << err.str();
    EXPECT_TRUE(Has(buffer.str(), "Copied 1, already there 0, failed 0 of 4 tracks in " + dest + "/ (stopped)"))
        << buffer.str();
    EXPECT_EQ(test::ListNames(dest), std::vector<std::string>{"One.mp3"});
}

// Ctrl-C once the tracks are copied stops the music library step before it adds anything.
TEST_F(TMusicCommandTest, CtrlCDuringTheLibraryStepStopsItWithExitCode130)
{
    // The trigger fires after every track is copied, when the library step announces its
    // playlists; nothing is added and no Playlists folder is written.
    TInterruptingBuffer buffer("Adding playlists to music library");
    std::ostream out(&buffer);
    std::ostringstream err;
    const std::string dest = FDir.Sub("out");
    const int code = RunCli({"music", "copy", "--device", FDevice, "--to", dest, "--add-to-library", "--verbose"},
                            out, err);
    EXPECT_EQ(code, cExitInterrupted) << err.str();
    EXPECT_TRUE(Has(buffer.str(), "Copied 4, already there 0, failed 0 of 4 tracks in " + dest + "/ (stopped)"))
        << buffer.str();
    // The sync log line reports zeros, showing that the library step ended before it added
    // anything.
    EXPECT_TRUE(Has(buffer.str(), "log: Sync done: 0, 0, 0. Pl: 0")) << buffer.str();
    EXPECT_FALSE(Has(buffer.str(), "Added to the music library"));
    EXPECT_FALSE(fs::exists(dest + "/Playlists"));
}

} // namespace
} // namespace melodrift::cli
