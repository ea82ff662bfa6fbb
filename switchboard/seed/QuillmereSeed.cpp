// quillmere-seed: makes a database ready for the server and the gateway. Creates the SQLite file
// and the schema when they are missing and adds a site, its departments and an agent with a hashed
// password, the site's settings and surveys. Running it again with the same names adds nothing
// twice; an existing agent gets the new password. It also makes the installation's digest salt.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/ConnectionString.h"
#include "common/DatabaseSchema.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/PasswordHash.h"
#include "common/SiteSettings.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"

namespace {

constexpr const char* kUsage =
    "usage: quillmere-seed --connection \"<string>\" --site NAME\n"
    "                      [--agent USER --password PW [--display-name NAME]]\n"
    "                      [--department NAME]... [--offline-email ADDRESS]\n"
    "                      [--setting KEY=VALUE]... [--mail-setting KEY=VALUE]...\n"
    "                      [--offline-survey] [--prechat-survey]\n"
    "                      [--digest-salt-file FILE] [--verbose]\n"
    "  <string>: \"Provider=SQLite;Data Source=<file>\" or\n"
    "            \"Provider=PostgreSQL;Data Source=<host>[:port];Initial Catalog=<db>;"
    "User ID=...;Password=...\"\n"
    "  Each --department is added to the site, and the agent joins every one given.\n"
    "  --offline-email: where the site's offline messages are mailed (OfflineEmailAddr).\n"
    "  --setting: a site setting of the gateway's pages; --mail-setting: an offline e-mail\n"
    "    setting (offline_subject, offline_from, offline_use_visitor_from). An empty VALUE\n"
    "    removes the setting.\n"
    "  --offline-survey, --prechat-survey: the standard survey of that kind, unless the site\n"
    "    has one (the pre-chat survey is shown once the setting PrechatEnabled is 1).\n"
    "  --digest-salt-file: the installation's DigestSalt, read from FILE or, when there is no\n"
    "    FILE, made at random and written there; the site's report token is printed.\n";

// SiteData types of the two settings texts.
constexpr int kSiteSettingsType = 1;
constexpr int kOfflineMailSettingsType = 2;
// Surveys.SurveyType of the surveys the tool can add.
constexpr int kPrechatSurvey = 1;
constexpr int kOfflineSurvey = 2;

// The command line after parsing. Departments and settings collect in the order given, while for
// the single values a repeated option replaces the earlier one.
struct Options {
    std::string connection;
    std::string site;
    std::string agent;
    std::string password;
    std::string displayName;
    std::vector<std::string> departments;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::pair<std::string, std::string>> mailSettings;
    std::string saltFile;
    bool offlineSurvey = false;
    bool prechatSurvey = false;
    // Tells a password that was not given from an empty one, since the two get different messages.
    bool hasPassword = false;
    bool verbose = false;
};

// KEY=VALUE of --setting and --mail-setting; false when the pair could not be stored as given.
bool ParseSetting(const std::string& text, std::vector<std::pair<std::string, std::string>>& into) {
    // The first equals sign divides the pair, so "a=b=c" is the key "a" with the value "b=c".
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    // Blanks around the key are dropped; those of the value are kept as part of it.
    std::string key = qm::TrimCopy(text.substr(0, eq));
    std::string value = text.substr(eq + 1);
    if (!qm::IsStorableSiteSetting(qm::FromUtf8(key), qm::FromUtf8(value))) {
        return false;
    }
    into.emplace_back(std::move(key), std::move(value));
    return true;
}

// Carries the reason of a failed step from the helpers up to main, which rolls the transaction
// back and prints the text. It has no standard base class, so a handler has to name this type.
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
        // Splits the "--name=value" form at its first equals sign: "--setting=KEY=VALUE" becomes
        // the name "--setting" and the value "KEY=VALUE". An argument that does not begin with two
        // dashes stays whole.
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        // The options without a value are handled before one is fetched, or they would swallow the
        // argument that follows them.
        if (name == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (name == "--offline-survey" || name == "--prechat-survey") {
            (name == "--offline-survey" ? options.offlineSurvey : options.prechatSurvey) = true;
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
            // Steps over the value as well, so that the loop does not take it for the next option.
            value = argv[++i];
        }
        if (name == "--connection") {
            options.connection = value;
        } else if (name == "--site") {
            options.site = qm::TrimCopy(value);
        } else if (name == "--agent") {
            options.agent = qm::TrimCopy(value);
        } else if (name == "--password") {
            // Unlike the names, the password is not trimmed: blanks at its ends belong to it.
            options.password = value;
            options.hasPassword = true;
        } else if (name == "--display-name") {
            options.displayName = qm::TrimCopy(value);
        } else if (name == "--department") {
            options.departments.push_back(qm::TrimCopy(value));
        } else if (name == "--offline-email") {
            // A short form of --setting for this one key. Both go into the same list, so when the
            // key is given twice the later value wins in StoreSettings.
            options.settings.emplace_back("OfflineEmailAddr", qm::TrimCopy(value));
        } else if (name == "--setting" || name == "--mail-setting") {
            if (!ParseSetting(value,
                              name == "--setting" ? options.settings : options.mailSettings)) {
                std::cerr << "quillmere-seed: " << name << " takes KEY=VALUE, the key without "
                          << "\": \", neither with a line break\n"
                          << kUsage;
                return false;
            }
        } else if (name == "--digest-salt-file") {
            options.saltFile = value;
        } else {
            std::cerr << "quillmere-seed: unknown option " << name << "\n" << kUsage;
            return false;
        }
    }
    // The chain below keeps the first problem it finds, but the two loops after it may replace
    // that text, so one problem is reported per run.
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
    for (const auto& [key, value] : options.settings) {
        // Applies to the key whether it came from --offline-email or --setting. An empty address
        // passes, because an empty value removes the setting.
        if (key == "OfflineEmailAddr" && value.find_first_of(" \t,;<>\"") != std::string::npos)
            problem = "the offline e-mail address must be one plain address";
    }
    if (!problem.empty()) {
        std::cerr << "quillmere-seed: " << problem << "\n" << kUsage;
        return false;
    }
    return true;
}

