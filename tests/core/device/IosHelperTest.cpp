// TIosHelper over the simulated device: how many connects and service starts a device gets,
// repeated and foreign notifications, and the AFC file, directory and value operations.
#include "DeviceKinds.h"

#include "core/device/IosHelper.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temp folder laid out as an iOS device, with one simulated device bound to
// it but not attached. The helper is built only when a test asks for one, and every connect or
// loss it reports is appended to FRecorder.
class TIosHelperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // true selects the iOS layout of the tree, the same flag TDeviceKindTest passes as
        // IsIos().
        FTree = std::make_unique<TDeviceTreeWriter>(FTemp.Sub("phone"), true);
        FTree->MakeSkeleton();
        FSim = std::make_shared<TSimulatedDevice>();
        // AddDevice only registers the device; nothing is notified until a test calls Attach, so a
        // helper can subscribe first.
        FDevice = FSim->AddDevice(FTree->Root(), "Anna's iPhone", "00008030-00AA");
        fs::create_directories(FTemp.Sub("out"));
    }
    // The helper reports a loss when destroyed, as the destroyed-helper test shows, so it is reset
    // here while FSim and FRecorder are still alive.
    void TearDown() override { FHelper.reset(); }

    // Without ALoaded the helper has no backend: the library is missing.
    TIosHelper& MakeHelper(bool ALoaded = true)
    {
        // A null backend is what makes Loaded() false; the callback ignores the sender and keeps
        // only the connected flag, in order.
        FHelper = std::make_unique<TIosHelper>(
            ALoaded ? FSim : nullptr, [this](TIosHelper* /*ASender*/, bool AConnected) { FRecorder.Record(AConnected); });
        return *FHelper;
    }
    // A new simulated device on the same folder, so that no earlier subscription hears it.
    void FreshSim(const TSimFaults& AFaults = TSimFaults{})
    {
        // Replacing the shared simulator drops this fixture's hold on the old one. Faults are set
        // before any Attach, so the very first connect and start already see them.
        FSim = std::make_shared<TSimulatedDevice>();
        FDevice = FSim->AddDevice(FTree->Root(), "Anna's iPhone", "00008030-00AA");
        FSim->SetFaults(FDevice, AFaults);
    }
    // A subscribed helper serving the attached device.
    TIosHelper& Serve()
    {
        // Subscribe must come before Attach: the attach notification is what drives the helper to
        // open the service, which IsServing then confirms synchronously.
        TIosHelper& helper = MakeHelper();
        EXPECT_TRUE(helper.Subscribe());
        FSim->Attach(FDevice);
        EXPECT_TRUE(helper.IsServing());
        return helper;
    }

    TTempDir FTemp;
    std::unique_ptr<TDeviceTreeWriter> FTree;
    std::shared_ptr<TSimulatedDevice> FSim;
    // 0 until SetUp registers the device.
    TDeviceRef FDevice = 0;
    TConnectRecorder FRecorder;
    std::unique_ptr<TIosHelper> FHelper;
};

