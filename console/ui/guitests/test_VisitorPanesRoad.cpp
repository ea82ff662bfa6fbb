// The visitor panes of the Quillmere program against the real server and the real gateway
// (isapihost with qmvc.so), the visitors scripted HTTP clients that browse the site's pages
// through the gateway's monitoring requests, each from an address of its own: the visitor list
// with its pages, titles, search words and times, sorted by a real click on a header; the
// details view following the selection; the incoming calls of chat windows opened through the
// gateway; a second console's agent coming, changing its status and going; the column widths
// kept across a restart; and a visitor blocked from the dialog whose next chat page is the
// gateway's blocked road. Screenshots of the panes and the details view go to the output folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <GeoIP.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/chat/VisitorPanes.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/GeoCityDatabase.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/ServerFixtures.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using guitest::ConsoleProcess;

constexpr const char* kSite = "DEMO";

// A visitor's browser: its own source address on loopback, the cookies the gateway set.
class ScriptedVisitor {
public:
    ScriptedVisitor(std::string source, int port) : m_source(std::move(source)), m_port(port) {}
    ~ScriptedVisitor() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_poll.joinable()) {
            m_poll.join();
        }
    }

    const std::string& Address() const { return m_source; }
    // The session the monitoring script gave (the visitor's key), once it has one.
    std::string Key() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return Cookie(std::string("QM_SID_") + kSite);
    }

    // The body of the answer to a GET of the target; empty when none came.
    std::string Get(const std::string& target) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, m_source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        timeval timeout{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string answer;
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            std::string request = "GET " + target +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                                  "\r\nUser-Agent: Mozilla/5.0 (X11; Linux) visitor\r\n"
                                  "Connection: close\r\n";
            std::string cookies;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                for (const auto& [name, value] : m_cookies) {
                    cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
                }
            }
            if (!cookies.empty()) {
                request += "Cookie: " + cookies + "\r\n";
            }
            request += "\r\n";
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
                char buffer[8192];
                for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                    answer.append(buffer, static_cast<size_t>(n));
                }
            }
        }
        close(fd);
        return Keep(answer);
    }

    // One page of the site seen: the monitoring script's request for it, as the browser sends
    // it; the width of the picture answered (-1 for none).
    int See(const std::string& title, const std::string& url, const std::string& referrer) {
        if (Key().empty()) {
            Get(std::string("/quillmere/?t=vjs&gid=") + kSite);
        }
        const std::string tracking =
            std::string("/quillmere/?t=qmvt&scver=5&gid=") + kSite +
            "&title=" + qm::UrlEncode(title) + "&qmvDT=1700000000&qmvPID=p" +
            std::to_string(++m_pages) + "&qmDept=&url=" + qm::UrlEncode(url) +
            "&qmvS=0&appname=Netscape&userAgent=" + qm::UrlEncode("Mozilla/5.0 (X11)") +
            "&referrer=" + qm::UrlEncode(referrer) + "&sid=" + Key();
        const std::string gif = Get(tracking);
        Poll({tracking});
        return gif.size() < 8
                   ? -1
                   : static_cast<unsigned char>(gif[6]) | static_cast<unsigned char>(gif[7]) << 8;
    }

    // The site's chat window opened, and its transcript frame, which rings the agents; the
    // window's page.
    std::string OpenChat(const std::string& page) {
        const std::string window =
            Get(std::string("/quillmere/?gid=") + kSite + "&page=" + qm::UrlEncode(page));
        m_chatSid = Attribute(window, "sid");
        m_chatSuid = Attribute(window, "suid");
        if (!m_chatSid.empty()) {
            Get(Frame("trp"));
            Poll({m_tracking, Frame("vcc")});
        }
        return window;
    }
    // The chat window closed while it waits.
    void LeaveChat() {
        Poll({m_tracking});
        Get("/quillmere/?qmsuid=" + m_chatSuid + "&sid=" + m_chatSid + "&gid=" + kSite +
            "&t=ce&dt=3");
    }