// Runs one statement and turns a failure into a SeedError; what completes the sentence "cannot
// ...". The optional affected receives the number of changed rows, by which Seed tells an existing
// agent from a new one.
void Execute(CSqlServerDL& db, const std::u16string& statement, const qm::SqlParams& params,
             const std::string& what, std::size_t* affected = nullptr) {
    if (!db.Execute(statement, params, affected))
        throw SeedError("cannot " + what);
}

// An empty value counts as a failure too, so the statements that follow never store a row with a
// blank ID.
std::u16string IdOf(CSqlServerDL& db, const std::u16string& statement, const qm::SqlParams& params,
                    const std::string& what) {
    std::u16string id;
    if (!db.QueryValue(statement, params, id) || id.empty())
        throw SeedError("cannot read the ID of " + what);
    return id;
}

// Changes some entries of one of the site's settings texts, keeping the others.
void StoreSettings(CSqlServerDL& db, const std::u16string& site, int type,
                   const std::vector<std::pair<std::string, std::string>>& changes,
                   const std::string& what) {
    // With no changes the stored text is neither read nor rewritten.
    if (changes.empty())
        return;
    const std::u16string dataType = qm::FromUtf8(std::to_string(type));
    qm::SqlRows rows;
    if (!db.Query(
            u"SELECT Data FROM SiteData WHERE SiteName = ? AND DataType = ? AND SubID IS NULL",
            {site, dataType}, rows))
        throw SeedError("cannot read the " + what);
    // Stays empty when the site has no such text yet, so the changes then make up the whole of it.
    qm::SiteSettings settings;
    if (!rows.empty() && !rows.front().empty())
        qm::ParseSiteSettings(rows.front().front(), settings);
    for (const auto& [key, value] : changes) {
        // Changes apply in the order given, so the last one for a key counts. A removal is an
        // empty value put under the key, not an entry erased here.
        settings[qm::FromUtf8(key)] = qm::FromUtf8(value);
        // The wording depends on the caller passing exactly "site settings", so that text in Seed
        // and this comparison have to change together.
        std::cout << (what == "site settings" ? "Setting " : "Mail setting ") << key
                  << (value.empty() ? " removed" : " = " + value) << "\n";
    }
    // The row is replaced by a delete and an insert. Between the two the site has no such text,
    // which is why this has to run inside main's transaction: a failed insert brings the old row
    // back. Rows with a SubID are left alone, as in the query above.
    Execute(db, u"DELETE FROM SiteData WHERE SiteName = ? AND DataType = ? AND SubID IS NULL",
            {site, dataType}, "replace the " + what);
    Execute(db,
            u"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) "
            u"VALUES (?, ?, ?, NULL, NULL)",
            {site, qm::FormatSiteSettings(settings), dataType}, "store the " + what);
}

// One question of a standard survey; its place in the list becomes its place in the survey.
struct SurveyQuestion {
    int kind;  // the gateway's question kinds: 8 name, 9 e-mail, 10 department, 11 message
    bool required;
    const char16_t* question;
};

