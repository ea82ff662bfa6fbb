// The real fcgihost binary with the test extension behind real nginx (the tree's sample site):
// the connections nginx keeps open cost fcgihost no thread, so more of them than threads never
// stall a request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/RawConnection.h"
#include "tests/support/TempFolder.h"

using httptest::RawConnection;

namespace {

using Clock = std::chrono::steady_clock;

// Connections to the port that the system has completed (accepted or waiting to be), from
// /proc/net/tcp.
int EstablishedTo(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        unsigned localPort = 0;
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*d: %*8x:%4x %*8x:%*4x %2x", &localPort, &state) == 2 &&
            static_cast<int>(localPort) == port && state == 1) {
            ++count;
        }
    }
    return count;
}

size_t LinesOf(const std::string& path) {
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

class FcgiHostBehindNginx : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source = getenv("QM_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(std::filesystem::exists(hosttest::NginxProcess::kBinary))
            << "nginx is missing (Debian nginx-light)";
        m_dir = m_temp.Path();
        std::filesystem::create_directories(m_dir + "/static");
        std::filesystem::create_directories(m_dir + "/hold");
        // nginx runs as a user of its own: the folder where requests wait must be its to see.
        std::filesystem::permissions(m_dir, std::filesystem::perms::all);
        std::filesystem::permissions(m_dir + "/hold", std::filesystem::perms::all);
        m_fcgi = std::make_unique<hosttest::IsapiHostProcess>(FCGIHOST_BINARY, m_dir + "/fcgi.log");
        // Fewer threads than the connections nginx will keep.
        m_fcgiPort = m_fcgi->Start(
            {"--listen=127.0.0.1:0", std::string("--extension=") + TEST_EXTENSION, "--threads=2"});
        ASSERT_NE(m_fcgiPort, 0) << m_fcgi->Log();
        std::string error;
        ASSERT_TRUE(m_nginx.Start(source, m_prefix.Path(), m_fcgiPort, m_dir + "/static", error))
            << error;
    }

    std::string Request(const std::string& query) {
        return "GET /quillmere/?" + query + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    }

    qmtest::TempFolder m_temp;
    qmtest::TempFolder m_prefix;
    std::string m_dir;
    std::unique_ptr<hosttest::IsapiHostProcess> m_fcgi;
    hosttest::NginxProcess m_nginx;
    int m_fcgiPort = 0;
};

TEST_F(FcgiHostBehindNginx, MoreKeptConnectionsThanThreadsNeverStallARequest) {
    // Three requests at once: nginx opens three connections, both threads take one request
    // each, and the third waits.
    const std::string hold = m_dir + "/hold";
    std::vector<RawConnection> clients(3);
    for (RawConnection& client : clients) {
        ASSERT_TRUE(client.Connect(m_nginx.Port()));
        ASSERT_TRUE(client.Send(Request("do=hold&arg=" + hold)));
    }
    ASSERT_TRUE(qmtest::Eventually([&] { return LinesOf(hold + "/arrived") >= 2; }))
        << m_nginx.ErrorLog();
    ASSERT_TRUE(qmtest::Eventually([&] { return EstablishedTo(m_fcgiPort) >= 3; }))
        << EstablishedTo(m_fcgiPort);
    std::ofstream(hold + "/go").close();
    // The two answered connections stay open in nginx's keeping; the third request must still be
    // answered, and every later one too.
    for (RawConnection& client : clients) {
        EXPECT_NE(client.ReadUntil("held", 20000).find("held"), std::string::npos)
            << m_nginx.ErrorLog();
    }
    for (int i = 0; i < 6; ++i) {
        RawConnection client;
        ASSERT_TRUE(client.Connect(m_nginx.Port()));
        ASSERT_TRUE(client.Send(Request("do=bare")));
        EXPECT_NE(client.ReadUntil("no header", 20000).find("no header"), std::string::npos) << i;
    }
    EXPECT_GE(EstablishedTo(m_fcgiPort), 3) << "nginx did not keep its connections";
}

}  // namespace
