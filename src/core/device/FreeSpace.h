#pragma once
// The room a transfer's destination offers. The platform layer asks the file system; tests give
// a fixed figure, so that a destination check never depends on what else fills the disk.

#include <cstdint>
#include <string>

namespace melodrift {

struct TFreeSpace
{
    std::int64_t Bytes = -1;  // free to this user; -1 when not known
    std::string Volume;       // mount point of the file system, the place a message names; may be empty
};

class IFreeSpace
{
public:
    virtual ~IFreeSpace() = default;
    // The file system that would hold APath, an absolute path that need not exist yet: its
    // nearest existing folder counts. Never throws.
    virtual TFreeSpace FreeSpaceAt(const std::string& APath) = 0;
};

} // namespace melodrift
