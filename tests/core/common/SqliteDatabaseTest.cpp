/*
 * Exercises the TSqliteDatabase wrapper over SQLite. It covers reading rows through TSqliteTable
 * by position or by case-insensitive column name, binding and rerunning a parameter, the shared
 * time budget, and the single TSqliteError type with its messages. It also covers writing through
 * a read-write handle and TSqliteTransaction commit and rollback. Each test builds its file in a
 * fresh temporary folder, usually with ExecSqlScript, before opening it with the type under test.
 */
#include "core/common/Sqlite.h"

#include "core/common/FileUtil.h"
#include "support/DeviceTreeWriter.h"
#include "support/SqliteLibraryWriter.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace melodrift::test {
namespace {

class TSqliteDatabaseTest : public testing::Test
{
protected:
    // Every file lives under FTemp, so each test gets its own folder; the default name is
    // "test.db".
    std::string Path(const char* AName = "test.db") const { return FTemp.Sub(AName); }
    TTempDir FTemp;
};

TEST_F(TSqliteDatabaseTest, ColumnsByPositionAndName)
{
    // The first row holds both int64 extremes, text with a NUL byte inside, a three-byte blob and
    // a real. The second row sets only the integer and leaves the other three columns NULL.
    ExecSqlScript(
        Path(),
        "CREATE TABLE t (a INTEGER, MixedCase TEXT, b BLOB, r REAL);"
        "INSERT INTO t VALUES (9223372036854775807, 'h\xC3\xA9llo' || char(0) || 'x', x'00FF10', 1.5);"
        "INSERT INTO t VALUES (-9223372036854775808, NULL, NULL, NULL);");
    TSqliteDatabase db(Path());
    TSqliteTable table = db.GetTable("SELECT * FROM t");
    ASSERT_EQ(table.ColumnCount(), 4);
    EXPECT_EQ(table.ColumnName(1), "MixedCase");
    // Name lookup ignores case, so "mixedcase" and "R" find the columns declared as MixedCase and
    // r.
    EXPECT_EQ(table.ColumnIndex("mixedcase"), 1);
    EXPECT_EQ(table.ColumnIndex("R"), 3);

    ASSERT_FALSE(table.Eof());
    EXPECT_EQ(table.Int64(0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(table.Text("MIXEDCASE"), std::string("h\xC3\xA9llo\0x", 8)); // bytes past a NUL kept
    // Blob hands back a stream holding the bytes, positioned at its start so it can be read at
    // once.
    TMemoryStream blob = table.Blob("b");
    EXPECT_EQ(blob.Position(), 0u);
    EXPECT_EQ(blob.Bytes(), (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    // A REAL column asked for as text comes back as its decimal form "1.5".
    EXPECT_EQ(table.Text(3), "1.5");
    EXPECT_FALSE(table.IsNull("a"));

    table.Next();
    ASSERT_FALSE(table.Eof());
    EXPECT_EQ(table.Int64("a"), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(table.IsNull(1));
    // A NULL reads as empty text, integer 0 and an empty blob rather than throwing.
    EXPECT_EQ(table.Text(1), "");
    EXPECT_EQ(table.Int64(1), 0);
    EXPECT_EQ(table.Blob(2).Size(), 0u);

    table.Next();
    EXPECT_TRUE(table.Eof());
    // Reading once past the last row throws instead of returning a default.
    EXPECT_THROW(table.Int64(0), TSqliteError);
    table.Next(); // stays at the end
    EXPECT_TRUE(table.Eof());
}

TEST_F(TSqliteDatabaseTest, EmptyResultStandsAtTheEnd)
{
    ExecSqlScript(Path(), "CREATE TABLE t (a INTEGER, b TEXT);");
    TSqliteDatabase db(Path());
    TSqliteTable table = db.GetTable("SELECT a, b FROM t");
    // A query with no rows stands at Eof immediately, yet its column count and names are still
    // available.
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.ColumnCount(), 2);
    EXPECT_EQ(table.ColumnIndex("b"), 1);
}

// One prepared statement serves several values of its parameter.
TEST_F(TSqliteDatabaseTest, ParameterIsBoundAndRebound)
{
    ExecSqlScript(Path(), "CREATE TABLE t (k INTEGER, v TEXT);"
                          "INSERT INTO t VALUES (-5, 'a'), (7, 'b'), (-5, 'c');");
    TSqliteDatabase db(Path());
    auto values = [](TSqliteTable& ATable) {
        std::vector<std::string> result;
        for (; !ATable.Eof(); ATable.Next())
            result.push_back(ATable.Text(0));
        return result;
    };
    // The value after the SQL binds the single ? placeholder; -5 matches the rows holding "a" and
    // "c".
    TSqliteTable table = db.GetTable("SELECT v FROM t WHERE k=?", -5);
    EXPECT_EQ(values(table), (std::vector<std::string>{"a", "c"}));
    // Rerun binds a new value and restarts the same statement from its first row; 8 matches
    // nothing, so it is at Eof at once.
    table.Rerun(7);
    EXPECT_EQ(values(table), std::vector<std::string>{"b"});
    table.Rerun(8);
    EXPECT_TRUE(table.Eof());
}

// A statement that runs past the time budget is interrupted, even one that returns no row.
TEST_F(TSqliteDatabaseTest, StatementPastTheTimeBudgetFails)
{
    ExecSqlScript(Path(), "CREATE TABLE t (a INTEGER);"
                          "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n<500) "
                          "INSERT INTO t SELECT n FROM r;");
    TSqliteBudget budget;
    budget.Seconds = 0.2;
    budget.Rows = 1000;
    TSqliteDatabase db(Path(), budget);
    try {
        // Four copies of 500 rows make 500^4 = 62.5 billion combinations to count, far more than
        // 0.2 seconds allow.
        db.GetTable("SELECT count(*) FROM t a, t b, t c, t d");
        ADD_FAILURE() << "no error";
    } catch (const TSqliteError& e) {
        // With a 0.2-second budget, the expected message prints the limit as "0 s".
        EXPECT_EQ(std::string(e.what()),
                  "reading took longer than 0 s, too long for a database of this size");
    }
    // The budget is shared by the database's statements: the next one fails as well.
    EXPECT_THROW(db.GetTable("SELECT count(*) FROM t a, t b, t c"), TSqliteError);
}

// Every failure is one exception type carrying SQLite's message.
TEST_F(TSqliteDatabaseTest, FailuresThrowTheOneErrorType)
{
    ExecSqlScript(Path(), "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
    // text.db holds plain text and empty.db holds no bytes, two files that fail as databases in
    // different ways.
    TDeviceTreeWriter(FTemp.Path(), false)
        .WriteFile("text.db", "This is a text file and no database at all.");
    TDeviceTreeWriter(FTemp.Path(), false).WriteFile("empty.db", "");
    struct TCase
    {
        const char* Name;
        const char* File;
        const char* Sql;
        const char* Column;
        const char* Message;
    };
    const TCase cases[] = {
        {"missing file", "missing.db", "SELECT 1", nullptr, "unable to open database file"},
        {"not a database", "text.db", "SELECT * FROM t", nullptr, "file is not a database"},
        {"empty file", "empty.db", "SELECT * FROM t", nullptr, "no such table: t"},
        {"missing table", "test.db", "SELECT * FROM nope", nullptr, "no such table: nope"},
        {"missing column in SQL", "test.db", "SELECT b FROM t", nullptr, "no such column: b"},
        {"unknown column name", "test.db", "SELECT * FROM t", "b", "no such column in the result: b"},
        {"the copy is never written", "test.db", "CREATE TABLE u (x)", nullptr,
         "attempt to write a readonly database"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            TSqliteDatabase db(Path(c.File));
            TSqliteTable table = db.GetTable(c.Sql);
            // Only cases naming a column go on to read it; the others must already have thrown at
            // open or prepare.
            if (c.Column != nullptr)
                table.Int64(c.Column);
            ADD_FAILURE() << "no error";
        } catch (const TSqliteError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

// A database of the program's own: created on open, values bound as they are (never spliced
// into the text), one statement run again with new values.
TEST_F(TSqliteDatabaseTest, WritableDatabaseBindsValuesAndReadsThemBack)
{
    const std::string path = Path("own/index.db");
    // The database lives in a subfolder, so the folder is created first; ForceDirectories gives 0
    // on success.
    ASSERT_EQ(ForceDirectories(FTemp.Sub("own")), 0);
    {
        // The inner scope closes this handle before the file is reopened, so the second handle
        // reads what was stored.
        TSqliteDatabase db(path, TSqliteAccess::saReadWrite);
        db.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, n INTEGER, s TEXT);");
        TSqliteTable insert = db.Prepare("INSERT INTO t(n, s) VALUES(?1, ?2)");
        // Bind returns the statement so calls chain, and Run is false for an insert, which yields
        // no row. The text contains a quote and SQL keywords; because it is bound, it is stored
        // unchanged and the table survives.
        EXPECT_FALSE(insert.Bind(1, std::numeric_limits<std::int64_t>::max())
                         .Bind(2, "Caf\xC3\xA9 \xE6\x97\xA5 '); DROP TABLE t; --")
                         .Run());
        // k is INTEGER PRIMARY KEY, so it takes the rowid: 1 for the first insert and 2 for the
        // second.
        EXPECT_EQ(db.LastInsertRowId(), 1);
        EXPECT_FALSE(insert.Bind(1, std::numeric_limits<std::int64_t>::min()).Bind(2, std::string()).Run());
        EXPECT_EQ(db.LastInsertRowId(), 2);
    }
    TSqliteDatabase db(path, TSqliteAccess::saReadWrite);
    // The third column is 1 when s is NULL and 0 otherwise.
    TSqliteTable find = db.Prepare("SELECT n, s, s IS NULL FROM t WHERE k = ?1");
    // Run is true when the statement yields a row, and it leaves the table standing on that row.
    ASSERT_TRUE(find.Bind(1, 1).Run());
    EXPECT_EQ(find.Int64(0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(find.Text(1), "Caf\xC3\xA9 \xE6\x97\xA5 '); DROP TABLE t; --");
    find.Next();
    EXPECT_TRUE(find.Eof());
    ASSERT_TRUE(find.Bind(1, 2).Run());
    EXPECT_EQ(find.Int64(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(find.Int64(2), 0) << "empty text is stored as '', not NULL";
    // No row has k = 3, so Run reports no row.
    EXPECT_FALSE(find.Bind(1, 3).Run());
    EXPECT_THROW(db.Prepare("SELECT * FROM nope"), TSqliteError);
    // The statement has only ?1, so binding index 4 throws.
    EXPECT_THROW(find.Bind(4, 1), TSqliteError) << "no such parameter";
}

// Changes made under a transaction stay only when it is committed; an exception leaving the
// scope undoes all of them, and the database takes new transactions afterwards.
TEST_F(TSqliteDatabaseTest, TransactionCommitsOrRollsBack)
{
    TSqliteDatabase db(Path(), TSqliteAccess::saReadWrite);
    db.Exec("CREATE TABLE t (v INTEGER);");
    // Each call runs a fresh GetTable, so the result shows what the connection sees at that
    // moment.
    const auto values = [&db] {
        std::vector<std::int64_t> result;
        for (TSqliteTable table = db.GetTable("SELECT v FROM t ORDER BY v"); !table.Eof(); table.Next())
            result.push_back(table.Int64(0));
        return result;
    };
    // One insert statement is prepared outside all the transactions and reused inside each of
    // them.
    TSqliteTable insert = db.Prepare("INSERT INTO t VALUES(?1)");
    {
        TSqliteTransaction transaction(db);
        insert.Bind(1, 1).Run();
        transaction.Commit();
    }
    // The throw leaves the scope without Commit, so the transaction undoes both inserts, 2 and 3.
    try {
        TSqliteTransaction transaction(db);
        insert.Bind(1, 2).Run();
        insert.Bind(1, 3).Run();
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    {
        // Leaving the scope normally without Commit also discards the insert of 4.
        TSqliteTransaction transaction(db);
        insert.Bind(1, 4).Run();
    }
    EXPECT_EQ(values(), std::vector<std::int64_t>{1});
    {
        TSqliteTransaction transaction(db);
        insert.Bind(1, 5).Run();
        transaction.Commit();
    }
    EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 5}));
    // Another connection sees only what was committed.
    TSqliteDatabase reader(Path());
    EXPECT_EQ(reader.GetTable("SELECT count(*) FROM t").Int64(0), 2);
}

} // namespace
} // namespace melodrift::test
