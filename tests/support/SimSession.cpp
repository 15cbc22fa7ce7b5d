#include "support/SimSession.h"

namespace melodrift::test {

void InstallSimulatedDevice(const std::shared_ptr<TSimulatedDevice>& ASim)
{
    SetMobileDeviceLoader([ASim]() -> std::shared_ptr<IMobileDeviceApi> { return ASim; });
}

void InstallNoMobileDevice()
{
    SetMobileDeviceLoader([]() -> std::shared_ptr<IMobileDeviceApi> { return nullptr; });
}

TSimSession::TSimSession(const std::string& AFolder, const std::string& AName)
    : Sim(std::make_shared<TSimulatedDevice>())
{
    Device = Sim->AddDevice(AFolder, AName);
    Sim->Attach(Device);
    InstallSimulatedDevice(Sim);
    Session = std::make_unique<TIpodDevice>(Recorder.Callback());
}

TSimSession::~TSimSession()
{
    Session.reset();
    InstallNoMobileDevice();
}

TClassicSession::TClassicSession(const std::string& AFolder)
{
    InstallNoMobileDevice();
    Session = std::make_unique<TIpodDevice>(Recorder.Callback());
    Session->OpenDeviceFolder(AFolder);
}

} // namespace melodrift::test
