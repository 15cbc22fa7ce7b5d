#include "cli/PhotoReport.h"

#include "core/device/IpodDevice.h"

#include <iomanip>

namespace melodrift::cli {

namespace {

void WriteFormat(TJsonWriter& AJson, const TPhotoInfo& AInfo)
{
    AJson.BeginObject();
    AJson.Key("format_id").Value(AInfo.FormatId);
    AJson.Key("image_size").Value(AInfo.ImageSize);
    AJson.Key("width").Value(AInfo.Width);
    AJson.Key("height").Value(AInfo.Height);
    AJson.Key("file_count").Value(AInfo.FileCount);
    AJson.Key("by_name").Value(AInfo.ByName);
    AJson.Key("file_name").Value(AInfo.FileName);
    AJson.EndObject();
}

std::string FormatText(const TPhotoInfo& AInfo)
{
    if (AInfo.FormatId == 0 && AInfo.ImageSize == 0)
        return "none";
    std::string text = std::to_string(AInfo.FormatId) + ", " + std::to_string(AInfo.Width) + " x " +
                       std::to_string(AInfo.Height) + ", " + std::to_string(AInfo.ImageSize) + " bytes";
    if (AInfo.ByName)
        text += ", " + (AInfo.FileName.empty() ? std::string("no thumbnail file") : AInfo.FileName);
    return text;
}

} // namespace

void WritePhotoJson(std::ostream& AOut, TCliDevice& ADevice, const TIpodPhotoDb& ADb, bool ALoaded)
{
    TJsonWriter json(AOut);
    json.BeginObject();
    json.Key("device").BeginObject();
    json.Key("kind").Value(ADevice.Kind());
    json.Key("name").Value(ADevice.Session().DisplayName());
    json.Key("root").Value(ADevice.Location());
    json.EndObject();
    json.Key("loaded").Value(ALoaded);
    json.Key("has_originals").Value(ADb.FHasOriginals);
    json.Key("export_format");
    WriteFormat(json, ADb.FExportInfo);
    json.Key("preview_format");
    WriteFormat(json, ADb.FThumbInfo);
    const TPhotoList& photos = ADb.Photos();
    json.Key("preview_cell").BeginArray();
    json.Value(photos.PreviewWidth());
    json.Value(photos.PreviewHeight());
    json.EndArray();

    json.Key("photos").BeginArray();
    for (int i = 0; i < photos.Count(); ++i) {
        const TPhotoItem& photo = photos.Items(i);
        json.BeginObject();
        json.Key("index").Value(i);
        json.Key("id").Value(static_cast<std::int64_t>(photo.FId));
        json.Key("name").Value(photo.FName);
        json.Key("file_index").Value(photo.FFileIndex);
        json.Key("offset").Value(photo.FOffset);
        json.Key("size").Value(photo.FSize);
        json.Key("thumb_offset").Value(photo.FThumbOffset);
        json.Key("original").Value(photo.FOriginal);
        json.Key("album_index").Value(photo.FAlbumIndex);
        json.Key("checked").Value(photo.FChecked);
        json.EndObject();
    }
    json.EndArray();

    json.Key("albums").BeginArray();
    const TPhotoAlbumList& albums = ADb.Albums();
    for (int i = 0; i < albums.Count(); ++i) {
        const TPhotoAlbumItem& album = albums.Items(i);
        json.BeginObject();
        json.Key("index").Value(i);
        json.Key("name").Value(album.FName);
        json.Key("key").Value(album.FKey);
        json.Key("image_ids").BeginArray();
        for (const std::uint32_t id : album.FImageIds)
            json.Value(static_cast<std::int64_t>(id));
        json.EndArray();
        json.Key("photo_indexes").BeginArray();
        for (int k = 0; k < album.FCount && k < static_cast<int>(album.FPhotoIndexes.size()); ++k)
            json.Value(album.FPhotoIndexes[static_cast<std::size_t>(k)]);
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();

    const TCamPhotoList& roll = ADb.CamPhotos();
    json.Key("camera_roll").BeginObject();
    json.Key("root").Value(roll.Root());
    json.Key("files").BeginArray();
    for (int i = 0; i < roll.Count(); ++i) {
        json.BeginObject();
        json.Key("path").Value(roll.Items(i).FPath);
        json.Key("name").Value(roll.Items(i).FName);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Key("log").Value(ADb.Log());
    json.EndObject();
}

void WritePhotoTable(std::ostream& AOut, TCliDevice& ADevice, const TIpodPhotoDb& ADb)
{
    const TPhotoList& photos = ADb.Photos();
    const TPhotoAlbumList& albums = ADb.Albums();
    const TCamPhotoList& roll = ADb.CamPhotos();
    AOut << ADevice.Session().DisplayName() << " (" << ADevice.Kind() << ", " << ADevice.Location()
         << "): " << photos.Count() << " photos, " << (albums.Count() > 0 ? albums.Count() - 1 : 0)
         << " albums, " << roll.Count() << " camera-roll files\n";
    AOut << "Export format:  " << FormatText(ADb.FExportInfo)
         << (ADb.FHasOriginals ? " (originals on the device)" : "") << "\n";
    AOut << "Preview format: " << FormatText(ADb.FThumbInfo) << ", cells " << photos.PreviewWidth() << " x "
         << photos.PreviewHeight() << "\n\n";

    AOut << std::right << std::setw(6) << "#" << std::setw(12) << "ID" << std::setw(6) << "FILE"
         << std::setw(12) << "OFFSET" << std::setw(10) << "SIZE" << std::setw(12) << "PREVIEW AT"
         << std::setw(7) << "ALBUM"
         << "  ORIGINAL\n";
    for (int i = 0; i < photos.Count(); ++i) {
        const TPhotoItem& photo = photos.Items(i);
        AOut << std::right << std::setw(6) << i << std::setw(12) << photo.FName << std::setw(6)
             << photo.FFileIndex << std::setw(12) << photo.FOffset << std::setw(10) << photo.FSize
             << std::setw(12) << photo.FThumbOffset << std::setw(7) << photo.FAlbumIndex << "  "
             << photo.FOriginal << "\n";
    }
    if (albums.Count() > 0) {
        AOut << "\nAlbums:\n";
        for (int i = 0; i < albums.Count(); ++i) {
            const TPhotoAlbumItem& album = albums.Items(i);
            AOut << std::right << std::setw(6) << i << "  " << album.FName << " (" << album.FCount
                 << " photos" << (i == 0 ? ", whole library" : "") << ")\n";
        }
    }
    if (roll.Count() > 0) {
        AOut << "\nCamera roll (" << roll.Root() << "):\n";
        for (int i = 0; i < roll.Count(); ++i)
            AOut << std::right << std::setw(6) << i << "  " << roll.Items(i).FName << "  "
                 << roll.Items(i).FPath << "\n";
    }
}

} // namespace melodrift::cli
