// Books kept unpacked on the device (an EPUB is a zip of a folder tree) are copied as a folder
// and packed here into one file, which readers of electronic books open directly.
#include "core/music/BookPacker.h"

#include "core/common/FileUtil.h"
#include "core/music/IpodMusicDb.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

namespace melodrift {

namespace {

namespace fs = std::filesystem;

// EPUB readers find the container's type in the first entry, uncompressed, at a fixed offset.
constexpr const char* cMimetypeEntry = "mimetype";
constexpr int cClashLimit = 100000;
constexpr int cTempNameTries = 100;

// The files of the tree, relative to it with "/" separators, "mimetype" first and the rest in
// name order. Links are not followed: a book packs only what lies in its own folder.
bool ListBookFiles(const fs::path& AFolder, std::vector<std::string>& AFiles)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(AFolder, fs::directory_options::none, ec);
    if (ec)
        return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return false;
        if (it->symlink_status(ec).type() == fs::file_type::regular && !ec)
            AFiles.push_back(it->path().lexically_relative(AFolder).generic_string());
    }
    if (ec)
        return false;
    std::sort(AFiles.begin(), AFiles.end(), [](const std::string& ALeft, const std::string& ARight) {
        if ((ALeft == cMimetypeEntry) != (ARight == cMimetypeEntry))
            return ALeft == cMimetypeEntry;
        return ALeft < ARight;
    });
    return true;
}

// Writes the zip of AFolder as AZipFile, which must not exist; libzip builds it under a name of
// its own and gives it AZipFile only when complete.
bool ZipFolder(const fs::path& AFolder, const std::vector<std::string>& AFiles, const std::string& AZipFile)
{
    int error = 0;
    zip_t* archive = zip_open(AZipFile.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (archive == nullptr)
        return false;
    for (const std::string& name : AFiles) {
        const std::string source = (AFolder / name).string();
        zip_source_t* data = zip_source_file_create(source.c_str(), 0, 0, nullptr);
        const zip_int64_t index =
            data == nullptr ? -1 : zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            if (data != nullptr)
                zip_source_free(data);
            zip_discard(archive);
            return false;
        }
        const zip_int32_t method = name == cMimetypeEntry ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
            zip_discard(archive);
            return false;
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return FileExists(AZipFile);
}

// A hidden name beside APath that nothing uses yet; removed with the object unless kept.
class TTempZip
{
public:
    explicit TTempZip(const fs::path& APath)
    {
        std::random_device random;
        const std::string prefix = (APath.parent_path() / ("." + APath.filename().string())).string();
        for (int n = 0; n < cTempNameTries && FPath.empty(); ++n) {
            char suffix[32];
            std::snprintf(suffix, sizeof(suffix), ".zip-%08x", random());
            if (!PathExistsLocal(prefix + suffix))
                FPath = prefix + suffix;
        }
    }
    ~TTempZip()
    {
        if (!FPath.empty())
            unlink(FPath.c_str());
    }
    TTempZip(const TTempZip&) = delete;
    TTempZip& operator=(const TTempZip&) = delete;
    const std::string& Path() const { return FPath; }
    void Keep() { FPath.clear(); }

private:
    std::string FPath;
};

} // namespace

bool PackBookFolderTo(TIpodMusicDb& ADb, const std::string& AFolder, const std::string& AFolderNoSlash,
                      const std::string& AExt, std::string& APacked)
{
    APacked.clear();
    bool packed = false;
    try {
        std::vector<std::string> files;
        TTempZip zip{fs::path(AFolderNoSlash)};
        if (!zip.Path().empty() && ListBookFiles(fs::path(AFolder), files) && !files.empty() &&
            ZipFolder(fs::path(AFolder), files, zip.Path())) {
            // An equal-sized file of a name is this book packed before; another file keeps its
            // name and the book takes the next of title_1, title_2, ...
            std::string base = AFolderNoSlash;
            std::string target;
            bool already = false;
            bool named = false;
            for (int k = 1; k <= cClashLimit; ++k) {
                target = base + AExt;
                if (!PathExistsLocal(target)) {
                    named = true;
                    break;
                }
                if (FileExists(target) && ADb.SameFileSize(target, zip.Path())) {
                    already = named = true;
                    break;
                }
                base = AFolderNoSlash + "_" + std::to_string(k);
            }
            if (named && (already || RenameNoReplace(zip.Path(), target) == 0)) {
                if (!already)
                    zip.Keep();
                APacked = target;
                packed = true;
            }
        }
    } catch (...) {
        APacked.clear();
        packed = false;
    }
    // The folder was only the way the book came over; it goes whatever became of the packing.
    ADb.DeleteFolder(AFolder);
    return packed;
}

bool TIpodMusicDb::PackBookFolder(const std::string& AFolder, const std::string& AFolderNoSlash,
                                  const std::string& AExt)
{
    std::string packed;
    return PackBookFolderTo(*this, AFolder, AFolderNoSlash, AExt, packed);
}

} // namespace melodrift
