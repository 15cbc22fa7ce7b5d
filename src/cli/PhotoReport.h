#pragma once
// The photo library as the commands print it: a readable table, or JSON.

#include "cli/CliDevice.h"
#include "cli/Json.h"
#include "core/photo/IpodPhotoDb.h"
#include "core/photo/PhotoExport.h"

#include <ostream>

namespace melodrift::cli {

// The whole library as one JSON object: the device, both picture formats, the photos, the
// albums, the camera roll and the photo log. After an export, its tallies give each exported
// item's destination file.
void WritePhotoJson(std::ostream& AOut, TCliDevice& ADevice, const TIpodPhotoDb& ADb, bool ALoaded,
                    const TExportTally* APhotoTally = nullptr, const TExportTally* ACameraTally = nullptr);
// The one line for a device without photos.
std::string NoPhotosLine(TCliDevice& ADevice);
void WritePhotoTable(std::ostream& AOut, TCliDevice& ADevice, const TIpodPhotoDb& ADb);

} // namespace melodrift::cli