private:
    // What the visitor's page keeps asking for, as its script does every few seconds: the
    // tracking request (and the chat window's status), so that the server keeps the visitor.
    void Poll(std::vector<std::string> targets) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_tracking = targets.front();
            m_polled = std::move(targets);
        }
        if (!m_poll.joinable()) {
            m_poll = std::thread([this] {
                std::unique_lock<std::mutex> guard(m_lock);
                while (!m_wake.wait_for(guard, std::chrono::seconds(5),
                                        [this] { return m_stopping; })) {
                    const std::vector<std::string> targets = m_polled;
                    guard.unlock();
                    for (const std::string& target : targets) {
                        Get(target);
                    }
                    guard.lock();
                }
            });
        }
    }
    std::string Frame(const std::string& action) const {
        return "/quillmere/?t=" + action + "&gid=" + kSite + "&qmsuid=" + m_chatSuid +
               "&sid=" + m_chatSid + "&dt=1&s=2&c=true";
    }
    static std::string Attribute(const std::string& page, const std::string& name) {
        std::smatch match;
        return std::regex_search(page, match, std::regex(" data-" + name + "=\"([^\"]*)\""))
                   ? match[1].str()
                   : std::string();
    }
    std::string Cookie(const std::string& name) const {
        for (const auto& [n, v] : m_cookies) {
            if (n == name) {
                return v;
            }
        }
        return std::string();
    }
    // Keeps the cookies of the answer; its body, de-chunked where it came in chunks.
    std::string Keep(const std::string& answer) {
        const size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos) {
            return std::string();
        }
        std::istringstream head(answer.substr(0, end));
        bool chunked = false;
        for (std::string line; std::getline(head, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower.rfind("set-cookie:", 0) == 0) {
                const std::string cookie = line.substr(11 + (line.size() > 11 && line[11] == ' '));
                const size_t equals = cookie.find('=');
                const size_t stop = cookie.find(';');
                const std::string name = cookie.substr(0, equals);
                std::lock_guard<std::mutex> guard(m_lock);
                std::erase_if(m_cookies, [&](const auto& c) { return c.first == name; });
                m_cookies.emplace_back(name, cookie.substr(equals + 1, stop - equals - 1));
            } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
                chunked = true;
            }
        }
        std::string body = answer.substr(end + 4);
        if (!chunked) {
            return body;
        }
        std::string whole;
        for (size_t at = 0;;) {
            const size_t line = body.find("\r\n", at);
            if (line == std::string::npos) {
                break;
            }
            const size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
            if (size == 0) {
                break;
            }
            whole += body.substr(line + 2, size);
            at = line + 2 + size + 2;
        }
        return whole;
    }

    std::string m_source;
    int m_port;
    int m_pages = 0;
    std::vector<std::pair<std::string, std::string>> m_cookies;
    std::string m_chatSid;
    std::string m_chatSuid;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;            // guarded by m_lock
    std::string m_tracking;             // guarded by m_lock
    std::vector<std::string> m_polled;  // guarded by m_lock
    std::thread m_poll;
};

// What the console shows now, asked through its control pipe: the lines its command writes
// between its begin and end lines.
class Shown {
public:
    explicit Shown(ConsoleProcess& console) : m_console(console) {}

    std::vector<std::string> Panes() { return Ask("panes-log", "Panes begin ", "Panes end ", ""); }
    std::vector<std::string> Details() {
        return Ask("details-log", "Details begin ", "Details end ", "Details ");
    }

    // Waits until the panes show a line for which the test holds; that line, or "" in time.
    std::string WaitForPanes(const std::function<bool(const std::string&)>& test) {
        return WaitFor([&] { return Panes(); }, test);
    }
    std::string WaitForDetails(const std::function<bool(const std::string&)>& test) {
        return WaitFor([&] { return Details(); }, test);
    }
    // The same for one exact line of the panes, and until none starts with the text.
    bool WaitForPanesLine(const std::string& line) {
        return !WaitForPanes([&](const std::string& l) { return l == line; }).empty();
    }
    bool WaitUntilNoPanesLine(const std::string& start) {
        return qmtest::WaitUntil(
            [&] {
                for (const std::string& line : Panes()) {
                    if (line.rfind(start, 0) == 0) {
                        return false;
                    }
                }
                return true;
            },
            guitest::kWaitMs);
    }

