// Copies from the device to local files on both kinds: the free-name search of tracks, 64-bit
// sizes, existing destinations, unpacked books, and nothing left behind by a failed copy.
#include "DeviceKinds.h"

#include "core/common/TextUtil.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t cTrackSize = 1000;

class TIpodDeviceCopyTest : public TDeviceKindTest
{
protected:
    void SetUp() override
    {
        TDeviceKindTest::SetUp();
        Tree().WriteFile(Music("F00/TRACK.mp3"), Track());
        Tree().WriteFile(Music("F00/NOEXT"), Track());
        Tree().WriteFile(Music("Dir.v2/track"), Track());
    }

    static std::string Track() { return PatternBytes(cTrackSize, 7); }
    std::string TrackLocation() const { return Location(Music("F00/TRACK.mp3")); }
    // The code a refused existing destination gives.
    int ExistsCode() const { return IsIos() ? 2 : EEXIST; }
};

TEST_P(TIpodDeviceCopyTest, CopyTrackFileSearchesAFreeName)
{
    const std::string other = PatternBytes(cTrackSize, 99); // the track's size, other bytes
    struct TExisting
    {
        const char* Name;
        std::string Content; // "/" makes a folder
    };
    struct TCase
    {
        const char* Name;
        const char* Source;
        std::vector<TExisting> Existing;
        const char* Dest;
        bool Copied;
    };
    const TCase cases[] = {
        {"free", "F00/TRACK.mp3", {}, "Song.mp3", true},
        {"same size there", "F00/TRACK.mp3", {{"Song.mp3", other}}, "Song.mp3", false},
        {"Song1 has the size",
         "F00/TRACK.mp3",
         {{"Song.mp3", "short"}, {"Song1.mp3", other}},
         "Song1.mp3",
         false},
        {"Song1 of another size",
         "F00/TRACK.mp3",
         {{"Song.mp3", "short"}, {"Song1.mp3", "x"}},
         "Song2.mp3",
         true},
        {"first free number",
         "F00/TRACK.mp3",
         {{"Song.mp3", "short"}, {"Song2.mp3", other}},
         "Song1.mp3",
         true},
        {"folder of that name", "F00/TRACK.mp3", {{"Song.mp3", "/"}}, "Song1.mp3", true},
        {"no extension", "F00/NOEXT", {}, "Song", true},
        {"no extension taken", "F00/NOEXT", {{"Song", "short"}}, "Song1", true},
        {"dot only in the folder", "Dir.v2/track", {}, "Song", true},
    };
    TIpodDevice& session = Connect();
    int n = 0;
    // Alone, every name is asked of the disk; inside a transfer, of the folder's listing.
    for (const bool inTransfer : {false, true})
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (inTransfer ? ", in a transfer" : ""));
        if (inTransfer)
            session.BeginNameCache();
        const std::string folder = Out("case" + std::to_string(n++));
        fs::create_directories(folder);
        for (const TExisting& e : c.Existing) {
            if (e.Content == "/")
                fs::create_directories(folder + "/" + e.Name);
            else
                TDeviceTreeWriter(folder, false).WriteFile(e.Name, e.Content);
        }
        std::string dest = folder + "/Song";
        EXPECT_EQ(session.CopyTrackFile(Location(Music(c.Source)), dest, cTrackSize), 0);
        EXPECT_EQ(dest, folder + "/" + c.Dest);
        EXPECT_EQ(ReadFileText(dest), c.Copied ? Track() : other);
        // Nothing else appeared: the existing files and, when copied, the new one.
        EXPECT_EQ(ListNames(folder).size(), c.Existing.size() + (c.Copied ? 1u : 0u));
        for (const TExisting& e : c.Existing) {
            if (e.Content != "/") {
                EXPECT_EQ(ReadFileText(folder + "/" + e.Name), e.Content) << e.Name;
            }
        }
        session.EndNameCache();
    }
    EXPECT_EQ(Logged(), "");
}

