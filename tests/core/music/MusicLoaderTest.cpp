// The library loader on both kinds of device: which database wins, what the side lists add,
// what the iTunesDB fallback discards, the lines it logs, the staged copies it removes, and the
// name a classic iPod takes from its master playlist.
#include "core/device/DeviceKinds.h"
#include "core/music/IpodMusicDb.h"

#include "support/ItunesDbWriter.h"
#include "support/PlistWriter.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace melodrift::test {
namespace {

constexpr const char* cIpodName = "Jane's iPod";

// The lines the loader and the SQLite readers add to the music log: "itdb, " and "iTunesDb, "
// (each followed by the session's log, whose lines start on lines of their own), and the
// readers' "itdb, <database>: <message>".
std::vector<std::string> LoaderLines(const std::string& ALog)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= ALog.size()) {
        const std::size_t end = std::min(ALog.find("\r\n", start), ALog.size());
        const std::string line = ALog.substr(start, end - start);
        if (line.rfind("itdb, ", 0) == 0 || line.rfind("iTunesDb, ", 0) == 0)
            lines.push_back(
                line.rfind("itdb, ", 0) == 0 && line.size() > 6 ? line.substr(0, line.find(':') + 1) : line);
        start = end + 2;
    }
    return lines;
}

int CountKind(const TIpodMusicDb& AMusic, TMediaKind AKind)
{
    int count = 0;
    for (int i = 0; i < AMusic.Tracks().Count(); ++i)
        if (AMusic.Tracks().Items(i).FMediaKind == AKind)
            ++count;
    return count;
}

std::vector<std::string> Titles(const TIpodMusicDb& AMusic)
{
    std::vector<std::string> titles;
    for (int i = 0; i < AMusic.Tracks().Count(); ++i)
        titles.push_back(AMusic.Tracks().Items(i).FTitle);
    return titles;
}

// The titles with the first ALibrary of them (a SQLite library's tracks, in the database's
// order, which is not the order they were written in) sorted.
std::vector<std::string> TitlesLibrarySorted(const TIpodMusicDb& AMusic, int ALibrary)
{
    std::vector<std::string> titles = Titles(AMusic);
    std::sort(titles.begin(), titles.begin() + std::min<std::ptrdiff_t>(ALibrary, std::ssize(titles)));
    return titles;
}

const TTrackItem* FindTitle(const TIpodMusicDb& AMusic, const std::string& ATitle)
{
    for (int i = 0; i < AMusic.Tracks().Count(); ++i)
        if (AMusic.Tracks().Items(i).FTitle == ATitle)
            return &AMusic.Tracks().Items(i);
    return nullptr;
}

class TMusicLoaderTest : public TDeviceKindTest
{
protected:
    std::string Itunes(const std::string& AName) const
    {
        return FTree->Root() + "/" + FTree->ItunesFolder() + AName;
    }
    std::string Itlp(const std::string& AName) const { return Itunes("iTunes Library.itlp/" + AName); }

    void WriteMedia(const TMediaLibrary& ALibrary, const TMediaLibrary* AWalRows = nullptr)
    {
        WriteMediaLibrary(Itunes("MediaLibrary.sqlitedb"), ALibrary, AWalRows);
    }

    // Three songs "Old 0".."Old 2" under a master playlist named by the user, and one playlist.
    void WriteITunesDb()
    {
        TItunesDbWriter writer;
        for (std::uint32_t i = 0; i < 3; ++i)
            writer
                .AddTrack(100 + i, "Old " + std::to_string(i),
                          ":iPod_Control:Music:F00:OLD" + std::to_string(i) + ".mp3")
                .Size = 1000;
        writer.AddMasterPlaylist(cIpodName);
        writer.AddPlaylist("Favourites", {101});
        writer.WriteTo(Tree(), false);
    }

    void WriteMemos()
    {
        Tree().WriteFileOfSize("Recordings/Memo 1.m4a", 10);
        Tree().WriteFileOfSize("Recordings/Memo 2.m4a", 10);
    }

    // One book and one ringtone in the device's lists (read on iOS only).
    void WriteSideLists()
    {
        WriteBooksPlist(Tree(), BooksPlistXml({MakeBook("Listed book", "listed.epub")}),
                        TPlistForm::pfBinary);
        WriteRingtonesPlist(Tree(), RingtonesPlistXml({MakeRingtone("TONE.m4r", "Listed tone")}),
                            TPlistForm::pfBinary);
    }

