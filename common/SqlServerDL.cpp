/*
 * Runs SQL with text parameters on SQLite or PostgreSQL and hands rows back as UTF-16 text.
 * Execute, Query and BeginTransaction open the connection when needed and go through Run, which
 * uses a one-off POCO statement or, while statements are kept, passes SELECT, INSERT, UPDATE and
 * DELETE to a compiled form cached by statement text. Both routes work on the connection of one
 * POCO session, so they share its transaction, and the compiled forms must be released before it
 * closes. An error is first recorded by LogRecord; LogFailure then puts that reason into the ERROR
 * line, so the two must run in this order.
 */
#include "common/SqlServerDL.h"

#include <sys/stat.h>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Data/PostgreSQL/SessionImpl.h>
#include <Poco/Data/SQLite/SessionImpl.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Data/StatementImpl.h>
#include <Poco/Exception.h>
#include <Poco/Nullable.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/Log.h"
#include "common/SqlScript.h"
#include "common/StringUtil.h"

namespace {

// How long a SQLite statement waits for another connection's lock before it fails.
constexpr int kSQLiteBusyTimeoutMs = 15000;
// Seconds a PostgreSQL connection attempt may take unless the string says otherwise.
constexpr const char* kPostgreSQLConnectTimeout = "10";

// The column count of a compiled statement, which POCO keeps to its statement classes.
struct ColumnCount : Poco::Data::StatementImpl {
    // columnsReturned is protected in the base class. Naming it through the derived struct passes
    // the access check, while the member pointer has the base's type and so can be called on any
    // StatementImpl.
    static std::size_t Of(const Poco::Data::StatementImpl& impl) {
        std::size_t (Poco::Data::StatementImpl::*columns)() const = &ColumnCount::columnsReturned;
        return (impl.*columns)();
    }
};

// Reads every column of every row as text, whatever its type: both connectors hand out each
// value's text form, so no column type (citext, timestamps, ...) needs a conversion of its own.
class TextRowsExtraction : public Poco::Data::AbstractExtraction {
public:
    // The statement is held as a plain pointer and must outlive this object. With rows null, the
    // rows are still read and counted, but their values are dropped.
    TextRowsExtraction(const Poco::Data::StatementImpl* impl, qm::SqlRows* rows)
        : m_impl(impl), m_rows(rows) {}

    // One extraction covers the whole row. The width is asked from the statement each time,
    // because this object is made before the statement runs.
    std::size_t numOfColumnsHandled() const override { return ColumnCount::Of(*m_impl); }
    std::size_t numOfRowsHandled() const override { return m_count; }
    std::size_t numOfRowsAllowed() const override { return getLimit(); }

    std::size_t extract(std::size_t pos) override {
        const std::size_t columns = ColumnCount::Of(*m_impl);
        qm::SqlRow row;
        row.reserve(columns);
        for (std::size_t i = 0; i < columns; ++i) {
            std::string value;
            try {
                // A NULL and an empty text both end up as an empty string, so a caller cannot tell
                // them apart in the rows.
                if (!getExtractor()->extract(pos + i, value))
                    value.clear();  // NULL
            } catch (const std::exception&) {
                value.clear();  // a column that cannot be read reads as empty
            }
            if (m_rows != nullptr)
                row.push_back(qm::FromUtf8(value));
        }
        if (m_rows != nullptr)
            m_rows->push_back(std::move(row));
        ++m_count;
        return 1;
    }

    void reset() override {}

