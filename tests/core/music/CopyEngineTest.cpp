// The copy engine on a simulated iPhone: styles, progress lines, the error limit, the retry of
// a transient failure, equal names, and books as files, as folders packed into one file, and
// on a classic iPod.
#include "CopyEngineTest.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// Declares no members of its own; every test here relies on the fixture's database, simulated
// device, destination folder and helpers, and gives the TEST_F macros the name they need.
class TCopyEngineTest : public TCopyEngineFixture
{
};

// Counts the places where ANeedle occurs in AText. The search restarts one character after each
// hit, so overlapping hits count: "aaa" holds "aa" twice. With an empty needle every position
// including the end matches, so the result is the text length plus one.
int CountOf(const std::string& AText, const std::string& ANeedle)
{
    int count = 0;
    for (auto pos = AText.find(ANeedle); pos != std::string::npos; pos = AText.find(ANeedle, pos + 1))
        ++count;
    return count;
}

// Each style gets a fresh destination folder. Otherwise the copy made by an earlier style could
// make a later name look already copied or receive a number.
TEST_F(TCopyEngineTest, EachStylePlacesTheTrack)
{
    // Style 255 is outside the known range and gives the same result as style 1, the title alone.
    const std::pair<int, const char*> cases[] = {
        {0, "Art/Alb/Tit.mp3"},     {1, "Tit.mp3"},
        {2, "Art - Tit.mp3"},       {3, "Tit - Art.mp3"},
        {4, "Alb - Art - Tit.mp3"}, {5, "Art - Alb - Tit.mp3"},
        {6, "Tit - Alb - Art.mp3"}, {7, "Tit - Art - Alb.mp3"},
        {255, "Tit.mp3"},
    };
    AddTrack("Tit", "Art", "Alb", "F00/ABCD.mp3", 1500, 3);
    for (const auto& [style, expected] : cases) {
        SCOPED_TRACE(style);
        FDb->FDestFolder = Dest("style" + std::to_string(style) + "/");
        fs::create_directories(FDb->FDestFolder);
        FDb->FOrganize = static_cast<std::uint8_t>(style);
        std::vector<std::string> lines;
        // A progress line is "ordinal/count", two spaces, then the title. There is exactly one
        // line per copied track.
        FDb->FOnProgress = [&lines](const std::string& AText) { lines.push_back(AText); };
        EXPECT_EQ(FDb->CopyTracks(false), 1);
        EXPECT_EQ(lines, std::vector<std::string>{"1/1  Tit"});
        const TTrackItem& track = FDb->Tracks().Items(0);
        EXPECT_EQ(track.FDestFile, FDb->FDestFolder + expected);
        EXPECT_EQ(track.FState, TTransferState::tsCopied);
        EXPECT_EQ(ReadFileText(track.FDestFile), DeviceBytes("F00/ABCD.mp3"));
        // ListTree lists folders as entries of their own, so style 0 yields three: "Art/",
        // "Art/Alb/" and the file.
        EXPECT_EQ(ListTree(FDb->FDestFolder).size(), style == 0 ? 3u : 1u);
    }
    EXPECT_EQ(FDb->Log(), "");
}

