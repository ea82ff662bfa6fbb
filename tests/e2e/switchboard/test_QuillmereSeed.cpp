/*
 * Runs the seed tool as a child process and checks its exit code, its printed text and the rows or
 * files it leaves behind. Each run goes through one helper that captures both output streams, and
 * the test then reads the database over its own connection. Several tests run the tool repeatedly
 * on the same database, so the order of runs matters: later expectations build on what earlier
 * runs stored. The fixture's tests repeat for the supplied backends, while the plain tests at the
 * end deal with files on disk and use SQLite only.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/MD5.h"
#include "common/PasswordHash.h"
#include "common/SiteSettings.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "tests/support/TestDatabase.h"

using qm::SqlBackend;
using qm::SqlRows;

namespace {

struct Outcome {
    // Stays -1 when the pipe or fork fails or a signal ends the child, which no real exit code (0
    // to 255) can be mistaken for.
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Collects text until read returns 0, which on a pipe happens once all write ends are closed, or
// until it fails; what arrived before is returned.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs the seed tool as its own process.
Outcome RunSeed(const std::vector<std::string>& arguments) {
    Outcome outcome;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return outcome;
    const pid_t child = fork();
    if (child == 0) {
        // Both streams go into the same pipe, so messages are found whichever stream the tool
        // uses. The original descriptors are closed afterwards because the duplicates replace
        // them.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        std::string program = QM_SEED_BINARY;
        argv.push_back(program.data());
        // execv wants pointers to writable char, so the arguments are copied. The copies are
        // complete before any pointer is taken, as growing the vector later could move the
        // strings.
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) argv.push_back(a.data());
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // inherited from the test process, which exit would run and flush a second time. 127 is
        // the shell's code for a command not found.
        _exit(127);
    }
    // The parent's write end must be closed before reading, or ReadAll would wait forever for an
    // end of file that its own descriptor holds back.
    close(pipeFds[1]);
    // Reading comes before waiting: a child that prints more than the pipe holds blocks until
    // someone reads, so waiting first could deadlock.
    outcome.output = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    int status = 0;
    // After a failed fork, child is -1 and there is nothing to wait for. A child killed by a
    // signal fails WIFEXITED, and the exit code remains -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

class SeedTest : public qmtest::BackendTest {
protected:
    // Reads a single value. A failed query is reported with its statement, and the test goes on.
    std::u16string Value(CSqlServerDL& db, const std::u16string& statement) {
        std::u16string value;
        EXPECT_TRUE(db.QueryValue(statement, {}, value)) << qm::ToUtf8(statement);
        return value;
    }
};

TEST_P(SeedTest, SeedsAFreshDatabaseAndRerunsWithoutDuplicates) {
    const std::string first = "First-Secret-1";
    const Outcome seeded =
        RunSeed({"--connection", m_database->Connection(), "--site", "DEMO", "--agent", "anna",
                 "--password", first, "--display-name", "Anna Agent", "--department", "Sales",
                 "--department", "Support"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    // The password must not be echoed, even by a successful run.
    EXPECT_EQ(seeded.output.find(first), std::string::npos) << seeded.output;
    EXPECT_NE(seeded.output.find("anna@DEMO"), std::string::npos) << seeded.output;

    CSqlServerDL db(m_database->WideConnection());
    SqlRows rows;
    // Looks the agent up as demo and ANNA although the tool was given DEMO and anna, so names have
    // to match regardless of case on both backends. The returned name must still have its first
    // spelling.
    ASSERT_TRUE(
        db.Query(u"SELECT u.UserName, u.DisplayName, u.Password FROM Users u "
                 u"JOIN Sites s ON u.SiteID = s.ID WHERE s.Name = ? AND u.UserName = ?",
                 {u"demo", u"ANNA"}, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], u"anna");
    EXPECT_EQ(rows[0][1], u"Anna Agent");
    const std::string stored = qm::ToUtf8(rows[0][2]);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << stored;
    EXPECT_EQ(stored.find(first), std::string::npos);
    EXPECT_TRUE(qm::VerifyPassword(first, stored));
    // The agent belongs to both departments, as the server's department list reads them.
    ASSERT_TRUE(
        db.Query(u"SELECT d.Name FROM Departments d JOIN UserDepartments ud "
                 u"ON d.ID = ud.DepartmentID JOIN Users u ON ud.UserID = u.ID "
                 u"WHERE u.UserName = ? AND u.SiteID = (SELECT ID FROM Sites WHERE Name = ?) "
                 u"ORDER BY d.Name",
                 {u"ANNA", u"DEMO"}, rows));
    // ORDER BY in the query makes the row order fixed, so whole results can be compared.
    EXPECT_EQ(rows, (SqlRows{{u"Sales"}, {u"Support"}}));

    // Again, with names in another case and a new password: nothing doubles, the password changes.
    const std::string second = "Second-Secret-2";
    // No display name is passed this time, which is what the later check for the kept name relies
    // on. "sales" must find the existing Sales instead of adding a third department.
    const Outcome again =
        RunSeed({"--connection", m_database->Connection(), "--site", "demo", "--agent", "ANNA",
                 "--password", second, "--department", "sales", "--department", "Support"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output.find(second), std::string::npos) << again.output;
    // Drops the connection opened before the second run; the reads below use the same object again
    // and so go through a new one.
    db.Close();
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM Sites"), u"1");
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM Users"), u"1");
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM Departments"), u"2");
    // One agent in two departments makes two links, before and after the rerun.
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM UserDepartments"), u"2");
    EXPECT_EQ(Value(db, u"SELECT DisplayName FROM Users"), u"Anna Agent");  // kept
    // Needs no WHERE because the count above has shown a single user.
    const std::string updated = qm::ToUtf8(Value(db, u"SELECT Password FROM Users"));
    EXPECT_TRUE(qm::VerifyPassword(second, updated));
    // The new hash must replace the old one, so the first password stops working.
    EXPECT_FALSE(qm::VerifyPassword(first, updated));

    // A site of its own, without an agent.
    const Outcome other = RunSeed({"--connection", m_database->Connection(), "--site", "OTHER"});
    ASSERT_EQ(other.exitCode, 0) << other.output;
    // DEMO from the earlier runs plus OTHER.
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM Sites"), u"2");
}

TEST_P(SeedTest, GivesTheSiteItsSettingsSurveysAndOfflineAddressOnce) {
    const std::string connection = m_database->Connection();
    // Lays down values for the next run to act on: Kept is to be removed, PrechatEnabled changed,
    // and offline_from left alone.
    const Outcome first =
        RunSeed({"--connection", connection, "--site", "DEMO", "--setting", "Kept=yes", "--setting",
                 "PrechatEnabled=0", "--mail-setting", "offline_from=a@example.com"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // The colon and space in "Guest: welcome" are allowed because they stand in the value; the
    // refusal test below shows the same pair rejected in a key.
    const Outcome seeded =
        RunSeed({"--connection", connection, "--site", "demo", "--offline-email",
                 "offline@example.com", "--setting", "Visitor Name=Guest: welcome", "--setting",
                 "PrechatEnabled=1", "--setting", "Kept=", "--mail-setting",
                 "offline_subject=Left for you", "--offline-survey", "--prechat-survey"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;

    // The settings texts, as the server and the gateway parse them: changed keys replaced, an
    // empty value removed, the other keys kept.
    CSqlServerDL db(m_database->WideConnection());
    // Reads one settings text and parses it with the shared parser. The type is pasted into the
    // SQL, which works because the callers pass only the literals 1 and 2.
    const auto settingsOf = [&](const char16_t* type) {
        qm::SiteSettings settings;
        qm::ParseSiteSettings(Value(db, std::u16string(u"SELECT Data FROM SiteData WHERE "
                                                       u"SiteName = 'DEMO' AND DataType = ") +
                                            type),
                              settings);
        return settings;
    };
    // Type 1 holds the --setting pairs and the offline address. PrechatEnabled went from 0 to 1,
    // and Kept is gone because the second run gave it an empty value.
    EXPECT_EQ(settingsOf(u"1"), (qm::SiteSettings{{u"OfflineEmailAddr", u"offline@example.com"},
                                                  {u"PrechatEnabled", u"1"},
                                                  {u"Visitor Name", u"Guest: welcome"}}));
    // Type 2 holds the --mail-setting pairs. The second run named only offline_subject, so
    // offline_from comes from the first run.
    EXPECT_EQ(settingsOf(u"2"), (qm::SiteSettings{{u"offline_from", u"a@example.com"},
                                                  {u"offline_subject", u"Left for you"}}));

    // One survey of each kind: the offline one asks for an address and a message, which it needs.
    SqlRows rows;
    ASSERT_TRUE(
        db.Query(u"SELECT s.SurveyType, q.Type, q.Required FROM Surveys s "
                 u"JOIN SurveyQuestions q ON q.SurveyID = s.ID "
                 u"JOIN Sites t ON t.ID = s.SiteID WHERE t.Name = 'DEMO' "
                 u"ORDER BY s.SurveyType, q.QuestionOrder",
                 {}, rows));
    // Three questions for survey type 1 and four for type 2, the offline one, make the seven rows
    // counted again after the rerun.
    EXPECT_EQ(rows, (SqlRows{{u"1", u"8", u"1"},
                             {u"1", u"9", u"0"},
                             {u"1", u"10", u"0"},
                             {u"2", u"8", u"0"},
                             {u"2", u"9", u"1"},
                             {u"2", u"10", u"0"},
                             {u"2", u"11", u"1"}}));

    // Again: a site's survey is its own, never doubled or replaced.
    db.Close();
    // Marks the offline survey as edited by the site. If the rerun replaced it, the heading would
    // revert; if it added another, the survey count would become 3.
    ASSERT_TRUE(db.Execute(u"UPDATE Surveys SET Heading = 'Ours' WHERE SurveyType = 2"));
    const Outcome again =
        RunSeed({"--connection", connection, "--site", "DEMO", "--offline-survey"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM Surveys"), u"2");
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM SurveyQuestions"), u"7");
    EXPECT_EQ(Value(db, u"SELECT Heading FROM Surveys WHERE SurveyType = 2"), u"Ours");
    // One row for each settings type: repeated runs update the stored text rather than adding
    // rows.
    EXPECT_EQ(Value(db, u"SELECT COUNT(*) FROM SiteData"), u"2");
}

TEST_P(SeedTest, RefusesWhatItCannotDoWithAMessageAndChangesNothing) {
    const std::string secret = "Never-Shown-3";
    const std::string connection = m_database->Connection();
    // One refused call. Exit code 2 stands for arguments the tool rejects, 1 for well-formed
    // arguments whose connection cannot be used; message is a part of the expected output, not the
    // whole of it.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // Many cases pass the working connection and a valid site, so only the one bad option can be
    // the reason for refusal. The last case names a folder that does not exist, where SQLite
    // cannot create its file.
    const std::vector<Case> cases = {
        {{}, 2, "--connection is required"},
        {{"--connection", connection}, 2, "--site is required"},
        {{"--connection", connection, "--site", "DEMO", "--agent", "anna"},
         2,
         "--agent needs --password"},
        {{"--connection", connection, "--site", "DEMO", "--password", secret},
         2,
         "belong to an --agent"},
        {{"--connection", connection, "--site", "DEMO", "--agent", "anna", "--password", ""},
         2,
         "cannot be empty"},
        {{"--connection", connection, "--site", "DEMO", "--bogus", "x"}, 2, "unknown option"},
        {{"--connection", connection, "--site", "DEMO", "--setting", "no value"}, 2, "KEY=VALUE"},
        {{"--connection", connection, "--site", "DEMO", "--setting", "a: b=c"}, 2, "KEY=VALUE"},
        {{"--connection", connection, "--site", "DEMO", "--mail-setting", "a=b\r\nc: d"},
         2,
         "KEY=VALUE"},
        {{"--connection", connection, "--site", "DEMO", "--offline-email", "a@b.example, c@d"},
         2,
         "one plain address"},
        {{"--connection", "Provider=SQLOLEDB;Data Source=x;Password=" + secret, "--site", "DEMO"},
         1,
         "no known provider"},
        {{"--connection", "Provider=SQLite;Data Source=/nonexistent/dir/q.db", "--site", "DEMO",
          "--agent", "anna", "--password", secret},
         1,
         "cannot open the database"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails. The secret is
    // searched for after each case, including the one that carries it inside the connection
    // string.
    for (const Case& c : cases) {
        const Outcome outcome = RunSeed(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find(secret), std::string::npos) << outcome.output;
    }
    CSqlServerDL db(m_database->WideConnection());
    SqlRows rows;
    // Nothing was created, not even the schema.
    EXPECT_FALSE(db.Query(u"SELECT * FROM Sites", {}, rows));
}

INSTANTIATE_TEST_SUITE_P(Backends, SeedTest, qmtest::BackendValues(), qmtest::BackendParamName);

// The seed tool is what makes a new SQLite file; the server never does.
TEST(Seed, CreatesAMissingSQLiteFile) {
    qmtest::TestDatabase database(SqlBackend::SQLite);
    ASSERT_TRUE(database.Ok()) << database.Error();
    // Only the folder of the test database is used; fresh.db is a new name in it, so the tool has
    // to create the file.
    const std::string connection = "Provider=SQLite;Data Source=" + database.Folder() + "/fresh.db";
    const Outcome seeded = RunSeed({"--connection", connection, "--site", "DEMO"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    CSqlServerDL db(qm::FromUtf8(connection));
    std::u16string site;
    EXPECT_TRUE(db.QueryValue(u"SELECT Name FROM Sites", {}, site));
    EXPECT_EQ(site, u"DEMO");
}

// The installation's salt is made once, kept where only its user reads it, and gives the site's
// report token as the gateway and the console compute it.
TEST(Seed, MakesTheInstallationsDigestSaltOnceAndPrintsTheReportToken) {
    qmtest::TestDatabase database(SqlBackend::SQLite);
    ASSERT_TRUE(database.Ok()) << database.Error();
    const std::string file = database.Folder() + "/digest-salt";
    const std::vector<std::string> arguments = {"--connection", database.Connection(), "--site",
                                                "DEMO",         "--digest-salt-file",  file};
    const Outcome made = RunSeed(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string salt;
    // Extraction stops at whitespace, so the line end is not part of the salt.
    std::ifstream(file) >> salt;
    // The salt is process-wide state that SaltedMd5Hex reads. The token is computed under the
    // file's salt, then the default is put back so that later tests in this process are
    // unaffected.
    ASSERT_TRUE(qm::SetDigestSalt(salt)) << salt;
    const std::string token = qm::SaltedMd5Hex("DEMO");
    ASSERT_TRUE(qm::SetDigestSalt(qm::DefaultDigestSaltHex()));
    // Differing results show that the file's salt is not the default one.
    EXPECT_NE(token, qm::SaltedMd5Hex("DEMO"));
    EXPECT_NE(made.output.find("Report token of DEMO: " + token + "\n"), std::string::npos)
        << made.output;
    // The token may be printed, the salt it was made from may not.
    EXPECT_EQ(made.output.find(salt), std::string::npos) << made.output;
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const Outcome again = RunSeed(arguments);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    std::string kept;
    std::ifstream(file) >> kept;
    // The second run must reuse the file. A new salt would change the token, and tokens already
    // handed out would no longer match.
    EXPECT_EQ(kept, salt);
    EXPECT_NE(again.output.find("Report token of DEMO: " + token + "\n"), std::string::npos);

    // Opening truncates the file, and the temporary stream closes at the end of the statement, so
    // the text is on disk before the tool starts.
    std::ofstream(file) << "not a salt\n";
    const Outcome broken = RunSeed(arguments);
    // Unusable content is an error with exit code 1, not a reason to carry on with some other
    // salt.
    EXPECT_EQ(broken.exitCode, 1) << broken.output;
    EXPECT_NE(broken.output.find("holds no DigestSalt"), std::string::npos) << broken.output;
}

}  // namespace
