#pragma once
// Test seam for the device session: installs a simulated mobile device (or none) as the
// process's backend and records the connect reports a session makes.

#include "core/device/IpodDevice.h"
#include "core/device/SimulatedDevice.h"

#include <memory>
#include <mutex>
#include <vector>

namespace melodrift::test {

// Records every connect report; safe to call from any thread.
class TConnectRecorder
{
public:
    void Record(bool AConnected)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FReports.push_back(AConnected);
    }
    std::vector<bool> Reports() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FReports;
    }
    TDeviceConnectEvent Callback()
    {
        return [this](bool AConnected) { Record(AConnected); };
    }

private:
    mutable std::mutex FLock;
    std::vector<bool> FReports;
};

// Makes ASim the process's mobile-device backend (a fresh load on the next session).
void InstallSimulatedDevice(const std::shared_ptr<TSimulatedDevice>& ASim);
// Makes the mobile-device backend unavailable (the not-loaded path).
void InstallNoMobileDevice();

// A simulated iOS device serving AFolder, plugged in, and a session connected to it.
struct TSimSession
{
    explicit TSimSession(const std::string& AFolder, const std::string& AName = "Test iPhone");
    ~TSimSession();
    std::shared_ptr<TSimulatedDevice> Sim;
    TDeviceRef Device = 0;
    TConnectRecorder Recorder;
    std::unique_ptr<TIpodDevice> Session;
};

// A session serving AFolder as a classic iPod (a folder holding iPod_Control/iTunes/).
struct TClassicSession
{
    explicit TClassicSession(const std::string& AFolder);
    TConnectRecorder Recorder;
    std::unique_ptr<TIpodDevice> Session;
};

} // namespace melodrift::test
