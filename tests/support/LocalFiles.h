#pragma once
// Small local-file helpers for tests that check what a copy left behind: folder listings
// that show hidden temporaries, sparse files of any size, free space and environment overrides.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melodrift::test {

// Every entry of AFolder, hidden ones included, sorted; empty when the folder is missing.
std::vector<std::string> ListNames(const std::string& AFolder);
// The lines of a text, without their line ends.
std::vector<std::string> TextLines(const std::string& AText);
// Every path below AFolder, relative to it, folders with a trailing "/", sorted.
std::vector<std::string> ListTree(const std::string& AFolder);
// Sets the last write of APath (of a link itself, not what it leads to) ASeconds into the past;
// false when that failed.
bool AgeEntry(const std::string& APath, std::int64_t ASeconds);
// The pid of a process that has ended (a child that exited and was reaped).
int EndedProcessId();
// Creates (or resizes) APath as a sparse file of ASize bytes; false when the file system refuses.
bool MakeSparseFile(const std::string& APath, std::int64_t ASize);
// Bytes available to an unprivileged user on the file system holding APath; -1 on error.
std::int64_t FreeBytes(const std::string& APath);
// The mount point of the file system holding the existing APath (symbolic links resolved).
std::string MountPointOf(const std::string& APath);

// Sets an environment variable for its lifetime and restores the old value afterwards.
class TScopedEnv
{
public:
    TScopedEnv(std::string AName, const std::string& AValue);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

} // namespace melodrift::test
