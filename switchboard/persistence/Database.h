#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/QMDataLib.h"

namespace switchboard {

// Hands a data-access object back to the keeper of open ones (see NewDataLib).
struct DataLibReturn {
    void operator()(CQMDataLib* db) const;
};
using DataLibPtr = std::unique_ptr<CQMDataLib, DataLibReturn>;

// A data-access object on the server's connection string (Settings().ConnectionString), for the
// caller alone until it lets go; null when there is no connection string. Objects are kept open
// and used again: one let go goes back to a small stock, unless an operation of it failed, it
// was left in a transaction or the connection string has changed since; one taken from the
// stock is already connected.
DataLibPtr NewDataLib();

// Whether an object held on to across tasks still serves the server's database: no operation
// of it has failed, the connection string is the one configured, and an open SQLite connection's
// file is still the one at its path.
bool IsStillUsable(CQMDataLib& db);

// db when given; otherwise an object (NewDataLib) that own keeps for the call. Null when none
// can be had.
CQMDataLib* UseOrMakeDataLib(CQMDataLib* db, DataLibPtr& own);

// Values as statements bind them.
std::u16string SqlNumber(long long value);
// A key, or NULL for -1 ("none").
qm::SqlParam SqlIdOrNull(int32_t id);
// Seconds since 1970 as a local date-time "%Y-%m-%d %H:%M:%S".
std::u16string SqlDateTime(int64_t t);
// A decimal key read back from the database, or -1 for anything else.
int32_t ParseSqlId(const std::u16string& text);

}  // namespace switchboard
