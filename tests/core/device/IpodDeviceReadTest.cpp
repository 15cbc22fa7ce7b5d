// Whole-file reads and staging on both kinds of device. Staging never writes to the device: a
// classic iPod's databases are copied into the session's work folder as well.
#include "DeviceKinds.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// This helper reads the whole stream regardless of its position, so it also shows bytes left over
// from before a call.
std::string Text(const TMemoryStream& AStream)
{
    return std::string(reinterpret_cast<const char*>(AStream.Data()), AStream.Size());
}

// The log lines (without the CR LF before each).
std::vector<std::string> LogLines(const std::string& ALog)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Each line starts after a CR LF and runs to the next CR LF or to the end, and any text before
    // the first CR LF is dropped. For example, "x\r\nA\r\nB" yields {"A", "B"}.
    while ((pos = ALog.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        const std::size_t end = ALog.find("\r\n", pos);
        lines.push_back(ALog.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    }
    return lines;
}

// A failure line: the prefix and a decimal code.
bool IsCodeLine(const std::string& ALine, const std::string& APrefix)
{
    // The line must start with the prefix and have something after it, which also makes code[0]
    // valid below. An optional minus sign is allowed, then at least one digit: "Ios: -5" passes,
    // while "Ios: " and "Ios: -" fail.
    if (ALine.rfind(APrefix, 0) != 0 || ALine.size() == APrefix.size())
        return false;
    std::string code = ALine.substr(APrefix.size());
    if (code[0] == '-')
        code.erase(0, 1);
    return !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
}

using TIpodDeviceReadTest = TDeviceKindTest;

// The cases cover each pair of present and absent iTunesCDB and iTunesDB. The compressed file is
// read whenever it exists, and the flag reports which file was read. With neither file the call
// fails and the stream is left empty.
TEST_P(TIpodDeviceReadTest, LoadMusicDbPrefersCompressed)
{
    struct TCase
    {
        bool Cdb;
        bool Db;
        bool Ok;
        bool Compressed;
        const char* Content;
    };
    const TCase cases[] = {
        {true, true, true, true, "cdb"},
        {true, false, true, true, "cdb"},
        {false, true, true, false, "db"},
        {false, false, false, false, ""},
    };
    const std::string folder = Tree().ItunesFolder();
    const std::string absolute = "/" + folder;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Cdb ? "CDB " : "") + (c.Db ? "DB" : ""));
        // Both files are removed on every pass, so only the current row decides what the device
        // holds.
        fs::remove(Tree().Root() + "/" + folder + "iTunesCDB");
        fs::remove(Tree().Root() + "/" + folder + "iTunesDB");
        if (c.Cdb)
            Tree().WriteFile(folder + "iTunesCDB", "cdb");
        if (c.Db)
            Tree().WriteFile(folder + "iTunesDB", "db");
        TIpodDevice& session = Connect();
        TMemoryStream stream;
        stream.Write("stale", 5);
        // The flag starts as the opposite of the expected value, so a call that never writes it
        // fails the check.
        bool compressed = !c.Compressed;
        EXPECT_EQ(session.LoadMusicDb(stream, compressed), c.Ok);
        EXPECT_EQ(compressed, c.Compressed);
        EXPECT_EQ(Text(stream), c.Content);
        // The read rewinds the stream and replaces the "stale" bytes, so content and position both
        // reflect only the file.
        EXPECT_EQ(stream.Position(), 0u);
        const std::vector<std::string> lines = LogLines(Logged());
        // A present CDB logs nothing. Otherwise each missed file adds one line: on iOS the first
        // line is "Ios: " with a code, and on a classic iPod the lines are "Not found: " with the
        // absolute device path.
        if (c.Cdb) {
            EXPECT_TRUE(lines.empty()) << Logged();
        } else if (IsIos()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(IsCodeLine(lines[0], "Ios: ")) << lines[0];
            EXPECT_EQ(lines.size(), c.Db ? 1u : 2u);
        } else {
            // The failed attempt leaves its line even when the second read succeeds.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "Not found: " + absolute + "iTunesCDB");
            EXPECT_EQ(lines.size(), c.Db ? 1u : 2u);
            if (!c.Db) {
                EXPECT_EQ(lines.back(), "Not found: " + absolute + "iTunesDB");
            }
        }
        // TearDown is run by hand at the end of each pass so the next pass connects afresh and its
        // log checks see only that pass's lines.
        TearDown();
    }
}

