#pragma once
// A thin RAII layer over SQLite 3: open a local copy of a device's database read-only, or a
// database of this program's own for writing; prepare a statement, bind its parameters, walk its
// rows and read columns by position or by name; group changes in a transaction. Every failure
// throws TSqliteError; the readers and the library index catch it at their entry points.
//
// A device's database is untrusted: a name the readers read may be a view over an endless
// query, or a join may multiply rows without end. Statements therefore read real tables only
// (no view, no recursive query), and all statements on one database share a budget of time and
// of result rows that grows with the size of the file (with its "-wal" file); past it the
// running statement fails.

#include "core/common/MemoryStream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace melodrift {

class TSqliteError : public std::runtime_error
{
public:
    TSqliteError(int ACode, const std::string& AMessage) : std::runtime_error(AMessage), FCode(ACode) {}
    // SQLite's result code; 0 for an error found outside SQLite (an unknown column name, a
    // damaged library).
    int Code() const { return FCode; }

private:
    int FCode;
};

class TSqliteTable;

enum class TSqliteAccess : std::uint8_t { saReadOnly = 0, saReadWrite = 1 };

// What all statements on one database may spend together.
struct TSqliteBudget
{
    double Seconds = 0;
    std::int64_t Rows = 0;

    // The budget for a database of AFileSize bytes: far above what a real library of that size
    // needs (every result row costs the file some bytes), and bounded.
    static TSqliteBudget ForFileSize(std::int64_t AFileSize);
};

class TSqliteDatabase
{
public:
    // Opens APath (UTF-8) read-only. A "-wal" file beside it is read as part of the database; the
    // copy is never written back to. The budget is the one for the size of both files.
    explicit TSqliteDatabase(const std::string& APath);
    TSqliteDatabase(const std::string& APath, const TSqliteBudget& ABudget);
    // With saReadWrite, opens (creating when needed) a database of this program's own: its
    // statements are neither restricted nor budgeted, and a connection that finds the file
    // locked by another one waits for it up to a few seconds. saReadOnly is the first form.
    TSqliteDatabase(const std::string& APath, TSqliteAccess AAccess);
    ~TSqliteDatabase();
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    // Prepares ASql and stands on its first result row (Eof() when there is none).
    TSqliteTable GetTable(const std::string& ASql);
    // The same for a statement with one "?" parameter, bound to AParam.
    TSqliteTable GetTable(const std::string& ASql, std::int64_t AParam);
    // Prepares ASql without running it: bind its parameters, then Run() it.
    TSqliteTable Prepare(const std::string& ASql);
    // Runs one or more statements that return no rows.
    void Exec(const std::string& ASql);
    // The row id of the last row an INSERT added on this connection.
    std::int64_t LastInsertRowId() const;
    // The version of the SQLite library in use.
    static std::string LibraryVersion();

    // Shared with the SQLite callbacks; lives as long as the connection.
    struct TGuard;

private:
    void Open(const std::string& APath, int AFlags);
    void Guard(const TSqliteBudget& ABudget);

    sqlite3* FDb = nullptr;
    std::unique_ptr<TGuard> FGuard;
};

// One running statement standing on a row. Lives no longer than its database.
class TSqliteTable
{
public:
    ~TSqliteTable();
    TSqliteTable(TSqliteTable&& AOther) noexcept;
    TSqliteTable& operator=(TSqliteTable&& AOther) noexcept;
    TSqliteTable(const TSqliteTable&) = delete;
    TSqliteTable& operator=(const TSqliteTable&) = delete;

    bool Eof() const { return FEof; }
    // Steps to the next row; at the last row the table becomes Eof().
    void Next();
    // Runs the statement again from its start with its parameter bound to AParam.
    void Rerun(std::int64_t AParam);
    // Binds the value of parameter AIndex (from 1), ending the current run. Text is bound as
    // it is, embedded NULs included.
    TSqliteTable& Bind(int AIndex, std::int64_t AValue);
    TSqliteTable& Bind(int AIndex, std::string_view AValue);
    // Runs the statement from its start with the values bound; true when it stands on a row.
    bool Run();

    int ColumnCount() const { return static_cast<int>(FNames.size()); }
    const std::string& ColumnName(int AColumn) const;
    // The position of a column, its name compared without regard to ASCII case; throws when the
    // result has no such column.
    int ColumnIndex(std::string_view AName) const;

    // The values of the current row. NULL reads as 0, as empty text and as an empty blob.
    std::int64_t Int64(int AColumn) const;
    std::string Text(int AColumn) const;
    // The bytes of a blob column in a new stream positioned at 0.
    TMemoryStream Blob(int AColumn) const;
    bool IsNull(int AColumn) const;

    std::int64_t Int64(std::string_view AName) const { return Int64(ColumnIndex(AName)); }
    std::string Text(std::string_view AName) const { return Text(ColumnIndex(AName)); }
    TMemoryStream Blob(std::string_view AName) const { return Blob(ColumnIndex(AName)); }
    bool IsNull(std::string_view AName) const { return IsNull(ColumnIndex(AName)); }

private:
    friend class TSqliteDatabase;
    TSqliteTable(sqlite3* ADb, TSqliteDatabase::TGuard* AGuard, sqlite3_stmt* AStmt);
    void Step();
    void CheckRow(int AColumn) const;

    sqlite3* FDb;
    TSqliteDatabase::TGuard* FGuard;
    sqlite3_stmt* FStmt;
    std::vector<std::string> FNames;
    bool FEof = true;
};

// Groups the changes of a writable database: begun on construction (taking the write lock at
// once), rolled back when it goes uncommitted, for example when an exception leaves the scope.
class TSqliteTransaction
{
public:
    explicit TSqliteTransaction(TSqliteDatabase& ADb);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
    void Commit();

private:
    TSqliteDatabase& FDb;
    bool FDone = false;
};

} // namespace melodrift