// Adds the standard survey of a type to the site, unless the site has one of that type.
void AddSurvey(CSqlServerDL& db, const std::u16string& siteId, int type) {
    const std::u16string surveyType = qm::FromUtf8(std::to_string(type));
    const char* name = type == kOfflineSurvey ? "Offline survey" : "Pre-chat survey";
    std::u16string existing;
    if (!db.QueryValue(u"SELECT COUNT(*) FROM Surveys WHERE SiteID = ? AND SurveyType = ?",
                       {siteId, surveyType}, existing))
        throw SeedError("cannot read the site's surveys");
    // The count comes back as text. One survey of this type is enough to leave everything as it
    // is, so a second run adds no duplicate and a survey edited by the site is not overwritten.
    if (existing != u"0") {
        std::cout << name << ": the site's own is kept\n";
        return;
    }
    const std::u16string heading =
        type == kOfflineSurvey
            ? u"Nobody is online just now. Leave us a message and we will answer by e-mail."
            : u"Before the chat starts, please tell us who you are.";
    // The offline survey insists on the e-mail address, without which the promised answer could
    // not be sent, and on the message. The pre-chat survey insists on the name only and has no
    // message question.
    const std::vector<SurveyQuestion> questions =
        type == kOfflineSurvey ? std::vector<SurveyQuestion>{{8, false, u"Your name"},
                                                             {9, true, u"Your e-mail address"},
                                                             {10, false, u"Department"},
                                                             {11, true, u"Your message"}}
                               : std::vector<SurveyQuestion>{{8, true, u"Your name"},
                                                             {9, false, u"Your e-mail address"},
                                                             {10, false, u"Department"}};
    Execute(db, u"INSERT INTO Surveys (SiteID, Enabled, Heading, SurveyType) VALUES (?, 1, ?, ?)",
            {siteId, heading, surveyType}, "add the survey");
    // Reads back the ID of the row just added. The count above was 0 for this site and type, so
    // the highest ID is the new survey's.
    const std::u16string surveyId =
        IdOf(db, u"SELECT MAX(ID) FROM Surveys WHERE SiteID = ? AND SurveyType = ?",
             {siteId, surveyType}, "the new survey");
    // Raised before each use, so the questions are numbered from 1.
    int order = 0;
    for (const SurveyQuestion& q : questions) {
        Execute(db,
                u"INSERT INTO SurveyQuestions (SurveyID, Type, Visible, Required, Question, Data, "
                u"QuestionOrder) VALUES (?, ?, 1, ?, ?, NULL, ?)",
                {surveyId, qm::FromUtf8(std::to_string(q.kind)),
                 std::u16string(q.required ? u"1" : u"0"), std::u16string(q.question),
                 qm::FromUtf8(std::to_string(++order))},
                "add a survey question");
    }
    std::cout << name << " added\n";
}

// Adds everything in the order of dependence: the site first, because departments, surveys and the
// agent refer to its ID, then the departments, whose IDs the agent's memberships need. It expects
// an open transaction and leaves by SeedError at the first failure, so that the caller can undo
// the steps before it.
void Seed(CSqlServerDL& db, const Options& options) {
    const std::u16string site = qm::FromUtf8(options.site);
    // Names compare without case, so "demo" finds the site "DEMO" and adds nothing.
    Execute(db, u"INSERT INTO Sites (Name) VALUES (?) ON CONFLICT DO NOTHING", {site},
            "add the site");
    // The ID is looked up by name and not taken from the insert, which adds no row when the site
    // exists.
    const std::u16string siteId =
        IdOf(db, u"SELECT ID FROM Sites WHERE Name = ?", {site}, "the site " + options.site);
    std::cout << "Site " << options.site << " (ID " << qm::ToUtf8(siteId) << ")\n";

    // Holds the IDs of new and existing departments alike, for the agent to join below.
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
    // Settings are filed under the site's name, whereas departments, surveys and users go by its
    // ID.
    StoreSettings(db, site, kSiteSettingsType, options.settings, "site settings");
    StoreSettings(db, site, kOfflineMailSettingsType, options.mailSettings,
                  "offline e-mail settings");
    if (options.prechatSurvey)
        AddSurvey(db, siteId, kPrechatSurvey);
    if (options.offlineSurvey)
        AddSurvey(db, siteId, kOfflineSurvey);

    // A run without an agent is complete here, with the site, its departments, settings and
    // surveys stored.
    if (options.agent.empty())
        return;
    // Hashed before any statement on Users, so the password itself does not reach the database. An
    // empty hash means failure and must not be stored.
    const std::string hash = qm::HashPassword(options.password);
    if (hash.empty())
        throw SeedError("cannot hash the password (no random salt)");
    const std::u16string user = qm::FromUtf8(options.agent);
    // Null when no name was given, so that COALESCE in the update keeps the name the agent already
    // has.
    const qm::SqlParam displayName =
        options.displayName.empty() ? qm::SqlParam() : qm::FromUtf8(options.displayName);
    // The update is tried first and its row count decides: 0 means that there is no such agent and
    // the insert follows. The count also picks the word in the closing message.
    std::size_t updated = 0;
    Execute(db,
            u"UPDATE Users SET Password = ?, DisplayName = COALESCE(?, DisplayName) "
            u"WHERE SiteID = ? AND UserName = ?",
            {qm::FromUtf8(hash), displayName, siteId, user}, "update the agent", &updated);
    if (updated == 0) {
        // A new agent without a display name is shown under the user name.
        Execute(db,
                u"INSERT INTO Users (DisplayName, UserName, Password, SiteID, VisitorClientImgURL) "
                u"VALUES (?, ?, ?, ?, NULL)",
                {displayName ? *displayName : user, user, qm::FromUtf8(hash), siteId},
                "add the agent");
    }
    const std::u16string userId =
        IdOf(db, u"SELECT ID FROM Users WHERE SiteID = ? AND UserName = ?", {siteId, user},
             "the agent " + options.agent);
    // Memberships are only added. Those from earlier runs stay, and a department given twice on
    // the command line meets the conflict clause the second time.
    for (const std::u16string& departmentId : departmentIds) {
        Execute(db,
                u"INSERT INTO UserDepartments (UserID, DepartmentID) VALUES (?, ?) "
                u"ON CONFLICT DO NOTHING",
                {userId, departmentId}, "add the agent to a department");
    }
    std::cout << "Agent " << options.agent << "@" << options.site << " (ID " << qm::ToUtf8(userId)
              << "): " << (updated == 0 ? "added" : "password updated") << "\n";
}

