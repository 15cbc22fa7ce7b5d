// Destination checks before a transfer, default folders and size texts.
#include "DeviceKinds.h"

#include <clocale>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// When CheckDestination refuses a folder of the served device, it replaces its in-out argument
// with the device root followed by this tail, whatever spelling of the folder was passed.
constexpr const char* cIpodTail =
    " is your iPod.\rYou cannot transfer the files from iPod to iPod. Please choose another folder in your "
    "computer.";
// This tail follows the volume's mount point, or the destination itself when the free-space
// service reports no mount point, as the space test builds the expected text.
constexpr const char* cSpaceTail = " hasn't enough free disk space to save all the selected items.\rPlease "
                                   "choose another place to try again.";

// The fixture builds a classic device tree under a temporary folder and opens it with one
// TIpodDevice. Its free-space service is the fixture's own TFixedFreeSpace, so each test can set
// the bytes and volume that the service reports.
class TIpodDeviceDestinationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TDeviceTreeWriter tree(FTemp.Sub("ipod"), false);
        tree.MakeSkeleton();
        // The root is read after MakeSkeleton, so it is the path the session opens and the path
        // that every expected message starts with.
        FRoot = tree.Root();
        TDeviceServices services = TestServices();
        // The session gets the shared pointer, so the test's later writes to FSpace->Bytes and
        // FSpace->Volume reach the open session without building it again.
        services.FreeSpace = FSpace;
        FSession = std::make_unique<TIpodDevice>(nullptr, std::move(services));
        // A fatal failure in SetUp keeps the test body from running against a device that never
        // opened.
        ASSERT_TRUE(Session().OpenDeviceFolder(FRoot));
    }

    TIpodDevice& Session() { return *FSession; }

    TTempDir FTemp;
    std::string FRoot;
    std::shared_ptr<TFixedFreeSpace> FSpace = std::make_shared<TFixedFreeSpace>();
    std::unique_ptr<TIpodDevice> FSession;
};

TEST_F(TIpodDeviceDestinationTest, TheServedIpodIsRefused)
{
    // The link gives the device a second name, so the refusal must hold for resolved paths and not
    // only for matching strings.
    fs::create_symlink(FRoot, FTemp.Sub("ipod-link"));
    const std::string paths[] = {
        FRoot + "/Backup",
        FRoot,
        FRoot + "/",
        FRoot + "/iPod_Control/Music/New/Deep",
        FTemp.Sub("ipod-link/Backup"),
        FTemp.Sub("elsewhere/../ipod/Backup"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string dest = path;
        // The argument is in-out and is overwritten with the message on refusal, so each pass
        // works on a fresh copy of the path.
        EXPECT_FALSE(Session().CheckDestination(dest, 0));
        EXPECT_EQ(dest, FRoot + cIpodTail);
    }
    // The refusal happens before any folder is made: neither the shallow nor the deep destination
    // exists afterwards.
    EXPECT_FALSE(fs::exists(FRoot + "/Backup"));
    EXPECT_FALSE(fs::exists(FRoot + "/iPod_Control/Music/New"));

    // A sibling whose name begins with the root's is another folder.
    std::string dest = FRoot + "-backup";
    EXPECT_TRUE(Session().CheckDestination(dest, 0));
    // An accepted destination comes back with one trailing slash, and the folder now exists.
    EXPECT_EQ(dest, FRoot + "-backup/");
    EXPECT_TRUE(fs::is_directory(FRoot + "-backup"));

    // Once the iPod is gone its folder is an ordinary one.
    Session().VolumesRemoved({FRoot});
    dest = FRoot + "/Backup";
    EXPECT_TRUE(Session().CheckDestination(dest, 0));
    EXPECT_EQ(dest, FRoot + "/Backup/");
}

// A simulated iPhone serves a local folder, which is refused as a destination the same way.
TEST_F(TIpodDeviceDestinationTest, TheFolderOfASimulatedDeviceIsRefused)
{
    TDeviceTreeWriter tree(FTemp.Sub("phone"), true);
    tree.MakeSkeleton();
    const std::string root = tree.Root();
    TSimSession phone(root);
    ASSERT_TRUE(phone.Session->Connected());
    fs::create_symlink(root, FTemp.Sub("phone-link"));
    // The three spellings are a new subfolder, the root itself and a folder that does not exist
    // yet, reached through a link.
    for (const std::string& path : {root + "/Backup", root, FTemp.Sub("phone-link/DCIM/New")}) {
        SCOPED_TRACE(path);
        std::string dest = path;
        EXPECT_FALSE(phone.Session->CheckDestination(dest, 0));
        EXPECT_EQ(dest, root + cIpodTail);
    }
    EXPECT_FALSE(fs::exists(root + "/Backup"));
    std::string dest = root + "-backup";
    EXPECT_TRUE(phone.Session->CheckDestination(dest, 0));
    EXPECT_EQ(dest, root + "-backup/");
}

// A destination is accepted only when free bytes strictly exceed the need. With 1000 free, a need
// of 1000 is refused and a need of 999 is accepted. Unknown free space (-1) is refused even
// against a need of 0, while a negative need with 1000 free is accepted.
TEST_F(TIpodDeviceDestinationTest, FreeSpaceMustExceedTheNeed)
{
    const std::string target = FTemp.Sub("dest/new");
    struct TCase
    {
        std::int64_t Free;
        const char* Volume;
        std::int64_t Need;
        bool Accepted;
    };
    // A need of the int64 maximum with 1000 free is refused like any other need that is too large.
    constexpr std::int64_t cMax = std::numeric_limits<std::int64_t>::max();
    const TCase cases[] = {
        {1000, "/mnt/disk", 1000, false},
        {1000, "/mnt/disk", cMax, false},
        {0, "/mnt/disk", 0, false},
        // Free space that cannot be learnt is never enough.
        {-1, "/mnt/disk", -1, false},
        // Without a mount point the message names the destination.
        {-1, "", 0, false},
        {1000, "/mnt/disk", 999, true},
        {1000, "/mnt/disk", 0, true},
        {1000, "/mnt/disk", -1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Free) + " free, " + std::to_string(c.Need) + " needed");
        FSpace->Bytes = c.Free;
        FSpace->Volume = c.Volume;
        std::string dest = target;
        ASSERT_EQ(Session().CheckDestination(dest, c.Need), c.Accepted);
        if (c.Accepted) {
            EXPECT_EQ(dest, target + "/");
            EXPECT_TRUE(fs::is_directory(target));
            // The accepted folder is removed so that the next case starts without "dest", which
            // the refusal branch expects to be absent.
            fs::remove_all(FTemp.Sub("dest"));
        } else {
            // The message starts with the mount point. When Volume is empty, as in the {-1, "", 0}
            // case, it starts with the target path instead.
            EXPECT_EQ(dest, (*c.Volume != '\0' ? std::string(c.Volume) : target) + cSpaceTail);
            EXPECT_FALSE(fs::exists(FTemp.Sub("dest")));
        }
    }
}