TEST_P(TIpodDeviceReadTest, WholeFilesLargerThanOneBuffer)
{
    // 3 << 20 is 3145728 bytes, and the whole content must come back intact at position 0.
    const std::string data = PatternBytes(3 << 20, 6);
    Tree().WriteFile("Photos/Photo Database", data);
    TIpodDevice& session = Connect();
    TMemoryStream stream;
    ASSERT_TRUE(session.LoadPhotoDb(stream));
    EXPECT_EQ(Text(stream), data);
    EXPECT_EQ(stream.Position(), 0u);
    // DeviceFileExists accepts backslash and slash separators alike, and a name with an extra
    // suffix is not matched.
    EXPECT_TRUE(session.DeviceFileExists("\\Photos\\Photo Database"));
    EXPECT_TRUE(session.DeviceFileExists("/Photos/Photo Database"));
    EXPECT_FALSE(session.DeviceFileExists("/Photos/Photo Database-wal"));
    // Each kind is asked about the Photos folder in the path form used for it here: with a leading
    // slash on iOS, relative on a classic iPod.
    EXPECT_TRUE(session.IsDeviceDirectory(IsIos() ? "/Photos" : "Photos"));
    EXPECT_EQ(Logged(), "");
}

TEST_P(TIpodDeviceReadTest, ReadErrorFailsAndClearsTheStream)
{
    if (!IsIos())
        GTEST_SKIP() << "read errors are injected through the simulated device";
    Tree().WriteFile("Photos/Photo Database", PatternBytes(5000, 6));
    TIpodDevice& session = Connect();
    TSimFaults faults;
    // The simulated device fails after 1000 of the 5000 bytes. The load then fails, the stream is
    // emptied of both the stale and the partial bytes, and one "Ios: " line is logged.
    faults.ReadErrorAfter = 1000;
    SetFaults(faults);
    TMemoryStream stream;
    stream.Write("stale", 5);
    EXPECT_FALSE(session.LoadPhotoDb(stream));
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_EQ(stream.Position(), 0u);
    EXPECT_EQ(LogLines(Logged()), std::vector<std::string>{"Ios: 4"});
}

// Sparse files take no room; reading them whole would take their size in memory.
TEST_P(TIpodDeviceReadTest, AHugeDatabaseOrPictureIsRefusedUnread)
{
    const std::string itunes = Tree().ItunesFolder();
    // (1 << 30) + 1 is one byte over 1 GiB. No iTunesCDB is written, so LoadMusicDb falls back to
    // this file and refuses it without reading.
    ASSERT_TRUE(MakeSparseFile(Tree().Root() + "/" + itunes + "iTunesDB", (std::int64_t{1} << 30) + 1));
    Tree().WriteFile("DCIM/100APPLE/IMG_0002.JPG", "a picture");
    // (256 << 20) + 1 is one byte over 256 MiB. The small picture beside it shows that a refusal
    // does not spoil later reads.
    ASSERT_TRUE(MakeSparseFile(Tree().Root() + "/DCIM/100APPLE/IMG_0001.JPG", (std::int64_t{256} << 20) + 1));
    TIpodDevice& session = Connect();
    TMemoryStream stream;
    bool compressed = true;
    EXPECT_FALSE(session.LoadMusicDb(stream, compressed));
    EXPECT_EQ(stream.Size(), 0u);
    const std::string dbPath = "/" + itunes + "iTunesDB";
    // The refusal log line names the path as seen from the device root, with a leading slash.
    EXPECT_EQ(LogLines(Logged()).back(), "Too large to read: " + dbPath);
    // Opened for reading in pieces, it is refused the same way.
    int fd = 0;
    std::size_t size = 1;
    EXPECT_FALSE(session.OpenMusicDb(stream, compressed, fd, size));
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(LogLines(Logged()).back(), "Too large to read: " + dbPath);

    const std::string picture = DevicePath("DCIM/100APPLE/IMG_0001.JPG");
    EXPECT_EQ(session.LoadPictureFile(picture, stream), TPictureKind::pkNone);
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_EQ(LogLines(Logged()).back(), "Too large to read: " + picture);
    EXPECT_EQ(session.LoadPictureFile(DevicePath("DCIM/100APPLE/IMG_0002.JPG"), stream), TPictureKind::pkJpeg)
        << "the next picture is read as usual";
    EXPECT_EQ(Text(stream), "a picture");
}

