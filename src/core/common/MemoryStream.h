#pragma once
// A growable byte buffer with a position, the stream type of the device reads: whole database
// files are read into one, thumbnail pieces are appended after a bitmap header.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace melodrift {

class TMemoryStream
{
public:
    void Clear()
    {
        FData.clear();
        FPosition = 0;
    }
    // Writes at the position, growing the buffer as needed, and moves the position past it.
    void Write(const void* ABuffer, std::size_t ACount);
    // Reads up to ACount bytes from the position; returns the count read.
    std::size_t Read(void* ABuffer, std::size_t ACount);
    void SetPosition(std::size_t APosition) { FPosition = APosition; }
    std::size_t Position() const { return FPosition; }
    std::size_t Size() const { return FData.size(); }
    void SetSize(std::size_t ASize);

    const std::uint8_t* Data() const { return FData.data(); }
    std::uint8_t* Data() { return FData.data(); }
    std::vector<std::uint8_t>& Bytes() { return FData; }
    const std::vector<std::uint8_t>& Bytes() const { return FData; }

private:
    std::vector<std::uint8_t> FData;
    std::size_t FPosition = 0;
};

} // namespace melodrift