TEST_F(TIpodDeviceDestinationTest, FoldersAreCreatedOrRefused)
{
    TDeviceTreeWriter(FTemp.Path(), false).WriteFile("a-file", "x");
    // Below a regular file no folder can be made, whoever runs the test.
    const std::string blocked = FTemp.Sub("a-file/sub/dir");
    std::string dest = blocked;
    EXPECT_FALSE(Session().CheckDestination(dest, 0));
    // The refusal text is built from the path as it was passed, before any folder was tried.
    EXPECT_EQ(dest, "Can not create the folder: " + blocked + "\rPlease choose another place.");

    struct TCase
    {
        std::string Path;
        std::string Result;
    };
    // A folder that already exists is accepted whether or not it ends in a slash, and the result
    // never ends in a doubled slash.
    fs::create_directories(FTemp.Sub("exists"));
    // In the last case ".." removes "a" and "//" collapses, so "a/../b//c" comes back as
    // ".../b/c/" and that folder is created.
    const TCase cases[] = {
        {FTemp.Sub("new/deeper/music"), FTemp.Sub("new/deeper/music/")},
        {FTemp.Sub("exists/"), FTemp.Sub("exists/")},
        {FTemp.Sub("exists"), FTemp.Sub("exists/")},
        {FTemp.Sub("a/../b//c"), FTemp.Sub("b/c/")},
    };
    for (const TCase& c : cases) {
        dest = c.Path;
        EXPECT_TRUE(Session().CheckDestination(dest, 0)) << c.Path << ": " << dest;
        EXPECT_EQ(dest, c.Result);
        EXPECT_TRUE(fs::is_directory(c.Result)) << c.Result;
    }

    // A relative folder is taken from the current folder and comes back absolute.
    const fs::path saved = fs::current_path();
    fs::current_path(FTemp.Path());
    dest = "relative/music";
    const bool accepted = Session().CheckDestination(dest, 0);
    fs::current_path(saved);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(dest, FTemp.Sub("relative/music/"));
}

TEST_F(TIpodDeviceDestinationTest, AnIosDeviceRefusesNoOtherFolder)
{
    TDeviceTreeWriter tree(FTemp.Sub("phone"), true);
    tree.MakeSkeleton();
    // FSession is reset first, so no classic session is serving FRoot while the iOS session checks
    // a folder inside it.
    FSession.reset();
    TSimSession ios(tree.Root());
    ASSERT_TRUE(ios.Session->IsIos());
    std::string dest = FRoot + "/Backup";
    EXPECT_TRUE(ios.Session->CheckDestination(dest, 0));
    EXPECT_EQ(dest, FRoot + "/Backup/");
}

// Passing false yields the music folder and true the pictures folder. Both overwrite the earlier
// text, and a session built without services yields empty text.
TEST(TIpodDeviceDefaultFolderTest, FoldersComeFromTheUserFolderService)
{
    TDeviceServices services = TestServices();
    services.Folders = std::make_shared<TFixedFolders>("/srv/Musik/", "/srv/Bilder/");
    TIpodDevice session(nullptr, std::move(services));
    std::string path = "stale";
    session.GetDefaultFolder(false, path);
    EXPECT_EQ(path, "/srv/Musik/");
    session.GetDefaultFolder(true, path);
    EXPECT_EQ(path, "/srv/Bilder/");

    TIpodDevice without(nullptr);
    without.GetDefaultFolder(true, path);
    EXPECT_EQ(path, "");
}

TEST(TIpodDeviceSizeTextTest, Thresholds)
{
    struct TCase
    {
        std::int64_t Bytes;
        const char* Text;
    };
    const TCase cases[] = {
        {0, "0.00 KB"},          {1536, "1.50 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},
        {1572864, "1.50 MB"},    {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"}, {std::int64_t{5} << 40, "5120.00 GB"},
        {-1536, "-1.50 KB"},     {-(std::int64_t{5} << 30), "-5242880.00 KB"},
    };
    // The texts do not follow the user's locale.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    for (const TCase& c : cases) {
        EXPECT_EQ(TIpodDevice::SizeToText(c.Bytes), c.Text) << c.Bytes;
        std::string text = "stale";
        // The second overload writes into its out argument, replacing what was there before.
        TIpodDevice::SizeToText(c.Bytes, text);
        EXPECT_EQ(text, c.Text);
    }
    if (german != nullptr)
        std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace melodrift::test