    Poco::Data::AbstractPreparation::Ptr createPreparation(PreparatorPtr&, std::size_t) override {
        throw Poco::NotImplementedException("text rows need no preparation");
    }

private:
    const Poco::Data::StatementImpl* m_impl;
    qm::SqlRows* m_rows;
    std::size_t m_count = 0;
};

const char* SourceName(qm::SqlBackend backend) {
    switch (backend) {
        case qm::SqlBackend::SQLite:
            return "SQLite";
        case qm::SqlBackend::PostgreSQL:
            return "PostgreSQL";
        default:
            return "Quillmere";
    }
}

// A conninfo value for libpq, quoted. The connector splits its string at blanks, so a value with
// a blank cannot be passed.
bool QuotePgValue(const std::string& value, std::string& out) {
    // A quote or backslash gets a backslash before it: o'k becomes 'o\'k'. When false is returned,
    // out holds a half-built value that must not be used.
    out = "'";
    for (char c : value) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            return false;
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '\'';
    return true;
}

// The name of the process's time zone as PostgreSQL takes it, or empty when none is known.
std::string LocalZoneName() {
    // The sources are tried in order: the TZ variable, the target of the /etc/localtime link, then
    // the text of /etc/timezone.
    std::string zone;
    if (const char* tz = getenv("TZ"); tz != nullptr && *tz) {
        zone = tz;
        // TZ may be written with a leading colon, as in ":Europe/Paris", which is not part of the
        // zone's name.
        if (zone.front() == ':')
            zone.erase(0, 1);
        // A relative value is taken as the name itself. An absolute path goes on to the
        // "zoneinfo/" search below, as the link's target does.
        if (zone.empty() || zone.front() != '/')
            return zone;
    } else {
        char link[PATH_MAX];
        // readlink writes no terminating zero, so the string is built from the returned length.
        const ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
        if (n > 0)
            zone.assign(link, static_cast<size_t>(n));
    }
    // "zoneinfo/" has 9 characters, so "/usr/share/zoneinfo/Europe/Paris" gives "Europe/Paris".
    if (const size_t at = zone.find("zoneinfo/"); at != std::string::npos)
        return zone.substr(at + 9);
    std::ifstream file("/etc/timezone");
    std::string line;
    if (file && std::getline(file, line))
        return qm::TrimCopy(line);
    return std::string();
}

// The file as a SQLite URI name, so that the open mode can say whether the file may be created:
// "rw" fails for a missing file instead of making an empty one.
std::string SQLiteUri(const std::string& path, qm::DatabaseCreation creation) {
    static const char kHex[] = "0123456789ABCDEF";
    // An absolute path gets the empty authority ("file:///..."), so that "//" cannot name a host.
    std::string uri = path.empty() || path.front() != '/' ? "file:" : "file://";
    // Bytes outside the plain set are percent-encoded, since "?", "#" and "%" have a meaning of
    // their own in a URI: "a b.db" becomes "file:a%20b.db" before the mode is added. The bytes are
    // read as unsigned so that those above 127 index kHex correctly.
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri + (creation == qm::DatabaseCreation::CreateIfMissing ? "?mode=rwc" : "?mode=rw");
}

// Statements that both backends can compile once and run again (PostgreSQL prepares no
// transaction control).
bool KeepsStatement(const std::string& statement) {
    for (const char* word : {"SELECT", "INSERT", "UPDATE", "DELETE"}) {
        if (strncasecmp(statement.c_str(), word, std::strlen(word)) == 0) {
            return true;
        }
    }
    return false;
}

// Keeps a log record on one line. PostgreSQL's messages end with a line feed, which first becomes
// a blank and is then cut off the end.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

CSqlServerDL::CSqlServerDL() = default;

CSqlServerDL::CSqlServerDL(const std::u16string& connectionString, qm::DatabaseCreation creation)
    : m_creation(creation) {
    SetConnectionString(connectionString);
}

CSqlServerDL::~CSqlServerDL() {
    // Compiled SQLite statements are held as plain pointers, so destroying the map would not free
    // them; Close finalizes them while the session still exists.
    Close();
}

void CSqlServerDL::SetConnectionStringA(const std::string& connectionString) {
    SetConnectionString(qm::FromUtf8(connectionString));
}

bool CSqlServerDL::Open() {
    // What is thrown is a const char*, so a handler for std::exception does not catch it.
    if (m_open)
        throw "The connection is already open";
    Close();
    const qm::ConnectionString cs = qm::ParseConnectionString(qm::ToUtf8(m_connectionString));
    m_backend = cs.backend;
    // Password and place are set before the connection attempt, because its errors are already
    // logged with them.
    m_password = cs.password;
    m_where =
        cs.backend == qm::SqlBackend::PostgreSQL
            ? cs.catalog + " at " + (cs.dataSource.empty() ? "the local socket" : cs.dataSource)
            : cs.dataSource;
    // Clears the reason left by an earlier failure, so that it cannot appear in the ERROR line of
    // this open.
    m_lastError.clear();
    bool opened = false;
    try {
        switch (cs.backend) {
            case qm::SqlBackend::SQLite:
                opened = OpenSQLite(cs);
                break;
            case qm::SqlBackend::PostgreSQL:
                opened = OpenPostgreSQL(cs);
                break;
            default:
                LogDbError("Unknown provider \"" + cs.provider + "\" (SQLite or PostgreSQL)");
                break;
        }
    } catch (const std::exception& e) {
        LogDbErrors(e);
        opened = false;
    }
    if (!opened) {
        // An open can fail after the session was made, for example in a setup statement, so the
        // half-ready session is dropped here.
        Close();
        LogFailure("Cannot open the database");
        return false;
    }
    // Set last, after the setup statements have worked. They can run before this because Run
    // checks for a session, not for m_open.
    m_open = true;
    return true;
}

bool CSqlServerDL::OpenSQLite(const qm::ConnectionString& cs) {
    if (cs.dataSource.empty()) {
        LogDbError("No Data Source: the SQLite file is missing from the connection string");
        return false;
    }
    const bool memory = cs.dataSource == ":memory:";
    // The connector retries a failed open for as long as its login time-out; a file that cannot
    // be opened will not open a second later, so it answers at once.
    try {
        m_session = std::make_unique<Poco::Data::Session>(
            Poco::AutoPtr<Poco::Data::SessionImpl>(new Poco::Data::SQLite::SessionImpl(
                memory ? cs.dataSource : SQLiteUri(cs.dataSource, m_creation), 0)));
    } catch (const std::exception& e) {
        // The error_code form of exists reports trouble through its argument instead of throwing a
        // second exception inside this handler.
        std::error_code ignored;
        if (m_creation == qm::DatabaseCreation::OpenExisting && !memory &&
            !std::filesystem::exists(cs.dataSource, ignored)) {
            LogDbError("The file does not exist; quillmere-seed creates a database");
            return false;
        }
        // Other failures go up to Open, which logs the connector's own error text.
        throw;
    }
    // The path alone cannot show that another file has taken its place, so device and inode are
    // kept as well. An in-memory database leaves m_file empty, which IsCurrent takes as nothing to
    // compare.
    m_file.clear();
    if (struct stat opened{}; !memory && stat(cs.dataSource.c_str(), &opened) == 0) {
        m_file = cs.dataSource;
        m_fileDevice = opened.st_dev;
        m_fileInode = opened.st_ino;
    }
    // The server and the gateway write the same file from two processes: wait for each other's
    // locks instead of failing, and let readers go on while one writes.
    if (!Run("PRAGMA busy_timeout = " + std::to_string(kSQLiteBusyTimeoutMs), {}, nullptr, nullptr))
        return false;
    // WAL mode is stored in the database file, so once it has been switched on, later opens find
    // it here and skip the change. The busy time-out is set before this, so that the switch too
    // waits for another process's lock.
    qm::SqlRows rows;
    if (!Run("PRAGMA journal_mode", {}, &rows, nullptr))
        return false;
    const bool wal =
        !rows.empty() && !rows[0].empty() && qm::ToLower(qm::ToUtf8(rows[0][0])) == "wal";
    if (!wal && cs.dataSource != ":memory:") {
        rows.clear();
        if (!Run("PRAGMA journal_mode = WAL", {}, &rows, nullptr) || rows.empty() ||
            rows[0].empty() || qm::ToLower(qm::ToUtf8(rows[0][0])) != "wal") {
            FILE_LOG(logWARNING) << "The SQLite database " << cs.dataSource
                                 << " could not be switched to WAL mode";
        }
    }
    return true;
}

bool CSqlServerDL::OpenPostgreSQL(const qm::ConnectionString& cs) {
    std::string conninfo;
    // Appends key='value' to the string, as in port='5432' dbname='shop'. An empty value is left
    // out, which leaves the choice to libpq's default; false means the value could not be quoted,
    // and the chain of calls below stops there.
    auto add = [&conninfo](const char* key, const std::string& value) {
        if (value.empty())
            return true;
        std::string quoted;
        if (!QuotePgValue(value, quoted))
            return false;
        conninfo += std::string(conninfo.empty() ? "" : " ") + key + "=" + quoted;
        return true;
    };
    const std::string timeout =
        cs.connectTimeout.empty() ? kPostgreSQLConnectTimeout : cs.connectTimeout;
    if (!add("host", cs.host) || !add("port", cs.port) || !add("dbname", cs.catalog) ||
        !add("user", cs.user) || !add("password", cs.password) ||
        !add("connect_timeout", timeout) || !add("client_encoding", "UTF8")) {
        LogDbError("A PostgreSQL connection value holds a blank, which the connector cannot pass");
        return false;
    }
    // The connector does not release a connection that failed to open, so a server that is down
    // is found out here, before the connector tries.
    switch (PQping(conninfo.c_str())) {
        case PQPING_NO_RESPONSE:
            LogDbError("The PostgreSQL server at " + cs.dataSource + " does not answer");
            return false;
        case PQPING_NO_ATTEMPT:
            LogDbError("The PostgreSQL connection parameters are not valid");
            return false;
        // A server that is up but refuses connections at the moment also goes on, and the attempt
        // below supplies the reason. PQping checks neither user nor password, so a wrong login
        // shows up there too.
        default:
            break;
    }
    m_session = std::make_unique<Poco::Data::Session>(
        Poco::AutoPtr<Poco::Data::SessionImpl>(new Poco::Data::PostgreSQL::SessionImpl(conninfo)));
    // Date-times travel as "YYYY-MM-DD HH:MM:SS", and the column defaults are this process's
    // local time, wherever the database server stands.
    if (!Run("SELECT set_config('DateStyle', 'ISO, YMD', false), "
             "set_config('client_min_messages', 'warning', false)",
             {}, nullptr, nullptr))
        return false;
    // The zone goes through set_config because SET takes no placeholder; its last argument, false,
    // makes the setting last for the session instead of one transaction. A name the server does
    // not know costs only a warning, and the server's own zone stays in force.
    if (const std::string zone = LocalZoneName(); !zone.empty()) {
        if (!Run("SELECT set_config('TimeZone', ?, false)", {qm::FromUtf8(zone)}, nullptr,
                 nullptr)) {
            FILE_LOG(logWARNING) << "PostgreSQL does not know the time zone " << zone;
        }
    }
    return true;
}

void CSqlServerDL::Close() {
    m_open = false;
    m_inTransaction = false;
    // SQLite's compiled statements must be finalized before their connection closes.
    // m_keepStatements is left as it is, so a reopened object goes on keeping statements and
    // compiles them afresh.
    ForgetKeptStatements();
    try {
        m_session.reset();  // closing rolls back an open transaction
    } catch (const std::exception& e) {
        LogDbErrors(e);
    }
}

bool CSqlServerDL::IsCurrent() const {
    if (!m_open || m_file.empty()) {
        return m_open;
    }
    struct stat now {};
    // A file moved over the old path has the same name but another inode, and a removed one makes
    // stat fail; both answer false.
    return stat(m_file.c_str(), &now) == 0 && now.st_dev == m_fileDevice &&
           now.st_ino == m_fileInode;
}

bool CSqlServerDL::EnsureOpen() {
    // A failed open leaves m_open false, so the next operation tries again.
    return m_open || Open();
}

bool CSqlServerDL::Run(const std::u16string& statement, const qm::SqlParams& params,
                       qm::SqlRows* rows, std::size_t* affected) {
    return Run(qm::ToUtf8(statement), params, rows, affected);
}

bool CSqlServerDL::Run(const std::string& statement, const qm::SqlParams& params, qm::SqlRows* rows,
                       std::size_t* affected) {
    if (!m_session) {
        LogDbError("The connection is not open");
        return false;
    }
    // Everything that goes to RunKept has to work with the bare connection, as POCO's statement
    // classes are not used there.
    if (m_keepStatements && KeepsStatement(statement)) {
        return RunKept(statement, params, rows, affected);
    }
    try {
        // impl shares ownership with stmt, so the plain pointer given to the extraction stays
        // valid until the run is over.
        Poco::Data::StatementImpl::Ptr impl = m_session->createStatementImpl();
        Poco::Data::Statement stmt(impl);
        // The connectors differ in placeholders: PostgreSQL takes "$1", while SQLite takes the "?"
        // as it stands.
        stmt << (m_backend == qm::SqlBackend::PostgreSQL ? qm::NumberPlaceholders(statement)
                                                         : statement);
        for (const qm::SqlParam& param : params) {
            // A parameter without a value leaves this Nullable empty and is bound as NULL. bind,
            // unlike POCO's use, copies the value, which is needed because the variable ends with
            // each turn of the loop.
            Poco::Nullable<std::string> value;
            if (param)
                value = qm::ToUtf8(*param);
            stmt.addBind(Poco::Data::Keywords::bind(value));
        }
        stmt, Poco::Data::AbstractExtraction::Ptr(new TextRowsExtraction(impl.get(), rows));
        // The count is the number of rows extracted for a statement that returns data, and the
        // number of rows changed for others.
        const std::size_t count = stmt.execute();
        if (affected != nullptr)
            *affected = count;
        return true;
    } catch (const std::exception& e) {
        LogDbErrors(e);
        return false;
    }
}

void CSqlServerDL::KeepStatements(bool keep) {
    // Switching on sets just the flag; each statement is compiled at its first run. Switching off
    // also releases what has been compiled so far.
    m_keepStatements = keep;
    if (keep || m_kept.empty()) {
        return;
    }
    // Each name is dropped on the connection itself: a DEALLOCATE ALL run as a POCO statement
    // would drop that statement's own prepared form too, and POCO, failing to drop it after
    // the run, skips freeing the run's result. A transaction that has failed refuses this; the
    // names then go with the connection, which the keeper of open objects does not take back
    // after a failure.
    if (PGconn* connection = PostgreSQLConnection(); connection != nullptr) {
        for (const auto& [text, kept] : m_kept) {
            // The name needs no quoting, since RunKept builds it from a fixed prefix and a number.
            // The result is freed without a look at its status.
            PQclear(PQexec(connection, ("DEALLOCATE " + kept.Name).c_str()));
        }
    }
    ForgetKeptStatements();
}

void CSqlServerDL::ForgetKeptStatements() {
    for (auto& [text, kept] : m_kept) {
        sqlite3_finalize(kept.Compiled);  // before the connection closes; null is harmless
    }
    // The name counter is not reset with the map: the connection may still know the old names, and
    // preparing a known name again is an error.
    m_kept.clear();
}

// The cast gives null for a SQLite session, which is how KeepStatements knows to skip DEALLOCATE.
// The connection still belongs to the session, so a caller must not finish it.
PGconn* CSqlServerDL::PostgreSQLConnection() const {
    auto* impl = m_session != nullptr
                     ? dynamic_cast<Poco::Data::PostgreSQL::SessionImpl*>(m_session->impl())
                     : nullptr;
    return impl != nullptr ? static_cast<PGconn*>(impl->handle()) : nullptr;
}

// Finds the compiled form by the exact statement text, makes it at the first run, then binds, runs
// and collects the rows through the SQLite or libpq calls directly. Only a successful compile
// enters the map, so a statement that failed to compile is tried afresh next time. The caller logs
// the ERROR line; this method records just the reason.
bool CSqlServerDL::RunKept(const std::string& statement, const qm::SqlParams& params,
                           qm::SqlRows* rows, std::size_t* affected) {
    // Both backends are given pointers into these strings, so the vector must stay unchanged until
    // the run is over. A null parameter gets an empty string to keep the indexes aligned;
    // params[i] decides whether NULL is sent.
    std::vector<std::string> values;
    values.reserve(params.size());
    for (const qm::SqlParam& param : params) values.push_back(param ? qm::ToUtf8(*param) : "");
    auto kept = m_kept.find(statement);
    if (m_backend == qm::SqlBackend::SQLite) {
        // This is the session's own connection, so kept statements run inside a transaction that
        // was begun through POCO.
        sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(*m_session);
        if (kept == m_kept.end()) {
            sqlite3_stmt* compiled = nullptr;
            // The persistent flag tells SQLite that the statement will be held for long and used
            // many times.
            if (sqlite3_prepare_v3(db, statement.c_str(), static_cast<int>(statement.size()),
                                   SQLITE_PREPARE_PERSISTENT, &compiled, nullptr) != SQLITE_OK) {
                LogDbError(sqlite3_errmsg(db));
                sqlite3_finalize(compiled);
                return false;
            }
            kept = m_kept.emplace(statement, KeptStatement{compiled, {}}).first;
        }
        sqlite3_stmt* compiled = kept->second.Compiled;
        for (size_t i = 0; i < params.size(); ++i) {
            // SQLite counts parameters from 1, so params[0] goes to position 1.
            const int at = static_cast<int>(i) + 1;
            if (params[i]) {
                // SQLITE_STATIC makes SQLite use the bytes in place instead of copying them, which
                // is why values has to outlive the stepping.
                sqlite3_bind_text(compiled, at, values[i].data(),
                                  static_cast<int>(values[i].size()), SQLITE_STATIC);
            } else {
                sqlite3_bind_null(compiled, at);
            }
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(compiled)) == SQLITE_ROW) {
            // Without a place for rows the loop still steps on, because the statement is complete
            // only at SQLITE_DONE.
            if (rows == nullptr) {
                continue;
            }
            qm::SqlRow row;
            const int columns = sqlite3_column_count(compiled);
            for (int c = 0; c < columns; ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(compiled, c));
                row.push_back(text == nullptr ? std::u16string() : qm::FromUtf8(text));
            }
            rows->push_back(std::move(row));
        }
        const bool done = step == SQLITE_DONE;
        if (!done) {
            // The message is read before the reset below, as later calls on the connection may
            // replace it.
            LogDbError(sqlite3_errmsg(db));
        } else if (affected != nullptr) {
            *affected = static_cast<std::size_t>(sqlite3_changes(db));
        }
        // Done after a failure as well: the reset ends the statement's hold on the database and
        // makes it ready to run again. Clearing the bindings drops the pointers into values, which
        // is freed on return.
        sqlite3_reset(compiled);
        sqlite3_clear_bindings(compiled);
        return done;
    }
    PGconn* connection = PostgreSQLConnection();
    if (connection == nullptr) {
        LogDbError("Statements can be kept only on SQLite and PostgreSQL");
        return false;
    }
    // The message belongs to the result, so it is logged before PQclear frees it. PQclear accepts
    // null.
    auto failed = [this](PGresult* result) {
        LogDbError(result != nullptr ? PQresultErrorMessage(result) : "no result");
        PQclear(result);
        return false;
    };
    if (kept == m_kept.end()) {
        // The number goes up even if the prepare then fails, so each attempt has a name of its
        // own, starting with qm_kept_1.
        const std::string name = "qm_kept_" + std::to_string(++m_keptNames);
        // No parameter types are given, so the server infers each from its place in the statement.
        // The map's key stays the text with "?", while the server gets the numbered form.
        PGresult* prepared =
            PQprepare(connection, name.c_str(), qm::NumberPlaceholders(statement).c_str(),
                      static_cast<int>(params.size()), nullptr);
        if (prepared == nullptr || PQresultStatus(prepared) != PGRES_COMMAND_OK) {
            return failed(prepared);
        }
        PQclear(prepared);
        kept = m_kept.emplace(statement, KeptStatement{nullptr, name}).first;
    }
    // A null pointer is how libpq takes NULL; an empty string would arrive as an empty text.
    std::vector<const char*> pointers;
    for (size_t i = 0; i < params.size(); ++i)
        pointers.push_back(params[i] ? values[i].c_str() : nullptr);
    // Null lengths and formats mean that all parameters are zero-terminated text, and the final 0
    // asks for the results as text too.
    PGresult* result =
        PQexecPrepared(connection, kept->second.Name.c_str(), static_cast<int>(pointers.size()),
                       pointers.data(), nullptr, nullptr, 0);
    // libpq can return no result at all, for example when memory runs out; that counts as a fatal
    // error here.
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        return failed(result);
    }
    if (rows != nullptr) {
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        for (int r = 0; r < count; ++r) {
            qm::SqlRow row;
            for (int c = 0; c < columns; ++c)
                row.push_back(PQgetisnull(result, r, c) ? std::u16string()
                                                        : qm::FromUtf8(PQgetvalue(result, r, c)));
            rows->push_back(std::move(row));
        }
    }
    // PQcmdTuples gives the count as text: "3" becomes 3, and the empty text of a command without
    // a count becomes 0.
    if (affected != nullptr) {
        *affected = static_cast<std::size_t>(std::strtoul(PQcmdTuples(result), nullptr, 10));
    }
    PQclear(result);
    return true;
}

