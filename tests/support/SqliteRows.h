#pragma once
// Writing small SQLite databases for the test writers: a new database file, prepared inserts
// with optional (NULL) values, and leaving rows only in the write-ahead log as a device that was
// not checkpointed does. Failures throw std::runtime_error.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace melodrift::test {

using TOptInt = std::optional<std::int64_t>;
using TOptText = std::optional<std::string>;

[[noreturn]] void FailSql(sqlite3* ADb, const std::string& AWhat);

// One prepared statement, run once per row with its parameters bound in order.
class TInsert
{
public:
    TInsert(sqlite3* ADb, const std::string& ASql);
    ~TInsert() { sqlite3_finalize(FStmt); }
    TInsert(const TInsert&) = delete;
    TInsert& operator=(const TInsert&) = delete;

    TInsert& Int(const TOptInt& AValue);
    TInsert& Text(const TOptText& AValue);
    TInsert& Blob(const std::string& AValue);
    void Run();

private:
    void Check(int ACode);

    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
    int FParam = 0;
};

// A new database file (any earlier one, its -wal, -shm and -journal removed).
class TDbFile
{
public:
    explicit TDbFile(const std::string& APath);
    ~TDbFile() { sqlite3_close(FDb); }
    TDbFile(const TDbFile&) = delete;
    TDbFile& operator=(const TDbFile&) = delete;

    sqlite3* Handle() const { return FDb; }
    void Exec(const std::string& ASql);
    // Everything written so far goes into the database file; what follows stays in the -wal
    // file, since neither a commit nor the close may checkpoint it.
    void KeepRestInWal();

    static void RemoveDbFiles(const std::string& APath);

private:
    sqlite3* FDb = nullptr;
};

// After the database was closed: a device's database arrives with its -wal file but without the
// -shm index; with AWal a -wal file must have been left.
void FinishDeviceDbFiles(const std::string& APath, bool AWal);

} // namespace melodrift::test
