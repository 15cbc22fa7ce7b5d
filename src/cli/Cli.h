#pragma once
// melodrift-cli: the scriptable front end. Commands take their arguments and the two output
// streams, so that tests run them in process.

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace melodrift::cli {

// Exit codes shared by the commands.
constexpr int cExitOk = 0;
constexpr int cExitFailed = 1;
constexpr int cExitUsage = 2;
constexpr int cExitNoLibrary = 3;
// Stopped with Ctrl-C: 128 + SIGINT, as shells report it.
constexpr int cExitInterrupted = 130;

// A command line that cannot be run as written; RunCli prints it with a pointer to --help.
class TUsageError : public std::runtime_error
{
public:
    explicit TUsageError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// Runs one command line (without the program name); returns the exit code.
int RunCli(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

// Removes "--name VALUE" (or "--name=VALUE") from AArgs; true when it was there. A name
// without a value (last, or followed by another option) throws TUsageError.
bool TakeOption(std::vector<std::string>& AArgs, const std::string& AName, std::string& AValue);
// Removes the flag "--name" from AArgs; true when it was there.
bool TakeFlag(std::vector<std::string>& AArgs, const std::string& AName);
// Throws TUsageError for the first argument left over.
void RejectRest(const std::vector<std::string>& AArgs);
// The choice nearest to AWord (a few typing errors away), or empty.
std::string NearestChoice(const std::string& AWord, const std::vector<std::string>& AChoices);
// "unknown command 'lst'; did you mean 'list'?" and the like.
std::string UnknownCommand(const std::string& AWord, const std::vector<std::string>& AChoices);

int DevicesCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);
int MusicCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);
int PhotoCommand(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);
// photos export, dispatched by PhotoCommand.
int PhotoExport(std::vector<std::string> AArgs, std::ostream& AOut, std::ostream& AErr);

} // namespace melodrift::cli
