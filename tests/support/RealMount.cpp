/*
 * Runs the system's mkfs.ext4, mount, umount and losetup tools to make and loop-mount small ext4
 * images for tests, and reads /proc/self/mountinfo to learn what is mounted where.
 * PrepareRealMounts must succeed before any image is mounted: it moves the process once into a
 * private mount namespace with its own tmpfs on /media, then tries a throwaway loop mount.
 * TLoopImage goes through Make, Mount and then Release, which its destructor also calls. It
 * remembers the loop device of its last mount, so Mounted and DetachLoop can tell its own mount
 * from one laid over it.
 */
#include "support/RealMount.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Lets RunProgram copy the current environment into the child; POSIX declares it only through this
// extern.
extern char** environ;

namespace melodrift::test {

namespace {

namespace fs = std::filesystem;

// A program by name: PATH first, then the folders root's tools live in (a test runner's PATH
// may leave them out).
std::string FindProgram(const std::string& AName)
{
    // Empty PATH entries are skipped, PATH folders are tried in order before the four fixed ones,
    // and a name found nowhere gives an empty string.
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream in(path);
        for (std::string folder; std::getline(in, folder, ':');)
            if (!folder.empty())
                folders.push_back(folder);
    }
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        folders.emplace_back(folder);
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + AName;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

std::string UserName()
{
    // When the passwd lookup fails the numeric id is used instead, giving a mount path of
    // /media/<uid>/<label>.
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name)
                                                         : std::to_string(geteuid());
}

// Undoes the kernel's octal escapes of a mountinfo field ("\040" for a space).
std::string DecodeField(const std::string& AField)
{
    std::string result;
    for (std::size_t i = 0; i < AField.size(); ++i) {
        // A backslash starts a three-digit octal code: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
        if (AField[i] == '\\' && i + 3 < AField.size()) {
            result.push_back(static_cast<char>((AField[i + 1] - '0') * 64 + (AField[i + 2] - '0') * 8 +
                                               (AField[i + 3] - '0')));
            i += 3;
        } else {
            result.push_back(AField[i]);
        }
    }
    return result;
}

// The source of the mount at APath ("/dev/loop3"), empty when nothing is mounted there.
std::string MountSource(const std::string& APath)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string source;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;)
            parts.push_back(part);
        // A mountinfo line has at least ten space-separated fields, and the fifth (index 4) is the
        // mount point.
        if (parts.size() < 10 || DecodeField(parts[4]) != APath)
            continue;
        // Optional fields start at index 6 and end at "-", which is followed by the filesystem
        // type and then the source, hence i + 2.
        for (std::size_t i = 6; i + 2 < parts.size(); ++i)
            if (parts[i] == "-") {
                source = DecodeField(parts[i + 2]); // the last mount over the path is the one seen
                break;
            }
    }
    return source;
}

std::string Trimmed(std::string AText)
{
    // Only trailing newlines and spaces are stripped, so "target is busy\n" compares as "target is
    // busy".
    while (!AText.empty() && (AText.back() == '\n' || AText.back() == ' '))
        AText.pop_back();
    return AText;
}

std::string FirstLine(const std::string& APath)
{
    std::ifstream in(APath);
    std::string line;
    std::getline(in, line);
    return line;
}

