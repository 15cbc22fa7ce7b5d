// The device session's states: classic iPods found among mounted volumes, their arrival and
// removal, iOS reports from the helper, display names, the work folder and the missing library.
#include "DeviceKinds.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// The loss line that Log() collects, always preceded by "\r\n", when the served classic iPod's
// volume is removed.
constexpr const char* cLostLine = "[!]: Lost iPod, please connect iPod to try again";

// A volume source that hands back exactly the Volumes the test filled in, in the order given, so
// the list can be changed after the session is built.
class TFakeVolumes : public IVolumeSource
{
public:
    std::vector<TVolumeInfo> ListVolumes() override { return Volumes; }
    std::vector<TVolumeInfo> Volumes;
};

class TIpodDeviceSessionTest : public testing::Test
{
protected:
    // Destroys the session while the recorder, volumes and temporary folder it uses are still
    // alive, so any loss report its destructor makes lands in FRecorder.
    void TearDown() override { FSession.reset(); }

    // A mounted volume; with AIpod it holds iPod_Control/iTunes/.
    TVolumeInfo Volume(const std::string& AName, bool ARemovable, bool AIpod)
    {
        // Each volume lives at media/<name> under the temporary folder.
        TDeviceTreeWriter tree(FTemp.Sub("media/" + AName), false);
        // The iTunesDB holds the volume's own name, so ItunesDbText() shows which volume the
        // session serves.
        if (AIpod)
            tree.WriteFile("iPod_Control/iTunes/iTunesDB", AName);
        return TVolumeInfo{tree.Root(), ARemovable};
    }

    TIpodDevice& Make()
    {
        // Each call replaces any earlier session and builds on the current FMobile and FVolumes,
        // so a test that swaps FMobile must do it before calling Make.
        FSession = std::make_unique<TIpodDevice>(FRecorder.Callback(), TestServices(FMobile, FVolumes));
        return *FSession;
    }

    std::string ItunesDbText()
    {
        TMemoryStream stream;
        // Reads through the session rather than the file system, so a refused read (no classic
        // iPod served) shows as "<unreadable>".
        if (!FSession->ReadDeviceFile("/iPod_Control/iTunes/iTunesDB", stream))
            return "<unreadable>";
        return std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size());
    }

    TTempDir FTemp;
    std::shared_ptr<TFakeVolumes> FVolumes = std::make_shared<TFakeVolumes>();
    // The mobile-device library is there, with no device attached.
    std::shared_ptr<IMobileDeviceApi> FMobile = std::make_shared<TSimulatedDevice>();
    // Collects each connect (true) and lose (false) report in the order the session makes them.
    TConnectRecorder FRecorder;
    std::unique_ptr<TIpodDevice> FSession;
};

TEST_F(TIpodDeviceSessionTest, FindIpodDriveTakesLowestRemovableIpod)
{
    // The stick has no iTunes folder and a-fixed-ipod is not removable, which leaves c-ipod and
    // b-ipod; b-ipod wins by its lower name even though it is listed last.
    FVolumes->Volumes = {Volume("d-stick", true, false), Volume("c-ipod", true, true),
                         Volume("a-fixed-ipod", false, true), Volume("b-ipod", true, true)};
    TIpodDevice& session = Make();
    EXPECT_FALSE(session.Connected());
    EXPECT_TRUE(session.FindIpodDrive());
    EXPECT_TRUE(session.Connected());
    EXPECT_FALSE(session.IsIos());
    EXPECT_EQ(session.Root(), FTemp.Sub("media/b-ipod"));
    EXPECT_EQ(ItunesDbText(), "b-ipod");
    // A successful search makes exactly one connect report.
    EXPECT_EQ(FRecorder.Reports(), std::vector<bool>{true});
}

