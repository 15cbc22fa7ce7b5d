#pragma once
// The user's own folders, as the device session offers them for a transfer's default
// destination. The platform layer reads the desktop's settings; tests give fixed folders.

#include <string>

namespace melodrift {

class IUserFolders
{
public:
    virtual ~IUserFolders() = default;
    // The user's music folder (APictures false) or pictures folder, with a trailing "/"; empty
    // when the user has none.
    virtual std::string MediaFolder(bool APictures) = 0;
};

} // namespace melodrift
