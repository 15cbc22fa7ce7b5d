// Packing an unpacked book folder: a valid EPUB container, the clash rule of the packed name,
// nothing left under a temporary name, and the guard of the folder removal.
#include "core/common/FileUtil.h"
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace melodrift::test {
namespace {

namespace fs = std::filesystem;

struct TZipEntry
{
    std::string Name;
    std::uint16_t Method = 0;
    std::string Data;
};

// The entries of a zip file in their order, read back with libzip.
std::vector<TZipEntry> ReadZip(const std::string& APath)
{
    std::vector<TZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(APath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        ADD_FAILURE() << "not a zip: " << APath;
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        TZipEntry entry;
        entry.Name = st.name;
        entry.Method = st.comp_method;
        entry.Data.resize(st.size);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            const zip_int64_t read = zip_fread(file, entry.Data.data(), st.size);
            EXPECT_EQ(read, static_cast<zip_int64_t>(st.size));
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

class TBookPackerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        FDb.FDestFolder = Dest("");
        fs::create_directories(FDb.FDestFolder);
    }

    std::string Dest(const std::string& ARelative) const { return FTemp.Sub("dest/" + ARelative); }

    // An unpacked book below the destination, as the device's folder copy leaves it.
    void WriteBook(const std::string& AFolder, const std::string& AChapter)
    {
        TDeviceTreeWriter tree(Dest(AFolder), false);
        tree.WriteFile("META-INF/container.xml", "<container/>");
        tree.WriteFile("OEBPS/ch1.xhtml", AChapter);
        tree.WriteFile("OEBPS/images/cover.jpg", PatternBytes(700, 9));
        tree.WriteFile("mimetype", "application/epub+zip");
    }

    bool Pack(const std::string& AName, const std::string& AExt = ".epub")
    {
        return FDb.PackBookFolder(Dest(AName + "/"), Dest(AName), AExt);
    }

    TTempDir FTemp;
    TIpodMusicDb FDb{nullptr};
};

TEST_F(TBookPackerTest, PacksAValidEpubContainer)
{
    const std::string chapter(6000, 'x');
    WriteBook("Novel", chapter);
    ASSERT_TRUE(Pack("Novel"));
    EXPECT_EQ(ListTree(Dest("")), std::vector<std::string>{"Novel.epub"}) << "folder and temporary gone";

    // Readers look for the type at fixed offsets: the first local header names "mimetype",
    // stored, without an extra field, followed by the type itself.
    const std::string bytes = ReadFileText(Dest("Novel.epub"));
    ASSERT_GT(bytes.size(), 58u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(bytes[9], 0);
    EXPECT_EQ(bytes[28], 0) << "no extra field";
    EXPECT_EQ(bytes[29], 0);
    EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");

    const std::vector<TZipEntry> entries = ReadZip(Dest("Novel.epub"));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Name, "mimetype");
    EXPECT_EQ(entries[0].Method, ZIP_CM_STORE);
    const std::vector<std::string> rest = {"META-INF/container.xml", "OEBPS/ch1.xhtml",
                                           "OEBPS/images/cover.jpg"};
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Name, rest[i - 1]);
        EXPECT_EQ(entries[i].Method, ZIP_CM_DEFLATE) << entries[i].Name;
    }
    EXPECT_EQ(entries[2].Data, chapter);
    EXPECT_EQ(entries[3].Data, PatternBytes(700, 9));
    EXPECT_LT(bytes.size(), chapter.size()) << "deflated";
}

TEST_F(TBookPackerTest, PackedNameClashes)
{
    // Packed again with the same contents: already there. With other contents: the next name.
    // Anything else of that name (a folder) is passed over.
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"first", {"Novel.epub"}},
        {"first", {"Novel.epub"}},
        {"second, longer", {"Novel.epub", "Novel_1.epub"}},
        {"third, longest of all", {"Novel.epub", "Novel_1.epub", "Novel_2.epub"}},
        {"second, longer", {"Novel.epub", "Novel_1.epub", "Novel_2.epub"}},
    };
    for (const auto& [chapter, expected] : steps) {
        SCOPED_TRACE(chapter);
        WriteBook("Novel", chapter);
        EXPECT_TRUE(Pack("Novel"));
        EXPECT_EQ(ListTree(Dest("")), expected);
    }
    EXPECT_EQ(ReadZip(Dest("Novel_1.epub"))[2].Data, "second, longer");

    fs::create_directories(Dest("Other.pdf/inside"));
    WriteBook("Other", "x");
    EXPECT_TRUE(Pack("Other", ".pdf"));
    EXPECT_TRUE(FileExists(Dest("Other_1.pdf")));
    EXPECT_TRUE(DirectoryExists(Dest("Other.pdf/inside"))) << "the folder of that name is kept";
}