TEST_F(TIpodDeviceSessionTest, FindIpodDriveWithoutIpodReportsNothing)
{
    // The only iPod is on a fixed volume and the removable stick is no iPod, so nothing qualifies
    // and Root stays empty.
    FVolumes->Volumes = {Volume("a-fixed-ipod", false, true), Volume("b-stick", true, false)};
    EXPECT_FALSE(Make().FindIpodDrive());
    EXPECT_FALSE(FSession->Connected());
    EXPECT_EQ(FSession->Root(), "");
    // Replacing the unconnected session destroys it without a report; a session built with no
    // volume source cannot find any drive.
    FSession = std::make_unique<TIpodDevice>(FRecorder.Callback(), TestServices(FMobile)); // no volume source
    EXPECT_FALSE(FSession->FindIpodDrive());
    EXPECT_TRUE(FRecorder.Reports().empty());
}

// Of several new volumes only the lowest is tested, as the system names them in one report.
TEST_F(TIpodDeviceSessionTest, ArrivalTestsOnlyTheLowestVolume)
{
    TIpodDevice& session = Make();
    // "0-stick" sorts below "c-ipod", so only the stick is tested and the iPod in the same report
    // is passed over.
    session.VolumesArrived({Volume("c-ipod", true, true), Volume("0-stick", true, false)});
    EXPECT_FALSE(session.Connected());
    // The lowest here is a-fixed-ipod, which is not removable, so c-ipod is again not tested.
    session.VolumesArrived({Volume("c-ipod", true, true), Volume("a-fixed-ipod", false, true)});
    EXPECT_FALSE(session.Connected());
    EXPECT_TRUE(FRecorder.Reports().empty());

    // Alone in its report, c-ipod is the lowest and is taken.
    session.VolumesArrived({Volume("c-ipod", true, true)});
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(session.Root(), FTemp.Sub("media/c-ipod"));
    // While one is served, another arrival changes nothing.
    session.VolumesArrived({Volume("b-ipod", true, true)});
    EXPECT_EQ(session.Root(), FTemp.Sub("media/c-ipod"));
    EXPECT_EQ(FRecorder.Reports(), std::vector<bool>{true});
}

TEST_F(TIpodDeviceSessionTest, RemovalOfServedRootLosesTheIpod)
{
    FVolumes->Volumes = {Volume("b-ipod", true, true)};
    TIpodDevice& session = Make();
    ASSERT_TRUE(session.FindIpodDrive());
    const std::string root = session.Root();

    // Neither another volume, a path that only starts with the root, nor the root's parent matches
    // the served root, so the iPod stays connected and nothing is logged.
    session.VolumesRemoved({FTemp.Sub("media/other"), root + "-x", fs::path(root).parent_path().string()});
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(session.Log(), "");
    EXPECT_EQ(FRecorder.Reports(), std::vector<bool>{true});

    // Every path of the report counts, not only the first; a trailing separator does not matter.
    session.VolumesRemoved({FTemp.Sub("media/other"), root + "/"});
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.IsIos());
    EXPECT_EQ(session.Root(), "");
    // The loss writes one line and one false report.
    EXPECT_EQ(session.Log(), std::string("\r\n") + cLostLine);
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false}));
    // After the loss, device reads are refused.
    EXPECT_EQ(ItunesDbText(), "<unreadable>");

    // Removing the same root again adds neither a second report nor a second log line.
    session.VolumesRemoved({root});
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false}));
    EXPECT_EQ(session.Log(), std::string("\r\n") + cLostLine);
}

