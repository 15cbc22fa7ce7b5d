#pragma once
// Local file helpers. Copies are written under a temporary name in the target folder and take
// their final name only when complete, so that no partial file ever stands under a final name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace melodrift {

class TAtomicFile
{
public:
    // Creates a temporary file beside AFinalPath; Error() tells the errno when that failed.
    explicit TAtomicFile(std::string AFinalPath);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    int Fd() const { return FFd; }
    int Error() const { return FError; }
    const std::string& TempPath() const { return FTempPath; }
    // Writes all bytes; false (and Error set) on failure.
    bool Write(const void* ABuffer, std::size_t ACount);
    void SetError(int AError) { FError = AError; }
    // Gives the file its final name. With ANoReplace an existing file is kept and the result is
    // EEXIST. Returns 0 or the errno of the failed step; on failure the temporary is removed.
    int Commit(bool ANoReplace);
    // Drops the temporary file.
    void Discard();

private:
    std::string FFinalPath;
    std::string FTempPath;
    int FFd = -1;
    int FError = 0;
};

// Opens a file for reading only when it is a regular file, judged on the opened descriptor: the
// open itself does not wait (a FIFO without a writer), and a device, FIFO or socket is refused
// before a byte is read. ANoFollow refuses a symbolic link as the last part of the path.
// Returns the descriptor (blocking again, close-on-exec) or -1 with AError: EISDIR for a folder,
// EINVAL for anything else that is no regular file, ELOOP for a refused link, or the open's errno.
int OpenRegularFile(const std::string& APath, bool ANoFollow, int& AError);
// The same relative to the folder ADirFd (AT_FDCWD for the working folder). AStat, when given,
// receives what fstat said of the opened file. With AKeepNonBlock the descriptor stays
// non-blocking, which a regular file ignores; CopyToNewFile copes with a file system that does not.
int OpenRegularFileAt(int ADirFd, const char* APath, bool ANoFollow, int& AError, struct stat* AStat = nullptr,
                      bool AKeepNonBlock = false);

// Copies a local regular file; 0 or the errno of the failed step (see OpenRegularFile for a
// source that is no regular file). ANoReplace refuses an existing ADest.
int CopyLocalFile(const std::string& ASource, const std::string& ADest, bool ANoReplace,
                  bool ANoFollow = false);
// Copies everything from AFromFd into an open atomic file; 0 or errno.
int CopyFdToFile(int AFromFd, TAtomicFile& ATarget);
// Copies the regular file open as AFromFd (ASize bytes as fstat gave them, -1 when not known) to
// ADest, which must not exist: the copy appears whole under ADest or not at all, and an existing
// ADest is kept (EEXIST). 0 or the errno of the failed step.
int CopyToNewFile(int AFromFd, std::int64_t ASize, const std::string& ADest);
// The same under AName, a path relative to the folder open as ADirFd (O_PATH is enough); ADest is
// the whole path, which only a file system without unnamed files uses.
int CopyToNewFileIn(int AFromFd, std::int64_t ASize, int ADirFd, const std::string& AName, const std::string& ADest);
// Test seam: true makes CopyToNewFile take the way of a file system without unnamed files.
void SetUnnamedFilesDisabled(bool ADisabled);

// Renames a file or folder without replacing an existing one; 0 or errno (EEXIST).
int RenameNoReplace(const std::string& AFrom, const std::string& ATo);

bool FileExists(const std::string& APath);       // a regular file (symbolic links followed)
bool DirectoryExists(const std::string& APath);
bool PathExistsLocal(const std::string& APath);  // anything, without following a last link
bool PlainFileExists(const std::string& APath);  // a regular file that is no symbolic link
// Size in bytes, 0 when the file does not exist.
std::int64_t FileSizeOf(const std::string& APath);
// Creates the folder with its missing parents; 0 or errno.
int ForceDirectories(const std::string& APath);
// Reads a whole small file; false when it cannot be read or is larger than AMaxSize.
// A file a transfer is about to write, with its size.
struct TPlannedFile {
    std::string Path;
    std::int64_t Size = 0;
    bool AnySize = false; // any regular file under the name is taken as this one
};
// The bytes the planned files still need: a file whose name already holds a regular file of
// its size (written by an earlier, interrupted transfer) needs none. The sum saturates.
std::int64_t PlannedBytes(const std::vector<TPlannedFile>& AFiles);
// APath made absolute and normal, ending in "/"; empty when it cannot be.
std::string AbsoluteFolder(const std::string& APath);

bool ReadWholeFile(const std::string& APath, std::string& AData, std::size_t AMaxSize);

// --- temporaries left by a transfer that was killed ----------------------------------------------

// A live temporary is written to continuously, so one untouched for an hour belongs to no
// running transfer; a transfer that runs beside another one into the same folder keeps its own.
inline constexpr std::int64_t cStaleTemporarySeconds = 3600;

// Whether AName is one of the names our transfers give their temporaries in a destination
// folder: ".<name>.part-XXXXXX" (a copy being written), ".tags-XXXXXX" (a track being re-tagged),
// ".<name>.zip-xxxxxxxx" (a book being packed) and the zip writer's own "<that>.XXXXXX".
bool IsTransferTemporaryName(const std::string& AName);
// Removes from AFolder itself (not from folders below it) the regular files of this user that
// carry such a name and were last written at least AMinAgeSeconds ago. A symbolic link is
// neither followed nor removed. The number of files removed.
int RemoveStaleTemporaries(const std::string& AFolder, std::int64_t AMinAgeSeconds = cStaleTemporarySeconds);
// The same for one entry AName of the folder open as ADirFd, for a caller that lists the folder
// anyway; true when it was a stale temporary and is gone.
bool RemoveStaleTemporary(int ADirFd, const std::string& AName, std::int64_t AMinAgeSeconds = cStaleTemporarySeconds);

// The private work folder of a session: "<APrefix><pid>-XXXXXX" in AParent. Removes the work
// folders of that form whose process is no longer running: only real folders (no link) of this
// user, emptied without following any link inside. The number of folders removed.
int RemoveDeadWorkFolders(const std::string& AParent, const std::string& APrefix);

} // namespace melodrift
