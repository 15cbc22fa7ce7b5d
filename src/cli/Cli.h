#pragma once
// melodrift-cli: the scriptable front end. Commands take their arguments and the two output
// streams, so that tests run them in process.

#include <iosfwd>
#include <string>
#include <vector>

namespace melodrift::cli {

// Exit codes shared by the commands.
constexpr int cExitOk = 0;
constexpr int cExitFailed = 1;
constexpr int cExitUsage = 2;
constexpr int cExitNoLibrary = 3;

// Runs one command line (without the program name); returns the exit code.
int RunCli(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

// Removes "--name VALUE" (or "--name=VALUE") from AArgs; true when it was there.
bool TakeOption(std::vector<std::string>& AArgs, const std::string& AName, std::string& AValue);
// Removes the flag "--name" from AArgs; true when it was there.
bool TakeFlag(std::vector<std::string>& AArgs, const std::string& AName);

int DevicesCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);
int MusicCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);
int PhotoCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);
// photos export, dispatched by PhotoCommand.
int PhotoExport(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);

} // namespace melodrift::cli