// Style 0 makes artist and album folders before the copy; a track that then fails takes the
// folders it made with it when they stayed empty, and says why it failed.
TEST_F(TCopyEngineTest, AFailedTrackLeavesNoEmptyFolderOfItsOwn)
{
    // The user's folder and file exist before the transfer. This lets the test tell folders the
    // engine made from folders that were already there.
    fs::create_directories(Dest("Kept/Old"));
    TDeviceTreeWriter(Dest(), false).WriteFile("Kept/Old/mine.txt", "the user's");
    struct TCase
    {
        const char* Title;
        const char* Artist;
        const char* Album;
        bool OnDevice;
    };
    const TCase cases[] = {
        {"Gone", "New", "Fresh", false},   // both folders made, both go
        {"Lost", "Kept", "Old", false},    // both there before: they stay
        {"Half", "Kept", "Another", false}, // only the album folder was made
        {"Fine", "Band", "Live", true},
        {"Next", "Band", "Live", false},   // Band/Live holds Fine's copy
    };
    // Tracks on the device go through AddTrack. The others are AddItem entries under F09, which
    // the expected reason "no such file on the device" treats as absent.
    for (const TCase& c : cases) {
        if (c.OnDevice)
            AddTrack(c.Title, c.Artist, c.Album, std::string("F00/") + c.Title + ".mp3");
        else
            AddItem(c.Title, std::string(":iTunes_Control:Music:F09:") + c.Title + ".mp3", 1000)
                .FArtist = c.Artist;
        // AddItem takes no album, so the album is set on the newest item, which is always the one
        // this case just added.
        FDb->Tracks().Items(FDb->Tracks().Count() - 1).FAlbum = c.Album;
    }
    FDb->FOrganize = 0;
    EXPECT_EQ(FDb->CopyTracks(false), 1);
    for (int i = 0; i < FDb->Tracks().Count(); ++i) {
        const TTrackItem& track = FDb->Tracks().Items(i);
        SCOPED_TRACE(track.FTitle);
        // Each case adds exactly one track in order, so cases[i] describes track i.
        EXPECT_EQ(track.FState, cases[i].OnDevice ? TTransferState::tsCopied : TTransferState::tsFailed);
        EXPECT_EQ(track.FFailReason, cases[i].OnDevice ? "" : "no such file on the device");
    }
    // New/Fresh and Kept/Another are gone because they were made for failed tracks and stayed
    // empty. Kept/Old existed before. Band/Live holds Fine's copy, so Next's failure leaves it.
    EXPECT_EQ(ListTree(Dest()), (std::vector<std::string>{"Band/", "Band/Live/", "Band/Live/Fine.mp3", "Kept/",
                                                          "Kept/Old/", "Kept/Old/mine.txt"}));
}

// The summary names each failure in words; the log keeps the code.
TEST_F(TCopyEngineTest, AFailedTrackSaysWhyInWords)
{
    // The copy callback's code picks the reason. A code without a phrase of its own, such as
    // EXDEV, gets the system message followed by "(error N)". Code 2 is phrased as a hand-over
    // failure, not a missing file.
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, "no space left at the destination"},
        {EEXIST, "no free file name at the destination"},
        {EACCES, "the destination cannot be written (permission denied)"},
        {EIO, "read error on the device (input/output error)"},
        {ENAMETOOLONG, "the destination name is too long"},
        {2, "the device did not hand over the file"}, // the file is there
        {EXDEV, "Invalid cross-device link (error 18)"},
    };
    AddTrack("Song", "Artist", "Album", "F00/S.mp3");
    for (const auto& [code, reason] : cases) {
        SCOPED_TRACE(code);
        FDb->ClearLog();
        FDb->FCopyTrackFile = [code = code](const std::string&, std::string&, std::int64_t) { return code; };
        EXPECT_EQ(FDb->CopyTracks(false), 0);
        EXPECT_EQ(FDb->Tracks().Items(0).FState, TTransferState::tsFailed);
        EXPECT_EQ(FDb->Tracks().Items(0).FFailReason, reason);
        // Each failure adds a log line that starts with CRLF, then "title: Err code". The log is
        // cleared per case, so only this line remains.
        EXPECT_EQ(FDb->Log(), "\r\nSong: Err " + std::to_string(code));
    }
}

TEST_F(TCopyEngineTest, OnlyCheckedTracksAreAnnouncedAndCopied)
{
    // Nothing checked: no progress call.
    int calls = 0;
    // With an empty list, CopyTracks returns 0 before any progress call.
    FDb->FOnProgress = [&calls](const std::string&) { ++calls; };
    EXPECT_EQ(FDb->CopyTracks(false), 0);
    EXPECT_EQ(calls, 0);

    AddTrack("A", "X", "Y", "F00/A.mp3");
    AddTrack("B", "X", "Y", "F00/B.mp3", 900);
    AddTrack("C", "X", "Y", "F00/C.m4a", 800);
    FDb->Tracks().Uncheck(1);
    // The unchecked track keeps a destination from an earlier transfer. The test shows that
    // neither its state nor this field is touched.
    FDb->Tracks().Items(1).FDestFile = "from an earlier transfer";
    std::vector<std::string> lines;
    FDb->FOnProgress = [&lines](const std::string& AText) { lines.push_back(AText); };
    EXPECT_EQ(FDb->CopyTracks(false), 2);
    // Ordinals count checked tracks only, so C, the third item, is announced as "2/2".
    EXPECT_EQ(lines, (std::vector<std::string>{"1/2  A", "2/2  C"}));
    EXPECT_EQ(FDb->Tracks().Items(1).FState, TTransferState::tsNone);
    EXPECT_EQ(FDb->Tracks().Items(1).FDestFile, "from an earlier transfer");
    EXPECT_EQ(ListNames(Dest()), (std::vector<std::string>{"A.mp3", "C.m4a"}));
}

