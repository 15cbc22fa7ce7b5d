// melodrift-sample DIR: writes two small sample devices for the demo: DIR/classic, a classic
// iPod root with an iTunesDB, and DIR/ios, a folder served as a simulated iPhone
// (melodrift-cli --device sim:DIR/ios) with a MediaLibrary.sqlitedb, ringtones, books and
// voice memos.
#include "support/CameraRollWriter.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/PhotoDbWriter.h"
#include "support/PhotosSqliteWriter.h"
#include "support/SqliteLibraryWriter.h"
#include "support/ThumbEncoders.h"

#include <exception>
#include <iostream>

using namespace melodrift::test;

namespace {

// One song of the demo, shared by both devices. File is a three-character folder, a slash and a
// file name; WriteIos relies on that shape. Size is the byte count of the filler file written for
// it.
struct TSampleSong
{
    const char* Title;
    const char* Artist;
    const char* Album;
    const char* Genre;
    const char* File;  // below the Music folder
    std::uint32_t Size;
    std::uint32_t LengthMs;
    std::uint8_t Rating;
    std::uint32_t PlayCount;
};

// Both devices number these songs in this order (classic track ids 101 to 106, iPhone item pids
// 5001 to 5006), and the playlists below refer to songs by those numbers.
const TSampleSong cSongs[] = {
    {"Morning Tide", "The Driftwoods", "Low Water", "Folk", "F00/ABCD.mp3", 48000, 215000, 80, 12},
    {"Harbour Lights", "The Driftwoods", "Low Water", "Folk", "F00/EFGH.mp3", 52000, 198000, 100, 31},
    {"Salt & Pepper: Live?", "Mina Okafor", "Kitchen Sessions", "Jazz", "F01/IJKL.m4a", 64000, 3725000, 60, 2},
    {"Nachtzug nach Köln", "Ünder Gröund", "Stadt/Land", "Electronic", "F01/MNOP.m4a", 56000, 301000, 0, 0},
    {"夜の散歩", "Aoi Tanaka", "", "J-Pop", "F02/QRST.mp3", 40000, 187000, 40, 5},
    {"Short Film", "Studio North", "Shorts", "Film", "F02/UVWX.m4v", 90000, 600000, 0, 1},
};

// One picture of a generated scene in the stored form of AFormat.
std::string SamplePicture(const TPhotoFormat& AFormat, std::uint32_t ASeed)
{
    // Format 1067 is always encoded from a 720 x 480 scene, whatever the format's own width and
    // height.
    if (AFormat.FormatId == 1067)
        return EncodeYuv420Planar(MakeTestPicture(720, 480, ASeed));
    // The picture includes the format's padding columns and rows, so the padding holds picture
    // content rather than blank space.
    std::string bytes = EncodeRgb565(MakeTestPicture(AFormat.Width + AFormat.PaddingColumns,
                                                     AFormat.Height + AFormat.PaddingRows, ASeed));
    // resize makes the bytes exactly ImageSize: a shorter encoding is filled with zero bytes and a
    // longer one is cut off.
    bytes.resize(AFormat.ImageSize, '\0');
    return bytes;
}

// Writes the classic iPod tree: song files and iTunesDB, the photo database, a camera picture with
// its companion file, and a recording.
void WriteClassic(const std::string& ARoot)
{
    TDeviceTreeWriter tree(ARoot, false);
    tree.MakeSkeleton();
    TItunesDbWriter db;
    db.AddMasterPlaylist("Demo iPod");
    std::vector<std::uint32_t> all;
    std::uint32_t id = 101;
    std::uint8_t seed = 1;
    for (const TSampleSong& song : cSongs) {
        const std::string file = std::string("iPod_Control/Music/") + song.File;
        // seed grows by one per song so each filler file gets different bytes.
        tree.WriteFileOfSize(file, song.Size, seed++);
        // The database location uses colons, e.g. "iPod_Control/Music/F00/ABCD.mp3" becomes
        // ":iPod_Control:Music:F00:ABCD.mp3".
        std::string location = ":" + file;
        for (char& c : location)
            if (c == '/')
                c = ':';
        TItdbTrack& track = db.AddTrack(id, song.Title, location);
        track.Artist = song.Artist;
        track.Album = song.Album;
        track.Genre = song.Genre;
        track.Size = song.Size;
        track.Length = song.LengthMs;
        track.Rating = song.Rating;
        track.PlayCount = song.PlayCount;
        all.push_back(id++);
    }
    // Ids follow the song order, so Road Trip is the third, first and fourth songs in that order.
    db.AddPlaylist("Road Trip", {103, 101, 104});
    db.AddSmartPlaylist("Top Rated", {102, 101});
    db.WriteTo(tree, false);
    // The photo library: three photos in every picture format of a classic iPod, two albums.
    TPhotoDbWriter photos;
    // Photo ids are 101 to 103, and each photo's number is also its picture seed, so each photo's
    // pictures differ. The albums below list these ids.
    for (std::uint32_t photo = 1; photo <= 3; ++photo) {
        TPhotoDbImage& image = photos.AddImage(100 + photo);
        for (const TPhotoFormat& format : PhotoDeviceFormats(TPhotoDevice::pdClassic))
            image.AddPicture(format, SamplePicture(format, photo));
    }
    photos.AddAlbum("Demo iPod", {101, 102, 103}); // the first album is the whole library
    photos.AddAlbum("Holiday", {101, 103});
    photos.AddAlbum("Family", {102});
    photos.WriteTo(tree);
    tree.WriteFile("DCIM/100APPLE/IMG_0001.JPG", EncodeEmbeddedJpeg(MakeTestPicture(640, 480, 30)));
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0001.THM", 2000, 31);
    tree.WriteFileOfSize("Recordings/Memo 2026-12-01.m4a", 30000, 32);
}

// Writes the simulated iPhone tree: media library, ringtone, book, photo library with previews and
// originals, camera-roll files and a voice memo.
void WriteIos(const std::string& ARoot)
{
    TDeviceTreeWriter tree(ARoot, true);
    tree.MakeSkeleton();
    tree.SetSimIdentity("Melodrift Demo iPhone", "00008030-0000DEMO0000001E");

    TMediaLibrary library;
    library.BaseLocations = {{1, "iTunes_Control/Music/F00"}, {2, "iTunes_Control/Music/F01"},
                             {3, "iTunes_Control/Music/F02"}};
    std::int64_t pid = 5001;
    std::int64_t key = 1;
    std::uint8_t seed = 40;
    std::vector<std::uint64_t> all;
    for (const TSampleSong& song : cSongs) {
        const std::string file = song.File;
        // "F01/IJKL.m4a" splits into folder "F01" and location "IJKL.m4a"; this needs a
        // three-character folder followed by a slash.
        const std::string folder = file.substr(0, 3);
        const std::string name = file.substr(4);
        tree.WriteFileOfSize("iTunes_Control/Music/" + file, song.Size, seed++);
        // Each song gets its own artist, album and genre row under the same key. "The Driftwoods"
        // therefore appears twice, under keys 1 and 2.
        library.Artists.push_back({key, song.Artist});
        library.Albums.push_back({key, song.Album});
        library.Genres.push_back({key, song.Genre});
        TMediaItem item;
        item.ItemPid = pid;
        item.ArtistPid = key;
        item.AlbumPid = key;
        item.GenreId = key;
        // Folder names map to the BaseLocations ids set above; any folder other than F00 or F01
        // falls to 3.
        item.BaseLocationId = folder == "F00" ? 1 : folder == "F01" ? 2 : 3;
        item.Title = song.Title;
        item.Location = name;
        item.FileSize = song.Size;
        item.TotalTimeMs = song.LengthMs;
        item.PlayCount = song.PlayCount;
        item.UserRating = song.Rating;
        library.Items.push_back(item);
        all.push_back(static_cast<std::uint64_t>(pid));
        ++pid;
        ++key;
    }
    library.PrimaryContainer = 9001;
    library.Containers.push_back({9001, 0, "Melodrift Demo iPhone", 0, 0, 0});
    library.Containers.push_back({9002, 0, "Road Trip", 0, 0, 0});
    library.Containers.push_back({9003, 0, "Recently Played", 1, 1, 0});
    library.Containers.push_back({9004, 17, "Voice Memos", 0, 0, 0});
    // The primary container 9001 lists every pid, 5001 to 5006. Road Trip lists 5003, 5001 and
    // 5004, the same songs as on the classic iPod.
    library.ContainerItems.push_back({9001, PackItemIds(all)});
    library.ContainerItems.push_back({9002, PackItemIds({5003, 5001, 5004})});
    library.ContainerItems.push_back({9003, PackItemIds({5002})});
    WriteMediaLibrary(tree.Root() + "/iTunes_Control/iTunes/MediaLibrary.sqlitedb", library);

    tree.WriteFileOfSize("iTunes_Control/Ringtones/ABCD.m4r", 12000, 60);
    // The key ABCD.m4r names the ringtone file written just above. This plist is stored in binary
    // form; Books.plist below stays XML text.
    tree.WriteFile("iTunes_Control/iTunes/Ringtones.plist",
                   BinaryPlistFromXml(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Ringtones</key><dict>
<key>ABCD.m4r</key><dict><key>Name</key><string>Ship Bell</string><key>Artist</key><string>Harbour Sounds</string><key>Total Time</key><integer>30000</integer></dict>
</dict></dict></plist>)"));
    tree.WriteFileOfSize("Books/Sea Stories.epub", 30000, 61);
    tree.WriteFile("Books/Books.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Books</key><array>
<dict><key>Name</key><string>Sea Stories</string><key>Artist</key><string>J. Mariner</string><key>Path</key><string>Sea Stories.epub</string></dict>
</array></dict></plist>)");

    // The photo library: Photos.sqlite, its preview files, and the originals in the camera roll.
    const TPhotosLibrary photos = MakePhotosLibrary(TPhotosGeneration::pgNamed, 4);
    // The same four-asset library drives the database, the preview file and the originals below.
    WritePhotosSqliteTo(tree, photos);
    WriteSqliteThumbFile(tree, "120x120.ithmb", 4);
    // Only assets with both a directory and a file name get an original file, seeded from their
    // Pk.
    for (const TPhotosAsset& asset : photos.Assets)
        if (asset.Directory && asset.FileName)
            tree.WriteFile(*asset.Directory + "/" + *asset.FileName,
                           EncodeEmbeddedJpeg(MakeTestPicture(800, 600, static_cast<std::uint32_t>(asset.Pk))));
    // Camera-roll pictures of every kind the previews show, and a movie they do not.
    TCameraExif withThumb;
    // The first camera JPEG embeds a 160 x 120 thumbnail. The second copies that EXIF with
    // Orientation 6, and the third has default EXIF.
    withThumb.Thumbnail = MakeTestPicture(160, 120, 81);
    tree.WriteFile("DCIM/101APPLE/IMG_0101.JPG", EncodeCameraJpeg(MakeTestPicture(1600, 1200, 81), withThumb));
    TCameraExif turned = withThumb;
    turned.Orientation = 6;
    tree.WriteFile("DCIM/101APPLE/IMG_0102.JPG", EncodeCameraJpeg(MakeTestPicture(1600, 1200, 82), turned));
    tree.WriteFile("DCIM/101APPLE/IMG_0103.JPG", EncodeCameraJpeg(MakeTestPicture(1600, 1200, 83), TCameraExif{}));
    tree.WriteFile("DCIM/101APPLE/IMG_0104.PNG", EncodePng(MakeTestPicture(320, 240, 84)));
    // The GIF holds two frames: a generated scene, then solid red.
    tree.WriteFile("DCIM/101APPLE/IMG_0105.GIF",
                   EncodeGif({MakeTestPicture(200, 150, 85), MakeSolidPicture(200, 150, 255, 0, 0)}));
    // The movie is only filler bytes.
    tree.WriteFileOfSize("DCIM/101APPLE/IMG_0106.MOV", 50000, 86);
    tree.WriteFile("DCIM/100APPLE/IMG_0002.PNG", EncodePng(MakeTestPicture(240, 160, 71)));
    tree.WriteFileOfSize("DCIM/100APPLE/.MISC/Info.DAT", 100, 72);
    tree.WriteFileOfSize("Recordings/20261201 101500.m4a", 40000, 73);
    tree.WriteFile("Recordings/20261201 101500.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
}

} // namespace

// Exits with 2 on wrong arguments, 1 if writing throws, and 0 on success. The classic tree is
// written first, so a failure there leaves the iOS tree unwritten.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "Usage: melodrift-sample DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    try {
        WriteClassic(dir + "/classic");
        WriteIos(dir + "/ios");
    } catch (const std::exception& e) {
        std::cerr << "melodrift-sample: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Sample devices written: " << dir << "/classic (classic iPod), " << dir
              << "/ios (simulated iPhone)\n";
    return 0;
}
