// The backend over a scripted libimobiledevice: C functions with the library's signatures that
// keep their state here, bound by name through TImobileDeviceBackend::FromSymbols. They check
// what the backend hands them and count every object still alive, so that leaks, double frees
// and wrong handles show.

#include "platform/ImobileDeviceBackend.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace melodrift {
namespace {

// libimobiledevice's values as the scripted library answers them.
constexpr int cNoDevice = -3;           // IDEVICE_E_NO_DEVICE
constexpr int cPairingFailed = -4;      // LOCKDOWN_E_PAIRING_FAILED
constexpr int cNoRunningSession = -9;   // LOCKDOWN_E_NO_RUNNING_SESSION
constexpr int cMissingKey = -11;        // LOCKDOWN_E_MISSING_KEY
constexpr int cInvalidService = -27;    // LOCKDOWN_E_INVALID_SERVICE
constexpr int cInvalidPairRecord = -31; // LOCKDOWN_E_INVALID_PAIR_RECORD
constexpr int cAfcInvalidArg = 7;       // AFC_E_INVALID_ARG
constexpr int cAfcNotFound = 8;         // AFC_E_OBJECT_NOT_FOUND
constexpr int cAfcIoError = 20;         // AFC_E_IO_ERROR
constexpr int cEventAdd = 1;
constexpr int cEventRemove = 2;
constexpr int cEventPaired = 3;
constexpr int cUsb = 1;
constexpr int cNetwork = 2;

struct TFakeEvent
{
    int Event;
    const char* Udid;
    int ConnectionType;
};
using TFakeCallback = void (*)(const TFakeEvent*, void*);

struct TFakeObject
{
    std::string Kind; // "device", "lockdown", "session", "descriptor", "afc"
    std::string Udid;
};

struct TOpenFile
{
    std::string Path;
    std::size_t Position = 0;
};

// The whole scripted library in one struct, so that SetUp can reset every test's state, counters
// and handles by assigning a fresh one.
struct TFakeLibrary
{
    // UDIDs that DeviceNew accepts and that EventUnsubscribe reports as removed; emitting an add
    // event does not insert into this set.
    std::set<std::string> Attached;
    // Drives the handshake and pair validation. When false, LockdownNewWithHandshake gives no
    // client and ValidatePair answers cInvalidPairRecord.
    bool Paired = true;
    // Set after a file is open, so that only FileRead fails and the open itself still succeeds.
    bool FailReads = false;
    // Path to contents. GetFileInfo reports the size as the string length, and FileRead serves
    // these bytes.
    std::map<std::string, std::string> Files;
    // Directory entries without "." and "..", which ReadDirectory adds in front.
    std::map<std::string, std::vector<std::string>> Dirs;

    // Owns every object handed out, keyed by the address used as its handle. Release erases the
    // entry, so an empty map at TearDown means every handle was freed exactly once.
    std::map<void*, std::unique_ptr<TFakeObject>> Live;
    // Lists from MakeList that DictionaryFree has not yet taken back.
    std::set<char**> LiveLists;
    // Any nonzero count fails TearDown. Alive and DictionaryFree increment it on every check that
    // misses.
    int BadCalls = 0; // frees of unknown objects, calls on dead ones