bool CSqlServerDL::Execute(const std::u16string& statement, const qm::SqlParams& params,
                           std::size_t* affectedRows) {
    if (!EnsureOpen())
        return false;
    // Outside an explicit transaction the backend's autocommit makes the statement its own
    // transaction: all of it or nothing, and nothing left open after a failure.
    if (!Run(statement, params, nullptr, affectedRows)) {
        LogFailure("A database statement failed");
        return false;
    }
    return true;
}

bool CSqlServerDL::Query(const std::u16string& statement, const qm::SqlParams& params,
                         qm::SqlRows& rows) {
    rows.clear();
    if (!EnsureOpen())
        return false;
    if (!Run(statement, params, &rows, nullptr)) {
        // An error can come after some rows were read, so the partial result is thrown away.
        rows.clear();
        LogFailure("A database query failed");
        return false;
    }
    return true;
}

bool CSqlServerDL::QueryValue(const std::u16string& statement, const qm::SqlParams& params,
                              std::u16string& value) {
    qm::SqlRows rows;
    // False stands for a failed query as well as for one without a row, and value is then left
    // untouched. A NULL in the first column answers true with an empty text.
    if (!Query(statement, params, rows) || rows.empty() || rows[0].empty())
        return false;
    value = rows[0][0];
    return true;
}