// The first service start comes before any connect; each failed start is followed by up to three
// connects, for at most three starts and nine connects.
TEST_F(TIosHelperTest, OpenServicePassCounts)
{
    // Starts and Connects are the simulator's totals right after Attach, since each case begins on
    // a fresh simulator.
    struct TCase
    {
        const char* Name;
        TSimFaults Faults;
        bool Serving;
        int Starts;
        int Connects;
    };
    // Builds a fault set: refused service starts, failed connects, and an unpaired device.
    auto faults = [](int ARefusals, int AConnectFailures, bool AUnpaired) {
        TSimFaults f;
        f.ServiceRefusals = ARefusals;
        f.ConnectFailures = AConnectFailures;
        f.Unpaired = AUnpaired;
        return f;
    };
    // Worked rows: "two connect failures" is start (no connection yet), two failed connects, one
    // good connect, then a working start, giving 2 starts and 3 connects; "connects always fail"
    // is three rounds of start plus three failed connects, giving 3 starts and 9 connects, after
    // which the helper gives up.
    const TCase cases[] = {
        {"clean", faults(0, 0, false), true, 2, 1},
        {"one refusal", faults(1, 0, false), true, 3, 2},
        {"three refusals", faults(3, 0, false), false, 3, 3},
        {"many refusals", faults(50, 0, false), false, 3, 3},
        {"two connect failures", faults(0, 2, false), true, 2, 3},
        {"three connect failures", faults(0, 3, false), true, 3, 4},
        {"connects always fail", faults(0, 1000, false), false, 3, 9},
        {"unpaired", faults(0, 0, true), false, 3, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh simulator per case keeps the counters at zero and keeps the previous case's
        // helper from hearing this attach.
        FreshSim(c.Faults);
        TConnectRecorder recorder;
        FHelper = std::make_unique<TIosHelper>(
            FSim, [&recorder](TIosHelper* /*ASender*/, bool AConnected) { recorder.Record(AConnected); });
        ASSERT_TRUE(FHelper->Subscribe());
        FSim->Attach(FDevice);
        // Stats are read straight after Attach because the whole open runs inside the attach
        // notification.
        const TSimStats stats = FSim->Stats(FDevice);
        EXPECT_EQ(FHelper->IsServing(), c.Serving);
        // The device stays known even when no service could be opened; only IsServing and the
        // reports depend on success.
        EXPECT_TRUE(FHelper->HasDevice());
        EXPECT_EQ(stats.ServiceStarts, c.Starts);
        EXPECT_EQ(stats.Connects, c.Connects);
        // Nothing is reported for a device that could not be served.
        EXPECT_EQ(recorder.Reports(), c.Serving ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(FHelper->PathExists("/iTunes_Control"), c.Serving);
        // Reset before the next FreshSim so the next case starts with no subscribed helper.
        FHelper.reset();
    }
}

TEST_F(TIosHelperTest, UnpairedDeviceNeverConnectsTheSession)
{
    TSimFaults faults;
    faults.Unpaired = true;
    FSim->SetFaults(FDevice, faults);
    FSim->Attach(FDevice);
    TConnectRecorder recorder;
    // The session is created after the device is already attached and unpaired.
    TIpodDevice session(recorder.Callback(), TestServices(FSim));
    // A connected notification sent to the new session still does not connect it, so no session is
    // started on the simulated device.
    FSim->Notify(FDevice, cNotifyConnected);
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.IsIos());
    EXPECT_TRUE(recorder.Reports().empty());
    EXPECT_EQ(FSim->Stats(FDevice).SessionsStarted, 0);
}

// A forced reopen after a connection was open starts with connects; when every connect fails it
// gives up after one round of three, without a service start.
TEST_F(TIosHelperTest, ForcedReopenWithFailingConnects)
{
    TIosHelper& helper = Serve();
    const TSimStats before = FSim->Stats(FDevice);
    TSimFaults faults;
    faults.ConnectFailures = 1000;
    FSim->SetFaults(FDevice, faults);
    // The true argument forces a reopen; with a connection already open it begins with connects,
    // so only connects grow, by one round of three.
    EXPECT_FALSE(helper.OpenService("com.apple.afc", true));
    const TSimStats after = FSim->Stats(FDevice);
    EXPECT_EQ(after.Connects - before.Connects, 3);
    EXPECT_EQ(after.ServiceStarts, before.ServiceStarts);
    EXPECT_FALSE(helper.IsServing());

    // With no service left the next open starts at once; the failed connects ended the device
    // session, so that start is refused and one connect later the second start works.
    FSim->SetFaults(FDevice, TSimFaults{});
    // Two more starts and one more connect: the first start is refused because the failed connects
    // ended the device session.
    EXPECT_TRUE(helper.OpenService("com.apple.afc", true));
    EXPECT_TRUE(helper.IsServing());
    EXPECT_EQ(FSim->Stats(FDevice).ServiceStarts, after.ServiceStarts + 2);
    EXPECT_EQ(FSim->Stats(FDevice).Connects, after.Connects + 1);
}

TEST_F(TIosHelperTest, RepeatedConnectedNotificationsReuseTheConnection)
{
    TIosHelper& helper = Serve();
    const int starts = FSim->Stats(FDevice).ServiceStarts;
    // A repeated connected notification for the served device is reported again but reuses the
    // open service, as the unchanged start count below shows.
    FSim->Notify(FDevice, cNotifyConnected);
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, true}));

    // A second device plugged in waits: the open connection is kept, and the name read is
    // still the served device's, so that the files and the name shown belong together.
    std::string name;
    helper.GetDeviceName(name);
    // A second device on the same folder; attaching it yields another true report but no connect
    // or start for it.
    const TDeviceRef second = FSim->AddDevice(FTemp.Sub("phone"), "Other");
    FSim->Attach(second);
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(FSim->Stats(FDevice).ServiceStarts, starts);
    EXPECT_EQ(FSim->Stats(second).ServiceStarts, 0);
    EXPECT_EQ(FSim->Stats(second).Connects, 0);
    EXPECT_EQ(helper.Device(), FDevice);
    std::string nameAfter;
    helper.GetDeviceName(nameAfter);
    EXPECT_EQ(nameAfter, name);
    EXPECT_TRUE(helper.PathExists("/iTunes_Control/iTunes"));
    // The open service is reused: an upper-case name without forcing returns true with no new
    // start.
    EXPECT_TRUE(helper.OpenService("COM.APPLE.AFC", false));
    EXPECT_EQ(FSim->Stats(FDevice).ServiceStarts, starts);

    // Unplugging the waiting device leaves the served one alone.
    FSim->Detach(second);
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(helper.IsServing());
    EXPECT_TRUE(helper.PathExists("/iTunes_Control/iTunes"));
}