// Makes, mounts and unmounts a tiny image: a container may refuse loop mounts despite the rights.
std::string ProbeLoopMount()
{
    // mkdtemp rewrites the XXXXXX in place in the string's buffer, so folder holds the real name
    // afterwards.
    std::string folder = (fs::temp_directory_path() / "melodrift-probe-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return std::string("cannot make a temporary folder: ") + std::strerror(errno);
    const std::string image = folder + "/probe.img";
    const std::string point = folder + "/mnt";
    std::string output;
    std::string reason;
    std::error_code error;
    fs::create_directories(point, error);
    {
        // The empty file lets resize_file extend it to 4 << 20 = 4194304 bytes.
        std::ofstream(image, std::ios::binary).close();
    }
    fs::resize_file(image, std::uintmax_t{4} << 20, error);
    // The first failing step supplies the reason, umount's result is ignored, and remove_all runs
    // in every case.
    if (error)
        reason = "cannot make a disk image: " + error.message();
    else if (RunProgram({"mkfs.ext4", "-q", "-F", image}, &output) != 0)
        reason = "mkfs.ext4 fails: " + output;
    else if (RunProgram({"mount", "-t", "ext4", "-o", "loop", image, point}, &output) != 0)
        reason = "loop mounts are refused here: " + output;
    else
        RunProgram({"umount", point});
    fs::remove_all(folder, error);
    return reason;
}

std::string EnterPrivateNamespace()
{
    // Root, the tools and the loop control device are checked before unshare, so a refusal at
    // those checks leaves the process in its original namespace.
    if (geteuid() != 0)
        return "real mounts need root (loop devices and mount); running as " + UserName();
    for (const char* tool : {"mkfs.ext4", "mount", "umount", "losetup"})
        if (FindProgram(tool).empty())
            return std::string(tool) + " is not installed (Debian packages e2fsprogs and mount)";
    if (access("/dev/loop-control", R_OK | W_OK) != 0)
        return std::string("no loop devices here (/dev/loop-control: ") + std::strerror(errno) + ")";
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    // Nothing mounted from here on propagates back to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    std::error_code ignored;
    fs::create_directories("/media", ignored);
    // A 1 MiB tmpfs covers the host's /media in this namespace, so mount folders made under it
    // vanish with the namespace.
    if (mount("melodrift-test-media", "/media", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0)
        return std::string("cannot mount a private /media: ") + std::strerror(errno);
    return ProbeLoopMount();
}

} // namespace

std::string PrepareRealMounts()
{
    // A function-local static runs EnterPrivateNamespace once per process, with thread-safe
    // initialization, and every later call returns that first result.
    static const std::string reason = EnterPrivateNamespace();
    return reason;
}

int RunProgram(const std::vector<std::string>& AArgs, std::string* AOutput)
{
    // Cleared first, so after an early -1 it is either empty or holds the not-found message.
    if (AOutput != nullptr)
        AOutput->clear();
    if (AArgs.empty())
        return -1;
    const std::string program = FindProgram(AArgs[0]);
    if (program.empty()) {
        if (AOutput != nullptr)
            *AOutput = AArgs[0] + ": not found";
        return -1;
    }
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except through the dup2 actions.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : AArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The tools' messages in English ("target is busy"), whatever the runner's locale.
    std::vector<std::string> envText = {"LC_ALL=C"};
    // Inherited LC_ALL entries are dropped, so the leading LC_ALL=C is the only one the child
    // sees.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            envText.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never return 0 and the
    // loop would block.
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    // Reads until end of file, retrying on EINTR; any other error stops reading with what was
    // collected so far.
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof(buffer));
        if (got > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    if (AOutput != nullptr)
        *AOutput = Trimmed(output);
    // A failed spawn is reported only after the pipe is drained and both ends closed; its output
    // is empty then.
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child ended by a signal counts as -1, the same as one that could not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsMountPoint(const std::string& APath)
{
    return !MountSource(APath).empty();
}

bool TLoopImage::Mounted() const
{
    // The source mounted now is compared with the device recorded by Mount, so a different mount
    // stacked on the same path reads as not Mounted.
    return !FLoopDevice.empty() && MountSource(FMountPath) == FLoopDevice;
}

TLoopImage::TLoopImage(std::string AImagePath, std::string ALabel)
    : FImage(std::move(AImagePath)), FLabel(std::move(ALabel)),
      FMountPath("/media/" + UserName() + "/" + FLabel)
{
}

TLoopImage::~TLoopImage()
{
    // The mount and loop device are undone first, then the image file is deleted; removal errors
    // are ignored.
    Release();
    std::error_code ignored;
    fs::remove(FImage, ignored);
}

bool TLoopImage::Make(const std::string& AFolder, std::string& AError, int ASizeMiB)
{
    {
        // trunc empties an existing file, and the inner scope closes the stream before resizing.
        std::ofstream image(FImage, std::ios::binary | std::ios::trunc);
        if (!image) {
            AError = "cannot create " + FImage;
            return false;
        }
    }
    std::error_code error;
    // MiB are shifted by 20 bits: the default 64 gives 67108864 bytes.
    fs::resize_file(FImage, static_cast<std::uintmax_t>(ASizeMiB) << 20, error);
    if (error) {
        AError = "cannot size " + FImage + ": " + error.message();
        return false;
    }
    std::string output;
    // -d copies AFolder's tree into the new filesystem, -L sets the label and -F forces creation
    // without asking.
    if (RunProgram({"mkfs.ext4", "-q", "-F", "-L", FLabel, "-d", AFolder, FImage}, &output) != 0) {
        AError = "mkfs.ext4: " + output;
        return false;
    }
    return true;
}

bool TLoopImage::Mount(std::string& AError)
{
    std::error_code error;
    fs::create_directories(FMountPath, error);
    std::string output;
    // "-o loop" attaches a free loop device with autoclear: it is detached with its last mount.
    if (RunProgram({"mount", "-t", "ext4", "-o", "loop", FImage, FMountPath}, &output) != 0) {
        AError = "mount: " + output;
        return false;
    }
    // mount chooses the loop device, so it is read back from mountinfo; Mounted and DetachLoop
    // depend on this value.
    FLoopDevice = MountSource(FMountPath);
    return true;
}

bool TLoopImage::Unmount(bool ALazy, std::string& AMessage)
{
    std::vector<std::string> args = {"umount"};
    if (ALazy)
        args.emplace_back("-l");
    args.push_back(FMountPath);
    return RunProgram(args, &AMessage) == 0;
}

void TLoopImage::DetachLoop()
{
    // Handles only paths starting with /dev/loop; an empty device, from an image never mounted,
    // returns here.
    if (FLoopDevice.rfind("/dev/loop", 0) != 0)
        return;
    // Autoclear has usually detached it with the unmount; a device still bound to this image
    // (a lazy unmount whose users are gone late) is detached here, any other left alone.
    const std::string name = FLoopDevice.substr(5);
    std::error_code error;
    const std::string backing = FirstLine("/sys/block/" + name + "/loop/backing_file");
    // The image path is made canonical to match the resolved path the kernel reports, and an empty
    // backing_file never matches.
    const std::string image = fs::weakly_canonical(FImage, error).string();
    if (!backing.empty() && backing == image)
        RunProgram({"losetup", "-d", FLoopDevice});
    // Cleared once past the prefix check, so a second Release does not try to detach again.
    FLoopDevice.clear();
}

void TLoopImage::Release()
{
    // There are at most eight rounds, with Mounted rechecked before each: a plain umount, then a
    // lazy one if that fails. The bound stops a mount that cannot be removed from looping forever.
    std::string message;
    // Over one path a mount may lie on another (a remount): undo them all.
    for (int i = 0; i < 8 && Mounted(); ++i)
        if (!Unmount(false, message))
            Unmount(true, message);
    DetachLoop();
    std::error_code ignored;
    // Fails, and is ignored, while something is still mounted on the folder or it is not empty.
    fs::remove(FMountPath, ignored);
}

} // namespace melodrift::test
