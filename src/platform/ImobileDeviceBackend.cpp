/*
 * Loads libimobiledevice at run time with dlopen and binds the C functions it needs into a table
 * of pointers. It exposes them through integer refs instead of the library's raw handles. Devices,
 * started services, AFC connections, open files and info or directory lists are each held as
 * shared state objects in tables guarded by one table lock, while a per-device or per-connection
 * lock is held across the library calls on them. Device events from the library's single
 * process-wide subscription arrive through a static trampoline and are passed on to every
 * registered callback. Calls build on each other: connect, optionally start a session, start a
 * service, open AFC, then open files or lists; disconnecting a device drops everything built on
 * it.
 */
#include "platform/ImobileDeviceBackend.h"

#include <plist/plist.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace melodrift {

namespace {

// Values of libimobiledevice 1.3's enums that the backend passes or reads.
constexpr int cIdeviceInvalidArg = -1; // IDEVICE_E_INVALID_ARG
constexpr int cIdeviceNoDevice = -3;   // IDEVICE_E_NO_DEVICE
constexpr int cLookupUsbmux = 1 << 1;  // IDEVICE_LOOKUP_USBMUX
constexpr int cConnectionUsbmuxd = 1;  // CONNECTION_USBMUXD
constexpr int cEventDeviceAdd = 1;     // IDEVICE_DEVICE_ADD
constexpr int cEventDeviceRemove = 2;  // IDEVICE_DEVICE_REMOVE
constexpr int cEventDevicePaired = 3;  // IDEVICE_DEVICE_PAIRED
constexpr int cAfcOpenReadOnly = 1;    // AFC_FOPEN_RDONLY
constexpr int cAfcNoResources = 3;     // AFC_E_NO_RESOURCES
// Client label passed to lockdownd for every lockdown client this backend creates.
constexpr const char* cLockdownLabel = "melodrift";

// Debian 12 ships the library under both names; the first is upstream's.
constexpr const char* cLibraryNames[] = {"libimobiledevice-1.0.so.6", "libimobiledevice.so.6"};

// Looks up AName and copies the symbol's bits into the typed function pointer with memcpy,
// avoiding a direct cast from a data pointer to a function pointer. A missing symbol leaves
// AFunction untouched and returns false.
template <typename TFn>
bool BindFunction(const TImobileDeviceBackend::TSymbolLookup& ALookup, const char* AName, TFn& AFunction)
{
    static_assert(sizeof(TFn) == sizeof(void*), "function pointers must fit a data pointer");
    void* symbol = ALookup(AName);
    if (symbol == nullptr)
        return false;
    std::memcpy(&AFunction, &symbol, sizeof(symbol));
    return true;
}

} // namespace

// idevice_event_t: the enums are int-sized in the C ABI.
struct TImobileDeviceBackend::TEvent
{
    // Field order and types must match the library's struct, because the trampoline reads these
    // fields through the pointer the library passes.
    int Event;
    const char* Udid;
    int ConnectionType;
};

// The C API with its opaque handles as void* and its error enums as int.
struct TImobileDeviceBackend::TFunctions
{
    using TEventCallback = void (*)(const TEvent*, void*);

    // Every pointer starts null and is set only by BindAll.
    int (*EventSubscribe)(TEventCallback, void*) = nullptr;
    int (*EventUnsubscribe)() = nullptr;
    int (*DeviceNewWithOptions)(void**, const char*, int) = nullptr;
    int (*DeviceFree)(void*) = nullptr;
    int (*LockdownClientNew)(void*, void**, const char*) = nullptr;
    int (*LockdownClientNewWithHandshake)(void*, void**, const char*) = nullptr;
    int (*LockdownClientFree)(void*) = nullptr;
    int (*LockdownValidatePair)(void*, void*) = nullptr;
    int (*LockdownStartService)(void*, const char*, void**) = nullptr;
    int (*LockdownServiceDescriptorFree)(void*) = nullptr;
    int (*LockdownGetValue)(void*, const char*, const char*, void**) = nullptr;
    int (*AfcClientNew)(void*, void*, void**) = nullptr;
    int (*AfcClientFree)(void*) = nullptr;
    int (*AfcGetFileInfo)(void*, const char*, char***) = nullptr;
    int (*AfcReadDirectory)(void*, const char*, char***) = nullptr;
    int (*AfcDictionaryFree)(char**) = nullptr;
    int (*AfcFileOpen)(void*, const char*, int, std::uint64_t*) = nullptr;
    int (*AfcFileRead)(void*, std::uint64_t, char*, std::uint32_t, std::uint32_t*) = nullptr;
    int (*AfcFileSeek)(void*, std::uint64_t, std::int64_t, int) = nullptr;
    int (*AfcFileClose)(void*, std::uint64_t) = nullptr;