    // The single library subscription. EventUnsubscribe clears it after its farewell removals, and
    // Emit asserts that it is set.
    TFakeCallback Callback = nullptr;
    void* UserData = nullptr;
    // Counted so tests can prove that several backend subscribers share one library subscription.
    int Subscribes = 0;
    int Unsubscribes = 0;
    // The last options, open mode and whence the backend passed, kept so tests can check its
    // mapping; -1 means not yet called.
    int LastLookup = -1;
    int LastOpenMode = -1;
    int LastWhence = -1;
    // Keyed by AFC handle. Closing erases the entry, so a read or seek after close misses here and
    // fails.
    std::map<std::uint64_t, TOpenFile> OpenFiles;
    // Handles grow from here and are never reused within a test, so a stale handle cannot alias a
    // new file.
    std::uint64_t NextHandle = 0x51;
};

// The C callbacks carry no context, so all of them reach one process-wide instance; SetUp must
// reset it before each test.
TFakeLibrary& Fake()
{
    static TFakeLibrary library;
    return library;
}

// Returns the object's address as an opaque handle and keeps ownership in Live until Release
// erases it.
void* Make(const std::string& AKind, const std::string& AUdid = {})
{
    auto object = std::make_unique<TFakeObject>();
    object->Kind = AKind;
    object->Udid = AUdid;
    void* address = object.get();
    Fake().Live.emplace(address, std::move(object));
    return address;
}

// Kind is matched as a prefix, since rfind(AKind, 0) is 0 only at the start. For example,
// "lockdown-session" passes a check for "lockdown", but "device" fails it. A miss counts a bad
// call and returns null.
TFakeObject* Alive(void* AObject, const std::string& AKind)
{
    const auto found = Fake().Live.find(AObject);
    if (found == Fake().Live.end() || found->second->Kind.rfind(AKind, 0) != 0) {
        ++Fake().BadCalls;
        return nullptr;
    }
    return found->second.get();
}

// A second free of the same address misses in Alive, returns -1 and counts a bad call. Erasing the
// entry destroys the object, so its address may later be reused by Make.
int Release(void* AObject, const std::string& AKind)
{
    if (Alive(AObject, AKind) == nullptr)
        return -1;
    Fake().Live.erase(AObject);
    return 0;
}

// Builds a NULL-terminated array as the AFC calls return it. calloc zeroes one extra slot, so 4
// items get 5 slots with the last one null. The list is registered so that DictionaryFree can
// refuse lists it never made.
char** MakeList(const std::vector<std::string>& AItems)
{
    auto** list = static_cast<char**>(std::calloc(AItems.size() + 1, sizeof(char*)));
    for (std::size_t i = 0; i < AItems.size(); ++i)
        list[i] = strdup(AItems[i].c_str());
    Fake().LiveLists.insert(list);
    return list;
}

// Calls the backend's callback synchronously on the test thread. The event and its UDID pointer
// live only for this call, so the backend must copy anything it keeps. ASSERT_NE here returns from
// Emit only; it does not stop the test.
void Emit(int AEvent, const char* AUdid, int AConnectionType)
{
    ASSERT_NE(Fake().Callback, nullptr);
    const TFakeEvent event{AEvent, AUdid, AConnectionType};
    Fake().Callback(&event, Fake().UserData);
}

// --- the scripted C API --------------------------------------------------------------------

int EventSubscribe(TFakeCallback ACallback, void* AUserData)
{
    ++Fake().Subscribes;
    Fake().Callback = ACallback;
    Fake().UserData = AUserData;
    return 0;
}

// As libusbmuxd does: the subscriber hears every attached device go as it leaves.
int EventUnsubscribe()
{
    ++Fake().Unsubscribes;
    for (const auto& udid : Fake().Attached)
        Emit(cEventRemove, udid.c_str(), cUsb);
    Fake().Callback = nullptr;
    return 0;
}

int DeviceNew(void** ADevice, const char* AUdid, int AOptions)
{
    // Recorded before the UDID check, so a failed lookup still shows the options used.
    Fake().LastLookup = AOptions;
    // A null or unattached UDID returns cNoDevice and leaves *ADevice untouched.
    if (AUdid == nullptr || Fake().Attached.count(AUdid) == 0)
        return cNoDevice;
    *ADevice = Make("device", AUdid);
    return 0;
}

int DeviceFree(void* ADevice)
{
    return Release(ADevice, "device");
}

// A plain client of kind "lockdown". StartService refuses it with cNoRunningSession.
int LockdownNew(void* ADevice, void** AClient, const char* ALabel)
{
    if (Alive(ADevice, "device") == nullptr || ALabel == nullptr)
        return -1;
    *AClient = Make("lockdown");
    return 0;
}

// When unpaired, no client is created at all, so the backend has nothing to free after
// cPairingFailed.
int LockdownNewWithHandshake(void* ADevice, void** AClient, const char* ALabel)
{
    if (Alive(ADevice, "device") == nullptr || ALabel == nullptr)
        return -1;
    if (!Fake().Paired)
        return cPairingFailed;
    *AClient = Make("lockdown-session");
    return 0;
}

int LockdownFree(void* AClient)
{
    return Release(AClient, "lockdown");
}

// The backend must pass a null pair record; anything else counts as a wrong call and returns -1.
int ValidatePair(void* AClient, void* ARecord)
{
    if (Alive(AClient, "lockdown") == nullptr || ARecord != nullptr)
        return -1;
    return Fake().Paired ? 0 : cInvalidPairRecord;
}

// Checks run in order: a dead client gives -1, a plain client gives cNoRunningSession, and any
// service other than AFC gives cInvalidService. A descriptor is created only when all three pass.
int StartService(void* AClient, const char* AName, void** ADescriptor)
{
    const TFakeObject* client = Alive(AClient, "lockdown");
    if (client == nullptr)
        return -1;
    if (client->Kind != "lockdown-session")
        return cNoRunningSession;
    if (std::strcmp(AName, "com.apple.afc") != 0)
        return cInvalidService;
    *ADescriptor = Make("descriptor");
    return 0;
}

int DescriptorFree(void* ADescriptor)
{
    return Release(ADescriptor, "descriptor");
}

// Only the default domain (null) is accepted. DeviceName yields a string node and BuildCount an
// unsigned node, so the backend's check for string type can be exercised; any other key gives
// cMissingKey. The plist node is not tracked in Live.
int GetValue(void* AClient, const char* ADomain, const char* AKey, void** ANode)
{
    if (Alive(AClient, "lockdown") == nullptr || ADomain != nullptr)
        return -1;
    if (std::strcmp(AKey, "DeviceName") == 0)
        *ANode = plist_new_string("Anna's iPhone");
    else if (std::strcmp(AKey, "BuildCount") == 0)
        *ANode = plist_new_uint(7);
    else
        return cMissingKey;
    return 0;
}

// Needs both a live device and a live descriptor. A freed descriptor gives cAfcInvalidArg.
int AfcNew(void* ADevice, void* ADescriptor, void** AAfc)
{
    if (Alive(ADevice, "device") == nullptr || Alive(ADescriptor, "descriptor") == nullptr)
        return cAfcInvalidArg;
    *AAfc = Make("afc");
    return 0;
}

int AfcFree(void* AAfc)
{
    return Release(AAfc, "afc");
}

// Files are looked up before directories. A file's info alternates keys and values; for the
// 11-byte "hello world" it is st_size, "11", st_ifmt, S_IFREG.
int GetFileInfo(void* AAfc, const char* APath, char*** AInfo)
{
    if (Alive(AAfc, "afc") == nullptr)
        return cAfcInvalidArg;
    const auto file = Fake().Files.find(APath);
    if (file != Fake().Files.end()) {
        *AInfo = MakeList({"st_size", std::to_string(file->second.size()), "st_ifmt", "S_IFREG"});
        return 0;
    }
    if (Fake().Dirs.count(APath) != 0) {
        *AInfo = MakeList({"st_ifmt", "S_IFDIR"});
        return 0;
    }
    return cAfcNotFound;
}

// "." and ".." are prepended, so the two-entry /DCIM reads back as four names.
int ReadDirectory(void* AAfc, const char* APath, char*** AList)
{
    if (Alive(AAfc, "afc") == nullptr)
        return cAfcInvalidArg;
    const auto dir = Fake().Dirs.find(APath);
    if (dir == Fake().Dirs.end())
        return cAfcNotFound;
    std::vector<std::string> names{".", ".."};
    names.insert(names.end(), dir->second.begin(), dir->second.end());
    *AList = MakeList(names);
    return 0;
}

// Erasing from LiveLists first means a list freed twice, or one not made by MakeList, is rejected
// and counted before any memory is touched.
int DictionaryFree(char** AList)
{
    if (Fake().LiveLists.erase(AList) == 0) {
        ++Fake().BadCalls;
        return cAfcInvalidArg;
    }
    for (char** item = AList; *item != nullptr; ++item)
        std::free(*item);
    std::free(AList);
    return 0;
}

int FileOpen(void* AAfc, const char* APath, int AMode, std::uint64_t* AHandle)
{
    if (Alive(AAfc, "afc") == nullptr)
        return cAfcInvalidArg;
    // Recorded before the path check, so even an open of a missing path shows which mode the
    // backend mapped to.
    Fake().LastOpenMode = AMode;
    if (Fake().Files.count(APath) == 0)
        return cAfcNotFound;
    *AHandle = Fake().NextHandle++;
    Fake().OpenFiles[*AHandle] = TOpenFile{APath, 0};
    return 0;
}

// *ARead is zeroed first, so every failure path reports 0 bytes.
int FileRead(void* AAfc, std::uint64_t AHandle, char* AData, std::uint32_t ALength, std::uint32_t* ARead)
{
    *ARead = 0;
    const auto open = Fake().OpenFiles.find(AHandle);
    if (Alive(AAfc, "afc") == nullptr || open == Fake().OpenFiles.end())
        return cAfcInvalidArg;
    if (Fake().FailReads)
        return cAfcIoError;
    const std::string& data = Fake().Files[open->second.Path];
    // The min keeps a position beyond the end from underflowing. For example, with 11 bytes at
    // position 6 and ALength 64, left is 5 and count is 5; the position then becomes 11, and the
    // next read copies 0 bytes.
    const std::size_t left = data.size() - std::min(data.size(), open->second.Position);
    const std::size_t count = std::min<std::size_t>(left, ALength);
    std::memcpy(AData, data.data() + open->second.Position, count);
    open->second.Position += count;
    *ARead = static_cast<std::uint32_t>(count);
    return 0;
}

// Whence is only recorded. The position is always set to AOffset as an absolute offset, and
// negative offsets are rejected.
int FileSeek(void* AAfc, std::uint64_t AHandle, std::int64_t AOffset, int AWhence)
{
    const auto open = Fake().OpenFiles.find(AHandle);
    if (Alive(AAfc, "afc") == nullptr || open == Fake().OpenFiles.end() || AOffset < 0)
        return cAfcInvalidArg;
    Fake().LastWhence = AWhence;
    open->second.Position = static_cast<std::size_t>(AOffset);
    return 0;
}

int FileClose(void* AAfc, std::uint64_t AHandle)
{
    // erase returns 0 for an unknown handle, so a second close of the same handle fails with
    // cAfcInvalidArg.
    if (Alive(AAfc, "afc") == nullptr || Fake().OpenFiles.erase(AHandle) == 0)
        return cAfcInvalidArg;
    return 0;
}

// Copies the function pointer's bits into a void*, the form a symbol lookup returns. The
// static_assert stops compilation where the two sizes differ.
template <typename TFn> void* Address(TFn AFunction)
{
    static_assert(sizeof(TFn) == sizeof(void*));
    void* address = nullptr;
    std::memcpy(&address, &AFunction, sizeof(address));
    return address;
}

// The C names the backend asks for, mapped to the scripted functions. EveryFunctionIsRequired
// withholds each entry in turn.
const std::map<std::string, void*>& Symbols()
{
    static const std::map<std::string, void*> cSymbols = {
        {"idevice_event_subscribe", Address(&EventSubscribe)},
        {"idevice_event_unsubscribe", Address(&EventUnsubscribe)},
        {"idevice_new_with_options", Address(&DeviceNew)},
        {"idevice_free", Address(&DeviceFree)},
        {"lockdownd_client_new", Address(&LockdownNew)},
        {"lockdownd_client_new_with_handshake", Address(&LockdownNewWithHandshake)},
        {"lockdownd_client_free", Address(&LockdownFree)},
        {"lockdownd_validate_pair", Address(&ValidatePair)},
        {"lockdownd_start_service", Address(&StartService)},
        {"lockdownd_service_descriptor_free", Address(&DescriptorFree)},
        {"lockdownd_get_value", Address(&GetValue)},
        {"afc_client_new", Address(&AfcNew)},
        {"afc_client_free", Address(&AfcFree)},
        {"afc_get_file_info", Address(&GetFileInfo)},
        {"afc_read_directory", Address(&ReadDirectory)},
        {"afc_dictionary_free", Address(&DictionaryFree)},
        {"afc_file_open", Address(&FileOpen)},
        {"afc_file_read", Address(&FileRead)},
        {"afc_file_seek", Address(&FileSeek)},
        {"afc_file_close", Address(&FileClose)},
    };
    return cSymbols;
}

// An unknown name gives nullptr, the way a failed symbol lookup does.
void* Lookup(const char* AName)
{
    const auto found = Symbols().find(AName);
    return found == Symbols().end() ? nullptr : found->second;
}

class TImobileDeviceMappingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears live objects, lists, the callback and counters left over from an earlier test
        // before the new backend binds.
        Fake() = TFakeLibrary();
        Fake().Attached = {"udid-anna"};
        Fake().Files["/iTunes_Control/iTunes/Info.plist"] = "hello world";
        Fake().Dirs["/DCIM"] = {"100APPLE", "101APPLE"};
        FBackend = TImobileDeviceBackend::FromSymbols(&Lookup);
        ASSERT_NE(FBackend, nullptr);
    }

    void TearDown() override
    {
        // The backend is destroyed first, so whatever its destructor frees is already released
        // when the leak and bad-call checks run.
        FBackend.reset();
        EXPECT_TRUE(Fake().Live.empty()) << Fake().Live.size() << " library objects were never freed";
        EXPECT_TRUE(Fake().LiveLists.empty()) << "a file info or directory list was never freed";
        EXPECT_EQ(Fake().BadCalls, 0) << "a call reached the library with a freed or foreign object";
    }

    // Subscribes and attaches "udid-anna"; its device ref.
    TDeviceRef Attach()
    {
        // This is EXPECT rather than ASSERT because the helper returns a value. If no event
        // arrives, 0 is returned, and callers catch it with ASSERT_NE.
        EXPECT_EQ(FBackend->NotificationSubscribe(
                      [this](const TDeviceNotification& AEvent) { FEvents.push_back(AEvent); }),
                  0);
        Emit(cEventAdd, "udid-anna", cUsb);
        return FEvents.empty() ? 0 : FEvents.back().Device;
    }

    // Connected, in a session, the AFC service started and a connection open.
    TAfcRef OpenAfc(TDeviceRef ADevice)
    {
        // The order matters. StartService needs the handshake client from DeviceStartSession,
        // because a plain client is refused with cNoRunningSession.
        EXPECT_EQ(FBackend->DeviceConnect(ADevice), 0);
        EXPECT_EQ(FBackend->DeviceStartSession(ADevice), 0);
        TServiceRef service = 0;
        EXPECT_EQ(FBackend->DeviceStartService(ADevice, "com.apple.afc", service), 0);
        TAfcRef afc = 0;
        EXPECT_EQ(FBackend->AfcConnectionOpen(service, afc), 0);
        return afc;
    }

    std::shared_ptr<TImobileDeviceBackend> FBackend;
    std::vector<TDeviceNotification> FEvents;
};

