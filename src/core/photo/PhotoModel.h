#pragma once
// The in-memory model of a device's photo library: the photos, the albums (whose members point
// into the photo collection), the camera-roll files and the descriptor of a picture format of
// the device's thumbnail files. Collections are ordered and owning and address by position.

#include "core/common/Image.h"
#include "core/common/CheckedList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace melodrift {

// One picture format of the thumbnail files (".ithmb").
struct TPhotoInfo
{
    std::int32_t FormatId = 0;  // correlation id of the Photo Database, e.g. 1019
    std::int32_t ImageSize = 0; // bytes one picture occupies in a thumbnail file
    std::int32_t Width = 0;     // padding columns included
    std::int32_t Height = 0;    // padding rows included
    std::int32_t FileCount = 0; // highest n of the files "F<FormatId>_<n>.ithmb"
    bool ByName = false;        // identified by a Photos.sqlite thumbnail file's name
    std::string FileName;       // that file's name ("79x79.ithmb"); empty otherwise

    bool operator==(const TPhotoInfo& AOther) const = default;
};

// Where a stored picture lies inside its slot of the thumbnail file: the picture reference's
// padding fields give its left and top offsets, its size fields its width and height. All zero:
// not known, the whole slot is the picture.
struct TPictureRegion
{
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    bool Known() const { return Left != 0 || Top != 0 || Width != 0 || Height != 0; }
    bool operator==(const TPictureRegion& AOther) const = default;
};

class TPhotoItem : public TListPosition
{
public:
    std::string FName; // FId in decimal
    bool FChecked = false;
    std::uint32_t FId = 0;         // image id, or the low 32 bits of Z_PK
    std::int32_t FFileIndex = 0;   // n of "F<format>_<n>.ithmb" holding the export picture
    std::int32_t FOffset = 0;      // export picture's offset in that file
    std::int32_t FSize = 0;        // export picture's size (embedded JPEG: the JPEG's size)
    std::int32_t FThumbOffset = 0; // preview picture's offset in the preview file
    TPictureRegion FRegion;        // export picture without its padding (Photo Database)
    TImage FPreview;               // written and drawn only under ThumbLock
    std::string FOriginal;         // location or relative path of the original; may be empty
    std::int32_t FAlbumIndex = 0;  // position of the last album listing the photo
};

// The photos; a reader that drops the photo it has just appended removes it with Delete.
class TPhotoList : public TCheckedList<TPhotoItem>
{
public:
    // Cell size of one preview in the browser (SetPreviewSize).
    std::int32_t PreviewWidth() const { return FPreviewWidth; }
    std::int32_t PreviewHeight() const { return FPreviewHeight; }
    void SetPreviewCell(std::int32_t AWidth, std::int32_t AHeight)
    {
        FPreviewWidth = AWidth;
        FPreviewHeight = AHeight;
    }

private:
    std::int32_t FPreviewWidth = 0;
    std::int32_t FPreviewHeight = 0;
};

class TPhotoAlbumItem
{
public:
    std::string FName;
    std::vector<std::uint32_t> FImageIds;    // members as image ids (Photo Database only)
    std::vector<std::int32_t> FPhotoIndexes; // members as positions in the photo collection
    std::int32_t FCount = 0;                 // entries of FPhotoIndexes
    std::int32_t FKey = 0;                   // Z_PK in Photos.sqlite; 0 otherwise

    // Appends a member position and keeps FCount in step.
    void AddPhotoIndex(std::int32_t AIndex)
    {
        FPhotoIndexes.push_back(AIndex);
        FCount = static_cast<std::int32_t>(FPhotoIndexes.size());
    }
    void ClearPhotoIndexes()
    {
        FPhotoIndexes.clear();
        FCount = 0;
    }
};

class TPhotoAlbumList
{
public:
    // Appends a new album with every field zero or empty.
    TPhotoAlbumItem& Add();
    TPhotoAlbumItem& Items(int AIndex) { return *FItems[static_cast<std::size_t>(AIndex)]; }
    const TPhotoAlbumItem& Items(int AIndex) const { return *FItems[static_cast<std::size_t>(AIndex)]; }
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TPhotoAlbumItem>> FItems;
};

class TCamPhotoItem
{
public:
    bool FChecked = false;
    std::string FPath; // device path as the session lists it
    TImage FPreview;   // written and drawn only under ThumbLock
    std::string FName; // FPath after its last "/" or "\"

    // The part of APath after its last "/" or "\" (all of it when there is none).
    static std::string NameOfPath(const std::string& APath);
};

// The camera-roll files, created unchecked; only their number is counted.
class TCamPhotoList : public TCheckedList<TCamPhotoItem>
{
public:
    // The device's camera-roll root ("/DCIM/" on an iOS device, "<root>/DCIM/" on a classic iPod).
    const std::string& Root() const { return FRoot; }
    void SetRoot(const std::string& ARoot) { FRoot = ARoot; }

private:
    std::string FRoot;
};

} // namespace melodrift
