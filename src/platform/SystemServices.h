#pragma once
// What a device session of the program gets from this system: the mounted volumes,
// libimobiledevice (the process's one backend, null where it is not installed), the XDG
// folders and the free space statvfs reports.

#include "core/device/DeviceServices.h"

namespace melodrift {

// The system's services with AMobile as the mobile-device backend: the simulated device that
// serves a folder, or null where no iOS device is to be heard of.
TDeviceServices SystemDeviceServices(std::shared_ptr<IMobileDeviceApi> AMobile);
// The same with libimobiledevice.
TDeviceServices SystemDeviceServices();

} // namespace melodrift