    // Stops at the first missing symbol. Pointers bound before it stay set, and both callers
    // discard the whole table on false.
    bool BindAll(const TSymbolLookup& ALookup)
    {
        return BindFunction(ALookup, "idevice_event_subscribe", EventSubscribe) &&
               BindFunction(ALookup, "idevice_event_unsubscribe", EventUnsubscribe) &&
               BindFunction(ALookup, "idevice_new_with_options", DeviceNewWithOptions) &&
               BindFunction(ALookup, "idevice_free", DeviceFree) &&
               BindFunction(ALookup, "lockdownd_client_new", LockdownClientNew) &&
               BindFunction(ALookup, "lockdownd_client_new_with_handshake", LockdownClientNewWithHandshake) &&
               BindFunction(ALookup, "lockdownd_client_free", LockdownClientFree) &&
               BindFunction(ALookup, "lockdownd_validate_pair", LockdownValidatePair) &&
               BindFunction(ALookup, "lockdownd_start_service", LockdownStartService) &&
               BindFunction(ALookup, "lockdownd_service_descriptor_free", LockdownServiceDescriptorFree) &&
               BindFunction(ALookup, "lockdownd_get_value", LockdownGetValue) &&
               BindFunction(ALookup, "afc_client_new", AfcClientNew) &&
               BindFunction(ALookup, "afc_client_free", AfcClientFree) &&
               BindFunction(ALookup, "afc_get_file_info", AfcGetFileInfo) &&
               BindFunction(ALookup, "afc_read_directory", AfcReadDirectory) &&
               BindFunction(ALookup, "afc_dictionary_free", AfcDictionaryFree) &&
               BindFunction(ALookup, "afc_file_open", AfcFileOpen) &&
               BindFunction(ALookup, "afc_file_read", AfcFileRead) &&
               BindFunction(ALookup, "afc_file_seek", AfcFileSeek) &&
               BindFunction(ALookup, "afc_file_close", AfcFileClose);
    }
};

// One device seen by the notifications. Device and Client are guarded by Lock, which is held
// across the library calls on them; Attached is guarded by the backend's table lock.
struct TImobileDeviceBackend::TDeviceState
{
    // The UDID is fixed for the state's life; HandleEvent reuses the same state and ref whenever
    // the same UDID is seen again.
    explicit TDeviceState(std::string AUdid) : Udid(std::move(AUdid)) {}

    const std::string Udid;
    // True between a connect event and a gone event; NotificationSubscribe replays a connected
    // event to late subscribers for each of these.
    bool Attached = false;
    std::mutex Lock;
    void* Device = nullptr; // idevice_t
    // DeviceStartSession swaps this for a session client and DeviceStopSession frees it, so it can
    // be null while Device is set.
    void* Client = nullptr; // lockdownd_client_t, with or without a session
};

// A started service; the descriptor goes when the last user lets go of it.
struct TImobileDeviceBackend::TServiceState
{
    // Keeps the free function with the descriptor, so the destructor needs no backend pointer.
    TServiceState(TDeviceRef ADevice, void* ADescriptor, int (*AFree)(void*))
        : Device(ADevice), Descriptor(ADescriptor), Free(AFree)
    {
    }
    // Runs when the last shared_ptr goes, which can be after the entry has left FServices, for
    // instance while AfcConnectionOpen still holds a copy.
    ~TServiceState()
    {
        if (Descriptor != nullptr)
            Free(Descriptor);
    }
    TServiceState(const TServiceState&) = delete;
    TServiceState& operator=(const TServiceState&) = delete;

    // A ref rather than the state, so DropDeviceChildren finds a device's services by comparing
    // refs.
    const TDeviceRef Device;
    void* const Descriptor; // lockdownd_service_descriptor_t
    int (*const Free)(void*);
};

// An AFC connection; Client is guarded by Lock, held across every call on the connection.
struct TImobileDeviceBackend::TAfcState
{
    explicit TAfcState(TDeviceRef ADevice) : Device(ADevice) {}

    const TDeviceRef Device;
    std::mutex Lock;
    // Set to null once freed. Every call checks it under Lock, so a connection dropped by a
    // disconnect reports a bad handle instead of using a freed client.
    void* Client = nullptr; // afc_client_t
};

struct TImobileDeviceBackend::TFileState
{
    // The connection the file was opened on; FindFile and AfcFileRefClose refuse a file requested
    // through another connection.
    TAfcRef Afc = 0;
    std::uint64_t Handle = 0; // the device's file handle
};

// A NULL-terminated list from afc_get_file_info (key, value, key, value ...) or
// afc_read_directory (names, with "." and ".."), walked by Position.
struct TImobileDeviceBackend::TListState
{
    TListState(bool AIsDir, TAfcRef AAfc, char** AList, int (*AFree)(char**))
        : IsDir(AIsDir), Afc(AAfc), List(AList), Free(AFree)
    {
    }
    ~TListState()
    {
        if (List != nullptr)
            Free(List);
    }
    TListState(const TListState&) = delete;
    TListState& operator=(const TListState&) = delete;