    // The lines starting with the text.
    static std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                             const std::string& start) {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.rfind(start, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    static std::string Text(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }

private:
    // The lines between the command's begin and end lines that start with the prefix.
    std::vector<std::string> Ask(const std::string& command, const std::string& begin,
                                 const std::string& end, const std::string& prefix) {
        const std::string mark = std::to_string(++m_asked);
        if (!m_console.Send(command + " " + mark) || !m_console.WaitForLine(end + mark)) {
            return {};
        }
        std::vector<std::string> lines;
        bool inside = false;
        for (const std::string& line : m_console.LogLines()) {
            if (line == begin + mark) {
                inside = true;
            } else if (line == end + mark) {
                break;
            } else if (inside && line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    std::string WaitFor(const std::function<std::vector<std::string>()>& ask,
                        const std::function<bool(const std::string&)>& test) {
        std::string found;
        qmtest::WaitUntil(
            [&] {
                for (const std::string& line : ask()) {
                    if (test(line)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            guitest::kWaitMs);
        return found;
    }

    ConsoleProcess& m_console;
    int m_asked = 0;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The cells of a row line of the panes ("Visitors 0 | a | b ..."), from column 0.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    size_t at = row.find(" | ");
    while (at != std::string::npos) {
        const size_t next = row.find(" | ", at + 3);
        cells.push_back(
            row.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
        at = next;
    }
    return cells;
}

class VisitorPanesRoad : public ::testing::Test {
protected:
    void SetUp() override {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        m_connection = servertest::MakeDatabase(m_server->Dir(), kSite);
        {
            CSqlServerDL db(qm::FromUtf8(m_connection));
            ASSERT_TRUE(servertest::AddTestAgent(db, kSite, "anna", u"Anna", "pw 1"));
            ASSERT_TRUE(servertest::AddTestAgent(db, kSite, "bob", u"Bob", "pw 2"));
        }
        // Where the visitors come from: loopback, somewhere in Munich.
        ASSERT_TRUE(qmtest::WriteGeoCityDatabase(
            m_server->Dir() + "/GeoLiteCity.dat",
            {{qmtest::Ipv4(127, 0, 0, 0), qmtest::Ipv4(127, 0, 0, 255), GeoIP_id_by_code("DE"),
              "02", "M\xfcnchen", "80331", 48.1374, 11.5755, 0, 0}}));
        m_port = m_server->StartForAgents(m_connection, cert.cert, cert.key, m_extraIni);
        ASSERT_NE(m_port, 0) << m_server->Log();
        m_caFile = cert.cert;

        // The gateway, serving the site's pages from its folder too.
        std::ofstream(m_site.File("qmvc.config"))
            << "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n"
            << "    <add key=\"ConnectionString\" value=\"" << m_connection << "\" />\n"
            << "    <add key=\"PipePath\" value=\"" << m_server->PipePath() << "\" />\n"
            << "  </appSettings>\n</configuration>\n";
        for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
                 {"blue.html", "Blue widgets for sale"},
                 {"cart.html", "Your cart"},
                 {"apples.html", "Apples by the pound"},
                 {"b.html", "Page B"}}) {
            std::ofstream(m_site.File(file)) << "<html><head><title>" << file
                                             << "</title></head><body>" << text << "</body></html>";
        }
        m_gateway = std::make_unique<hosttest::IsapiHostProcess>(
            ISAPIHOST_BINARY, m_site.File("gateway.log"), m_site.Path());
        m_gatewayPort =
            m_gateway->Start({"--listen=127.0.0.1:0", std::string("--extension=") + QMVC_MODULE,
                              "--static-folder=" + m_site.Path(), "--threads=8"});
        ASSERT_NE(m_gatewayPort, 0) << m_gateway->Log();
    }

    std::string Page(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(m_gatewayPort) + "/quillmere/" + file;
    }

    // A console's home whose settings sign the agent in at start-up, with the gateway's base.
    std::string Home(const std::string& agent, const std::string& password) {
        const std::string home = m_folder.Path() + "/" + agent;
        guitest::SignInSettings(home, m_port, m_caFile, agent, password)
            .SetSBMain("http://127.0.0.1:" + std::to_string(m_gatewayPort) + "/quillmere");
        return home;
    }
    static CSettings Settings(const std::string& home) {
        const std::string config = home + "/.config/Quillmere";
        return CSettings(config + "/registry.ini", config + "/secret.key");
    }

    void StartSignedIn(ConsoleProcess& console, int agents) {
        ASSERT_TRUE(console.Start()) << console.Diagnostics();
        ASSERT_TRUE(console.WaitForLine("StatusButton 200"))
            << console.Diagnostics() << m_server->Log();
        ASSERT_TRUE(m_server->WaitUntilAvailable(kSite, agents)) << m_server->Log();
    }

    // Four visitors from 127.0.0.<firstHost> on, each on "b.html" titled "Page <i>", all listed.
    void FourVisitorsOnPageB(int firstHost, Shown& shown,
                             std::vector<std::unique_ptr<ScriptedVisitor>>& visitors) {
        for (int i = 0; i < 4; ++i) {
            visitors.push_back(std::make_unique<ScriptedVisitor>(
                "127.0.0." + std::to_string(firstHost + i), m_gatewayPort));
            ASSERT_NE(visitors.back()->See("Page " + std::to_string(i), Page("b.html"), ""), -1);
        }
        ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 0 Visitors (4)"))
            << Shown::Text(shown.Panes());
    }

    void Exit(ConsoleProcess& console) {
        if (HasFailure()) {
            std::cerr << "--- log of " << console.LogPath() << ":\n"
                      << guitest::ReadFile(console.LogPath());
        }
        ASSERT_TRUE(console.Send("command 57665"));
        EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
    }

    // More lines of the server's app.ini.
    std::string m_extraIni;
    qmtest::TempFolder m_folder;
    qmtest::TempFolder m_site;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::unique_ptr<hosttest::IsapiHostProcess> m_gateway;
    std::string m_connection;
    std::string m_caFile;
    int m_port = 0;
    int m_gatewayPort = 0;
};

TEST_F(VisitorPanesRoad, ThreeBrowsingVisitorsAreListedSortedDetailedAndOneIsBlocked) {
    ConsoleProcess console(Home("anna", "pw 1"), "anna");
    StartSignedIn(console, 1);
    if (HasFatalFailure()) {
        return;
    }
    ScriptedVisitor blue("127.0.0.21", m_gatewayPort);
    ScriptedVisitor script("127.0.0.22", m_gatewayPort);
    ScriptedVisitor apples("127.0.0.23", m_gatewayPort);
    ASSERT_NE(
        blue.See("Blue widgets", Page("blue.html"), "http://search.example/search?q=blue+widgets"),
        -1)
        << m_gateway->Log();
    ASSERT_NE(script.See("<script>alert(1)</script>", Page("b.html"),
                         "http://news.example/<script>x()</script>"),
              -1);
    ASSERT_NE(apples.See("Your cart", Page("cart.html"), ""), -1);
    ASSERT_NE(apples.See("apples", Page("apples.html"), Page("cart.html")), -1);

    Shown shown(console);
    ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 0 Visitors (3)"))
        << Shown::Text(shown.Panes()) << console.Diagnostics() << m_server->Log();
    // Each row with its page, title and times, once the visitor's information has come and the
    // times have been counted.
    const std::regex time("[0-9]{2}:[0-9]{2}:[0-9]{2}");
    const auto rowOf = [&](const std::string& title) {
        return shown.WaitForPanes([&](const std::string& line) {
            const std::vector<std::string> cells = Cells(line);
            return line.rfind("Visitors ", 0) == 0 && cells.size() == 11 &&
                   cells[chat::kColPageTitle] == title &&
                   std::regex_match(cells[chat::kColTimeOnSite], time);
        });
    };
    for (const auto& [title, page] :
         std::vector<std::pair<std::string, std::string>>{{"Blue widgets", "blue.html"},
                                                          {"<script>alert(1)</script>", "b.html"},
                                                          {"apples", "apples.html"}}) {
        const std::string row = rowOf(title);
        ASSERT_FALSE(row.empty()) << title << "\n" << Shown::Text(shown.Panes());
        const std::vector<std::string> cells = Cells(row);
        EXPECT_TRUE(Has(cells[chat::kColCurrentPage], page)) << row;
        EXPECT_TRUE(std::regex_match(cells[chat::kColTimeOnPage], time)) << row;
        EXPECT_TRUE(std::regex_match(cells[chat::kColTimeOnSite], time)) << row;
    }

    // A click on the "Page Title" header sorts by it, case not minded; a second one turns
    // the order.
    const auto titles = [&] {
        std::vector<std::string> order;
        for (const std::string& row : Shown::Starting(shown.Panes(), "Visitors ")) {
            const std::vector<std::string> cells = Cells(row);
            if (cells.size() == 11) {
                order.push_back(cells[chat::kColPageTitle]);
            }
        }
        return order;
    };
    const auto clickHeader = [&] {
        ASSERT_TRUE(console.Send("panes-sort " + std::to_string(chat::kColPageTitle)));
    };
    const std::vector<std::string> ascending = {"<script>alert(1)</script>", "apples",
                                                "Blue widgets"};
    clickHeader();
    std::vector<std::string> order;
    EXPECT_TRUE(
        qmtest::WaitUntil([&] { return (order = titles()) == ascending; }, guitest::kWaitMs))
        << Shown::Text(order);
    clickHeader();
    const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    EXPECT_TRUE(
        qmtest::WaitUntil([&] { return (order = titles()) == descending; }, guitest::kWaitMs))
        << Shown::Text(order);

    // The selected visitor: its search words in the task panel; the details view's pages
    // show it and follow the selection.
    ASSERT_TRUE(console.Send("panes-select " + blue.Key()));
    const std::string keywords = shown.WaitForPanes(
        [](const std::string& line) { return line.rfind("Visitors tasks Keywords:", 0) == 0; });
    EXPECT_EQ(keywords, "Visitors tasks Keywords: [blue widgets] [ ] [http://search.example]")
        << Shown::Text(shown.Panes());
    const std::string details = shown.WaitForDetails([](const std::string& line) {
        return line.rfind("Details Visitor Details ", 0) == 0 && Has(line, "127.0.0.21");
    });
    EXPECT_TRUE(Has(details, "Blue widgets") && Has(details, "blue.html")) << details;
    const std::string shot = guitest::OutputFolder() + "/visitor-panes-road.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;

    ASSERT_TRUE(console.Send("panes-select " + script.Key()));
    const std::string scripted = shown.WaitForDetails([](const std::string& line) {
        return line.rfind("Details Visitor Details ", 0) == 0 && Has(line, "127.0.0.22");
    });
    // The script of the title and the referrer is their text, never run.
    EXPECT_TRUE(Has(scripted, "<script>alert(1)</script>")) << scripted;
    EXPECT_TRUE(Has(scripted, "<script>x()</script>")) << scripted;
    EXPECT_FALSE(Has(scripted, "Blue widgets")) << scripted;

    // The current page: the one the visitor is on, again on a new selection.
    ASSERT_TRUE(console.Send("details-tab 1"));
    EXPECT_FALSE(shown
                     .WaitForDetails([](const std::string& line) {
                         return line.rfind("Details Current Page ", 0) == 0 && Has(line, "Page B");
                     })
                     .empty());
    ASSERT_TRUE(console.Send("panes-select " + blue.Key()));
    EXPECT_FALSE(shown
                     .WaitForDetails([](const std::string& line) {
                         return line.rfind("Details Current Page ", 0) == 0 &&
                                Has(line, "Blue widgets for sale");
                     })
                     .empty());
    // The path, newest first.
    ASSERT_TRUE(console.Send("details-tab 2"));
    ASSERT_TRUE(console.Send("panes-select " + apples.Key()));
    const std::string path = shown.WaitForDetails([&](const std::string& line) {
        return line.rfind("Details Site Path ", 0) == 0 && Has(line, "apples.html");
    });
    EXPECT_TRUE(std::regex_search(
        path, std::regex("apples\\.html \\| apples \\| .*cart\\.html \\| [0-9: APM]+ / "
                         ".*cart\\.html \\| .* \\| [0-9: APM]+$")))
        << path;
    ASSERT_TRUE(console.Send("panes-select " + blue.Key()));
    // The map of the visitor's place.
    ASSERT_TRUE(console.Send("details-tab 3"));
    const std::string map = shown.WaitForDetails([](const std::string& line) {
        return line.rfind("Details Map ", 0) == 0 && Has(line, "VELatLong(");
    });
    EXPECT_TRUE(Has(map, "VELatLong(48.137") && Has(map, ", 11.575")) << map;
    // The history: none kept yet, so the button that asks for it.
    ASSERT_TRUE(console.Send("details-tab 4"));
    EXPECT_FALSE(shown
                     .WaitForDetails([](const std::string& line) {
                         return line.rfind("Details History ", 0) == 0 &&
                                Has(line, "Retrieve Visitor History");
                     })
                     .empty());
    // The first page again, once it shows the selected visitor, on the screen.
    ASSERT_TRUE(console.Send("details-tab 0"));
    EXPECT_FALSE(shown
                     .WaitForDetails([](const std::string& line) {
                         return line.rfind("Details Visitor Details ", 0) == 0 &&
                                Has(line, "127.0.0.21");
                     })
                     .empty());
    ASSERT_TRUE(console.Sync());
    const std::string detailsShot = guitest::OutputFolder() + "/visitor-details-road.png";
    EXPECT_TRUE(guitest::Screenshot(detailsShot)) << detailsShot;

    // Blocking the apples visitor from chatting: its next chat window is the offline survey,
    // while another visitor's still opens a chat.
    ASSERT_TRUE(console.Send("panes-select " + apples.Key()));
    EXPECT_TRUE(
        shown.WaitForPanesLine("Visitors tasks Visitor Tasks: [Invite visitor to chat] "
                               "[Open a chat window]"))
        << Shown::Text(shown.Panes());
    ASSERT_TRUE(console.Send("block-with Chatting"));
    ASSERT_TRUE(console.Send("command 32907"));
    ASSERT_TRUE(console.WaitForLine("Block dialog Chatting")) << console.Diagnostics();
    EXPECT_TRUE(console.WaitForLine("MessageBox The visitor was successfully blocked [none]"))
        << console.Diagnostics() << m_server->Log();
    std::string blocked;
    EXPECT_TRUE(qmtest::WaitUntil(
        [&] { return Has(blocked = apples.OpenChat(Page("apples.html")), "oflsvy"); },
        guitest::kWaitMs))
        << blocked << m_server->Log();
    EXPECT_FALSE(Has(script.OpenChat(Page("b.html")), "oflsvy"));
    Exit(console);
}

TEST_F(VisitorPanesRoad, ThreeChatRequestsAreAcceptedAndOneThatLeavesLeavesNothing) {
    ConsoleProcess console(Home("anna", "pw 1"), "anna");
    StartSignedIn(console, 1);
    if (HasFatalFailure()) {
        return;
    }
    Shown shown(console);
    std::vector<std::unique_ptr<ScriptedVisitor>> visitors;
    FourVisitorsOnPageB(31, shown, visitors);
    if (HasFatalFailure()) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const std::string window = visitors[i]->OpenChat(Page("b.html"));
        ASSERT_FALSE(Has(window, "oflsvy")) << window;
    }
    EXPECT_TRUE(shown.WaitForPanesLine("Panes tab 2 Incoming Calls (3)"))
        << Shown::Text(shown.Panes()) << console.Diagnostics();
    EXPECT_TRUE(
        shown.WaitForPanesLine("Calls tasks Incoming Call Tasks: [Please select an "
                               "incoming call]"));
    // A fourth one rings, and leaves while it waits.
    visitors[3]->OpenChat(Page("b.html"));
    EXPECT_TRUE(shown.WaitForPanesLine("Panes tab 2 Incoming Calls (4)"))
        << Shown::Text(shown.Panes());
    visitors[3]->LeaveChat();
    EXPECT_TRUE(shown.WaitForPanesLine("Panes tab 2 Incoming Calls (3)"))
        << Shown::Text(shown.Panes()) << m_server->Log();
    const std::vector<std::string> calls = Shown::Starting(shown.Panes(), "Calls ");
    for (const std::string& row : calls) {
        EXPECT_FALSE(Has(row, "Page 3")) << Shown::Text(calls);
    }

    // Accepting each from the task panel opens its chat and takes its row off the tab.
    for (int left = 3; left > 0; --left) {
        ASSERT_TRUE(console.Send("calls-accept 0"));
        const std::string caption =
            left > 1 ? "Panes tab 2 Incoming Calls (" + std::to_string(left - 1) + ")"
                     : "Panes tab 2 Incoming Calls";
        ASSERT_TRUE(shown.WaitForPanesLine(caption))
            << Shown::Text(shown.Panes()) << console.Diagnostics();
    }
    const std::vector<std::string> empty = shown.Panes();
    EXPECT_TRUE(Shown::Starting(empty, "Calls 0").empty()) << Shown::Text(empty);
    EXPECT_EQ(
        Shown::Starting(empty, "Calls tasks "),
        std::vector<std::string>{"Calls tasks Incoming Call Tasks: [There are no incoming calls]"});
    size_t chats = 0;
    for (const std::string& line : console.LogLines()) {
        chats += line.rfind("Chat tab ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(chats, 3u) << console.Diagnostics();
    const std::string shot = guitest::OutputFolder() + "/visitor-panes-calls-accepted.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    Exit(console);
}

// The title column of the incoming calls' rows, in their order; the rows shown selected.
std::vector<std::string> CallTitles(const std::vector<std::string>& panes) {
    std::vector<std::string> titles;
    for (const std::string& row : Shown::Starting(panes, "Calls ")) {
        const std::vector<std::string> cells = Cells(row);
        if (cells.size() == chat::CSiteCallsModel::kColumns) {
            titles.push_back(cells[chat::CSiteCallsModel::kColTitle]);
        }
    }
    return titles;
}

TEST_F(VisitorPanesRoad, AcceptCallTakesTheVisitorTheAgentChoseWhileOtherRowsGo) {
    ConsoleProcess console(Home("anna", "pw 1"), "anna");
    StartSignedIn(console, 1);
    if (HasFatalFailure()) {
        return;
    }
    Shown shown(console);
    std::vector<std::unique_ptr<ScriptedVisitor>> visitors;
    FourVisitorsOnPageB(41, shown, visitors);
    if (HasFatalFailure()) {
        return;
    }
    // One after the other, so that the rows stand in this order.
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(Has(visitors[i]->OpenChat(Page("b.html")), "oflsvy"));
        ASSERT_TRUE(
            shown.WaitForPanesLine("Panes tab 2 Incoming Calls (" + std::to_string(i + 1) + ")"))
            << Shown::Text(shown.Panes()) << console.Diagnostics();
    }
    ASSERT_EQ(CallTitles(shown.Panes()),
              (std::vector<std::string>{"Page 0", "Page 1", "Page 2", "Page 3"}));

    // The first request accepted: its row goes, and the next visitor's row does not become the
    // chosen one.
    ASSERT_TRUE(console.Send("calls-accept 0"));
    ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 2 Incoming Calls (3)"))
        << Shown::Text(shown.Panes());
    std::vector<std::string> panes = shown.Panes();
    EXPECT_EQ(CallTitles(panes), (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
    EXPECT_TRUE(Shown::Starting(panes, "Calls selected").empty()) << Shown::Text(panes);
    EXPECT_EQ(Shown::Starting(panes, "Calls tasks "),
              std::vector<std::string>{
                  "Calls tasks Incoming Call Tasks: [Please select an incoming call]"})
        << Shown::Text(panes);

    // The agent chooses "Page 2"; "Page 1" leaves before her: the choice stays with "Page 2",
    // and "Accept call" accepts her, not the visitor who moved into her place.
    ASSERT_TRUE(console.Send("calls-select 1"));
    ASSERT_TRUE(shown.WaitForPanesLine("Calls selected 1")) << Shown::Text(shown.Panes());
    visitors[1]->LeaveChat();
    ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 2 Incoming Calls (2)"))
        << Shown::Text(shown.Panes()) << m_server->Log();
    panes = shown.Panes();
    EXPECT_EQ(CallTitles(panes), (std::vector<std::string>{"Page 2", "Page 3"}));
    EXPECT_EQ(Shown::Starting(panes, "Calls selected"),
              std::vector<std::string>{"Calls selected 0"})
        << Shown::Text(panes);
    ASSERT_TRUE(console.Send("calls-task " + std::to_string(chat::kCallsAccept)));
    ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 2 Incoming Calls (1)"))
        << Shown::Text(shown.Panes()) << console.Diagnostics();
    panes = shown.Panes();
    EXPECT_EQ(CallTitles(panes), std::vector<std::string>{"Page 3"}) << Shown::Text(panes);
    EXPECT_TRUE(Shown::Starting(panes, "Calls selected").empty()) << Shown::Text(panes);
    EXPECT_FALSE(
        console.HasLine("Calls task " + std::to_string(chat::kCallsAccept) + " not shown"));
    Exit(console);
}

// The server forgets a silent visitor soon: the scripted pages poll every 5 seconds.
class VisitorPanesLeavingRoad : public VisitorPanesRoad {
protected:
    void SetUp() override {
        m_extraIni = "VisitorSilenceSeconds=15\n";
        VisitorPanesRoad::SetUp();
    }
};

TEST_F(VisitorPanesLeavingRoad, ThePanesFollowNextResponseAndLetAVisitorWhoLeftGo) {
    ConsoleProcess console(Home("anna", "pw 1"), "anna");
    StartSignedIn(console, 1);
    if (HasFatalFailure()) {
        return;
    }
    Shown shown(console);
    auto browsing = std::make_unique<ScriptedVisitor>("127.0.0.51", m_gatewayPort);
    ScriptedVisitor asking("127.0.0.52", m_gatewayPort);
    ASSERT_NE(browsing->See("Blue widgets", Page("blue.html"), ""), -1);
    ASSERT_NE(asking.See("Your cart", Page("cart.html"), ""), -1);
    ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 0 Visitors (2)")) << Shown::Text(shown.Panes());
    ASSERT_FALSE(Has(asking.OpenChat(Page("cart.html")), "oflsvy"));
    ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 2 Incoming Calls (1)"))
        << Shown::Text(shown.Panes());
    const auto detailsShowing = [&](const std::string& text) {
        return shown.WaitForDetails([&](const std::string& line) {
            return line.rfind("Details Visitor Details ", 0) == 0 && Has(line, text);
        });
    };

    // The browsing visitor chosen; Next Response chooses the one who waits for an answer, and
    // the details view comes with her.
    ASSERT_TRUE(console.Send("panes-select " + browsing->Key()));
    ASSERT_FALSE(detailsShowing("127.0.0.51").empty()) << Shown::Text(shown.Details());
    ASSERT_TRUE(console.Send("command 32788"));
    EXPECT_TRUE(shown.WaitForPanesLine("Visitors tasks Visitor Tasks: [Accept chat request]"))
        << Shown::Text(shown.Panes());
    const std::string next = detailsShowing("127.0.0.52");
    EXPECT_FALSE(next.empty()) << Shown::Text(shown.Details());
    EXPECT_FALSE(Has(next, "127.0.0.51")) << next;

    // The browsing visitor chosen again, and she leaves the site: nobody is chosen, and neither
    // the task panel nor the details view goes on showing her.
    ASSERT_TRUE(console.Send("panes-select " + browsing->Key()));
    ASSERT_FALSE(detailsShowing("127.0.0.51").empty()) << Shown::Text(shown.Details());
    ASSERT_TRUE(
        shown.WaitForPanesLine("Visitors tasks Visitor Tasks: [Invite visitor to chat] "
                               "[Open a chat window]"))
        << Shown::Text(shown.Panes());
    browsing.reset();
    ASSERT_TRUE(shown.WaitForPanesLine("Panes tab 0 Visitors (1)"))
        << Shown::Text(shown.Panes()) << m_server->Log();
    const std::vector<std::string> panes = shown.Panes();
    EXPECT_EQ(Shown::Starting(panes, "Visitors tasks "),
              std::vector<std::string>{
                  "Visitors tasks Visitor Tasks: [A visitor is not currently selected]"})
        << Shown::Text(panes);
    EXPECT_TRUE(Shown::Starting(panes, "Visitors selected").empty()) << Shown::Text(panes);
    const std::string cleared = detailsShowing("A visitor is not selected");
    EXPECT_FALSE(cleared.empty()) << Shown::Text(shown.Details());
    EXPECT_FALSE(Has(cleared, "127.0.0.51")) << cleared;
    ASSERT_TRUE(console.Sync());
    const std::string shot = guitest::OutputFolder() + "/visitor-panes-visitor-left.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    Exit(console);
}

TEST_F(VisitorPanesRoad, ASecondAgentComesChangesItsStatusAndGoesAndTheWidthsStay) {
    const std::string annaHome = Home("anna", "pw 1");
    ConsoleProcess anna(annaHome, "anna");
    StartSignedIn(anna, 1);
    if (HasFatalFailure()) {
        return;
    }
    Shown shown(anna);
    EXPECT_TRUE(shown.WaitForPanesLine("Panes tab 1 Agents")) << Shown::Text(shown.Panes());
    EXPECT_TRUE(
        shown.WaitForPanesLine("Agents tasks Agent Tasks: [There are no other agents online]"));

    ConsoleProcess bob(Home("bob", "pw 2"), "bob");
    StartSignedIn(bob, 2);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(shown.WaitForPanesLine("Panes tab 1 Agents (1)"))
        << Shown::Text(shown.Panes()) << anna.Diagnostics();
    EXPECT_TRUE(shown.WaitForPanesLine("Agents 0 | Bob (Available)")) << Shown::Text(shown.Panes());
    ASSERT_TRUE(bob.Send("command 32793"));  // Away
    EXPECT_TRUE(shown.WaitForPanesLine("Agents 0 | Bob (Away)")) << Shown::Text(shown.Panes());
    ASSERT_TRUE(anna.Send("panes-tab 1"));
    ASSERT_TRUE(anna.Sync());
    const std::string shot = guitest::OutputFolder() + "/visitor-panes-agents.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    Exit(bob);
    EXPECT_TRUE(shown.WaitForPanesLine("Panes tab 1 Agents")) << Shown::Text(shown.Panes());
    EXPECT_TRUE(shown.WaitUntilNoPanesLine("Agents 0 "));

    // A first close keeps the default widths in their exact form (those the titles fit in as
    // given, VisitorPanesFrame checks them); a start reads them back.
    Exit(anna);
    const std::string defaults = Settings(annaHome).GetText("VisitorListCtrl", "");
    EXPECT_EQ(defaults.rfind("23,20,90,", 0), 0u) << defaults;
    EXPECT_EQ(std::count(defaults.begin(), defaults.end(), ','), 11) << defaults;
    size_t at = 0;
    for (int column = 0; column < 3; ++column) {
        at = defaults.find(',', at) + 1;
    }
    const std::string rest = defaults.substr(at);
    Settings(annaHome).SetText("VisitorListCtrl", "23,20,150,");
    ConsoleProcess again(annaHome, "anna-again");
    StartSignedIn(again, 1);
    if (HasFatalFailure()) {
        return;
    }
    Shown shownAgain(again);
    EXPECT_FALSE(shownAgain
                     .WaitForPanes([&rest](const std::string& line) {
                         return line == "Visitors widths 23,20,150," + rest;
                     })
                     .empty())
        << Shown::Text(shownAgain.Panes());
    Exit(again);
    EXPECT_EQ(Settings(annaHome).GetText("VisitorListCtrl", ""), "23,20,150," + rest);
}

}  // namespace
