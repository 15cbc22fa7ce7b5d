/*
 * Runs child processes for tests and talks to them through pipes. Spawn forks and execs a program
 * with a merged environment. TChildProcess collects standard output and error until both close or
 * a deadline passes, and RunProcess does this in one call. TIphoneSimProcess starts the simulator
 * script, waits for a line beginning with "ready ", and then exchanges one command line for one
 * reply line through Command; Stats and Count parse that reply.
 */
#include "support/IphoneSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace melodrift::test {

namespace {

using TClock = std::chrono::steady_clock;

// Starts AArgs[0] from PATH with the extra environment; the descriptors given become the
// child's standard streams (-1: /dev/null). Everything the child needs is made before the fork:
// the parent may have other threads.
pid_t Spawn(const std::vector<std::string>& AArgs, const TEnvironment& AEnv, int AIn, int AOut, int AErr)
{
    // Inherited entries whose names appear in AEnv are dropped and the AEnv pairs are appended, so
    // AEnv overrides; setting HOME, for example, replaces the inherited HOME.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& extra : AEnv)
            replaced = replaced || extra.first == name;
        if (!replaced)
            env.push_back(text);
    }
    for (const auto& [name, value] : AEnv)
        env.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const std::string& arg : AArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // /dev/null is opened before the fork with close-on-exec set. The copies dup2 makes on 0 to 2
    // do not carry that flag, so only the three standard streams survive exec.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(AIn >= 0 ? AIn : null, 0);
        dup2(AOut >= 0 ? AOut : null, 1);
        dup2(AErr >= 0 ? AErr : null, 2);
        // execvpe searches PATH; if exec fails, the child leaves through _exit with 127, skipping
        // the parent's exit handlers.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (null >= 0)
        close(null);
    return pid;
}

void CloseFd(int& AFd)
{
    if (AFd >= 0)
        close(AFd);
    AFd = -1;
}

// Ends the child (if it still runs) and returns its exit code, -1 when it was killed.
int Reap(pid_t APid, bool AKill)
{
    if (APid <= 0)
        return -1;
    if (AKill)
        kill(APid, SIGKILL);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(APid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string IphoneSimScript()
{
    return MELODRIFT_SOURCE_DIR "/tests/support/iphone-sim/iphone_sim.py";
}

bool IphoneSimToolsPresent()
{
    return RunProcess({"python3", "-c", "import ssl"}, {}).ExitCode == 0 &&
           RunProcess({"openssl", "version"}, {}).ExitCode == 0;
}

TChildProcess::TChildProcess(const std::vector<std::string>& AArgs, const TEnvironment& AEnv)
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Both pipes are close-on-exec, so the child keeps only the write ends that Spawn moves onto
    // its standard streams.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            CloseFd(fd);
        return;
    }
    FPid = Spawn(AArgs, AEnv, -1, out[1], err[1]);
    // The parent closes its write ends, so reads see end of file once the child and its
    // descendants have closed theirs.
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
}

TChildProcess::~TChildProcess()
{
    CloseFd(FOut);
    CloseFd(FErr);
    Reap(FPid, true);
}

TProcessResult TChildProcess::Wait(std::chrono::milliseconds ATimeout)
{
    TProcessResult result;
    if (FPid <= 0)
        return result;
    const auto deadline = TClock::now() + ATimeout;
    bool timedOut = false;
    // Both pipes are read together until each reaches end of file, so a child that fills one pipe
    // is never left blocked on it.
    while (FOut >= 0 || FErr >= 0) {
        pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? FOut : FErr;
            if (fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n > 0)
                (i == 0 ? result.Out : result.Err).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                CloseFd(fd);
        }
    }
    CloseFd(FOut);
    CloseFd(FErr);
    // After a timeout the child is killed, and Reap then reports -1.
    result.ExitCode = Reap(FPid, timedOut);
    FPid = -1;
    return result;
}

TProcessResult RunProcess(const std::vector<std::string>& AArgs, const TEnvironment& AEnv,
                          std::chrono::milliseconds ATimeout)
{
    TChildProcess child(AArgs, AEnv);
    return child.Wait(ATimeout);
}

TIphoneSimProcess::TIphoneSimProcess(const std::string& AFolder, const std::string& ASocket,
                                     const std::vector<std::string>& AOptions)
    : FSocket(ASocket)
{
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            CloseFd(fd);
        FStartError = "no pipes";
        return;
    }
    // The order is the script, its options, then the folder and the socket.
    std::vector<std::string> args = {"python3", IphoneSimScript(), "--commands"};
    args.insert(args.end(), AOptions.begin(), AOptions.end());
    args.push_back(AFolder);
    args.push_back(ASocket);
    // Its warnings and errors go to the test's own error output.
    FPid = Spawn(args, {}, in[0], out[1], 2);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
    // Making the pair record's keys takes a moment.
    const std::string line = ReadLine(std::chrono::seconds(30));
    // rfind with start 0 matches only when the line begins with "ready ".
    FStarted = line.rfind("ready ", 0) == 0;
    if (!FStarted)
        FStartError = line.empty() ? "the simulator did not start" : line;
}

TIphoneSimProcess::~TIphoneSimProcess()
{
    // The end of its standard input stops the simulator; a kill makes sure.
    CloseFd(FIn);
    // Waits up to 50 × 20 ms = 1 s for the child to exit after its input closes. After that, Reap
    // kills it, or returns at once if FPid has become -1.
    if (FPid > 0) {
        for (int i = 0; i < 50; ++i) {
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                break;
            }
            usleep(20 * 1000);
        }
        Reap(FPid, true);
    }
    CloseFd(FOut);
}

std::string TIphoneSimProcess::ReadLine(std::chrono::milliseconds ATimeout)
{
    const auto deadline = TClock::now() + ATimeout;
    // Bytes after the first newline stay in FPending for the next call.
    while (FOut >= 0) {
        const auto newline = FPending.find('\n');
        if (newline != std::string::npos) {
            std::string line = FPending.substr(0, newline);
            FPending.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0)
            break;
        pollfd fd = {FOut, POLLIN, 0};
        // On a poll timeout or interruption, the loop goes back to check the deadline.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(FOut, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        FPending.append(buffer, static_cast<std::size_t>(n));
    }
    return std::string();
}

std::string TIphoneSimProcess::Command(const std::string& ALine)
{
    if (FIn < 0)
        return std::string();
    const std::string line = ALine + "\n";
    // A short or failed write gives an empty reply without waiting.
    if (write(FIn, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return std::string();
    return ReadLine(std::chrono::seconds(10));
}

std::map<std::string, std::int64_t> TIphoneSimProcess::Stats(int ADevice)
{
    std::map<std::string, std::int64_t> stats;
    // A reply such as "files=3 bytes=120" fills the map with files → 3 and bytes → 120; words
    // without '=' are ignored.
    std::istringstream words(Command("stats " + std::to_string(ADevice)));
    std::string word;
    while (words >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos)
            stats[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
    }
    return stats;
}

int TIphoneSimProcess::Count(const std::string& AKind, int ADevice)
{
    const auto stats = Stats(ADevice);
    const auto found = stats.find(AKind);
    // A kind missing from the reply counts as 0.
    return found == stats.end() ? 0 : static_cast<int>(found->second);
}

} // namespace melodrift::test
