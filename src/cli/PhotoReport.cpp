/*
 * Renders a loaded photo database for the command line, either as one JSON object or as text
 * tables fitted to the terminal width. The JSON writer emits device facts, both formats through
 * WriteFormat, then photos, albums and camera-roll files in stored order with 1-based indexes,
 * then the log. Given export tallies, it adds each item's destination file, looked up by the
 * item's 0-based list position. The table writer prints a heading, then a photo, album and
 * camera-roll table, each only when its list is non-empty, with FormatText summarizing both
 * formats.
 */
#include "cli/PhotoReport.h"

#include "core/device/IpodDevice.h"

#include "cli/TextTable.h"

namespace melodrift::cli {

namespace {

// Writes a bare object with no key, so each caller writes the key just before the call.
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

// The item's destination file after an export: empty when it was not exported (or no export
// ran).
std::string ExportedFile(const TExportTally* ATally, int AIndex)
{
    if (ATally == nullptr)
        return std::string();
    const auto found = ATally->Files.find(AIndex);
    return found != ATally->Files.end() ? found->second : std::string();
}

std::string FormatText(const TPhotoInfo& AInfo)
{
    // A format with both id and image size zero is shown as "none" rather than as a row of zeros.
    if (AInfo.FormatId == 0 && AInfo.ImageSize == 0)
        return "none";
    // For example, id 5, 100 x 80, 16000 bytes gives "5, 100 x 80, 16000 bytes". A by-name format
    // appends its file name, or "no thumbnail file" when that name is empty.
    std::string text = std::to_string(AInfo.FormatId) + ", " + std::to_string(AInfo.Width) + " x " +
                       std::to_string(AInfo.Height) + ", " + std::to_string(AInfo.ImageSize) + " bytes";
    if (AInfo.ByName)
        text += ", " + (AInfo.FileName.empty() ? std::string("no thumbnail file") : AInfo.FileName);
    return text;
}

} // namespace

void WritePhotoJson(std::ostream& AOut, TCliDevice& ADevice, const TIpodPhotoDb& ADb, bool ALoaded,
                    const TExportTally* APhotoTally, const TExportTally* ACameraTally)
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
    // Width then height, as a two-element array.
    json.Key("preview_cell").BeginArray();
    json.Value(photos.PreviewWidth());
    json.Value(photos.PreviewHeight());
    json.EndArray();

    json.Key("photos").BeginArray();
    for (int i = 0; i < photos.Count(); ++i) {
        const TPhotoItem& photo = photos.Items(i);
        json.BeginObject();
        json.Key("index").Value(i + 1);
        json.Key("id").IdValue(static_cast<std::uint64_t>(photo.FId));
        json.Key("name").Value(photo.FName);
        json.Key("file_index").Value(photo.FFileIndex);
        json.Key("offset").Value(photo.FOffset);
        json.Key("size").Value(photo.FSize);
        json.Key("thumb_offset").Value(photo.FThumbOffset);
        json.Key("original").Value(photo.FOriginal);
        // Shifted by one to match the 1-based "index" of the "albums" array.
        json.Key("album_index").Value(photo.FAlbumIndex + 1);
        json.Key("checked").Value(photo.FChecked);
        // The "file" key appears only when an export tally is given. It is empty for photos the
        // export did not write.
        if (APhotoTally != nullptr)
            json.Key("file").Value(ExportedFile(APhotoTally, i));
        json.EndObject();
    }
    json.EndArray();

