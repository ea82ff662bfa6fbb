// The real isapihost binary with the test extension, through a real HTTP client: the server
// variables, the response as the extension built it, the body limit, static files and TLS; and
// through raw connections, what slow, idle and malformed clients get.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/HttpClient.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/RawConnection.h"
#include "tests/support/TempFolder.h"

using httptest::Fetch;
using httptest::HttpRequest;
using httptest::HttpResult;
using httptest::RawConnection;
using Clock = std::chrono::steady_clock;

namespace {

// The local socket that the test extension's "wait" requests connect to: each sends its id line,
// then waits through the host for what the test answers it.
class WaitingRoom {
public:
    explicit WaitingRoom(std::string path) : m_path(std::move(path)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener >= 0 &&
            (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
             listen(m_listener, 128) != 0)) {
            close(m_listener);
            m_listener = -1;
        }
    }
    ~WaitingRoom() {
        for (const auto& [id, fd] : m_waiting) {
            close(fd);
        }
        if (m_listener >= 0) {
            close(m_listener);
        }
    }
    const std::string& Path() const { return m_path; }
    bool IsOpen() const { return m_listener >= 0; }

    // Takes the requests that come, until count of them wait or 20 seconds have passed; how many
    // wait now.
    size_t Gather(size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (m_waiting.size() < count && Clock::now() < deadline) {
            pollfd entry{m_listener, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) {
                continue;
            }
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::string id;
            char c;
            while (fd >= 0 && recv(fd, &c, 1, 0) == 1 && c != '\n') {
                id += c;
            }
            if (fd >= 0) {
                m_waiting[id] = fd;
            }
        }
        return m_waiting.size();
    }
    // Answers the request of that id; false when none of that id waits.
    bool Answer(const std::string& id, const std::string& text) {
        auto it = m_waiting.find(id);
        if (it == m_waiting.end()) {
            return false;
        }
        send(it->second, text.data(), text.size(), MSG_NOSIGNAL);
        close(it->second);
        m_waiting.erase(it);
        return true;
    }
    std::vector<std::string> Ids() const {
        std::vector<std::string> ids;
        for (const auto& [id, fd] : m_waiting) {
            ids.push_back(id);
        }
        return ids;
    }

private:
    std::string m_path;
    int m_listener = -1;
    std::map<std::string, int> m_waiting;
};

class WebHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path();
        std::filesystem::create_directories(m_dir + "/static/imgs");
        std::ofstream(m_dir + "/static/chat.css") << ".SystemMsg { color: gray; }\n";
        std::ofstream(m_dir + "/static/imgs/x.gif") << "GIF89a";
        std::ofstream(m_dir + "/static/qmvc.config") << "<configuration>secret</configuration>";
        // Copies of the settings that editors and administrators leave behind.
        for (const char* copy : {"qmvc.config~", "qmvc.config.bak", "qmvc.config.save",
                                 "qmvc.config.orig", "qmvc.config.swp", "isapihost.ini.old"}) {
            std::ofstream(m_dir + "/static/" + copy) << "<configuration>secret</configuration>";
        }
        std::ofstream(m_dir + "/static/.secret") << "secret";
        std::ofstream(m_dir + "/outside.txt") << "secret";
        std::filesystem::create_symlink(m_dir + "/outside.txt", m_dir + "/static/link.txt");
    }
    void TearDown() override { m_host.reset(); }

    // Starts the host on a free loopback port with the test extension.
    int StartHost(std::vector<std::string> extra = {}) {
        m_host = std::make_unique<hosttest::IsapiHostProcess>(ISAPIHOST_BINARY, m_dir + "/host.log",
                                                              m_dir);
        std::vector<std::string> arguments = {"--listen=127.0.0.1:0",
                                              std::string("--extension=") + TEST_EXTENSION,
                                              "--static-folder=" + m_dir + "/static"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_port = m_host->Start(arguments);
        return m_port;
    }

    HttpResult Get(const std::string& target, httptest::Headers headers = {}) {
        return httptest::Get(m_port, target, std::move(headers));
    }
    // The extension's "vars" answer as name=value lines.
    std::map<std::string, std::string> Variables(const HttpResult& result) {
        std::map<std::string, std::string> vars;
        size_t start = 0;
        while (start < result.body.size()) {
            size_t end = result.body.find('\n', start);
            const std::string line = result.body.substr(start, end - start);
            const size_t eq = line.find('=');
            vars[line.substr(0, eq)] = line.substr(eq + 1);
            start = end + 1;
        }
        return vars;
    }

    qmtest::TempFolder m_temp;
    std::string m_dir;
    std::unique_ptr<hosttest::IsapiHostProcess> m_host;
    int m_port = 0;
};

