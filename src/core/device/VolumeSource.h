#pragma once
// Mounted volumes as the device session scans them for a classic iPod. The platform layer lists
// the mounts of the system; tests give a list of folders.

#include <string>
#include <vector>

namespace melodrift {

struct TVolumeInfo
{
    std::string MountPath;   // without a trailing separator
    bool Removable = false;  // a removable block device, or a mount under /media or /run/media
};

class IVolumeSource
{
public:
    virtual ~IVolumeSource() = default;
    // The mounted volumes, in mount-path order.
    virtual std::vector<TVolumeInfo> ListVolumes() = 0;
};

} // namespace melodrift