    bool Load(bool APreferSqlite)
    {
        if (!FIos && !FClassic)
            Connect();
        FMusic = std::make_unique<TIpodMusicDb>(&Session());
        return FMusic->LoadMusicLibrary(APreferSqlite);
    }

    TIpodMusicDb& Music() { return *FMusic; }

    // Every staged copy (database, -wal, -shm, property lists) is gone after the load.
    void ExpectNothingStaged() { EXPECT_EQ(ListNames(Session().WorkDir()), std::vector<std::string>{}); }

    // The last "itdb, " or "iTunesDb, " line carries the session's whole log.
    void ExpectSessionLogAtEnd()
    {
        const std::string sessionLog = Session().Log();
        ASSERT_GE(Music().Log().size(), sessionLog.size());
        EXPECT_EQ(Music().Log().substr(Music().Log().size() - sessionLog.size()), sessionLog);
    }

    std::string GenericName() const { return IsIos() ? "Test iPhone" : "iPod"; }

    std::unique_ptr<TIpodMusicDb> FMusic;
};

// MediaLibrary.sqlitedb decides: neither the itdb trio nor the iTunesDB is looked at. Books and
// ringtones of the lists follow the library's tracks, the voice memos come last.
TEST_P(TMusicLoaderTest, MediaLibraryWithSideListsAndMemos)
{
    WriteMedia(MakeMediaLibrary(6, 2, 3));
    WriteItdbTrio(Itunes("iTunes Library.itlp"), MakeItdbLibrary(10, 0, 0));
    WriteITunesDb();
    WriteMemos();
    WriteSideLists();

    ASSERT_TRUE(Load(true)) << Music().Log();

    std::vector<std::string> expected = {"Track 0", "Track 1", "Track 2", "Track 3", "Track 4", "Track 5"};
    if (IsIos()) {
        expected.push_back("Listed book");
        expected.push_back("Listed tone");
    }
    expected.push_back("Memo 1");
    expected.push_back("Memo 2");
    EXPECT_EQ(TitlesLibrarySorted(Music(), 6), expected);
    EXPECT_EQ(CountKind(Music(), TMediaKind::mkBook), IsIos() ? 1 : 0);
    EXPECT_EQ(CountKind(Music(), TMediaKind::mkRingtone), IsIos() ? 1 : 0);
    EXPECT_EQ(CountKind(Music(), TMediaKind::mkVoiceMemo), 2);
    EXPECT_EQ(Music().Tracks().CheckedCount(), Music().Tracks().Count());
    EXPECT_EQ(Music().PlayLists().Count(), 3);
    EXPECT_EQ(Music().Log(), "");
    ExpectNothingStaged();
    // The master playlist of the SQLite library names a classic iPod as well.
    EXPECT_EQ(Session().DisplayName(), IsIos() ? GenericName() : "Library");
}

// Books, ringtones and voice memos come from lists that name no size: their device files give
// it, and the checked total counts it. A book kept as a folder has no one size.
TEST_P(TMusicLoaderTest, SideListItemsTakeTheirFilesSizes)
{
    WriteMedia(MakeMediaLibrary(2, 0, 0));
    Tree().WriteFileOfSize("Recordings/Memo 1.m4a", 1234);
    Tree().WriteFileOfSize("Books/listed.epub", 5000);
    Tree().WriteFileOfSize("Books/folder.epub/OEBPS/content.opf", 700);
    Tree().WriteFileOfSize("iTunes_Control/Ringtones/TONE.m4r", 300);
    WriteBooksPlist(Tree(),
                    BooksPlistXml({MakeBook("Listed book", "listed.epub"), MakeBook("Folder book", "folder.epub")}),
                    TPlistForm::pfBinary);
    WriteRingtonesPlist(Tree(), RingtonesPlistXml({MakeRingtone("TONE.m4r", "Listed tone")}), TPlistForm::pfBinary);

    ASSERT_TRUE(Load(true)) << Music().Log();

    struct TCase
    {
        const char* Title;
        std::int64_t Size;
        bool IosOnly;
    };
    const TCase cases[] = {
        {"Memo 1", 1234, false},
        {"Listed book", 5000, true},
        {"Listed tone", 300, true},
        {"Folder book", 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        const TTrackItem* track = FindTitle(Music(), c.Title);
        if (c.IosOnly && !IsIos()) {
            EXPECT_EQ(track, nullptr);
            continue;
        }
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->FSize, c.Size);
        EXPECT_EQ(track->FSizeText.empty(), c.Size == 0);
    }
    std::int64_t total = 0;
    for (int i = 0; i < Music().Tracks().Count(); ++i)
        total += Music().Tracks().Items(i).FSize;
    EXPECT_EQ(Music().Tracks().CheckedSize(), total);
    EXPECT_EQ(Music().TotalSize(), total);
}