bool CSqlServerDL::BeginTransaction() {
    if (!EnsureOpen())
        return false;
    // Transactions do not nest. The refused call leaves the open transaction and its flag as they
    // were.
    if (m_inTransaction) {
        LogDbError("A transaction is already open");
        LogFailure("Cannot begin a database transaction");
        return false;
    }
    const char* begin = m_backend == qm::SqlBackend::SQLite
                            ? "BEGIN IMMEDIATE"
                            : "BEGIN ISOLATION LEVEL READ COMMITTED";
    if (!Run(std::string(begin), {}, nullptr, nullptr)) {
        LogFailure("Cannot begin a database transaction");
        return false;
    }
    m_inTransaction = true;
    return true;
}

bool CSqlServerDL::CommitTransaction() {
    // With no transaction to end, the answer is false without a log line, and HasFailed does not
    // change.
    if (!m_open || !m_inTransaction)
        return false;
    // Cleared before the COMMIT, so a new transaction may be begun whatever its outcome.
    m_inTransaction = false;
    if (Run(std::string("COMMIT"), {}, nullptr, nullptr))
        return true;
    // Logged before the ROLLBACK, whose own error would replace the reason in m_lastError. SQLite
    // can leave the transaction open after a failed COMMIT, for instance on a lock, hence the
    // ROLLBACK; its result does not change the answer.
    LogFailure("A database transaction could not be committed");
    Run(std::string("ROLLBACK"), {}, nullptr, nullptr);
    return false;
}

