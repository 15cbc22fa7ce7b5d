/*
 * Builds the services a device session uses from this system's parts: mounted volumes, XDG folders
 * and statvfs free space, each a new shared object, with the mobile-device backend given by the
 * caller or the shared default.
 */
#include "platform/SystemServices.h"

#include "platform/ImobileDeviceBackend.h"
#include "platform/Mounts.h"
#include "platform/StatvfsFreeSpace.h"
#include "platform/XdgFolders.h"

#include <utility>

namespace melodrift {

TDeviceServices SystemDeviceServices(std::shared_ptr<IMobileDeviceApi> AMobile)
{
    TDeviceServices services;
    services.Volumes = std::make_shared<TSystemVolumes>();
    services.Mobile = std::move(AMobile);
    services.Folders = std::make_shared<TXdgFolders>();
    services.FreeSpace = std::make_shared<TStatvfsFreeSpace>();
    return services;
}

TDeviceServices SystemDeviceServices()
{
    return SystemDeviceServices(SharedImobileDevice());
}

} // namespace melodrift
