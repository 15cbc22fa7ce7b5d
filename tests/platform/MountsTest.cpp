/*
 * Tests the mount layer by building a fake mount table and sysfs tree in a temporary folder and
 * passing their paths to the constructors. TSystemVolumes reads the table and sysfs and lists real
 * volumes sorted by path, each with a removable flag. TMountWatcher compares successive tables and
 * reports arrived and gone mount paths through its callback. TMountGuard keeps a directory open,
 * which the tests count through /proc/self/fd. Tests for the host's real table depend on the
 * machine they run on.
 */
#include "platform/Mounts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace melodrift {
namespace {

namespace fs = std::filesystem;

// A private folder under $TMPDIR, removed with the object.
class TTempDir
{
public:
    // mkdtemp replaces the XXXXXX in the buffer in place; if it fails, FPath stays empty, which
    // each test checks before using the folder.
    TTempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "melodrift-mounts-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            FPath = pattern;
    }
    // Uses the error_code overload, so a failed removal cannot throw out of the destructor.
    ~TTempDir()
    {
        std::error_code ignored;
        if (!FPath.empty())
            fs::remove_all(FPath, ignored);
    }
    // Copying is deleted so two objects never remove the same folder.
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Parent folders are made first; trunc matters because the rescan test rewrites the table and must
// replace all of its old lines.
void WriteFile(const fs::path& APath, const std::string& AText)
{
    fs::create_directories(APath.parent_path());
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out << AText;
}

// How many of this process's descriptors are open on APath.
int DescriptorsOn(const fs::path& APath)
{
    int count = 0;
    std::error_code error;
    // The links in /proc/self/fd hold resolved absolute paths, so the target is made canonical
    // before comparing.
    const fs::path target = fs::canonical(APath, error);
    // Linux only: each entry is a symlink naming the file behind one open descriptor. The
    // iterator's own descriptor points at /proc/self/fd, so it never adds to the count.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == target)
            ++count;
    }
    return count;
}

// A sysfs tree as the kernel lays it out: /sys/dev/block/MAJ:MIN links into /sys/devices, a
// partition's folder inside its disk's, the `removable` flag on the disk only.
void MakeBlockDevice(const fs::path& ASys, const std::string& ANumber, const std::string& ADevicePath,
                     const char* ARemovable)
{
    // A non-null ARemovable marks a whole disk and writes its flag. A null one marks a partition,
    // which gets only a partition file, so its flag must come from the parent disk folder.
    const fs::path device = ASys / "devices" / ADevicePath;
    fs::create_directories(device);
    if (ARemovable != nullptr)
        WriteFile(device / "removable", std::string(ARemovable) + "\n");
    else
        WriteFile(device / "partition", "1\n");
    fs::create_directories(ASys / "dev" / "block");
    // Relative target: from sys/dev/block/8:17, "../../devices/..." resolves to sys/devices/...,
    // as the kernel's links do.
    fs::create_directory_symlink(fs::path("../../devices") / ADevicePath, ASys / "dev" / "block" / ANumber);
}

// Escapes, pseudo file systems, optional fields, an over-mounted path, a garbled line, and
// every way a volume counts as removable.
const char* const cMountInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=100k\n"
    "27 24 0:27 / /dev/pts rw - devpts devpts rw,mode=600\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 28 0:30 / /run rw,nosuid shared:5 - tmpfs tmpfs rw\n"
    "31 23 0:31 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "32 28 0:40 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw,lowerdir=/x\n"
    "40 28 8:17 / /mnt/stick rw,nosuid shared:7 master:3 - vfat /dev/sdb1 rw\n"
    "41 28 8:32 / /mnt/whole rw - hfsplus /dev/sdc rw\n"
    "42 28 8:49 / /mnt/fixed rw - ext4 /dev/sdd1 rw\n"
    "43 42 8:18 / /mnt/fixed rw - vfat /dev/sdb2 rw\n"
    "44 28 8:97 / /media/anna/ANNA\\040IPOD rw,nosuid,nodev shared:9 - vfat /dev/sdg1 rw\n"
    "45 28 0:50 / /run/media/bob/Tab\\011Name\\134x rw - exfat /dev/sde1 rw\n"
    "46 28 7:0 / /srv/data rw - ext4 /dev/loop0 rw\n"
    "47 28 259:1 / /home rw - ext4 /dev/nvme0n1p1 rw\n"
    "48 28 8:65 / /mediaX rw - vfat /dev/sdf1 rw\n"
    "49 28 8:81 / /media rw - ext4 /dev/sdh1 rw\n"
    "this line is not a mount\n"
    "50 28 8:99 / relative/path rw - ext4 /dev/sdx rw\n";

