#pragma once

// The gateway's unit tests on a real database (SQLite and PostgreSQL): a fresh schema with the
// site S1, which the gateway's configuration points at for the test.

#include <gtest/gtest.h>

#include <string>

#include "common/DatabaseSchema.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/tests/GatewayTestSupport.h"
#include "tests/support/TestDatabase.h"

namespace gwtest {

class DatabaseTest : public qmtest::BackendTest {
protected:
    void SetUp() override {
        qmtest::BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_db.SetConnectionString(m_database->WideConnection());
        ASSERT_TRUE(qm::CreateSchema(m_db));
        m_config.Set(qmvc::kConnectionStringKey, m_database->Connection());
        Exec("INSERT INTO Sites (Name) VALUES ('S1')");
    }
    void TearDown() override { m_db.Close(); }

    void Exec(const std::string& statement, const qm::SqlParams& params = {}) {
        ASSERT_TRUE(m_db.Execute(qm::FromUtf8(statement), params)) << statement;
    }

    CSqlServerDL m_db;
    ConfigScope m_config{qmvc::GatewayConfig()};
};

}  // namespace gwtest