TEST_F(WebHost, SuppliesTheServerVariables) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    const HttpResult result =
        Get("/quillmere/?do=vars&a=%20b+c&gid=S%0d1", {{"Host", "gw.example:8080"},
                                                       {"Cookie", "a=1"},
                                                       {"Cookie", "QM_SID_S1=abc"},
                                                       {"X-Test", "x"}});
    ASSERT_EQ(result.status, 200) << result.error;
    std::map<std::string, std::string> vars = Variables(result);
    EXPECT_EQ(vars["REQUEST_METHOD"], "GET");
    EXPECT_EQ(vars["QUERY_STRING"], "do=vars&a=%20b+c&gid=S%0d1");
    EXPECT_EQ(vars["SCRIPT_NAME"], "/quillmere/");
    EXPECT_EQ(vars["URL"], "/quillmere/");
    EXPECT_EQ(vars["SERVER_NAME"], "gw.example");
    EXPECT_EQ(vars["SERVER_PORT"], std::to_string(m_port));
    EXPECT_EQ(vars["HTTPS"], "off");
    EXPECT_EQ(vars["REMOTE_ADDR"], "127.0.0.1");
    EXPECT_EQ(vars["REMOTE_HOST"], "127.0.0.1");
    EXPECT_EQ(vars["HTTP_COOKIE"], "a=1; QM_SID_S1=abc");
    EXPECT_EQ(vars["HTTP_X_TEST"], "x");
    EXPECT_EQ(Variables(Get("/quillmere/?do=vars", {{"Host", "[::1]:99"}}))["SERVER_NAME"],
              "[::1]");
    // Without a Host header the name is the address the request came in on.
    const std::string answer =
        httptest::RawExchange(m_port, "GET /quillmere/?do=vars HTTP/1.0\r\n\r\n");
    EXPECT_NE(answer.find("\nSERVER_NAME=127.0.0.1\n"), std::string::npos) << answer;
}

TEST_F(WebHost, ClientsOverIpv4OfADualStackSocketLookLikeIpv4) {
    ASSERT_NE(StartHost({"--listen=[::]:0"}), 0) << m_host->Log();
    std::map<std::string, std::string> vars = Variables(Get("/quillmere/?do=vars"));
    EXPECT_EQ(vars["REMOTE_ADDR"], "127.0.0.1");
    EXPECT_EQ(vars["REMOTE_HOST"], "127.0.0.1");
}

