/*
 * Test fixtures for files on disk. TTempDir makes a unique folder under TMPDIR (or /tmp) and
 * removes it with its contents when destroyed. TDeviceTreeWriter writes folders and files below a
 * root in the classic or iOS device layout. Free functions give repeatable pattern bytes, convert
 * XML property lists to binary with libplist, and read whole files.
 */
#include "support/DeviceTreeWriter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <plist/plist.h>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace melodrift::test {

namespace fs = std::filesystem;

TTempDir::TTempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, so the template is copied into a writable,
    // zero-terminated buffer.
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/md-test-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    FPath.assign(buffer.data());
}

TTempDir::~TTempDir()
{
    std::error_code ec;
    // Tests make folders read-only; give the rights back so everything can go.
    for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
}

std::string TTempDir::Sub(std::string_view ARelative) const
{
    return (fs::path(FPath) / ARelative).string();
}

TDeviceTreeWriter::TDeviceTreeWriter(std::string ARoot, bool AIos) : FRoot(std::move(ARoot)), FIos(AIos)
{
    fs::create_directories(FRoot);
}

std::string TDeviceTreeWriter::ItunesFolder() const
{
    return FIos ? "iTunes_Control/iTunes/" : "iPod_Control/iTunes/";
}

std::string TDeviceTreeWriter::MusicFolder() const
{
    return FIos ? "iTunes_Control/Music/" : "iPod_Control/Music/";
}

void TDeviceTreeWriter::MakeSkeleton()
{
    MakeFolder(ItunesFolder());
    MakeFolder(MusicFolder() + "F00");
}

void TDeviceTreeWriter::MakeFolder(std::string_view ARelative)
{
    fs::create_directories(fs::path(FRoot) / ARelative);
}

std::string TDeviceTreeWriter::WriteFile(std::string_view ARelative, std::string_view AData)
{
    const fs::path path = fs::path(FRoot) / ARelative;
    // Missing parent folders are made first so nested paths work; an existing file is truncated.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(AData.data(), static_cast<std::streamsize>(AData.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

std::string TDeviceTreeWriter::WriteFileOfSize(std::string_view ARelative, std::size_t ASize, std::uint8_t ASeed)
{
    return WriteFile(ARelative, PatternBytes(ASize, ASeed));
}

void TDeviceTreeWriter::SetSimIdentity(std::string_view AName, std::string_view AUdid)
{
    std::ostringstream text;
    text << "DeviceName=" << AName << "\nUniqueDeviceID=" << AUdid << "\n";
    WriteFile(".simdevice", text.str());
}

std::string PatternBytes(std::size_t ASize, std::uint8_t ASeed)
{
    std::string data(ASize, '\0');
    // The same size and seed always give the same bytes. Each byte is the top 8 bits of a 32-bit
    // state that is stepped once per byte, and the seed only changes the starting state.
    std::uint32_t state = 0x9E3779B9u * (ASeed + 1u);
    for (std::size_t i = 0; i < ASize; ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = static_cast<char>(state >> 24);
    }
    return data;
}

std::string BinaryPlistFromXml(std::string_view AXml)
{
    plist_t root = nullptr;
    plist_from_xml(AXml.data(), static_cast<std::uint32_t>(AXml.size()), &root);
    // libplist leaves root null when the XML cannot be parsed; the binary buffer is copied before
    // it is freed.
    if (root == nullptr)
        throw std::runtime_error("not a property list");
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    std::string result(bin, length);
    plist_to_bin_free(bin);
    return result;
}

std::string ReadFileText(const std::string& APath)
{
    // If the file cannot be opened, nothing is read and the result is empty text.
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace melodrift::test
