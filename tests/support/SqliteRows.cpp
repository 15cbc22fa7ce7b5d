/*
 * Implements the SQLite helpers of the test writers. TInsert binds one row's parameters in call
 * order, steps the statement, then resets it for the next row. TDbFile deletes any earlier files
 * before opening. KeepRestInWal and FinishDeviceDbFiles together leave rows only in the -wal file.
 * Every SQLite failure ends in FailSql, which throws with SQLite's own message.
 */
#include "support/SqliteRows.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace melodrift::test {

void FailSql(sqlite3* ADb, const std::string& AWhat)
{
    throw std::runtime_error(AWhat + ": " + (ADb != nullptr ? sqlite3_errmsg(ADb) : "no database"));
}

TInsert::TInsert(sqlite3* ADb, const std::string& ASql) : FDb(ADb)
{
    if (sqlite3_prepare_v2(FDb, ASql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
        FailSql(FDb, ASql);
}

TInsert& TInsert::Int(const TOptInt& AValue)
{
    // Parameters are 1-based, so the pre-increment gives the first bound value index 1.
    Check(AValue ? sqlite3_bind_int64(FStmt, ++FParam, *AValue) : sqlite3_bind_null(FStmt, ++FParam));
    return *this;
}

TInsert& TInsert::Text(const TOptText& AValue)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the optional need not outlive the bind.
    Check(AValue ? sqlite3_bind_text(FStmt, ++FParam, AValue->data(), static_cast<int>(AValue->size()),
                                     SQLITE_TRANSIENT)
                 : sqlite3_bind_null(FStmt, ++FParam));
    return *this;
}

TInsert& TInsert::Blob(const std::string& AValue)
{
    Check(sqlite3_bind_blob(FStmt, ++FParam, AValue.data(), static_cast<int>(AValue.size()), SQLITE_TRANSIENT));
    return *this;
}

void TInsert::Run()
{
    if (sqlite3_step(FStmt) != SQLITE_DONE)
        FailSql(FDb, "insert");
    // Resetting the statement and clearing its bindings let it take the next row from parameter 1.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
    FParam = 0;
}

void TInsert::Check(int ACode)
{
    if (ACode != SQLITE_OK)
        FailSql(FDb, "bind");
}

TDbFile::TDbFile(const std::string& APath)
{
    RemoveDbFiles(APath);
    if (sqlite3_open_v2(APath.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const std::string message = FDb != nullptr ? sqlite3_errmsg(FDb) : "out of memory";
        sqlite3_close(FDb);
        throw std::runtime_error("cannot create " + APath + ": " + message);
    }
    Exec("PRAGMA synchronous=OFF");
}

void TDbFile::Exec(const std::string& ASql)
{
    if (sqlite3_exec(FDb, ASql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        FailSql(FDb, ASql);
}

void TDbFile::KeepRestInWal()
{
    // TRUNCATE moves all committed rows into the main file and empties the log. With automatic
    // checkpoints and the checkpoint on close both turned off, later commits stay in -wal.
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_wal_autocheckpoint(FDb, 0);
    if (sqlite3_db_config(FDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK)
        FailSql(FDb, "no checkpoint on close");
}

void TDbFile::RemoveDbFiles(const std::string& APath)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((APath + suffix).c_str());
}

void FinishDeviceDbFiles(const std::string& APath, bool AWal)
{
    std::remove((APath + "-shm").c_str());
    std::error_code ec;
    if (AWal && std::filesystem::file_size(APath + "-wal", ec) == 0)
        throw std::runtime_error("no -wal file was left beside " + APath);
}

} // namespace melodrift::test