// Each loop pass hides exactly one symbol. FromSymbols must return null every time, so no function
// may be treated as optional.
TEST_F(TImobileDeviceMappingTest, EveryFunctionIsRequired)
{
    for (const auto& entry : Symbols()) {
        const std::string& name = entry.first;
        const auto backend = TImobileDeviceBackend::FromSymbols(
            [&name](const char* AName) { return name == AName ? nullptr : Lookup(AName); });
        EXPECT_EQ(backend, nullptr) << "loads without " << name;
    }
}

TEST_F(TImobileDeviceMappingTest, NotificationsFanOutToEverySubscriberWithStableRefs)
{
    std::vector<TDeviceNotification> first;
    std::vector<TDeviceNotification> second;
    ASSERT_EQ(
        FBackend->NotificationSubscribe([&](const TDeviceNotification& AEvent) { first.push_back(AEvent); }),
        0);
    Emit(cEventAdd, "udid-anna", cUsb);
    // A network-connected device produces no notification, and neither does a pairing event for a
    // UDID that was never added.
    Emit(cEventAdd, "udid-wifi", cNetwork); // served over USB only
    Emit(cEventPaired, "udid-stranger", cUsb); // a pairing of a device not attached: nothing
    ASSERT_EQ(first.size(), 1u);
    const TDeviceRef anna = first[0].Device;
    EXPECT_NE(anna, 0u);
    EXPECT_EQ(first[0].Kind, cNotifyConnected);

    // A second subscription shares the library's one and hears of the device attached already.
    ASSERT_EQ(
        FBackend->NotificationSubscribe([&](const TDeviceNotification& AEvent) { second.push_back(AEvent); }),
        0);
    // Still one library subscription. The second subscriber gets a synchronous replay of the
    // device already attached, while the first hears nothing new.
    EXPECT_EQ(Fake().Subscribes, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Device, anna);
    EXPECT_EQ(second[0].Kind, cNotifyConnected);
    EXPECT_EQ(first.size(), 1u);

    Emit(cEventRemove, "udid-anna", cUsb);
    Emit(cEventAdd, "udid-anna", cUsb);
    Emit(cEventAdd, "udid-bob", cUsb);
    // Each list now holds four events: the first connect (only the first subscriber's copy
    // predates the second subscription), then gone, connect and the new device's connect.
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(first[i].Device, second[i].Device);
        EXPECT_EQ(first[i].Kind, second[i].Kind);
    }
    EXPECT_EQ(first[1].Kind, cNotifyGone);
    EXPECT_EQ(first[1].Device, anna);
    EXPECT_EQ(first[2].Device, anna); // the same device again, the same ref
    EXPECT_NE(first[3].Device, anna);
    EXPECT_NE(first[3].Device, 0u);

    // A third subscriber after the removal hears only of devices attached now.
    std::vector<TDeviceNotification> third;
    // The second device is removed before the third subscription, so the replay to the third
    // subscriber contains only the device still attached.
    Emit(cEventRemove, "udid-bob", cUsb);
    ASSERT_EQ(
        FBackend->NotificationSubscribe([&](const TDeviceNotification& AEvent) { third.push_back(AEvent); }),
        0);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].Device, anna);

    // Going away, the backend unsubscribes and does not pass on libusbmuxd's farewell removals.
    const std::size_t heard = first.size();
    // Two UDIDs are now attached, so EventUnsubscribe emits two removals during reset. The
    // unchanged count proves the backend passes neither of them on.
    Fake().Attached.insert("udid-bob");
    FBackend.reset();
    EXPECT_EQ(Fake().Unsubscribes, 1);
    EXPECT_EQ(first.size(), heard);
}