TEST_F(TBookPackerTest, AFolderThatCannotBePackedLeavesNothing)
{
    fs::create_directories(Dest("Empty/OEBPS"));
    EXPECT_FALSE(Pack("Empty"));
    EXPECT_FALSE(Pack("Missing"));
    EXPECT_TRUE(ListTree(Dest("")).empty());

    // A link in the book is not followed out of its folder.
    TDeviceTreeWriter(FTemp.Sub("secret"), false).WriteFile("key", "secret");
    WriteBook("Linked", "chapter");
    fs::create_symlink(FTemp.Sub("secret/key"), Dest("Linked/OEBPS/key"));
    fs::create_directory_symlink(FTemp.Sub("secret"), Dest("Linked/OEBPS/dir"));
    ASSERT_TRUE(Pack("Linked"));
    for (const TZipEntry& entry : ReadZip(Dest("Linked.epub")))
        EXPECT_EQ(entry.Name.find("key"), std::string::npos) << entry.Name;
    EXPECT_EQ(ReadFileText(FTemp.Sub("secret/key")), "secret");
}

TEST_F(TBookPackerTest, DeleteFolderRemovesOnlyFoldersInsideTheDestination)
{
    FDb.FDestFolder = Dest("Music/");
    TDeviceTreeWriter(FTemp.Sub("outside"), false).WriteFile("keep", "x");
    struct TCase
    {
        const char* Name;
        std::string Make;   // a folder made (with a file in it) before the call
        std::string Delete; // the path handed over
        std::string Check;  // the path that is gone afterwards or still there
        bool Removed;
    };
    const TCase cases[] = {
        {"inside", "Music/Book", Dest("Music/Book/"), Dest("Music/Book"), true},
        {"inside, no trailing separator", "Music/Deep/Book", Dest("Music/Deep/Book"), Dest("Music/Deep/Book"),
         true},
        {"the destination itself", "Music", Dest("Music/"), Dest("Music"), false},
        {"a sibling with the same prefix", "Music2/Book", Dest("Music2/Book/"), Dest("Music2/Book"), false},
        {"climbing out", "Elsewhere", Dest("Music/../Elsewhere/"), Dest("Elsewhere"), false},
        {"through a link inside", "", Dest("Music/link/"), FTemp.Sub("outside/keep"), false},
        {"missing", "", Dest("Music/Nothing/"), Dest("Music"), false},
        {"a file", "", Dest("Music/file.txt"), Dest("Music/file.txt"), false},
    };
    fs::create_directories(Dest("Music"));
    fs::create_directory_symlink(FTemp.Sub("outside"), Dest("Music/link"));
    TDeviceTreeWriter(Dest("Music"), false).WriteFile("file.txt", "x");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Make.empty())
            TDeviceTreeWriter(Dest(c.Make), false).WriteFile("content", "x");
        FDb.DeleteFolder(c.Delete);
        EXPECT_EQ(!PathExistsLocal(c.Check), c.Removed);
    }
    EXPECT_TRUE(PathExistsLocal(Dest("Music/link"))) << "the link itself stays too";

    // Without a destination nothing is removed.
    FDb.FDestFolder.clear();
    fs::create_directories(Dest("Music/Book"));
    FDb.DeleteFolder(Dest("Music/Book/"));
    EXPECT_TRUE(DirectoryExists(Dest("Music/Book")));
}

TEST_F(TBookPackerTest, SameFileSizeAndBookExt)
{
    TDeviceTreeWriter tree(Dest(""), false);
    tree.WriteFile("a", "12345");
    tree.WriteFile("b", "abcde");
    tree.WriteFile("c", "abc");
    tree.WriteFile("empty1", "");
    tree.WriteFile("empty2", "");
    EXPECT_TRUE(FDb.SameFileSize(Dest("a"), Dest("b")));
    EXPECT_FALSE(FDb.SameFileSize(Dest("a"), Dest("c")));
    EXPECT_FALSE(FDb.SameFileSize(Dest("empty1"), Dest("empty2"))) << "an empty first file never matches";
    EXPECT_FALSE(FDb.SameFileSize(Dest("missing"), Dest("missing2")));

    // The extension is the device's text: it never brings a control character (a NUL would cut
    // the packed file's name short) or a character names replace into the packed file's name.
    const std::pair<std::string, std::string> cases[] = {
        {"Books/Novel.epub", ".epub"},
        {"Books/Paper.PDF", ".PDF"},
        {"Books/NoExtension", ".epub"},
        {":Books:Colon.epub", ".epub"},
        {"Books/My.Book/content", ".epub"},
        {"Books/x.epub/../../../etc/passwd", ".epub"},
        {"", ".epub"},
        {std::string("Books/Bad.ep\0ub", 15), ".ep_ub"},
        {"Books/Bad.e\x1b[2Jp\r", ".e_[2Jp_"},
        {"Books/Odd.e*p?\"ub|", ".e_p__ub_"},
    };
    for (const auto& [location, ext] : cases)
        EXPECT_EQ(TIpodMusicDb::BookExt(location), ext) << location;
}

} // namespace
} // namespace melodrift::test
