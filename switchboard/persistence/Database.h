#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/QMDataLib.h"

namespace switchboard {

// A new data-access object on the server's connection string (Settings().ConnectionString),
// owned by the caller; it opens on first use. Null when there is no connection string. Each
// operation makes its own and releases it; an object is never shared between threads.
std::unique_ptr<CQMDataLib> NewDataLib();

// db when given; otherwise a new object (NewDataLib) that own keeps for the call. Null when none
// can be made.
CQMDataLib* UseOrMakeDataLib(CQMDataLib* db, std::unique_ptr<CQMDataLib>& own);

// Values as statements bind them.
std::u16string SqlNumber(long long value);
// A key, or NULL for -1 ("none").
qm::SqlParam SqlIdOrNull(int32_t id);
// Seconds since 1970 as a local date-time "%Y-%m-%d %H:%M:%S".
std::u16string SqlDateTime(int64_t t);
// A decimal key read back from the database, or -1 for anything else.
int32_t ParseSqlId(const std::u16string& text);

}  // namespace switchboard
