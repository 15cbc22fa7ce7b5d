#pragma once
// Device-session services of a test: free space and user folders fixed by the test instead of
// the machine's disk and desktop settings, and a session's services bundled from them.

#include "core/device/DeviceServices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace melodrift::test {

// More than any test ever copies.
constexpr std::int64_t cPlentyOfSpace = std::int64_t{1} << 50;

// The same free space on every file system; a test may change it at any time.
class TFixedFreeSpace : public IFreeSpace
{
public:
    TFreeSpace FreeSpaceAt(const std::string& /*APath*/) override { return TFreeSpace{Bytes, Volume}; }

    std::atomic<std::int64_t> Bytes{cPlentyOfSpace};
    std::string Volume = "/elsewhere/volume";  // set before the session asks
};

class TFixedFolders : public IUserFolders
{
public:
    TFixedFolders(std::string AMusic = "/elsewhere/home/Music/", std::string APictures = "/elsewhere/home/Pictures/")
        : FMusic(std::move(AMusic)), FPictures(std::move(APictures))
    {
    }
    std::string MediaFolder(bool APictures) override { return APictures ? FPictures : FMusic; }

private:
    const std::string FMusic;
    const std::string FPictures;
};

// AMobile and AVolumes (either may be null), plenty of free space, the made-up folders above.
inline TDeviceServices TestServices(std::shared_ptr<IMobileDeviceApi> AMobile = nullptr,
                                    std::shared_ptr<IVolumeSource> AVolumes = nullptr)
{
    TDeviceServices services;
    services.Volumes = std::move(AVolumes);
    services.Mobile = std::move(AMobile);
    services.Folders = std::make_shared<TFixedFolders>();
    services.FreeSpace = std::make_shared<TFixedFreeSpace>();
    return services;
}

} // namespace melodrift::test