TEST_F(TCopyEngineTest, ASurpriseInOneTrackFailsOnlyThatTrack)
{
    AddTrack("A", "X", "Y", "F00/A.mp3");
    AddTrack("B", "X", "Y", "F00/B.mp3", 900);
    AddTrack("C", "X", "Y", "F00/C.mp3", 800);
    FDb->FOnProgress = [](const std::string& AText) {
        // The exception is thrown from the progress call of track B. The engine records it against
        // B with code 5 and still copies C afterwards.
        if (AText == "2/3  B")
            throw std::runtime_error("surprise");
    };
    EXPECT_EQ(FDb->CopyTracks(false), 2);
    EXPECT_EQ(FDb->Log(), "\r\nB: Err 5");
    EXPECT_EQ(FDb->Tracks().Items(1).FState, TTransferState::tsFailed);
    EXPECT_EQ(ListNames(Dest()), (std::vector<std::string>{"A.mp3", "C.mp3"}));
}

TEST_F(TCopyEngineTest, ErrorLimitAndAbort)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        FDb->Tracks().Clear();
        FDb->ClearLog();
        // Each location points at a file name the device does not hold, so every track fails with
        // code 2.
        for (int n = 1; n <= 45; ++n)
            AddItem("Lost " + std::to_string(n),
                    ":iTunes_Control:Music:F00:MISSING" + std::to_string(n) + ".mp3", 100);
        EXPECT_EQ(FDb->CopyTracks(abort), 0);
        const std::string log = FDb->Log();
        // The log takes at most 40 error lines. The 41st to 45th failures are not written, whether
        // or not abort is set.
        EXPECT_EQ(CountOf(log, ": Err 2"), 40);
        EXPECT_NE(log.find("\r\nLost 40: Err 2"), std::string::npos);
        EXPECT_EQ(log.find("Lost 41: Err"), std::string::npos);
        const std::string abortLines = "\r\nToo many errors, transfer abort.\r\nPlease check the connection "
                                       "between your iPod and computer.";
        if (abort) {
            // With abort, the two abort lines end the log, right after the fortieth error line.
            EXPECT_EQ(log.substr(log.size() - abortLines.size()), abortLines);
        } else {
            EXPECT_EQ(log.find("Too many errors"), std::string::npos);
        }
        // Without abort every track failed; with it the 41st ends the loop and the rest stay as
        // they were.
        for (int i = 0; i < 45; ++i) {
            // With abort, the failure of index 40, the 41st track, ends the loop. It is still
            // marked failed, so i = 40 is reached, while i = 41 to 44 keep tsNone.
            const bool reached = !abort || i < 41;
            EXPECT_EQ(FDb->Tracks().Items(i).FState,
                      reached ? TTransferState::tsFailed : TTransferState::tsNone)
                << i;
        }
    }
    // No failed track leaves a file or folder in the destination.
    EXPECT_TRUE(ListTree(Dest()).empty());
}

// A file layer in front of the session that fails the first copies with a given code.
struct TFlakyCopy
{
    // The session is not owned here. Every call that is not failed on purpose is passed to it.
    TIpodDevice* Session = nullptr;
    std::vector<int> Failures; // codes returned by the first calls, in order
    // Counts every call, including those passed to the session, so a test can check how often a
    // copy was tried.
    int Calls = 0;