TEST_P(TIpodDeviceCopyTest, ATransferKeepsItsFolderListingTrueToTheDisk)
{
    // One transfer: tracks sharing a title, then files written and removed behind the listing
    // by someone else. Every answer is the one the disk gives.
    const std::string small = PatternBytes(500, 3);
    Tree().WriteFile(Music("F01/SMALL.mp3"), small);
    TIpodDevice& session = Connect();
    const std::string folder = Out("one");
    fs::create_directories(folder);
    TDeviceTreeWriter(folder, false).WriteFile("Old.mp3", "short");
    session.BeginNameCache();
    const std::string bigTrack = TrackLocation();
    const std::string smallTrack = Location(Music("F01/SMALL.mp3"));
    auto copy = [&](const std::string& ALocation, const char* ATitle, const char* AWanted, bool APresent) {
        SCOPED_TRACE(std::string(ATitle) + " -> " + AWanted);
        std::string dest = folder + "/" + ATitle;
        EXPECT_EQ(session.CopyTrackFile(ALocation, dest, 0), 0);
        EXPECT_EQ(dest, folder + "/" + AWanted);
        EXPECT_EQ(session.LastCopyWasPresent(), APresent);
    };
    copy(bigTrack, "Old", "Old1.mp3", false);  // listed before the transfer, another size
    copy(bigTrack, "Song", "Song.mp3", false);
    copy(smallTrack, "Song", "Song1.mp3", false); // written by this transfer, another size
    copy(bigTrack, "Song", "Song.mp3", true);
    copy(smallTrack, "Song", "Song1.mp3", true);
    // Behind the listing: a file of the track's size, one of another size, one removed.
    TDeviceTreeWriter(folder, false).WriteFile("Late.mp3", small);
    TDeviceTreeWriter(folder, false).WriteFile("Other.mp3", "x");
    fs::remove(folder + "/Song1.mp3");
    copy(smallTrack, "Late", "Late.mp3", true);
    copy(smallTrack, "Other", "Other1.mp3", false);
    copy(smallTrack, "Song", "Song1.mp3", false);
    session.EndNameCache();
    EXPECT_EQ(ReadFileText(folder + "/Song1.mp3"), small);
    EXPECT_EQ(ReadFileText(folder + "/Other.mp3"), "x");
    EXPECT_EQ(ListNames(folder).size(), 7u);
}

TEST_P(TIpodDeviceCopyTest, AFolderRemovedDuringATransferIsReadAgain)
{
    TIpodDevice& session = Connect();
    const std::string folder = Out("album");
    fs::create_directories(folder);
    session.BeginNameCache();
    std::string dest = folder + "/Song";
    ASSERT_EQ(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 0);
    // Someone removes the folder and makes it again: the next copy lands in the new folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    dest = folder + "/Song";
    EXPECT_EQ(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 0);
    EXPECT_EQ(dest, folder + "/Song.mp3");
    EXPECT_FALSE(session.LastCopyWasPresent());
    EXPECT_EQ(ReadFileText(folder + "/Song.mp3"), Track());
    // Removed for good: the copy fails, and succeeds once the folder is made again.
    fs::remove_all(folder);
    dest = folder + "/Song";
    EXPECT_NE(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 0);
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder);
    dest = folder + "/Song";
    EXPECT_EQ(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 0);
    EXPECT_EQ(ReadFileText(folder + "/Song.mp3"), Track());
    session.EndNameCache();
    EXPECT_EQ(ListNames(folder).size(), 1u);
}

// A transfer into more folders than it holds open at once (a library of many albums, visited in
// turn) keeps each folder's names and stays within a bounded number of descriptors.
TEST_P(TIpodDeviceCopyTest, ATransferIntoManyFoldersHoldsFewOpen)
{
    auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    TIpodDevice& session = Connect();
    constexpr int cFolders = 300;
    for (int i = 0; i < cFolders; ++i)
        fs::create_directories(Out("album" + std::to_string(i)));
    const auto before = openDescriptors();
    session.BeginNameCache();
    session.ReadDestFolder(Out());
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < cFolders; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", folder " + std::to_string(i));
            std::string dest = Out("album" + std::to_string(i)) + "/Song";
            ASSERT_EQ(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 0);
            EXPECT_EQ(dest, Out("album" + std::to_string(i)) + "/Song.mp3");
            EXPECT_EQ(session.LastCopyWasPresent(), round > 0 && !(round == 2 && i == 7));
        }
        EXPECT_LT(openDescriptors() - before, 200) << "round " << round;
        if (round == 1) {
            // A folder let go and made anew behind the transfer still gets its track.
            fs::remove_all(Out("album7"));
            fs::create_directories(Out("album7"));
        }
    }
    session.EndNameCache();
    EXPECT_LE(openDescriptors(), before);
    EXPECT_EQ(ListNames(Out("album299")), std::vector<std::string>{"Song.mp3"});
}

