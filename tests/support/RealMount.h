#pragma once
// Real mounts for integration tests: small ext4 disk images, loop-mounted under
// /media/<user>/<label> as a desktop mounts a classic iPod.
//
// Everything happens in a private mount namespace of the test process, with a tmpfs over /media:
// no other process (another test, the desktop) sees the test's mounts, nothing is left on the
// host's /media, and should the process die, the kernel undoes its mounts with the namespace
// (the loop devices are attached with autoclear, so they go with their mounts).

#include <string>
#include <vector>

namespace melodrift::test {

// Enters the private mount namespace once per process. Empty when real mounts can be made here;
// otherwise why not (not root, a tool missing, no loop devices, namespaces refused).
std::string PrepareRealMounts();

// Runs a program (found in PATH or the sbin folders) with AArgs, in the C locale; returns its
// exit status (-1 when it could not run). AOutput receives what it wrote to stdout and stderr.
int RunProgram(const std::vector<std::string>& AArgs, std::string* AOutput = nullptr);

// True when APath is a mount point of this process's namespace.
bool IsMountPoint(const std::string& APath);

// One ext4 image of 64 MiB (by default) and its mount. The destructor unmounts it (lazily when it
// is busy), detaches its loop device and removes its mount point and image, also after a failed
// assertion.
class TLoopImage
{
public:
    // AImagePath: where the image file goes; ALabel: the volume label and the mount folder's name
    // (at most 16 characters).
    TLoopImage(std::string AImagePath, std::string ALabel);
    ~TLoopImage();
    TLoopImage(const TLoopImage&) = delete;
    TLoopImage& operator=(const TLoopImage&) = delete;

    // Makes the image holding the files of AFolder (mkfs.ext4 -d).
    bool Make(const std::string& AFolder, std::string& AError, int ASizeMiB = 64);
    // Mounts it at MountPath() through a loop device.
    bool Mount(std::string& AError);
    // umount, or umount -l (lazy: the mount leaves the tree at once, its users keep it alive).
    // False with the tool's message, e.g. "target is busy".
    bool Unmount(bool ALazy, std::string& AMessage);
    // Unmounts, detaches the loop device and removes the mount point; keeps the image.
    void Release();

    // /media/<user>/<label>
    const std::string& MountPath() const { return FMountPath; }
    // This image's loop device is what is mounted at MountPath().
    bool Mounted() const;

private:
    void DetachLoop();

    std::string FImage;
    std::string FLabel;
    std::string FMountPath;
    std::string FLoopDevice; // /dev/loopN of the last mount
};

} // namespace melodrift::test
