#pragma once
// Free space as the file system reports it: statvfs of the destination's nearest existing
// folder, named by the mount point of that file system.

#include "core/device/FreeSpace.h"

namespace melodrift {

class TStatvfsFreeSpace : public IFreeSpace
{
public:
    TFreeSpace FreeSpaceAt(const std::string& APath) override;
};

} // namespace melodrift
