// The real fcgihost binary with the test extension: behind real nginx (the tree's sample site),
// the connections nginx keeps open cost fcgihost no thread, so more of them than threads never
// stall a request; and on a raw FastCGI connection, the records a web server may send.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/isapi/fcgi/FcgiProtocol.h"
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

namespace {

namespace fcgi = platform::isapi::fcgi;

// A request's records: BEGIN_REQUEST (responder), the parameters, the body.
std::string FcgiRequest(uint16_t id, bool keep, const std::string& query, const std::string& body) {
    std::string out;
    const char begin[8] = {0, 1, static_cast<char>(keep ? fcgi::kKeepConnection : 0)};
    fcgi::AppendRecord(out, fcgi::kBeginRequest, id, std::string_view(begin, sizeof begin));
    std::string params;
    fcgi::AppendPair(params, "REQUEST_METHOD", body.empty() ? "GET" : "POST");
    fcgi::AppendPair(params, "QUERY_STRING", query);
    fcgi::AppendPair(params, "CONTENT_LENGTH", std::to_string(body.size()));
    fcgi::AppendStream(out, fcgi::kParams, id, params);
    fcgi::AppendStream(out, fcgi::kStdin, id, body);
    return out;
}

struct Received {
    uint8_t type;
    uint16_t requestId;
    std::string content;
};

// The records that came, up to and with the END_REQUEST of id (or all, when the peer closed).
struct Records {
    std::vector<Received> all;
    std::string stdout;
    int protocolStatus = -1;  // of the END_REQUEST of id
};

Records ReadUntilEnd(RawConnection& connection, uint16_t id) {
    Records records;
    std::string bytes;
    size_t position = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    bool closed = false;
    while (!closed && Clock::now() < deadline) {
        bytes += connection.ReadAvailable(100, closed);
        fcgi::Record record;
        while (fcgi::ReadRecord(bytes, position, record) == fcgi::Next::Record) {
            records.all.push_back({record.type, record.requestId, std::string(record.content)});
            if (record.type == fcgi::kStdout && record.requestId == id) {
                records.stdout += record.content;
            }
            if (record.type == fcgi::kEndRequest && record.requestId == id) {
                records.protocolStatus = static_cast<unsigned char>(record.content[4]);
                return records;
            }
        }
    }
    return records;
}

class FcgiHostRecords : public ::testing::Test {
protected:
    void SetUp() override {
        m_fcgi = std::make_unique<hosttest::IsapiHostProcess>(FCGIHOST_BINARY,
                                                              m_temp.Path() + "/fcgi.log");
        m_port = m_fcgi->Start(
            {"--listen=127.0.0.1:0", std::string("--extension=") + TEST_EXTENSION, "--threads=2"});
        ASSERT_NE(m_port, 0) << m_fcgi->Log();
        ASSERT_TRUE(m_connection.Connect(m_port));
    }

    qmtest::TempFolder m_temp;
    std::unique_ptr<hosttest::IsapiHostProcess> m_fcgi;
    int m_port = 0;
    RawConnection m_connection;
};

TEST_F(FcgiHostRecords, AnswersRequestAfterRequestOnAKeptConnection) {
    // The web server's question first: one request at a time per connection.
    std::string values;
    fcgi::AppendPair(values, "FCGI_MPXS_CONNS", "");
    std::string question;
    fcgi::AppendRecord(question, fcgi::kGetValues, 0, values);
    ASSERT_TRUE(m_connection.Send(question + FcgiRequest(1, true, "do=bare", "")));
    Records first = ReadUntilEnd(m_connection, 1);
    ASSERT_EQ(first.protocolStatus, fcgi::kRequestComplete) << m_fcgi->Log();
    ASSERT_FALSE(first.all.empty());
    EXPECT_EQ(first.all[0].type, fcgi::kGetValuesResult);
    std::map<std::string, std::string> answered;
    ASSERT_TRUE(fcgi::ReadPairs(first.all[0].content, answered));
    EXPECT_EQ(answered["FCGI_MPXS_CONNS"], "0");
    EXPECT_NE(first.stdout.find("Status: 200 OK\r\n"), std::string::npos) << first.stdout;
    EXPECT_EQ(first.stdout.substr(first.stdout.size() - 9), "no header");

    // A second request on the same connection while the third asks to be multiplexed beside it;
    // then a body of more than 1 MiB.
    ASSERT_TRUE(m_connection.Send(FcgiRequest(2, true, "do=body", "abc").substr(0, 16)));
    std::string third;
    const char begin[8] = {0, 1, fcgi::kKeepConnection};
    fcgi::AppendRecord(third, fcgi::kBeginRequest, 3, std::string_view(begin, sizeof begin));
    ASSERT_TRUE(m_connection.Send(third + FcgiRequest(2, true, "do=body", "abc").substr(16)));
    Records second = ReadUntilEnd(m_connection, 2);
    ASSERT_EQ(second.protocolStatus, fcgi::kRequestComplete);
    EXPECT_EQ(second.stdout.substr(second.stdout.size() - 11), "3 440920331") << second.stdout;
    bool refused = false;
    for (const Received& record : second.all) {
        refused = refused || (record.type == fcgi::kEndRequest && record.requestId == 3 &&
                              record.content[4] == fcgi::kCantMultiplex);
    }
    EXPECT_TRUE(refused) << "the request beside another was not refused";

    ASSERT_TRUE(m_connection.Send(FcgiRequest(4, false, "do=body", std::string(1048577, 'x'))));
    Records large = ReadUntilEnd(m_connection, 4);
    EXPECT_EQ(large.protocolStatus, fcgi::kRequestComplete);
    EXPECT_EQ(large.stdout.rfind("Status: 413 ", 0), 0u) << large.stdout;
    // Without FCGI_KEEP_CONN the connection ends with the answer.
    EXPECT_TRUE(m_connection.WaitClosed(10000));
}

}  // namespace
