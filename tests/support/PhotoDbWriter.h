#pragma once
// Builds a Photo Database ("Photos/Photo Database") and its thumbnail files
// ("Photos/Thumbs/F<format>_<n>.ithmb") for tests and benchmarks: an mhfd with an image list
// (mhli, mhii, mhod containers of mhni picture references), an album list (mhla, album chunks
// with string mhods and mhia items) and a file list, laid out as an iPod lays them out. The
// pictures go into the thumbnail files at the offsets their references name: the raw bytes
// given per reference, or a pattern. The byte helpers of ItunesDbWriter.h patch damaged
// fixtures.

#include "support/DeviceTreeWriter.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace melodrift::test {

// mhod types of an image.
constexpr std::uint16_t cPhotoMhodString = 1;   // UTF-8 string, passed over inside an image
constexpr std::uint16_t cPhotoMhodPicture = 2;  // container of a picture's mhni
constexpr std::uint16_t cPhotoMhodOriginal = 5; // container of the original file's mhni

// One picture format as a device stores it.
struct TPhotoFormat
{
    std::int32_t FormatId = 0;
    std::uint16_t Width = 0; // without padding
    std::uint16_t Height = 0;
    std::uint16_t PaddingColumns = 0;
    std::uint16_t PaddingRows = 0;
    std::uint32_t ImageSize = 0; // bytes of one picture in its thumbnail file
};

// Devices whose format sets the writer knows (the order of their pictures in an image).
enum class TPhotoDevice : std::uint8_t {
    pdIpodPhoto, // 1019 UYVY 720 x 480, 1013, 1015, 1009
    pdNano,      // 1023 byte-swapped 176 x 132, 1032
    pdVideo,     // 1019, 1024, 1015, 1036
    pdClassic,   // 1067 YUV 4:2:0 720 x 480, 1024, 1068, 1066
    pdTouch,     // 3008 640 x 480, 3005, 3011, 3004 (56 x 55 with 18 padding rows)
    pdJpeg,      // 1081 embedded JPEG, 1078
};

// The formats of ADevice, in the order the device writes them into an image.
std::vector<TPhotoFormat> PhotoDeviceFormats(TPhotoDevice ADevice);
// One of the known formats by id (any device); an unknown id gives a format with that id only.
TPhotoFormat PhotoFormat(std::int32_t AFormatId);

// One mhod child of an image.
struct TPhotoDbChild
{
    std::uint16_t MhodType = cPhotoMhodPicture;
    // The mhni (every type but 1).
    TPhotoFormat Format;
    // Offset in the thumbnail file; unset: placed after the pictures written so far.
    std::optional<std::uint32_t> Offset;
    // Number n of "F<format>_<n>.ithmb".
    std::int32_t FileIndex = 1;
    // The mhni's string (a UTF-16 type 3 mhod): empty means ":Thumbs:F<format>_<n>.ithmb" for
    // a picture; the location for an original. For type 1, the string itself.
    std::string Text;
    // No string mhod at all under the mhni.
    bool NoString = false;
    // Raw bytes of the picture; empty: a pattern of Format.ImageSize bytes.
    std::string Pixels;
    // Only the database names the picture; no bytes go into a thumbnail file.
    bool NoPixels = false;
};

struct TPhotoDbImage
{
    std::uint32_t Id = 0;
    std::vector<TPhotoDbChild> Children;

    // A picture reference in AFormat.
    TPhotoDbChild& AddPicture(const TPhotoFormat& AFormat, std::string APixels = {});
    // A type 5 reference to the original picture at ALocation (colon form).
    TPhotoDbChild& AddOriginal(std::string ALocation);
    // A type 1 string mhod, which a reader passes over.
    TPhotoDbChild& AddString(std::string AText);
};

struct TPhotoDbAlbum
{
    std::string Name; // empty: the name mhod holds an empty string
    std::vector<std::uint32_t> ImageIds;
    // Further string mhods after the name (the album's other texts).
    std::vector<std::string> ExtraStrings;
    // No name mhod: the album chunk starts with its items.
    bool NoNameMhod = false;
    // Chunks with another tag among the items, written after the item of that position.
    std::vector<std::size_t> ForeignAfter;
};

class TPhotoDbWriter
{
public:
    TPhotoDbImage& AddImage(std::uint32_t AId);
    // An image carrying every format of ADevice, each picture a pattern seeded by the id.
    TPhotoDbImage& AddDeviceImage(std::uint32_t AId, TPhotoDevice ADevice);
    TPhotoDbAlbum& AddAlbum(std::string AName, std::vector<std::uint32_t> AImageIds = {});

    std::vector<TPhotoDbImage>& Images() { return FImages; }
    std::vector<TPhotoDbAlbum>& Albums() { return FAlbums; }

    // Section types in file order: 1 the images, 2 the albums, 3 a file list a reader skips.
    std::vector<std::uint32_t> Sections = {1, 2, 3};
    std::uint32_t MhfdHeaderLength = 0x84;
    std::uint32_t MhiiHeaderLength = 0x98;
    std::uint32_t MhniHeaderLength = 0x4C;
    std::uint32_t AlbumHeaderLength = 0x94;
    // False: only the database (a benchmark that never reads a picture).
    bool WriteThumbFiles = true;

    // Places every picture (fills unset offsets and texts) and returns the database image.
    std::string Build();
    // The thumbnail files of the last Build, by file name ("F1019_1.ithmb").
    const std::map<std::string, std::string>& ThumbFiles() const { return FThumbFiles; }
    // Builds and writes "Photos/Photo Database" and the thumbnail files under "Photos/Thumbs/";
    // returns the database's path.
    std::string WriteTo(TDeviceTreeWriter& ATree);

private:
    void Place();
    std::string BuildImage(const TPhotoDbImage& AImage) const;
    std::string BuildAlbum(const TPhotoDbAlbum& AAlbum, std::uint32_t AIndex) const;

    std::vector<TPhotoDbImage> FImages;
    std::vector<TPhotoDbAlbum> FAlbums;
    std::map<std::string, std::string> FThumbFiles;
};

// Name of a thumbnail file: "F<format>_<n>.ithmb".
std::string ThumbFileName(std::int32_t AFormatId, std::int32_t AFileIndex);

} // namespace melodrift::test