    int operator()(const std::string& ALocation, std::string& ADest, std::int64_t ASize)
    {
        // With Failures {EIO}, call 0 returns EIO, and call 1 and later really copy.
        const int call = Calls++;
        if (call < static_cast<int>(Failures.size()))
            return Failures[static_cast<std::size_t>(call)];
        return Session->CopyTrackFile(ALocation, ADest, ASize);
    }
};

TEST_F(TCopyEngineTest, TransientFailureIsRetriedOnceAfterThePause)
{
    struct TCase
    {
        const char* Name;
        std::vector<int> Failures;
        int Calls;
        bool Copied;
        const char* Logged;
    };
    // Only EIO and EAGAIN are retried, and only once. The second attempt's code is final, so {EIO,
    // ENOSPC} logs 28. Code 2 and EEXIST are never retried, so one call is made.
    const TCase cases[] = {
        {"EIO, then fine", {EIO}, 2, true, ""},
        {"EAGAIN, then fine", {EAGAIN}, 2, true, ""},
        {"EIO twice", {EIO, EIO}, 2, false, "\r\nTit: Err 5"},
        {"EIO, then another error", {EIO, ENOSPC}, 2, false, "\r\nTit: Err 28"},
        {"no retry of an iOS failure", {2}, 1, false, "\r\nTit: Err 2"},
        {"no retry of an existing name", {EEXIST}, 1, false, "\r\nTit: Err 17"},
    };
    AddTrack("Tit", "Art", "Alb", "F00/ABCD.mp3");
    // A 60 ms pause is long enough to measure, yet keeps the six cases quick.
    FDb->FRetryPauseMs = 60;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FDb->FDestFolder = Dest("case" + std::to_string(n++) + "/");
        fs::create_directories(FDb->FDestFolder);
        FDb->ClearLog();
        // The shared pointer lets every copy of the lambda advance one counter, which the test
        // reads after the transfer.
        auto flaky = std::make_shared<TFlakyCopy>();
        flaky->Session = FSim->Session.get();
        flaky->Failures = c.Failures;
        FDb->FCopyTrackFile = [flaky](const std::string& ALocation, std::string& ADest, std::int64_t ASize) {
            return (*flaky)(ALocation, ADest, ASize);
        };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FDb->CopyTracks(false), c.Copied ? 1 : 0);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(flaky->Calls, c.Calls);
        // Elapsed time is checked only when a retry happened. Single-call cases have no pause to
        // measure.
        if (c.Calls == 2) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(60)) << "the pause comes before the retry";
        }
        EXPECT_EQ(FDb->Log(), c.Logged);
        EXPECT_EQ(FDb->Tracks().Items(0).FState,
                  c.Copied ? TTransferState::tsCopied : TTransferState::tsFailed);
        // A track that fails after its retry leaves no file in its folder.
        EXPECT_EQ(ListNames(FDb->FDestFolder),
                  c.Copied ? std::vector<std::string>{"Tit.mp3"} : std::vector<std::string>{});
    }
}

TEST_F(TCopyEngineTest, EqualNamesGetANumberUnlessTheSizeMatches)
{
    FDb->FOrganize = 2;
    AddTrack("Tit", "Art", "One", "F00/A.mp3", 1000, 1);
    AddTrack("Tit", "Art", "Two", "F00/B.mp3", 1200, 2);
    // Same name and same size as the first track: the engine treats the existing file as this
    // track's copy and writes nothing.
    AddTrack("Tit", "Art", "Three", "F00/C.mp3", 1000, 3); // the first one's size
    EXPECT_EQ(FDb->CopyTracks(false), 3);
    EXPECT_EQ(FDb->Tracks().Items(0).FDestFile, Dest("Art - Tit.mp3"));
    // A different size under a taken name gets a digit appended directly to the title, with no
    // separator.
    EXPECT_EQ(FDb->Tracks().Items(1).FDestFile, Dest("Art - Tit1.mp3"));
    EXPECT_EQ(FDb->Tracks().Items(2).FDestFile, Dest("Art - Tit.mp3")) << "taken as already copied";
    EXPECT_EQ(ListNames(Dest()), (std::vector<std::string>{"Art - Tit.mp3", "Art - Tit1.mp3"}));
    // The numbered file holds B's bytes, so the numbering did not swap contents.
    EXPECT_EQ(ReadFileText(Dest("Art - Tit1.mp3")), DeviceBytes("F00/B.mp3"));
}

