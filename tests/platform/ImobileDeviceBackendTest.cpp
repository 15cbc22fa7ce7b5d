/*
 * Tests the loader and wrapper for libimobiledevice. LoadImobileDevice loads the file named by the
 * environment variable cMobileDeviceLibEnv and tries only that file. When the variable is unset or
 * empty it loads "libimobiledevice-1.0.so.6". A library without the needed functions is refused
 * like a missing one. SharedImobileDevice hands out one loaded backend to every caller.
 * TLibraryVariable scopes the variable to one block. Cases that need the real library skip when
 * neither soname can be opened.
 */
#include "platform/ImobileDeviceBackend.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace melodrift {
namespace {

// Sets or clears MELODRIFT_MOBILEDEVICE_LIB for one test and puts the old value back.
class TLibraryVariable
{
public:
    // The optional tells an unset old value apart from an empty one, so the destructor restores
    // exactly what was there. A null AValue unsets the variable.
    explicit TLibraryVariable(const char* AValue)
    {
        if (const char* old = std::getenv(cMobileDeviceLibEnv))
            FOld = old;
        if (AValue != nullptr)
            setenv(cMobileDeviceLibEnv, AValue, 1);
        else
            unsetenv(cMobileDeviceLibEnv);
    }
    ~TLibraryVariable()
    {
        if (FOld)
            setenv(cMobileDeviceLibEnv, FOld->c_str(), 1);
        else
            unsetenv(cMobileDeviceLibEnv);
    }
    // Copying is deleted so the old value is put back exactly once.
    TLibraryVariable(const TLibraryVariable&) = delete;
    TLibraryVariable& operator=(const TLibraryVariable&) = delete;

private:
    std::optional<std::string> FOld;
};

bool RealLibraryInstalled()
{
    // Only probes whether either soname can be opened and closes it again at once. Loading for the
    // tests goes through the backend.
    void* handle = dlopen("libimobiledevice-1.0.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        handle = dlopen("libimobiledevice.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

TEST(TImobileDeviceLoaderTest, NamedFileIsTheOnlyOneTried)
{
    const struct
    {
        const char* File;
        const char* Why;
    } cases[] = {
        {"libmelodrift-no-such-library.so.6", "missing file"},
        {"/nonexistent/libimobiledevice-1.0.so.6", "missing path"},
        {"libz.so.1", "a real library without the functions"},
        {"libplist-2.0.so.3", "libimobiledevice's neighbour, still without its functions"},
    };
    for (const auto& c : cases) {
        TLibraryVariable variable(c.File);
        // A failed named file gives null instead of falling back to the default names.
        EXPECT_EQ(LoadImobileDevice(), nullptr) << c.Why;
        // Open applies the same rules to a file given directly.
        EXPECT_EQ(TImobileDeviceBackend::Open(c.File), nullptr) << c.Why;
    }
}

TEST(TImobileDeviceLoaderTest, LoadsTheInstalledLibraryWithEveryFunction)
{
    if (!RealLibraryInstalled())
        GTEST_SKIP() << "libimobiledevice is not installed";
    {
        TLibraryVariable variable(nullptr);
        const auto api = LoadImobileDevice();
        ASSERT_NE(api, nullptr);
        // The loader must return the real backend type, not another implementation of the
        // interface.
        const auto* backend = dynamic_cast<const TImobileDeviceBackend*>(api.get());
        ASSERT_NE(backend, nullptr);
        // With the variable unset, the first default soname is the one loaded.
        EXPECT_EQ(backend->LibraryFile(), "libimobiledevice-1.0.so.6");
    }
    {
        // An empty variable counts as unset.
        TLibraryVariable variable("");
        EXPECT_NE(LoadImobileDevice(), nullptr);
    }
    {
        // The second soname works when named explicitly, both through Open and through the
        // variable.
        TLibraryVariable variable("libimobiledevice.so.6");
        const auto backend = TImobileDeviceBackend::Open("libimobiledevice.so.6");
        ASSERT_NE(backend, nullptr);
        EXPECT_NE(LoadImobileDevice(), nullptr);
    }
}

TEST(TImobileDeviceLoaderTest, SessionsShareOneBackendOnceLoaded)
{
    // No other case loads the shared backend, and ctest runs each case in a process of its own.
    {
        TLibraryVariable variable("libmelodrift-no-such-library.so.6");
        // A failed shared load is not kept: the later call below still loads the library.
        EXPECT_EQ(SharedImobileDevice(), nullptr);
    }
    if (!RealLibraryInstalled())
        GTEST_SKIP() << "libimobiledevice is not installed";
    TLibraryVariable variable(nullptr);
    const auto first = SharedImobileDevice();
    EXPECT_NE(dynamic_cast<TImobileDeviceBackend*>(first.get()), nullptr);
    // Every later call returns the same backend object.
    EXPECT_EQ(SharedImobileDevice(), first);
}

// Handles the backend never handed out: no call reaches the library (there is no usbmuxd here),
// each answers "bad handle" and clears its outputs.
TEST(TImobileDeviceBackendTest, UnknownHandlesAreRefusedWithoutTouchingTheLibrary)
{
    if (!RealLibraryInstalled())
        GTEST_SKIP() << "libimobiledevice is not installed";
    // Opened directly, so the environment variable plays no part.
    const auto backend = TImobileDeviceBackend::Open("libimobiledevice-1.0.so.6");
    ASSERT_NE(backend, nullptr);
    // 4711 is simply a handle this backend never returned.
    const std::uint64_t cUnknown = 4711;

    // A null callback is refused with -1.
    EXPECT_EQ(backend->NotificationSubscribe(nullptr), -1);
    EXPECT_EQ(backend->DeviceConnect(cUnknown), cImobileBadHandle);
    // The pairing query answers 0 rather than an error code.
    EXPECT_EQ(backend->DeviceIsPaired(cUnknown), 0);
    EXPECT_EQ(backend->DeviceValidatePairing(cUnknown), cImobileBadHandle);
    EXPECT_EQ(backend->DeviceStartSession(cUnknown), cImobileBadHandle);
    // Calls without a result only need to return without reaching the library.
    backend->DeviceStopSession(cUnknown);
    backend->DeviceDisconnect(cUnknown);

    // Each output is preset to 99 (or true, or the buffer size) so the checks show that it is
    // reset to 0 or false.
    TServiceRef service = 99;
    EXPECT_EQ(backend->DeviceStartService(cUnknown, "com.apple.afc", service), cImobileBadHandle);
    EXPECT_EQ(service, 0u);
    std::string value = "old";
    EXPECT_FALSE(backend->DeviceCopyValue(cUnknown, "DeviceName", value));

    TAfcRef afc = 99;
    EXPECT_EQ(backend->AfcConnectionOpen(cUnknown, afc), cImobileBadHandle);
    EXPECT_EQ(afc, 0u);
    EXPECT_EQ(backend->AfcConnectionClose(cUnknown), cImobileBadHandle);

    TDictRef dict = 99;
    EXPECT_EQ(backend->AfcFileInfoOpen(cUnknown, "/", dict), cImobileBadHandle);
    EXPECT_EQ(dict, 0u);
    std::string key;
    bool hasPair = true;
    EXPECT_EQ(backend->AfcKeyValueRead(cUnknown, key, value, hasPair), cImobileBadHandle);
    EXPECT_FALSE(hasPair);
    backend->AfcKeyValueClose(cUnknown);

    TFileRef file = 99;
    EXPECT_EQ(backend->AfcFileRefOpen(cUnknown, "/a", cAfcModeRead, file), cImobileBadHandle);
    EXPECT_EQ(file, 0u);
    char buffer[16];
    // length goes in as the buffer size and must come back as 0 bytes read.
    std::uint32_t length = sizeof(buffer);
    EXPECT_EQ(backend->AfcFileRefRead(cUnknown, cUnknown, buffer, length), cImobileBadHandle);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(backend->AfcFileRefSeek(cUnknown, cUnknown, 10), cImobileBadHandle);
    EXPECT_EQ(backend->AfcFileRefClose(cUnknown, cUnknown), cImobileBadHandle);

    TDirRef dir = 99;
    EXPECT_EQ(backend->AfcDirectoryOpen(cUnknown, "/", dir), cImobileBadHandle);
    EXPECT_EQ(dir, 0u);
    std::string name;
    bool hasName = true;
    EXPECT_EQ(backend->AfcDirectoryRead(cUnknown, cUnknown, name, hasName), cImobileBadHandle);
    EXPECT_FALSE(hasName);
    backend->AfcDirectoryClose(cUnknown, cUnknown);
}

} // namespace
} // namespace melodrift