TEST_F(TIosHelperTest, AnyOtherKindIsGone)
{
    // Every kind other than the connected one, zero and the largest 32-bit value included, is
    // handled as the device going away.
    for (std::uint32_t kind : {cNotifyGone, 0u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(kind);
        FreshSim();
        // FRecorder spans all iterations, so only the reports added in this iteration are
        // compared.
        const auto before = static_cast<std::ptrdiff_t>(FRecorder.Reports().size());
        TIosHelper& helper = Serve();
        FSim->Notify(FDevice, kind);
        const std::vector<bool> reports = FRecorder.Reports();
        EXPECT_EQ(std::vector<bool>(reports.begin() + before, reports.end()),
                  (std::vector<bool>{true, false}));
        EXPECT_FALSE(helper.IsServing());
        EXPECT_FALSE(helper.HasDevice());
        EXPECT_FALSE(helper.PathExists("/iTunes_Control"));
        FHelper.reset();
    }
}

TEST_F(TIosHelperTest, DestroyedHelperReportsLossAndLaterNotificationsAreIgnored)
{
    Serve();
    // Destroying a serving helper reports false once and clears the current helper that
    // CurrentIosHelper returns.
    FHelper.reset();
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false}));
    EXPECT_EQ(CurrentIosHelper(), nullptr);
    // Both a simulator notification and a direct DeviceNotification call after that add no report.
    FSim->Notify(FDevice, cNotifyConnected);
    DeviceNotification(TDeviceNotification{FDevice, cNotifyGone});
    EXPECT_EQ(FRecorder.Reports(), (std::vector<bool>{true, false}));
}

