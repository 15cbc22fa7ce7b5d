#pragma once
// Shared fixture of the photo export tests: a device of either kind, its photo library loaded as
// the photo view loads it, and the export's destination in the test's output folder.

#include "core/device/DeviceKinds.h"
#include "core/photo/IpodPhotoDb.h"
#include "support/PhotoDbWriter.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace melodrift::test {

class TPhotoExportTest : public TDeviceKindTest
{
protected:
    void TearDown() override
    {
        FDb.reset();
        TDeviceKindTest::TearDown();
    }

    // A fresh device folder and output folder for the next case of a table.
    void Restart()
    {
        TearDown();
        std::filesystem::remove_all(Tree().Root());
        std::filesystem::remove_all(Out());
        FProgress.clear();
        SetUp();
    }

    // Connects, loads the library (camera roll included) and points the export at Out().
    TIpodPhotoDb& Load()
    {
        FDb = std::make_unique<TIpodPhotoDb>(&Connect(), true);
        FDb->LoadPhotoLibrary();
        // What loading logged is not the export's.
        FDb->ClearLog();
        FDb->FDestFolder = Out();
        FDb->FOnProgress = [this](const std::string& AText) { FProgress.push_back(AText); };
        return *FDb;
    }

    // Every entry below the output folder, hidden ones included, as sorted relative paths.
    std::vector<std::string> OutFiles() const
    {
        std::vector<std::string> files;
        const std::filesystem::path root(Out());
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            files.push_back(std::filesystem::relative(entry.path(), root).string() +
                            (entry.is_directory() ? "/" : ""));
        std::sort(files.begin(), files.end());
        return files;
    }

    // Photos with originals kept in the Photo Database's "Full Resolution" folder.
    void WriteOriginals(const std::vector<std::pair<std::uint32_t, std::string>>& AFiles)
    {
        TPhotoDbWriter writer;
        for (const auto& [id, data] : AFiles) {
            const std::string name = "IMG_" + std::to_string(id) + ".jpg";
            writer.AddImage(id).AddOriginal(":Full Resolution:2008:" + name);
            if (!data.empty())
                Tree().WriteFile("Photos/Full Resolution/2008/" + name, data);
        }
        writer.WriteTo(Tree());
    }

    std::unique_ptr<TIpodPhotoDb> FDb;
    std::vector<std::string> FProgress;
};

} // namespace melodrift::test