    // Lets a dictionary ref be refused where a directory is expected, and the other way round.
    const bool IsDir;
    const TAfcRef Afc;
    char** const List;
    int (*const Free)(char**);
    // Index of the next entry to return: key/value lists advance by 2, directory lists by 1.
    std::size_t Position = 0;
};

// Returns null for an empty name, for a library that will not load, or for one missing any bound
// symbol. RTLD_NOW makes unresolved dependencies fail here rather than at a later call.
std::shared_ptr<TImobileDeviceBackend> TImobileDeviceBackend::Open(const std::string& AFile)
{
    if (AFile.empty())
        return nullptr;
    void* handle = dlopen(AFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    auto functions = std::make_unique<TFunctions>();
    if (!functions->BindAll([handle](const char* AName) { return dlsym(handle, AName); })) {
        // Unloads the library again, so a failed probe leaves nothing loaded and LoadImobileDevice
        // can try the next name.
        dlclose(handle);
        return nullptr;
    }
    return std::shared_ptr<TImobileDeviceBackend>(
        new TImobileDeviceBackend(handle, AFile, std::move(functions)));
}

// Builds a backend from a caller's symbol lookup with no library handle, so the destructor never
// calls dlclose for it. An empty lookup returns null.
std::shared_ptr<TImobileDeviceBackend> TImobileDeviceBackend::FromSymbols(const TSymbolLookup& ALookup)
{
    auto functions = std::make_unique<TFunctions>();
    if (!ALookup || !functions->BindAll(ALookup))
        return nullptr;
    return std::shared_ptr<TImobileDeviceBackend>(
        new TImobileDeviceBackend(nullptr, {}, std::move(functions)));
}

TImobileDeviceBackend::TImobileDeviceBackend(void* AHandle, std::string AFile,
                                             std::unique_ptr<TFunctions> AFunctions)
    : FHandle(AHandle), FLibraryFile(std::move(AFile)), FFn(std::move(AFunctions))
{
}

TImobileDeviceBackend::~TImobileDeviceBackend()
{
    // libusbmuxd joins its monitor thread here, so no callback arrives after this call.
    if (FSubscribed) {
        // Set before unsubscribing, so HandleEvent returns at once for any event still being
        // delivered.
        FClosing = true;
        FFn->EventUnsubscribe();
    }
    // AFC clients are freed before their devices, each under its own lock, so a read still running
    // on another thread finishes first.
    for (auto& [ref, afc] : FAfcs) {
        std::lock_guard<std::mutex> guard(afc->Lock);
        if (afc->Client != nullptr)
            FFn->AfcClientFree(afc->Client);
        afc->Client = nullptr;
    }
    for (auto& [ref, device] : FDevices) {
        std::lock_guard<std::mutex> guard(device->Lock);
        FreeDeviceLocked(*device);
    }
    // The descriptors and lists free themselves through the library: before it goes.
    FFiles.clear();
    FLists.clear();
    FServices.clear();
    FAfcs.clear();
    FDevices.clear();
    // After a subscription the library stays loaded: its monitor thread was started from inside
    // it, and the process does not gain enough from unloading to take that risk.
    if (!FSubscribed && FHandle != nullptr)
        dlclose(FHandle);
}

// Static entry point handed to the C library; AUserData is the backend passed to EventSubscribe.
void TImobileDeviceBackend::EventTrampoline(const TEvent* AEvent, void* AUserData)
{
    if (AEvent == nullptr || AUserData == nullptr)
        return;
    try {
        static_cast<TImobileDeviceBackend*>(AUserData)->HandleEvent(AEvent->Udid, AEvent->Event,
                                                                    AEvent->ConnectionType);
    } catch (...) {
        // Nothing may unwind into libusbmuxd's thread.
    }
}

void TImobileDeviceBackend::HandleEvent(const char* AUdid, int AKind, int AConnectionType)
{
    // Events without a UDID, or arriving after the destructor has begun, are ignored.
    if (FClosing || AUdid == nullptr || *AUdid == '\0')
        return;
    // A device on Wi-Fi is reported apart from its USB connection; only USB is served.
    if (AConnectionType != cConnectionUsbmuxd)
        return;
    std::uint32_t kind = 0;
    // usbmuxd tells of a pairing made while the device stays plugged in (the user tapped
    // "Trust" and paired it). An attached device that is not served (it could not be, for want
    // of a pairing) is then reported connected again, so that it is served without being
    // plugged in anew.
    if (AKind == cEventDeviceAdd || AKind == cEventDevicePaired)
        kind = cNotifyConnected;
    else if (AKind == cEventDeviceRemove)
        kind = cNotifyGone;
    else
        return;

    // The notify lock serialises delivery with NotificationSubscribe. Because it is recursive, a
    // callback may subscribe again on this same thread.
    std::lock_guard<std::recursive_mutex> notifyGuard(FNotifyLock);
    TDeviceNotification notification;
    notification.Kind = kind;
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto found = FUdidRefs.find(AUdid);
        // Drops the paired event for an unknown UDID, for a detached device, or for one with an
        // AFC connection already open.
        if (AKind == cEventDevicePaired &&
            (found == FUdidRefs.end() || !FDevices.at(found->second)->Attached || HasAfcLocked(found->second)))
            return;
        if (found == FUdidRefs.end()) {
            // A UDID seen for the first time gets a new ref; later events for it reuse that ref
            // and its state.
            const TDeviceRef ref = NextRefLocked();
            FUdidRefs.emplace(AUdid, ref);
            FDevices.emplace(ref, std::make_shared<TDeviceState>(AUdid));
            found = FUdidRefs.find(AUdid);
        }
        notification.Device = found->second;
        // A paired event that gets this far sets Attached to true, as a connect event does.
        FDevices.at(notification.Device)->Attached = (kind == cNotifyConnected);
    }
    // Copied, so a callback that adds a subscriber during the loop cannot invalidate the loop's
    // iterators.
    const std::vector<TDeviceNotifyCallback> callbacks = FCallbacks;
    for (const auto& callback : callbacks) {
        try {
            callback(notification);
        } catch (...) {
            // One subscriber's failure does not keep the event from the others.
        }
    }
}

