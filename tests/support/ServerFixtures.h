#pragma once

// What tests of the server prepare: temporary program folders, free ports, a database with a
// site, agents with cheap password hashes, and the app.ini of a server agents can sign in to.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/DatabaseSchema.h"
#include "common/PasswordHash.h"
#include "common/QMSocketConn.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"

namespace servertest {

inline std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmsrv.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// A free TCP port on loopback for a server started later. It comes from below the system's
// ephemeral range: a port the system picked would be handed out again to the outgoing
// connections of tests running alongside (to PostgreSQL, say) before the server binds it.
inline int FreePort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const int first = low > 12000 ? low - 10000 : 1024;
    const int count = low - first;
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; count > 0 && attempt < 100; ++attempt) {
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(count));
        CQMSocketConn probe;
        if (probe.Create() && probe.Listen(port)) {
            probe.Close();
            return port;
        }
    }
    CQMSocketConn probe;
    if (!probe.Create() || !probe.Listen(0))
        return 0;
    int port = probe.GetLocalPort();
    probe.Close();
    return port;
}

// An SQLite database with the schema and, when given, one site.
inline std::string MakeDatabase(const std::string& dir, const std::string& site) {
    std::string connection = "Provider=SQLite;Data Source=" + dir + "/quillmere.db";
    CSqlServerDL db(qm::FromUtf8(connection), qm::DatabaseCreation::CreateIfMissing);
    qm::CreateSchema(db);
    if (!site.empty()) {
        db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {qm::FromUtf8(site)});
    }
    return connection;
}

// Rounds of the test agents' password hashes and of those the test servers write: the real
// count costs seconds per hash under the sanitizers.
constexpr int kTestHashIterations = 1000;

// An agent of the site with a cheap password hash, so that tests sign in quickly.
inline bool AddTestAgent(CQMDataLib& db, const std::string& site, const std::string& user,
                         const std::u16string& name, const std::string& password) {
    return db.Execute(
        u"INSERT INTO Users (DisplayName, UserName, Password, SiteID) SELECT ?, ?, ?, ID "
        u"FROM Sites WHERE Name = ?",
        {name, qm::FromUtf8(user), qm::FromUtf8(qm::HashPassword(password, kTestHashIterations)),
         qm::FromUtf8(site)});
}

// The app.ini of a server on 127.0.0.1 that agents can sign in to.
inline std::string AgentServerIni(const std::string& connection, int port, const std::string& dir,
                                  const std::string& certificate, const std::string& key) {
    return "ConnectionString=" + connection + "\nAddress=127.0.0.1:" + std::to_string(port) +
           "\nPipePath=" + dir + "/pipe\nCertificateFile=" + certificate +
           "\nPrivateKeyFile=" + key +
           "\nPasswordHashIterations=" + std::to_string(kTestHashIterations) + "\n";
}

}  // namespace servertest
