#pragma once

// A fresh, empty database per test: a SQLite file in a temporary folder, or a new database in the
// PostgreSQL test cluster named by QM_TEST_PG_CONNECTION (tests/support/pg-cluster.sh prints it).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "common/ConnectionString.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"

namespace qmtest {

inline const char* BackendName(qm::SqlBackend backend) {
    return backend == qm::SqlBackend::SQLite ? "SQLite" : "PostgreSQL";
}

// The test cluster's connection string, empty when none was started.
inline std::string PostgreSQLTestConnection() {
    const char* text = getenv("QM_TEST_PG_CONNECTION");
    return text != nullptr ? std::string(text) : std::string();
}

inline constexpr const char* kNoPostgreSQL =
    "QM_TEST_PG_CONNECTION is not set: start a cluster with tests/support/pg-cluster.sh start "
    "<dir> and export its output as QM_TEST_PG_CONNECTION (./qm test does)";

// One "Key=Value" of an OLE DB connection string, the value quoted.
inline std::string ConnectionPair(const std::string& key, const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return key + "=" + quoted + "\";";
}

class TestDatabase {
public:
    explicit TestDatabase(qm::SqlBackend backend) : m_backend(backend) {
        if (backend == qm::SqlBackend::SQLite)
            CreateSQLite();
        else
            CreatePostgreSQL();
    }
    ~TestDatabase() {
        if (m_backend == qm::SqlBackend::SQLite) {
            std::error_code ignored;
            if (!m_folder.empty())
                std::filesystem::remove_all(m_folder, ignored);
        } else if (!m_database.empty()) {
            CSqlServerDL admin(qm::FromUtf8(PostgreSQLTestConnection()));
            admin.Execute(qm::FromUtf8("DROP DATABASE IF EXISTS " + m_database + " WITH (FORCE)"));
        }
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    bool Ok() const { return !m_connection.empty(); }
    const std::string& Error() const { return m_error; }
    const std::string& Connection() const { return m_connection; }
    std::u16string WideConnection() const { return qm::FromUtf8(m_connection); }
    // The SQLite file, which exists (empty for PostgreSQL).
    const std::string& File() const { return m_file; }
    const std::string& Folder() const { return m_folder; }

private:
    void CreateSQLite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-db-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            m_error = "mkdtemp failed";
            return;
        }
        m_folder = pattern;
        m_file = m_folder + "/quillmere.db";
        const std::string connection = "Provider=SQLite;Data Source=" + m_file;
        // An empty file, made as quillmere-seed makes one: nothing else creates a database.
        CSqlServerDL db(qm::FromUtf8(connection), qm::DatabaseCreation::CreateIfMissing);
        if (!db.Open()) {
            m_error = "cannot create the SQLite file " + m_file;
            return;
        }
        m_connection = connection;
    }

    void CreatePostgreSQL() {
        const std::string base = PostgreSQLTestConnection();
        if (base.empty()) {
            m_error = kNoPostgreSQL;
            return;
        }
        static std::atomic<int> counter{0};
        std::random_device random;
        const std::string name = "qmt_" + std::to_string(getpid()) + "_" +
                                 std::to_string(counter++) + "_" +
                                 std::to_string(random() % 100000);
        CSqlServerDL admin(qm::FromUtf8(base));
        if (!admin.Execute(qm::FromUtf8("CREATE DATABASE " + name))) {
            m_error = "CREATE DATABASE failed on the test cluster";
            return;
        }
        m_database = name;
        const qm::ConnectionString cs = qm::ParseConnectionString(base);
        m_connection = "Provider=PostgreSQL;" + ConnectionPair("Data Source", cs.dataSource) +
                       ConnectionPair("Initial Catalog", name) +
                       ConnectionPair("User ID", cs.user) + ConnectionPair("Password", cs.password);
    }

    qm::SqlBackend m_backend;
    std::string m_connection;
    std::string m_error;
    std::string m_folder;
    std::string m_file;
    std::string m_database;
};

// A test run once per backend (instantiate with BackendValues() and BackendParamName): SetUp
// gives it a fresh, empty database, and skips PostgreSQL when no test cluster was started.
class BackendTest : public ::testing::TestWithParam<qm::SqlBackend> {
protected:
    void SetUp() override {
        if (GetParam() == qm::SqlBackend::PostgreSQL && PostgreSQLTestConnection().empty())
            GTEST_SKIP() << kNoPostgreSQL;
        m_database = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(m_database->Ok()) << m_database->Error();
    }

    std::unique_ptr<TestDatabase> m_database;
};

inline auto BackendValues() {
    return ::testing::Values(qm::SqlBackend::SQLite, qm::SqlBackend::PostgreSQL);
}

inline std::string BackendParamName(const ::testing::TestParamInfo<qm::SqlBackend>& info) {
    return BackendName(info.param);
}

}  // namespace qmtest
