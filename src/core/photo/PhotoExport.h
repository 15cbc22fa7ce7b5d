#pragma once
// The photo export with its outcome counted item by item, for callers that report more than the
// number of files written (the photo copy thread, and through it the command line).

#include <cstdint>
#include <map>
#include <string>

namespace melodrift {

class TIpodPhotoDb;

// What happened to the checked items of one export routine.
struct TExportTally
{
    std::int32_t Written = 0; // files written
    std::int32_t Present = 0; // already in the destination from an earlier export: left alone
    std::int32_t Failed = 0;  // not written: copy, read, decode or save failed, or refused name
    // The destination file of each item written or already there, by the item's position in
    // its collection (photos, or camera-roll files).
    std::map<int, std::string> Files;
};

// The folder of the destination that receives the camera-roll files.
inline constexpr const char* cCameraRollFolder = "Camera_Roll/";

// TIpodPhotoDb::ExportPhotos and ExportCameraRoll, adding to ATally as well.
std::int32_t ExportPhotosCounted(TIpodPhotoDb& ADb, TExportTally& ATally);
std::int32_t ExportCameraRollCounted(TIpodPhotoDb& ADb, TExportTally& ATally);

} // namespace melodrift
