#pragma once
// The core's picture type: 24-bit RGB, three bytes a pixel (red, green, blue), rows stored
// top-down without padding. Previews, decoded thumbnails and exported pictures are kept in it;
// the windows convert it when they draw, so the core needs no toolkit.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace melodrift {

class TImage
{
public:
    static constexpr int cBytesPerPixel = 3;

    TImage() = default;
    TImage(int AWidth, int AHeight) { Resize(AWidth, AHeight); }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Bytes of one row: Width() * 3, no padding.
    std::size_t Stride() const { return static_cast<std::size_t>(FWidth) * cBytesPerPixel; }
    // Bytes of the whole picture.
    std::size_t ByteSize() const { return FPixels.size(); }
    // No picture: either size is 0 (a new preview, a picture that could not be decoded).
    bool Empty() const { return FWidth <= 0 || FHeight <= 0; }

    // Sets the size and fills every pixel with black; a size of 0 (or less) in either
    // direction gives the empty picture.
    void Resize(int AWidth, int AHeight)
    {
        if (AWidth <= 0 || AHeight <= 0) {
            Clear();
            return;
        }
        FWidth = AWidth;
        FHeight = AHeight;
        FPixels.assign(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight) * cBytesPerPixel,
                       0);
    }
    void Clear()
    {
        FWidth = 0;
        FHeight = 0;
        FPixels.clear();
        FPixels.shrink_to_fit();
    }

    std::uint8_t* Data() { return FPixels.data(); }
    const std::uint8_t* Data() const { return FPixels.data(); }
    // Row AY (0 = top); AY must lie inside the picture.
    std::uint8_t* Row(int AY) { return FPixels.data() + static_cast<std::size_t>(AY) * Stride(); }
    const std::uint8_t* Row(int AY) const { return FPixels.data() + static_cast<std::size_t>(AY) * Stride(); }
    // The pixel at (AX, AY): red, green, blue.
    std::uint8_t* Pixel(int AX, int AY) { return Row(AY) + static_cast<std::size_t>(AX) * cBytesPerPixel; }
    const std::uint8_t* Pixel(int AX, int AY) const
    {
        return Row(AY) + static_cast<std::size_t>(AX) * cBytesPerPixel;
    }

    bool operator==(const TImage& AOther) const = default;

private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<std::uint8_t> FPixels;
};

} // namespace melodrift