TEST_F(TIosHelperTest, NotLoadedHelperDoesNothing)
{
    TIosHelper& helper = MakeHelper(false);
    EXPECT_FALSE(helper.Loaded());
    EXPECT_FALSE(helper.Subscribe());
    EXPECT_FALSE(helper.OpenService("com.apple.afc", false));
    EXPECT_FALSE(helper.PathExists("/"));
    TMemoryStream stream;
    EXPECT_FALSE(helper.ReadToStream("/iTunes_Control/iTunes/iTunesDB", stream));
    EXPECT_EQ(helper.FileKind("/"), TAfcFileKind::fkMissing);
    std::vector<std::string> list;
    helper.ListDir("/", TAfcFileKind::fkDirectory, list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(helper.GetDeviceValue("DeviceName"), "");
    // Zero subscribers shows that Subscribe never reached the simulator without a backend.
    EXPECT_EQ(FSim->SubscriberCount(), 0);
}

TEST_F(TIosHelperTest, FileKindsAndNonAsciiNames)
{
    // The literal is split so that the hex escapes stop before the letters c and d, which would
    // otherwise be read as further hex digits.
    const std::string unicode = "\xC3\x9Cn\xC3\xAF"
                                "c\xC3\xB8"
                                "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.m4a";
    FTree->WriteFile("Media/song.m4a", "song");
    FTree->WriteFile("Media/" + unicode, "unicode bytes");
    FTree->WriteFile("Media/Sub/deep.m4a", "deep");
    // A symlink is not followed: it and the FIFO below are both reported as fkOther.
    fs::create_symlink("song.m4a", FTree->Root() + "/Media/link.m4a");
    ASSERT_EQ(mkfifo((FTree->Root() + "/Media/pipe").c_str(), 0600), 0);
    TIosHelper& helper = Serve();

    struct TCase
    {
        std::string Path;
        TAfcFileKind Kind;
    };
    // A trailing slash still names the directory, and a path below a regular file is missing
    // rather than an error.
    const TCase cases[] = {
        {"/Media/song.m4a", TAfcFileKind::fkRegular},    {"/Media/" + unicode, TAfcFileKind::fkRegular},
        {"/Media/Sub", TAfcFileKind::fkDirectory},       {"/Media/Sub/", TAfcFileKind::fkDirectory},
        {"/Media/link.m4a", TAfcFileKind::fkOther},      {"/Media/pipe", TAfcFileKind::fkOther},
        {"/Media/missing.m4a", TAfcFileKind::fkMissing}, {"/Media/song.m4a/x", TAfcFileKind::fkMissing},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(helper.FileKind(c.Path), c.Kind) << c.Path;
    EXPECT_TRUE(helper.IsDirectory("/Media/Sub"));
    EXPECT_FALSE(helper.IsDirectory("/Media/song.m4a"));

    // ListDir appends to the vector, keeping "kept", and adds only entries of the requested kind,
    // so Sub, the link and the pipe are left out.
    std::vector<std::string> files{"kept"};
    helper.ListDir("/Media/", TAfcFileKind::fkRegular, files);
    EXPECT_EQ(files, (std::vector<std::string>{"kept", "song.m4a", unicode}));
    std::vector<std::string> others;
    helper.ListDir("/Media/", TAfcFileKind::fkOther, others);
    EXPECT_EQ(others, (std::vector<std::string>{"link.m4a", "pipe"}));
    std::vector<std::string> deep;
    // The deep listing holds full paths of regular files only, descending into Sub.
    helper.ListFilesDeep("/Media/", deep);
    EXPECT_EQ(deep,
              (std::vector<std::string>{"/Media/Sub/deep.m4a", "/Media/song.m4a", "/Media/" + unicode}));

    // 13 is the length of "unicode bytes".
    EXPECT_EQ(helper.FileSize("/Media/" + unicode), 13);
    EXPECT_TRUE(helper.CopyToLocal("/Media/" + unicode, FTemp.Sub("out/" + unicode)));
    EXPECT_EQ(ReadFileText(FTemp.Sub("out/" + unicode)), "unicode bytes");
}

TEST_F(TIosHelperTest, SizesAreSixtyFourBit)
{
    // 5 GiB plus 7 bytes, beyond any 32-bit size.
    const std::int64_t size = (std::int64_t{5} << 30) + 7;
    FTree->MakeFolder("Media");
    if (!MakeSparseFile(FTree->Root() + "/Media/big.m4v", size))
        GTEST_SKIP() << "no sparse files here";
    TIosHelper& helper = Serve();
    EXPECT_EQ(helper.FileSize("/Media/big.m4v"), size);
    // A missing file has size 0.
    EXPECT_EQ(helper.FileSize("/Media/missing"), 0);
}

TEST_F(TIosHelperTest, WholeFileReads)
{
    // 2.5 MiB, which is 2621440 bytes, is over the 1 MiB default buffer checked below, so the read
    // takes three pieces.
    const std::string data = PatternBytes((5 << 20) / 2, 9); // more than one copy buffer
    FTree->WriteFile("Media/long.bin", data);
    FTree->WriteFile("Media/small.bin", PatternBytes(1000, 4));
    TIosHelper& helper = Serve();
    EXPECT_EQ(helper.BufferSize(), 1048576u);

    TMemoryStream stream;
    ASSERT_TRUE(helper.ReadToStream("/Media/long.bin", stream));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size()), data);

    // With a 16-byte buffer the 1000-byte file arrives in 63 pieces and must still join up
    // exactly.
    helper.SetBufferSize(16);
    stream.Clear();
    ASSERT_TRUE(helper.ReadToStream("/Media/small.bin", stream));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size()),
              PatternBytes(1000, 4));
    // A zero buffer size is kept as set, yet the whole file is still read.
    helper.SetBufferSize(0);
    EXPECT_EQ(helper.BufferSize(), 0u);
    stream.Clear();
    EXPECT_TRUE(helper.ReadToStream("/Media/small.bin", stream));
    EXPECT_EQ(stream.Size(), 1000u);

    // A receiver that refuses the bytes ends the read as failed.
    int pieces = 0;
    // The sink accepts the first piece and refuses the second, so exactly two pieces are offered
    // and the read fails with an error code set.
    EXPECT_FALSE(
        helper.ReadToSink("/Media/long.bin", [&pieces](const void*, std::size_t) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2);
    EXPECT_NE(helper.LastError(), 0);

    stream.Clear();
    EXPECT_FALSE(helper.ReadToStream("/Media/missing.bin", stream));
    EXPECT_EQ(helper.LastError(), 8);

    TSimFaults faults;
    faults.ReadErrorAfter = 100;
    FSim->SetFaults(FDevice, faults);
    EXPECT_FALSE(helper.ReadToStream("/Media/small.bin", stream));
    EXPECT_EQ(helper.LastError(), 4);

    FSim->SetFaults(FDevice, TSimFaults{});
    // The false argument unplugs the device without sending the notification, so the helper still
    // believes it is serving when the read fails.
    FSim->Detach(FDevice, false); // unplugged; the notification has not come yet
    EXPECT_FALSE(helper.ReadToStream("/Media/small.bin", stream));
    EXPECT_NE(helper.LastError(), 0);
}