// A library that holds books or ringtones itself leaves that list unread; a classic iPod has no
// lists to read at all.
TEST_P(TMusicLoaderTest, LibraryKindsSuppressTheirList)
{
    WriteSideLists();
    const struct
    {
        const char* First;
        const char* Second;
        bool NeedBooks;
        bool NeedRingtones;
    } cases[] = {
        {"a.mp3", "b.mp3", true, true},
        {"a.EPUB", "b.mp3", false, true},
        {"a.pdf", "b.m4r", false, false},
        {"a.mp3", "b.M4R", true, false},
    };
    for (const auto& variant : cases) {
        SCOPED_TRACE(std::string(variant.First) + " " + variant.Second);
        TMediaLibrary library = MakeMediaLibrary(3, 0, 0);
        library.Items[0].Location = variant.First;
        library.Items[1].Location = variant.Second;
        WriteMedia(library);

        ASSERT_TRUE(Load(true)) << Music().Log();

        EXPECT_EQ(Music().FNeedBooks, variant.NeedBooks);
        EXPECT_EQ(Music().FNeedRingtones, variant.NeedRingtones);
        const bool listedBook = IsIos() && variant.NeedBooks;
        const bool listedTone = IsIos() && variant.NeedRingtones;
        EXPECT_EQ(Music().Tracks().Count(), 3 + (listedBook ? 1 : 0) + (listedTone ? 1 : 0));
        const std::vector<std::string> titles = Titles(Music());
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Listed book"), listedBook ? 1 : 0);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Listed tone"), listedTone ? 1 : 0);
        EXPECT_EQ(CountKind(Music(), TMediaKind::mkBook), (variant.NeedBooks ? 0 : 1) + (listedBook ? 1 : 0));
        EXPECT_EQ(CountKind(Music(), TMediaKind::mkRingtone),
                  (variant.NeedRingtones ? 0 : 1) + (listedTone ? 1 : 0));
        ExpectNothingStaged();
    }
}

// A MediaLibrary.sqlitedb with no track fails the SQLite path without the itdb trio being
// tried; the iTunesDB, when there is one, replaces whatever was listed.
TEST_P(TMusicLoaderTest, MediaLibraryWithoutTracks)
{
    WriteMedia(MakeMediaLibrary(0, 0, 0));
    WriteItdbTrio(Itunes("iTunes Library.itlp"), MakeItdbLibrary(10, 0, 0));
    WriteMemos();

    EXPECT_FALSE(Load(true));
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Memo 1", "Memo 2"}));
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"itdb, ", "iTunesDb, "}));
    ExpectSessionLogAtEnd();
    ExpectNothingStaged();

    WriteITunesDb();
    EXPECT_TRUE(Load(true));
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Old 0", "Old 1", "Old 2"}));
    EXPECT_EQ(Music().Tracks().CheckedCount(), 3);
    EXPECT_EQ(Music().Tracks().CheckedSize(), 3000);
    EXPECT_EQ(Music().TotalSize(), 3000);
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"itdb, "}));
    ExpectNothingStaged();
}

// Library.itdb without Locations.itdb: tracks without files are no library, and the iTunesDB
// fallback discards them.
TEST_P(TMusicLoaderTest, LibraryItdbWithoutLocations)
{
    const TItdbLibrary trio = MakeItdbLibrary(5, 1, 2);
    std::filesystem::create_directories(Itlp(""));
    WriteLibraryItdb(Itlp("Library.itdb"), trio);
    WriteDynamicItdb(Itlp("Dynamic.itdb"), trio);

    EXPECT_FALSE(Load(true));
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"itdb, ", "iTunesDb, "}));
    ExpectNothingStaged();

    WriteITunesDb();
    EXPECT_TRUE(Load(true));
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Old 0", "Old 1", "Old 2"}));
    EXPECT_EQ(Music().PlayLists().Count(), 2);
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"itdb, "}));
    ExpectNothingStaged();
}