TEST_F(TImobileDeviceMappingTest, PairingOfAnAttachedDeviceReportsItConnectedAgain)
{
    std::vector<TDeviceNotification> heard;
    ASSERT_EQ(
        FBackend->NotificationSubscribe([&](const TDeviceNotification& AEvent) { heard.push_back(AEvent); }), 0);
    Emit(cEventAdd, "udid-anna", cUsb);
    Emit(cEventPaired, "udid-anna", cUsb);
    ASSERT_EQ(heard.size(), 2u);
    // A pairing of an attached device repeats the connect with the same ref.
    EXPECT_EQ(heard[1].Device, heard[0].Device);
    EXPECT_EQ(heard[1].Kind, cNotifyConnected);
    // Once it is gone, a late pairing report does not bring it back.
    Emit(cEventRemove, "udid-anna", cUsb);
    Emit(cEventPaired, "udid-anna", cUsb);
    // Only the removal is added; the later pairing event for a device already gone produces
    // nothing.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2].Kind, cNotifyGone);
}

TEST_F(TImobileDeviceMappingTest, SessionServiceValuesAndFilesOfAPairedDevice)
{
    const TDeviceRef device = Attach();
    ASSERT_NE(device, 0u);
    ASSERT_EQ(FBackend->DeviceConnect(device), 0);
    // Checks the options value DeviceConnect passes to DeviceNew.
    EXPECT_EQ(Fake().LastLookup, 2); // USB lookup only
    EXPECT_EQ(FBackend->DeviceIsPaired(device), 1);
    EXPECT_EQ(FBackend->DeviceValidatePairing(device), 0);
    ASSERT_EQ(FBackend->DeviceStartSession(device), 0);

    TServiceRef service = 0;
    // The library's code passes through unchanged, and the failed call leaves the out ref at 0.
    EXPECT_EQ(FBackend->DeviceStartService(device, "com.apple.mobile.nope", service), cInvalidService);
    EXPECT_EQ(service, 0u);
    ASSERT_EQ(FBackend->DeviceStartService(device, "com.apple.afc", service), 0);
    EXPECT_NE(service, 0u);

    std::string value;
    EXPECT_TRUE(FBackend->DeviceCopyValue(device, "DeviceName", value));
    EXPECT_EQ(value, "Anna's iPhone");
    // The node for BuildCount is not a string, so DeviceCopyValue answers false even though the
    // library call itself succeeded.
    EXPECT_FALSE(FBackend->DeviceCopyValue(device, "BuildCount", value)); // not a string
    EXPECT_FALSE(FBackend->DeviceCopyValue(device, "NoSuchKey", value));
    FBackend->DeviceStopSession(device);
    value.clear();
    EXPECT_TRUE(FBackend->DeviceCopyValue(device, "DeviceName", value)); // through a plain client
    EXPECT_EQ(value, "Anna's iPhone");

    TAfcRef afc = 0;
    // The service ref obtained before DeviceStopSession still opens an AFC connection.
    ASSERT_EQ(FBackend->AfcConnectionOpen(service, afc), 0);

    TDictRef dict = 0;
    ASSERT_EQ(FBackend->AfcFileInfoOpen(afc, "/iTunes_Control/iTunes/Info.plist", dict), 0);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string key;
    bool hasPair = false;
    // Pairs come back in list order until hasPair is false. Reading again at the end keeps
    // returning 0 with no pair.
    while (FBackend->AfcKeyValueRead(dict, key, value, hasPair) == 0 && hasPair)
        pairs.emplace_back(key, value);
    EXPECT_EQ(pairs,
              (std::vector<std::pair<std::string, std::string>>{{"st_size", "11"}, {"st_ifmt", "S_IFREG"}}));
    EXPECT_EQ(FBackend->AfcKeyValueRead(dict, key, value, hasPair), 0); // stays at the end
    EXPECT_FALSE(hasPair);
    FBackend->AfcKeyValueClose(dict);
    // After close the ref is unknown to the backend, and it answers without calling the library.
    EXPECT_EQ(FBackend->AfcKeyValueRead(dict, key, value, hasPair), cImobileBadHandle);
    EXPECT_EQ(FBackend->AfcFileInfoOpen(afc, "/missing", dict), cAfcNotFound);
    EXPECT_EQ(dict, 0u);

    TDirRef dir = 0;
    ASSERT_EQ(FBackend->AfcDirectoryOpen(afc, "/DCIM", dir), 0);
    std::vector<std::string> names;
    std::string name;
    bool hasName = false;
    while (FBackend->AfcDirectoryRead(afc, dir, name, hasName) == 0 && hasName)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "100APPLE", "101APPLE"}));
    // Refs are checked per kind: a foreign AFC ref is refused, and a directory ref is not accepted
    // where a dict ref is expected.
    EXPECT_EQ(FBackend->AfcDirectoryRead(afc + 1000, dir, name, hasName), cImobileBadHandle);
    EXPECT_EQ(FBackend->AfcKeyValueRead(dir, key, value, hasPair), cImobileBadHandle); // not a dict
    FBackend->AfcDirectoryClose(afc, dir);
    EXPECT_EQ(FBackend->AfcDirectoryOpen(afc, "/missing", dir), cAfcNotFound);

    // Both of the program's modes open the file read-only.
    for (const std::uint64_t mode : {cAfcModeRead, cAfcModeRandom}) {
        TFileRef file = 0;
        Fake().LastOpenMode = -1;
        ASSERT_EQ(FBackend->AfcFileRefOpen(afc, "/iTunes_Control/iTunes/Info.plist", mode, file), 0);
        // Both program modes must map to the same library open mode.
        EXPECT_EQ(Fake().LastOpenMode, 1);
        char buffer[64] = {};
        std::uint32_t length = 5;
        ASSERT_EQ(FBackend->AfcFileRefRead(afc, file, buffer, length), 0);
        EXPECT_EQ(std::string(buffer, length), "hello");
        // Position 6 in "hello world" is the "w", so the next read with a 64-byte buffer returns
        // the remaining 5 bytes, "world".
        ASSERT_EQ(FBackend->AfcFileRefSeek(afc, file, 6), 0);
        EXPECT_EQ(Fake().LastWhence, SEEK_SET);
        length = sizeof(buffer);
        ASSERT_EQ(FBackend->AfcFileRefRead(afc, file, buffer, length), 0);
        EXPECT_EQ(std::string(buffer, length), "world");
        length = sizeof(buffer);
        ASSERT_EQ(FBackend->AfcFileRefRead(afc, file, buffer, length), 0);
        EXPECT_EQ(length, 0u); // the end of the file
        // A foreign AFC ref is refused even though the file handle is valid. After close, both
        // read and close fail.
        EXPECT_EQ(FBackend->AfcFileRefRead(afc + 1000, file, buffer, length), cImobileBadHandle);
        EXPECT_EQ(FBackend->AfcFileRefClose(afc, file), 0);
        length = sizeof(buffer);
        EXPECT_EQ(FBackend->AfcFileRefRead(afc, file, buffer, length), cImobileBadHandle);
        EXPECT_EQ(FBackend->AfcFileRefClose(afc, file), cImobileBadHandle);
    }
    TFileRef missing = 0;
    EXPECT_EQ(FBackend->AfcFileRefOpen(afc, "/missing", cAfcModeRead, missing), cAfcNotFound);

    EXPECT_EQ(FBackend->AfcConnectionClose(afc), 0);
    EXPECT_EQ(FBackend->AfcConnectionClose(afc), cImobileBadHandle);
    FBackend->DeviceDisconnect(device);
    // The disconnect freed the device and its lockdown client, and the AFC connection was already
    // closed.
    EXPECT_EQ(Fake().Live.size(), 0u);
}

