/*
 * Keeps bytes with a read/write position: Write overwrites from the position and grows the buffer,
 * and Read copies what lies between the position and the end.
 */
#include "core/common/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace melodrift {

void TMemoryStream::Write(const void* ABuffer, std::size_t ACount)
{
    if (ACount == 0)
        return;
    // A position past the end is allowed: resize fills the gap with zero bytes.
    if (FPosition + ACount > FData.size())
        FData.resize(FPosition + ACount);
    std::memcpy(FData.data() + FPosition, ABuffer, ACount);
    FPosition += ACount;
}

std::size_t TMemoryStream::Read(void* ABuffer, std::size_t ACount)
{
    if (FPosition >= FData.size())
        return 0;
    const std::size_t count = std::min(ACount, FData.size() - FPosition);
    std::memcpy(ABuffer, FData.data() + FPosition, count);
    FPosition += count;
    return count;
}

void TMemoryStream::SetSize(std::size_t ASize)
{
    FData.resize(ASize);
    if (FPosition > ASize)
        FPosition = ASize;
}

} // namespace melodrift
