#pragma once

#include <string>
#include <vector>

namespace qm {

// The statements of a script, split at every ";" outside quotes and comments; pieces that hold
// only blanks and comments are left out.
std::vector<std::string> SplitSqlStatements(const std::string& script);

// The statement with every "?" outside quotes and comments replaced by "$1", "$2", ... in order
// (PostgreSQL's placeholders); n receives their number.
std::string NumberPlaceholders(const std::string& statement, size_t* n = nullptr);

}  // namespace qm