// The picture kind is taken from the extension, matched without case, with jpg/jpeg and tif/tiff
// counted alike. An unknown kind returns pkNone and leaves the stream untouched, not even cleared.
// A known kind replaces the content and rewinds.
TEST_P(TIpodDeviceReadTest, PictureKindsByExtension)
{
    struct TCase
    {
        const char* Name;
        TPictureKind Kind;
    };
    const TCase cases[] = {
        {"IMG_0001.JPG", TPictureKind::pkJpeg}, {"a.jpeg", TPictureKind::pkJpeg},
        {"b.TIFF", TPictureKind::pkTiff},       {"c.tif", TPictureKind::pkTiff},
        {"d.Png", TPictureKind::pkPng},         {"e.gif", TPictureKind::pkGif},
        {"f.BMP", TPictureKind::pkBmp},         {"IMG_0002.MOV", TPictureKind::pkNone},
        {"g.heic", TPictureKind::pkNone},       {"noext", TPictureKind::pkNone},
    };
    for (const TCase& c : cases)
        Tree().WriteFile(std::string("DCIM/100APPLE/") + c.Name, c.Name);
    TIpodDevice& session = Connect();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        stream.Write("untouched", 9);
        EXPECT_EQ(session.LoadPictureFile(DevicePath(std::string("DCIM/100APPLE/") + c.Name), stream),
                  c.Kind);
        if (c.Kind == TPictureKind::pkNone) {
            EXPECT_EQ(Text(stream), "untouched");
        } else {
            EXPECT_EQ(Text(stream), c.Name);
            EXPECT_EQ(stream.Position(), 0u);
        }
    }
    TMemoryStream stream;
    // A missing file with a known extension also returns pkNone and leaves a fresh stream empty.
    EXPECT_EQ(session.LoadPictureFile(DevicePath("DCIM/100APPLE/missing.jpg"), stream), TPictureKind::pkNone);
    EXPECT_EQ(stream.Size(), 0u);
}

// ---- staging --------------------------------------------------------------------------------

using TIpodDeviceStageTest = TDeviceKindTest;

// The work folder names its process, so that the next session removes the folder of one that
// was killed (with the databases staged in it).
TEST_P(TIpodDeviceStageTest, AKilledSessionsWorkFolderIsRemovedAtTheNextStart)
{
    // The folder is named after a process id that no longer runs and holds a staged file. Connect
    // must remove it and create its own folder named "melodrift-<pid>-".
    const std::string dead = FTemp.Sub("tmp/melodrift-" + std::to_string(EndedProcessId()) + "-Ab12Cd");
    fs::create_directories(dead);
    std::ofstream(dead + "/~ip1A2B.tmp") << "staged database";
    // TMPDIR is set before Connect, so both the work folder and the sweep for dead folders use
    // FTemp/tmp.
    TScopedEnv tmpdir("TMPDIR", FTemp.Sub("tmp"));
    TIpodDevice& session = Connect();
    EXPECT_FALSE(fs::exists(dead));
    // rfind with position 0 returning 0 is a starts-with test.
    EXPECT_EQ(fs::path(session.WorkDir()).filename().string().rfind("melodrift-" + std::to_string(getpid()) + "-", 0),
              0u)
        << session.WorkDir();
}

