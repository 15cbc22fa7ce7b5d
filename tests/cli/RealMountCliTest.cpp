// melodrift-cli against a classic iPod on a real mount: a disk image loop-mounted under
// /media/<user>/<label> is found without --device and copies as its plain folder does; pulled
// away lazily in the middle of a copy, it ends the transfer cleanly, and a run after mounting it
// again completes the copy. Skipped where this process may not mount.
#include "CliRun.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/LocalFiles.h"
#include "support/RealMount.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <streambuf>

namespace melodrift::cli {
namespace {

using test::TLoopImage;

// Collects what a command prints and runs an action once, on the thread that prints, when the
// given line has been written.
class TLineHook : public std::streambuf
{
public:
    TLineHook(int ALine, std::function<void()> AAction) : FLine(ALine), FAction(std::move(AAction)) {}
    const std::string& Text() const { return FText; }

protected:
    int overflow(int AChar) override
    {
        if (AChar == traits_type::eof())
            return 0;
        FText.push_back(static_cast<char>(AChar));
        if (AChar == '\n' && ++FLines == FLine)
            FAction();
        return AChar;
    }

private:
    int FLine;
    int FLines = 0;
    std::function<void()> FAction;
    std::string FText;
};

class TRealMountCliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string reason = test::PrepareRealMounts();
        if (!reason.empty())
            GTEST_SKIP() << "Real mounts are not possible here: " << reason;
    }

    // A classic iPod tree in AFolder with ACount tracks of a few KB over ten music folders.
    static void WriteIpod(const std::string& AFolder, int ACount)
    {
        test::TDeviceTreeWriter tree(AFolder, false);
        tree.MakeSkeleton();
        test::TItunesDbWriter db;
        db.AddMasterPlaylist("Drift iPod");
        for (int i = 0; i < ACount; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "F%02d/T%03d.mp3", i % 10, i);
            const auto size = static_cast<std::size_t>(4000 + 37 * i);
            tree.WriteFileOfSize(std::string("iPod_Control/Music/") + name, size,
                                 static_cast<std::uint8_t>(i));
            std::string location = std::string(":iPod_Control:Music:") + name;
            location[location.find('/')] = ':';
            test::TItdbTrack& track =
                db.AddTrack(static_cast<std::uint32_t>(100 + i), "Track " + std::to_string(i), location);
            track.Artist = "Artist " + std::to_string(i % 3);
            track.Album = "Album " + std::to_string(i % 5);
            track.Size = static_cast<std::uint32_t>(size);
        }
        db.WriteTo(tree, false);
    }

    // Makes an image of AFolder and mounts it as ALabel.
    TLoopImage& MountImage(const std::string& AFolder, const std::string& ALabel)
    {
        FImage = std::make_unique<TLoopImage>(FDir.Sub(ALabel + ".img"), ALabel);
        std::string error;
        EXPECT_TRUE(FImage->Make(AFolder, error)) << error;
        EXPECT_TRUE(FImage->Mount(error)) << error;
        return *FImage;
    }

    // Every file below AFolder with its content, by relative path.
    static std::map<std::string, std::string> Files(const std::string& AFolder)
    {
        std::map<std::string, std::string> files;
        for (const std::string& path : test::ListTree(AFolder))
            if (path.back() != '/')
                files[path] = test::ReadFileText(AFolder + "/" + path);
        return files;
    }

    test::TTempDir FDir;
    // Declared after FDir: unmounted before the folder holding the image goes.
    std::unique_ptr<TLoopImage> FImage;
};

TEST_F(TRealMountCliTest, DevicesFindsTheMountedIpodAndItCopiesAsItsPlainFolder)
{
    const std::string tree = FDir.Sub("tree");
    WriteIpod(tree, 12);
    TLoopImage& ipod = MountImage(tree, "DRIFTPOD");
    ASSERT_TRUE(ipod.Mounted());

    const TRun devices = RunCommand({"devices"});
    ASSERT_EQ(devices.Code, cExitOk) << devices.Err;
    std::istringstream rows(devices.Out);
    std::string row;
    while (std::getline(rows, row) && !Has(row, ipod.MountPath())) {
    }
    EXPECT_TRUE(Has(row, " classic ") && Has(row, " iPod ")) << devices.Out;
    EXPECT_TRUE(Has(row, " " + ipod.MountPath())) << devices.Out;

    const std::string fromMount = FDir.Sub("from-mount");
    const std::string fromFolder = FDir.Sub("from-folder");
    const TRun mounted = RunCommand({"music", "copy", "--to", fromMount, "--style", "0"});
    ASSERT_EQ(mounted.Code, cExitOk) << mounted.Out << mounted.Err;
    EXPECT_TRUE(Has(mounted.Out, "failed 0 of 12 tracks")) << mounted.Out;
    const TRun plain = RunCommand({"music", "copy", "--device", tree, "--to", fromFolder, "--style", "0"});
    ASSERT_EQ(plain.Code, cExitOk) << plain.Out << plain.Err;
    const auto expected = Files(fromFolder);
    EXPECT_EQ(expected.size(), 12u);
    EXPECT_EQ(Files(fromMount), expected);
}

TEST_F(TRealMountCliTest, LazyUnmountDuringACopyEndsItAndARunAfterMountingAgainCompletesIt)
{
    constexpr int cTracks = 300;
    const std::string tree = FDir.Sub("tree");
    WriteIpod(tree, cTracks);
    const std::string complete = FDir.Sub("complete");
    ASSERT_EQ(RunCommand({"music", "copy", "--device", tree, "--to", complete, "--style", "0"}).Code,
              cExitOk);
    const auto expected = Files(complete);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(cTracks));
    TLoopImage& ipod = MountImage(tree, "DRIFTPOD");

    // The 20th progress line pulls the mount away under the running copy.
    const std::string dest = FDir.Sub("dest");
    bool unmounted = false;
    std::string message;
    TLineHook hook(20, [&] { unmounted = ipod.Unmount(true, message); });
    std::ostream out(&hook);
    std::ostringstream err;
    const int code = RunCli({"music", "copy", "--to", dest, "--style", "0"}, out, err);
    ASSERT_TRUE(unmounted) << message;
    EXPECT_EQ(code, cExitFailed) << hook.Text() << err.str();
    EXPECT_FALSE(err.str().empty()) << hook.Text();
    EXPECT_FALSE(Has(hook.Text(), "failed 0 of 300")) << hook.Text();

    // What was written is whole: every file bears its final name only when complete.
    const auto partial = Files(dest);
    EXPECT_LT(partial.size(), expected.size());
    for (const auto& [path, data] : partial) {
        const auto found = expected.find(path);
        ASSERT_NE(found, expected.end()) << "unexpected file " << path;
        EXPECT_EQ(data, found->second) << path;
    }

    std::string error;
    ASSERT_TRUE(ipod.Mount(error)) << error;
    const TRun rerun = RunCommand({"music", "copy", "--to", dest, "--style", "0"});
    EXPECT_EQ(rerun.Code, cExitOk) << rerun.Out << rerun.Err;
    EXPECT_TRUE(Has(rerun.Out, "failed 0 of 300 tracks")) << rerun.Out;
    EXPECT_EQ(Files(dest), expected);
}

} // namespace
} // namespace melodrift::cli
