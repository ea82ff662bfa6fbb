#pragma once

#include <map>
#include <string>

namespace qm {

enum class SqlBackend { Unknown, SQLite, PostgreSQL };

// A connection string in the OLE DB form "Key=Value;Key=Value": keys compared without case, a
// value may be quoted with " or ' (a doubled quote inside stands for one), blanks around keys and
// values are dropped.
//   Provider=SQLite;Data Source=<file>
//   Provider=PostgreSQL;Data Source=<host>[:port];Initial Catalog=<db>;User ID=...;Password=...
struct ConnectionString {
    SqlBackend backend = SqlBackend::Unknown;
    std::string provider;
    std::string dataSource;
    std::string host;  // Data Source split for PostgreSQL
    std::string port;
    std::string catalog;
    std::string user;
    std::string password;
    std::string connectTimeout;
    // Every key, lower-cased, with its value.
    std::map<std::string, std::string> values;
};

// Parses a UTF-8 connection string; a malformed pair is skipped.
ConnectionString ParseConnectionString(const std::string& text);
SqlBackend BackendOfProvider(const std::string& provider);
// The text with the value of every password key replaced by "***", fit for a log line.
std::string RedactConnectionString(const std::string& text);

}  // namespace qm