TEST(TSystemVolumesTest, ListsRealVolumesInPathOrderWithRemovableFlags)
{
    TTempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    const fs::path sys = temp.Path() / "sys";
    // sdb (8:16) is a removable disk, and sdb1 and sdb2 are its partitions. sdc is a removable
    // whole disk, sdd with sdd1 is fixed, and loop0 has flag 0. 8:97, 0:50, 254:0, 259:1 and the
    // other numbers get no sysfs entry.
    MakeBlockDevice(sys, "8:16", "pci0/usb1/block/sdb", "1");
    MakeBlockDevice(sys, "8:17", "pci0/usb1/block/sdb/sdb1", nullptr);
    MakeBlockDevice(sys, "8:18", "pci0/usb1/block/sdb/sdb2", nullptr);
    MakeBlockDevice(sys, "8:32", "pci0/usb2/block/sdc", "1");
    MakeBlockDevice(sys, "8:48", "pci0/ata1/block/sdd", "0");
    MakeBlockDevice(sys, "8:49", "pci0/ata1/block/sdd/sdd1", nullptr);
    MakeBlockDevice(sys, "7:0", "virtual/block/loop0", "0");
    WriteFile(temp.Path() / "mountinfo", cMountInfo);

    // Takes the mount table path and the sysfs root, so the fake tree is read in place of the
    // host's.
    TSystemVolumes volumes((temp.Path() / "mountinfo").string(), sys.string());
    const std::vector<TVolumeInfo> list = volumes.ListVolumes();

    struct TExpected
    {
        const char* Path;
        bool Removable;
    };
    // Byte-wise path order: "/media" sorts before "/media/anna/..." and before "/mediaX" because
    // '/' sorts before 'X'.
    const TExpected expected[] = {
        {"/", false},                    // no sysfs entry
        {"/home", false},                // no sysfs entry
        {"/media", false},               // the folder itself is not under /media/
        {"/media/anna/ANNA IPOD", true}, // by its path alone
        {"/mediaX", false},
        {"/mnt/fixed", true}, // the mount on top, sdb2, not the fixed sdd1
        {"/mnt/stick", true}, // partition: its disk's flag
        {"/mnt/whole", true}, // whole disk: its own flag
        {"/run/media/bob/Tab\tName\\x", true},
        {"/srv/data", false}, // its own flag says 0
    };
    // ASSERT rather than EXPECT, so the loop never indexes past either array.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].MountPath, expected[i].Path) << "at " << i;
        EXPECT_EQ(list[i].Removable, expected[i].Removable) << expected[i].Path;
    }
}

TEST(TSystemVolumesTest, UnreadableMountTableGivesNoVolumes)
{
    // A table that cannot be opened gives an empty list rather than a failure.
    TSystemVolumes volumes("/nonexistent/melodrift/mountinfo", "/nonexistent/sys");
    EXPECT_TRUE(volumes.ListVolumes().empty());
}