TEST_F(TIpodDeviceSessionTest, RemovalReportedWhileACopyThreadReadsTheIpod)
{
    // The watcher's report arrives on the UI thread while a transfer reads on its own thread:
    // the reader sees the iPod whole or not at all (a thread sanitizer build checks the rest).
    FVolumes->Volumes = {Volume("b-ipod", true, true)};
    // The thumbnail file sits at the volume root under Photos/Thumbs, beside iPod_Control.
    TDeviceTreeWriter(FVolumes->Volumes[0].MountPath, false).WriteFile("Photos/Thumbs/F1_1.ithmb", "pictures");
    TIpodDevice& session = Make();
    ASSERT_TRUE(session.FindIpodDrive());
    const std::string root = session.Root();
    // The buffer size 8 fits the eight bytes of "pictures"; the file is opened before the reader
    // thread starts.
    ASSERT_TRUE(session.OpenThumbFile("F1_1", 8));
    std::atomic<int> reads{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            TMemoryStream stream;
            if (session.ReadDeviceFile("/iPod_Control/iTunes/iTunesDB", stream)) {
                // Any read that succeeds must return the whole six-byte file, never a part.
                EXPECT_EQ(stream.Size(), 6u); // "b-ipod"
            }
            TMemoryStream picture;
            if (session.ReadThumbData(8, picture, 0)) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture.Data()), picture.Size()), "pictures");
            }
            ++reads;
        }
    });
    // Waits for 20 reads so the removal lands while the reader is looping.
    while (reads < 20)
        std::this_thread::yield();
    session.VolumesRemoved({root});
    const int atLoss = reads;
    // Lets 20 more reads run against the lost session before stopping the reader.
    while (reads < atLoss + 20)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(ItunesDbText(), "<unreadable>");
    TMemoryStream picture;
    // The loss also closes the thumbnail file, so later thumbnail reads fail.
    EXPECT_FALSE(session.ReadThumbData(8, picture, 0));
}

TEST_F(TIpodDeviceSessionTest, ClassicDisplayNameIsReplacedOnce)
{
    FVolumes->Volumes = {Volume("b-ipod", true, true)};
    TIpodDevice& session = Make();
    ASSERT_TRUE(session.FindIpodDrive());
    // A classic iPod is called "iPod" until a name is set.
    EXPECT_EQ(session.DisplayName(), "iPod");
    session.SetDisplayName("Anna's iPod");
    EXPECT_EQ(session.DisplayName(), "Anna's iPod");
    // Only the first name set replaces the default; this one is ignored.
    session.SetDisplayName("Second Playlist");
    std::string name;
    session.GetDisplayName(name);
    EXPECT_EQ(name, "Anna's iPod");

    // Before any name was asked for, the first name set is taken as well; "IPOD" is not "iPod".
    FSession = std::make_unique<TIpodDevice>(FRecorder.Callback(), TestServices(FMobile, FVolumes));
    ASSERT_TRUE(FSession->FindIpodDrive());
    FSession->SetDisplayName("IPOD");
    FSession->SetDisplayName("Later");
    // "IPOD" differs from the default only in case, and it is still taken as the replacement;
    // "Later" is ignored.
    EXPECT_EQ(FSession->DisplayName(), "IPOD");
}

TEST_F(TIpodDeviceSessionTest, MissingLibraryLeavesClassicWorking)
{
    // A null library makes the session start without iOS support.
    FMobile = nullptr;
    FVolumes->Volumes = {Volume("b-ipod", true, true)};
    TIpodDevice& session = Make();
    EXPECT_TRUE(session.MobileLibFailed());
    EXPECT_EQ(session.Log(), "\r\nCannot load libimobiledevice, requires libimobiledevice 1.3 or later.");
    // Classic iPods are still found and read without the library.
    EXPECT_TRUE(session.FindIpodDrive());
    EXPECT_EQ(ItunesDbText(), "b-ipod");
    // A classic iPod has no device id.
    EXPECT_EQ(session.DeviceId(), "");
}

// A backend whose notification subscription is refused.
class TDeafDevice : public TSimulatedDevice
{
public:
    // Any nonzero result counts as a refused subscription.
    std::int32_t NotificationSubscribe(TDeviceNotifyCallback /*ACallback*/) override { return 7; }
};

TEST_F(TIpodDeviceSessionTest, RefusedSubscriptionIsLogged)
{
    FMobile = std::make_shared<TDeafDevice>();
    TIpodDevice& session = Make();
    EXPECT_TRUE(session.MobileLibFailed());
    EXPECT_EQ(session.Log(), "\r\nCannot access iPhone/iTouch/iPad.");
}

