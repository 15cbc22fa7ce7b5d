// The copy engine when things go wrong half-way: the device is lost, one file cannot be read,
// the destination goes away, the user cancels; and a transfer repeated into the same folder.
// Whatever happens, no partial file stays behind.
#include "CopyEngineTest.h"

#include "core/common/FileUtil.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

int CountOf(const std::string& AText, const std::string& ANeedle)
{
    int count = 0;
    for (auto pos = AText.find(ANeedle); pos != std::string::npos; pos = AText.find(ANeedle, pos + 1))
        ++count;
    return count;
}

std::vector<std::string> SongFiles(int AFrom, int ATo)
{
    std::vector<std::string> names;
    for (int n = AFrom; n <= ATo; ++n)
        names.push_back("Song " + std::to_string(n) + ".mp3");
    std::sort(names.begin(), names.end());
    return names;
}

class TCopyEngineReliabilityTest : public TCopyEngineFixture
{
protected:
    // Runs AAction from the progress call that announces track AOrdinal.
    void OnAnnounce(int AOrdinal, std::function<void()> AAction)
    {
        const std::string prefix = std::to_string(AOrdinal) + "/";
        FDb->FOnProgress = [prefix, AAction](const std::string& AText) {
            if (AText.rfind(prefix, 0) == 0)
                AAction();
        };
    }

    // Tracks AFrom..ATo (1-based) hold their device bytes under their final names.
    void ExpectCopied(int AFrom, int ATo, const std::string& AFolder)
    {
        for (int n = AFrom; n <= ATo; ++n) {
            const TTrackItem& track = FDb->Tracks().Items(n - 1);
            EXPECT_EQ(track.FState, TTransferState::tsCopied) << n;
            EXPECT_EQ(track.FDestFile, AFolder + "Song " + std::to_string(n) + ".mp3");
            EXPECT_EQ(ReadFileText(AFolder + "Song " + std::to_string(n) + ".mp3"),
                      DeviceBytes("F00/S" + std::to_string(n) + ".mp3"))
                << n;
        }
    }

    void ExpectFailed(int AFrom, int ATo)
    {
        for (int n = AFrom; n <= ATo; ++n) {
            EXPECT_EQ(FDb->Tracks().Items(n - 1).FState, TTransferState::tsFailed) << n;
            EXPECT_EQ(FDb->Tracks().Items(n - 1).FDestFile, "") << n;
        }
    }
};

TEST_F(TCopyEngineReliabilityTest, DeviceLostInTheMiddleOfATrack)
{
    AddTenSongs();
    // Track 4 breaks off after 500 of its bytes, and the device is gone from then on.
    TSimFaults faults;
    faults.ReadErrorAfter = 500;
    faults.ReadErrorPath = "S4.mp3";
    FDb->FOnProgress = [this, faults](const std::string& AText) {
        if (AText.rfind("4/", 0) == 0)
            SetFaults(faults);
        if (AText.rfind("5/", 0) == 0)
            Unplug();
    };
    EXPECT_EQ(FDb->CopyTracks(false), 3);
    ExpectCopied(1, 3, Dest());
    ExpectFailed(4, 10);
    std::string expected;
    for (int n = 4; n <= 10; ++n)
        expected += "\r\nSong " + std::to_string(n) + ": Err 2";
    EXPECT_EQ(FDb->Log(), expected) << "every lost track has its line";
    EXPECT_EQ(ListTree(Dest()), SongFiles(1, 3)) << "nothing half-written";
}

TEST_F(TCopyEngineReliabilityTest, DeviceLostWhileAFolderIsMade)
{
    // Style 0: the lost tracks fail at the device, not at their (creatable) folders.
    FDb->FOrganize = 0;
    AddTenSongs();
    OnAnnounce(2, [this] { Unplug(); });
    EXPECT_EQ(FDb->CopyTracks(false), 1);
    ExpectFailed(2, 10);
    EXPECT_EQ(CountOf(FDb->Log(), ": Err 2"), 9);
    EXPECT_EQ(ListTree(Dest()),
              (std::vector<std::string>{"Artist/", "Artist/Album/", "Artist/Album/Song 1.mp3"}));
}

TEST_F(TCopyEngineReliabilityTest, ReadErrorOnOneTrackThenARepeatCompletesTheSet)
{
    AddTenSongs();
    TSimFaults faults;
    faults.ReadErrorAfter = 300;
    faults.ReadErrorPath = "S6.mp3";
    SetFaults(faults);
    EXPECT_EQ(FDb->CopyTracks(false), 9);
    EXPECT_EQ(FDb->Log(), "\r\nSong 6: Err 2");
    ExpectCopied(1, 5, Dest());
    ExpectFailed(6, 6);
    ExpectCopied(7, 10, Dest());
    std::vector<std::string> expected = SongFiles(1, 10);
    expected.erase(std::find(expected.begin(), expected.end(), "Song 6.mp3"));
    EXPECT_EQ(ListTree(Dest()), expected);

    // The device reads again: the repeat copies only the missing track.
    SetFaults(TSimFaults{});
    FDb->ClearLog();
    EXPECT_EQ(FDb->CopyTracks(false), 10);
    EXPECT_EQ(FDb->Log(), "");
    ExpectCopied(1, 10, Dest());
    EXPECT_EQ(ListTree(Dest()), SongFiles(1, 10));
}

