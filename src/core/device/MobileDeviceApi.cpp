#include "core/device/MobileDeviceApi.h"

#include "core/common/BinaryPlist.h"
#include "core/common/FileUtil.h"

#include <plist/plist.h>

namespace melodrift {

namespace {

// Property lists on a device are small; anything larger is not one.
constexpr std::size_t cMaxPlistSize = 64u << 20;

} // namespace

bool PlistFileToXml(const std::string& ASource, const std::string& ADest, bool AForce)
{
    if (!AForce && PathExistsLocal(ADest))
        return false;
    std::string data;
    if (!ReadWholeFile(ASource, data, cMaxPlistSize) || data.empty())
        return false;
    plist_t root = nullptr;
    const auto length = static_cast<std::uint32_t>(data.size());
    if (plist_is_binary(data.data(), length)) {
        // Shared references could expand to gigabytes, deep nesting could exhaust the stack.
        std::string reason;
        if (!CheckBinaryPlist(data, reason))
            return false;
        plist_from_bin(data.data(), length, &root);
    }
    else
        plist_from_xml(data.data(), length, &root);
    if (root == nullptr)
        return false;
    char* xml = nullptr;
    std::uint32_t xmlLength = 0;
    plist_to_xml(root, &xml, &xmlLength);
    plist_free(root);
    if (xml == nullptr)
        return false;
    TAtomicFile target(ADest);
    const bool written = target.Write(xml, xmlLength);
    plist_to_xml_free(xml);
    return written && target.Commit(false) == 0;
}

} // namespace melodrift
