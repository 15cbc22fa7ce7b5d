// A classic iPod on a real mount: disk images loop-mounted under /media/<user>/<label>, found by
// the session's scan, followed by the mount watcher, guarded against a plain unmount while
// served, and lost when the mount goes. Skipped where this process may not mount.
#include "support/RealMount.h"
#include "core/device/IpodDevice.h"
#include "platform/Mounts.h"
#include "platform/SystemServices.h"
#include "support/DeviceTreeWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace melodrift {
namespace {

using namespace std::chrono_literals;
using test::TLoopImage;

class TRealMountTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string reason = test::PrepareRealMounts();
        if (!reason.empty())
            GTEST_SKIP() << "Real mounts are not possible here: " << reason;
    }

    // A mounted image holding a classic iPod tree, with one song of the given content.
    TLoopImage& MountIpod(const std::string& ALabel, const std::string& ASong = "song")
    {
        const std::string number = std::to_string(FImages.size());
        const std::string tree = FDir.Sub("tree-" + number);
        test::TDeviceTreeWriter writer(tree, false);
        writer.MakeSkeleton();
        writer.WriteFile("iPod_Control/Music/F00/SONG.mp3", ASong);
        FImages.push_back(std::make_unique<TLoopImage>(FDir.Sub(number + ".img"), ALabel));
        TLoopImage& image = *FImages.back();
        std::string error;
        EXPECT_TRUE(image.Make(tree, error)) << error;
        EXPECT_TRUE(image.Mount(error)) << error;
        return image;
    }

    test::TTempDir FDir;
    // Declared after FDir: unmounted before the folder holding the images goes.
    std::vector<std::unique_ptr<TLoopImage>> FImages;
};

TEST_F(TRealMountTest, ServedMountRefusesAPlainUnmountUntilTheSessionLetsItGo)
{
    TLoopImage& ipod = MountIpod("REALIPOD");
    ASSERT_TRUE(ipod.Mounted());
    auto session = std::make_unique<TIpodDevice>(nullptr, SystemDeviceServices(nullptr));
    ASSERT_TRUE(session->FindIpodDrive()) << session->Log();
    EXPECT_EQ(session->Root(), ipod.MountPath());

    std::string message;
    EXPECT_FALSE(ipod.Unmount(false, message));
    EXPECT_NE(message.find("target is busy"), std::string::npos) << message;
    EXPECT_TRUE(ipod.Mounted());

    session.reset();
    EXPECT_TRUE(ipod.Unmount(false, message)) << message;
    EXPECT_FALSE(ipod.Mounted());
}

TEST_F(TRealMountTest, AnotherIpodMountedInPlaceOfTheServedOneIsNotReadAsIt)
{
    // Desktops name the mount after the volume label, which many iPods share.
    TLoopImage& first = MountIpod("SAMEPOD", "first iPod's song");
    TIpodDevice session(nullptr, SystemDeviceServices(nullptr));
    ASSERT_TRUE(session.FindIpodDrive());
    const std::string song = ":iPod_Control:Music:F00:SONG.mp3";
    ASSERT_EQ(session.CopyLocation(song, FDir.Sub("before.mp3")), 0) << session.Log();
    EXPECT_EQ(test::ReadFileText(FDir.Sub("before.mp3")), "first iPod's song");

    std::string message;
    ASSERT_TRUE(first.Unmount(true, message)) << message;
    TLoopImage& second = MountIpod("SAMEPOD", "second iPod's song");
    ASSERT_EQ(second.MountPath(), first.MountPath());
    ASSERT_TRUE(second.Mounted());

    EXPECT_NE(session.CopyLocation(song, FDir.Sub("after.mp3")), 0);
    EXPECT_NE(session.CopyLocation(song, FDir.Sub("again.mp3")), 0);
    EXPECT_FALSE(std::filesystem::exists(FDir.Sub("after.mp3")));
    EXPECT_FALSE(session.DeviceFileExists("/iPod_Control/Music/F00/SONG.mp3"));
    const std::string lost = "\r\n[!]: Lost iPod, the mount has gone from " + first.MountPath();
    EXPECT_NE(session.Log().find(lost), std::string::npos) << session.Log();
    EXPECT_EQ(session.Log().find(lost), session.Log().rfind(lost)) << "said once";
}

// What the watcher reported, as the window's hand-over would collect it.
struct TWatchLog
{
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Arrived;
    std::vector<std::string> Gone;
    std::vector<bool> Reports; // of the session's connect callback

    template <class TPredicate> bool WaitFor(std::chrono::milliseconds ATimeout, TPredicate APredicate)
    {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, ATimeout, APredicate);
    }
};

bool Contains(const std::vector<std::string>& AList, const std::string& AItem)
{
    return std::find(AList.begin(), AList.end(), AItem) != AList.end();
}

TEST_F(TRealMountTest, WatcherSeesAnArrivalWithinASecondAndTheServedMountGoing)
{
    TLoopImage& first = MountIpod("FIRSTPOD");
    TWatchLog log;
    TDeviceServices services = SystemDeviceServices(nullptr);
    const std::shared_ptr<IVolumeSource> volumes = services.Volumes;
    TIpodDevice session(
        [&log](bool AConnected) {
            std::lock_guard<std::mutex> guard(log.Lock);
            log.Reports.push_back(AConnected);
        },
        std::move(services));
    ASSERT_TRUE(session.FindIpodDrive());
    ASSERT_EQ(session.Root(), first.MountPath());

    // The watcher's reports go to the session as the window hands them over: arrivals with the
    // volume list's removable flag, losses by path.
    TMountWatcher watcher([&](std::vector<std::string> AArrived, std::vector<std::string> AGone) {
        std::vector<TVolumeInfo> arrived;
        for (const TVolumeInfo& volume : volumes->ListVolumes())
            if (Contains(AArrived, volume.MountPath))
                arrived.push_back(volume);
        session.VolumesArrived(arrived);
        session.VolumesRemoved(AGone);
        std::lock_guard<std::mutex> guard(log.Lock);
        log.Arrived.insert(log.Arrived.end(), AArrived.begin(), AArrived.end());
        log.Gone.insert(log.Gone.end(), AGone.begin(), AGone.end());
        log.Changed.notify_all();
    });
    ASSERT_TRUE(watcher.Start());

    TLoopImage& second = MountIpod("SECONDPOD");
    const auto mounted = std::chrono::steady_clock::now();
    ASSERT_TRUE(log.WaitFor(1s, [&] { return Contains(log.Arrived, second.MountPath()); }))
        << "no arrival of " << second.MountPath() << " within a second";
    EXPECT_LE(std::chrono::steady_clock::now() - mounted, 1s);
    // A session that serves an iPod ignores the next one.
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(session.Root(), first.MountPath());

    // The served mount cannot be unmounted plainly; pulled away lazily, it is lost.
    std::string message;
    EXPECT_FALSE(first.Unmount(false, message));
    ASSERT_TRUE(first.Unmount(true, message)) << message;
    ASSERT_TRUE(log.WaitFor(1s, [&] { return Contains(log.Gone, first.MountPath()); }));
    watcher.Stop();
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(session.Root(), "");
    const std::string sessionLog = session.Log();
    EXPECT_EQ(sessionLog.substr(sessionLog.rfind("\r\n")),
              "\r\n[!]: Lost iPod, please connect iPod to try again");
    std::lock_guard<std::mutex> guard(log.Lock);
    EXPECT_EQ(log.Reports, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace melodrift
