// Free space of a destination: the nearest existing folder is asked, and the message names the
// mount point of its file system.
#include "platform/StatvfsFreeSpace.h"
#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace melodrift::test {
namespace {

TEST(TStatvfsFreeSpaceTest, AsksTheNearestExistingFolder)
{
    TTempDir temp;
    TDeviceTreeWriter(temp.Path(), false).WriteFile("a-file", "x");
    const std::string volume = MountPointOf(temp.Path());
    ASSERT_FALSE(volume.empty());
    TStatvfsFreeSpace space;
    for (const std::string& path : {temp.Path(), temp.Sub("new/deeper/music"), temp.Sub("a-file/sub")}) {
        SCOPED_TRACE(path);
        const TFreeSpace found = space.FreeSpaceAt(path);
        EXPECT_EQ(found.Volume, volume);
        EXPECT_GT(found.Bytes, 0);
    }
    // Another file system below a missing folder: its own mount point and figure.
    if (std::filesystem::is_directory("/proc/self")) {
        const TFreeSpace proc = space.FreeSpaceAt("/proc/no-such-folder/deeper");
        EXPECT_EQ(proc.Volume, "/proc");
        EXPECT_EQ(proc.Bytes, FreeBytes("/proc"));
    }
}

TEST(TStatvfsFreeSpaceTest, NoPathHasNoSpace)
{
    const TFreeSpace found = TStatvfsFreeSpace().FreeSpaceAt("");
    EXPECT_EQ(found.Bytes, -1);
    EXPECT_EQ(found.Volume, "");
}

} // namespace
} // namespace melodrift::test