TEST_F(TCopyEngineReliabilityTest, DestinationBecomesUnwritable)
{
    // From track 4 on, a regular file stands where the destination folder was (the folder with
    // the first three tracks was moved aside): no later track can be written, whatever the style.
    for (const std::uint8_t style : {std::uint8_t{1}, std::uint8_t{0}}) {
        SCOPED_TRACE(style);
        FDb->Tracks().Clear();
        FDb->ClearLog();
        const std::string run = Dest("run" + std::to_string(style));
        const std::string folder = run + "/Music/";
        const std::string kept = run + "/kept/";
        fs::create_directories(folder);
        FDb->FDestFolder = folder;
        FDb->FOrganize = style;
        AddTenSongs();
        OnAnnounce(4, [run] {
            fs::rename(run + "/Music", run + "/kept");
            TDeviceTreeWriter(run, false).WriteFile("Music", "not a folder");
        });
        EXPECT_EQ(FDb->CopyTracks(false), 3);
        ExpectFailed(4, 10);
        const std::string log = FDb->Log();
        if (style == 1) {
            EXPECT_EQ(CountOf(log, ": Err "), 7);
            EXPECT_NE(log.find("\r\nSong 4: Err 2"), std::string::npos);
            EXPECT_EQ(ListTree(kept), SongFiles(1, 3));
        } else {
            // The folders cannot be made: one "[X]" line each, and no error counted.
            EXPECT_EQ(CountOf(log, ": Err "), 0);
            EXPECT_EQ(CountOf(log, "[X] Copy stopped at: "), 7);
            EXPECT_NE(log.find("\r\n[X] Copy stopped at: Song 10\r\n Program cannot create folder: " +
                               folder + "Artist/Album"),
                      std::string::npos);
            std::vector<std::string> expected = {"Artist/", "Artist/Album/"};
            for (const std::string& name : SongFiles(1, 3))
                expected.push_back("Artist/Album/" + name);
            EXPECT_EQ(ListTree(kept), expected);
        }
        EXPECT_TRUE(FileExists(run + "/Music"));
        EXPECT_EQ(Leftovers(Dest()), std::vector<std::string>{});
    }
}

TEST_F(TCopyEngineReliabilityTest, CancelDuringTrackFiveOfTen)
{
    AddTenSongs();
    // Tracks after the stop keep what an earlier transfer left.
    for (int i = 5; i < 10; ++i) {
        FDb->Tracks().Items(i).FState = TTransferState::tsCopied;
        FDb->Tracks().Items(i).FDestFile = "earlier";
    }
    std::vector<std::string> lines;
    FDb->FOnProgress = [this, &lines](const std::string& AText) {
        lines.push_back(AText);
        if (AText == "5/10  Song 5")
            FDb->FCancel = true;
    };
    // The stop arrives with the report of track 5: track 5 is not started.
    EXPECT_EQ(FDb->CopyTracks(false), 4);
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_TRUE(FDb->FCancel);
    ExpectCopied(1, 4, Dest());
    EXPECT_EQ(FDb->Tracks().Items(4).FState, TTransferState::tsNone);
    for (int i = 5; i < 10; ++i) {
        EXPECT_EQ(FDb->Tracks().Items(i).FState, TTransferState::tsCopied);
        EXPECT_EQ(FDb->Tracks().Items(i).FDestFile, "earlier");
    }
    EXPECT_EQ(ListTree(Dest()), SongFiles(1, 4));
    EXPECT_EQ(FDb->Log(), "");

    // A new transfer starts uncancelled and brings the rest.
    FDb->FOnProgress = nullptr;
    EXPECT_EQ(FDb->CopyTracks(false), 10);
    ExpectCopied(1, 10, Dest());
}

TEST_F(TCopyEngineReliabilityTest, RepeatedTransferCopiesNothingAgain)
{
    FDb->FOrganize = 0;
    AddTenSongs();
    ASSERT_EQ(FDb->CopyTracks(false), 10);
    const std::vector<std::string> tree = ListTree(Dest());
    struct TStamp
    {
        ino_t Inode;
        std::int64_t Seconds;
        long Nanos;
    };
    auto stamp = [](const std::string& APath) {
        struct stat st {};
        EXPECT_EQ(stat(APath.c_str(), &st), 0) << APath;
        return TStamp{st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
    };
    std::vector<std::string> files;
    std::vector<TStamp> before;
    for (int i = 0; i < 10; ++i) {
        files.push_back(FDb->Tracks().Items(i).FDestFile);
        before.push_back(stamp(files.back()));
    }
    const std::uint64_t bytesRead = FSim->Sim->Stats(FSim->Device).BytesRead;

    EXPECT_EQ(FDb->CopyTracks(false), 10) << "present tracks count as copied";
    EXPECT_EQ(FSim->Sim->Stats(FSim->Device).BytesRead, bytesRead) << "nothing read from the device";
    EXPECT_EQ(ListTree(Dest()), tree);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(FDb->Tracks().Items(i).FDestFile, files[static_cast<std::size_t>(i)]);
        EXPECT_EQ(FDb->Tracks().Items(i).FState, TTransferState::tsCopied);
        const TStamp after = stamp(files[static_cast<std::size_t>(i)]);
        EXPECT_EQ(after.Inode, before[static_cast<std::size_t>(i)].Inode);
        EXPECT_EQ(after.Seconds, before[static_cast<std::size_t>(i)].Seconds);
        EXPECT_EQ(after.Nanos, before[static_cast<std::size_t>(i)].Nanos);
    }
    EXPECT_EQ(FDb->Log(), "");
}

} // namespace
} // namespace melodrift::test