TEST_P(TIpodDeviceStageTest, DatabasesAreStagedIntoTheWorkFile)
{
    fs::create_directories(FTemp.Sub("tmp"));
    TScopedEnv tmpdir("TMPDIR", FTemp.Sub("tmp"));
    const std::string itunes = Tree().ItunesFolder();
    Tree().WriteFile(itunes + "MediaLibrary.sqlitedb", "main database");
    Tree().WriteFile(itunes + "MediaLibrary.sqlitedb-wal", "write-ahead log");
    Tree().WriteFile(itunes + "iTunes Library.itlp/Library.itdb", "itdb");
    Tree().WriteFile("PhotoData/Photos.sqlite", "photos");
    Tree().WriteFile("PhotoData/Photos.sqlite-wal", "photos log");
    // The device tree is listed before staging so the test can show at the end that staging
    // changed nothing on the device.
    const std::vector<std::string> deviceBefore = ListTree(Tree().Root());
    TIpodDevice& session = Connect();
    const std::string work = session.WorkFile();
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.rfind(session.WorkDir() + "/", 0), 0u);
    // The work file lies in the work folder and never under the device root.
    EXPECT_NE(work.rfind(Tree().Root(), 0), 0u);

    std::string path = "stale";
    session.StageMusicDbFile("MediaLibrary.sqlitedb", false, path);
    EXPECT_EQ(path, work);
    EXPECT_EQ(ReadFileText(path), "main database");
    // The suffix argument is appended to the work file path, so a log is staged beside the main
    // copy and does not overwrite it.
    session.StageMusicDbFile("MediaLibrary.sqlitedb-wal", false, path, "-wal");
    EXPECT_EQ(path, work + "-wal");
    EXPECT_EQ(ReadFileText(path), "write-ahead log");
    EXPECT_EQ(ReadFileText(work), "main database");

    // A main database staged next replaces the work file and drops the earlier log.
    session.StageMusicDbFile("Library.itdb", true, path);
    EXPECT_EQ(path, work);
    EXPECT_EQ(ReadFileText(work), "itdb");
    EXPECT_FALSE(fs::exists(work + "-wal"));

    // The photo log staged here is deleted when the photo database itself is staged next. A log
    // must therefore be staged after its main database to survive, as the third call shows.
    session.StagePhotoDbFile("Photos.sqlite-wal", "-wal", path);
    EXPECT_EQ(path, work + "-wal");
    session.StagePhotoDbFile("Photos.sqlite", "", path);
    EXPECT_EQ(path, work);
    EXPECT_EQ(ReadFileText(work), "photos");
    EXPECT_FALSE(fs::exists(work + "-wal"));
    session.StagePhotoDbFile("Photos.sqlite-wal", "-wal", path);
    EXPECT_EQ(ReadFileText(work + "-wal"), "photos log");
    // DeleteStaged removes a companion of the work file.
    session.DeleteStaged(work + "-wal");
    EXPECT_FALSE(fs::exists(work + "-wal"));
    // A shared-memory file left beside the work file goes with the next main database too.
    TDeviceTreeWriter(session.WorkDir(), false).WriteFile(fs::path(work).filename().string() + "-shm", "shm");
    session.StageMusicDbFile("MediaLibrary.sqlitedb", false, path);
    EXPECT_FALSE(fs::exists(work + "-shm"));

    EXPECT_EQ(Logged(), "");
    // After all the staging, the device tree is unchanged, and its main database still holds its
    // own content.
    EXPECT_EQ(ListTree(Tree().Root()), deviceBefore);
    EXPECT_EQ(ReadFileText(Tree().Root() + "/" + itunes + "MediaLibrary.sqlitedb"), "main database");
}

// Only the work file and its companions are deleted: never a device file, nor a file that a path
// through ".." reaches from the work folder.
TEST_P(TIpodDeviceStageTest, DeleteStagedTouchesOnlyStagedCopies)
{
    fs::create_directories(FTemp.Sub("tmp"));
    TScopedEnv tmpdir("TMPDIR", FTemp.Sub("tmp"));
    const std::string deviceFile = Tree().WriteFile(Tree().ItunesFolder() + "MediaLibrary.sqlitedb", "db");
    const std::string neighbour = TDeviceTreeWriter(FTemp.Sub("tmp"), false).WriteFile("neighbour", "n");
    TIpodDevice& session = Connect();
    std::string path;
    session.StageMusicDbFile("MediaLibrary.sqlitedb", false, path);
    ASSERT_EQ(path, session.WorkFile());

    session.DeleteStaged(deviceFile);
    session.DeleteStaged("");
    // This path reaches an existing file through the work folder's parent and is still left alone,
    // as are the device file and the empty path.
    session.DeleteStaged(session.WorkDir() + "/../neighbour");
    EXPECT_TRUE(fs::exists(deviceFile));
    EXPECT_TRUE(fs::exists(neighbour));
    session.DeleteStaged(path);
    EXPECT_FALSE(fs::exists(path));
}