// The itdb trio: Dynamic.itdb only adds ratings, but a damaged one fails the SQLite path as a
// database error does.
TEST_P(TMusicLoaderTest, ItdbTrio)
{
    const TItdbLibrary trio = MakeItdbLibrary(5, 1, 2);
    WriteItdbTrio(Itunes("iTunes Library.itlp"), trio);
    WriteITunesDb();
    WriteMemos();

    ASSERT_TRUE(Load(true)) << Music().Log();
    EXPECT_EQ(TitlesLibrarySorted(Music(), 5),
              (std::vector<std::string>{"Track 0", "Track 1", "Track 2", "Track 3", "Track 4", "Memo 1",
                                        "Memo 2"}));
    const TTrackItem* track1 = FindTitle(Music(), "Track 1");
    ASSERT_NE(track1, nullptr);
    EXPECT_EQ(track1->FRating, 20);
    EXPECT_EQ(track1->FPlayCount, 1);
    EXPECT_EQ(track1->FLocation, "iPod_Control/Music/F01/T1.mp3");
    EXPECT_EQ(track1->FSize, 3005000);
    EXPECT_EQ(Music().Log(), "");
    ExpectNothingStaged();

    std::filesystem::remove(Itlp("Dynamic.itdb"));
    ASSERT_TRUE(Load(true)) << Music().Log();
    EXPECT_EQ(Music().Tracks().Count(), 7);
    EXPECT_EQ(FindTitle(Music(), "Track 1")->FRating, 0);
    EXPECT_EQ(Music().Log(), "");

    Tree().WriteFile(FTree->ItunesFolder() + "iTunes Library.itlp/Dynamic.itdb",
                     "not a database at all, not at all");
    EXPECT_TRUE(Load(true));
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Old 0", "Old 1", "Old 2"}));
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"itdb, Dynamic.itdb:", "itdb, "}));
    ExpectNothingStaged();
}

// A damaged MediaLibrary.sqlitedb ends the SQLite attempt as an error does: the book and
// ringtone lists are not read, the voice memos are.
TEST_P(TMusicLoaderTest, DamagedMediaLibrary)
{
    Tree().WriteFile(FTree->ItunesFolder() + "MediaLibrary.sqlitedb", std::string(4096, 'x'));
    WriteSideLists();
    WriteMemos();

    EXPECT_FALSE(Load(true));
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Memo 1", "Memo 2"}));
    EXPECT_EQ(LoaderLines(Music().Log()),
              (std::vector<std::string>{"itdb, MediaLibrary.sqlitedb:", "itdb, ", "iTunesDb, "}));
    ExpectNothingStaged();
}

// A device without any SQLite library: "itdb, " is logged even though the iTunesDB loads, and
// the voice memos listed on the way are discarded. A classic iPod takes its master playlist's
// name; an iOS device keeps its own.
TEST_P(TMusicLoaderTest, ITunesDbAfterNoSqliteLibrary)
{
    WriteITunesDb();
    WriteMemos();
    WriteSideLists();
    Connect();
    ASSERT_EQ(Session().DisplayName(), GenericName());

    ASSERT_TRUE(Load(true)) << Music().Log();
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Old 0", "Old 1", "Old 2"}));
    EXPECT_EQ(CountKind(Music(), TMediaKind::mkVoiceMemo), 0);
    EXPECT_EQ(Music().Tracks().CheckedCount(), 3);
    EXPECT_FALSE(Music().FNeedBooks);
    EXPECT_FALSE(Music().FNeedRingtones);
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"itdb, "}));
    EXPECT_EQ(Session().DisplayName(), IsIos() ? GenericName() : cIpodName);
    ExpectNothingStaged();
}