// The device keeps an unpacked book as a folder holding its container's files.
void WriteUnpackedBook(TDeviceTreeWriter& ATree, const std::string& AFolder, const std::string& AChapter)
{
    // Writes the container layout as separate files under AFolder, the way the device stores an
    // unpacked book.
    ATree.WriteFile(AFolder + "/mimetype", "application/epub+zip");
    ATree.WriteFile(AFolder + "/META-INF/container.xml", "<container/>");
    ATree.WriteFile(AFolder + "/OEBPS/ch1.xhtml", AChapter);
}

TEST_F(TCopyEngineTest, BooksAsFilesAndAsPackedFolders)
{
    // Books always use the title alone, whatever the style.
    FDb->FOrganize = 0;
    FTree->WriteFile("Books/Single.epub", "a packed book");
    FTree->WriteFile("Books/Paper.pdf", "a pdf");
    WriteUnpackedBook(*FTree, "Books/Unpacked.epub", std::string(4000, 'x'));
    AddItem("Single", "Books/Single.epub", 13).FArtist = "Art";
    AddItem("Paper", "Books/Paper.pdf", 5);
    // Size 0 because the book is a folder on the device, not one file.
    AddItem("Novel", "Books/Unpacked.epub", 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(FDb->Tracks().Items(i).FMediaKind, TMediaKind::mkBook);

    EXPECT_EQ(FDb->CopyTracks(false), 3);
    EXPECT_EQ(FDb->Log(), "");
    // Books keep the title alone even under style 0, which puts songs in artist and album folders.
    // The unpacked folder arrives as one packed Novel.epub.
    EXPECT_EQ(ListTree(Dest()), (std::vector<std::string>{"Novel.epub", "Paper.pdf", "Single.epub"}));
    EXPECT_EQ(ReadFileText(Dest("Single.epub")), "a packed book");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FDb->Tracks().Items(i).FState, TTransferState::tsCopiedOnly);
    EXPECT_EQ(FDb->Tracks().Items(0).FDestFile, Dest("Single.epub"));
    EXPECT_EQ(FDb->Tracks().Items(2).FDestFile, Dest("Novel.epub")) << "the packed file, not the gone folder";
    // The packed size is kept to show later that the first pack was left unchanged.
    const std::int64_t packedSize = FileSizeOf(Dest("Novel.epub"));
    EXPECT_GT(packedSize, 0);

    // Again: the equal packed book is already there; nothing new appears.
    EXPECT_EQ(FDb->CopyTracks(false), 3);
    EXPECT_EQ(ListTree(Dest()), (std::vector<std::string>{"Novel.epub", "Paper.pdf", "Single.epub"}));
    EXPECT_EQ(FDb->Tracks().Items(2).FDestFile, Dest("Novel.epub"));

    // The book changed on the device: the new one is packed beside the old one.
    fs::remove_all(FTree->Root() + "/Books/Unpacked.epub");
    // New chapter bytes give a different packed book. It gets "_1" added to its name, unlike the
    // plain digit that tracks get.
    WriteUnpackedBook(*FTree, "Books/Unpacked.epub", PatternBytes(9000, 5));
    EXPECT_EQ(FDb->CopyTracks(false), 3);
    EXPECT_EQ(FDb->Tracks().Items(2).FDestFile, Dest("Novel_1.epub"));
    EXPECT_EQ(ListTree(Dest()),
              (std::vector<std::string>{"Novel.epub", "Novel_1.epub", "Paper.pdf", "Single.epub"}));
    EXPECT_EQ(FileSizeOf(Dest("Novel.epub")), packedSize) << "the earlier book is kept";
    EXPECT_EQ(FDb->Log(), "");
}

