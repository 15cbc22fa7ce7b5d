// How a classic iPod's paths become local paths: both separators, every path form, spelling
// looked up without regard to case, and nothing outside the served folder reachable.
#include "DeviceKinds.h"

#include <filesystem>
#include <unistd.h>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// Every refused path is logged with this prefix; the escape tests check that the last log line
// begins with it.
constexpr const char* cOutside = "Outside the device, refused: ";

class TClassicPathsTest : public testing::Test
{
protected:
    // Builds a device folder whose folder and file spellings differ in case from the paths the
    // tests ask for. Files beside the device folder give targets that no device path may reach.
    void SetUp() override
    {
        TDeviceTreeWriter tree(FTemp.Sub("device"), false);
        tree.WriteFile("iPod_Control/iTunes/iTunesDB", "itunesdb");
        tree.WriteFile("iPod_Control/Music/f00/abcd.MP3", "lower-case folder");
        tree.WriteFile("iPod_Control/Music/F01/X.mp3", "x-track");
        // secret.txt and outside/song.mp3 lie in FTemp, one level above the root.
        TDeviceTreeWriter(FTemp.Path(), false).WriteFile("secret.txt", "outside the iPod");
        TDeviceTreeWriter(FTemp.Path(), false).WriteFile("outside/song.mp3", "outside song");
        // Copies land in "out"; the escape tests check that it stays empty.
        fs::create_directories(FTemp.Sub("out"));
        FRoot = tree.Root();
        FClassic = std::make_unique<TClassicSession>(FRoot);
        ASSERT_TRUE(Session().Connected());
        // The log length is remembered once the session is connected, so Logged shows only what
        // later calls wrote.
        FLogStart = Session().Log().size();
    }

    TIpodDevice& Session() { return *FClassic->Session; }
    // What the session logged after its creation (which notes the missing mobile-device library).
    std::string Logged() { return Session().Log().substr(FLogStart); }
    std::string LastLogLine()
    {
        const std::string log = Session().Log();
        // Lines end in "\r\n", so the last line is whatever follows the last pair. For example,
        // "a\r\nb" gives "b", and a log without a pair gives "".
        const auto pos = log.rfind("\r\n");
        return pos == std::string::npos ? std::string() : log.substr(pos + 2);
    }

    TTempDir FTemp;
    std::string FRoot;
    std::unique_ptr<TClassicSession> FClassic;
    std::size_t FLogStart = 0;
};

TEST_F(TClassicPathsTest, RootIsServedWithoutTrailingSeparator)
{
    EXPECT_EQ(Session().Root(), FRoot);
    // Trailing separators on the given root are dropped, so joined paths carry exactly one '/'.
    TClassicSession slashed(FRoot + "//");
    EXPECT_EQ(slashed.Session->Root(), FRoot);
    std::string local;
    ASSERT_TRUE(slashed.Session->ResolveClassic("iPod_Control/iTunes/iTunesDB", local));
    EXPECT_EQ(local, FRoot + "/iPod_Control/iTunes/iTunesDB");
}

