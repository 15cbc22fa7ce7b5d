#pragma once
// Opening the device a command works on: "--device PATH" (a classic iPod root, or any folder
// holding iPod_Control/iTunes/), "--device sim:PATH" (a folder served as a simulated iOS
// device), or the first device found, as the windows do.

#include "core/device/IpodDevice.h"
#include "core/device/SimulatedDevice.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace melodrift::cli {

constexpr const char* cSimPrefix = "sim:";
constexpr const char* cNoDeviceMessage =
    "No device found. Connect an iPod or a paired iPhone, or name one with --device PATH.";
constexpr const char* cNotPairedMessage =
    "An iPhone, iPod touch or iPad is connected but not paired with this computer. Unlock it, "
    "tap \"Trust\" when it asks whether to trust this computer (or run \"idevicepair pair\"), "
    "then try again.";

class TCliDevice
{
public:
    TCliDevice() = default;
    ~TCliDevice();
    TCliDevice(const TCliDevice&) = delete;
    TCliDevice& operator=(const TCliDevice&) = delete;

    // Opens the device ASpec names, or with an empty ASpec the first one found (waiting up to
    // AWaitMs for an iOS device to report). False with a message in AError.
    bool Open(const std::string& ASpec, std::string& AError, int AWaitMs = 3000);

    TIpodDevice& Session() { return *FSession; }
    bool IsOpen() const { return FSession != nullptr && FSession->Connected(); }
    // "classic" or "ios".
    std::string Kind() const;
    // Where the device is: the root folder, or the simulated folder, or the device id.
    std::string Location();
    // A classic iPod is named after its master playlist, which only its music database holds:
    // commands that show the device without reading its music read the name here, so that
    // every command shows the same name.
    void ReadClassicName();

private:
    void OnConnect(bool AConnected);
    bool WaitConnected(int AWaitMs);

    std::shared_ptr<TSimulatedDevice> FSim;
    std::string FSimRoot;
    std::unique_ptr<TIpodDevice> FSession;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FConnected = false;
    bool FNameRead = false;
};

} // namespace melodrift::cli