TEST_F(WebHost, TheExtensionsHeaderBlockGoesOutAsItWasGiven) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    struct Case {
        std::string target;
        int status;
        std::vector<std::string> lines;  // without Date and Connection
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/quillmere/?do=headers",
         200,
         {"Content-Type: text/html", "Set-Cookie: a=1; path=/;",
          "Set-Cookie: b=2; Expires=Sun, 12-Nov-2028 22:13:20 GMT", "pragma: no-cache",
          "Content-Length: 3", "X-Powered-By: test"},
         "abc"},
        {"/quillmere/?do=nothing", 200, {"Content-Length: 0"}, ""},
        {"/quillmere/", 200, {"Content-Length: 0"}, ""},
        {"/quillmere/?do=bare", 200, {"Content-Length: 9"}, "no header"},
        {"/quillmere/?do=twice", 200, {"Content-Type: text/plain", "Content-Length: 4"}, "once"},
        {"/quillmere/?do=status&arg=404%20Not%20Found",
         404,
         {"Content-Type: text/plain", "Content-Length: 6"},
         "status"},
        {"/quillmere/?do=redirect&arg=imgs/agentoffline.jpg",
         302,
         {"Location: imgs/agentoffline.jpg", "Content-Length: 0"},
         ""},
        {"/quillmere/?do=redirect&arg=http://h:81/a%3Fb%3Dc",
         302,
         {"Location: http://h:81/a?b=c", "Content-Length: 0"},
         ""},
        // Whole lines the extension writes itself are its own business.
        {"/quillmere/?do=header&arg=X-A:%201%0d%0aSet-Cookie:%20evil=1",
         200,
         {"Content-Type: text/plain", "X-A: 1", "Set-Cookie: evil=1", "Content-Length: 16"},
         "after the header"},
        // Refused by the host: no line of it, no byte of the body.
        {"/quillmere/?do=redirect&arg=x%0d%0aSet-Cookie:%20evil=1", 500, {"Content-Length: 0"}, ""},
        {"/quillmere/?do=redirect&arg=x%0aX-Evil:%201", 500, {"Content-Length: 0"}, ""},
        {"/quillmere/?do=redirect&arg=x%00y", 500, {"Content-Length: 0"}, ""},
        {"/quillmere/?do=header&arg=X-A:%201%0aX-Evil:%201", 500, {"Content-Length: 0"}, ""},
        {"/quillmere/?do=header&arg=X-A:%201%0dX-Evil:%201", 500, {"Content-Length: 0"}, ""},
        {"/quillmere/?do=header&arg=X-A:%201%00X-Evil:%201", 500, {"Content-Length: 0"}, ""},
        {"/quillmere/?do=status&arg=200%20OK%0d%0aX-Evil:%201", 500, {"Content-Length: 0"}, ""},
    };
    for (const Case& c : cases) {
        const HttpResult result = Get(c.target);
        EXPECT_EQ(result.status, c.status) << c.target << " " << result.error;
        EXPECT_EQ(result.Lines(), c.lines) << c.target;
        EXPECT_EQ(result.body, c.body) << c.target;
    }
}

TEST_F(WebHost, OneConnectionCarriesSeveralRequests) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    const std::string answer = httptest::RawExchange(
        m_port,
        "GET /quillmere/?do=headers HTTP/1.1\r\nHost: h\r\n\r\n"
        "GET /quillmere/chat.css HTTP/1.1\r\nHost: h\r\n\r\n"
        "GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // Three whole answers, in order, each with one length, the first with its lines as the
    // extension gave them.
    size_t first = answer.find("HTTP/1.1 200 OK\r\n");
    size_t second = answer.find("HTTP/1.1 200 OK\r\n", first + 1);
    size_t third = answer.find("HTTP/1.1 200 OK\r\n", second + 1);
    ASSERT_NE(third, std::string::npos) << answer;
    const std::string one = answer.substr(first, second - first);
    EXPECT_NE(
        one.find("\r\nContent-Type: text/html\r\nSet-Cookie: a=1; path=/;\r\npragma: no-cache\r\n"
                 "Content-Length: 3\r\nSet-Cookie: b=2; Expires=Sun, 12-Nov-2028 22:13:20 GMT\r\n"
                 "X-Powered-By: test\r\n\r\n"),
        std::string::npos)
        << one;
    EXPECT_EQ(one.find("Content-Length"), one.rfind("Content-Length")) << one;
    EXPECT_NE(one.find("\r\n\r\nabc"), std::string::npos);
    EXPECT_NE(answer.substr(second, third - second).find(".SystemMsg"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.size() - 13), "\r\n\r\nno header");
}

TEST_F(WebHost, BodiesUpToOneMebibyteReachTheExtensionWhole) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    auto fnv = [](const std::string& bytes) {
        uint32_t hash = 2166136261u;
        for (unsigned char c : bytes) {
            hash = (hash ^ c) * 16777619u;
        }
        return std::to_string(bytes.size()) + " " + std::to_string(hash);
    };
    std::string body;
    for (size_t i = 0; body.size() < 200 * 1024; ++i) {
        body += "t=vmx&qmmsg=" + std::to_string(i) + "&";
    }
    for (bool chunked : {false, true}) {
        HttpRequest request;
        request.method = "POST";
        request.target = "/quillmere/?do=body";
        request.body = body;
        request.chunked = chunked;
        HttpResult result = Fetch(m_port, request);
        EXPECT_EQ(result.status, 200) << result.error;
        EXPECT_EQ(result.body, fnv(body)) << chunked;

        request.body = std::string(1024 * 1024, 'x');
        EXPECT_EQ(Fetch(m_port, request).body, fnv(request.body)) << chunked;

        request.body = std::string(2 * 1024 * 1024, 'x');
        result = Fetch(m_port, request);
        EXPECT_EQ(result.status, 413) << chunked << " " << result.error;
        EXPECT_EQ(result.body, "");
    }
    // And the host is still there.
    EXPECT_EQ(Get("/quillmere/?do=bare").body, "no header");
}