TEST_F(TClassicPathsTest, EveryFormAndSeparatorResolvesBelowTheRoot)
{
    struct TCase
    {
        const char* Path;
        const char* Local;
    };
    // Leading, mixed and doubled separators, "." and case differences all reach one local file,
    // returned with its spelling on disk.
    const TCase cases[] = {
        {"/iPod_Control/iTunes/iTunesDB", "iPod_Control/iTunes/iTunesDB"},
        {"\\iPod_Control\\iTunes\\iTunesDB", "iPod_Control/iTunes/iTunesDB"},
        {"iPod_Control/iTunes/iTunesDB", "iPod_Control/iTunes/iTunesDB"},
        {"\\iPod_Control/iTunes\\iTunesDB", "iPod_Control/iTunes/iTunesDB"},
        {"//iPod_Control//iTunes/./iTunesDB", "iPod_Control/iTunes/iTunesDB"},
        {"/IPOD_CONTROL/itunes/ITUNESDB", "iPod_Control/iTunes/iTunesDB"},
        {"/iPod_Control/Music/../iTunes/iTunesDB", "iPod_Control/iTunes/iTunesDB"},
        {"/iPod_Control/Music/F00/ABCD.mp3", "iPod_Control/Music/f00/abcd.MP3"},
        {"\\iPod_Control\\Music\\F00\\ABCD.mp3", "iPod_Control/Music/f00/abcd.MP3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        std::string local;
        ASSERT_TRUE(Session().ResolveClassic(c.Path, local));
        EXPECT_EQ(local, FRoot + "/" + c.Local);
        EXPECT_TRUE(Session().DeviceFileExists(c.Path));
        TMemoryStream stream;
        ASSERT_TRUE(Session().ReadDeviceFile(c.Path, stream));
        // ReadDeviceFile leaves the stream at position 0, ready to be read.
        EXPECT_EQ(stream.Position(), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size()),
                  ReadFileText(FRoot + "/" + c.Local));
    }
    EXPECT_TRUE(Session().IsDeviceDirectory("\\IPOD_CONTROL\\Music\\F00"));
    EXPECT_FALSE(Session().IsDeviceDirectory("/iPod_Control/iTunes/iTunesDB"));
    // Paths that resolve inside the root log nothing.
    EXPECT_EQ(Logged(), "");
}

TEST_F(TClassicPathsTest, LocationsAreCopiedAndSized)
{
    struct TCase
    {
        const char* Location;
        const char* Local;
    };
    // Locations separate with ':' and begin with one; the second case differs in case throughout.
    const TCase cases[] = {
        {":iPod_Control:Music:F01:X.mp3", "iPod_Control/Music/F01/X.mp3"},
        {":ipod_control:music:f01:x.MP3", "iPod_Control/Music/F01/X.mp3"},
        {":iPod_Control:Music:F00:ABCD.mp3", "iPod_Control/Music/f00/abcd.MP3"},
    };
    int n = 0;
    // Alone, and as a transfer reaches them through the folders it holds open.
    for (const bool transfer : {false, true}) {
        if (transfer)
            Session().BeginNameCache();
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Location) + (transfer ? " in a transfer" : ""));
            const std::string expected = ReadFileText(FRoot + "/" + c.Local);
            EXPECT_EQ(Session().LocationSize(c.Location), static_cast<std::int64_t>(expected.size()));
            const std::string dest = FTemp.Sub("out/copy" + std::to_string(n++) + ".mp3");
            // CopyLocation returns 0 when the copy succeeds.
            EXPECT_EQ(Session().CopyLocation(c.Location, dest), 0);
            EXPECT_EQ(ReadFileText(dest), expected);
        }
        // EndNameCache runs after both passes, including the one that began no cache.
        Session().EndNameCache();
    }
    EXPECT_EQ(Logged(), "");
}