std::int32_t TImobileDeviceBackend::NotificationSubscribe(TDeviceNotifyCallback ACallback)
{
    // An empty callback is refused with the library's invalid-argument code.
    if (!ACallback)
        return cIdeviceInvalidArg;
    std::lock_guard<std::recursive_mutex> notifyGuard(FNotifyLock);
    // In the list before the library subscription starts, so that no early event misses it.
    FCallbacks.push_back(ACallback);
    if (!FSubscribed) {
        // libimobiledevice keeps a single process-wide subscriber: subscribe once and fan out.
        // The first subscription only starts libusbmuxd's monitor thread; its events wait for
        // the notify lock, so they reach the callback added above.
        const int result = FFn->EventSubscribe(&EventTrampoline, this);
        // On failure the callback is removed again, so a subscriber told of the failure hears no
        // events.
        if (result != 0) {
            FCallbacks.pop_back();
            return result;
        }
        // Only the first successful subscription calls the library; FSubscribed also keeps the
        // library loaded in the destructor.
        FSubscribed = true;
        return 0;
    }
    // A later subscriber hears of the devices attached already, as the first one did.
    std::vector<TDeviceRef> attached;
    {
        // Refs are collected under the table lock and the callback runs after the lock is
        // released, so the callback may call back into the backend.
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& [ref, device] : FDevices)
            if (device->Attached)
                attached.push_back(ref);
    }
    for (const TDeviceRef ref : attached) {
        try {
            ACallback(TDeviceNotification{ref, cNotifyConnected});
        } catch (...) {
        }
    }
    return 0;
}

// Returns a shared_ptr, so the state stays valid after the table lock is released.
std::shared_ptr<TImobileDeviceBackend::TDeviceState> TImobileDeviceBackend::FindDevice(TDeviceRef ADevice)
{
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FDevices.find(ADevice);
    return found == FDevices.end() ? nullptr : found->second;
}

std::shared_ptr<TImobileDeviceBackend::TAfcState> TImobileDeviceBackend::FindAfc(TAfcRef AConnection)
{
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FAfcs.find(AConnection);
    return found == FAfcs.end() ? nullptr : found->second;
}

// Also returns null when the file belongs to another connection.
std::shared_ptr<TImobileDeviceBackend::TFileState> TImobileDeviceBackend::FindFile(TAfcRef AConnection,
                                                                                   TFileRef AFile)
{
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FFiles.find(AFile);
    if (found == FFiles.end() || found->second->Afc != AConnection)
        return nullptr;
    return found->second;
}

// The caller must hold ADevice.Lock. The lockdown client is freed before the device handle it was
// created on.
void TImobileDeviceBackend::FreeDeviceLocked(TDeviceState& ADevice)
{
    if (ADevice.Client != nullptr)
        FFn->LockdownClientFree(ADevice.Client);
    ADevice.Client = nullptr;
    if (ADevice.Device != nullptr)
        FFn->DeviceFree(ADevice.Device);
    ADevice.Device = nullptr;
}