// A database without a write-ahead log is the normal case: the iOS staging logs one line for it,
// a classic iPod's none; the path is empty either way.
TEST_P(TIpodDeviceStageTest, MissingFilesGiveEmptyPaths)
{
    // No "-wal" files are written, and the main databases are staged first, so each empty path
    // below comes only from a missing companion or a missing database.
    Tree().WriteFile(Tree().ItunesFolder() + "MediaLibrary.sqlitedb", "main database");
    Tree().WriteFile("PhotoData/Photos.sqlite", "photos");
    TIpodDevice& session = Connect();
    std::string path;
    session.StageMusicDbFile("MediaLibrary.sqlitedb", false, path);
    ASSERT_EQ(path, session.WorkFile());
    path = "stale";
    session.StageMusicDbFile("MediaLibrary.sqlitedb-wal", false, path, "-wal");
    EXPECT_EQ(path, "");
    EXPECT_FALSE(fs::exists(session.WorkFile() + "-wal"));
    session.StagePhotoDbFile("Photos.sqlite", "", path);
    ASSERT_EQ(path, session.WorkFile());
    path = "stale";
    session.StagePhotoDbFile("Photos.sqlite-wal", "-wal", path);
    EXPECT_EQ(path, "");
    path = "stale";
    // With true, the name is looked up inside the "iTunes Library.itlp" folder, as the other
    // staging tests show. Dynamic.itdb exists on neither kind.
    session.StageMusicDbFile("Dynamic.itdb", true, path);
    EXPECT_EQ(path, "");

    const std::vector<std::string> lines = LogLines(Logged());
    if (IsIos()) {
        // The iOS log has one line per missing file, in call order: the music log, the photo log,
        // then Dynamic.itdb.
        ASSERT_EQ(lines.size(), 3u) << Logged();
        EXPECT_TRUE(IsCodeLine(lines[0], "Copy itdb failed: ")) << lines[0];
        EXPECT_TRUE(IsCodeLine(lines[1], "Copy photodb failed: ")) << lines[1];
        EXPECT_TRUE(IsCodeLine(lines[2], "Copy itdb failed: ")) << lines[2];
    } else {
        EXPECT_TRUE(lines.empty()) << Logged();
    }
}

// On a classic iPod both the folder (".ITLP") and the file ("library.ITDB") are found without
// regard to case.
TEST_P(TIpodDeviceStageTest, StagingLooksUpSpellingWithoutCase)
{
    if (IsIos())
        GTEST_SKIP() << "an iOS device looks names up itself";
    Tree().WriteFile("iPod_Control/iTunes/iTunes Library.ITLP/library.ITDB", "itdb");
    TIpodDevice& session = Connect();
    std::string path;
    session.StageMusicDbFile("Library.itdb", true, path);
    EXPECT_EQ(path, session.WorkFile());
    EXPECT_EQ(ReadFileText(path), "itdb");
}

TEST_P(TIpodDeviceStageTest, FailedIosCopyLeavesNoWorkFile)
{
    if (!IsIos())
        GTEST_SKIP() << "read errors are injected through the simulated device";
    Tree().WriteFile("PhotoData/Photos.sqlite", PatternBytes(4000, 1));
    TIpodDevice& session = Connect();
    TSimFaults faults;
    // The copy fails after 100 of 4000 bytes. The path is emptied, one line with a code is logged,
    // and the partial copy is removed, leaving the work folder empty.
    faults.ReadErrorAfter = 100;
    SetFaults(faults);
    std::string path = "stale";
    session.StagePhotoDbFile("Photos.sqlite", "", path);
    EXPECT_EQ(path, "");
    EXPECT_EQ(LogLines(Logged()), std::vector<std::string>{"Copy photodb failed: 4"});
    EXPECT_TRUE(ListNames(session.WorkDir()).empty());
}

// The sample is an XML property list holding a Books array with one dict. The staging test uses it
// as it is or converted to binary by BinaryPlistFromXml.
const char* const cPlistXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                              "<plist version=\"1.0\">\n<dict>\n\t<key>Books</key>\n\t<array>\n\t\t<dict>\n"
                              "\t\t\t<key>Name</key>\n\t\t\t<string>Moby Dick</string>\n\t\t</dict>\n"
                              "\t</array>\n</dict>\n</plist>\n";