// Only a backslash followed by exactly three octal digits that fit a byte is decoded: \040 is a
// space and \134 a backslash. \400 would be 256, so it stays literal.
TEST(TSystemVolumesTest, DecodesOnlyWellFormedOctalEscapes)
{
    const struct
    {
        const char* Field;
        const char* Decoded;
    } cases[] = {
        {"/media/a\\040b", "/media/a b"},
        {"\\134\\011\\012", "\\\t\n"},
        {"/end\\04", "/end\\04"}, // cut short
        {"/x\\8", "/x\\8"},       // not octal
        {"/x\\400", "/x\\400"},   // more than a byte
        {"/plain", "/plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSystemVolumes::DecodeMountField(c.Field), c.Decoded) << c.Field;
}

// Reads the host's own table: its root must sort first, paths must be strictly increasing (so no
// duplicates), and /proc is filtered out.
TEST(TSystemVolumesTest, RealMountTableReadsAndHasRoot)
{
    TSystemVolumes volumes;
    const auto list = volumes.ListVolumes();
    ASSERT_FALSE(list.empty());
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_LT(list[i - 1].MountPath, list[i].MountPath);
    EXPECT_EQ(list.front().MountPath, "/");
    for (const auto& volume : list)
        EXPECT_NE(volume.MountPath, "/proc");
}

// Inputs may be unsorted or repeat a path; outputs are sorted and repeats are not reported.
TEST(TMountWatcherTest, DiffReportsArrivedAndGoneInPathOrder)
{
    using TList = std::vector<std::string>;
    const struct
    {
        TList Old;
        TList New;
        TList Arrived;
        TList Gone;
    } cases[] = {
        {{"/", "/media/a"}, {"/", "/media/a"}, {}, {}},
        {{"/"}, {"/", "/media/b", "/media/a"}, {"/media/a", "/media/b"}, {}},
        {{"/", "/media/a"}, {"/"}, {}, {"/media/a"}},
        {{"/media/a", "/"}, {"/media/b", "/"}, {"/media/b"}, {"/media/a"}},
        {{}, {"/"}, {"/"}, {}},
        {{"/x", "/x"}, {"/x"}, {}, {}},
    };
    for (const auto& c : cases) {
        // Pre-filled so the test proves Diff replaces the outputs rather than appending to them.
        TList arrived{"stale"};
        TList gone{"stale"};
        TMountWatcher::Diff(c.Old, c.New, arrived, gone);
        EXPECT_EQ(arrived, c.Arrived);
        EXPECT_EQ(gone, c.Gone);
    }
}

// The first Rescan reports nothing, so the watcher must start from the table as it stood when it
// was built.
TEST(TMountWatcherTest, RescanReportsChangesOfTheMountTableOnce)
{
    TTempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    const fs::path info = temp.Path() / "mountinfo";
    WriteFile(info, "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                    "40 28 8:17 / /media/u/OLD rw - vfat /dev/sdb1 rw\n");
    int calls = 0;
    std::vector<std::string> arrived;
    std::vector<std::string> gone;
    TMountWatcher watcher(
        [&](std::vector<std::string> AArrived, std::vector<std::string> AGone) {
            ++calls;
            arrived = std::move(AArrived);
            gone = std::move(AGone);
        },
        info.string(), (temp.Path() / "sys").string());

    EXPECT_FALSE(watcher.Rescan());
    EXPECT_EQ(calls, 0);

    // A tmpfs coming and going is no volume change.
    WriteFile(info, "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                    "30 28 0:30 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                    "41 28 8:33 / /media/u/NEW\\040POD rw - vfat /dev/sdc1 rw\n");
    // The tmpfs line is not reported; the arrival shows its \040 decoded to a space.
    EXPECT_TRUE(watcher.Rescan());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(arrived, std::vector<std::string>{"/media/u/NEW POD"});
    EXPECT_EQ(gone, std::vector<std::string>{"/media/u/OLD"});

    // A second Rescan of an unchanged table returns false and does not call again.
    EXPECT_FALSE(watcher.Rescan());
    EXPECT_EQ(calls, 1);
}

TEST(TMountWatcherTest, StartAndStopDoNotHang)
{
    TTempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    const fs::path info = temp.Path() / "mountinfo";
    WriteFile(info, "28 1 254:0 / / rw - ext4 /dev/vda rw\n");

    // Stop must wake a thread that waits in poll, on a plain file and on the real table.
    for (const std::string& path : {info.string(), std::string(cMountInfoPath)}) {
        auto done = std::async(std::launch::async, [&path] {
            // The sysfs root is left to its default; only the table path matters for waking.
            TMountWatcher watcher([](const std::vector<std::string>&, const std::vector<std::string>&) {},
                                  path);
            EXPECT_TRUE(watcher.Start());
            EXPECT_TRUE(watcher.Running());
            // Start on a running watcher returns true.
            EXPECT_TRUE(watcher.Start()); // already running
            watcher.Stop();
            EXPECT_FALSE(watcher.Running());
            watcher.Stop(); // twice is harmless
            // Restarts after Stop and is left running, so the destructor has to stop the thread.
            EXPECT_TRUE(watcher.Start());
            // the destructor stops it
        });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << path;
    }

    // A table that cannot be opened makes Start fail and leaves the watcher not running.
    TMountWatcher missing([](const std::vector<std::string>&, const std::vector<std::string>&) {},
                          (temp.Path() / "absent").string());
    EXPECT_FALSE(missing.Start());
    EXPECT_FALSE(missing.Running());
}

TEST(TMountGuardTest, HoldsADirectoryUntilReleased)
{
    TTempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    WriteFile(temp.Path() / "file", "x");

    TMountGuard guard;
    EXPECT_FALSE(guard.Held());
    EXPECT_FALSE(guard.Hold((temp.Path() / "file").string())); // not a directory
    EXPECT_FALSE(guard.Hold((temp.Path() / "absent").string()));
    EXPECT_FALSE(guard.Held());

    ASSERT_TRUE(guard.Hold(temp.Path().string()));
    EXPECT_TRUE(guard.Held());
    EXPECT_EQ(guard.Path(), temp.Path().string());
    // Hold keeps exactly one descriptor open on the directory.
    EXPECT_EQ(DescriptorsOn(temp.Path()), 1);
    // Holding again closes the first descriptor, so the count stays at one.
    ASSERT_TRUE(guard.Hold(temp.Path().string())); // a second hold replaces the first
    EXPECT_EQ(DescriptorsOn(temp.Path()), 1);

    // The descriptor moves with the guard: the source is empty, and the count shows nothing was
    // closed or duplicated.
    TMountGuard moved(std::move(guard));
    EXPECT_FALSE(guard.Held()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(moved.Held());
    EXPECT_EQ(DescriptorsOn(temp.Path()), 1);
    // Release closes the descriptor and clears the path.
    moved.Release();
    EXPECT_FALSE(moved.Held());
    EXPECT_TRUE(moved.Path().empty());
    EXPECT_EQ(DescriptorsOn(temp.Path()), 0);
}

} // namespace
} // namespace melodrift
