// The photo library loader: fills the photo model from the device. iOS devices keep their
// library in Photos.sqlite; classic iPods, and iOS devices whose Photos.sqlite is missing or
// cannot be read, in the binary Photo Database. The camera roll is listed last. The loader
// writes no log line of its own: the readers and the session log their failures.

#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"

#include <string>
#include <vector>

namespace melodrift {

namespace {

// Removes a staged database and what SQLite leaves beside it. The session stages every database
// into its own work file, a classic iPod's too, and removes nothing else: the device is never
// written, and its Photos.sqlite is never opened in place. The "-wal" name goes even when the
// device had no log: SQLite makes an empty one when it opens a database kept in WAL mode.
void DeleteStagedDb(TIpodDevice& ADevice, const std::string& APath)
{
    ADevice.DeleteStaged(APath);
    ADevice.DeleteStaged(APath + "-wal");
    ADevice.DeleteStaged(APath + "-shm");
}

} // namespace

bool TIpodPhotoDb::LoadPhotoLibrary()
{
    bool result = false;
    if (FDevice != nullptr) {
        std::string path;
        try {
            FDevice->StagePhotoDbFile("Photos.sqlite", "", path);
            if (!path.empty()) {
                // The write-ahead log goes beside the copy under the name SQLite looks for, so that
                // what the device has not yet written into the database is read as well.
                std::string walPath;
                FDevice->StagePhotoDbFile("Photos.sqlite-wal", "-wal", walPath);
                result = ReadPhotosSqlite(path);
            }
        } catch (const std::exception& e) {
            // A damaged or unexpected database: the Photo Database is read instead.
            AddLog(std::string("Photos.sqlite: ") + e.what());
            result = false;
        } catch (...) {
            AddLog("Photos.sqlite: unknown error");
            result = false;
        }
        if (!path.empty())
            DeleteStagedDb(*FDevice, path);
    }
    if (!result) {
        try {
            result = ReadPhotoDatabase();
        } catch (...) {
            // The reader catches its own errors; only running out of memory reading the file ends here.
            result = false;
        }
    }
    if (FWithCameraRoll && ReadCameraRoll() > 0)
        result = true;
    return result;
}

std::int32_t TIpodPhotoDb::ReadCameraRoll()
{
    if (FDevice == nullptr)
        return 0;
    try {
        std::vector<std::string> paths;
        FDevice->ListCameraRoll(paths);
        FCamPhotos.Clear();
        for (const std::string& path : paths) {
            TCamPhotoItem& item = FCamPhotos.Add();
            item.FChecked = false;
            item.FPath = path;
            item.FName = TCamPhotoItem::NameOfPath(path);
        }
        std::string root;
        FDevice->GetCameraRollRoot(root);
        FCamPhotos.SetRoot(root);
        return static_cast<std::int32_t>(paths.size());
    } catch (...) {
        // Out of memory for a huge listing: what was listed so far stays.
        return FCamPhotos.Count();
    }
}

} // namespace melodrift
