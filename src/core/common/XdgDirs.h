#pragma once
// The user's folders as a Linux desktop names them: the XDG user directories of
// $XDG_CONFIG_HOME/user-dirs.dirs and the XDG data folder.

#include <string>

namespace melodrift {

// The folder a user-dirs.dirs key names ("XDG_MUSIC_DIR", "XDG_PICTURES_DIR"); empty when none.
std::string XdgUserDir(const char* AKey);
// The user's music (or pictures) folder with a trailing "/": the XDG user directory, else
// ~/Music (~/Pictures); empty without a home folder.
std::string UserMediaFolder(bool APictures);
// $XDG_DATA_HOME, else ~/.local/share; empty without either.
std::string XdgDataHome();

} // namespace melodrift
