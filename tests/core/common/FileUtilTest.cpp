#include "core/common/FileUtil.h"

#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace melodrift::test {
namespace {

class TFileUtilTest : public testing::Test
{
protected:
    std::string Write(const std::string& AName, const std::string& AData)
    {
        return TDeviceTreeWriter(FTemp.Path(), false).WriteFile(AName, AData);
    }

    // Sets the entry's last write (a link's own) AHours back.
    static void Age(const std::string& APath, int AHours) { ASSERT_TRUE(AgeEntry(APath, AHours * 3600)) << APath; }

    TTempDir FTemp;
};

// A plan large enough to be asked by two threads gives the same sum as one name at a time: in a
// folder of many names and in many folders of a few, with present, short, missing and linked
// files and a folder that does not exist.
TEST_F(TFileUtilTest, PlannedBytesOfALargePlan)
{
    std::vector<TPlannedFile> plan;
    std::int64_t expected = 0;
    for (int i = 0; i < 12000; ++i) {
        const std::string folder = i < 9000 ? std::string("big") : "small" + std::to_string(i % 700);
        const std::string path = FTemp.Sub(folder + "/f" + std::to_string(i));
        const std::int64_t size = 10 + i % 7;
        switch (i % 5) {
        case 0: // copied before
            Write(folder + "/f" + std::to_string(i), std::string(static_cast<std::size_t>(size), 'x'));
            break;
        case 1: // a shorter file of the name
            Write(folder + "/f" + std::to_string(i), "x");
            expected += size;
            break;
        case 2: // a link to a file of the size
            Write(folder + "/t" + std::to_string(i), std::string(static_cast<std::size_t>(size), 'x'));
            ASSERT_EQ(symlink(("t" + std::to_string(i)).c_str(), path.c_str()), 0);
            expected += size;
            break;
        default: // not there
            expected += size;
            break;
        }
        plan.push_back({path, size});
    }
    plan.push_back({FTemp.Sub("none/at-all"), 5});
    expected += 5;
    EXPECT_EQ(PlannedBytes(plan), expected);
}

// A copy that is dropped, or whose commit is refused, leaves neither a temporary nor a final file.
TEST_F(TFileUtilTest, AtomicFileLeavesNothingUnlessCommitted)
{
    const std::string target = FTemp.Sub("result.bin");
    {
        TAtomicFile file(target);
        ASSERT_GE(file.Fd(), 0);
        EXPECT_TRUE(file.Write("abc", 3));
        EXPECT_TRUE(PathExistsLocal(file.TempPath()));
        EXPECT_EQ(ListNames(FTemp.Path()).size(), 1u);
        file.Discard();
        EXPECT_TRUE(ListNames(FTemp.Path()).empty());
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_NE(file.Commit(false), 0);
    }
    {
        TAtomicFile file(target);
        EXPECT_TRUE(file.Write("abc", 3));
    } // destroyed without a commit
    EXPECT_TRUE(ListNames(FTemp.Path()).empty());

    Write("result.bin", "user data");
    {
        TAtomicFile file(target);
        EXPECT_TRUE(file.Write("new", 3));
        EXPECT_EQ(file.Commit(true), EEXIST);
    }
    EXPECT_EQ(ListNames(FTemp.Path()), std::vector<std::string>{"result.bin"});
    EXPECT_EQ(ReadFileText(target), "user data");

    {
        TAtomicFile file(target);
        EXPECT_TRUE(file.Write("new", 3));
        file.SetError(EIO); // a failed write on the way
        EXPECT_EQ(file.Commit(false), EIO);
    }
    EXPECT_EQ(ListNames(FTemp.Path()), std::vector<std::string>{"result.bin"});
    EXPECT_EQ(ReadFileText(target), "user data");
}

TEST_F(TFileUtilTest, AtomicFileCommitGivesFinalNameAndUsualMode)
{
    const std::string target = FTemp.Sub("done.bin");
    TAtomicFile file(target);
    ASSERT_TRUE(file.Write("payload", 7));
    ASSERT_EQ(file.Commit(true), 0);
    EXPECT_EQ(ListNames(FTemp.Path()), std::vector<std::string>{"done.bin"});
    EXPECT_EQ(ReadFileText(target), "payload");
    // A copied file gets the mode a new file would get, not the private mode of a temporary.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st
    {
    };
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    Write("replace.bin", "old");
    TAtomicFile again(FTemp.Sub("replace.bin"));
    ASSERT_TRUE(again.Write("new", 3));
    EXPECT_EQ(again.Commit(false), 0);
    EXPECT_EQ(ReadFileText(FTemp.Sub("replace.bin")), "new");
}

TEST_F(TFileUtilTest, AtomicFileInMissingFolderFails)
{
    TAtomicFile file(FTemp.Sub("missing/x.bin"));
    EXPECT_LT(file.Fd(), 0);
    EXPECT_EQ(file.Error(), ENOENT);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_NE(file.Commit(false), 0);
    EXPECT_TRUE(ListNames(FTemp.Path()).empty());
}

TEST_F(TFileUtilTest, CopyLocalFileNoReplaceKeepsExistingFile)
{
    const std::string source = Write("src.bin", PatternBytes(3 << 20, 5)); // larger than one copy buffer
    const std::string dest = Write("out/dest.bin", "keep me");
    EXPECT_EQ(CopyLocalFile(source, dest, true), EEXIST);
    EXPECT_EQ(ReadFileText(dest), "keep me");
    EXPECT_EQ(ListNames(FTemp.Sub("out")), std::vector<std::string>{"dest.bin"});

    EXPECT_EQ(CopyLocalFile(source, dest, false), 0);
    EXPECT_EQ(ReadFileText(dest), PatternBytes(3 << 20, 5));
    EXPECT_EQ(CopyLocalFile(source, FTemp.Sub("out/new.bin"), true), 0);
    EXPECT_EQ(ReadFileText(FTemp.Sub("out/new.bin")), PatternBytes(3 << 20, 5));
    EXPECT_EQ(ListNames(FTemp.Sub("out")), (std::vector<std::string>{"dest.bin", "new.bin"}));
}

TEST_F(TFileUtilTest, CopyLocalFileFailuresLeaveNothing)
{
    const std::string source = Write("src.bin", "data");
    Write("out/.keep", "");
    // Only regular files are read: a FIFO without a writer would block the open, a character
    // device would fill the disk.
    const std::string fifo = FTemp.Sub("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = FTemp.Sub("link.bin");
    std::filesystem::create_symlink(source, link);
    struct TCase
    {
        std::string Source;
        std::string Dest;
        int Error;
        bool NoFollow = false;
    };
    const TCase cases[] = {
        {FTemp.Sub("nope.bin"), FTemp.Sub("out/a.bin"), ENOENT},
        {FTemp.Sub("out"), FTemp.Sub("out/b.bin"), EISDIR},
        {source, FTemp.Sub("out/missing/c.bin"), ENOENT},
        {source, FTemp.Sub("src.bin/d.bin"), ENOTDIR},
        {fifo, FTemp.Sub("out/e.bin"), EINVAL},
        {"/dev/zero", FTemp.Sub("out/f.bin"), EINVAL},
        {link, FTemp.Sub("out/g.bin"), ELOOP, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source + " -> " + c.Dest);
        EXPECT_EQ(CopyLocalFile(c.Source, c.Dest, true, c.NoFollow), c.Error);
        EXPECT_EQ(ListNames(FTemp.Sub("out")), std::vector<std::string>{".keep"});
    }
}

// A copy that must not replace anything is written as an unnamed file where the file system has
// them, and under a temporary name where it has not (vfat, exfat): the same outcome either way.
TEST_F(TFileUtilTest, NewFileCopiesWithAndWithoutUnnamedFiles)
{
    const std::string data = PatternBytes((1 << 20) + 17, 9);
    const std::string source = Write("src.bin", data);
    const mode_t mask = umask(0);
    umask(mask);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "temporary name");
        SetUnnamedFilesDisabled(!unnamed);
        const std::string out = FTemp.Sub(unnamed ? "a" : "b");
        const std::string kept = Write((unnamed ? "a" : "b") + std::string("/kept.bin"), "keep me");

        EXPECT_EQ(CopyLocalFile(source, kept, true), EEXIST);
        EXPECT_EQ(ReadFileText(kept), "keep me");
        EXPECT_EQ(CopyLocalFile(source, out + "/missing/x.bin", true), ENOENT);
        ASSERT_EQ(CopyLocalFile(source, out + "/new.bin", true), 0);
        EXPECT_EQ(ReadFileText(out + "/new.bin"), data);
        EXPECT_EQ(ListNames(out), (std::vector<std::string>{"kept.bin", "new.bin"}));
        struct stat st
        {
        };
        ASSERT_EQ(stat((out + "/new.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
    SetUnnamedFilesDisabled(false);
}

// The temporary beside a final name of the longest length a file system allows must itself fit.
TEST_F(TFileUtilTest, LongestNamesCanBeCopied)
{
    const std::string source = Write("src.bin", "data");
    const std::string ascii(255, 'a');
    std::string utf8;
    while (utf8.size() + 3 <= 255)
        utf8 += "\xE6\x97\xA5"; // three bytes a character: the cut falls inside one
    for (const std::string& name : {ascii, utf8}) {
        EXPECT_EQ(CopyLocalFile(source, FTemp.Sub("out/" + name), true), ENOENT);
        std::filesystem::create_directories(FTemp.Sub("out"));
        EXPECT_EQ(CopyLocalFile(source, FTemp.Sub("out/" + name), true), 0);
        EXPECT_EQ(ReadFileText(FTemp.Sub("out/" + name)), "data");
        EXPECT_EQ(ListNames(FTemp.Sub("out")), std::vector<std::string>{name});
        std::filesystem::remove_all(FTemp.Sub("out"));
    }
}

TEST_F(TFileUtilTest, SizesAndProbes)
{
    const std::string big = FTemp.Sub("big.bin");
    const std::int64_t bigSize = (std::int64_t{5} << 30) + 3;
    if (!MakeSparseFile(big, bigSize))
        GTEST_SKIP() << "no sparse files here";
    EXPECT_EQ(FileSizeOf(big), bigSize);
    EXPECT_EQ(FileSizeOf(FTemp.Sub("missing")), 0);
    EXPECT_EQ(FileSizeOf(FTemp.Path()), 0);
    EXPECT_TRUE(FileExists(big));
    EXPECT_FALSE(FileExists(FTemp.Path()));
    EXPECT_TRUE(DirectoryExists(FTemp.Path()));
    EXPECT_FALSE(DirectoryExists(big));

    // Below a regular file no folder can be made, whoever runs the test.
    EXPECT_NE(ForceDirectories(big + "/sub/dir"), 0);
    EXPECT_EQ(ForceDirectories(FTemp.Sub("a/b/c")), 0);
    EXPECT_TRUE(DirectoryExists(FTemp.Sub("a/b/c")));

    std::string data;
    Write("small.txt", "0123456789");
    EXPECT_TRUE(ReadWholeFile(FTemp.Sub("small.txt"), data, 10));
    EXPECT_EQ(data, "0123456789");
    EXPECT_FALSE(ReadWholeFile(FTemp.Sub("small.txt"), data, 9));
    EXPECT_FALSE(ReadWholeFile(FTemp.Sub("missing"), data, 100));
}

// A transfer killed in the middle leaves its temporaries; the next one into the folder removes
// those that nothing has written to for an hour, and nothing that merely looks like them.
TEST_F(TFileUtilTest, StaleTemporariesOfOursAreRemovedAndNothingElse)
{
    struct TCase
    {
        const char* Name;
        bool Old;
        bool Removed;
    };
    const TCase cases[] = {
        {".Song.mp3.part-Ab3dE9", true, true},
        {".tags-x1Y2z3", true, true},
        {"..tags-x1Y2z3.part-Qq1234", true, true},
        {".Book.zip-0123abcd", true, true},
        {".Book.zip-0123abcd.aB3xY9", true, true},
        {".Live.mp3.part-Zz9Zz9", false, false}, // a transfer running beside this one
        {"Song.mp3.part-Ab3dE9", true, false},
        {".Song.mp3.part-Ab3d", true, false},
        {".part-Ab3dE9", true, false},
        {".tags-x1Y2z3.bak", true, false},
        {".Book.zip-0123abcg", true, false},
        {"Song.mp3", true, false},
    };
    for (const TCase& c : cases) {
        Write(c.Name, "data");
        if (c.Old)
            Age(FTemp.Sub(c.Name), 2);
    }
    // The name a copy really gives its temporary.
    TAtomicFile live(FTemp.Sub("Real.mp3"));
    ASSERT_TRUE(live.Write("abc", 3));
    Age(live.TempPath(), 2);
    // Entries named like ours that are no regular file of this folder stay, and so does what a
    // link leads to.
    Write("outside/target.mp3", "the user's");
    std::filesystem::create_symlink(FTemp.Sub("outside/target.mp3"), FTemp.Sub(".Link.mp3.part-Lk1234"));
    Age(FTemp.Sub(".Link.mp3.part-Lk1234"), 2);
    std::filesystem::create_directory(FTemp.Sub(".Dir.part-Dd1234"));
    Age(FTemp.Sub(".Dir.part-Dd1234"), 2);
    Write("Sub/.Deep.mp3.part-Dp1234", "data");
    Age(FTemp.Sub("Sub/.Deep.mp3.part-Dp1234"), 2);

    EXPECT_EQ(RemoveStaleTemporaries(FTemp.Path()), 6);
    for (const TCase& c : cases)
        EXPECT_EQ(PathExistsLocal(FTemp.Sub(c.Name)), !c.Removed) << c.Name;
    EXPECT_FALSE(PathExistsLocal(live.TempPath()));
    EXPECT_TRUE(PathExistsLocal(FTemp.Sub(".Link.mp3.part-Lk1234")));
    EXPECT_EQ(ReadFileText(FTemp.Sub("outside/target.mp3")), "the user's");
    EXPECT_TRUE(DirectoryExists(FTemp.Sub(".Dir.part-Dd1234")));
    EXPECT_TRUE(PathExistsLocal(FTemp.Sub("Sub/.Deep.mp3.part-Dp1234")));
    EXPECT_EQ(RemoveStaleTemporaries(FTemp.Sub("missing")), 0);
}

// The work folder of a session that was killed is removed when the next one starts; the folders
// of running processes, of other users and anything not made as one stay.
TEST_F(TFileUtilTest, WorkFoldersOfEndedProcessesAreRemoved)
{
    const std::string ended = std::to_string(EndedProcessId());
    const std::string dead = "melodrift-" + ended + "-Ab12Cd";
    Write(dead + "/~ip1A2B.tmp", "staged database");
    Write(dead + "/nested/~ip1A2B.tmp-wal", "log");
    Write("outside/keep.txt", "the user's");
    std::filesystem::create_symlink(FTemp.Sub("outside"), FTemp.Sub(dead + "/link"));
    std::filesystem::create_symlink(FTemp.Sub("outside/keep.txt"), FTemp.Sub(dead + "/nested/file-link"));

    std::vector<std::string> kept = {
        "melodrift-" + std::to_string(getpid()) + "-Ab12Cd", // this process
        "melodrift-1-Ab12Cd",                                 // a running process
        "melodrift-" + ended + "-Ab12C",
        "melodrift-" + ended,
        "melodrift-0" + ended + "-Ab12Cd",
        "other-" + ended + "-Ab12Cd",
    };
    for (const std::string& name : kept)
        Write(name + "/file", "x");
    if (geteuid() == 0) {
        kept.push_back("melodrift-" + ended + "-Cc34Dd"); // another user's
        Write(kept.back() + "/file", "x");
        ASSERT_EQ(chown(FTemp.Sub(kept.back()).c_str(), 12345, 12345), 0);
    }
    std::filesystem::create_symlink(FTemp.Sub("outside"), FTemp.Sub("melodrift-" + ended + "-Zz99Zz"));
    Write("melodrift-" + ended + "-Ff00Ff", "a file");

    EXPECT_EQ(RemoveDeadWorkFolders(FTemp.Path(), "melodrift-"), 1);
    EXPECT_FALSE(PathExistsLocal(FTemp.Sub(dead)));
    for (const std::string& name : kept)
        EXPECT_TRUE(PathExistsLocal(FTemp.Sub(name + "/file"))) << name;
    EXPECT_TRUE(PathExistsLocal(FTemp.Sub("melodrift-" + ended + "-Zz99Zz")));
    EXPECT_TRUE(PathExistsLocal(FTemp.Sub("melodrift-" + ended + "-Ff00Ff")));
    EXPECT_EQ(ReadFileText(FTemp.Sub("outside/keep.txt")), "the user's");
}

} // namespace
} // namespace melodrift::test
