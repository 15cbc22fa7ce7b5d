#include "core/common/Sqlite.h"

#include "core/common/TextUtil.h"

#include <sqlite3.h>

#include <utility>

namespace melodrift {

namespace {

[[noreturn]] void Fail(sqlite3* ADb, int ACode)
{
    const char* message = ADb != nullptr ? sqlite3_errmsg(ADb) : sqlite3_errstr(ACode);
    throw TSqliteError(ACode, message != nullptr ? message : "SQLite error " + std::to_string(ACode));
}

} // namespace

// --- TSqliteDatabase ---------------------------------------------------------------------------

TSqliteDatabase::TSqliteDatabase(const std::string& APath)
{
    // Read-only: the file is a private copy of the device's database, and SQLite still reads a
    // "-wal" file lying beside it (it only creates the "-shm" index next to it).
    const int rc = sqlite3_open_v2(APath.c_str(), &FDb, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = FDb != nullptr ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
        sqlite3_close(FDb);
        FDb = nullptr;
        throw TSqliteError(rc, message);
    }
}

TSqliteDatabase::~TSqliteDatabase()
{
    // close_v2 lets a table that outlives its database finish first instead of leaking the handle.
    sqlite3_close_v2(FDb);
}

TSqliteTable TSqliteDatabase::GetTable(const std::string& ASql)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(FDb, ASql.c_str(), static_cast<int>(ASql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        Fail(FDb, rc);
    }
    TSqliteTable table(FDb, stmt);
    table.Step();
    return table;
}

TSqliteTable TSqliteDatabase::GetTable(const std::string& ASql, std::int64_t AParam)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(FDb, ASql.c_str(), static_cast<int>(ASql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        Fail(FDb, rc);
    }
    TSqliteTable table(FDb, stmt);
    table.Rerun(AParam);
    return table;
}

// --- TSqliteTable ------------------------------------------------------------------------------

TSqliteTable::TSqliteTable(sqlite3* ADb, sqlite3_stmt* AStmt) : FDb(ADb), FStmt(AStmt)
{
    const int count = sqlite3_column_count(FStmt);
    FNames.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(FStmt, i);
        FNames.emplace_back(name != nullptr ? name : "");
    }
}

TSqliteTable::~TSqliteTable()
{
    sqlite3_finalize(FStmt);
}

TSqliteTable::TSqliteTable(TSqliteTable&& AOther) noexcept
    : FDb(AOther.FDb), FStmt(std::exchange(AOther.FStmt, nullptr)), FNames(std::move(AOther.FNames)),
      FEof(std::exchange(AOther.FEof, true))
{
}

TSqliteTable& TSqliteTable::operator=(TSqliteTable&& AOther) noexcept
{
    if (this != &AOther) {
        sqlite3_finalize(FStmt);
        FDb = AOther.FDb;
        FStmt = std::exchange(AOther.FStmt, nullptr);
        FNames = std::move(AOther.FNames);
        FEof = std::exchange(AOther.FEof, true);
    }
    return *this;
}

void TSqliteTable::Step()
{
    if (FStmt == nullptr)
        throw TSqliteError(SQLITE_MISUSE, "statement already finished");
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) {
        FEof = false;
        return;
    }
    FEof = true;
    if (rc != SQLITE_DONE)
        Fail(FDb, rc);
}

void TSqliteTable::Next()
{
    if (!FEof)
        Step();
}

void TSqliteTable::Rerun(std::int64_t AParam)
{
    if (FStmt == nullptr)
        throw TSqliteError(SQLITE_MISUSE, "statement already finished");
    sqlite3_reset(FStmt);
    const int rc = sqlite3_bind_int64(FStmt, 1, AParam);
    if (rc != SQLITE_OK)
        Fail(FDb, rc);
    Step();
}

const std::string& TSqliteTable::ColumnName(int AColumn) const
{
    if (AColumn < 0 || AColumn >= ColumnCount())
        throw TSqliteError(SQLITE_RANGE, "column index out of range: " + std::to_string(AColumn));
    return FNames[static_cast<std::size_t>(AColumn)];
}

int TSqliteTable::ColumnIndex(std::string_view AName) const
{
    for (std::size_t i = 0; i < FNames.size(); ++i)
        if (SameText(FNames[i], AName))
            return static_cast<int>(i);
    throw TSqliteError(0, "no such column in the result: " + std::string(AName));
}

void TSqliteTable::CheckRow(int AColumn) const
{
    if (FEof)
        throw TSqliteError(SQLITE_MISUSE, "no current row");
    if (AColumn < 0 || AColumn >= ColumnCount())
        throw TSqliteError(SQLITE_RANGE, "column index out of range: " + std::to_string(AColumn));
}

std::int64_t TSqliteTable::Int64(int AColumn) const
{
    CheckRow(AColumn);
    return sqlite3_column_int64(FStmt, AColumn);
}

std::string TSqliteTable::Text(int AColumn) const
{
    CheckRow(AColumn);
    const auto* text = sqlite3_column_text(FStmt, AColumn);
    if (text == nullptr)
        return {};
    // The byte count is asked after the text, as SQLite requires, and covers embedded NULs.
    const int size = sqlite3_column_bytes(FStmt, AColumn);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

TMemoryStream TSqliteTable::Blob(int AColumn) const
{
    CheckRow(AColumn);
    TMemoryStream stream;
    const void* data = sqlite3_column_blob(FStmt, AColumn);
    const int size = sqlite3_column_bytes(FStmt, AColumn);
    if (data != nullptr && size > 0) {
        stream.Write(data, static_cast<std::size_t>(size));
        stream.SetPosition(0);
    }
    return stream;
}

bool TSqliteTable::IsNull(int AColumn) const
{
    CheckRow(AColumn);
    return sqlite3_column_type(FStmt, AColumn) == SQLITE_NULL;
}

} // namespace melodrift