// An iTunesDB that is there but cannot be read is said to be unreadable, with the reason; the
// iPod itself is still there.
TEST_P(TMusicLoaderTest, AnUnreadableITunesDbIsReportedWithItsReason)
{
    if (IsIos())
        GTEST_SKIP() << "an iOS device reports the library's own code";
    std::filesystem::create_directories(Itunes("iTunesDB"));
    EXPECT_FALSE(Load(true));
    const std::string log = Music().Log();
    EXPECT_NE(log.find("\r\n/iPod_Control/iTunes/iTunesDB could not be read: Is a directory"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("iPod not found"), std::string::npos) << log;
    EXPECT_EQ(LoaderLines(log), (std::vector<std::string>{"itdb, ", "iTunesDb, "}));
}

// A name the session already has is not replaced by the playlist's.
TEST_P(TMusicLoaderTest, DisplayNameAlreadyGiven)
{
    WriteITunesDb();
    Connect();
    Session().SetDisplayName("Kitchen");
    const std::string before = Session().DisplayName();

    ASSERT_TRUE(Load(true));
    EXPECT_EQ(Session().DisplayName(), before);
}

TEST_P(TMusicLoaderTest, MediaLibraryWithAndWithoutWal)
{
    TMediaLibrary library = MakeMediaLibrary(4, 1, 2);
    TMediaLibrary walRows;
    TMediaItem late = library.Items.front();
    late.ItemPid = 424242;
    late.Title = "Synced last";
    late.Location = "LATE.m4a";
    walRows.Items = {late};

    WriteMedia(library);
    ASSERT_TRUE(Load(true)) << Music().Log();
    EXPECT_EQ(Music().Tracks().Count(), 4);
    EXPECT_EQ(Music().Log(), "");
    ExpectNothingStaged();

    WriteMedia(library, &walRows);
    ASSERT_TRUE(std::filesystem::exists(Itunes("MediaLibrary.sqlitedb-wal")));
    ASSERT_TRUE(Load(true)) << Music().Log();
    EXPECT_EQ(Music().Tracks().Count(), 5);
    EXPECT_GE(Music().Tracks().FindById(424242), 0);
    ExpectNothingStaged();

    // The -wal of the last load is not applied to a database staged without one.
    WriteMedia(library);
    ASSERT_FALSE(std::filesystem::exists(Itunes("MediaLibrary.sqlitedb-wal")));
    ASSERT_TRUE(Load(true)) << Music().Log();
    EXPECT_EQ(Music().Tracks().Count(), 4);
}

// No library at all: false, and the voice memos stay for the browser to show.
TEST_P(TMusicLoaderTest, OnlyVoiceMemos)
{
    WriteMemos();

    EXPECT_FALSE(Load(true));
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Memo 1", "Memo 2"}));
    EXPECT_EQ(Music().Tracks().CheckedCount(), 2);
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"itdb, ", "iTunesDb, "}));
    ExpectSessionLogAtEnd();
    EXPECT_EQ(Session().DisplayName(), GenericName());
}

// Without PreferSqlite the iTunesDB comes first, the SQLite library only after it failed, and
// neither side lists nor voice memos are read.
TEST_P(TMusicLoaderTest, ITunesDbFirstWithoutPreferSqlite)
{
    WriteMedia(MakeMediaLibrary(4, 1, 2));
    WriteITunesDb();
    WriteMemos();
    WriteSideLists();

    ASSERT_TRUE(Load(false));
    EXPECT_EQ(Titles(Music()), (std::vector<std::string>{"Old 0", "Old 1", "Old 2"}));
    EXPECT_EQ(Music().Log(), "");
    ExpectNothingStaged();

    std::filesystem::remove(Itunes("iTunesDB"));
    ASSERT_TRUE(Load(false));
    EXPECT_EQ(TitlesLibrarySorted(Music(), 4),
              (std::vector<std::string>{"Track 0", "Track 1", "Track 2", "Track 3"}));
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"iTunesDb, "}));
    ExpectNothingStaged();

    std::filesystem::remove(Itunes("MediaLibrary.sqlitedb"));
    EXPECT_FALSE(Load(false));
    EXPECT_EQ(Music().Tracks().Count(), 0);
    EXPECT_EQ(LoaderLines(Music().Log()), (std::vector<std::string>{"iTunesDb, ", "itdb, "}));
    ExpectSessionLogAtEnd();
}

TEST(TMusicLoaderNoSessionTest, NothingToLoad)
{
    TIpodMusicDb music(nullptr);
    EXPECT_FALSE(music.LoadMusicLibrary(true));
    EXPECT_FALSE(music.ReadSqliteLibrary());
    EXPECT_EQ(music.Log(), "\r\nitdb, \r\niTunesDb, ");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TMusicLoaderTest, testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos),
                         KindName);

} // namespace
} // namespace melodrift::test
