#pragma once
// The protocol-level simulated iPhone (tests/support/iphone-sim/iphone_sim.py) as a child
// process that a test or benchmark drives line by line, and a runner for other programs (the
// command-line front end) with their output and exit code.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace melodrift::test {

// The simulator script in the source tree.
std::string IphoneSimScript();
// True when python3 and openssl can be run; the simulator needs both.
bool IphoneSimToolsPresent();

struct TProcessResult
{
    int ExitCode = -1; // -1 when the process could not be run or was killed
    std::string Out;
    std::string Err;
};

using TEnvironment = std::vector<std::pair<std::string, std::string>>;

// A program started with extra environment values, stdin from /dev/null and both output
// streams collected; Wait ends it after ATimeout at the latest.
class TChildProcess
{
public:
    TChildProcess(const std::vector<std::string>& AArgs, const TEnvironment& AEnv);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    TProcessResult Wait(std::chrono::milliseconds ATimeout = std::chrono::seconds(60));

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
};

TProcessResult RunProcess(const std::vector<std::string>& AArgs, const TEnvironment& AEnv,
                          std::chrono::milliseconds ATimeout = std::chrono::seconds(60));

// One simulator serving AFolder on ASocket; the device is number 1. Started is false when it
// did not come up (its error output is in StartError then).
class TIphoneSimProcess
{
public:
    TIphoneSimProcess(const std::string& AFolder, const std::string& ASocket,
                      const std::vector<std::string>& AOptions = {});
    ~TIphoneSimProcess();
    TIphoneSimProcess(const TIphoneSimProcess&) = delete;
    TIphoneSimProcess& operator=(const TIphoneSimProcess&) = delete;

    bool Started() const { return FStarted; }
    const std::string& StartError() const { return FStartError; }
    // The value for USBMUXD_SOCKET_ADDRESS.
    std::string Address() const { return "UNIX:" + FSocket; }

    // Sends one command ("attach 1", "fault 1 unpaired on", "stats 1") and returns its answer
    // line, empty when none came.
    std::string Command(const std::string& ALine);
    // Requests served so far by kind ("open", "read", "fileinfo", ..., "lockdown") and the
    // file bytes read ("bytes"), from "stats".
    std::map<std::string, std::int64_t> Stats(int ADevice = 1);
    // One kind of Stats, 0 when none was served.
    int Count(const std::string& AKind, int ADevice = 1);

private:
    std::string ReadLine(std::chrono::milliseconds ATimeout);

    std::string FSocket;
    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    std::string FPending;
    bool FStarted = false;
    std::string FStartError;
};

} // namespace melodrift::test