TEST_F(TIosHelperTest, PositionedReads)
{
    FTree->WriteFile("Photos/Thumbs/F1019_1.ithmb", PatternBytes(4096, 3));
    TIosHelper& helper = Serve();
    ASSERT_TRUE(helper.OpenFile("/Photos/Thumbs/F1019_1.ithmb"));
    const std::string pattern = PatternBytes(4096, 3);
    std::string buffer(200, '\0');
    // ReadAt takes the byte count, the buffer and the offset: 200 bytes from offset 1000.
    ASSERT_TRUE(helper.ReadAt(200, buffer.data(), 1000));
    EXPECT_EQ(buffer, pattern.substr(1000, 200));
    // 96 bytes from 4000 end exactly at the file's 4096 bytes.
    ASSERT_TRUE(helper.ReadAt(96, buffer.data(), 4000));
    EXPECT_EQ(buffer.substr(0, 96), pattern.substr(4000, 96));
    // A read is all or nothing: 200 bytes asked with 96 left fails.
    EXPECT_FALSE(helper.ReadAt(200, buffer.data(), 4000)); // only 96 bytes left
    EXPECT_FALSE(helper.ReadAt(10, buffer.data(), 10000)); // past the end

    TSimFaults faults;
    faults.SeekError = true;
    FSim->SetFaults(FDevice, faults);
    // The seek fault fails the read before any byte is read; ReadErrorAfter = 0 below fails the
    // first read itself.
    EXPECT_FALSE(helper.ReadAt(10, buffer.data(), 0));
    EXPECT_EQ(helper.LastError(), 20);
    faults = TSimFaults{};
    faults.ReadErrorAfter = 0;
    FSim->SetFaults(FDevice, faults);
    EXPECT_FALSE(helper.ReadAt(10, buffer.data(), 0));
    EXPECT_EQ(helper.LastError(), 4);

    FSim->SetFaults(FDevice, TSimFaults{});
    // After CloseFile no positioned read works until a file is opened again.
    helper.CloseFile();
    EXPECT_FALSE(helper.ReadAt(10, buffer.data(), 0));
    EXPECT_FALSE(helper.OpenFile("/Photos/Thumbs/missing.ithmb"));
}

