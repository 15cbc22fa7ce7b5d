// melodrift-sample DIR: writes two small sample devices for the demo: DIR/classic, a classic
// iPod root, and DIR/ios, a folder served as a simulated iPhone (melodrift-cli --device sim:DIR/ios).
#include "support/DeviceTreeWriter.h"

#include <exception>
#include <iostream>

using melodrift::test::TDeviceTreeWriter;

namespace {

void WriteClassic(const std::string& ARoot)
{
    TDeviceTreeWriter tree(ARoot, false);
    tree.MakeSkeleton();
    tree.WriteFileOfSize("iPod_Control/Music/F00/ABCD.mp3", 48000, 1);
    tree.WriteFileOfSize("iPod_Control/Music/F01/EFGH.m4a", 64000, 2);
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0001.JPG", 20000, 3);
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0001.THM", 2000, 4);
    tree.WriteFileOfSize("Recordings/Memo 2026-12-01.m4a", 30000, 5);
}

void WriteIos(const std::string& ARoot)
{
    TDeviceTreeWriter tree(ARoot, true);
    tree.MakeSkeleton();
    tree.SetSimIdentity("Melodrift Demo iPhone", "00008030-0000DEMO0000001E");
    tree.WriteFileOfSize("iTunes_Control/Music/F00/WXYZ.m4a", 72000, 6);
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0001.JPG", 25000, 7);
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0002.PNG", 15000, 8);
    tree.WriteFileOfSize("DCIM/100APPLE/.MISC/Info.DAT", 100, 9);
    tree.WriteFileOfSize("Recordings/20261201 101500.m4a", 40000, 10);
    tree.WriteFile("Recordings/20261201 101500.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
}

} // namespace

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
