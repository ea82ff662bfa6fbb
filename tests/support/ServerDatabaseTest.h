/*
 * Each test's SetUp builds a database for the backend in the test parameter, connects m_db to it
 * and points the process-wide settings there; TearDown puts the settings back and closes the
 * connection. The query helpers take UTF-8 statements, run them through m_db and record a failed
 * one as a non-fatal failure, so the test goes on.
 */
#pragma once

// A fixture for the server's database code, run once per backend: every test gets a fresh,
// empty database with the schema, and the server's settings point at it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/DatabaseSchema.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/LiveRegistry.h"
#include "tests/support/TestDatabase.h"

namespace qmtest {

class ServerDatabaseTest : public ::testing::TestWithParam<qm::SqlBackend> {
protected:
    void SetUp() override {
        if (GetParam() == qm::SqlBackend::PostgreSQL && PostgreSQLTestConnection().empty())
            GTEST_SKIP() << kNoPostgreSQL;
        // A copy taken before the fields below change, so that TearDown can restore the settings
        // as a whole.
        m_savedSettings = switchboard::Settings();
        m_database = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(m_database->Ok()) << m_database->Error();
        m_db.SetConnectionString(m_database->WideConnection());
        ASSERT_TRUE(qm::CreateSchema(m_db));
        switchboard::Settings().ConnectionString = m_database->Connection();
        switchboard::Settings().AnalyticsEnabled = true;
        // The cache and the registry outlive a test in this process; left alone, they could answer
        // with entries from the previous test's database.
        switchboard::ClearSiteSettingsCache();
        switchboard::ClearRegistryForTesting();
    }

    void TearDown() override {
        switchboard::ClearSiteSettingsCache();
        switchboard::ClearRegistryForTesting();
        switchboard::Settings() = m_savedSettings;
        m_db.Close();
    }

    // The first column of the first row; empty (and a failure) when the query fails.
    std::u16string Value(const std::string& statement, const qm::SqlParams& params = {}) {
        qm::SqlRows rows;
        EXPECT_TRUE(m_db.Query(qm::FromUtf8(statement), params, rows)) << statement;
        // No row and an empty first column look the same to the caller.
        return rows.empty() || rows[0].empty() ? std::u16string() : rows[0][0];
    }
    std::string Text(const std::string& statement, const qm::SqlParams& params = {}) {
        return qm::ToUtf8(Value(statement, params));
    }
    qm::SqlRows Rows(const std::string& statement, const qm::SqlParams& params = {}) {
        qm::SqlRows rows;
        EXPECT_TRUE(m_db.Query(qm::FromUtf8(statement), params, rows)) << statement;
        return rows;
    }
    // The table name is joined into the statement because an SQL parameter cannot stand for a
    // table.
    int Count(const std::string& table) { return std::stoi(Text("SELECT COUNT(*) FROM " + table)); }
    void Exec(const std::string& statement, const qm::SqlParams& params = {}) {
        EXPECT_TRUE(m_db.Execute(qm::FromUtf8(statement), params)) << statement;
    }

    // Declared before m_db and therefore destroyed after it.
    std::unique_ptr<TestDatabase> m_database;
    CSqlServerDL m_db;
    switchboard::ServerSettings m_savedSettings;
};

// GoogleTest appends this to the test's name, so it must differ per backend.
inline std::string BackendTestName(const ::testing::TestParamInfo<qm::SqlBackend>& info) {
    return BackendName(info.param);
}

}  // namespace qmtest

#define QM_INSTANTIATE_BACKENDS(fixture)                                                          \
    INSTANTIATE_TEST_SUITE_P(                                                                     \
        Backends, fixture, ::testing::Values(qm::SqlBackend::SQLite, qm::SqlBackend::PostgreSQL), \
        qmtest::BackendTestName)