TEST_F(TCopyEngineTest, BookFolderThatFailsMidCopyLeavesNothing)
{
    WriteUnpackedBook(*FTree, "Books/Unpacked.epub", std::string(4000, 'x'));
    AddItem("Novel", "Books/Unpacked.epub", 0);
    TSimFaults faults;
    faults.ReadErrorAfter = 100;
    faults.ReadErrorPath = "ch1.xhtml";
    SetFaults(faults);
    EXPECT_EQ(FDb->CopyTracks(false), 0);
    EXPECT_EQ(FDb->Log(), "\r\nNovel: Err 2");
    EXPECT_EQ(FDb->Tracks().Items(0).FState, TTransferState::tsFailed);
    // A failure inside the book folder reports code 2 with a book-specific reason, and no partial
    // pack is left at the destination.
    EXPECT_EQ(FDb->Tracks().Items(0).FFailReason, "the book's folder could not be copied from the device");
    EXPECT_EQ(FDb->Tracks().Items(0).FDestFile, "");
    EXPECT_TRUE(ListTree(Dest()).empty());
}

// A classic iPod's books are single files (.epub, .pdf); they are copied like any track.
TEST(TCopyEngineClassicTest, SingleFileBooksAreCopiedFromAClassicIpod)
{
    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("ipod"), false);
    tree.MakeSkeleton();
    struct TFile
    {
        const char* Title;
        const char* Location;
        const char* Copy;
        TTransferState State;
    };
    const TFile files[] = {
        {"Song", ":iPod_Control:Music:F00:SONG.mp3", "Song.mp3", TTransferState::tsCopied},
        {"Book", ":iPod_Control:Music:F00:BOOK.epub", "Book.epub", TTransferState::tsCopiedOnly},
        {"PDF Manual", ":iPod_Control:Music:F01:MANUAL.pdf", "PDF Manual.pdf", TTransferState::tsCopiedOnly},
    };
    // The location ":iPod_Control:Music:F00:SONG.mp3" loses its leading colon and its colons
    // become slashes. This gives the relative path "iPod_Control/Music/F00/SONG.mp3", where a
    // 700-byte file is written.
    for (const TFile& file : files)
        tree.WriteFileOfSize(ReplaceChar(std::string(file.Location).substr(1), ':', '/'), 700);
    TClassicSession classic(tree.Root());
    ASSERT_TRUE(classic.Session->Connected());
    TIpodMusicDb db(classic.Session.get());
    db.FDestFolder = temp.Sub("dest/");
    fs::create_directories(db.FDestFolder);
    for (const TFile& file : files) {
        TTrackItem& track = db.Tracks().Add();
        track.SetFresh();
        track.FTitle = file.Title;
        track.FLocation = file.Location;
        track.FSize = 700;
        // The media kind follows the extension, so the .epub and .pdf items count as books.
        track.FMediaKind = TIpodMusicDb::MediaKindOfExt(file.Location);
        db.Tracks().CountChecked(700);
    }
    EXPECT_EQ(db.CopyTracks(false), 3);
    EXPECT_EQ(db.Log(), "");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i].Title);
        // The song ends tsCopied and both books end tsCopiedOnly, as in the iPhone book test.
        EXPECT_EQ(db.Tracks().Items(i).FState, files[i].State);
        EXPECT_EQ(db.Tracks().Items(i).FDestFile, db.FDestFolder + files[i].Copy);
    }
    EXPECT_EQ(ListNames(db.FDestFolder), (std::vector<std::string>{"Book.epub", "PDF Manual.pdf", "Song.mp3"}));
}