TEST_F(WebHost, EveryMethodReachesTheExtension) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
        HttpRequest request;
        request.method = method;
        request.target = "/quillmere/?do=vars";
        HttpResult result = Fetch(m_port, request);
        EXPECT_EQ(result.status, 200) << method;
        EXPECT_EQ(Variables(result)["REQUEST_METHOD"], method);
    }
    HttpRequest head;
    head.method = "HEAD";
    head.target = "/quillmere/?do=bare";
    HttpResult result = Fetch(m_port, head);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.Get("Content-Length"), "9");
    EXPECT_EQ(result.body, "");
}

TEST_F(WebHost, StaticFilesAndNothingElse) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    HttpResult css = Get("/quillmere/chat.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.Get("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.body, ".SystemMsg { color: gray; }\n");
    EXPECT_EQ(Get("/quillmere/imgs/x.gif").Get("Content-Type"), "image/gif");
    for (const char* target : {"/quillmere/qmvc.config",
                               "/quillmere/QMVC.config",
                               "/quillmere/../",
                               "/quillmere/../outside.txt",
                               "/quillmere/%2e%2e/outside.txt",
                               "/quillmere/%2E%2E/%2e%2e/etc/passwd",
                               "/quillmere/imgs/%2e%2e/qmvc.config",
                               "/quillmere/.secret",
                               "/quillmere/%2esecret",
                               "/quillmere/link.txt",
                               "/quillmere/imgs/",
                               "/quillmere/missing.css",
                               "/",
                               "/etc/passwd",
                               "/outside.txt",
                               "/quillmerex/chat.css",
                               "/quillmere/qmvc.config~",
                               "/quillmere/qmvc.config%7e",
                               "/quillmere/qmvc.config.bak",
                               "/quillmere/qmvc.config.save",
                               "/quillmere/QMVC.CONFIG.ORIG",
                               "/quillmere/qmvc.config.swp",
                               "/quillmere/isapihost.ini.old"}) {
        const HttpResult result = Get(target);
        EXPECT_EQ(result.status, 404) << target;
        EXPECT_EQ(result.body, "") << target;
    }
    HttpResult folder = Get("/quillmere?t=bnk&gid=S1");
    EXPECT_EQ(folder.status, 301);
    EXPECT_EQ(folder.Get("Location"), "/quillmere/?t=bnk&gid=S1");
    HttpRequest post;
    post.method = "POST";
    post.target = "/quillmere/chat.css";
    post.body = "x";
    EXPECT_EQ(Fetch(m_port, post).status, 405);
}

// Requests that a proxy in front could frame differently from the host: each is answered "400"
// and the connection closes, so that the request smuggled behind it is never answered.
TEST_F(WebHost, RefusesRequestsThatAProxyCouldFrameOtherwise) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    const std::string smuggled = "GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string post = "POST /quillmere/?do=body HTTP/1.1\r\nHost: h\r\n";
    const std::vector<std::string> cases = {
        post + "Content-Length: 5\r\nContent-Length: 47\r\n\r\nhello",
        post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
        post + "Content-Length: +5\r\n\r\nhello",
        post + "Content-Length: 5 0\r\n\r\nhello",
        post + "Content-Length : 5\r\n\r\nhello",
        post + "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\n\r\n",
        "GET /quillmere/?do=bare HTTP/1.1\r\n\r\n",
        "GET /quillmere/?do=bare HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "GET /quillmere/?do=bare HTTP/1.1 x\r\nHost: h\r\n\r\n",
        "GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n X-B: 2\r\n\r\n",
    };
    for (const std::string& request : cases) {
        const std::string answer = httptest::RawExchange(m_port, request + smuggled);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << request << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("HTTP/", 1), std::string::npos) << "a second answer: " << answer;
        EXPECT_EQ(answer.find("no header"), std::string::npos) << request;
    }
    // The same request, well framed, is answered on a connection that stays open.
    const std::string good = httptest::RawExchange(
        m_port, post + "Content-Length: 5\r\n\r\nhello" + smuggled +
                    "GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_NE(good.find("\r\n\r\n5 "), std::string::npos) << good;
    EXPECT_NE(good.find("no header"), std::string::npos) << good;
}

