// The programs behind the browser test, and the agent it plays: starts switchboard with a seeded
// SQLite database and isapihost with qmvc.so serving the gateway's static folder, then takes one
// command per line on standard input and answers each with one line on standard output.
//
// A line is words separated by tabs, each URL-encoded; the answer is "ok" or "error" followed by
// its words the same way. The first line written is "ok", the gateway's port and the site. The
// programs stop when standard input ends (or on "quit").
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/DatabaseSchema.h"
#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "common/tests/NetTestSupport.h"
#include "switchboard/tests/ServerProcess.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestDatabase.h"

namespace {

// The account is seeded from kAgentUser and kSite but signs in as kAgentId, so the three must name
// the same agent. The user is seeded in lower case and signs in in upper case.
constexpr const char* kSite = "DEMO";
constexpr const char* kAgentId = "DEMO@DEMO";
constexpr const char* kAgentUser = "demo";
constexpr const char16_t* kAgentName = u"Demo Agent";
constexpr const char* kPassword = "demo password";

using agenttest::Received;
using agenttest::ScriptedAgent;
using Words = std::vector<std::string>;

// The words are encoded and the status is not. A tab or line break inside a log or message payload
// therefore cannot split the answer or end it early.
void Answer(const std::string& status, const Words& words = {}) {
    std::string line = status;
    for (const std::string& word : words) {
        line += "\t" + qm::UrlEncode(word);
    }
    // std::endl also flushes. The test waits for this line before it sends the next command, so an
    // answer left in the buffer would stall both sides.
    std::cout << line << std::endl;
}

// The line is split before decoding, so an encoded tab stays inside its word. For "say", a tab and
// "V1" the tab is at 3, giving "say"; start becomes 4, no further tab is found, the end at 6 gives
// "V1", and start 7 ends the loop. An empty line gives one empty word.
Words ReadWords(const std::string& line) {
    Words words;
    size_t start = 0;
    while (start <= line.size()) {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            tab = line.size();
        }
        words.push_back(qm::UrlDecode(line.substr(start, tab - start)));
        start = tab + 1;
    }
    return words;
}

