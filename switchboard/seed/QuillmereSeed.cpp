// quillmere-seed: makes a database ready for the server and the gateway. Creates the SQLite file
// and the schema when they are missing and adds a site, its departments and an agent with a hashed
// password. Running it again with the same names adds nothing twice; an existing agent gets the new
// password.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/ConnectionString.h"
#include "common/DatabaseSchema.h"
#include "common/Log.h"
#include "common/PasswordHash.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"

namespace {

constexpr const char* kUsage =
    "usage: quillmere-seed --connection \"<string>\" --site NAME\n"
    "                      [--agent USER --password PW [--display-name NAME]]\n"
    "                      [--department NAME]... [--verbose]\n"
    "  <string>: \"Provider=SQLite;Data Source=<file>\" or\n"
    "            \"Provider=PostgreSQL;Data Source=<host>[:port];Initial Catalog=<db>;"
    "User ID=...;Password=...\"\n"
    "  Each --department is added to the site, and the agent joins every one given.\n";

struct Options {
    std::string connection;
    std::string site;
    std::string agent;
    std::string password;
    std::string displayName;
    std::vector<std::string> departments;
    bool hasPassword = false;
    bool verbose = false;
};

class SeedError {
public:
    explicit SeedError(std::string text) : m_text(std::move(text)) {}
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Returns false (after saying why) for arguments that make no sense.
bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        if (name == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            exit(0);
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                std::cerr << "quillmere-seed: " << name << " needs a value\n" << kUsage;
                return false;
            }
            value = argv[++i];
        }
        if (name == "--connection") {
            options.connection = value;
        } else if (name == "--site") {
            options.site = qm::TrimCopy(value);
        } else if (name == "--agent") {
            options.agent = qm::TrimCopy(value);
        } else if (name == "--password") {
            options.password = value;
            options.hasPassword = true;
        } else if (name == "--display-name") {
            options.displayName = qm::TrimCopy(value);
        } else if (name == "--department") {
            options.departments.push_back(qm::TrimCopy(value));
        } else {
            std::cerr << "quillmere-seed: unknown option " << name << "\n" << kUsage;
            return false;
        }
    }
    std::string problem;
    if (options.connection.empty())
        problem = "--connection is required";
    else if (options.site.empty())
        problem = "--site is required";
    else if (options.site.find('@') != std::string::npos)
        problem = "a site name cannot hold \"@\"";
    else if (!options.agent.empty() && !options.hasPassword)
        problem = "--agent needs --password";
    else if (options.agent.empty() && (options.hasPassword || !options.displayName.empty()))
        problem = "--password and --display-name belong to an --agent";
    else if (options.hasPassword && options.password.empty())
        problem = "the password cannot be empty";
    else if (options.agent.find('@') != std::string::npos)
        problem = "give the agent's user name without \"@site\"";
    for (const std::string& department : options.departments) {
        if (department.empty())
            problem = "a department name cannot be empty";
    }
    if (!problem.empty()) {
        std::cerr << "quillmere-seed: " << problem << "\n" << kUsage;
        return false;
    }
    return true;
}

void Execute(CSqlServerDL& db, const std::u16string& statement, const qm::SqlParams& params,
             const std::string& what, std::size_t* affected = nullptr) {
    if (!db.Execute(statement, params, affected))
        throw SeedError("cannot " + what);
}

std::u16string IdOf(CSqlServerDL& db, const std::u16string& statement, const qm::SqlParams& params,
                    const std::string& what) {
    std::u16string id;
    if (!db.QueryValue(statement, params, id) || id.empty())
        throw SeedError("cannot read the ID of " + what);
    return id;
}

