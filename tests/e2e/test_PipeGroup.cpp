// A gateway that runs as an unprivileged user reaches the server's pipe when the server gives the
// socket to the user's group (PipeGroup), and only then.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/DatabaseSchema.h"
#include "tests/e2e/GatewaySystem.h"
#include "tests/support/HttpClient.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/ServerProcess.h"

namespace {

constexpr const char* kGatewayUser = "qmgwtest";

// The system user (with a group of the same name) the gateway runs as; created when missing.
const passwd* GatewayUser() {
    if (getpwnam(kGatewayUser) == nullptr) {
        std::system((std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                 "--shell /usr/sbin/nologin --user-group ") +
                     kGatewayUser + " >/dev/null 2>&1")
                        .c_str());
    }
    return getpwnam(kGatewayUser);
}

class PipeGroup : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "running the gateway as another user needs root";
        }
        m_user = GatewayUser();
        ASSERT_NE(m_user, nullptr) << "cannot create the user " << kGatewayUser;
        // Folders the gateway's user may pass through, as the service's runtime folder is.
        ASSERT_EQ(chmod(m_run.Path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_run.File("quillmere").c_str(), 0755), 0);
        ASSERT_EQ(chmod(m_run.File("quillmere").c_str(), 0755), 0);
        ASSERT_EQ(chmod(m_gateway.Path().c_str(), 0755), 0);
        m_pipe = m_run.File("quillmere/quillmerevcpipe");
        std::ofstream(m_gateway.File("qmvc.config"))
            << "<configuration><appSettings><add key=\"PipePath\" value=\"" << m_pipe
            << "\" /></appSettings></configuration>";
        ASSERT_EQ(chmod(m_gateway.File("qmvc.config").c_str(), 0644), 0);
    }

    // The server with the pipe at m_pipe, its socket given to the group when one is named.
    std::unique_ptr<servertest::ServerProcess> StartServer(const std::string& group) {
        auto server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        const std::string connection = servertest::MakeDatabase(server->Dir(), "SITEA");
        const int port = servertest::FreePort();
        server->WriteIni("ConnectionString=" + connection +
                         "\nAddress=127.0.0.1:" + std::to_string(port) + "\nPipePath=" + m_pipe +
                         (group.empty() ? std::string() : "\nPipeGroup=" + group) + "\n");
        EXPECT_TRUE(server->Start() &&
                    server->WaitForLog("Listening on port " + std::to_string(port)))
            << server->Log();
        return server;
    }

    // The gateway's answer to a geolocation question, which needs the server.
    httptest::HttpResult AskAsTheGatewayUser() {
        hosttest::IsapiHostProcess host(ISAPIHOST_BINARY, m_logs.File("host.log"),
                                        m_gateway.Path());
        host.RunAs(m_user->pw_uid, m_user->pw_gid);
        const int port =
            host.Start({"--listen=127.0.0.1:0", std::string("--extension=") + QMVC_MODULE,
                        "--static-folder=" + m_gateway.Path()});
        EXPECT_NE(port, 0) << host.Log();
        httptest::HttpResult result =
            httptest::Get(port, "/quillmere/?t=geo&gid=SITEA&ip=10.0.0.7");
        return result;
    }

    const passwd* m_user = nullptr;
    e2etest::Folder m_run;
    e2etest::Folder m_gateway;
    e2etest::Folder m_logs;
    std::string m_pipe;
};

TEST_F(PipeGroup, TheGatewaysGroupReachesThePipe) {
    const std::string csv = ",,,,,,,,\"\",\"\"\r\n";
    {
        // Without the group the socket is the server's (root's) alone.
        auto server = StartServer("");
        const httptest::HttpResult refused = AskAsTheGatewayUser();
        EXPECT_EQ(refused.status, 200) << refused.error;
        EXPECT_EQ(refused.Get("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(refused.body.find("<body></body>"), std::string::npos);
    }
    auto server = StartServer(kGatewayUser);
    struct stat info {};
    ASSERT_EQ(stat(m_pipe.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, m_user->pw_gid);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    const httptest::HttpResult answered = AskAsTheGatewayUser();
    EXPECT_EQ(answered.status, 200) << answered.error;
    EXPECT_EQ(answered.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answered.body, csv);
}

}  // namespace
