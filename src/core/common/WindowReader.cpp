/*
 * Fills the window behind TWindowReader::At. At serves bytes from inside the current window and
 * calls Move for anything else, and Move reads the file into one reusable buffer starting at the
 * offset asked for.
 */
#include "core/common/WindowReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace melodrift {

TFileReadError::TFileReadError(int ACode)
    : std::runtime_error(std::string("read error: ") + std::strerror(ACode)), FCode(ACode)
{
}

TWindowReader::TWindowReader(const std::uint8_t* AData, std::size_t ASize)
    : FSize(ASize), FData(AData), FLength(ASize)
{
}

TWindowReader::TWindowReader(int AFd, std::size_t ASize, std::size_t AWindow)
    : FFd(AFd), FSize(ASize), FWindow(std::max<std::size_t>(AWindow, 1))
{
}

const std::uint8_t* TWindowReader::Move(std::size_t AOffset, std::size_t ACount)
{
    // A reader over memory already has its whole buffer as its window, so any request that At
    // could not serve lies outside the data.
    if (!Has(AOffset, ACount) || FFd < 0)
        throw TShortRead(AOffset, ACount);
    // The window starts at the bytes asked for: the walks go forward through the file.
    const std::size_t length = std::min(std::max(ACount, FWindow), FSize - AOffset);
    // The buffer only grows. Freeing the old one first means two buffers are never held at once.
    if (length > FCapacity) {
        FBuffer.reset();
        FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        FCapacity = length;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(FFd, FBuffer.get() + done, length - done, static_cast<off_t>(AOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // An empty window stops At from serving bytes out of a partly filled buffer.
            FLength = 0;
            throw TFileReadError(errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    FData = FBuffer.get();
    FStart = AOffset;
    FLength = done;
    if (done < ACount) {
        // The file shrank while it was read: it ends here.
        FSize = AOffset + done;
        throw TShortRead(AOffset, ACount);
    }
    return FData;
}

} // namespace melodrift
