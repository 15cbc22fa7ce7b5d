#pragma once
// Builds small device folders for tests, benchmarks and the sample devices: a classic iPod root
// (iPod_Control/iTunes/...) or the media folder of an iOS device served by TSimulatedDevice.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace melodrift::test {

// A private temporary folder, removed with everything in it when the object goes.
class TTempDir
{
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    // APath joined below the folder.
    std::string Sub(std::string_view ARelative) const;

private:
    std::string FPath;
};

class TDeviceTreeWriter
{
public:
    // AIos chooses the iOS layout (iTunes_Control/...) over the classic one (iPod_Control/...).
    TDeviceTreeWriter(std::string ARoot, bool AIos);

    const std::string& Root() const { return FRoot; }
    bool IsIos() const { return FIos; }
    // "iPod_Control/iTunes/" or "iTunes_Control/iTunes/".
    std::string ItunesFolder() const;
    std::string MusicFolder() const;

    // The standard folders of the kind (iTunes and Music folders, F00).
    void MakeSkeleton();
    void MakeFolder(std::string_view ARelative);
    // Writes a file below the root, making its folders; returns its full path.
    std::string WriteFile(std::string_view ARelative, std::string_view AData);
    // A file of ASize bytes whose content is a pattern seeded by ASeed.
    std::string WriteFileOfSize(std::string_view ARelative, std::size_t ASize, std::uint8_t ASeed = 1);
    // The name and id a simulated device reports (its .simdevice file).
    void SetSimIdentity(std::string_view AName, std::string_view AUdid);

private:
    std::string FRoot;
    bool FIos;
};

// The pattern bytes WriteFileOfSize writes.
std::string PatternBytes(std::size_t ASize, std::uint8_t ASeed);
// A property list given as XML text, in Apple's binary form.
std::string BinaryPlistFromXml(std::string_view AXml);
// Reads a whole local file ("" when missing).
std::string ReadFileText(const std::string& APath);

} // namespace melodrift::test
