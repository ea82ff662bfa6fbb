#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/ConnectionString.h"

namespace qm {

// One value bound to a "?" of a statement: a wide text, or SQL NULL (qm::SqlNull).
using SqlParam = std::optional<std::u16string>;
using SqlParams = std::vector<SqlParam>;
inline constexpr std::nullopt_t SqlNull = std::nullopt;
// One row of a query: every column as wide text, NULL as an empty text.
using SqlRow = std::vector<std::u16string>;
using SqlRows = std::vector<SqlRow>;

}  // namespace qm

// The data access of the server and the gateway: one object per thread and task, given a
// connection string, running statements whose outside values are always bound parameters
// ("?" placeholders, values as a separate list). Every failure is a result (false), never an
// exception.
class CQMDataLib {
public:
    CQMDataLib() = default;
    virtual ~CQMDataLib();
    CQMDataLib(const CQMDataLib&) = delete;
    CQMDataLib& operator=(const CQMDataLib&) = delete;

    // A statement without rows (insert, update, delete, DDL); outside an explicit transaction it
    // commits on its own. affectedRows, when given, receives the number of rows it changed.
    virtual bool Execute(const std::u16string& statement, const qm::SqlParams& params = {},
                         std::size_t* affectedRows = nullptr) = 0;
    // Every row of the statement's result; true also when there are none. Rows are emptied first.
    virtual bool Query(const std::u16string& statement, const qm::SqlParams& params,
                       qm::SqlRows& rows);
    // The first column of the first row; false (value unchanged) when there is none.
    virtual bool QueryValue(const std::u16string& statement, const qm::SqlParams& params,
                            std::u16string& value);
    // Takes effect at the next open.
    virtual void SetConnectionString(const std::u16string& connectionString);
    // From now on each SELECT, INSERT, UPDATE or DELETE text run is compiled once and kept for
    // its next run on this connection, until the connection closes or keeping is switched off:
    // for a caller that runs the same few statements many times. Off by default.
    virtual void KeepStatements(bool keep) { (void)keep; }
    virtual bool BeginTransaction() = 0;
    virtual bool CommitTransaction() = 0;
    virtual bool AbortTransaction() = 0;

    const std::u16string& GetConnectionString() const { return m_connectionString; }
    // The backend the connection string's Provider names, for the few statements whose dialect
    // differs.
    qm::SqlBackend GetBackend() const;

protected:
    std::u16string m_connectionString;
};
