/*
 * Sets up the test sessions: one adds and attaches a simulated device before creating a session on
 * services bound to it, the other opens a folder directly.
 */
#include "support/SimSession.h"

#include "support/FakeServices.h"

namespace melodrift::test {

TSimSession::TSimSession(const std::string& AFolder, const std::string& AName)
    : Sim(std::make_shared<TSimulatedDevice>())
{
    Device = Sim->AddDevice(AFolder, AName);
    Sim->Attach(Device);
    Session = std::make_unique<TIpodDevice>(Recorder.Callback(), TestServices(Sim));
}

TSimSession::~TSimSession()
{
    // The session goes first, because its callback points into Recorder.
    Session.reset();
}

TClassicSession::TClassicSession(const std::string& AFolder)
{
    Session = std::make_unique<TIpodDevice>(Recorder.Callback(), TestServices());
    Session->OpenDeviceFolder(AFolder);
}

} // namespace melodrift::test