TEST_P(TIpodDeviceCopyTest, ALinkInTheDestinationIsNeverACopiedTrack)
{
    // A link named like the track may lead out of the destination to a file of the track's
    // size: taking it for the copy would let the library step index and retag that file.
    TDeviceTreeWriter outside(FTemp.Path(), false);
    const std::string elsewhere = outside.WriteFile("elsewhere.mp3", PatternBytes(cTrackSize, 99));
    struct TCase
    {
        const char* Name;
        std::string Target;
    };
    const TCase cases[] = {
        {"to a file of the track's size elsewhere", elsewhere},
        {"to the same bytes elsewhere", outside.WriteFile("same.mp3", Track())},
        {"dangling", FTemp.Sub("none.mp3")},
    };
    TIpodDevice& session = Connect();
    int n = 0;
    for (const bool inTransfer : {false, true})
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (inTransfer ? ", in a transfer" : ""));
        const std::string folder = Out("case" + std::to_string(n++));
        fs::create_directories(folder);
        fs::create_symlink(c.Target, folder + "/Song.mp3");
        if (inTransfer)
            session.BeginNameCache();
        std::string dest = folder + "/Song";
        EXPECT_EQ(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 0);
        EXPECT_EQ(dest, folder + "/Song1.mp3");
        EXPECT_FALSE(session.LastCopyWasPresent());
        EXPECT_EQ(ReadFileText(dest), Track());
        EXPECT_TRUE(fs::is_symlink(folder + "/Song.mp3"));
        session.EndNameCache();
    }
    EXPECT_EQ(ReadFileText(elsewhere), PatternBytes(cTrackSize, 99));
}

TEST_P(TIpodDeviceCopyTest, OnlyRegularFilesAreCopiedFromTheDevice)
{
    // A FIFO would block the copy for ever (no writer ever comes): it fails at once with a log
    // line, as a track, through the free-name search, and as a photo original.
    const std::string pipe = Tree().WriteFile(Music("F01/PIPE.mp3"), "");
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    TIpodDevice& session = Connect();
    const int failed = IsIos() ? 2 : EINVAL;
    const std::string logLine = IsIos() ? "\r\nCopy fail: " : "\r\nCopy fail: not a regular file: ";
    std::string dest = Out("Song");
    const std::function<int()> copies[] = {
        [&] { return session.CopyLocation(Location(Music("F01/PIPE.mp3")), Out("a.mp3")); },
        [&] { return session.CopyTrackFile(Location(Music("F01/PIPE.mp3")), dest, 0); },
        [&] { return session.CopyDeviceFile(DevicePath(Music("F01/PIPE.mp3")), Out("b.mp3")); },
    };
    for (const auto& copy : copies) {
        const std::string before = Logged();
        EXPECT_EQ(copy(), failed);
        EXPECT_EQ(Logged().substr(before.size()).rfind(logLine, 0), 0u) << Logged();
        EXPECT_TRUE(ListTree(Out()).empty());
    }
}

TEST_P(TIpodDeviceCopyTest, ARepeatedCopyFindsTheFileWhateverSizeTheDatabaseGave)
{
    // Ringtones, books and voice memos reach the copy with size 0, and a stale database names
    // another size than the device file has: a repeated transfer must still recognise the file
    // it copied before, by the device file's own size.
    struct TCase
    {
        const char* Name;
        std::int64_t DatabaseSize;
    };
    const TCase cases[] = {
        {"unknown", 0},
        {"right", static_cast<std::int64_t>(cTrackSize)},
        {"stale, larger", static_cast<std::int64_t>(cTrackSize) + 512},
        {"stale, smaller", 1},
    };
    TIpodDevice& session = Connect();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = Out(std::string("db-") + std::to_string(c.DatabaseSize));
        fs::create_directories(folder);
        for (int run = 0; run < 3; ++run) {
            std::string dest = folder + "/Song";
            ASSERT_EQ(session.CopyTrackFile(TrackLocation(), dest, c.DatabaseSize), 0);
            EXPECT_EQ(dest, folder + "/Song.mp3");
            EXPECT_EQ(session.LastCopyWasPresent(), run > 0);
        }
        EXPECT_EQ(ListNames(folder), (std::vector<std::string>{"Song.mp3"}));
    }
}