TEST_F(TIosHelperTest, CopyToLocalNeverLeavesPartialFiles)
{
    FTree->WriteFile("Media/song.m4a", PatternBytes(5000, 2));
    TIosHelper& helper = Serve();
    const std::string dest = FTemp.Sub("out/song.m4a");
    TDeviceTreeWriter(FTemp.Sub("out"), false).WriteFile("song.m4a", "user file");

    // With replacing off an existing destination is refused with EEXIST and the user's file is
    // untouched; with it on, the copy replaces it.
    EXPECT_FALSE(helper.CopyToLocal("/Media/song.m4a", dest, false));
    EXPECT_EQ(helper.LastError(), EEXIST);
    EXPECT_EQ(ReadFileText(dest), "user file");
    EXPECT_TRUE(helper.CopyToLocal("/Media/song.m4a", dest, true));
    EXPECT_EQ(ReadFileText(dest), PatternBytes(5000, 2));

    EXPECT_FALSE(helper.CopyToLocal("/Media/missing.m4a", FTemp.Sub("out/missing.m4a")));
    TSimFaults faults;
    faults.ReadErrorAfter = 1000;
    FSim->SetFaults(FDevice, faults);
    // The read fault after 1000 of the 5000 bytes fails the copy, and no broken.m4a is left, as
    // the final listing checks.
    EXPECT_FALSE(helper.CopyToLocal("/Media/song.m4a", FTemp.Sub("out/broken.m4a")));
    EXPECT_EQ(helper.LastError(), 4);
    // A failed replacement keeps the old file.
    EXPECT_FALSE(helper.CopyToLocal("/Media/song.m4a", dest, true));
    EXPECT_EQ(ReadFileText(dest), PatternBytes(5000, 2));
    EXPECT_EQ(ListNames(FTemp.Sub("out")), std::vector<std::string>{"song.m4a"});
}

TEST_F(TIosHelperTest, ConvertPlist)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict><key>Name</key><string>Ringtone</string></dict></plist>\n";
    TDeviceTreeWriter out(FTemp.Sub("out"), false);
    TIosHelper& helper = Serve();

    // WriteFile returns the full path, used here as both source and destination, so the conversion
    // happens in place.
    const std::string binary = out.WriteFile("binary.plist", BinaryPlistFromXml(xml));
    std::string path = "stale";
    // The out parameter starts stale to show it is always overwritten: with the converted path on
    // success, with "" on failure.
    helper.ConvertPlist(binary, binary, path, true);
    EXPECT_EQ(path, binary);
    const std::string converted = ReadFileText(binary);
    EXPECT_EQ(converted.rfind("<?xml", 0), 0u) << converted;
    EXPECT_NE(converted.find("<key>Name</key>"), std::string::npos);
    EXPECT_NE(converted.find("<string>Ringtone</string>"), std::string::npos);

    const std::string plain = out.WriteFile("plain.plist", xml);
    // With the check on, a file that is already XML is left alone: the path is the source and the
    // destination is never written.
    helper.ConvertPlist(plain, FTemp.Sub("out/other.plist"), path, true);
    EXPECT_EQ(path, plain);
    EXPECT_EQ(ReadFileText(plain), xml);
    EXPECT_FALSE(fs::exists(FTemp.Sub("out/other.plist")));

    // A missing file and one with a binary-looking header that does not parse both give an empty
    // path.
    helper.ConvertPlist(FTemp.Sub("out/missing.plist"), FTemp.Sub("out/missing.plist"), path, true);
    EXPECT_EQ(path, "");
    const std::string broken = out.WriteFile("broken.plist", "bplist00 this is not a property list");
    helper.ConvertPlist(broken, broken, path, true);
    EXPECT_EQ(path, "");
    // Without the check the file is converted whatever it holds.
    helper.ConvertPlist(plain, FTemp.Sub("out/copy.plist"), path, false);
    EXPECT_EQ(path, FTemp.Sub("out/copy.plist"));
    EXPECT_NE(ReadFileText(path).find("<string>Ringtone</string>"), std::string::npos);
}

TEST_F(TIosHelperTest, DeviceValues)
{
    TIosHelper& helper = MakeHelper();
    // Before any device is attached every value read gives "".
    EXPECT_EQ(helper.GetDeviceValue("DeviceName"), ""); // no device yet
    ASSERT_TRUE(helper.Subscribe());
    FSim->Attach(FDevice);
    std::string name;
    helper.GetDeviceName(name);
    EXPECT_EQ(name, "Anna's iPhone");
    EXPECT_EQ(helper.GetDeviceValue("UniqueDeviceID"), "00008030-00AA");
    EXPECT_EQ(helper.GetDeviceValue("NoSuchKey"), "");
    FHelper.reset();

    TConnectRecorder recorder;
    TIpodDevice session(recorder.Callback(), TestServices(FSim));
    ASSERT_TRUE(session.IsIos());
    // The session's device id is the same UniqueDeviceID value the helper read above.
    EXPECT_EQ(session.DeviceId(), "00008030-00AA");
}

} // namespace
} // namespace melodrift::test