TEST_F(TIpodDeviceSessionTest, WorkFolderIsPrivateAndGoesWithTheSession)
{
    fs::create_directories(FTemp.Sub("tmp"));
    // TMPDIR ends in a separator; the work folder must still sit directly inside it.
    TScopedEnv tmpdir("TMPDIR", FTemp.Sub("tmp") + "/");
    TIpodDevice& session = Make();
    const std::string workDir = session.WorkDir();
    ASSERT_FALSE(workDir.empty());
    EXPECT_EQ(fs::path(workDir).parent_path(), fs::path(FTemp.Sub("tmp")));
    EXPECT_EQ(fs::path(session.WorkFile()).parent_path(), fs::path(workDir));
    struct stat st
    {
    };
    ASSERT_EQ(stat(workDir.c_str(), &st), 0);
    // Only the owner may read, write or enter the work folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file next to the work file that the session did not make; destroying the session must
    // remove it with the folder.
    TDeviceTreeWriter(workDir, false)
        .WriteFile(fs::path(session.WorkFile()).filename().string() + "-wal", "x");
    FSession.reset();
    EXPECT_FALSE(fs::exists(workDir));
    // Nothing is left behind in the temporary folder.
    EXPECT_TRUE(ListNames(FTemp.Sub("tmp")).empty());
}

TEST_F(TIpodDeviceSessionTest, NoWorkFolderMeansNoStaging)
{
    FVolumes->Volumes = {Volume("b-ipod", true, true)};
    // TMPDIR names a file, so no work folder can be made.
    TDeviceTreeWriter(FTemp.Path(), false).WriteFile("not-a-folder", "x");
    TScopedEnv tmpdir("TMPDIR", FTemp.Sub("not-a-folder"));
    TIpodDevice& session = Make();
    EXPECT_EQ(session.WorkDir(), "");
    EXPECT_EQ(session.WorkFile(), "");
    ASSERT_TRUE(session.FindIpodDrive());
    std::string path = "stale";
    // With no work folder, staging clears the path instead of leaving the old value.
    session.StageMusicDbFile("iTunesDB", false, path);
    EXPECT_EQ(path, "");
    EXPECT_EQ(ItunesDbText(), "b-ipod");
    FSession.reset();
    // The file that TMPDIR named is left as it was.
    EXPECT_EQ(ReadFileText(FTemp.Sub("not-a-folder")), "x");
}

// ---- iOS reports -------------------------------------------------------------------------------

class TIosSessionTest : public TIpodDeviceSessionTest
{
protected:
    // A phone tree with a name and id is added to the simulator but not attached; FMobile is
    // switched to it before any Make.
    void SetUp() override
    {
        FSim = std::make_shared<TSimulatedDevice>();
        TDeviceTreeWriter tree(FTemp.Sub("phone"), true);
        tree.MakeSkeleton();
        tree.SetSimIdentity("Anna's iPhone", "00008030-0011223344556677");
        FDevice = FSim->AddDevice(tree.Root());
        FMobile = FSim;
    }

    std::shared_ptr<TSimulatedDevice> FSim;
    TDeviceRef FDevice = 0;
};

TEST_F(TIosSessionTest, ConnectAndLoseFromAnotherThread)
{
    TIpodDevice& session = Make();
    EXPECT_FALSE(session.MobileLibFailed());
    EXPECT_FALSE(session.Connected());
    // The attach runs on another thread, and its report is already recorded once that thread is
    // joined.
    std::thread([this] { FSim->Attach(FDevice); }).join();
    EXPECT_EQ(FRecorder.Reports(), std::vector<bool>{true});
    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(session.IsIos());
    // An iOS device has no mounted root.
    EXPECT_EQ(session.Root(), "");
    EXPECT_EQ(session.DisplayName(), "Anna's iPhone");
    EXPECT_EQ(session.DeviceId(), "00008030-0011223344556677");
    session.SetDisplayName("Playlist name");
    // A name set on an iOS device is ignored; the device's own name stays.
    EXPECT_EQ(session.DisplayName(), "Anna's iPhone");

    std::thread([this] { FSim->Detach(FDevice); }).join();
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.IsIos());
    // The name stays for the loss message.
    EXPECT_EQ(session.DisplayName(), "Anna's iPhone");
    // Unlike a classic loss, an iOS loss adds no log line.
    EXPECT_EQ(session.Log(), "");
}