    json.Key("albums").BeginArray();
    const TPhotoAlbumList& albums = ADb.Albums();
    for (int i = 0; i < albums.Count(); ++i) {
        const TPhotoAlbumItem& album = albums.Items(i);
        json.BeginObject();
        json.Key("index").Value(i + 1);
        json.Key("name").Value(album.FName);
        json.Key("key").Value(album.FKey);
        json.Key("image_ids").BeginArray();
        for (const std::uint32_t id : album.FImageIds)
            json.IdValue(static_cast<std::uint64_t>(id));
        json.EndArray();
        json.Key("photo_indexes").BeginArray();
        // Stops at FCount or at the vector's end, whichever comes first, so a mismatch between
        // them never reads past the vector. For example, FCount 5 with 3 indexes writes 3. Each
        // index is written 1-based to match the photos array.
        for (int k = 0; k < album.FCount && k < static_cast<int>(album.FPhotoIndexes.size()); ++k)
            json.Value(album.FPhotoIndexes[static_cast<std::size_t>(k)] + 1);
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
        if (ACameraTally != nullptr)
            json.Key("file").Value(ExportedFile(ACameraTally, i));
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Key("log").LogValue(ADb.Log());
    json.EndObject();
}

void WritePhotoTable(std::ostream& AOut, TCliDevice& ADevice, const TIpodPhotoDb& ADb)
{
    const std::size_t width = TerminalWidth(AOut);
    const TPhotoList& photos = ADb.Photos();
    const TPhotoAlbumList& albums = ADb.Albums();
    const TCamPhotoList& roll = ADb.CamPhotos();
    AOut << CleanCell(ADevice.Session().DisplayName()) << " (" << ADevice.Kind() << ", " << ADevice.Location()
         << "): " << Counted(photos.Count(), "photo") << ", "
         << Counted(albums.Count() > 0 ? albums.Count() - 1 : 0, "album") << ", "
         << Counted(roll.Count(), "camera-roll file") << "\n";
    if (photos.Count() > 0) {
        AOut << "Export format:  " << FormatText(ADb.FExportInfo)
             << (ADb.FHasOriginals ? " (originals on the device)" : "") << "\n";
        AOut << "Preview format: " << FormatText(ADb.FThumbInfo) << ", cells " << photos.PreviewWidth() << " x "
             << photos.PreviewHeight() << "\n\n";
        TTextTable table;
        // The FILE column shows the photo's name, and the ALBUM column shows its 1-based album
        // number.
        for (const char* header : {"#", "ID", "FILE", "OFFSET", "SIZE", "PREVIEW AT", "ALBUM"})
            table.AddColumn(header, true);
        table.AddColumn("ORIGINAL", false, true, 8);
        for (int i = 0; i < photos.Count(); ++i) {
            const TPhotoItem& photo = photos.Items(i);
            table.AddRow({std::to_string(i + 1), photo.FName, std::to_string(photo.FFileIndex),
                          std::to_string(photo.FOffset), std::to_string(photo.FSize),
                          std::to_string(photo.FThumbOffset), std::to_string(photo.FAlbumIndex + 1),
                          photo.FOriginal});
        }
        table.Write(AOut, width);
    }
    if (albums.Count() > 0) {
        AOut << "\n";
        TTextTable table;
        table.AddColumn("#", true);
        table.AddColumn("ALBUM", false, true, 8);
        table.AddColumn("PHOTOS", true);
        table.AddColumn("NOTE");
        for (int i = 0; i < albums.Count(); ++i) {
            const TPhotoAlbumItem& album = albums.Items(i);
            // Only the first album carries a note, the same entry the heading leaves out of its
            // album count.
            table.AddRow({std::to_string(i + 1), album.FName, std::to_string(album.FCount),
                          i == 0 ? "whole library" : ""});
        }
        table.Write(AOut, width);
    }
    // The camera-roll section, with its root in the heading, appears only when the list has files.
    if (roll.Count() > 0) {
        AOut << "\nCamera roll (" << roll.Root() << "):\n";
        TTextTable table;
        table.AddColumn("#", true);
        table.AddColumn("FILE", false, true, 8);
        table.AddColumn("PATH", false, true, 8);
        for (int i = 0; i < roll.Count(); ++i)
            table.AddRow({std::to_string(i + 1), roll.Items(i).FName, roll.Items(i).FPath});
        table.Write(AOut, width);
    }
}

} // namespace melodrift::cli
