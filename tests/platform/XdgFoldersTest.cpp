// The user's folders from the XDG settings: user-dirs.dirs, the fallbacks below the home folder,
// and the data folder that holds the library index.
#include "platform/XdgFolders.h"
#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"

#include <gtest/gtest.h>

namespace melodrift::test {
namespace {

TEST(TXdgFoldersTest, MediaFoldersFollowUserDirs)
{
    TTempDir temp;
    TScopedEnv home("HOME", temp.Sub("home"));
    TScopedEnv config("XDG_CONFIG_HOME", temp.Sub("config"));
    TXdgFolders folders;
    EXPECT_EQ(folders.MediaFolder(false), temp.Sub("home/Music/"));
    EXPECT_EQ(folders.MediaFolder(true), temp.Sub("home/Pictures/"));

    TDeviceTreeWriter(temp.Sub("config"), false)
        .WriteFile("user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                     "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                                     "XDG_PICTURES_DIR=\"/srv/Bilder/\"\n");
    EXPECT_EQ(folders.MediaFolder(false), temp.Sub("home/Musik/"));
    EXPECT_EQ(folders.MediaFolder(true), "/srv/Bilder/");

    // A relative XDG_CONFIG_HOME is invalid: ~/.config is read instead.
    TScopedEnv relative("XDG_CONFIG_HOME", "config");
    TDeviceTreeWriter(temp.Sub("home/.config"), false).WriteFile("user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    EXPECT_EQ(folders.MediaFolder(false), temp.Sub("home/Tunes/"));
    EXPECT_EQ(folders.MediaFolder(true), temp.Sub("home/Pictures/"));
}

TEST(TXdgFoldersTest, LibraryIndexLivesInTheDataFolder)
{
    TTempDir home;
    TScopedEnv homeEnv("HOME", home.Path());
    {
        TScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(LocalLibraryIndexPath("Quaverly"), "/srv/data/Quaverly/library.sqlite");
    }
    TScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(LocalLibraryIndexPath("Other"), home.Path() + "/.local/share/Other/library.sqlite")
        << "a relative XDG_DATA_HOME is ignored";
}

} // namespace
} // namespace melodrift::test
