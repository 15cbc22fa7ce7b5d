// Arbitrary bytes as a binary Ringtones.plist or Books.plist: the check refuses what a converter
// could not expand safely, and whatever it lets through converts to XML without a crash.
#include "FuzzFile.h"

#include "core/common/BinaryPlist.h"
#include "core/device/MobileDeviceApi.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static melodrift::fuzz::TFuzzFile file(".plist");
    std::string reason;
    melodrift::CheckBinaryPlist(std::string_view(reinterpret_cast<const char*>(AData), ASize), reason);
    const std::string& path = file.Write(AData, ASize);
    melodrift::PlistFileToXml(path, path + ".xml", true);
    return 0;
}