bool CSqlServerDL::AbortTransaction() {
    if (!m_open || !m_inTransaction)
        return false;
    // The flag goes down even if the ROLLBACK fails, so a second call would return false at once.
    m_inTransaction = false;
    if (!Run(std::string("ROLLBACK"), {}, nullptr, nullptr)) {
        LogFailure("A database transaction could not be rolled back");
        return false;
    }
    return true;
}

void CSqlServerDL::LogRecord(int record, const std::string& description) {
    std::string text = OneLine(description);
    if (!m_password.empty())
        qm::ReplaceAll(m_password, text, "***");
    // Record 0 is the error itself; wrapped errors have higher numbers and do not replace it. The
    // text is stored after the password was blotted out, so LogFailure can print it as it is.
    if (record == 0)
        m_lastError = text;
    // Record 0 is printed as three blanks and a 0. An int needs at most 11 characters, so the
    // buffer has room.
    char row[16];
    std::snprintf(row, sizeof row, "%4d", record);
    FILE_LOG(logDEBUG) << "Row #: " << row << " Source: \"" << SourceName(m_backend)
                       << "\" Description: \"" << text << "\"";
}

void CSqlServerDL::LogDbError(const std::string& description) {
    LogRecord(0, description);
}

void CSqlServerDL::LogFailure(const std::string& what) const {
    // The flag is mutable so that this const method can set it. Nothing here resets it, not even a
    // new open, so one failure marks the object for the rest of its life.
    m_failed = true;
    std::string where = m_where;
    if (!m_password.empty())
        qm::ReplaceAll(m_password, where, "***");
    FILE_LOG(logERROR) << what << " (" << SourceName(m_backend)
                       << (where.empty() ? std::string() : " " + where) << "): " << m_lastError;
}

void CSqlServerDL::LogDbErrors(const std::exception& error) {
    // One record per error: the error itself, then the ones it wraps.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) {
        // An exception that wraps another gives records 0 and 1, and the outer one becomes the
        // reason in the ERROR line.
        int record = 0;
        for (const Poco::Exception* e = poco; e != nullptr; e = e->nested())
            LogRecord(record++, e->displayText());
    } else {
        LogRecord(0, error.what());
    }
}