TEST_F(TImobileDeviceMappingTest, LibraryErrorsPassThroughAsTheyAre)
{
    // Set before Attach, so the connect, pairing check and session all run against an unpaired
    // device.
    Fake().Paired = false;
    const TDeviceRef device = Attach();
    ASSERT_EQ(FBackend->DeviceConnect(device), 0);
    EXPECT_EQ(FBackend->DeviceIsPaired(device), 0);
    // Each library code reaches the caller unchanged: cInvalidPairRecord from validation and
    // cPairingFailed from the handshake.
    EXPECT_EQ(FBackend->DeviceValidatePairing(device), cInvalidPairRecord);
    EXPECT_EQ(FBackend->DeviceStartSession(device), cPairingFailed);
    // The refused handshake leaves the plain client: values read, services refused by lockdown.
    std::string value;
    EXPECT_TRUE(FBackend->DeviceCopyValue(device, "DeviceName", value));
    TServiceRef service = 0;
    EXPECT_EQ(FBackend->DeviceStartService(device, "com.apple.afc", service), cNoRunningSession);

    // A device that left before the connect.
    Emit(cEventAdd, "udid-gone", cUsb);
    const TDeviceRef gone = FEvents.back().Device;
    EXPECT_EQ(FBackend->DeviceConnect(gone), cNoDevice);
    // With no connected device, IsPaired answers 0 and value reads fail, and no library object is
    // touched.
    EXPECT_EQ(FBackend->DeviceIsPaired(gone), 0);
    EXPECT_FALSE(FBackend->DeviceCopyValue(gone, "DeviceName", value));

    // Pairing is restored; OpenAfc connects again from the start and this time gets a session.
    Fake().Paired = true;
    const TAfcRef afc = OpenAfc(device);
    TFileRef file = 0;
    ASSERT_EQ(FBackend->AfcFileRefOpen(afc, "/iTunes_Control/iTunes/Info.plist", cAfcModeRead, file), 0);
    Fake().FailReads = true;
    char buffer[8];
    std::uint32_t length = sizeof(buffer);
    EXPECT_EQ(FBackend->AfcFileRefRead(afc, file, buffer, length), cAfcIoError);
    // The failed read leaves length at 0, as FileRead set it, while the code itself passes
    // through.
    EXPECT_EQ(length, 0u);
}

