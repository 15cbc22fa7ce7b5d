// Writes the seed corpora of the fuzz targets with the test writers: small valid inputs of every
// kind, one folder per target under the folder given (fuzz_make_seeds DIR).
#include "core/common/Jpeg.h"
#include "support/CameraRollWriter.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/PhotosSqliteWriter.h"
#include "support/PlistWriter.h"
#include "support/SqliteLibraryWriter.h"
#include "support/ThumbEncoders.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace melodrift;
using namespace melodrift::test;

namespace {

// Creates the folder on demand and overwrites any seed already there under the same name, so
// running the tool twice over one folder rewrites the corpus rather than failing.
void WriteSeed(const fs::path& AFolder, const std::string& AName, const std::string& ABytes)
{
    fs::create_directories(AFolder);
    std::ofstream(AFolder / AName, std::ios::binary) << ABytes;
}

// A missing or unreadable file gives an empty string, which would be written as an empty seed
// rather than stop the tool.
std::string ReadAll(const fs::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A database file written by AWrite into a scratch file, read back as one seed.
template <typename TWrite> void SqliteSeed(const fs::path& AFolder, const std::string& AName, TWrite AWrite)
{
    // The scratch name comes from AName alone, so two targets must not share a seed name while
    // their writers run at once; here they run one after another.
    const fs::path scratch = fs::temp_directory_path() / ("melodrift-seed-" + AName);
    // Cleared before the write as well as after, so nothing left under this name by an earlier run
    // reaches the writer.
    TDbFile::RemoveDbFiles(scratch.string());
    AWrite(scratch.string());
    WriteSeed(AFolder, AName, ReadAll(scratch));
    TDbFile::RemoveDbFiles(scratch.string());
}

// The 8-byte head the thumbnail target reads before the pixels.
std::string ThumbHead(std::uint8_t AKind, int AWidth, int AHeight)
{
    // Bytes 1-2 and 3-4 carry width and height high byte first; the target masks each to ten bits
    // and, since no kind here sets 0x80 or 0x40, subtracts nothing. Bytes 5-7 (0, 8, 128) feed the
    // crop case: for ThumbHead(7, 16, 12) the target crops at (0 - 8, 8 - 8) = (-8, 0), size 16 /
    // 2 + 128 - 128 = 8 by 6, and resizes into 1 + 8 % 64 = 9 by 1 + 128 % 64 = 1.
    return {static_cast<char>(AKind), static_cast<char>(AWidth >> 8), static_cast<char>(AWidth & 0xFF),
            static_cast<char>(AHeight >> 8), static_cast<char>(AHeight & 0xFF), 0, 8, static_cast<char>(128)};
}

} // namespace

int main(int AArgc, char** AArgv)
{
    // Exits with status 2 unless exactly one folder is given.
    if (AArgc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    const fs::path root = AArgv[1];

    const fs::path media = root / "MediaLibraryFuzz";
    SqliteSeed(media, "small", [](const std::string& APath) { WriteMediaLibrary(APath, MakeMediaLibrary(3, 2, 2)); });
    SqliteSeed(media, "empty-lists", [](const std::string& APath) { WriteMediaLibrary(APath, MakeMediaLibrary(1, 0, 0)); });

    const fs::path itdb = root / "ItdbFuzz";
    const fs::path trio = fs::temp_directory_path() / "melodrift-seed-trio";
    fs::create_directories(trio);
    // The target reads one input as all three files, so each file of the trio becomes its own seed
    // in the same folder.
    WriteItdbTrio(trio.string(), MakeItdbLibrary(3, 2, 2));
    for (const char* name : {"Library.itdb", "Locations.itdb", "Dynamic.itdb"})
        WriteSeed(itdb, name, ReadAll(trio / name));
    fs::remove_all(trio);

    const fs::path photos = root / "PhotosSqliteFuzz";
    const TPhotosGeneration generations[] = {TPhotosGeneration::pgNamed, TPhotosGeneration::pgJoin6,
                                             TPhotosGeneration::pgNoJoin};
    // One seed per generation, named by the enumeration's integer value.
    for (const TPhotosGeneration generation : generations)
        SqliteSeed(photos, "generation-" + std::to_string(static_cast<int>(generation)),
                   [generation](const std::string& APath) { WritePhotosSqlite(APath, MakePhotosLibrary(generation, 3)); });

    const fs::path plist = root / "BinaryPlistFuzz";
    // The target takes binary plists, so the XML from the writers is converted before it is
    // stored.
    WriteSeed(plist, "ringtones",
              BinaryPlistFromXml(RingtonesPlistXml({MakeRingtone("A.m4r", "A", "Album", "Artist", "Genre"),
                                                    MakeRingtone("B.m4r", "B")})));
    WriteSeed(plist, "books", BinaryPlistFromXml(BooksPlistXml({MakeBook("Book", "book.epub", "Writer")})));

    const fs::path jpeg = root / "JpegFuzz";
    // Kept after this seed: the same bytes become the EXIF target's JPEG without EXIF.
    std::vector<std::uint8_t> encoded;
    EncodeJpeg(MakeTestPicture(24, 16), encoded);
    WriteSeed(jpeg, "baseline", std::string(encoded.begin(), encoded.end()));
    TCameraExif exif;
    exif.Thumbnail = MakeTestPicture(8, 8, 2);
    exif.Orientation = 6;
    WriteSeed(jpeg, "camera-with-exif", EncodeCameraJpeg(MakeTestPicture(32, 24, 3), exif));

    const fs::path thumbs = root / "ThumbDecodersFuzz";
    const TImage small = MakeTestPicture(16, 12, 4);
    // Kinds 0, 1 and 2 reach DecodeRgb16 with bit 0 choosing the iOS masks and bit 1 the swapped
    // flag; kinds 4 and 5 take no size, hence 0 by 0.
    WriteSeed(thumbs, "rgb565", ThumbHead(0, 16, 12) + EncodeRgb565(small));
    WriteSeed(thumbs, "rgb555", ThumbHead(1, 16, 12) + EncodeRgb555(small));
    WriteSeed(thumbs, "rgb565-swapped", ThumbHead(2, 16, 12) + EncodeRgb565Swapped(small));
    WriteSeed(thumbs, "uyvy", ThumbHead(4, 0, 0) + EncodeUyvyInterlaced(MakeTestPicture(720, 8, 5)));
    WriteSeed(thumbs, "yuv420", ThumbHead(5, 0, 0) + EncodeYuv420Planar(MakeTestPicture(720, 480, 6)));
    WriteSeed(thumbs, "crop", ThumbHead(7, 16, 12) + EncodeRgb555(small));

    // The iTunesDB target reads every input both as it stands and as an iTunesCDB.
    const fs::path itunes = root / "ItunesDbFuzz";
    TItunesDbWriter music;
    music.AddTrack(1, "Title", ":iPod_Control:Music:F00:A.mp3").Artist = "Artist";
    music.AddTrack(2, "Utf8", ":iPod_Control:Music:F01:B.m4a").Encoding = cItdbUtf8;
    music.AddMasterPlaylist("iPod");
    music.AddPlaylist("List", {2, 1});
    music.AddSmartPlaylist("Smart", {1});
    WriteSeed(itunes, "plain", music.Build());
    WriteSeed(itunes, "compressed", music.BuildCompressed());

    // Only the database: the target never opens a thumbnail file.
    const fs::path photoDb = root / "PhotoDbFuzz";
    const TPhotoDevice devices[] = {TPhotoDevice::pdClassic, TPhotoDevice::pdTouch};
    for (const TPhotoDevice device : devices) {
        TPhotoDbWriter photoWriter;
        photoWriter.WriteThumbFiles = false;
        photoWriter.AddDeviceImage(1, device);
        photoWriter.AddDeviceImage(2, device).AddOriginal(":Full Resolution:2026:1.jpg");
        photoWriter.AddAlbum("Album", {2, 1});
        WriteSeed(photoDb, "device-" + std::to_string(static_cast<int>(device)), photoWriter.Build());
    }

    // The EXIF target's first byte: 0 a JPEG, 1 a TIFF.
    const fs::path exifThumb = root / "ExifThumbFuzz";
    TCameraExif intel;
    intel.Thumbnail = MakeTestPicture(8, 6, 7);
    // A copy, so both share the thumbnail; only byte order and orientation differ, and the TIFF
    // seed uses this one.
    TCameraExif motorola = intel;
    motorola.BigEndian = true;
    motorola.Orientation = 6;
    // The target tests only the low bit of this first byte.
    WriteSeed(exifThumb, "jpeg-intel", '\0' + EncodeCameraJpeg(MakeTestPicture(16, 12, 8), intel));
    WriteSeed(exifThumb, "jpeg-motorola-rotated", '\0' + EncodeCameraJpeg(MakeTestPicture(16, 12, 8), motorola));
    WriteSeed(exifThumb, "jpeg-no-exif", '\0' + std::string(encoded.begin(), encoded.end()));
    WriteSeed(exifThumb, "tiff", '\1' + EncodeCameraTiff(MakeTestPicture(8, 8, 9), motorola));

    // Location, folder name, then (operation, name) entries: a folder with "mimetype", a
    // chapter and a nested picture, a link out, a named pipe, a user's file beside the book.
    const fs::path book = root / "BookPackerFuzz";
    const auto entry = [](std::uint8_t AOp, const std::string& AName) {
        // One operation byte, one length byte and the name; the length is a single byte, so names
        // must stay under 256 bytes.
        return std::string(1, static_cast<char>(AOp)) + static_cast<char>(AName.size()) + AName;
    };
    // substr(1) drops the operation byte, since location and folder name are read as length and
    // text only. The two 2s climb back to the book's root; 4 lacks 0x80, so its link points at the
    // scratch root; 6 with an empty name writes a file holding "x" under "Novel" plus the
    // extension BookExt gives; 0x84 is 132 % 7 = 6 with 0x80 set, a user's file named
    // Novel_1.epub.
    WriteSeed(book, "epub",
              entry(0, ":Books:B.epub").substr(1) + entry(0, "Novel").substr(1) + entry(0, "mimetype") +
                  entry(1, "OEBPS") + entry(0, "ch1.xhtml") + entry(1, "images") + entry(0, "cover.jpg") +
                  entry(2, "") + entry(2, "") + entry(3, "link") + entry(4, "up") + entry(5, "pipe") +
                  entry(6, "") + entry(0x84, "Novel_1.epub"));
    return 0;
}
