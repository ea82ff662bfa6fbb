/*
 * Checks the two text passes made over SQL: cutting a script into statements and turning each ?
 * into $1, $2 and so on. Both have to skip quoted text and comments, where semicolons and question
 * marks are plain characters.
 */
#include <gtest/gtest.h>

#include "common/SqlScript.h"

namespace {

TEST(SqlScript, SplitsAtSemicolonsOutsideQuotesAndComments) {
    const std::string script =
        "-- heading; not a statement\n"
        "CREATE TABLE A (X TEXT DEFAULT 'a;b');\n"
        "/* block; comment */ INSERT INTO A VALUES ('it''s; fine');\n"
        "CREATE TABLE \"B;C\" (Y INTEGER)  ;  \n"
        "  ;\n"
        "-- trailing comment only\n";
    const std::vector<std::string> statements = qm::SplitSqlStatements(script);
    // Three statements remain: the lone semicolon and the trailing comment yield none, while a
    // comment ahead of a statement stays with it.
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0], "-- heading; not a statement\nCREATE TABLE A (X TEXT DEFAULT 'a;b')");
    EXPECT_EQ(statements[1], "/* block; comment */ INSERT INTO A VALUES ('it''s; fine')");
    EXPECT_EQ(statements[2], "CREATE TABLE \"B;C\" (Y INTEGER)");
}

TEST(SqlScript, NumbersOnlyRealPlaceholders) {
    struct Case {
        const char* in;
        const char* out;
        size_t count;
    };
    const Case cases[] = {
        {"SELECT 1", "SELECT 1", 0},
        {"INSERT INTO T VALUES (?, ?, ?)", "INSERT INTO T VALUES ($1, $2, $3)", 3},
        {"SELECT '?', ? -- ?\n, \"a?\" /* ? */ FROM T WHERE X = ?",
         "SELECT '?', $1 -- ?\n, \"a?\" /* ? */ FROM T WHERE X = $2", 2},
        {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
    };
    for (const Case& c : cases) {
        // Starts at 99 so that a count of 0 has to be written by the call.
        size_t n = 99;
        EXPECT_EQ(qm::NumberPlaceholders(c.in, &n), c.out) << c.in;
        EXPECT_EQ(n, c.count) << c.in;
    }
}

}  // namespace
