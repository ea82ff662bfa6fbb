#pragma once

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/QMDataLib.h"

namespace Poco::Data {
class Session;
}
struct sqlite3_stmt;
struct pg_conn;
typedef struct pg_conn PGconn;

namespace qm {

// Whether an open may create a SQLite database file that does not exist. Only what builds a
// database (quillmere-seed, test fixtures) creates one; for the server and the gateway a missing
// file is an error, never a new empty database in which nobody can sign in.
enum class DatabaseCreation { OpenExisting, CreateIfMissing };

}  // namespace qm

// The data access on SQLite (one file, shared by the server and the gateway processes) and
// PostgreSQL, chosen by the connection string's Provider (see ConnectionString.h).
//
// The connection opens on first use and stays open until Close or destruction. Outside an explicit
// transaction every statement commits on its own. Backend errors are logged at DEBUG, one line per
// error record; every failed operation logs one ERROR line with the reason (never the password)
// and answers false. Open of an open object is the one operation that throws. An object belongs to
// the thread that uses it; it is never shared.
class CSqlServerDL : public CQMDataLib {
public:
    CSqlServerDL();
    explicit CSqlServerDL(const std::u16string& connectionString,
                          qm::DatabaseCreation creation = qm::DatabaseCreation::OpenExisting);
    ~CSqlServerDL() override;

    bool Execute(const std::u16string& statement, const qm::SqlParams& params = {},
                 std::size_t* affectedRows = nullptr) override;
    bool Query(const std::u16string& statement, const qm::SqlParams& params,
               qm::SqlRows& rows) override;
    bool QueryValue(const std::u16string& statement, const qm::SqlParams& params,
                    std::u16string& value) override;
    // SQLite takes the write lock at once (BEGIN IMMEDIATE), so that a transaction that reads
    // before it writes never fails on another process's lock; PostgreSQL runs read committed.
    bool BeginTransaction() override;
    // A failed commit rolls back, so that no transaction stays open.
    bool CommitTransaction() override;
    bool AbortTransaction() override;
    void KeepStatements(bool keep) override;
    // UTF-8 text.
    virtual void SetConnectionStringA(const std::string& connectionString);
    // Takes effect at the next open.
    void SetCreation(qm::DatabaseCreation creation) { m_creation = creation; }

    // Throws the text "The connection is already open" when it is; otherwise opens the backend
    // named by the connection string and answers whether that worked.
    bool Open();
    void Close();
    bool IsOpen() const { return m_open; }
    bool InTransaction() const { return m_inTransaction; }
    // Whether an operation has failed since the object was made; a keeper of open objects takes
    // no chances with one that has (its connection may be broken).
    bool HasFailed() const { return m_failed; }
    // Whether the open connection still reaches the database its connection string names: a
    // SQLite file that was removed or replaced since the open is not that database any more.
    bool IsCurrent() const;

private:
    bool EnsureOpen();
    bool OpenSQLite(const qm::ConnectionString& cs);
    bool OpenPostgreSQL(const qm::ConnectionString& cs);
    // Runs one statement; rows (when given) receive its result, affected the rows it changed.
    bool Run(const std::string& statement, const qm::SqlParams& params, qm::SqlRows* rows,
             std::size_t* affected);
    bool Run(const std::u16string& statement, const qm::SqlParams& params, qm::SqlRows* rows,
             std::size_t* affected);
    // Run for a kept statement: compiled on the backend at its first run, then run again.
    bool RunKept(const std::string& statement, const qm::SqlParams& params, qm::SqlRows* rows,
                 std::size_t* affected);
    void ForgetKeptStatements();
    // The libpq connection of an open PostgreSQL session, or null.
    PGconn* PostgreSQLConnection() const;
    void LogDbErrors(const std::exception& error);
    void LogDbError(const std::string& description);
    // One line "Row #: %4d Source: "..." Description: "..."" at DEBUG, password blotted out; the
    // first record of a failure is kept for its ERROR line.
    void LogRecord(int record, const std::string& description);
    // The one ERROR line of a failed operation: what failed, where, and the first error record.
    void LogFailure(const std::string& what) const;

    // A kept statement: SQLite's compiled form, or the name PostgreSQL knows it by.
    struct KeptStatement {
        sqlite3_stmt* Compiled = nullptr;
        std::string Name;
    };
    bool m_keepStatements = false;
    std::unordered_map<std::string, KeptStatement> m_kept;
    unsigned long m_keptNames = 0;  // never reused on one connection
    std::unique_ptr<Poco::Data::Session> m_session;
    qm::SqlBackend m_backend = qm::SqlBackend::Unknown;
    qm::DatabaseCreation m_creation = qm::DatabaseCreation::OpenExisting;
    std::string m_password;  // kept out of every logged text
    std::string m_where;     // the database, as ERROR lines name it
    std::string m_lastError;
    bool m_open = false;
    bool m_inTransaction = false;
    mutable bool m_failed = false;
    // The SQLite file as opened (device and inode), for IsCurrent.
    std::string m_file;
    unsigned long long m_fileDevice = 0;
    unsigned long long m_fileInode = 0;
};
