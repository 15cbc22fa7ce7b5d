// A damaged or unexpected database never throws out of a reader: each reader gives 0 or false and
// writes one line naming the database and SQLite's complaint.
#include "core/music/IpodMusicDb.h"

#include "support/DeviceTreeWriter.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

#include <functional>

namespace melodrift::test {
namespace {

struct TReader
{
    const char* Name;
    // Runs the reader; true when it reported success (a track count above 0, or true).
    std::function<bool(TIpodMusicDb&, const std::string&)> Run;
    // The table its first statement reads.
    const char* FirstTable;
};

const TReader cReaders[] = {
    {"MediaLibrary.sqlitedb",
     [](TIpodMusicDb& AMusic, const std::string& APath) { return AMusic.ReadMediaLibrary(APath) > 0; },
     "genre"},
    {"Library.itdb",
     [](TIpodMusicDb& AMusic, const std::string& APath) { return AMusic.ReadItdbLibrary(APath) > 0; },
     "genre_map"},
    {"Locations.itdb",
     [](TIpodMusicDb& AMusic, const std::string& APath) { return AMusic.ReadItdbLocations(APath); },
     "base_location"},
    {"Dynamic.itdb",
     [](TIpodMusicDb& AMusic, const std::string& APath) { return AMusic.ReadItdbStats(APath); },
     "item_stats"},
};

class SqliteReaderErrorsTest : public testing::Test
{
protected:
    TTempDir FTemp;
};

TEST_F(SqliteReaderErrorsTest, BadFilesGiveALogLineNotAnException)
{
    TDeviceTreeWriter files(FTemp.Path(), false);
    files.WriteFile("text.db", "SQLite format 2? No: a text file where a database should be.");
    files.WriteFile("empty.db", "");
    struct TFault
    {
        const char* Name;
        std::string File;
        std::string Message; // "*" stands for the reader's first table
    };
    const TFault faults[] = {
        {"missing file", "missing.db", "unable to open database file"},
        {"not a database", "text.db", "file is not a database"},
        {"no tables", "empty.db", "no such table: *"},
    };
    for (const TReader& reader : cReaders) {
        for (const TFault& fault : faults) {
            SCOPED_TRACE(std::string(reader.Name) + ", " + fault.Name);
            TIpodMusicDb music(nullptr);
            bool succeeded = true;
            EXPECT_NO_THROW(succeeded = reader.Run(music, FTemp.Sub(fault.File)));
            EXPECT_FALSE(succeeded);
            std::string message = fault.Message;
            if (message.back() == '*')
                message = message.substr(0, message.size() - 1) + reader.FirstTable;
            EXPECT_EQ(music.Log(), "\r\nitdb, " + std::string(reader.Name) + ": " + message);
        }
    }
}

// A failure after tracks were appended leaves them listed (the loader's fallback empties the
// list) but reports no library.
TEST_F(SqliteReaderErrorsTest, FailureHalfwayKeepsWhatWasRead)
{
    const std::string media = FTemp.Sub("MediaLibrary.sqlitedb");
    TMediaLibrary library = MakeMediaLibrary(3, 2, 2);
    WriteMediaLibrary(media, library);
    ExecSqlScript(media, "DROP TABLE container_items;");
    TIpodMusicDb music(nullptr);
    EXPECT_EQ(music.ReadMediaLibrary(media), 0);
    EXPECT_EQ(music.Tracks().Count(), 3);
    EXPECT_EQ(music.PlayLists().Count(), 3);
    EXPECT_EQ(music.Log(), "\r\nitdb, MediaLibrary.sqlitedb: no such table: container_items");

    WriteItdbTrio(FTemp.Path(), MakeItdbLibrary(3, 2, 2));
    ExecSqlScript(FTemp.Sub("Library.itdb"), "DROP TABLE item_to_container;");
    TIpodMusicDb itdb(nullptr);
    EXPECT_EQ(itdb.ReadItdbLibrary(FTemp.Sub("Library.itdb")), 0);
    EXPECT_EQ(itdb.Tracks().Count(), 3);
    EXPECT_EQ(itdb.Log(), "\r\nitdb, Library.itdb: no such table: item_to_container");
}

// Columns are found by name in "SELECT *" results; a table that lacks one fails the read.
TEST_F(SqliteReaderErrorsTest, MissingColumnFailsTheRead)
{
    const std::string path = FTemp.Sub("Library.itdb");
    ExecSqlScript(path, "CREATE TABLE genre_map (id INTEGER PRIMARY KEY, genre TEXT);"
                        "CREATE TABLE item (pid INTEGER, title TEXT);"
                        "INSERT INTO item VALUES (1, 'Song');");
    TIpodMusicDb music(nullptr);
    EXPECT_EQ(music.ReadItdbLibrary(path), 0);
    EXPECT_EQ(music.Tracks().Count(), 0);
    EXPECT_EQ(music.Log(), "\r\nitdb, Library.itdb: no such column in the result: artist");
}

} // namespace
} // namespace melodrift::test