// Holds the running programs and up to two agent connections: m_agent, which signs in and receives
// rings and visitor messages, and m_session, which carries what the agent does in the answered
// chat.
class BrowserSystem {
public:
    // The order matters: the server needs the seeded database, qmvc.config needs the server's pipe
    // path, and the host needs the finished configuration. The first failure stops the start and
    // leaves its reason in error.
    bool Start(std::string& error) {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        // The agent connections are made from this process, so it has to trust the certificate
        // that switchboard is given below.
        if (!cert.ok || !CQMSecureConn::SetTrustedCertificate(cert.cert)) {
            error = "no test certificate";
            return false;
        }
        m_database = std::make_unique<qmtest::TestDatabase>(qm::SqlBackend::SQLite);
        m_db.SetConnectionString(m_database->WideConnection());
        // The chain stops at the first step that fails. The department insert takes the site's
        // generated ID from Sites, which holds one row at that point, so one department is made.
        if (!m_database->Ok() || !qm::CreateSchema(m_db) ||
            !m_db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {qm::FromUtf8(kSite)}) ||
            !servertest::AddTestAgent(m_db, kSite, kAgentUser, kAgentName, kPassword) ||
            !m_db.Execute(
                u"INSERT INTO Departments (Name, SiteID) SELECT 'Sales', ID FROM Sites")) {
            error = "the database could not be seeded: " + m_database->Error();
            return false;
        }
        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        // The port is 0 when the server did not start; its log then becomes part of the error.
        m_agentPort = m_server->StartForAgents(m_database->Connection(), cert.cert, cert.key);
        if (m_agentPort == 0) {
            error = "switchboard did not start: " + m_server->Log();
            return false;
        }
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before the host starts.
        std::ofstream(m_gateway.File("qmvc.config"))
            << "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n"
            << "    <add key=\"ConnectionString\" value=\"" << m_database->Connection() << "\" />\n"
            << "    <add key=\"PipePath\" value=\"" << m_server->PipePath() << "\" />\n"
            << "  </appSettings>\n</configuration>\n";
        m_host = std::make_unique<hosttest::IsapiHostProcess>(
            ISAPIHOST_BINARY, m_gateway.File("isapihost.log"), m_gateway.Path());
        // Port 0 in the listen address lets the system pick a free one, and Start returns the port
        // actually in use.
        m_port =
            m_host->Start({"--listen=127.0.0.1:0", std::string("--extension=") + QMVC_MODULE,
                           std::string("--static-folder=") + QMVC_STATIC_FOLDER, "--threads=64"});
        if (m_port == 0) {
            error = "isapihost did not start: " + m_host->Log();
            return false;
        }
        return true;
    }

    int Port() const { return m_port; }

    // Runs one command and answers it.
    void Run(const Words& words) {
        // words holds a non-empty first word, because main skips other lines. Each command gives
        // exactly one answer, since the test reads one line per command.
        const std::string& command = words[0];
        // A missing argument reads as an empty string, so a short command does not run past the
        // end of words.
        const auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
        if (command == "signin") {
            m_agent = std::make_unique<ScriptedAgent>();
            if (!m_agent->Connect(m_agentPort) ||
                !m_agent->SignInAndRegister(kAgentId, kPassword)) {
                return Answer("error", {"sign-in failed", m_server->Log()});
            }
            return Answer("ok");
        }
        if (command == "signout") {
            // The connections are closed first, then the server is asked until it has noticed, as
            // a sign-out is not instant on its side. 300 looks 100 ms apart allow about 30
            // seconds. The reply ends in a line break, so it is trimmed before the comparison.
            m_session.reset();
            m_agent.reset();
            // Until the server no longer counts the agent.
            for (int i = 0; i < 300; ++i) {
                if (qm::TrimCopy(m_server->Ask(std::string("SOL2 2 ") + kSite)) ==
                    "SOL_R 2 0 0 0") {
                    return Answer("ok");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return Answer("error", {"the agent is still counted"});
        }
        if (command == "sql") {
            // This runs on the program's own connection to the database that the server and the
            // gateway also use, so a test can change or read rows beneath them.
            if (!m_db.Execute(qm::FromUtf8(arg(1)))) {
                return Answer("error", {"statement failed"});
            }
            return Answer("ok");
        }
        if (command == "value") {
            std::u16string value;
            if (!m_db.QueryValue(qm::FromUtf8(arg(1)), {}, value)) {
                return Answer("error", {"query failed"});
            }
            return Answer("ok", {qm::ToUtf8(value)});
        }
        if (command == "log") {
            return Answer("ok", {m_server->Log(), m_host->Log()});
        }
        // The commands above work without an agent; those from here on use m_agent.
        if (!m_agent) {
            return Answer("error", {"not signed in"});
        }
        if (command == "waitmsg") {
            // The first message of the type whose header (if one is named) has the value.
            Received r;
            const std::string type = arg(1);
            const std::string header = arg(2);
            const std::string value = arg(3);
            if (!m_agent->WaitFor(
                    [&](const Received& item) {
                        // Plain protocol lines arrive through the same queue and carry no message,
                        // so they are passed over before the headers are read.
                        if (!item.frame) {
                            return false;
                        }
                        CProtocolMessage message = item.Message();
                        return message.GetHeader("Content-Type") == type &&
                               (header.empty() || message.GetHeader(header) == value);
                    },
                    r)) {
                return Answer("error", {"no " + type + " arrived"});
            }
            return Answer("ok", {r.payload});
        }
        if (command == "info") {
            const std::string key = arg(1);
            // The reply is matched by the visitor's key as well as by its type, so information
            // about another visitor arriving in between is not taken for the answer.
            m_agent->SendMessage("SVR", agenttest::MakeMessage("application/x-visitorinforequest",
                                                               {{"Visitor-Key", key}}));
            Received r;
            if (!m_agent->WaitFor(
                    [&](const Received& item) {
                        return item.frame &&
                               item.Message().GetHeader("Content-Type") ==
                                   "application/x-qmvtinfo" &&
                               item.Message().GetHeader("Key") == key;
                    },
                    r)) {
                return Answer("error", {"no visitor information"});
            }
            return Answer("ok", {r.payload});
        }
        if (command == "invite") {
            // The text travels as Base64 of its UTF-16 form. Nothing is awaited, so "ok" means
            // sent, not that the visitor has the invitation.
            m_agent->SendMessage(
                "SVR", agenttest::MakeMessage("application/x-visitorengage",
                                              {{"VisitorKey", arg(1)}, {"UID", kAgentId}},
                                              qm::Base64EncodeWide(qm::FromUtf8(arg(2)))));
            return Answer("ok");
        }
        if (command == "visitstate") {
            m_agent->SendTokens({"VSC", m_agent->NextId(), arg(1), arg(2)});
            return Answer("ok");
        }
        if (command == "answer") {
            return AnswerChat(arg(1), arg(2));
        }
        if (command == "visitortext") {
            return CollectVisitorText(arg(1), std::stoul(arg(2)));
        }
        // From here on a chat must have been answered, because these commands go out on the
        // session's own connection.
        if (!m_session) {
            return Answer("error", {"no session connection"});
        }
        // say, typing and push share the PNG exchange below. leave answers by itself, since its
        // connection is gone by then.
        if (command == "say") {
            m_session->SendMessage(
                "SVR", agenttest::MakeMessage("text/html64",
                                              {{"VisitorKey", arg(1)}, {"ChatterID", arg(2)}},
                                              qm::Base64EncodeWide(qm::FromUtf8(arg(3)))));
        } else if (command == "typing") {
            m_session->SendMessage(
                "SVR", agenttest::MakeMessage("text/x-qmagenttyping", {{"SID", arg(1)}}));
        } else if (command == "push") {
            m_session->SendMessage(
                "SVR", agenttest::MakeMessage("text/x-urlpush",
                                              {{"VisitorKey", arg(1)}, {"URL", arg(2)}}));
        } else if (command == "leave") {
            m_session->SendTokens({"OUT", "DISCONNECT"});
            // The session is dropped only after waiting for the server to close it, so the server
            // has had its chance to handle the OUT first.
            m_session->WaitForClose();
            m_session.reset();
            return Answer("ok");
        } else {
            return Answer("error", {"unknown command " + command});
        }
        // The server handles a connection's input in order: the answer to PNG means it is done.
        m_session->SendTokens({"PNG"});
        // Without this wait a test could look at the visitor's page before the server had handled
        // the message.
        if (!m_session->WaitForLine("QNG\r\n")) {
            return Answer("error", {"the session connection did not answer"});
        }
        return Answer("ok");
    }

private:
    void AnswerChat(const std::string& visitorKey, const std::string& chatKey) {
        std::string error;
        // AnswerRing gives no session when it fails and puts the reason in error. The assignment
        // drops an earlier session either way, so one chat is held at a time.
        m_session =
            agenttest::AnswerRing(*m_agent, kAgentId, kAgentName, visitorKey, chatKey, error);
        if (!m_session) {
            return Answer("error", {error});
        }
        Answer("ok");
    }

    // The visitor's messages of the chat, in the order they arrive, until they hold the number
    // of UTF-16 characters; with how many messages it took.
    void CollectVisitorText(const std::string& chatKey, size_t length) {
        // Length counts UTF-16 units, so a character outside the basic plane counts as two. For a
        // length of 10 and messages of 6 and 4, the loop runs twice and answers with the text and
        // 2. A length of 0 answers at once with no text and 0.
        std::u16string text;
        int pieces = 0;
        while (text.size() < length) {
            Received r;
            if (!m_agent->WaitFor(
                    [&](const Received& item) {
                        // UID carries the chat's key here, which keeps the text of other chats out
                        // of the sum.
                        return item.frame &&
                               item.Message().GetHeader("Content-Type") == "text/x-qmmsgbase64" &&
                               item.Message().GetHeader("UID") == chatKey;
                    },
                    r)) {
                return Answer("error", {"only " + std::to_string(text.size()) + " characters"});
            }
            text += qm::Base64DecodeWide(r.Message().GetBody());
            ++pieces;
        }
        Answer("ok", {qm::ToUtf8(text), std::to_string(pieces)});
    }

    // Members are destroyed in reverse order: the agent connections go first, then the host, its
    // folder, the server and last the database, so nothing loses what it depends on while it still
    // runs.
    std::unique_ptr<qmtest::TestDatabase> m_database;
    CSqlServerDL m_db;
    std::unique_ptr<servertest::ServerProcess> m_server;
    qmtest::TempFolder m_gateway;
    std::unique_ptr<hosttest::IsapiHostProcess> m_host;
    std::unique_ptr<ScriptedAgent> m_agent;
    std::unique_ptr<ScriptedAgent> m_session;
    int m_agentPort = 0;
    int m_port = 0;
};

}  // namespace

int main() {
    BrowserSystem system;
    std::string error;
    // On failure the first line is "error" with the reason in place of the port, and the exit code
    // is 1.
    if (!system.Start(error)) {
        Answer("error", {error});
        return 1;
    }
    Answer("ok", {std::to_string(system.Port()), kSite});
    std::string line;
    while (std::getline(std::cin, line)) {
        const Words words = ReadWords(line);
        // A blank line is skipped without an answer. ReadWords returns one empty word for it, so
        // the second test is the one that catches it.
        if (words.empty() || words[0].empty()) {
            continue;
        }
        if (words[0] == "quit") {
            // The answer goes out before the programs stop; they end when system is destroyed on
            // leaving main.
            Answer("ok");
            break;
        }
        system.Run(words);
    }
    return 0;
}