// A path that leaves the root, by ".." or through a symbolic link, is refused with a log line;
// the copy reports 2 and writes nothing.
TEST_F(TClassicPathsTest, EscapesAreRefused)
{
    // F02 and F03 link outside by absolute targets, and link.mp3 points straight at secret.txt.
    fs::create_symlink(FTemp.Sub("outside"), FRoot + "/iPod_Control/Music/F02");
    fs::create_symlink(FTemp.Sub("secret.txt"), FRoot + "/iPod_Control/Music/F01/link.mp3");
    fs::create_symlink("/etc", FRoot + "/iPod_Control/Music/F03");
    // From F01, the four ".." steps pass Music, the control folder and the root and end in FTemp,
    // where secret.txt lies.
    fs::create_symlink("../../../../secret.txt", FRoot + "/iPod_Control/Music/F01/rel.mp3");
    // These locations climb out by "..", leave through each link, and in the last case reach the
    // F02 link through a different spelling.
    const char* locations[] = {
        ":iPod_Control:..:..:secret.txt",
        ":..:secret.txt",
        ":iPod_Control:Music:..:..:..:outside:song.mp3",
        ":iPod_Control:Music:F02:song.mp3",
        ":iPod_Control:Music:F01:link.mp3",
        ":iPod_Control:Music:F01:rel.mp3",
        ":iPod_Control:Music:F03:hostname",
        ":IPOD_CONTROL:MUSIC:f02:SONG.MP3",
    };
    for (const char* location : locations) {
        for (const bool transfer : {false, true}) {
            SCOPED_TRACE(std::string(location) + (transfer ? " in a transfer" : ""));
            if (transfer)
                Session().BeginNameCache();
            const std::string dest = FTemp.Sub("out/stolen.mp3");
            // A refused copy returns 2 and logs a line.
            EXPECT_EQ(Session().CopyLocation(location, dest), 2);
            EXPECT_EQ(LastLogLine().rfind(cOutside, 0), 0u) << LastLogLine();
            // The logged path is the location with ':' turned to '/' and the leading separator
            // dropped; for example, ":..:secret.txt" appears as "../secret.txt".
            EXPECT_NE(LastLogLine().find(ReplaceAll(location, ':', '/').substr(1)), std::string::npos)
                << LastLogLine();
            // No file, not even a partial one, is left in out.
            EXPECT_TRUE(ListNames(FTemp.Sub("out")).empty());
            // A refused location reports size 0.
            EXPECT_EQ(Session().LocationSize(location), 0);

            // The same location written as a root path with backslashes, for example
            // "\..\secret.txt".
            const std::string rootPath = ReplaceAll(location, ':', '\\');
            TMemoryStream stream;
            stream.Write("old", 3);
            EXPECT_FALSE(Session().ReadDeviceFile(rootPath, stream));
            // On refusal the stream is emptied, dropping the three bytes written into it
            // beforehand.
            EXPECT_EQ(stream.Size(), 0u);
            EXPECT_EQ(LastLogLine().rfind(cOutside, 0), 0u) << LastLogLine();
            EXPECT_FALSE(Session().DeviceFileExists(rootPath));
            std::string local;
            EXPECT_FALSE(Session().ResolveClassic(rootPath, local));
            // ResolveClassic clears its output when it refuses.
            EXPECT_EQ(local, "");
            Session().EndNameCache();
        }
    }
}

TEST_F(TClassicPathsTest, LinksThatStayInsideAreFollowed)
{
    // F04 and Y.mp3 are relative links whose targets stay inside the root, so they are followed.
    fs::create_symlink("F01", FRoot + "/iPod_Control/Music/F04");
    // device-link points at the whole device folder and is used as a root further down.
    fs::create_symlink(FTemp.Sub("device"), FTemp.Sub("device-link"));
    fs::create_symlink("X.mp3", FRoot + "/iPod_Control/Music/F01/Y.mp3");
    EXPECT_EQ(Session().CopyLocation(":iPod_Control:Music:F04:X.mp3", FTemp.Sub("out/a.mp3")), 0);
    EXPECT_EQ(ReadFileText(FTemp.Sub("out/a.mp3")), "x-track");
    Session().BeginNameCache();
    EXPECT_EQ(Session().CopyLocation(":iPod_Control:Music:F04:X.mp3", FTemp.Sub("out/c.mp3")), 0);
    EXPECT_EQ(Session().CopyLocation(":iPod_Control:Music:F01:Y.mp3", FTemp.Sub("out/d.mp3")), 0);
    // Through the link the size is the target's: "x-track" is 7 bytes.
    EXPECT_EQ(Session().LocationSize(":iPod_Control:Music:F01:Y.mp3"), 7);
    Session().EndNameCache();
    EXPECT_EQ(ReadFileText(FTemp.Sub("out/c.mp3")), "x-track");
    EXPECT_EQ(ReadFileText(FTemp.Sub("out/d.mp3")), "x-track");

    // The root itself reached through a link: paths below it are still inside.
    TClassicSession linked(FTemp.Sub("device-link"));
    ASSERT_TRUE(linked.Session->Connected());
    EXPECT_EQ(linked.Session->CopyLocation(":iPod_Control:Music:F01:X.mp3", FTemp.Sub("out/b.mp3")), 0);
    EXPECT_EQ(ReadFileText(FTemp.Sub("out/b.mp3")), "x-track");
    EXPECT_EQ(Logged(), "");
    // A root reached through a link still serves the paths below it, so this session logs no
    // refusal.
    EXPECT_EQ(linked.Session->Log().find("Outside"), std::string::npos) << linked.Session->Log();
}

