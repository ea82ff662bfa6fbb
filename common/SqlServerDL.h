#pragma once

#include <exception>
#include <memory>
#include <string>

#include "common/QMDataLib.h"

namespace Poco::Data {
class Session;
}

// The data access on SQLite (one file, shared by the server and the gateway processes) and
// PostgreSQL, chosen by the connection string's Provider (see ConnectionString.h).
//
// The connection opens on first use and stays open until Close or destruction. Outside an explicit
// transaction every statement commits on its own. Backend errors are logged at DEBUG, one line per
// error record, and every operation answers false on failure. Open of an open object is the one
// operation that throws. An object belongs to the thread that uses it; it is never shared.
class CSqlServerDL : public CQMDataLib {
public:
    CSqlServerDL();
    explicit CSqlServerDL(const std::u16string& connectionString);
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
    // UTF-8 text.
    virtual void SetConnectionStringA(const std::string& connectionString);

    // Throws the text "The connection is already open" when it is; otherwise opens the backend
    // named by the connection string and answers whether that worked.
    bool Open();
    void Close();
    bool IsOpen() const { return m_open; }
    bool InTransaction() const { return m_inTransaction; }

private:
    bool EnsureOpen();
    bool OpenSQLite(const qm::ConnectionString& cs);
    bool OpenPostgreSQL(const qm::ConnectionString& cs);
    // Runs one statement; rows (when given) receive its result, affected the rows it changed.
    bool Run(const std::string& statement, const qm::SqlParams& params, qm::SqlRows* rows,
             std::size_t* affected);
    bool Run(const std::u16string& statement, const qm::SqlParams& params, qm::SqlRows* rows,
             std::size_t* affected);
    void LogDbErrors(const std::exception& error) const;
    void LogDbError(const std::string& description) const;
    // One line "Row #: %4d Source: "..." Description: "..."" at DEBUG, password blotted out.
    void LogRecord(int record, const std::string& description) const;

    std::unique_ptr<Poco::Data::Session> m_session;
    qm::SqlBackend m_backend = qm::SqlBackend::Unknown;
    std::string m_password;  // kept out of every logged text
    bool m_open = false;
    bool m_inTransaction = false;
};