TEST_F(TImobileDeviceMappingTest, DisconnectAndReconnectFreeWhatTheDeviceStillHeld)
{
    const TDeviceRef device = Attach();
    TAfcRef afc = OpenAfc(device);
    TFileRef file = 0;
    ASSERT_EQ(FBackend->AfcFileRefOpen(afc, "/iTunes_Control/iTunes/Info.plist", cAfcModeRead, file), 0);
    TDirRef dir = 0;
    ASSERT_EQ(FBackend->AfcDirectoryOpen(afc, "/DCIM", dir), 0);

    // A second connect starts again: the first visit's connection, service and file are gone.
    ASSERT_EQ(FBackend->DeviceConnect(device), 0);
    EXPECT_EQ(Fake().Live.size(), 2u); // the new device and its lockdown client
    char buffer[8];
    std::uint32_t length = sizeof(buffer);
    EXPECT_EQ(FBackend->AfcFileRefRead(afc, file, buffer, length), cImobileBadHandle);
    EXPECT_EQ(FBackend->AfcConnectionClose(afc), cImobileBadHandle);

    // A directory list read already outlives its connection.
    std::string name;
    bool hasName = false;
    // The read returns a name even though the AFC ref passed is dead, so directory reads do not
    // depend on the connection.
    EXPECT_EQ(FBackend->AfcDirectoryRead(afc, dir, name, hasName), 0);
    EXPECT_TRUE(hasName);

    // Disconnecting with everything open leaves nothing behind in the library.
    afc = OpenAfc(device);
    ASSERT_EQ(FBackend->AfcFileRefOpen(afc, "/iTunes_Control/iTunes/Info.plist", cAfcModeRead, file), 0);
    // Disconnecting with an AFC connection and a file open frees every library object, and any
    // refs from that visit become bad handles.
    FBackend->DeviceDisconnect(device);
    EXPECT_TRUE(Fake().Live.empty());
    EXPECT_EQ(FBackend->DeviceStartSession(device), cImobileBadHandle);
    EXPECT_EQ(FBackend->AfcFileRefSeek(afc, file, 0), cImobileBadHandle);

    // The backend frees the rest (the directory list, the second session) when it goes.
    OpenAfc(device);
}

} // namespace
} // namespace melodrift
