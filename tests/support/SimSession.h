#pragma once
// Test sessions: a simulated iOS device or a classic iPod folder served with the test services
// of FakeServices.h, and a recorder of the connect reports a session makes.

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
