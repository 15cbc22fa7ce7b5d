#pragma once
// What the device session needs of the system it runs on. The front ends give the platform
// layer's services; tests give their own, so that no test depends on the machine's mounts, disk
// or libraries, and nothing is installed process-wide.

#include "core/device/FreeSpace.h"
#include "core/device/MobileDeviceApi.h"
#include "core/device/UserFolders.h"
#include "core/device/VolumeSource.h"

#include <memory>

namespace melodrift {

struct TDeviceServices
{
    // The mounted volumes scanned for a classic iPod; null: no scan finds one.
    std::shared_ptr<IVolumeSource> Volumes;
    // The mobile-device backend; null: the library is missing and no iOS device is heard of.
    std::shared_ptr<IMobileDeviceApi> Mobile;
    // The default destinations; null: none.
    std::shared_ptr<IUserFolders> Folders;
    // Free space of a destination; null: never known, so every destination is refused as full.
    std::shared_ptr<IFreeSpace> FreeSpace;
};

} // namespace melodrift