TEST_P(TIpodDeviceCopyTest, SizesAreSixtyFourBit)
{
    const std::int64_t big = (std::int64_t{4} << 30) + static_cast<std::int64_t>(cTrackSize);
    if (!MakeSparseFile(Out("Song.mp3"), big) ||
        !MakeSparseFile(Tree().Root() + "/" + Music("F00/BIG.m4v"), big))
        GTEST_SKIP() << "no sparse files here";
    TIpodDevice& session = Connect();
    EXPECT_EQ(session.LocationSize(Location(Music("F00/BIG.m4v"))), big);
    EXPECT_EQ(session.LocalFileSize(Out("Song.mp3")), big);
    EXPECT_TRUE(session.SizeEquals(Out("Song.mp3"), big));
    EXPECT_FALSE(session.SizeEquals(Out("Song.mp3"), static_cast<std::int64_t>(cTrackSize)));

    // The 4 GiB + 1000 byte device file finds its copy, which a 32-bit size would miss.
    std::string dest = Out("Big");
    ASSERT_TRUE(MakeSparseFile(Out("Big.m4v"), big));
    EXPECT_EQ(session.CopyTrackFile(Location(Music("F00/BIG.m4v")), dest, 0), 0);
    EXPECT_EQ(dest, Out("Big.m4v"));
    EXPECT_EQ(session.LocalFileSize(dest), big);

    // 4 GiB + 1000 bytes is not 1000 bytes: the track gets a new name.
    dest = Out("Song");
    EXPECT_EQ(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 0);
    EXPECT_EQ(dest, Out("Song1.mp3"));
    EXPECT_EQ(ReadFileText(dest), Track());
}

TEST_P(TIpodDeviceCopyTest, ExistingDestinationIsNeverReplaced)
{
    TIpodDevice& session = Connect();
    TDeviceTreeWriter(Out(), false).WriteFile("Song.mp3", "user file");
    EXPECT_EQ(session.CopyLocation(TrackLocation(), Out("Song.mp3")), ExistsCode());
    EXPECT_EQ(session.CopyDeviceFile(DevicePath(Music("F00/TRACK.mp3")), Out("Song.mp3")), ExistsCode());
    EXPECT_EQ(ReadFileText(Out("Song.mp3")), "user file");
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{"Song.mp3"});
    EXPECT_EQ(Logged(), IsIos() ? "\r\nCopy fail: 17\r\nCopy fail: 17" : "");

    EXPECT_EQ(session.CopyDeviceFile(DevicePath(Music("F00/TRACK.mp3")), Out("Other.mp3")), 0);
    EXPECT_EQ(ReadFileText(Out("Other.mp3")), Track());
    EXPECT_EQ(session.LocationSize(TrackLocation()), static_cast<std::int64_t>(cTrackSize));
}

TEST_P(TIpodDeviceCopyTest, FailedCopiesLeaveNothing)
{
    TIpodDevice& session = Connect();
    struct TCase
    {
        const char* Name;
        std::string Location;
        std::string Dest;
        int Classic;
    };
    const TCase cases[] = {
        {"missing source", Location(Music("F00/NONE.mp3")), Out("a.mp3"), ENOENT},
        {"source is a folder", Location(Music("F00")), Out("b.mp3"), EISDIR},
        {"destination folder missing", TrackLocation(), Out("missing/c.mp3"), ENOENT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string before = Logged();
        EXPECT_EQ(session.CopyLocation(c.Location, c.Dest), IsIos() ? 2 : c.Classic);
        EXPECT_TRUE(ListTree(Out()).empty());
        if (IsIos()) {
            EXPECT_EQ(Logged().substr(before.size()).rfind("\r\nCopy fail: ", 0), 0u) << Logged();
        }
    }
    if (!IsIos())
        return;
    TSimFaults faults;
    faults.ReadErrorAfter = 300;
    SetFaults(faults);
    std::string dest = Out("Song");
    EXPECT_EQ(session.CopyTrackFile(TrackLocation(), dest, cTrackSize), 2);
    EXPECT_EQ(dest, Out("Song.mp3"));
    EXPECT_TRUE(ListNames(Out()).empty());
    EXPECT_TRUE(EndsWithText(Logged(), "\r\nCopy fail: 4"));
}

// ---- unpacked books (folders on an iOS device) --------------------------------------------------

TEST_P(TIpodDeviceCopyTest, CopyFolderChoosesAFreeName)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", "<container/>"},
        {"OPS/ch1.xhtml", PatternBytes(3000, 1)},
        {"OPS/img/a.png", PatternBytes(500, 2)},
    };
    for (const auto& [name, data] : files)
        Tree().WriteFile("Books/Unpacked/Title.epub/" + name, data);
    fs::create_directories(Out("Books/Title"));
    fs::create_directories(Out("Books/Title_1"));
    TIpodDevice& session = Connect();
    std::string dest = Out("Books/Title");
    bool isFolder = true;
    if (!IsIos()) {
        // A classic iPod has no unpacked books: a folder there is no file to copy.
        EXPECT_NE(session.CopyTrackOrFolder(Location("Books/Unpacked/Title.epub"), dest, isFolder, 0), 0);
        EXPECT_FALSE(isFolder);
        EXPECT_EQ(ListNames(Out("Books")), (std::vector<std::string>{"Title", "Title_1"}));
        return;
    }
    EXPECT_EQ(session.CopyTrackOrFolder("Books/Unpacked/Title.epub", dest, isFolder, 0), 0);
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(dest, Out("Books/Title_2/"));
    EXPECT_EQ(ListNames(Out("Books")), (std::vector<std::string>{"Title", "Title_1", "Title_2"}));
    EXPECT_EQ(ListTree(dest),
              (std::vector<std::string>{"META-INF/", "META-INF/container.xml", "OPS/", "OPS/ch1.xhtml",
                                        "OPS/img/", "OPS/img/a.png", "mimetype"}));
    for (const auto& [name, data] : files)
        EXPECT_EQ(ReadFileText(dest + name), data) << name;

    // Missing parents are made.
    dest = Out("New/Deeper/Title");
    EXPECT_EQ(session.CopyTrackOrFolder("Books/Unpacked/Title.epub", dest, isFolder, 0), 0);
    EXPECT_EQ(dest, Out("New/Deeper/Title/"));
    EXPECT_EQ(ReadFileText(dest + "OPS/ch1.xhtml"), PatternBytes(3000, 1));

    EXPECT_EQ(Logged(), "");
}