TEST_F(TClassicPathsTest, DevicePathsMustLieBelowTheRoot)
{
    const std::string inside = FRoot + "/iPod_Control/Music/F01/X.mp3";
    // CopyDeviceFile takes a full local path that must start with the root, not a device location.
    EXPECT_EQ(Session().CopyDeviceFile(inside, FTemp.Sub("out/in.mp3")), 0);
    EXPECT_EQ(ReadFileText(FTemp.Sub("out/in.mp3")), "x-track");

    fs::create_directories(FTemp.Sub("device-evil"));
    TDeviceTreeWriter(FTemp.Path(), false).WriteFile("device-evil/a.jpg", "evil");
    const std::string outside[] = {
        FTemp.Sub("secret.txt"),        FRoot + "/../secret.txt", FRoot + "/iPod_Control/../../secret.txt",
        FTemp.Sub("device-evil/a.jpg"), // shares the root's name as a prefix
        "iPod_Control/Music/F01/X.mp3", // not a device path: no root in front
    };
    for (const std::string& path : outside) {
        SCOPED_TRACE(path);
        // Each is refused with 2 and a log line.
        EXPECT_EQ(Session().CopyDeviceFile(path, FTemp.Sub("out/x.bin")), 2);
        EXPECT_EQ(LastLogLine().rfind(cOutside, 0), 0u) << LastLogLine();
        TMemoryStream stream;
        // LoadPictureFile refuses the same paths and returns pkNone.
        EXPECT_EQ(Session().LoadPictureFile(path + ".jpg", stream), TPictureKind::pkNone);
    }
    // Only the copy made from inside the root ends up in out.
    EXPECT_EQ(ListNames(FTemp.Sub("out")), std::vector<std::string>{"in.mp3"});
}

TEST_F(TClassicPathsTest, WhichFoldersAreServed)
{
    struct TCase
    {
        const char* Name;
        const char* ItunesFolder; // created below the folder; "" for none
        bool Served;
    };
    // A volume is served only when the folder given as ItunesFolder exists, matched in any case.
    // An empty volume is not served, and neither is one that holds only a Music folder.
    const TCase cases[] = {
        {"upper", "IPOD_CONTROL/ITUNES", true},
        {"usb-stick", "iPod_Control/iTunes", true},
        {"empty", "", false},
        {"music-only", "iPod_Control/Music", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = FTemp.Sub(std::string("vol/") + c.Name);
        fs::create_directories(folder + "/" + c.ItunesFolder);
        TClassicSession session(folder);
        EXPECT_EQ(session.Session->Connected(), c.Served);
        // A served volume reports one connection, true; a volume that is not served reports
        // nothing.
        EXPECT_EQ(session.Recorder.Reports(), c.Served ? std::vector<bool>{true} : std::vector<bool>{});
        // Root stays empty when the volume is not served.
        EXPECT_EQ(session.Session->Root(), c.Served ? folder : "");
    }
    // An iTunes folder that is a link out of the volume does not make an iPod.
    fs::create_directories(FTemp.Sub("vol/linked/iPod_Control"));
    // The link points into the other device's folder, outside this volume.
    fs::create_symlink(FRoot + "/iPod_Control/iTunes", FTemp.Sub("vol/linked/iPod_Control/iTunes"));
    TClassicSession linked(FTemp.Sub("vol/linked"));
    EXPECT_FALSE(linked.Session->Connected());
}

} // namespace
} // namespace melodrift::test