void Seed(CSqlServerDL& db, const Options& options) {
    const std::u16string site = qm::FromUtf8(options.site);
    // Names compare without case, so "demo" finds the site "DEMO" and adds nothing.
    Execute(db, u"INSERT INTO Sites (Name) VALUES (?) ON CONFLICT DO NOTHING", {site},
            "add the site");
    const std::u16string siteId =
        IdOf(db, u"SELECT ID FROM Sites WHERE Name = ?", {site}, "the site " + options.site);
    std::cout << "Site " << options.site << " (ID " << qm::ToUtf8(siteId) << ")\n";

    std::vector<std::u16string> departmentIds;
    for (const std::string& name : options.departments) {
        const std::u16string department = qm::FromUtf8(name);
        Execute(db,
                u"INSERT INTO Departments (Name, Email, SiteID) VALUES (?, NULL, ?) "
                u"ON CONFLICT DO NOTHING",
                {department, siteId}, "add the department " + name);
        departmentIds.push_back(IdOf(db,
                                     u"SELECT ID FROM Departments WHERE SiteID = ? AND Name = ?",
                                     {siteId, department}, "the department " + name));
        std::cout << "Department " << name << " (ID " << qm::ToUtf8(departmentIds.back()) << ")\n";
    }

    if (options.agent.empty())
        return;
    const std::string hash = qm::HashPassword(options.password);
    if (hash.empty())
        throw SeedError("cannot hash the password (no random salt)");
    const std::u16string user = qm::FromUtf8(options.agent);
    const qm::SqlParam displayName =
        options.displayName.empty() ? qm::SqlParam() : qm::FromUtf8(options.displayName);
    std::size_t updated = 0;
    Execute(db,
            u"UPDATE Users SET Password = ?, DisplayName = COALESCE(?, DisplayName) "
            u"WHERE SiteID = ? AND UserName = ?",
            {qm::FromUtf8(hash), displayName, siteId, user}, "update the agent", &updated);
    if (updated == 0) {
        Execute(db,
                u"INSERT INTO Users (DisplayName, UserName, Password, SiteID, VisitorClientImgURL) "
                u"VALUES (?, ?, ?, ?, NULL)",
                {displayName ? *displayName : user, user, qm::FromUtf8(hash), siteId},
                "add the agent");
    }
    const std::u16string userId =
        IdOf(db, u"SELECT ID FROM Users WHERE SiteID = ? AND UserName = ?", {siteId, user},
             "the agent " + options.agent);
    for (const std::u16string& departmentId : departmentIds) {
        Execute(db,
                u"INSERT INTO UserDepartments (UserID, DepartmentID) VALUES (?, ?) "
                u"ON CONFLICT DO NOTHING",
                {userId, departmentId}, "add the agent to a department");
    }
    std::cout << "Agent " << options.agent << "@" << options.site << " (ID " << qm::ToUtf8(userId)
              << "): " << (updated == 0 ? "added" : "password updated") << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options))
        return 2;
    FILELog::ReportingLevel() = options.verbose ? logDEBUG : logWARNING;

    const std::string shown = qm::RedactConnectionString(options.connection);
    if (qm::ParseConnectionString(options.connection).backend == qm::SqlBackend::Unknown) {
        std::cerr << "quillmere-seed: the connection string names no known provider (SQLite or "
                     "PostgreSQL): "
                  << shown << "\n";
        return 1;
    }
    // The one program that makes a new SQLite file; the server and the gateway never do.
    CSqlServerDL db(qm::FromUtf8(options.connection), qm::DatabaseCreation::CreateIfMissing);
    if (!db.Open()) {
        std::cerr << "quillmere-seed: cannot open the database " << shown
                  << " (--verbose shows why)\n";
        return 1;
    }
    if (!qm::CreateSchema(db)) {
        std::cerr << "quillmere-seed: cannot create the database schema in " << shown << "\n";
        return 1;
    }
    try {
        if (!db.BeginTransaction())
            throw SeedError("cannot start a transaction");
        Seed(db, options);
        if (!db.CommitTransaction())
            throw SeedError("cannot commit the changes");
    } catch (const SeedError& e) {
        db.AbortTransaction();
        std::cerr << "quillmere-seed: " << e.Text() << " in " << shown
                  << "; no site, department or agent was changed\n";
        return 1;
    }
    return 0;
}
