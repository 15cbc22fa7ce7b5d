#pragma once
// The user's folders as a Linux desktop names them: the XDG user directories of
// $XDG_CONFIG_HOME/user-dirs.dirs and the XDG data folder.

#include "core/device/UserFolders.h"

#include <string>

namespace melodrift {

// The folder a user-dirs.dirs key names ("XDG_MUSIC_DIR", "XDG_PICTURES_DIR"); empty when none.
std::string XdgUserDir(const char* AKey);
// The user's music (or pictures) folder with a trailing "/": the XDG user directory, else
// ~/Music (~/Pictures); empty without a home folder.
std::string UserMediaFolder(bool APictures);
// $XDG_DATA_HOME, else ~/.local/share; empty without either.
std::string XdgDataHome();
// The local music library's index of the identity whose home folder is AHome:
// $XDG_DATA_HOME/<AHome>/library.sqlite. The window and the command line share the index of the
// default identity's home. Empty without a data folder.
std::string LocalLibraryIndexPath(const std::string& AHome);

// The device session's default destinations: the XDG music and pictures folders.
class TXdgFolders : public IUserFolders
{
public:
    std::string MediaFolder(bool APictures) override { return UserMediaFolder(APictures); }
};

} // namespace melodrift
