#include "core/common/Sqlite.h"

#include "core/common/TextUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

namespace melodrift {

struct TSqliteDatabase::TGuard
{
    std::chrono::steady_clock::time_point Deadline;
    double Seconds = 0;
    std::int64_t RowsLeft = 0;
    bool TimeUp = false;
    // Why the authorizer refused the statement being prepared; empty when it did not.
    std::string Refused;
};

namespace {

// SQLite calls the progress handler every this many virtual-machine steps.
constexpr int cProgressSteps = 1000;
// How long a writable connection waits for another one's lock.
constexpr int cBusyMs = 5000;

using TGuard = TSqliteDatabase::TGuard;

[[noreturn]] void Fail(sqlite3* ADb, TGuard* AGuard, int ACode)
{
    if (AGuard != nullptr && ACode == SQLITE_AUTH && !AGuard->Refused.empty())
        throw TSqliteError(ACode, AGuard->Refused);
    if (AGuard != nullptr && ACode == SQLITE_INTERRUPT && AGuard->TimeUp)
        throw TSqliteError(ACode, "reading took longer than " + std::to_string(static_cast<int>(AGuard->Seconds)) +
                                      " s, too long for a database of this size");
    const char* message = ADb != nullptr ? sqlite3_errmsg(ADb) : sqlite3_errstr(ACode);
    throw TSqliteError(ACode, message != nullptr ? message : "SQLite error " + std::to_string(ACode));
}

// A statement reads real tables only: a view or a recursive query in the device's file is
// refused while the statement is prepared. Writing is left to the read-only connection to refuse.
int Authorize(void* AGuard, int AAction, const char* /*ATable*/, const char* /*AColumn*/, const char* /*ADbName*/,
              const char* AView)
{
    auto* guard = static_cast<TGuard*>(AGuard);
    if (AAction == SQLITE_RECURSIVE) {
        guard->Refused = "a recursive query is not read";
        return SQLITE_DENY;
    }
    if ((AAction == SQLITE_SELECT || AAction == SQLITE_READ) && AView != nullptr) {
        guard->Refused = std::string(AView) + " is not a table";
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

int Progress(void* AGuard)
{
    auto* guard = static_cast<TGuard*>(AGuard);
    if (std::chrono::steady_clock::now() < guard->Deadline)
        return 0;
    guard->TimeUp = true;
    return 1;
}

std::int64_t FileSizeOr0(const std::string& APath)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(APath, error);
    if (error || size > static_cast<std::uintmax_t>(INT64_MAX / 4))
        return 0;
    return static_cast<std::int64_t>(size);
}

} // namespace

// --- TSqliteBudget -----------------------------------------------------------------------------

TSqliteBudget TSqliteBudget::ForFileSize(std::int64_t AFileSize)
{
    const std::int64_t size = std::max<std::int64_t>(AFileSize, 0);
    TSqliteBudget budget;
    // A real library is read at tens of MB a second; allow 1 s per 2 MiB on top of 5 s.
    budget.Seconds = 5.0 + static_cast<double>(size) / (2.0 * 1024 * 1024);
    // A stored row takes several bytes of the file, and the readers read each row about once.
    budget.Rows = 1000 + size / 8;
    return budget;
}

// --- TSqliteDatabase ---------------------------------------------------------------------------

TSqliteDatabase::TSqliteDatabase(const std::string& APath)
    : TSqliteDatabase(APath, TSqliteBudget::ForFileSize(FileSizeOr0(APath) + FileSizeOr0(APath + "-wal")))
{
}

TSqliteDatabase::TSqliteDatabase(const std::string& APath, const TSqliteBudget& ABudget)
{
    // Read-only: the file is a private copy of the device's database, and SQLite still reads a
    // "-wal" file lying beside it (it only creates the "-shm" index next to it).
    Open(APath, SQLITE_OPEN_READONLY);
    Guard(ABudget);
}

TSqliteDatabase::TSqliteDatabase(const std::string& APath, TSqliteAccess AAccess)
{
    if (AAccess == TSqliteAccess::saReadOnly) {
        Open(APath, SQLITE_OPEN_READONLY);
        Guard(TSqliteBudget::ForFileSize(FileSizeOr0(APath) + FileSizeOr0(APath + "-wal")));
        return;
    }
    Open(APath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The window and the command line may share one file.
    sqlite3_busy_timeout(FDb, cBusyMs);
}

void TSqliteDatabase::Open(const std::string& APath, int AFlags)
{
    const int rc = sqlite3_open_v2(APath.c_str(), &FDb, AFlags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = FDb != nullptr ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
        sqlite3_close(FDb);
        FDb = nullptr;
        throw TSqliteError(rc, message);
    }
}

void TSqliteDatabase::Guard(const TSqliteBudget& ABudget)
{
    FGuard = std::make_unique<TGuard>();
    FGuard->Seconds = ABudget.Seconds;
    FGuard->RowsLeft = ABudget.Rows;
    FGuard->Deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::max(ABudget.Seconds, 0.0)));
    sqlite3_set_authorizer(FDb, Authorize, FGuard.get());
    sqlite3_progress_handler(FDb, cProgressSteps, Progress, FGuard.get());
    // No file is attached and no extension loaded from the device's schema.
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

TSqliteDatabase::~TSqliteDatabase()
{
    // close_v2 lets a table that outlives its database finish first instead of leaking the handle.
    sqlite3_close_v2(FDb);
}

namespace {

sqlite3_stmt* PrepareStatement(sqlite3* ADb, TGuard* AGuard, const std::string& ASql)
{
    if (AGuard != nullptr)
        AGuard->Refused.clear();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(ADb, ASql.c_str(), static_cast<int>(ASql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        Fail(ADb, AGuard, rc);
    }
    return stmt;
}

} // namespace

TSqliteTable TSqliteDatabase::GetTable(const std::string& ASql)
{
    TSqliteTable table(FDb, FGuard.get(), PrepareStatement(FDb, FGuard.get(), ASql));
    table.Step();
    return table;
}

TSqliteTable TSqliteDatabase::GetTable(const std::string& ASql, std::int64_t AParam)
{
    TSqliteTable table(FDb, FGuard.get(), PrepareStatement(FDb, FGuard.get(), ASql));
    table.Rerun(AParam);
    return table;
}

TSqliteTable TSqliteDatabase::Prepare(const std::string& ASql)
{
    return TSqliteTable(FDb, FGuard.get(), PrepareStatement(FDb, FGuard.get(), ASql));
}

void TSqliteDatabase::Exec(const std::string& ASql)
{
    if (FGuard != nullptr)
        FGuard->Refused.clear();
    const int rc = sqlite3_exec(FDb, ASql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Fail(FDb, FGuard.get(), rc);
}

std::int64_t TSqliteDatabase::LastInsertRowId() const
{
    return sqlite3_last_insert_rowid(FDb);
}

std::string TSqliteDatabase::LibraryVersion()
{
    return sqlite3_libversion();
}

// --- TSqliteTable ------------------------------------------------------------------------------

TSqliteTable::TSqliteTable(sqlite3* ADb, TGuard* AGuard, sqlite3_stmt* AStmt) : FDb(ADb), FGuard(AGuard), FStmt(AStmt)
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
    : FDb(AOther.FDb), FGuard(AOther.FGuard), FStmt(std::exchange(AOther.FStmt, nullptr)), FNames(std::move(AOther.FNames)),
      FEof(std::exchange(AOther.FEof, true))
{
}

TSqliteTable& TSqliteTable::operator=(TSqliteTable&& AOther) noexcept
{
    if (this != &AOther) {
        sqlite3_finalize(FStmt);
        FDb = AOther.FDb;
        FGuard = AOther.FGuard;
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
        if (FGuard != nullptr && FGuard->RowsLeft-- <= 0) {
            FEof = true;
            throw TSqliteError(0, "more rows than a database of this size can hold");
        }
        FEof = false;
        return;
    }
    FEof = true;
    if (rc != SQLITE_DONE)
        Fail(FDb, FGuard, rc);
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
    Bind(1, AParam);
    Run();
}

TSqliteTable& TSqliteTable::Bind(int AIndex, std::int64_t AValue)
{
    if (FStmt == nullptr)
        throw TSqliteError(SQLITE_MISUSE, "statement already finished");
    sqlite3_reset(FStmt);
    FEof = true;
    const int rc = sqlite3_bind_int64(FStmt, AIndex, AValue);
    if (rc != SQLITE_OK)
        Fail(FDb, FGuard, rc);
    return *this;
}

TSqliteTable& TSqliteTable::Bind(int AIndex, std::string_view AValue)
{
    if (FStmt == nullptr)
        throw TSqliteError(SQLITE_MISUSE, "statement already finished");
    sqlite3_reset(FStmt);
    FEof = true;
    if (AValue.size() > static_cast<std::size_t>(INT_MAX))
        throw TSqliteError(SQLITE_TOOBIG, "text too long to bind");
    // An empty view may have no data pointer; SQLite reads a null one as NULL, not as "".
    const int rc = sqlite3_bind_text(FStmt, AIndex, AValue.empty() ? "" : AValue.data(),
                                     static_cast<int>(AValue.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        Fail(FDb, FGuard, rc);
    return *this;
}

bool TSqliteTable::Run()
{
    if (FStmt == nullptr)
        throw TSqliteError(SQLITE_MISUSE, "statement already finished");
    sqlite3_reset(FStmt);
    Step();
    return !FEof;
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

// --- TSqliteTransaction ------------------------------------------------------------------------

TSqliteTransaction::TSqliteTransaction(TSqliteDatabase& ADb) : FDb(ADb)
{
    FDb.Exec("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction()
{
    if (!FDone) {
        try {
            FDb.Exec("ROLLBACK");
        } catch (const TSqliteError&) {
            // SQLite may have rolled back already (after a full disk, say); nothing is left to undo.
        }
    }
}

void TSqliteTransaction::Commit()
{
    FDb.Exec("COMMIT");
    FDone = true;
}

} // namespace melodrift
