/*
 * Appends albums to the owning album list and takes a camera-roll file's name from its device
 * path.
 */
#include "core/photo/PhotoModel.h"

namespace melodrift {

TPhotoAlbumItem& TPhotoAlbumList::Add()
{
    FItems.push_back(std::make_unique<TPhotoAlbumItem>());
    // Each album has its own allocation, so this reference stays valid after later appends.
    return *FItems.back();
}

std::string TCamPhotoItem::NameOfPath(const std::string& APath)
{
    // Either separator counts: "DCIM\a.jpg" and "DCIM/a.jpg" both give "a.jpg".
    const auto slash = APath.find_last_of("/\\");
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

} // namespace melodrift
