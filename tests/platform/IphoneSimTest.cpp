// The program against the real libimobiledevice, which reaches a protocol-level simulated
// iPhone through USBMUXD_SOCKET_ADDRESS: the command-line front end run as a child process
// (differential against the folder served as "sim:PATH", and the faults a user meets), and the
// device session in process (outcomes against the in-process simulated device, large files,
// thumbnail reads, read errors, pairing, losses and replugs).
#include "core/common/MemoryStream.h"
#include "core/device/IpodDevice.h"
#include "core/device/MobileDeviceApi.h"
#include "platform/ImobileDeviceBackend.h"
#include "support/DeviceTreeWriter.h"
#include "support/FakeServices.h"
#include "support/IphoneSimProcess.h"
#include "support/LocalFiles.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

namespace melodrift {
namespace {

namespace fs = std::filesystem;
using test::TEnvironment;
using test::TIphoneSimProcess;
using test::TProcessResult;

// Why the tests cannot run here, or empty.
std::string MissingPrerequisite()
{
    // The library is loaded only to see whether it can be loaded, under either of two sonames, and
    // is closed again straight away.
    void* handle = dlopen("libimobiledevice-1.0.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        handle = dlopen("libimobiledevice.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return "libimobiledevice 1.3 is not installed";
    dlclose(handle);
    if (!test::IphoneSimToolsPresent())
        return "python3 with ssl, or openssl, is missing: the simulated iPhone cannot run";
    // An empty string means every prerequisite is present.
    return std::string();
}

// Every file below AFolder with its bytes, by relative path.
std::map<std::string, std::string> TreeContents(const fs::path& AFolder)
{
    // An error while walking the folder ends the walk silently and returns what was gathered so
    // far. Keys are relative paths, so two folders can be compared directly.
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files[fs::relative(it->path(), AFolder).string()] = test::ReadFileText(it->path().string());
    return files;
}

#if defined(MELODRIFT_CLI_PATH) && defined(MELODRIFT_SAMPLE_PATH)

// The sample iPhone made by melodrift-sample, served by the protocol-level simulator.
class TIphoneCliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips before anything is created when the library or the simulator's tools are missing.
        if (const std::string missing = MissingPrerequisite(); !missing.empty())
            GTEST_SKIP() << missing;
        // Generates the sample device tree under devices; the device folder used by the tests is
        // devices/ios.
        const TProcessResult sample = test::RunProcess({MELODRIFT_SAMPLE_PATH, Dir("devices")}, {});
        ASSERT_EQ(sample.ExitCode, 0) << sample.Err;
        FDevice = Dir("devices/ios");
    }

    std::string Dir(const std::string& AName) const { return FTemp.Sub(AName); }

    // Every simulator uses the same socket path, so a test runs one at a time. Started is only
    // EXPECTed here, so callers ASSERT it themselves.
    std::unique_ptr<TIphoneSimProcess> StartSim(const std::vector<std::string>& AOptions = {})
    {
        auto sim = std::make_unique<TIphoneSimProcess>(FDevice, Dir("mux.sock"), AOptions);
        EXPECT_TRUE(sim->Started()) << sim->StartError();
        return sim;
    }

    // melodrift-cli's environment: its own settings and library folders, and the simulated
    // iPhone's socket when ASim is given, else a socket nobody serves.
    TEnvironment CliEnv(const TIphoneSimProcess* ASim) const
    {
        // Without a simulator, the socket points at a path that nothing listens on, so the command
        // finds no device rather than any real one.
        return {
            {"USBMUXD_SOCKET_ADDRESS", ASim != nullptr ? ASim->Address() : "UNIX:" + Dir("no-mux.sock")},
            {"XDG_CONFIG_HOME", Dir("config")},
            {"XDG_DATA_HOME", Dir("data")},
            {"HOME", FTemp.Path()},
        };
    }

    TProcessResult Cli(std::vector<std::string> AArgs, const TIphoneSimProcess* ASim) const
    {
        AArgs.insert(AArgs.begin(), MELODRIFT_CLI_PATH);
        return test::RunProcess(AArgs, CliEnv(ASim));
    }