// A repeated transfer from a classic iPod judges each name by the size of the device file of the
// track at hand, whatever the database says: through titles shared by tracks of other sizes,
// unchecked tracks between checked ones, a copy removed and a device file changed since.
TEST(TCopyEngineClassicTest, ARepeatedTransferJudgesEachTrackByItsDeviceFile)
{
    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("ipod"), false);
    tree.MakeSkeleton();
    struct TFile
    {
        const char* Title;
        std::size_t Size;
        bool Checked;
    };
    const TFile files[] = {
        {"Same", 500, true},  {"Skipped", 550, false}, {"Same", 600, true},  {"Same", 700, true},
        {"Other", 900, true}, {"Same", 800, true},     {"Skipped", 560, false}, {"Last", 400, true},
    };
    TClassicSession classic(tree.Root());
    ASSERT_TRUE(classic.Session->Connected());
    TIpodMusicDb db(classic.Session.get());
    db.FDestFolder = temp.Sub("dest/");
    db.FOrganize = 1;
    fs::create_directories(db.FDestFolder);
    auto add = [&](const std::string& ATitle, const std::string& AFile, std::size_t ASize, bool AChecked) {
        const std::string location = ":iPod_Control:Music:" + AFile;
        // The fill byte is the size cast to a byte, so files of different sizes also differ in
        // content, and a re-copy can be checked against PatternBytes.
        tree.WriteFileOfSize(ReplaceChar(location.substr(1), ':', '/'), ASize, static_cast<std::uint8_t>(ASize));
        TTrackItem& track = db.Tracks().Add();
        track.SetFresh();
        track.FTitle = ATitle;
        track.FLocation = location;
        // With no size in the database, the engine can only judge an existing copy by the device
        // file's size.
        track.FSize = 0; // the database gives no sizes
        track.FMediaKind = TMediaKind::mkAudio;
        if (AChecked)
            db.Tracks().CountChecked(0);
        else
            track.FChecked = false;
    };
    // Many tracks first, so that the cases below come long after the transfer began.
    constexpr int cFirst = 300;
    for (int i = 0; i < cFirst; ++i)
        add("Filler " + std::to_string(i), "F09:" + std::to_string(i) + ".mp3", 100 + static_cast<std::size_t>(i),
            true);
    // Files are spread over F00 to F02 by index modulo 3, so Other, index 4, lands in F01.
    for (std::size_t i = 0; i < std::size(files); ++i)
        add(files[i].Title, "F0" + std::to_string(i % 3) + ":T" + std::to_string(i) + ".mp3", files[i].Size,
            files[i].Checked);
    auto item = [&db](int AIndex) -> const TTrackItem& { return db.Tracks().Items(cFirst + AIndex); };
    auto dest = [&db](const char* AName) { return db.FDestFolder + AName; };
    // The 300 fillers and the six checked tracks are copied. The two unchecked tracks get no
    // destination.
    ASSERT_EQ(db.CopyTracks(false), cFirst + 6);
    // The four "Same" tracks differ in size, so the first keeps the plain name and each later one
    // takes the next free number, 1 to 3.
    const char* const firstNames[] = {"Same.mp3", "", "Same1.mp3", "Same2.mp3", "Other.mp3", "Same3.mp3", "", "Last.mp3"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(item(i).FDestFile, *firstNames[i] ? dest(firstNames[i]) : std::string()) << i;

    // Behind the transfer: one copy removed, one device file grown.
    fs::remove(dest("Same1.mp3"));
    // Other's device file grows from 900 to 950 bytes, so Other.mp3 no longer matches and a new
    // copy goes to Other1.mp3.
    tree.WriteFileOfSize("iPod_Control/Music/F01/T4.mp3", 950, static_cast<std::uint8_t>(950));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the repeated transfer" : "once more");
        ASSERT_EQ(db.CopyTracks(false), cFirst + 6);
        const char* const names[] = {"Same.mp3", "", "Same1.mp3", "Same2.mp3", "Other1.mp3", "Same3.mp3", "", "Last.mp3"};
        // In the first round the removed Same1 and the grown Other are copied again, so
        // FWasPresent is false for them. In the second round every file is found, so both read
        // true.
        const bool present[] = {true, false, round == 1, true, round == 1, true, false, true};
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(item(i).FDestFile, *names[i] ? dest(names[i]) : std::string());
            EXPECT_EQ(item(i).FWasPresent, present[i]);
        }
    }
    EXPECT_EQ(ReadFileText(dest("Same1.mp3")), PatternBytes(600, static_cast<std::uint8_t>(600)));
    EXPECT_EQ(ReadFileText(dest("Other1.mp3")), PatternBytes(950, static_cast<std::uint8_t>(950)));
    // The count is 300 fillers plus Same, Same1, Same2, Same3, Other, Last and the new Other1,
    // which makes 307.
    EXPECT_EQ(ListNames(db.FDestFolder).size(), cFirst + 7u);
    EXPECT_EQ(db.Log(), "");
}

} // namespace
} // namespace melodrift::test