// A single-file book goes the track way on both kinds, a repeated copy finding the first one.
TEST_P(TIpodDeviceCopyTest, SingleFileBooksAreCopiedLikeTracks)
{
    const std::string books[] = {Music("F01/PLAIN.pdf"), Music("F01/STORY.epub")};
    for (const std::string& book : books)
        Tree().WriteFile(book, PatternBytes(700, 3));
    TIpodDevice& session = Connect();
    for (const std::string& book : books) {
        SCOPED_TRACE(book);
        const std::string stem = fs::path(book).stem().string();
        const std::string expected = Out(std::string("Books/") + fs::path(book).filename().string());
        fs::create_directories(Out("Books"));
        for (int run = 0; run < 2; ++run) {
            std::string dest = Out("Books/" + stem);
            bool isFolder = true;
            EXPECT_EQ(session.CopyTrackOrFolder(Location(book), dest, isFolder, 0), 0);
            EXPECT_FALSE(isFolder);
            EXPECT_EQ(dest, expected);
            EXPECT_EQ(ReadFileText(dest), PatternBytes(700, 3));
        }
    }
    EXPECT_EQ(ListNames(Out("Books")), (std::vector<std::string>{"PLAIN.pdf", "STORY.epub"}));
    EXPECT_EQ(Logged(), "");
}

TEST_P(TIpodDeviceCopyTest, FailedFolderCopyLeavesNothing)
{
    if (!IsIos())
        GTEST_SKIP() << "only an iOS device has unpacked books";
    Tree().WriteFile("Books/Unpacked/Title.epub/mimetype", "application/epub+zip");
    Tree().WriteFile("Books/Unpacked/Title.epub/OPS/ch1.xhtml", PatternBytes(3000, 1));
    Tree().WriteFile("Books/Unpacked/Title.epub/OPS/ch2.xhtml", PatternBytes(3000, 2));
    Tree().MakeFolder("Books/Unpacked/Empty.epub/OPS");
    fs::create_directories(Out("Books/Title"));
    fs::create_directories(Out("Books/Title_1"));
    TIpodDevice& session = Connect();

    TSimFaults faults;
    faults.ReadErrorAfter = 100;
    faults.ReadErrorPath = "ch2";
    SetFaults(faults);
    std::string dest = Out("Books/Title");
    bool isFolder = false;
    EXPECT_EQ(session.CopyTrackOrFolder("Books/Unpacked/Title.epub", dest, isFolder, 0), 2);
    EXPECT_TRUE(isFolder);
    EXPECT_TRUE(EndsWithText(Logged(), "\r\nCopy fail: 4"));
    EXPECT_EQ(ListTree(Out("Books")), (std::vector<std::string>{"Title/", "Title_1/"}));

    // A folder without files is no book either.
    dest = Out("Books/Empty");
    EXPECT_EQ(session.CopyFolder("Books/Unpacked/Empty.epub/", dest), 2);
    EXPECT_EQ(ListTree(Out("Books")), (std::vector<std::string>{"Title/", "Title_1/"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TIpodDeviceCopyTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