// The installation's salt from its file, or a new one written there when there is no file; false
// (after saying why) when the file cannot be read or written or holds no salt.
bool InstallationSalt(const std::string& path, std::string& salt) {
    std::ifstream in(path);
    if (in) {
        // Only the first line counts, without the blanks around it.
        std::getline(in, salt);
        salt = qm::TrimCopy(salt);
        // Checks the salt and also puts it in force for this process, which the report token
        // printed by main depends on.
        if (!qm::SetDigestSalt(salt)) {
            std::cerr << "quillmere-seed: " << path
                      << " holds no DigestSalt (18 hexadecimal digits)\n";
            return false;
        }
        return true;
    }
    // Reached whenever the file could not be opened for reading, which may also mean that it
    // exists but is unreadable. O_EXCL makes the open below fail in that case, so an existing salt
    // is not overwritten.
    salt = qm::NewDigestSaltHex();
    // Only the installation's own user may read it: it makes the report pages' tokens.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const std::string line = salt + "\n";
    if (salt.empty() || fd < 0 ||
        write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::cerr << "quillmere-seed: cannot write a new DigestSalt to " << path << ": "
                  << std::strerror(errno) << "\n";
        // Closed after the message is printed, because close may change the errno that the message
        // shows.
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    std::cout << "A new DigestSalt is in " << path
              << "; give app.ini, qmvc.config and the consoles the same\n";
    return qm::SetDigestSalt(salt);
}

}  // namespace

// Returns 2 for arguments that make no sense, 1 when a later step fails and 0 on success. Schema
// and salt file come before the transaction, since Seed needs the tables and the token needs the
// salt.
int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options))
        return 2;
    // Set before the database is opened, so that --verbose covers a failing open.
    FILELog::ReportingLevel() = options.verbose ? logDEBUG : logWARNING;

    // The messages below show this form, because the full connection string may hold a password.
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
    // Runs on every start, also for a database that already has its tables, and comes before Seed,
    // whose statements need them.
    if (!qm::CreateSchema(db)) {
        std::cerr << "quillmere-seed: cannot create the database schema in " << shown << "\n";
        return 1;
    }
    // This lies outside the transaction: when Seed fails afterwards, a new salt file stays, and
    // the next run reads it instead of making another.
    if (!options.saltFile.empty()) {
        std::string salt;
        if (!InstallationSalt(options.saltFile, salt))
            return 1;
        std::cout << "Report token of " << options.site << ": " << qm::SaltedMd5Hex(options.site)
                  << "\n";
    }
    try {
        // A transaction that cannot start or commit takes the same way out as a failed statement
        // in Seed.
        if (!db.BeginTransaction())
            throw SeedError("cannot start a transaction");
        Seed(db, options);
        if (!db.CommitTransaction())
            throw SeedError("cannot commit the changes");
    } catch (const SeedError& e) {
        // Undoes what Seed had done up to the failure, which is what lets the message say that
        // nothing was changed.
        db.AbortTransaction();
        std::cerr << "quillmere-seed: " << e.Text() << " in " << shown
                  << "; no site, department, agent, setting or survey was changed\n";
        return 1;
    }
    return 0;
}