// Connections that send nothing or a request that never ends hold no thread: with far fewer
// threads than such connections, a visitor's request is still answered at once.
TEST_F(WebHost, AnswersAVisitorWhileSlowAndIdleClientsHoldConnections) {
    ASSERT_NE(StartHost({"--threads=2"}), 0) << m_host->Log();
    std::vector<RawConnection> slow(48);
    for (size_t i = 0; i < slow.size(); ++i) {
        ASSERT_TRUE(slow[i].Connect(m_port));
        if (i % 3 == 1) {
            // A head that stops halfway.
            ASSERT_TRUE(slow[i].Send("GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\nX-Slow: a"));
        } else if (i % 3 == 2) {
            // A whole head, and a body that stops halfway.
            ASSERT_TRUE(slow[i].Send(
                "POST /quillmere/?do=body HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc"));
        }
    }
    // The answer needs only milliseconds; the bound only keeps a broken host from hanging the run.
    const Clock::time_point start = Clock::now();
    RawConnection visitor;
    ASSERT_TRUE(visitor.Connect(m_port));
    ASSERT_TRUE(visitor.Send("GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string answer = visitor.ReadUntil("no header", 10000);
    EXPECT_NE(answer.find("no header"), std::string::npos)
        << "not answered in "
        << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s";
    // And the slow ones are still held, not refused.
    size_t open = 0;
    for (RawConnection& connection : slow) {
        open += connection.ClosedNow() ? 0 : 1;
    }
    EXPECT_EQ(open, slow.size());
}

// A request must come whole within --request-seconds of its first byte, however steadily its
// bytes trickle in; a connection without any request is closed after --keep-alive-seconds.
TEST_F(WebHost, ClosesConnectionsWhoseRequestDoesNotComeWholeInTime) {
    ASSERT_NE(StartHost({"--request-seconds=1", "--keep-alive-seconds=1"}), 0) << m_host->Log();
    RawConnection idle;
    RawConnection drip;
    ASSERT_TRUE(idle.Connect(m_port));
    ASSERT_TRUE(drip.Connect(m_port));
    ASSERT_TRUE(drip.Send("GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\nX-Drip: "));
    // One byte every 100 ms: never idle for long, never done.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
    bool dripClosed = false;
    while (!dripClosed && Clock::now() < deadline) {
        dripClosed = !drip.Send("a") || drip.WaitClosed(100);
    }
    EXPECT_TRUE(dripClosed);
    EXPECT_TRUE(idle.WaitClosed(10000));
    // A kept connection between requests is idle too.
    RawConnection kept;
    ASSERT_TRUE(kept.Connect(m_port));
    ASSERT_TRUE(kept.Send("GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_NE(kept.ReadUntil("no header", 10000).find("no header"), std::string::npos);
    EXPECT_TRUE(kept.WaitClosed(10000));
}

// One client address holds at most --connections-per-address connections; others are served.
TEST_F(WebHost, CapsTheConnectionsOfOneClientAddress) {
    ASSERT_NE(StartHost({"--connections-per-address=3"}), 0) << m_host->Log();
    const std::string request = "GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\n\r\n";
    std::vector<RawConnection> held(3);
    for (RawConnection& connection : held) {
        ASSERT_TRUE(connection.Connect(m_port));
        ASSERT_TRUE(connection.Send(request));
        ASSERT_NE(connection.ReadUntil("no header", 10000).find("no header"), std::string::npos);
    }
    RawConnection fourth;
    ASSERT_TRUE(fourth.Connect(m_port));
    EXPECT_TRUE(fourth.WaitClosed(10000));
    RawConnection other;
    ASSERT_TRUE(other.Connect(m_port, "127.0.0.2"));
    ASSERT_TRUE(other.Send(request));
    EXPECT_NE(other.ReadUntil("no header", 10000).find("no header"), std::string::npos);
    // A place that is given back can be taken again, once the host has seen it closed.
    held[0].Close();
    EXPECT_TRUE(qmtest::Eventually([&] {
        RawConnection again;
        return again.Connect(m_port) && again.Send(request) &&
               again.ReadUntil("no header", 2000).find("no header") != std::string::npos;
    }));
}

// When every place is taken, the oldest idle connection makes room for a new one.
TEST_F(WebHost, MakesRoomByClosingTheOldestIdleConnections) {
    ASSERT_NE(StartHost({"--max-connections=16", "--connections-per-address=0", "--threads=2"}), 0)
        << m_host->Log();
    std::vector<RawConnection> idle(40);
    for (RawConnection& connection : idle) {
        ASSERT_TRUE(connection.Connect(m_port));
    }
    RawConnection visitor;
    ASSERT_TRUE(visitor.Connect(m_port));
    ASSERT_TRUE(visitor.Send("GET /quillmere/?do=bare HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_NE(visitor.ReadUntil("no header", 10000).find("no header"), std::string::npos);
    // The loops may still be taking the last of them: each that comes makes room for itself.
    size_t open = idle.size();
    EXPECT_TRUE(qmtest::Eventually([&] {
        open = 0;
        for (RawConnection& connection : idle) {
            open += connection.ClosedNow() ? 0 : 1;
        }
        return open < 16;
    })) << open
        << " idle connections are still open";
    EXPECT_FALSE(idle.back().ClosedNow()) << "the newest idle connection went first";
}

TEST_F(WebHost, ServesHttpsWhenGivenACertificate) {
    const std::string key = m_dir + "/key.pem";
    const std::string cert = m_dir + "/cert.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                           "-keyout '" +
                           key + "' -out '" + cert + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_NE(StartHost({"--certificate-file=" + cert, "--private-key-file=" + key}), 0)
        << m_host->Log();
    HttpRequest request;
    request.target = "/quillmere/?do=vars";
    HttpResult result = Fetch(m_port, request, true);
    ASSERT_EQ(result.status, 200) << result.error;
    EXPECT_EQ(Variables(result)["HTTPS"], "on");
    EXPECT_EQ(Fetch(m_port, request, false).status, 0);  // no plain HTTP on that port
}

// Requests that the extension says wait only through the host are answered on its loops: many
// wait at once on a host with one thread for requests, the loops serve others meanwhile, and each
// gets its own answer.
TEST_F(WebHost, RequestsThatWaitOnlyThroughTheHostWaitOnItsLoopsWithoutAThreadEach) {
    ASSERT_NE(StartHost({"--threads=1", "--loop-requests=64"}), 0) << m_host->Log();
    WaitingRoom room(m_dir + "/room");
    ASSERT_TRUE(room.IsOpen());
    constexpr size_t kRequests = 40;
    std::vector<std::future<HttpResult>> results;
    for (size_t i = 0; i < kRequests; ++i) {
        results.push_back(std::async(std::launch::async, [this, i, &room] {
            return Get("/quillmere/?do=wait&id=" + std::to_string(i) + "&arg=" + room.Path());
        }));
    }
    ASSERT_EQ(room.Gather(kRequests), kRequests) << m_host->Log();
    EXPECT_EQ(Get("/quillmere/chat.css").status, 200);
    EXPECT_EQ(Get("/quillmere/?do=bare").body, "no header");
    for (size_t i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(room.Answer(std::to_string(i), "answer " + std::to_string(i)));
    }
    for (size_t i = 0; i < kRequests; ++i) {
        const HttpResult result = results[i].get();
        EXPECT_EQ(result.status, 200) << result.error;
        EXPECT_EQ(result.body, "got answer " + std::to_string(i) + " places 64");
    }
}

// More such requests than the loops have places wait in turn for one; a wait on a loop ends at
// its time; a request that asks for a thread waits on the thread.
TEST_F(WebHost, LoopRequestsBeyondTheirPlacesWaitInTurnAndEachWaitEndsAtItsTime) {
    ASSERT_NE(StartHost({"--threads=1", "--loop-requests=2"}), 0) << m_host->Log();
    WaitingRoom room(m_dir + "/room");
    ASSERT_TRUE(room.IsOpen());
    EXPECT_EQ(Get("/quillmere/?do=wait&id=late&ms=50&arg=" + room.Path()).body,
              "timed out places 2");
    ASSERT_EQ(room.Gather(1), 1u);
    EXPECT_TRUE(room.Answer("late", "too late"));
    // The host has a loop for each processor, at most eight, so twenty cannot all be inside.
    constexpr size_t kRequests = 20;
    std::vector<std::future<HttpResult>> results;
    for (size_t i = 0; i < kRequests; ++i) {
        results.push_back(std::async(std::launch::async, [this, i, &room] {
            return Get("/quillmere/?do=wait&id=" + std::to_string(i) + "&arg=" + room.Path());
        }));
    }
    size_t answered = 0;
    while (answered < kRequests && room.Gather(1) == 1) {
        for (const std::string& id : room.Ids()) {
            EXPECT_TRUE(room.Answer(id, "answer " + id));
            ++answered;
        }
    }
    EXPECT_EQ(answered, kRequests);
    for (size_t i = 0; i < kRequests; ++i) {
        EXPECT_EQ(results[i].get().body, "got answer " + std::to_string(i) + " places 2");
    }
    std::future<HttpResult> own = std::async(std::launch::async, [this, &room] {
        return Get("/quillmere/?do=wait&thread=1&id=own&arg=" + room.Path());
    });
    ASSERT_EQ(room.Gather(1), 1u);
    room.Answer("own", "answer");
    EXPECT_EQ(own.get().body, "got answer places 1");
}

// At a stop, the requests that wait on the loops are still answered.
TEST_F(WebHost, AStopLetsTheRequestsWaitingOnItsLoopsBeAnswered) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    WaitingRoom room(m_dir + "/room");
    ASSERT_TRUE(room.IsOpen());
    std::vector<std::future<HttpResult>> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(std::async(std::launch::async, [this, i, &room] {
            return Get("/quillmere/?do=wait&id=" + std::to_string(i) + "&arg=" + room.Path());
        }));
    }
    ASSERT_EQ(room.Gather(3), 3u);
    // A connection that the host holds idle, after an answer.
    RawConnection idle;
    ASSERT_TRUE(idle.Connect(m_port));
    ASSERT_TRUE(idle.Send("GET /quillmere/chat.css HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_NE(idle.ReadUntil(".SystemMsg", 10000).find(".SystemMsg"), std::string::npos);
    std::future<int> stopped = std::async(std::launch::async, [this] { return m_host->Stop(); });
    // The host closes its idle connections once it is stopping.
    EXPECT_TRUE(idle.WaitClosed(10000));
    for (int i = 0; i < 3; ++i) {
        room.Answer(std::to_string(i), "answer");
    }
    for (auto& result : results) {
        EXPECT_EQ(result.get().body, "got answer places 16");
    }
    EXPECT_EQ(stopped.get(), 0) << m_host->Log();
}

TEST_F(WebHost, StopsOnSigterm) {
    ASSERT_NE(StartHost(), 0) << m_host->Log();
    EXPECT_EQ(m_host->Stop(), 0) << m_host->Log();
    EXPECT_NE(m_host->Log().find("isapihost: stopped"), std::string::npos);
}

TEST_F(WebHost, RefusesToStartWithoutItsExtensionOrFolder) {
    hosttest::IsapiHostProcess missing(ISAPIHOST_BINARY, m_dir + "/missing.log", m_dir);
    EXPECT_EQ(missing.Start({"--listen=127.0.0.1:0", "--extension=" + m_dir + "/none.so"}), 0);
    EXPECT_NE(missing.Log().find("cannot load"), std::string::npos) << missing.Log();
    hosttest::IsapiHostProcess folder(ISAPIHOST_BINARY, m_dir + "/folder.log", m_dir);
    EXPECT_EQ(folder.Start({"--listen=127.0.0.1:0", std::string("--extension=") + TEST_EXTENSION,
                            "--static-folder=" + m_dir + "/none"}),
              0);
    EXPECT_NE(folder.Log().find("static folder"), std::string::npos) << folder.Log();
}

}  // namespace