TEST_F(TIosSessionTest, AttachedBeforeTheSessionIsReportedDuringCreation)
{
    // A device attached before the session exists is reported while the session is being built.
    FSim->Attach(FDevice);
    TIpodDevice& session = Make();
    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(session.IsIos());
    EXPECT_EQ(FRecorder.Reports(), std::vector<bool>{true});
}

TEST_F(TIosSessionTest, LossWhileNothingConnectedIsReported)
{
    Make();
    // A loss notice is reported even with nothing connected.
    FSim->Notify(FDevice, cNotifyGone);
    EXPECT_EQ(FRecorder.Reports(), std::vector<bool>{false});
    EXPECT_FALSE(FSession->Connected());
}

TEST_F(TIosSessionTest, IosReportsAreIgnoredWhileClassicIsServed)
{
    FVolumes->Volumes = {Volume("b-ipod", true, true)};
    TIpodDevice& session = Make();
    ASSERT_TRUE(session.FindIpodDrive());
    FSim->Attach(FDevice);
    // While a classic iPod is served, both the attach and a repeated connect notice leave it in
    // place.
    FSim->Notify(FDevice, cNotifyConnected);
    EXPECT_FALSE(session.IsIos());
    EXPECT_EQ(session.Root(), FTemp.Sub("media/b-ipod"));
    // The iOS detach does not disconnect the classic iPod.
    FSim->Detach(FDevice);
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(FRecorder.Reports(), std::vector<bool>{true});
    EXPECT_EQ(ItunesDbText(), "b-ipod");
    EXPECT_EQ(session.DisplayName(), "iPod");
}

TEST_F(TIosSessionTest, ClassicFoundWhileMobileIsServedTakesOver)
{
    FVolumes->Volumes = {Volume("b-ipod", true, true)};
    FSim->Attach(FDevice);
    TIpodDevice& session = Make();
    ASSERT_TRUE(session.IsIos());
    // Finding a classic iPod replaces the served iOS device and makes a second connect report.
    ASSERT_TRUE(session.FindIpodDrive());
    EXPECT_FALSE(session.IsIos());
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(ItunesDbText(), "b-ipod");
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, true}));
}

TEST_F(TIosSessionTest, DestroyingTheSessionReportsTheLossUnlessCleared)
{
    FSim->Attach(FDevice);
    Make();
    // Destroying a connected session reports the loss.
    FSession.reset();
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false}));

    Make();
    // With the callback cleared, destroying the session reports nothing; only the new session's
    // connect is added.
    FSession->SetOnConnect(nullptr);
    FSession.reset();
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false, true}));
    // Subscriptions outlive their sessions; a report without a session goes nowhere.
    FSim->Detach(FDevice);
    FSim->Attach(FDevice);
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false, true}));
}

// A device whose name value comes back empty, missing, or with an error on the way.
class TNamelessDevice : public TSimulatedDevice
{
public:
    // Mode 0 succeeds with an empty name, 1 fails with an empty name, 2 throws.
    explicit TNamelessDevice(int AMode) : FMode(AMode) {}
    bool DeviceCopyValue(TDeviceRef ADevice, const std::string& AKey, std::string& AValue) override
    {
        if (AKey != "DeviceName")
            return TSimulatedDevice::DeviceCopyValue(ADevice, AKey, AValue);
        if (FMode == 2)
            throw std::runtime_error("device went away");
        AValue.clear();
        return FMode == 0;
    }

private:
    int FMode;
};

TEST_F(TIosSessionTest, DeviceWithoutNameIsCalledIDevice)
{
    // Every mode gives the fallback name "iDevice".
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        auto sim = std::make_shared<TNamelessDevice>(mode);
        sim->Attach(sim->AddDevice(FTemp.Sub("phone")));
        FMobile = sim;
        TIpodDevice& session = Make();
        ASSERT_TRUE(session.IsIos());
        EXPECT_EQ(session.DisplayName(), "iDevice");
        FSession.reset();
    }
}

} // namespace
} // namespace melodrift::test
