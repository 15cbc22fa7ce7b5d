#include "core/common/FileUtil.h"

#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace melodrift::test {
namespace {

class FileUtilTest : public testing::Test
{
protected:
    std::string Write(const std::string& AName, const std::string& AData)
    {
        return TDeviceTreeWriter(FTemp.Path(), false).WriteFile(AName, AData);
    }

    TTempDir FTemp;
};

// A copy that is dropped, or whose commit is refused, leaves neither a temporary nor a final file.
TEST_F(FileUtilTest, AtomicFileLeavesNothingUnlessCommitted)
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

TEST_F(FileUtilTest, AtomicFileCommitGivesFinalNameAndUsualMode)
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

TEST_F(FileUtilTest, AtomicFileInMissingFolderFails)
{
    TAtomicFile file(FTemp.Sub("missing/x.bin"));
    EXPECT_LT(file.Fd(), 0);
    EXPECT_EQ(file.Error(), ENOENT);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_NE(file.Commit(false), 0);
    EXPECT_TRUE(ListNames(FTemp.Path()).empty());
}

TEST_F(FileUtilTest, CopyLocalFileNoReplaceKeepsExistingFile)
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

TEST_F(FileUtilTest, CopyLocalFileFailuresLeaveNothing)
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
TEST_F(FileUtilTest, NewFileCopiesWithAndWithoutUnnamedFiles)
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
TEST_F(FileUtilTest, LongestNamesCanBeCopied)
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

TEST_F(FileUtilTest, SizesAndProbes)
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

} // namespace
} // namespace melodrift::test
