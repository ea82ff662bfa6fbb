/*
 * Checks how a connection string is split into backend, host, port, catalog, user and password,
 * and how its passwords are masked. Each row of one table goes through ParseConnectionString and
 * all six fields are compared, so a field the text lacks must come back empty. The masking test
 * compares whole strings, which also pins the order and spelling of the parts left alone.
 */
#include <gtest/gtest.h>

#include "common/ConnectionString.h"

using qm::ParseConnectionString;
using qm::SqlBackend;

namespace {

TEST(ConnectionString, ReadsBothFormsWithKeysOfAnyCase) {
    struct Case {
        const char* text;
        SqlBackend backend;
        const char* host;
        const char* port;
        const char* catalog;
        const char* user;
        const char* password;
    };
    // A port follows a colon or a comma, so "db.example:5433" and "dbhost,5432" both split.
    // Brackets keep the colons of "[::1]:6000" apart from the port and are removed from the host.
    // An unknown provider still fills the other fields, and pieces without a key or an equals sign
    // are passed over.
    const Case cases[] = {
        {"Provider=SQLite;Data Source=/var/lib/quillmere/q.db", SqlBackend::SQLite,
         "/var/lib/quillmere/q.db", "", "", "", ""},
        {"provider=sqlite ; data source = q.db ;", SqlBackend::SQLite, "q.db", "", "", "", ""},
        {"Provider=PostgreSQL;Data Source=db.example:5433;Initial Catalog=qm;User "
         "ID=app;Password=pw",
         SqlBackend::PostgreSQL, "db.example", "5433", "qm", "app", "pw"},
        {"PROVIDER=postgresql;DATA SOURCE=localhost;INITIAL CATALOG=qm;USER ID=a;PASSWORD=b",
         SqlBackend::PostgreSQL, "localhost", "", "qm", "a", "b"},
        {"Provider=PostgreSQL;Data Source=[::1]:6000;Initial Catalog=qm", SqlBackend::PostgreSQL,
         "::1", "6000", "qm", "", ""},
        {"Provider=PostgreSQL;Data Source=dbhost,5432;Database=qm;UID=u;PWD=p",
         SqlBackend::PostgreSQL, "dbhost", "5432", "qm", "u", "p"},
        // Quoted values may hold the separators; a doubled quote stands for one.
        {"Provider=PostgreSQL;Password=\"a;b=c\"\"d\";User ID='x y'", SqlBackend::PostgreSQL, "",
         "", "", "x y", "a;b=c\"d"},
        {"Provider=SQLOLEDB;Data Source=sql;Initial Catalog=qm;Integrated Security=SSPI",
         SqlBackend::Unknown, "sql", "", "qm", "", ""},
        {"", SqlBackend::Unknown, "", "", "", "", ""},
        {"garbage without pairs;;=x;Provider=SQLite", SqlBackend::SQLite, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const qm::ConnectionString cs = ParseConnectionString(c.text);
        EXPECT_EQ(cs.backend, c.backend) << c.text;
        EXPECT_EQ(cs.host, c.host) << c.text;
        EXPECT_EQ(cs.port, c.port) << c.text;
        EXPECT_EQ(cs.catalog, c.catalog) << c.text;
        EXPECT_EQ(cs.user, c.user) << c.text;
        EXPECT_EQ(cs.password, c.password) << c.text;
    }
}

TEST(ConnectionString, RedactionHidesEveryPasswordAndKeepsTheRest) {
    // The quoted password holds a semicolon, so masking has to follow the quoting rules: a plain
    // split would leave cret" in the result.
    EXPECT_EQ(qm::RedactConnectionString(
                  "Provider=PostgreSQL;Data Source=h;User ID=u;Password=\"se;cret\";pwd=two"),
              "Provider=PostgreSQL;Data Source=h;User ID=u;Password=***;pwd=***");
    EXPECT_EQ(qm::RedactConnectionString("Provider=SQLite;Data Source=q.db"),
              "Provider=SQLite;Data Source=q.db");
}

}  // namespace