// Each row pairs a staging entry point with the device file it reads and the prefix of the line it
// logs on iOS when that file is missing.
struct TPlistCase
{
    const char* Name;
    const char* Path; // on the device, relative to its root
    const char* FailLine;
    // Stage calls the entry point under test with the session and the out path, so one loop can
    // drive every list alike.
    void (*Stage)(TIpodDevice& ASession, std::string& APath);
};

// StageBooksPlist with false reads the books list and with true the purchases list. The ringtones
// list has its own method.
const TPlistCase cPlistCases[] = {
    {"books", "Books/Books.plist", "Copy bookplist failed: ",
     [](TIpodDevice& ASession, std::string& APath) { ASession.StageBooksPlist(false, APath); }},
    {"purchases", "Books/Purchases/Purchases.plist", "Copy puchased bookplist failed: ",
     [](TIpodDevice& ASession, std::string& APath) { ASession.StageBooksPlist(true, APath); }},
    {"ringtones", "iTunes_Control/iTunes/Ringtones.plist", "copy ringplist failed: ",
     [](TIpodDevice& ASession, std::string& APath) { ASession.StageRingtonesPlist(APath); }},
};

// On iOS both sources are staged as XML into the work file. An XML source is copied byte for byte,
// and a binary one is converted so that it starts with "<?xml" and keeps its string. On a classic
// iPod the path is empty and nothing is logged.
TEST_P(TIpodDeviceStageTest, PropertyListsAreStagedAsXml)
{
    for (const TPlistCase& c : cPlistCases) {
        SCOPED_TRACE(c.Name);
        for (const bool binary : {true, false}) {
            SCOPED_TRACE(binary ? "binary" : "xml");
            const std::string source = binary ? BinaryPlistFromXml(cPlistXml) : std::string(cPlistXml);
            Tree().WriteFile(c.Path, source);
            TIpodDevice& session = Connect();
            std::string path = "stale";
            c.Stage(session, path);
            if (!IsIos()) {
                // A classic iPod has neither list.
                EXPECT_EQ(path, "");
                EXPECT_EQ(Logged(), "");
            } else {
                EXPECT_EQ(path, session.WorkFile());
                const std::string staged = ReadFileText(path);
                if (binary) {
                    EXPECT_EQ(staged.rfind("<?xml", 0), 0u) << staged;
                    EXPECT_NE(staged.find("<string>Moby Dick</string>"), std::string::npos) << staged;
                } else {
                    EXPECT_EQ(staged, cPlistXml);
                }
                EXPECT_EQ(Logged(), "");
            }
            // The device's file is never rewritten.
            EXPECT_EQ(ReadFileText(Tree().Root() + "/" + c.Path), source);
            // Each source is staged by a freshly connected session, and TearDown ends it before
            // the next pass.
            TearDown();
        }
    }
}

TEST_P(TIpodDeviceStageTest, MissingOrBrokenPropertyLists)
{
    TIpodDevice& session = Connect();
    for (const TPlistCase& c : cPlistCases) {
        SCOPED_TRACE(c.Name);
        // The log so far is saved so that only the lines of this row's call are counted.
        const std::string before = Logged();
        std::string path = "stale";
        c.Stage(session, path);
        EXPECT_EQ(path, "");
        const std::vector<std::string> lines = LogLines(Logged().substr(before.size()));
        if (IsIos()) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(IsCodeLine(lines[0], c.FailLine)) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }

        // A file that starts with "bplist00" but does not parse still yields an empty path. It is
        // then removed, so the device holds no list when the next row runs.
        Tree().WriteFile(c.Path, "bplist00 but not a property list");
        path = "stale";
        c.Stage(session, path);
        EXPECT_EQ(path, "");
        fs::remove(Tree().Root() + "/" + c.Path);
    }
}

// The read suite runs once for each device kind.
INSTANTIATE_TEST_SUITE_P(Kinds, TIpodDeviceReadTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);
// The staging suite runs once for each device kind.
INSTANTIATE_TEST_SUITE_P(Kinds, TIpodDeviceStageTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
