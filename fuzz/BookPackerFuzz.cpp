// An unpacked book folder whose names and nesting come from the fuzzer's bytes, packed into one
// file beside it. Whatever the names, the packer writes nothing outside the destination, follows
// no link out of it, replaces no file already there, leaves no temporary and removes the folder;
// a packed book holds exactly the folder's regular files under their relative names.
//
// The bytes: a location (its extension becomes the packed file's), the book folder's name, then
// up to cEntryCap entries, each an operation byte, a length byte and that many name bytes.
#include "core/music/BookPacker.h"
#include "core/music/IpodMusicDb.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int cEntryCap = 64;
constexpr int cDepthCap = 12;
constexpr const char* cOutsideText = "outside";

class TReader
{
public:
    TReader(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    bool AtEnd() const { return FPos >= FSize; }
    std::uint8_t Byte() { return AtEnd() ? 0 : FData[FPos++]; }
    std::string Text()
    {
        const std::size_t length = std::min<std::size_t>(Byte(), FSize - FPos);
        std::string text(reinterpret_cast<const char*>(FData + FPos), length);
        FPos += length;
        return text;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

// A name a folder can hold: no separators or NULs, never "." or "..", within NAME_MAX.
std::string EntryName(std::string AText)
{
    for (char& c : AText)
        if (c == '/' || c == '\0')
            c = '_';
    if (AText.empty() || AText == "." || AText == "..")
        AText = "x" + AText;
    return AText.substr(0, 255);
}

std::string ReadText(const fs::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteText(const fs::path& APath, const std::string& AText)
{
    std::error_code ec;
    if (fs::symlink_status(APath, ec).type() != fs::file_type::not_found)
        return false;
    std::ofstream out(APath, std::ios::binary);
    out << AText;
    return static_cast<bool>(out);
}

// Everything below AFolder (links not followed), relative, with its kind.
std::map<std::string, fs::file_type> Listing(const fs::path& AFolder)
{
    std::map<std::string, fs::file_type> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
        entries[it->path().lexically_relative(AFolder).string()] = it->symlink_status(ec).type();
    return entries;
}

// The entry names of a zip file; false when it does not open as one.
bool ZipNames(const std::string& APath, std::set<std::string>& ANames)
{
    int error = 0;
    zip_t* archive = zip_open(APath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr)
        return false;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            ANames.insert(name);
    zip_discard(archive);
    return static_cast<zip_int64_t>(ANames.size()) == count;
}

// The scratch tree, made once per process: ROOT/outside (what links point at) and ROOT/dest.
struct TScratch
{
    TScratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        Root = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
               ("melodrift-fuzz-" + std::to_string(getpid()) + "-book");
        fs::remove_all(Root);
        fs::create_directories(Root / "outside" / "folder");
        WriteText(Root / "outside" / "secret", cOutsideText);
        Outside = Listing(Root / "outside");
    }
    ~TScratch()
    {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    fs::path Root;
    std::map<std::string, fs::file_type> Outside;
};

void Check(bool ACondition)
{
    if (!ACondition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static TScratch scratch;
    const fs::path dest = scratch.Root / "dest";
    std::error_code ec;
    fs::remove_all(dest, ec);
    fs::create_directories(dest);

    TReader in(AData, ASize);
    const std::string ext = melodrift::TIpodMusicDb::BookExt(in.Text());
    const std::string bookName = EntryName(in.Text());
    const fs::path book = dest / bookName;
    if (!fs::create_directory(book, ec))
        return 0;

    // The book's regular files by relative name, and the user's files beside the book.
    std::set<std::string> files;
    std::map<fs::path, std::string> userFiles;
    std::vector<std::string> stack;
    for (int n = 0; n < cEntryCap && !in.AtEnd(); ++n) {
        const std::uint8_t op = in.Byte();
        const std::string name = EntryName(in.Text());
        std::string relative;
        for (const std::string& part : stack)
            relative += part + "/";
        relative += name;
        const fs::path path = book / relative;
        switch (op % 7) {
        case 0: // a file holding its own name
            if (WriteText(path, name))
                files.insert(relative);
            break;
        case 1: // a folder, entered
            if (stack.size() < cDepthCap && fs::create_directory(path, ec) && !ec)
                stack.push_back(name);
            break;
        case 2: // back up one folder
            if (!stack.empty())
                stack.pop_back();
            break;
        case 3: // links out of the book: to a file, a folder and the destination's parent
            fs::create_symlink(scratch.Root / "outside" / "secret", path, ec);
            break;
        case 4:
            fs::create_directory_symlink(op & 0x80 ? fs::path("../../outside/folder") : scratch.Root, path, ec);
            break;
        case 5: // a named pipe, which is no file of the book
            mkfifo(path.c_str(), 0600);
            break;
        default: // a file of the user beside the book, maybe under the packed file's name
        {
            const fs::path beside =
                dest / (op & 0x80 ? name : bookName + (op & 0x40 ? "_" + std::to_string(op & 3) : "") + ext);
            if (WriteText(beside, name))
                userFiles[beside] = name;
            break;
        }
        }
    }

    melodrift::TIpodMusicDb db(nullptr);
    db.FDestFolder = dest.string();
    std::string packed;
    const bool ok = melodrift::PackBookFolderTo(db, book.string() + "/", book.string(), ext, packed);

    // Nothing outside the destination changed, nothing beside it appeared.
    Check(Listing(scratch.Root / "outside") == scratch.Outside);
    Check(ReadText(scratch.Root / "outside" / "secret") == cOutsideText);
    Check(Listing(scratch.Root).size() == scratch.Outside.size() + 1 + Listing(dest).size() + 1);
    // The user's files are as they were; the folder is gone; no temporary is left.
    for (const auto& [path, text] : userFiles)
        Check(fs::symlink_status(path, ec).type() == fs::file_type::regular && ReadText(path) == text);
    Check(fs::symlink_status(book, ec).type() == fs::file_type::not_found);
    for (const auto& [name, type] : Listing(dest)) {
        const fs::path path = dest / name;
        Check(userFiles.count(path) == 1 || (ok && path == fs::path(packed)));
        (void)type;
    }
    Check(ok == !packed.empty());
    if (ok) {
        std::set<std::string> names;
        Check(fs::path(packed).parent_path() == dest);
        if (userFiles.count(packed) == 0) {
            Check(ZipNames(packed, names));
            Check(names == files);
        }
    }
    return 0;
}
