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

class TSqliteReaderErrorsTest : public testing::Test
{
protected:
    TTempDir FTemp;
};

TEST_F(TSqliteReaderErrorsTest, BadFilesGiveALogLineNotAnException)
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

// A name the reader reads that is a view over an endless recursive query is refused at once
// (read as rows, it would grow memory without end).
TEST_F(TSqliteReaderErrorsTest, ViewOverAnEndlessQueryIsRefused)
{
    const std::string endless = " AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) ";
    const std::string views[] = {
        "DROP TABLE genre; CREATE VIEW genre" + endless + "SELECT n AS genre_id, 'g' AS genre FROM r;",
        "DROP TABLE genre_map; CREATE VIEW genre_map" + endless + "SELECT n AS id, 'g' AS genre FROM r;",
        "DROP TABLE base_location; CREATE VIEW base_location" + endless + "SELECT n AS id, 'p' AS path FROM r;",
        "DROP TABLE item_stats; CREATE VIEW item_stats" + endless + "SELECT n AS item_pid FROM r;",
    };
    WriteMediaLibrary(FTemp.Sub("MediaLibrary.sqlitedb"), MakeMediaLibrary(3, 2, 2));
    WriteItdbTrio(FTemp.Path(), MakeItdbLibrary(3, 2, 2));
    for (std::size_t i = 0; i < std::size(cReaders); ++i) {
        const TReader& reader = cReaders[i];
        SCOPED_TRACE(reader.Name);
        const std::string path = FTemp.Sub(reader.Name);
        ExecSqlScript(path, views[i]);
        TIpodMusicDb music(nullptr);
        EXPECT_FALSE(reader.Run(music, path));
        EXPECT_EQ(music.Log(), "\r\nitdb, " + std::string(reader.Name) + ": " + reader.FirstTable + " is not a table");
    }
}

// Real tables whose keys repeat make a join return rows without end for the size of the file;
// the read stops at the row budget instead of listing millions of tracks.
TEST_F(TSqliteReaderErrorsTest, JoinMultiplyingRowsStopsAtTheBudget)
{
    const std::string path = FTemp.Sub("MediaLibrary.sqlitedb");
    WriteMediaLibrary(path, MakeMediaLibrary(1, 0, 0));
    ExecSqlScript(path, "CREATE TABLE copy AS SELECT * FROM item_stats; DROP TABLE item_stats;"
                        "CREATE TABLE item_stats AS SELECT * FROM copy; DROP TABLE copy;"
                        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n<3000) "
                        "INSERT INTO item_stats SELECT item_stats.* FROM item_stats, r;"
                        "CREATE TABLE copy AS SELECT * FROM item_extra; DROP TABLE item_extra;"
                        "CREATE TABLE item_extra AS SELECT * FROM copy; DROP TABLE copy;"
                        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n<3000) "
                        "INSERT INTO item_extra SELECT item_extra.* FROM item_extra, r;");
    TIpodMusicDb music(nullptr);
    EXPECT_EQ(music.ReadMediaLibrary(path), 0);
    EXPECT_LT(music.Tracks().Count(), 100000);
    EXPECT_EQ(music.Log(), "\r\nitdb, MediaLibrary.sqlitedb: more rows than a database of this size can hold");
}

// A failure after tracks were appended leaves them listed (the loader's fallback empties the
// list) but reports no library.
TEST_F(TSqliteReaderErrorsTest, FailureHalfwayKeepsWhatWasRead)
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
TEST_F(TSqliteReaderErrorsTest, MissingColumnFailsTheRead)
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