    // The same command against the folder served as a simulated device in process.
    TProcessResult CliOnFolder(std::vector<std::string> AArgs) const
    {
        // The device argument is appended after the command's own arguments.
        AArgs.push_back("--device");
        AArgs.push_back("sim:" + FDevice);
        return Cli(AArgs, nullptr);
    }

    test::TTempDir FTemp;
    std::string FDevice;
};

// Where the device is differs by design (its id against the served folder).
std::string WithoutDeviceRoot(const std::string& AJson)
{
    // Blanks the value of every "root" field, so the two outputs can be compared whole.
    return std::regex_replace(AJson, std::regex(R"("root":"[^"]*")"), R"("root":"")");
}

TEST_F(TIphoneCliTest, SameResultsAsTheSimulatedDevice)
{
    const auto sim = StartSim();
    ASSERT_TRUE(sim->Started());

    const TProcessResult devices = Cli({"devices"}, sim.get());
    ASSERT_EQ(devices.ExitCode, 0) << devices.Err;
    // The library route must list the device under the "ios" kind with its name.
    EXPECT_TRUE(std::regex_search(devices.Out, std::regex(R"(ios +Melodrift Demo iPhone)"))) << devices.Out;
    const TProcessResult folderDevices = CliOnFolder({"devices"});
    EXPECT_NE(folderDevices.Out.find("Melodrift Demo iPhone"), std::string::npos) << folderDevices.Out;

    for (const char* kind : {"music", "photos"}) {
        const TProcessResult viaLibrary = Cli({kind, "list", "--json"}, sim.get());
        const TProcessResult viaFolder = CliOnFolder({kind, "list", "--json"});
        ASSERT_EQ(viaLibrary.ExitCode, 0) << kind << viaLibrary.Err;
        ASSERT_EQ(viaFolder.ExitCode, 0) << kind << viaFolder.Err;
        // Over the library, the root is the device's id; the served folder gives a different root,
        // which is blanked before the outputs are compared.
        EXPECT_NE(viaLibrary.Out.find(R"("root":"00008030-0000DEMO0000001E")"), std::string::npos) << kind;
        EXPECT_EQ(WithoutDeviceRoot(viaLibrary.Out), WithoutDeviceRoot(viaFolder.Out)) << kind;
    }

    const struct
    {
        std::vector<std::string> Args;
        const char* Dest;
    } copies[] = {
        {{"music", "copy", "--style", "2", "--to"}, "music"},
        {{"photos", "export", "--camera-roll", "--to"}, "photos"},
    };
    // Each route copies into its own folder: lib-NAME for the library, sim-NAME for the folder.
    for (const auto& copy : copies) {
        auto viaLibraryArgs = copy.Args;
        viaLibraryArgs.push_back(Dir(std::string("lib-") + copy.Dest));
        auto viaFolderArgs = copy.Args;
        viaFolderArgs.push_back(Dir(std::string("sim-") + copy.Dest));
        const TProcessResult viaLibrary = Cli(viaLibraryArgs, sim.get());
        const TProcessResult viaFolder = CliOnFolder(viaFolderArgs);
        EXPECT_EQ(viaLibrary.ExitCode, 0) << copy.Dest << viaLibrary.Out << viaLibrary.Err;
        EXPECT_EQ(viaFolder.ExitCode, 0) << copy.Dest << viaFolder.Out << viaFolder.Err;
        const auto libraryFiles = TreeContents(Dir(std::string("lib-") + copy.Dest));
        // More than five files, so an empty or near-empty copy on both sides cannot pass as equal.
        EXPECT_GT(libraryFiles.size(), 5U) << copy.Dest;
        EXPECT_TRUE(libraryFiles == TreeContents(Dir(std::string("sim-") + copy.Dest))) << copy.Dest;
    }
}

TEST_F(TIphoneCliTest, UnpairedDeviceIsNotOfferedAndTheUserIsToldHowToPair)
{
    const auto sim = StartSim({"--unpaired"});
    ASSERT_TRUE(sim->Started());
    const TProcessResult devices = Cli({"devices"}, sim.get());
    // The exit code is 1 with nothing on stdout, and stderr must name both the cause and the step
    // on the device.
    EXPECT_EQ(devices.ExitCode, 1);
    EXPECT_EQ(devices.Out, "");
    EXPECT_NE(devices.Err.find("not paired"), std::string::npos) << devices.Err;
    EXPECT_NE(devices.Err.find("Trust"), std::string::npos) << devices.Err;
    // Nothing was read from it.
    EXPECT_EQ(sim->Count("open"), 0);

    // Without any device the old advice stands.
    const TProcessResult nothing = Cli({"devices"}, nullptr);
    // Without a socket, the message is the plain "No device found".
    EXPECT_EQ(nothing.ExitCode, 1);
    EXPECT_NE(nothing.Err.find("No device found"), std::string::npos) << nothing.Err;
}

TEST_F(TIphoneCliTest, DeviceAttachedAfterStartIsFoundThroughTheNotification)
{
    const auto sim = StartSim({"--detached"});
    ASSERT_TRUE(sim->Started());
    // The child starts while no device is attached.
    test::TChildProcess devices({MELODRIFT_CLI_PATH, "devices"}, CliEnv(sim.get()));
    // The pause lets the command start waiting before the attach, so the device can only be found
    // through the attach notification.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The simulator echoes a command it accepted.
    EXPECT_EQ(sim->Command("attach 1"), "attach 1");
    const TProcessResult result = devices.Wait();
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Out.find("Melodrift Demo iPhone"), std::string::npos) << result.Out;
}

TEST_F(TIphoneCliTest, OfTwoIphonesOneIsServedWithItsOwnNameAndFiles)
{
    test::TDeviceTreeWriter second(Dir("second"), true);
    second.SetSimIdentity("Second iPhone", "0000SECOND");
    second.WriteFileOfSize("DCIM/100APPLE/IMG_0001.JPG", 1000, 1);
    const auto sim = StartSim({"--detached"});
    ASSERT_TRUE(sim->Started());
    // Adding the folder registers it as device 2 with its own id.
    EXPECT_EQ(sim->Command("add " + second.Root()), "device 2 0000SECOND");
    sim->Command("attach 1");
    sim->Command("attach 2");

    const TProcessResult devices = Cli({"devices"}, sim.get());
    ASSERT_EQ(devices.ExitCode, 0) << devices.Err;
    // The devices listing must show the sample device with its columns and its own id.
    const std::regex served(R"(ios\s+Melodrift Demo iPhone\s+11\s+1\s+00008030-0000DEMO0000001E)");
    EXPECT_TRUE(std::regex_search(devices.Out, served)) << devices.Out;
    // The second device, attached at the same time, must not be listed.
    EXPECT_EQ(devices.Out.find("Second iPhone"), std::string::npos) << devices.Out;
}

TEST_F(TIphoneCliTest, DetachDuringMusicCopyEndsTheTransferAndARerunCompletesIt)
{
    const auto sim = StartSim();
    ASSERT_TRUE(sim->Started());
    // A folder-served copy gives the expected tree before the lossy run.
    const TProcessResult reference = CliOnFolder({"music", "copy", "--style", "2", "--to", Dir("reference")});
    ASSERT_EQ(reference.ExitCode, 0) << reference.Err;
    const auto expected = TreeContents(Dir("reference"));
    ASSERT_GT(expected.size(), 3U);

    // Unplugged once the first track (48,000 bytes) and part of the second have been read.
    EXPECT_EQ(sim->Command("fault 1 detach-after 60000"), "fault 1 detach-after 60000");
    const TProcessResult lost = Cli({"music", "copy", "--style", "2", "--to", Dir("music")}, sim.get());
    // The lost transfer exits with 1 and explains itself on stderr.
    EXPECT_EQ(lost.ExitCode, 1) << lost.Out << lost.Err;
    EXPECT_FALSE(lost.Err.empty()) << lost.Out;
    const auto partial = TreeContents(Dir("music"));
    EXPECT_LT(partial.size(), expected.size());
    // Every file that was left must be complete and expected, so an interrupted file must not
    // survive.
    for (const auto& [name, bytes] : partial) {
        ASSERT_TRUE(expected.count(name)) << "unexpected file " << name;
        EXPECT_TRUE(bytes == expected.at(name)) << "partial file left: " << name;
    }
    // The tree listing has exactly as many entries as there are complete files.
    EXPECT_EQ(test::ListTree(Dir("music")).size(), partial.size()) << "a temporary file was left";

    // After reattaching, a rerun into the same folder must complete it to exactly the expected
    // tree.
    EXPECT_EQ(sim->Command("attach 1"), "attach 1");
    const TProcessResult rerun = Cli({"music", "copy", "--style", "2", "--to", Dir("music")}, sim.get());
    EXPECT_EQ(rerun.ExitCode, 0) << rerun.Out << rerun.Err;
    EXPECT_TRUE(TreeContents(Dir("music")) == expected);
}

#endif

// The device session over the real library, in process.
class TIphoneSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string missing = MissingPrerequisite(); !missing.empty())
            GTEST_SKIP() << missing;
        test::TDeviceTreeWriter device(FTemp.Sub("device"), true);
        device.SetSimIdentity("Session iPhone", "0000SESSION");
        // Several times the 1 MiB the program asks for in one read, and not a multiple of it.
        FLarge = test::PatternBytes(5 * 1024 * 1024 + 12345, 7);
        device.WriteFile("iTunes_Control/Music/F00/LONG.m4a", FLarge);
        // The same bytes serve as the thumbnail file, so offsets into it can be checked against
        // FLarge.
        device.WriteFile("PhotoData/Thumbnails/F1.ithmb", FLarge);
        FSim = std::make_unique<TIphoneSimProcess>(device.Root(), FTemp.Sub("mux.sock"));
        ASSERT_TRUE(FSim->Started()) << FSim->StartError();
        // Set before LoadImobileDevice, so that the library connects to the simulator's socket.
        FEnv = std::make_unique<test::TScopedEnv>("USBMUXD_SOCKET_ADDRESS", FSim->Address());
        FApi = LoadImobileDevice();
        ASSERT_NE(FApi, nullptr);
    }

    void TearDown() override
    {
        // Torn down in dependency order: the session first, then the library API, then the
        // simulator it talks to.
        FSession.reset();
        FApi.reset();
        FSim.reset();
    }

    // A fresh session, as the main window makes one, and whether it reported a connect.
    bool OpenSession()
    {
        // The previous session is dropped before its recorder is replaced.
        FSession.reset();
        FRecorder = std::make_unique<test::TConnectRecorder>();
        FSession = std::make_unique<TIpodDevice>(FRecorder->Callback(), test::TestServices(FApi));
        return WaitForReport(true);
    }

    // Polls up to 200 times every 20 ms, about 4 s in all. Only the latest report counts, so an
    // earlier report of the wanted kind is not enough.
    bool WaitForReport(bool AConnected)
    {
        for (int i = 0; i < 200; ++i) {
            const auto reports = FRecorder->Reports();
            if (!reports.empty() && reports.back() == AConnected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    test::TTempDir FTemp;

    std::string FLarge;
    std::unique_ptr<TIphoneSimProcess> FSim;
    std::unique_ptr<test::TScopedEnv> FEnv;
    std::shared_ptr<IMobileDeviceApi> FApi;
    std::unique_ptr<test::TConnectRecorder> FRecorder;
    std::unique_ptr<TIpodDevice> FSession;
};

TEST_F(TIphoneSessionTest, LargeFileArrivesIntactAndThumbnailReadsSeek)
{
    ASSERT_TRUE(OpenSession()) << FSession->Log();
    ASSERT_TRUE(FSession->IsIos());
    EXPECT_EQ(FSession->DisplayName(), "Session iPhone");

    const std::string dest = FTemp.Sub("long.m4a");
    EXPECT_EQ(FSession->CopyLocation(":iTunes_Control:Music:F00:LONG.m4a", dest), 0) << FSession->Log();
    EXPECT_TRUE(test::ReadFileText(dest) == FLarge);
    // LocationSize must report the full size; the value is compared as an int.
    EXPECT_EQ(FSession->LocationSize(":iTunes_Control:Music:F00:LONG.m4a"), static_cast<int>(FLarge.size()));

    // Thumbnail reads: one open file, each read at its own offset, appended to the stream.
    const int opensBefore = FSim->Count("open");
    ASSERT_TRUE(FSession->OpenThumbFile("F1.ithmb", 65536)) << FSession->Log();
    TMemoryStream stream;
    // The offsets are out of order: 4 MiB + 3, then 17, then 2 MiB (2 << 20). Each read therefore
    // has to seek, and each one appends after the three bytes already in the stream.
    for (const std::int64_t offset : {std::int64_t{4 * 1024 * 1024 + 3}, std::int64_t{17}, std::int64_t{2 << 20}}) {
        stream.Clear();
        stream.Write("HDR", 3);
        ASSERT_TRUE(FSession->ReadThumbData(65536, stream, offset)) << FSession->Log();
        ASSERT_EQ(stream.Size(), 3U + 65536U);
        EXPECT_EQ(std::memcmp(stream.Data() + 3, FLarge.data() + offset, 65536), 0) << "offset " << offset;
    }
    FSession->CloseThumbFile();
    // All three reads reuse one open file, and each issues exactly one seek.
    EXPECT_EQ(FSim->Count("open") - opensBefore, 1);
    EXPECT_EQ(FSim->Count("seek"), 3);
}

// What one session operation gave: its result, the log lines it added, the bytes it copied.
struct TOutcome
{
    std::string Result;
    std::string Log;
    std::string Bytes;
    // Defaulted comparison, so two runs compare field by field.
    bool operator==(const TOutcome&) const = default;
};

// Prints the byte count rather than the bytes, so a failing 1 MiB outcome keeps the message short.
std::ostream& operator<<(std::ostream& AOut, const TOutcome& AOutcome)
{
    return AOut << "{" << AOutcome.Result << ", log \"" << AOutcome.Log << "\", " << AOutcome.Bytes.size()
                << " bytes}";
}

// Runs the same operations on ASession, one copy folder each, and records what they gave.
std::vector<TOutcome> RunOperations(TIpodDevice& ASession, const std::string& AOut)
{
    // The paths cover an empty file, a 1 MiB file, a missing file, a directory, a path leaving the
    // device folder, a non-ASCII name, a linked file and a linked directory.
    const std::vector<std::string> copies = {
        "iTunes_Control/Empty.mp3", "iTunes_Control/OneMiB.mp3", "iTunes_Control/Missing.mp3",
        "iTunes_Control/Music", "../outside.mp3", "DCIM/100APPLE/Été à Köln.JPG",
        "DCIM/100APPLE/Link.JPG", "DCIM/Linked/IMG_0009.JPG",
    };
    std::vector<TOutcome> outcomes;
    int index = 0;
    for (const std::string& path : copies) {
        const std::size_t logBefore = ASession.Log().size();
        // Each copy gets its own destination, named by its index, so outcomes cannot overwrite
        // each other.
        const std::string dest = AOut + "/" + std::to_string(index++);
        TOutcome outcome;
        outcome.Result = "copy " + std::to_string(ASession.CopyDeviceFile(path, dest));
        // Only the log lines this copy added, found by the log's length before the copy.
        outcome.Log = ASession.Log().substr(logBefore);
        outcome.Bytes = test::ReadFileText(dest);
        outcomes.push_back(outcome);
    }
    std::vector<std::string> names;
    // Camera-roll names are joined with "|" in listing order, so both order and names are
    // compared.
    outcomes.push_back({"camera roll " + std::to_string(ASession.ListCameraRoll(names)), "", ""});
    for (const std::string& name : names)
        outcomes.back().Bytes += name + "|";
    for (const char* path : {"DCIM/100APPLE", "DCIM/100APPLE/Été à Köln.JPG", "Nowhere"})
        outcomes.push_back({std::string("dir ") + (ASession.IsDeviceDirectory(path) ? "yes" : "no") + " exists " +
                                (ASession.DeviceFileExists(path) ? "yes" : "no"),
                            "", ""});
    return outcomes;
}

TEST_F(TIphoneSessionTest, SameOutcomesAsTheSimulatedDevice)
{
    // Adds files to the same folder the simulator from SetUp serves.
    test::TDeviceTreeWriter device(FTemp.Sub("device"), true);
    device.WriteFile("iTunes_Control/Empty.mp3", "");
    device.WriteFileOfSize("iTunes_Control/OneMiB.mp3", 1024 * 1024, 3);
    device.WriteFileOfSize("DCIM/100APPLE/Été à Köln.JPG", 3000, 4);
    device.WriteFileOfSize("DCIM/100APPLE/IMG_0001.JPG", 2000, 5);
    device.WriteFile("outside.mp3", "outside");
    // Links out of the device's folder are never followed.
    test::TDeviceTreeWriter outside(FTemp.Sub("outside"), true);
    outside.WriteFileOfSize("IMG_0009.JPG", 1000, 6);
    // One link points at a single file outside the device folder, the other at a whole directory
    // outside it.
    fs::create_symlink(FTemp.Sub("outside/IMG_0009.JPG"), FTemp.Sub("device/DCIM/100APPLE/Link.JPG"));
    fs::create_symlink(FTemp.Sub("outside"), FTemp.Sub("device/DCIM/Linked"));

    ASSERT_TRUE(OpenSession()) << FSession->Log();
    fs::create_directories(FTemp.Sub("real"));
    const auto real = RunOperations(*FSession, FTemp.Sub("real"));
    // The real session and the API are released before the in-process simulated device runs.
    FSession.reset();
    FApi.reset();

    std::vector<TOutcome> simulated;
    {
        // The scope ends this session before the outcomes are compared.
        test::TSimSession sim(device.Root());
        ASSERT_TRUE(sim.Session->Connected());
        fs::create_directories(FTemp.Sub("sim"));
        simulated = RunOperations(*sim.Session, FTemp.Sub("sim"));
    }
    ASSERT_EQ(real.size(), simulated.size());
    for (std::size_t i = 0; i < real.size(); ++i)
        EXPECT_EQ(real[i], simulated[i]) << "operation " << i;
    // Operation 1 is the 1 MiB file, arriving whole.
    EXPECT_EQ(real[1].Bytes.size(), 1024U * 1024U);
    EXPECT_EQ(real[2].Log, "\r\nCopy fail: 8");
    // Out of the device's folder: refused, not read.
    EXPECT_EQ(real[4], (TOutcome{"copy 2", "\r\nCopy fail: 10", ""}));
    // Operations 6 and 7 are the links, and 8 is the camera roll; all three results are fixed as
    // well as equal to the simulated device's.
    EXPECT_EQ(real[6].Result, "copy 2");
    EXPECT_EQ(real[7].Result, "copy 2");
    EXPECT_EQ(real[8].Result, "camera roll 2");
}

TEST_F(TIphoneSessionTest, ReadErrorFailsTheCopyWithoutAPartialFile)
{
    ASSERT_TRUE(OpenSession()) << FSession->Log();
    // The fault triggers after 1 MiB of LONG has been read, so part of the file has already
    // reached the destination.
    FSim->Command("fault 1 read-error-after 1048576 LONG");
    const std::string dest = FTemp.Sub("out/long.m4a");
    fs::create_directories(FTemp.Sub("out"));
    EXPECT_EQ(FSession->CopyLocation(":iTunes_Control:Music:F00:LONG.m4a", dest), 2);
    EXPECT_NE(FSession->Log().find("Copy fail: 4"), std::string::npos) << FSession->Log();
    // The destination folder is empty, so neither the partial file nor any temporary file was
    // left.
    EXPECT_TRUE(test::ListNames(FTemp.Sub("out")).empty());
}

TEST_F(TIphoneSessionTest, NewSessionAfterALossServesTheDeviceAgain)
{
    ASSERT_TRUE(OpenSession()) << FSession->Log();
    EXPECT_EQ(FSim->Command("detach 1"), "detach 1");
    // The detach must produce a disconnect report before the session is dropped.
    ASSERT_TRUE(WaitForReport(false));
    EXPECT_FALSE(FSession->Connected());

    // The main window drops the lost session and makes a fresh one, which hears of the device
    // when it is plugged in again.
    FSession.reset();
    // A fresh recorder, so WaitForReport sees only the new session's reports.
    FRecorder = std::make_unique<test::TConnectRecorder>();
    FSession = std::make_unique<TIpodDevice>(FRecorder->Callback(), test::TestServices(FApi));
    EXPECT_FALSE(FSession->Connected());
    // The new session starts without the device and must hear of it only through the attach.
    EXPECT_EQ(FSim->Command("attach 1"), "attach 1");
    ASSERT_TRUE(WaitForReport(true)) << FSession->Log();
    const std::string dest = FTemp.Sub("again.m4a");
    EXPECT_EQ(FSession->CopyLocation(":iTunes_Control:Music:F00:LONG.m4a", dest), 0) << FSession->Log();
    EXPECT_TRUE(test::ReadFileText(dest) == FLarge);
}

TEST_F(TIphoneSessionTest, DeviceIsServedOnceTheUserHasPairedIt)
{
    // The device is unpaired before the session exists, so OpenSession waits in vain.
    FSim->Command("fault 1 unpaired on");
    EXPECT_FALSE(OpenSession());
    EXPECT_TRUE(FSession->IosDeviceWaiting());
    // The user taps "Trust" and pairs it; the device stays plugged in.
    EXPECT_EQ(FSim->Command("fault 1 unpaired off"), "fault 1 unpaired off");
    // Pairing while the device stays plugged in must bring a connect report with no replug.
    ASSERT_TRUE(WaitForReport(true)) << FSession->Log();
    EXPECT_FALSE(FSession->IosDeviceWaiting());
    EXPECT_EQ(FSession->DisplayName(), "Session iPhone");

    // Pairing again while it is served changes nothing.
    const std::size_t reports = FRecorder->Reports().size();
    // Toggling pairing while served must add no report, whether connect or disconnect.
    FSim->Command("fault 1 unpaired on");
    FSim->Command("fault 1 unpaired off");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(FRecorder->Reports().size(), reports);
    EXPECT_TRUE(FSession->Connected());
}

TEST_F(TIphoneSessionTest, QuickUnplugsAndReplugsLeaveTheSessionWorking)
{
    ASSERT_TRUE(OpenSession()) << FSession->Log();
    for (int i = 0; i < 8; ++i) {
        FSim->Command("detach 1");
        // Even passes pause 0, 10, 20 and 30 ms between detach and attach, and odd passes not at
        // all, so the detach and attach events arrive at different spacings.
        if (i % 2 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 5));
        FSim->Command("attach 1");
    }
    // The last report is a connect, and the session reads through it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Whatever order the reports arrived in, the last one must be a connect.
    ASSERT_TRUE(WaitForReport(true)) << FSession->Log();
    const std::string dest = FTemp.Sub("after.m4a");
    EXPECT_EQ(FSession->CopyLocation(":iTunes_Control:Music:F00:LONG.m4a", dest), 0) << FSession->Log();
    EXPECT_TRUE(test::ReadFileText(dest) == FLarge);
}

TEST_F(TIphoneSessionTest, UnpluggingAnotherIphoneLeavesTheServedOneAlone)
{
    ASSERT_TRUE(OpenSession()) << FSession->Log();
    test::TDeviceTreeWriter other(FTemp.Sub("other"), true);
    other.SetSimIdentity("Other iPhone", "0000OTHER");
    FSim->Command("add " + other.Root());
    FSim->Command("attach 2");
    FSim->Command("detach 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The other device's detach adds no disconnect report, and the served device keeps its id.
    EXPECT_EQ(FRecorder->Reports(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(FSession->Connected());
    EXPECT_EQ(FSession->DeviceId(), "0000SESSION");
    const std::string dest = FTemp.Sub("still.m4a");
    EXPECT_EQ(FSession->CopyLocation(":iTunes_Control:Music:F00:LONG.m4a", dest), 0) << FSession->Log();
}

TEST_F(TIphoneSessionTest, RefusedFileServiceIsNotReportedAsConnected)
{
    // With the file service refused, the device is not reported as connected.
    FSim->Command("fault 1 refuse-afc on");
    EXPECT_FALSE(OpenSession());
    EXPECT_FALSE(FSession->Connected());
    EXPECT_TRUE(FSession->IosDeviceWaiting());
    // Nothing was opened on the device.
    EXPECT_EQ(FSim->Count("open"), 0);
}

} // namespace
} // namespace melodrift
