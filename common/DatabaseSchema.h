#pragma once

#include <string>

#include "common/ConnectionString.h"

class CQMDataLib;

namespace qm {

// The schema script of a backend (schema/sqlite.sql, schema/postgresql.sql), built into the
// program; empty for an unknown backend.
std::string SchemaScript(SqlBackend backend);

// Creates every table and index of the schema that is missing, for the backend the connection
// string names, all in one transaction. Existing tables and rows stay as they are.
bool CreateSchema(CQMDataLib& db);

}  // namespace qm