// Under the table lock, removes from the tables each service and AFC connection of ADevice and
// each file of those connections. The AFC clients are freed only after that lock is released; the
// services are freed when the local vector goes.
void TImobileDeviceBackend::DropDeviceChildren(TDeviceRef ADevice)
{
    std::vector<std::shared_ptr<TServiceState>> services;
    std::vector<std::shared_ptr<TAfcState>> afcs;
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (auto it = FServices.begin(); it != FServices.end();) {
            if (it->second->Device == ADevice) {
                // Moved into local vectors, so their destructors and the client frees run outside
                // the table lock.
                services.push_back(std::move(it->second));
                it = FServices.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = FAfcs.begin(); it != FAfcs.end();) {
            if (it->second->Device == ADevice) {
                for (auto file = FFiles.begin(); file != FFiles.end();) {
                    if (file->second->Afc == it->first)
                        file = FFiles.erase(file);
                    else
                        ++file;
                }
                afcs.push_back(std::move(it->second));
                it = FAfcs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The connection's own lock waits for a read in progress on another thread.
    for (const auto& afc : afcs) {
        std::lock_guard<std::mutex> guard(afc->Lock);
        if (afc->Client != nullptr)
            FFn->AfcClientFree(afc->Client);
        afc->Client = nullptr;
    }
}

// The caller must hold FLock.
bool TImobileDeviceBackend::HasAfcLocked(TDeviceRef ADevice) const
{
    for (const auto& [ref, afc] : FAfcs)
        if (afc->Device == ADevice)
            return true;
    return false;
}

// Forgets the connection's file entries without closing them on the device; AfcConnectionClose
// calls it after the connection has left the table.
void TImobileDeviceBackend::DropAfcFiles(TAfcRef AConnection)
{
    std::lock_guard<std::mutex> guard(FLock);
    for (auto file = FFiles.begin(); file != FFiles.end();) {
        if (file->second->Afc == AConnection)
            file = FFiles.erase(file);
        else
            ++file;
    }
}

// Returns false for an unknown ref, for a ref of the other kind, or for a directory requested
// through another connection. Dictionaries are not bound to a connection, so AConnection is
// ignored for them.
bool TImobileDeviceBackend::DropList(std::uint64_t AList, bool AIsDir, TAfcRef AConnection)
{
    std::shared_ptr<TListState> list;
    {
        std::lock_guard<std::mutex> guard(FLock);
        const auto found = FLists.find(AList);
        if (found == FLists.end() || found->second->IsDir != AIsDir ||
            (AIsDir && found->second->Afc != AConnection))
            return false;
        list = std::move(found->second);
        FLists.erase(found);
    }
    return true; // the list is freed here, outside the table lock
}

std::int32_t TImobileDeviceBackend::DeviceConnect(TDeviceRef ADevice)
{
    const auto device = FindDevice(ADevice);
    if (!device)
        return cImobileBadHandle;
    // Held throughout, so other device calls see either the old connection or the new one, never
    // one half built.
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    // A second connect starts again, so that a device that came back is not served through
    // the connections of its earlier visit.
    if (device->Device != nullptr) {
        DropDeviceChildren(ADevice);
        FreeDeviceLocked(*device);
    }
    void* idevice = nullptr;
    // The device is looked up through usbmux only.
    int result = FFn->DeviceNewWithOptions(&idevice, device->Udid.c_str(), cLookupUsbmux);
    if (result != 0 || idevice == nullptr)
        return result != 0 ? result : cIdeviceNoDevice;
    void* client = nullptr;
    // A plain lockdown client without a session; DeviceStartSession replaces it with a session
    // client.
    result = FFn->LockdownClientNew(idevice, &client, cLockdownLabel);
    if (result != 0 || client == nullptr) {
        if (client != nullptr)
            FFn->LockdownClientFree(client);
        FFn->DeviceFree(idevice);
        return result != 0 ? result : cIdeviceNoDevice;
    }
    // Stored only when both steps succeed; on failure the device keeps no handles.
    device->Device = idevice;
    device->Client = client;
    return 0;
}

// Returns 1 or 0 rather than an error code: an unknown device, or one without a lockdown client,
// counts as unpaired.
std::int32_t TImobileDeviceBackend::DeviceIsPaired(TDeviceRef ADevice)
{
    const auto device = FindDevice(ADevice);
    if (!device)
        return 0;
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    if (device->Client == nullptr)
        return 0;
    return FFn->LockdownValidatePair(device->Client, nullptr) == 0 ? 1 : 0;
}

// Unlike DeviceIsPaired, returns the library's error code, so the caller can tell why validation
// failed.
std::int32_t TImobileDeviceBackend::DeviceValidatePairing(TDeviceRef ADevice)
{
    const auto device = FindDevice(ADevice);
    if (!device)
        return cImobileBadHandle;
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    if (device->Client == nullptr)
        return cImobileBadHandle;
    return FFn->LockdownValidatePair(device->Client, nullptr);
}

std::int32_t TImobileDeviceBackend::DeviceStartSession(TDeviceRef ADevice)
{
    const auto device = FindDevice(ADevice);
    if (!device)
        return cImobileBadHandle;
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    // Needs a connected device, but not an existing client.
    if (device->Device == nullptr)
        return cImobileBadHandle;
    void* client = nullptr;
    const int result = FFn->LockdownClientNewWithHandshake(device->Device, &client, cLockdownLabel);
    if (result != 0 || client == nullptr) {
        if (client != nullptr)
            FFn->LockdownClientFree(client);
        return result != 0 ? result : cIdeviceNoDevice;
    }
    // The plain client stays until the session's client is there, so a refused handshake
    // leaves the device as it was.
    if (device->Client != nullptr)
        FFn->LockdownClientFree(device->Client);
    device->Client = client;
    return 0;
}

// The device stays connected; DeviceCopyValue then opens a temporary plain client.
void TImobileDeviceBackend::DeviceStopSession(TDeviceRef ADevice)
{
    const auto device = FindDevice(ADevice);
    if (!device)
        return;
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    if (device->Client != nullptr)
        FFn->LockdownClientFree(device->Client);
    device->Client = nullptr;
}

// Services and AFC connections are dropped before the device handle they were created on.
void TImobileDeviceBackend::DeviceDisconnect(TDeviceRef ADevice)
{
    const auto device = FindDevice(ADevice);
    if (!device)
        return;
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    DropDeviceChildren(ADevice);
    FreeDeviceLocked(*device);
}

std::int32_t TImobileDeviceBackend::DeviceStartService(TDeviceRef ADevice, const std::string& AName,
                                                       TServiceRef& AService)
{
    // Cleared first, so the ref is 0 on every failure.
    AService = 0;
    const auto device = FindDevice(ADevice);
    if (!device)
        return cImobileBadHandle;
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    if (device->Client == nullptr)
        return cImobileBadHandle;
    void* descriptor = nullptr;
    const int result = FFn->LockdownStartService(device->Client, AName.c_str(), &descriptor);
    if (result != 0 || descriptor == nullptr) {
        if (descriptor != nullptr)
            FFn->LockdownServiceDescriptorFree(descriptor);
        return result != 0 ? result : cImobileBadHandle;
    }
    // The state takes over the descriptor and its free function; the descriptor is freed when its
    // last holder lets go.
    auto service = std::make_shared<TServiceState>(ADevice, descriptor, FFn->LockdownServiceDescriptorFree);
    // Taken while the device lock is held; DropDeviceChildren nests the locks in the same order,
    // device lock first and table lock second.
    std::lock_guard<std::mutex> guard(FLock);
    AService = NextRefLocked();
    FServices.emplace(AService, std::move(service));
    return 0;
}

bool TImobileDeviceBackend::DeviceCopyValue(TDeviceRef ADevice, const std::string& AKey, std::string& AValue)
{
    const auto device = FindDevice(ADevice);
    if (!device)
        return false;
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    if (device->Device == nullptr)
        return false;
    // After the session has stopped the values are still readable through a plain client.
    void* client = device->Client;
    // Set only when this call created the client, so only that client is freed afterwards.
    void* ownClient = nullptr;
    if (client == nullptr) {
        if (FFn->LockdownClientNew(device->Device, &ownClient, cLockdownLabel) != 0 || ownClient == nullptr)
            return false;
        client = ownClient;
    }
    void* node = nullptr;
    // The temporary client is freed right after the read, before the result is examined.
    const int result = FFn->LockdownGetValue(client, nullptr, AKey.c_str(), &node);
    if (ownClient != nullptr)
        FFn->LockdownClientFree(ownClient);
    if (result != 0 || node == nullptr) {
        if (node != nullptr)
            plist_free(node);
        return false;
    }
    bool found = false;
    // Only string values are returned; a value of any other plist type reports false.
    if (plist_get_node_type(node) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        if (text != nullptr) {
            AValue = text;
            // plist_get_string_val hands back a malloc'd copy, released here with free.
            std::free(text);
            found = true;
        }
    }
    plist_free(node);
    return found;
}

std::int32_t TImobileDeviceBackend::AfcConnectionOpen(TServiceRef AService, TAfcRef& AConnection)
{
    AConnection = 0;
    std::shared_ptr<TServiceState> service;
    {
        std::lock_guard<std::mutex> guard(FLock);
        const auto found = FServices.find(AService);
        if (found == FServices.end())
            return cImobileBadHandle;
        // Copying the shared_ptr keeps the descriptor alive even if DropDeviceChildren removes the
        // service in the meantime.
        service = found->second;
    }
    const auto device = FindDevice(service->Device);
    if (!device)
        return cImobileBadHandle;
    // Under the device's lock, so that a disconnect on another thread finds the connection.
    std::lock_guard<std::mutex> deviceGuard(device->Lock);
    if (device->Device == nullptr)
        return cImobileBadHandle;
    void* client = nullptr;
    const int result = FFn->AfcClientNew(device->Device, service->Descriptor, &client);
    if (result != 0 || client == nullptr) {
        if (client != nullptr)
            FFn->AfcClientFree(client);
        // A success without a client is reported as the AFC no-resources code.
        return result != 0 ? result : cAfcNoResources;
    }
    // The connection is tied to the service's device, so disconnecting that device drops it.
    auto afc = std::make_shared<TAfcState>(service->Device);
    afc->Client = client;
    std::lock_guard<std::mutex> guard(FLock);
    AConnection = NextRefLocked();
    FAfcs.emplace(AConnection, std::move(afc));
    return 0;
}

std::int32_t TImobileDeviceBackend::AfcConnectionClose(TAfcRef AConnection)
{
    std::shared_ptr<TAfcState> afc;
    {
        std::lock_guard<std::mutex> guard(FLock);
        const auto found = FAfcs.find(AConnection);
        if (found == FAfcs.end())
            return cImobileBadHandle;
        afc = std::move(found->second);
        FAfcs.erase(found);
    }
    // Removed from the table first, so no new read can find it. The connection lock then waits for
    // any read already in progress before the client is freed.
    DropAfcFiles(AConnection);
    std::lock_guard<std::mutex> afcGuard(afc->Lock);
    int result = 0;
    if (afc->Client != nullptr)
        result = FFn->AfcClientFree(afc->Client);
    afc->Client = nullptr;
    // The library's result for freeing the client, or 0 when a disconnect had already freed it.
    return result;
}

std::int32_t TImobileDeviceBackend::AfcFileInfoOpen(TAfcRef AConnection, const std::string& APath,
                                                    TDictRef& ADict)
{
    ADict = 0;
    const auto afc = FindAfc(AConnection);
    if (!afc)
        return cImobileBadHandle;
    char** info = nullptr;
    int result = 0;
    {
        // Only the connection lock is held for the library call; the table lock is taken
        // afterwards to publish the ref.
        std::lock_guard<std::mutex> afcGuard(afc->Lock);
        if (afc->Client == nullptr)
            return cImobileBadHandle;
        result = FFn->AfcGetFileInfo(afc->Client, APath.c_str(), &info);
    }
    auto list = std::make_shared<TListState>(false, AConnection, info, FFn->AfcDictionaryFree);
    if (result != 0)
        return result; // the list, if any, goes with `list`
    std::lock_guard<std::mutex> guard(FLock);
    ADict = NextRefLocked();
    FLists.emplace(ADict, std::move(list));
    return 0;
}

std::int32_t TImobileDeviceBackend::AfcKeyValueRead(TDictRef ADict, std::string& AKey, std::string& AValue,
                                                    bool& AHasPair)
{
    // At the end of the list, including a trailing key with no value, the call returns 0 with
    // AHasPair false.
    AHasPair = false;
    // Runs wholly under the table lock, since the list is in process memory and needs no device
    // call.
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FLists.find(ADict);
    if (found == FLists.end() || found->second->IsDir)
        return cImobileBadHandle;
    TListState& list = *found->second;
    if (list.List == nullptr || list.List[list.Position] == nullptr ||
        list.List[list.Position + 1] == nullptr)
        return 0;
    AKey = list.List[list.Position];
    AValue = list.List[list.Position + 1];
    // For [k1, v1, k2, v2, NULL], Position goes 0, 2, 4, and the third read reports no pair.
    list.Position += 2;
    AHasPair = true;
    return 0;
}

void TImobileDeviceBackend::AfcKeyValueClose(TDictRef ADict)
{
    DropList(ADict, false, 0);
}

std::int32_t TImobileDeviceBackend::AfcFileRefOpen(TAfcRef AConnection, const std::string& APath,
                                                   std::uint64_t AMode, TFileRef& AFile)
{
    // Both of the program's modes read only: nothing is ever opened for writing on a device.
    static_cast<void>(AMode);
    AFile = 0;
    const auto afc = FindAfc(AConnection);
    if (!afc)
        return cImobileBadHandle;
    std::uint64_t handle = 0;
    {
        std::lock_guard<std::mutex> afcGuard(afc->Lock);
        if (afc->Client == nullptr)
            return cImobileBadHandle;
        // The connection lock covers the open; the table lock is taken only after it is released.
        const int result = FFn->AfcFileOpen(afc->Client, APath.c_str(), cAfcOpenReadOnly, &handle);
        if (result != 0)
            return result;
    }
    auto file = std::make_shared<TFileState>();
    file->Afc = AConnection;
    file->Handle = handle;
    std::lock_guard<std::mutex> guard(FLock);
    AFile = NextRefLocked();
    FFiles.emplace(AFile, std::move(file));
    return 0;
}

std::int32_t TImobileDeviceBackend::AfcFileRefRead(TAfcRef AConnection, TFileRef AFile, void* ABuffer,
                                                   std::uint32_t& ALength)
{
    // ALength is the buffer size on entry and the number of bytes read on return; it is 0 on every
    // failure.
    const std::uint32_t wanted = ALength;
    ALength = 0;
    const auto file = FindFile(AConnection, AFile);
    const auto afc = FindAfc(AConnection);
    if (!file || !afc)
        return cImobileBadHandle;
    // With a valid handle, a zero-length read succeeds even without a buffer.
    if (wanted == 0)
        return 0;
    if (ABuffer == nullptr)
        return cImobileBadHandle;
    std::lock_guard<std::mutex> afcGuard(afc->Lock);
    if (afc->Client == nullptr)
        return cImobileBadHandle;
    std::uint32_t got = 0;
    const int result = FFn->AfcFileRead(afc->Client, file->Handle, static_cast<char*>(ABuffer), wanted, &got);
    if (result != 0)
        return result;
    // Never reports more bytes than were asked for, whatever the library sets.
    ALength = got > wanted ? wanted : got;
    return 0;
}

std::int32_t TImobileDeviceBackend::AfcFileRefSeek(TAfcRef AConnection, TFileRef AFile, std::int64_t AOffset)
{
    const auto file = FindFile(AConnection, AFile);
    const auto afc = FindAfc(AConnection);
    if (!file || !afc)
        return cImobileBadHandle;
    std::lock_guard<std::mutex> afcGuard(afc->Lock);
    if (afc->Client == nullptr)
        return cImobileBadHandle;
    // Offsets always count from the start of the file.
    return FFn->AfcFileSeek(afc->Client, file->Handle, AOffset, SEEK_SET);
}

std::int32_t TImobileDeviceBackend::AfcFileRefClose(TAfcRef AConnection, TFileRef AFile)
{
    std::shared_ptr<TFileState> file;
    {
        std::lock_guard<std::mutex> guard(FLock);
        const auto found = FFiles.find(AFile);
        if (found == FFiles.end() || found->second->Afc != AConnection)
            return cImobileBadHandle;
        file = std::move(found->second);
        FFiles.erase(found);
    }
    const auto afc = FindAfc(AConnection);
    if (!afc)
        return 0; // the file ended with its connection
    std::lock_guard<std::mutex> afcGuard(afc->Lock);
    // A client already freed by a disconnect leaves nothing to call, and the close still reports
    // success.
    if (afc->Client == nullptr)
        return 0;
    return FFn->AfcFileClose(afc->Client, file->Handle);
}

std::int32_t TImobileDeviceBackend::AfcDirectoryOpen(TAfcRef AConnection, const std::string& APath,
                                                     TDirRef& ADir)
{
    ADir = 0;
    const auto afc = FindAfc(AConnection);
    if (!afc)
        return cImobileBadHandle;
    char** names = nullptr;
    int result = 0;
    {
        std::lock_guard<std::mutex> afcGuard(afc->Lock);
        if (afc->Client == nullptr)
            return cImobileBadHandle;
        result = FFn->AfcReadDirectory(afc->Client, APath.c_str(), &names);
    }
    // Directory lists remember their connection, so reads and closes through another connection
    // are refused.
    auto list = std::make_shared<TListState>(true, AConnection, names, FFn->AfcDictionaryFree);
    if (result != 0)
        return result;
    std::lock_guard<std::mutex> guard(FLock);
    ADir = NextRefLocked();
    FLists.emplace(ADir, std::move(list));
    return 0;
}

std::int32_t TImobileDeviceBackend::AfcDirectoryRead(TAfcRef AConnection, TDirRef ADir, std::string& AName,
                                                     bool& AHasName)
{
    // Names come in the library's order, including "." and "..", and after the last one the call
    // returns 0 with AHasName false.
    AHasName = false;
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FLists.find(ADir);
    if (found == FLists.end() || !found->second->IsDir || found->second->Afc != AConnection)
        return cImobileBadHandle;
    TListState& list = *found->second;
    if (list.List == nullptr || list.List[list.Position] == nullptr)
        return 0;
    AName = list.List[list.Position];
    ++list.Position;
    AHasName = true;
    return 0;
}

void TImobileDeviceBackend::AfcDirectoryClose(TAfcRef AConnection, TDirRef ADir)
{
    // Through DropList, which ignores a ref of the wrong kind or connection and frees the list
    // outside the table lock.
    DropList(ADir, true, AConnection);
}

std::shared_ptr<IMobileDeviceApi> LoadImobileDevice()
{
    // A non-empty value of this variable picks the library file and turns off the fallback names:
    // if that file fails to load, the result is null.
    const char* chosen = std::getenv(cMobileDeviceLibEnv);
    if (chosen != nullptr && *chosen != '\0')
        return TImobileDeviceBackend::Open(chosen);
    // Otherwise each name is tried in order, and the first that loads and binds every symbol wins.
    for (const char* name : cLibraryNames)
        if (auto backend = TImobileDeviceBackend::Open(name))
            return backend;
    return nullptr;
}

std::shared_ptr<IMobileDeviceApi> SharedImobileDevice()
{
    // Loaded on the first call and shared afterwards; a failed load leaves it null, so the next
    // call tries again.
    static std::mutex lock;
    static std::shared_ptr<IMobileDeviceApi> backend;
    std::lock_guard<std::mutex> guard(lock);
    if (!backend)
        backend = LoadImobileDevice();
    return backend;
}

} // namespace melodrift
