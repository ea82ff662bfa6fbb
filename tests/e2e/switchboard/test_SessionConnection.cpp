// Chat session connections against the real server binary: who may open one, answering a
// visitor's chat, text both ways, rings, relays within a session and leaving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DatabaseSchema.h"
#include "common/Encoding.h"
#include "common/PasswordHash.h"
#include "common/ProtocolMessage.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/ServerDatabaseTest.h"
#include "tests/support/ServerProcess.h"

using agenttest::Received;
using agenttest::ScriptedAgent;

namespace {

const std::u16string kAliceText = u"Alice \u00c5";
const std::string kAliceName = qm::Base64EncodeWide(kAliceText);
const std::string kBobName = qm::Base64EncodeWide(u"Bob");

std::u16string SystemLine(const std::u16string& text) {
    return u"<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;" + text + u"</div>";
}

// The real server on each database backend.
class SessionServer : public ::testing::TestWithParam<qm::SqlBackend> {
protected:
    void SetUp() override {
        if (GetParam() == qm::SqlBackend::PostgreSQL && qmtest::PostgreSQLTestConnection().empty())
            GTEST_SKIP() << qmtest::kNoPostgreSQL;
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        const std::string dir = m_server->Dir();
        m_database = std::make_unique<qmtest::TestDatabase>(GetParam());
        ASSERT_TRUE(m_database->Ok()) << m_database->Error();
        m_connection = m_database->Connection();
        m_db = std::make_unique<CSqlServerDL>(qm::FromUtf8(m_connection));
        ASSERT_TRUE(qm::CreateSchema(*m_db));
        ASSERT_TRUE(m_db->Execute(u"INSERT INTO Sites (Name) VALUES ('SITEA'), ('SITEB')"));
        AddAgent("SITEA", "alice", kAliceText, "alicepw");
        AddAgent("SITEA", "bob", u"Bob", "bobpw");
        AddAgent("SITEB", "carol", u"Carol", "carolpw");
        AddAgent("SITEA", "dave", u"Dave", "davepw");
        m_port = m_server->StartForAgents(m_connection, cert.cert, cert.key);
        ASSERT_NE(m_port, 0) << m_server->Log();
    }

    void AddAgent(const std::string& site, const std::string& user, const std::u16string& name,
                  const std::string& password) {
        ASSERT_TRUE(servertest::AddTestAgent(*m_db, site, user, name, password));
    }

    std::unique_ptr<ScriptedAgent> Registered(const std::string& agentId,
                                              const std::string& password) {
        auto agent = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(agent->Connect(m_port));
        EXPECT_TRUE(agent->SignInAndRegister(agentId, password)) << m_server->Log();
        return agent;
    }

    // Sends the first line of a session connection; on the expected reply, switches to TLS.
    std::unique_ptr<ScriptedAgent> Session(const std::vector<std::string>& firstLine,
                                           const std::string& reply) {
        auto session = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(session->Connect(m_port));
        session->SendTokens(firstLine);
        EXPECT_EQ(session->NextLine(), reply) << m_server->Log();
        EXPECT_TRUE(session->Connection().StartTls(nullptr, false));
        return session;
    }

    // The server handles a connection's input in order: once "PNG" is answered, everything sent
    // before it has been handled.
    static void Barrier(ScriptedAgent& agent) {
        ASSERT_TRUE(agent.SendTokens({"PNG"}));
        Received r;
        ASSERT_TRUE(agent.WaitFor([](const Received& item) { return item.line == "QNG\r\n"; }, r));
    }

    static bool GetsLine(ScriptedAgent& agent, const std::string& line, int timeoutMs = 3000) {
        return agent.WaitForLine(line, timeoutMs);
    }

    std::string Ask(const std::string& request) { return m_server->Ask(request); }

    void OpenChat(const std::string& key, const std::string& qmsuid) {
        ASSERT_EQ(
            Ask("VTCC 2 " + key + " REMOTE_ADDR=10.0.0.7&gid=sitea&url=http%3a%2f%2fshop%2fa"),
            "VTU_R 2 2\r\n");
        ASSERT_FALSE(
            Ask("TXP 2 " + key + " DN=Zoe&gid=sitea&sid=" + key + "&qmsuid=" + qmsuid).empty());
    }

    // The text the visitor's chat page collects next (base64 as sent).
    std::string Control(const std::string& key, const std::string& qmsuid) {
        std::vector<std::string> tokens = qm::Tokenize(
            qm::TrimCopy(Ask("VCCCTRL 2 " + key + " gid=sitea&sid=" + key + "&qmsuid=" + qmsuid)));
        return tokens.size() >= 4 ? tokens[3] : std::string();
    }

    // A session key handed out to the agent over its sign-in connection.
    static std::string HandedOutKey(ScriptedAgent& agent) {
        const std::string id = agent.NextId();
        agent.SendTokens({"XFR", id, "RS"});
        Received r;
        if (!agent.WaitFor(
                [&](const Received& item) { return item.line.rfind("XFR " + id, 0) == 0; }, r)) {
            return std::string();
        }
        std::vector<std::string> tokens = r.Tokens();
        return tokens.size() == 6 ? tokens[5] : std::string();
    }

    static CProtocolMessage Request(const std::string& type,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& body = std::string()) {
        return agenttest::MakeMessage(type, headers, body);
    }

    // The visitor's chat agents as the site's consoles see them.
    static std::string ChatAgents(ScriptedAgent& agent, const std::string& visitorKey) {
        agent.SendMessage(
            "SVR", Request("application/x-visitorinforequest", {{"Visitor-Key", visitorKey}}));
        Received r;
        if (!agent.WaitForMessage("application/x-qmvtinfo", r)) {
            return "(no answer)";
        }
        return r.Message().GetHeader("Agents");
    }

    // Signs in and answers the ring on the chat's key with a session connection.
    std::unique_ptr<ScriptedAgent> Rung(ScriptedAgent& caller, ScriptedAgent& called,
                                        const std::string& agentId, const std::string& name,
                                        const std::string& key) {
        const std::string id = caller.NextId();
        caller.SendTokens({"CAL", id, agentId});
        EXPECT_TRUE(GetsLine(caller, "CAL " + id + " RINGING " + key + "\r\n"));
        Received r;
        EXPECT_TRUE(called.WaitFor(
            [&](const Received& item) { return item.line.rfind("RNG " + key + " ", 0) == 0; }, r));
        auto session = Session({"ANS", "4", agentId, "x", key, "y", name}, "ANS 4 OK\r\n");
        EXPECT_EQ(session->NextLine(), "IRO 4 -1 -1\r\n");
        return session;
    }

    // Alice answers the visitor K1's chat on a session of its key.
    std::unique_ptr<ScriptedAgent> AliceAnswers(const std::string& key) {
        auto session =
            Session({"USR", "1", "ALICE@SITEA", key, kAliceName}, "USR 1 OK ALICE@SITEA\r\n");
        EXPECT_TRUE(session->SendMessage(
            "SVR", Request("application/x-call-answer", {{"VisitorKey", "K1"},
                                                         {"UID", "ALICE@SITEA"},
                                                         {"ChatterID", key},
                                                         {"DisplayName", kAliceName}})));
        Barrier(*session);
        return session;
    }

    // The agent hands the visitor K1's chat to another agent of the site, as the console's
    // Transfer command does, and the other console receives the offer.
    static void OfferChat(ScriptedAgent& from, ScriptedAgent& to, const std::string& toId,
                          const std::string& chatKey) {
        ASSERT_TRUE(from.SendMessage(
            toId, Request("application/x-transferrequest", {{"Visitor-UID", chatKey},
                                                            {"VisitorKey", "K1"},
                                                            {"Agent-UID", "ALICE@SITEA"}})));
        Received r;
        ASSERT_TRUE(to.WaitForMessage("application/x-transferrequest", r));
    }

    // The whole answer of the visitor's chat page poll: code, text and pushed address.
    std::vector<std::string> Poll(const std::string& key, const std::string& qmsuid) {
        return qm::Tokenize(
            qm::TrimCopy(Ask("VCCCTRL 2 " + key + " gid=sitea&sid=" + key + "&qmsuid=" + qmsuid)));
    }

    std::u16string Query(const std::u16string& sql) {
        std::u16string value;
        EXPECT_TRUE(m_db->QueryValue(sql, {}, value));
        return value;
    }

    std::unique_ptr<servertest::ServerProcess> m_server;
    std::unique_ptr<qmtest::TestDatabase> m_database;
    std::unique_ptr<CSqlServerDL> m_db;
    std::string m_connection;
    int m_port = 0;
};

TEST_P(SessionServer, AgentAnswersTalksAndLeaves) {
    auto alice = Registered("ALICE@SITEA", "alicepw");
    OpenChat("K1", "U1");
    auto session =
        Session({"USR", "1", "ALICE@SITEA", "~U1@SITEA", kAliceName}, "USR 1 OK ALICE@SITEA\r\n");
    ASSERT_TRUE(session->SendMessage(
        "SVR", Request("application/x-call-answer", {{"VisitorKey", "K1"},
                                                     {"UID", "ALICE@SITEA"},
                                                     {"ChatterID", "~U1@SITEA"},
                                                     {"DisplayName", kAliceName}})));
    Barrier(*session);
    const std::u16string joined = SystemLine(u"Alice \u00c5 has joined the conversation");
    EXPECT_EQ(Control("K1", "U1"), qm::Base64EncodeWide(joined));

    // Agent to visitor, then visitor to agent.
    ASSERT_TRUE(session->SendMessage(
        "SVR", Request("text/html64", {{"VisitorKey", "K1"}, {"ChatterID", "~U1@SITEA"}},
                       qm::Base64EncodeWide(u"<b>How can I help?</b><br />"))));
    Barrier(*session);
    EXPECT_EQ(Control("K1", "U1"), qm::Base64EncodeWide(u"<b>How can I help?</b><br />"));
    Ask("VMSG 5 K1 gid=sitea&qmsuid=U1&qmsid=K1 " + qm::Base64EncodeWide(u"A question"));
    Received r;
    ASSERT_TRUE(alice->WaitForMessage("text/x-qmmsgbase64", r));

    // The only agent leaving ends the chat: one saved chat with the whole transcript.
    ASSERT_TRUE(session->SendTokens({"OUT", "DISCONNECT"}));
    EXPECT_TRUE(session->WaitForClose());
    ASSERT_TRUE(alice->WaitFor(
        [](const Received& item) {
            return item.frame && item.Message().GetHeader("State") == "10";
        },
        r))
        << alice->Bytes();
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM ChatSessions"), u"1");
    const std::u16string transcript = Query(u"SELECT Transcript FROM ChatSessions");
    EXPECT_NE(transcript.find(joined), std::u16string::npos);
    EXPECT_NE(transcript.find(u"<b>How can I help?</b><br />"), std::u16string::npos);
    EXPECT_NE(transcript.find(u"A question"), std::u16string::npos);
}

// A raw connection from the given local address; true when the server closed it without
// sending a byte.
bool ClosedWithoutReply(int port, const std::string& from, const std::string& line) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    bool closed = false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
        send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
        pollfd p{fd, POLLIN, 0};
        char c;
        closed = poll(&p, 1, 5000) == 1 && recv(fd, &c, 1, 0) == 0;
    }
    close(fd);
    return closed;
}

TEST_P(SessionServer, UnauthorisedFirstLinesAreClosedWithoutReply) {
    OpenChat("K1", "U1");
    auto alice = Registered("ALICE@SITEA", "alicepw");
    const std::string granted = HandedOutKey(*alice);
    ASSERT_FALSE(granted.empty());
    const std::string name = kAliceName;
    struct Case {
        const char* what;
        std::string from;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {"agent not signed in", "127.0.0.1", "USR 1 BOB@SITEA ~U1@SITEA " + kBobName},
             {"other peer address", "127.0.0.2", "USR 1 ALICE@SITEA ~U1@SITEA " + name},
             {"chat key of another site", "127.0.0.1", "USR 1 ALICE@SITEA ~U1@SITEB " + name},
             {"key never handed out", "127.0.0.1", "USR 1 ALICE@SITEA MADEUPKEY " + name},
             {"handed-out key joined, not rung", "127.0.0.1",
              "ANS 1 ALICE@SITEA x " + granted + " y " + name},
             {"another agent's handed-out key", "127.0.0.1",
              "USR 1 BOB@SITEA " + granted + " " + kBobName},
         }) {
        EXPECT_TRUE(ClosedWithoutReply(m_port, c.from, c.line + "\r\n")) << c.what;
    }
    // The same agent from its own address with the handed-out key is accepted.
    auto session = Session({"USR", "1", "ALICE@SITEA", granted, name}, "USR 1 OK ALICE@SITEA\r\n");
    Barrier(*session);
}

TEST_P(SessionServer, AVisitorChatsKeyIsTakenOnlyFromAnAgentTheChatWasGivenTo) {
    auto alice = Registered("ALICE@SITEA", "alicepw");
    OpenChat("K1", "U1");
    auto bob = Registered("BOB@SITEA", "bobpw");
    // The request rang Alice; Bob came after it, and no chat has the other key.
    EXPECT_TRUE(
        ClosedWithoutReply(m_port, "127.0.0.1", "USR 1 BOB@SITEA ~U1@SITEA " + kBobName + "\r\n"));
    EXPECT_TRUE(ClosedWithoutReply(m_port, "127.0.0.1",
                                   "ANS 1 BOB@SITEA x ~U1@SITEA SID " + kBobName + "\r\n"));
    EXPECT_TRUE(ClosedWithoutReply(m_port, "127.0.0.1",
                                   "USR 1 ALICE@SITEA ~U9@SITEA " + kAliceName + "\r\n"));
    auto a =
        Session({"USR", "1", "ALICE@SITEA", "~U1@SITEA", kAliceName}, "USR 1 OK ALICE@SITEA\r\n");
    ASSERT_TRUE(
        a->SendMessage("SVR", Request("application/x-call-answer", {{"VisitorKey", "K1"},
                                                                    {"UID", "ALICE@SITEA"},
                                                                    {"ChatterID", "~U1@SITEA"},
                                                                    {"DisplayName", kAliceName}})));
    Barrier(*a);

    // Bob learns of the chat from the visitor's information, and may then supervise it.
    EXPECT_EQ(ChatAgents(*bob, "K1"), "ALICE@SITEA");
    auto b = Session({"ANS", "2", "BOB@SITEA", "x", "~U1@SITEA", "SID", kBobName}, "ANS 2 OK\r\n");
    EXPECT_EQ(b->NextLine(), "IRO 2 -1 -1\r\n");

    // A transfer request hands the chat on only from an agent that holds it.
    AddAgent("SITEA", "erin", u"Erin", "erinpw");
    auto dave = Registered("DAVE@SITEA", "davepw");
    auto erin = Registered("ERIN@SITEA", "erinpw");
    const CProtocolMessage transfer =
        Request("application/x-transferrequest",
                {{"Visitor-UID", "~U1@SITEA"}, {"VisitorKey", "K1"}, {"Agent-UID", "ERIN@SITEA"}});
    ASSERT_TRUE(erin->SendMessage("DAVE@SITEA", transfer));
    Received r;
    ASSERT_TRUE(dave->WaitForMessage("application/x-transferrequest", r));
    EXPECT_TRUE(ClosedWithoutReply(m_port, "127.0.0.1",
                                   "ANS 1 DAVE@SITEA x ~U1@SITEA SID " + kBobName + "\r\n"));
    ASSERT_TRUE(alice->SendMessage("DAVE@SITEA", transfer));
    ASSERT_TRUE(dave->WaitFor(
        [](const Received& item) {
            return item.frame && item.line.rfind("MSG ALICE@SITEA DN", 0) == 0;
        },
        r));
    auto d = Session({"ANS", "3", "DAVE@SITEA", "x", "~U1@SITEA", "SID", kBobName}, "ANS 3 OK\r\n");
    EXPECT_EQ(d->NextLine(), "IRO 3 -1 -1\r\n");
}

TEST_P(SessionServer, RingJoinRelayAndBye) {
    auto alice = Registered("ALICE@SITEA", "alicepw");
    auto bob = Registered("BOB@SITEA", "bobpw");
    auto carol = Registered("CAROL@SITEB", "carolpw");
    const std::string key = HandedOutKey(*alice);
    ASSERT_FALSE(key.empty());
    auto a = Session({"USR", "1", "ALICE@SITEA", key, kAliceName}, "USR 1 OK ALICE@SITEA\r\n");

    // Another site's agent is never rung and cannot join with the key.
    ASSERT_TRUE(a->SendTokens({"CAL", "2", "CAROL@SITEB"}));
    EXPECT_TRUE(GetsLine(*a, "CAL 2 RINGING " + key + "\r\n"));
    Barrier(*carol);
    EXPECT_EQ(carol->Bytes().find("RNG"), std::string::npos);
    EXPECT_TRUE(
        ClosedWithoutReply(m_port, "127.0.0.1", "ANS 1 CAROL@SITEB x " + key + " y name\r\n"));

    ASSERT_TRUE(a->SendTokens({"CAL", "3", "BOB@SITEA"}));
    EXPECT_TRUE(GetsLine(*a, "CAL 3 RINGING " + key + "\r\n"));
    const std::string address = "127.0.0.1:" + std::to_string(m_port);
    EXPECT_TRUE(GetsLine(*bob, "RNG " + key + " " + address + " V1 " +
                                   qm::SaltedMd5Hex(address + "BOB@SITEA") + " ALICE@SITEA\r\n"))
        << bob->Bytes();

    auto b = Session({"ANS", "7", "BOB@SITEA", "x", key, "y", kBobName}, "ANS 7 OK\r\n");
    EXPECT_EQ(b->NextLine(), "IRO 7 -1 -1\r\n");
    EXPECT_TRUE(GetsLine(*a, "JOI BOB@SITEA " + kBobName + "\r\n"));

    // A first line again inside TLS changes nothing.
    ASSERT_TRUE(b->SendTokens({"ANS", "8", "BOB@SITEA", "x", key, "y", kBobName}));
    Barrier(*b);
    EXPECT_EQ(b->Bytes().find("ANS 8"), std::string::npos);

    // A relay reaches the other participant only.
    CProtocolMessage text = Request("text/rtf64", {}, "e1xydGYxfQ==");
    const std::string payload = text.Serialize();
    ASSERT_TRUE(a->SendMessage("ALL", text));
    Received r;
    ASSERT_TRUE(b->WaitForMessage("text/rtf64", r));
    EXPECT_EQ(r.line, "MSG ALICE@SITEA DN " + std::to_string(payload.size()) + "\r\n");
    EXPECT_EQ(r.payload, payload);
    Barrier(*alice);
    EXPECT_EQ(alice->Bytes().find("text/rtf64"), std::string::npos);

    ASSERT_TRUE(b->SendTokens({"OUT", "DISCONNECT"}));
    EXPECT_TRUE(b->WaitForClose());
    EXPECT_TRUE(GetsLine(*a, "BYE BOB@SITEA " + key + "\r\n"));
    const std::string joined = "JOI BOB@SITEA";
    EXPECT_EQ(a->Bytes().find(joined), a->Bytes().rfind(joined));

    // With nobody left, the sender learns its text went nowhere.
    // The frame takes the id after this one.
    const std::string frameId = std::to_string(std::stoi(a->NextId()) + 1);
    ASSERT_TRUE(a->SendFrame("ALL", payload));
    ASSERT_TRUE(a->WaitForMessage("application/x-msg-delivery-failure", r));
    EXPECT_EQ(r.Message().GetHeader("MsgID"), frameId);
}

TEST_P(SessionServer, SupervisorConferenceTransferAndLeaving) {
    auto alice = Registered("ALICE@SITEA", "alicepw");
    auto bob = Registered("BOB@SITEA", "bobpw");
    auto dave = Registered("DAVE@SITEA", "davepw");
    OpenChat("K1", "U1");
    const std::string key = "~U1@SITEA";
    auto a = AliceAnswers(key);
    Control("K1", "U1");

    // A supervisor joins; a join naming another agent adds nobody, nor does a silent one into a
    // chat nobody offered; a silent one into an offered chat writes nothing.
    auto b = Rung(*a, *bob, "BOB@SITEA", kBobName, key);
    for (const char* uid : {"DAVE@SITEA", "BOB@SITEA"}) {
        ASSERT_TRUE(b->SendMessage(
            "SVR",
            Request("application/x-join-call",
                    {{"VisitorKey", "K1"}, {"ChatterID", key}, {"UID", uid}, {"CallType", "5"}})));
    }
    Barrier(*b);
    EXPECT_EQ(ChatAgents(*alice, "K1"), "ALICE@SITEA");
    OfferChat(*alice, *bob, "BOB@SITEA", key);
    ASSERT_TRUE(b->SendMessage("SVR", Request("application/x-join-call", {{"VisitorKey", "K1"},
                                                                          {"ChatterID", key},
                                                                          {"UID", "BOB@SITEA"},
                                                                          {"CallType", "5"}})));
    Barrier(*b);
    EXPECT_EQ(ChatAgents(*alice, "K1"), "ALICE@SITEA,BOB@SITEA");
    EXPECT_EQ(Control("K1", "U1"), "<![CDATA[]]>");
    ASSERT_TRUE(b->SendMessage("SVR", Request("application/x-join-call", {{"VisitorKey", "K1"},
                                                                          {"ChatterID", key},
                                                                          {"UID", "BOB@SITEA"},
                                                                          {"CallType", "1"}})));
    Barrier(*b);
    EXPECT_EQ(ChatAgents(*alice, "K1"), "ALICE@SITEA,BOB@SITEA");
    EXPECT_EQ(Control("K1", "U1"),
              qm::Base64EncodeWide(SystemLine(u"Bob has joined the conversation")));

    // The answering agent leaves while the supervisor stays.
    ASSERT_TRUE(a->SendTokens({"OUT", "DISCONNECT"}));
    EXPECT_TRUE(GetsLine(*b, "BYE ALICE@SITEA " + key + "\r\n"));
    Received r;
    ASSERT_TRUE(bob->WaitFor(
        [](const Received& item) {
            return item.frame && item.Message().GetHeader("Agents") == "BOB@SITEA";
        },
        r));
    EXPECT_EQ(Control("K1", "U1"),
              qm::Base64EncodeWide(SystemLine(u"Alice \u00c5 has left the conversation")));

    // A conference participant, then the chat handed over to it.
    auto d = Rung(*b, *dave, "DAVE@SITEA", qm::Base64EncodeWide(u"Dave"), key);
    EXPECT_TRUE(GetsLine(*b, "JOI DAVE@SITEA " + qm::Base64EncodeWide(u"Dave") + "\r\n"));
    ASSERT_TRUE(d->SendMessage("SVR", Request("application/x-conferencejoin",
                                              {{"VisitorKey", "K1"}, {"ChatterID", key}})));
    Barrier(*d);
    EXPECT_EQ(ChatAgents(*bob, "K1"), "BOB@SITEA,DAVE@SITEA");
    EXPECT_EQ(Control("K1", "U1"),
              qm::Base64EncodeWide(SystemLine(u"Dave has joined the conversation")));
    // Taking the chat over needs the offer of the agent that leaves it.
    ASSERT_TRUE(d->SendMessage(
        "SVR", Request("application/x-transfercomplete",
                       {{"VisitorKey", "K1"}, {"ChatterID", key}, {"From-Agent", "BOB@SITEA"}})));
    Barrier(*d);
    EXPECT_EQ(ChatAgents(*bob, "K1"), "BOB@SITEA,DAVE@SITEA");
    EXPECT_EQ(Control("K1", "U1"), "<![CDATA[]]>");
    OfferChat(*bob, *dave, "DAVE@SITEA", key);
    ASSERT_TRUE(d->SendMessage(
        "SVR", Request("application/x-transfercomplete",
                       {{"VisitorKey", "K1"}, {"ChatterID", key}, {"From-Agent", "BOB@SITEA"}})));
    Barrier(*d);
    EXPECT_EQ(ChatAgents(*bob, "K1"), "DAVE@SITEA");
    EXPECT_EQ(Control("K1", "U1"),
              qm::Base64EncodeWide(SystemLine(u"You have been transferred to Dave")));

    // The agent handed off is no longer in the chat; the last one leaving ends it, saved once.
    ASSERT_TRUE(b->SendTokens({"OUT", "DISCONNECT"}));
    EXPECT_TRUE(GetsLine(*d, "BYE BOB@SITEA " + key + "\r\n"));
    EXPECT_EQ(ChatAgents(*dave, "K1"), "DAVE@SITEA");
    ASSERT_TRUE(d->SendTokens({"OUT", "DISCONNECT"}));
    ASSERT_TRUE(dave->WaitFor(
        [](const Received& item) {
            return item.frame && item.Message().GetHeader("State") == "10";
        },
        r));
    // An agent's session that ends late may find the chat empty too and end it a second time,
    // announced while the first end is still saving: the row is waited for.
    EXPECT_TRUE(nettest::Eventually(
        [&] { return Query(u"SELECT COUNT(*) FROM ChatSessions") != u"0"; }, 30000));
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM ChatSessions"), u"1");
    const std::u16string transcript = Query(u"SELECT Transcript FROM ChatSessions");
    for (const char16_t* text :
         {u"Bob has joined the conversation", u"Alice \u00c5 has left the conversation",
          u"Dave has joined the conversation", u"You have been transferred to Dave"}) {
        EXPECT_NE(transcript.find(text), std::u16string::npos) << qm::ToUtf8(text);
    }
}

TEST_P(SessionServer, VisitorRequestsOnTheSession) {
    auto alice = Registered("ALICE@SITEA", "alicepw");
    OpenChat("K1", "U1");
    auto a =
        Session({"USR", "1", "ALICE@SITEA", "~U1@SITEA", kAliceName}, "USR 1 OK ALICE@SITEA\r\n");
    Received r;

    // The compressed form adds the visitor's address and host where the page lacks them.
    ASSERT_TRUE(a->SendMessage(
        "SVR", Request("application/x-visitorinforequest-cmp", {{"Visitor-Key", "K1"}})));
    ASSERT_TRUE(a->WaitForMessage("application/x-qmvtinfo-cmp", r));
    std::optional<std::string> text = qm::UncompressBase64(r.Message().GetBody());
    ASSERT_TRUE(text.has_value());
    CProtocolMessage info;
    info.Parse(*text);
    const std::string page = info.GetHeader("CurrentPageMap");
    EXPECT_EQ(page.find("REMOTE_ADDR="), page.rfind("REMOTE_ADDR=")) << page;
    EXPECT_NE(page.find("REMOTE_ADDR=10.0.0.7"), std::string::npos) << page;
    EXPECT_NE(page.find("&REMOTE_HOST="), std::string::npos) << page;
    ASSERT_TRUE(a->SendMessage(
        "SVR", Request("application/x-visitorinforequest", {{"Visitor-Key", "K1"}})));
    ASSERT_TRUE(a->WaitForMessage("application/x-qmvtinfo", r));
    EXPECT_EQ(r.Message().GetHeader("CurrentPageMap").find("REMOTE_HOST="), std::string::npos);

    // Another site's visitor is unknown here.
    ASSERT_TRUE(a->SendMessage(
        "SVR", Request("application/x-IsVisitorOnline", {{"VisitorKey", "NOBODY"}})));
    ASSERT_TRUE(a->WaitForMessage("application/x-qmvtoffline", r));
    EXPECT_EQ(r.Message().GetHeader("Key"), "NOBODY");

    // Pushing a page is for the chat's agent.
    ASSERT_TRUE(a->SendMessage(
        "SVR",
        Request("application/x-call-answer",
                {{"VisitorKey", "K1"}, {"UID", "ALICE@SITEA"}, {"ChatterID", "~U1@SITEA"}})));
    ASSERT_TRUE(a->SendMessage(
        "SVR", Request("text/x-urlpush", {{"VisitorKey", "K1"}, {"URL", "http://shop/b"}})));
    ASSERT_TRUE(a->SendMessage("SVR", Request("application/x-unknown", {{"VisitorKey", "K1"}})));
    Barrier(*a);
    EXPECT_NE(qm::Base64DecodeWide(Control("K1", "U1")).find(SystemLine(u"Opened http://shop/b")),
              std::u16string::npos);

    // A MSG line of the wrong shape ends the session connection.
    ASSERT_TRUE(a->SendRaw("MSG 9 N 2 SVR extra\r\nab"));
    EXPECT_TRUE(a->WaitForClose());
}

TEST_P(SessionServer, AgentNamesAndPushedAddressesReachChatsEscapedOnce) {
    // The site's own setting texts stay markup; only the values put into them are escaped.
    ASSERT_TRUE(
        m_db->Execute(u"INSERT INTO SiteData (SiteName, Data, DataType, Digest) VALUES "
                      u"('SITEA', 'Chat refused: <i>%NAME%</i> is busy\r\n', 1, '')"));
    const std::u16string nasty = u"<script>alert(\"x\")</script> & Co";
    const std::u16string escaped = u"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; Co";
    AddAgent("SITEA", "eve", nasty, "evepw");
    auto eve = Registered("EVE@SITEA", "evepw");
    OpenChat("K1", "U1");
    OpenChat("K2", "U2");
    auto session = Session({"USR", "1", "EVE@SITEA", "~U1@SITEA", qm::Base64EncodeWide(nasty)},
                           "USR 1 OK EVE@SITEA\r\n");
    const auto shown = [&](const std::string& key, const std::string& qmsuid) {
        return qm::Base64DecodeWide(Control(key, qmsuid));
    };

    ASSERT_TRUE(session->SendMessage(
        "SVR", Request("application/x-call-answer",
                       {{"VisitorKey", "K1"}, {"UID", "EVE@SITEA"}, {"ChatterID", "~U1@SITEA"}})));
    Barrier(*session);
    const std::u16string joined = SystemLine(escaped + u" has joined the conversation");
    EXPECT_EQ(shown("K1", "U1"), joined);

    // A join on the session writes the same text; the typing notice names the agent escaped.
    ASSERT_TRUE(
        session->SendMessage("SVR", Request("application/x-conferencejoin",
                                            {{"VisitorKey", "K1"}, {"ChatterID", "~U1@SITEA"}})));
    ASSERT_TRUE(session->SendMessage("SVR", Request("text/x-qmagenttyping", {{"SID", "K1"}})));
    Barrier(*session);
    EXPECT_EQ(shown("K1", "U1"), joined);
    EXPECT_EQ(Ask("WHOSTYPING 2 K1 sitea"),
              "WHOSTYPING_R 2 " + qm::Base64EncodeWide(escaped + u" is typing") + "\r\n");

    // The page still goes to the pushed address as given.
    const std::string url = "http://shop/?a=1&b=\"<script>\"";
    ASSERT_TRUE(session->SendMessage(
        "SVR", Request("text/x-urlpush", {{"VisitorKey", "K1"}, {"URL", url}})));
    Barrier(*session);
    const std::vector<std::string> reply =
        qm::Tokenize(qm::TrimCopy(Ask("VCCCTRL 2 K1 gid=sitea&sid=K1&qmsuid=U1")));
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(qm::Base64DecodeWide(reply[3]),
              SystemLine(u"Opened http://shop/?a=1&amp;b=&quot;&lt;script&gt;&quot;"));
    EXPECT_EQ(qm::Base64DecodeBuffer(reply[4]), url);

    // The refusal of the agent connection, with the agent's name from its account.
    ASSERT_TRUE(eve->SendTokens({"VSC", eve->NextId(), "K2", "9"}));
    Barrier(*eve);
    EXPECT_EQ(shown("K2", "U2"),
              SystemLine(u"<i>" + escaped + u"</i> is busy") + u"<!-- Chat Ended -->");

    // The saved transcript and the history page the consoles show hold the escaped texts only.
    ASSERT_TRUE(session->SendTokens({"OUT", "DISCONNECT"}));
    EXPECT_TRUE(session->WaitForClose());
    Received r;
    ASSERT_TRUE(eve->WaitFor(
        [](const Received& item) {
            return item.frame && item.Message().GetHeader("State") == "10";
        },
        r));
    const std::u16string transcript =
        Query(u"SELECT Transcript FROM ChatSessions WHERE VisitorKey = 'K1'");
    EXPECT_NE(transcript.find(joined), std::u16string::npos) << qm::ToUtf8(transcript);
    EXPECT_EQ(transcript.find(u"<script>"), std::u16string::npos) << qm::ToUtf8(transcript);
    EXPECT_EQ(transcript.find(u"&amp;lt;"), std::u16string::npos) << qm::ToUtf8(transcript);
    ASSERT_TRUE(eve->SendMessage(
        "SVR", Request("application/x-get-visitor-history", {{"VisitorKey", "K1"}})));
    ASSERT_TRUE(eve->WaitForMessage("application/x-get-visitor-history_r", r));
    std::optional<std::string> page = qm::UncompressBase64(r.Message().GetBody());
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find(qm::ToUtf8(joined)), std::string::npos) << *page;
    EXPECT_EQ(page->find("<script>alert"), std::string::npos) << *page;
}

// A colleague of the same site, holding the chat's key as every agent the chat rang for does,
// neither listens unseen nor reaches the visitor, on its own connection or on a session of the
// chat's key: no line, no pushed page (but as a supervisor the chat's agents see), no typing
// notice, no silent join or take-over, no refusal and no end.
TEST_P(SessionServer, OnlyTheChatsAgentsWriteIntoIt) {
    auto alice = Registered("ALICE@SITEA", "alicepw");
    auto bob = Registered("BOB@SITEA", "bobpw");
    OpenChat("K1", "U1");
    const std::string key = "~U1@SITEA";
    // A session of the chat's key that tells the chat's agents nothing, opened while the chat
    // rings, is closed when the chat is taken; after that, none opens.
    auto listener = Session({"USR", "1", "BOB@SITEA", key, kBobName}, "USR 1 OK BOB@SITEA\r\n");
    auto a = AliceAnswers(key);
    Control("K1", "U1");
    EXPECT_TRUE(listener->WaitForClose());
    for (const std::string& first : {"USR 1 BOB@SITEA " + key + " " + kBobName,
                                     "RECONNECT 1 BOB@SITEA x " + key + " y " + kBobName}) {
        EXPECT_TRUE(ClosedWithoutReply(m_port, "127.0.0.1", first + "\r\n")) << first;
    }

    // A session Bob joins in the open, as a supervisor's: the chat's agents are told.
    auto b = Session({"ANS", "1", "BOB@SITEA", "x", key, "SID", kBobName}, "ANS 1 OK\r\n");
    EXPECT_EQ(b->NextLine(), "IRO 1 -1 -1\r\n");
    EXPECT_TRUE(GetsLine(*a, "JOI BOB@SITEA " + kBobName + "\r\n"));
    const std::string hostile = qm::Base64EncodeWide(u"<script>alert(1)</script>");
    for (ScriptedAgent* connection : {bob.get(), b.get()}) {
        ASSERT_TRUE(connection->SendMessage(
            "SVR", Request("text/html64", {{"VisitorKey", "K1"}, {"ChatterID", key}}, hostile)));
        ASSERT_TRUE(connection->SendMessage(
            "SVR", Request("text/x-qmagenttyping", {{"SID", "K1"}, {"UID", "BOB@SITEA"}})));
        Barrier(*connection);
    }
    ASSERT_TRUE(bob->SendMessage(
        "SVR", Request("text/x-urlpush", {{"VisitorKey", "K1"}, {"URL", "http://evil.test/"}})));
    ASSERT_TRUE(bob->SendTokens({"VSC", bob->NextId(), "K1", "9"}));
    Barrier(*bob);
    // Neither a silent join nor a take-over without an offer.
    ASSERT_TRUE(b->SendMessage("SVR", Request("application/x-join-call", {{"VisitorKey", "K1"},
                                                                          {"ChatterID", key},
                                                                          {"UID", "BOB@SITEA"},
                                                                          {"CallType", "5"}})));
    ASSERT_TRUE(b->SendMessage(
        "SVR", Request("application/x-transfercomplete",
                       {{"VisitorKey", "K1"}, {"ChatterID", key}, {"From-Agent", "ALICE@SITEA"}})));
    Barrier(*b);
    EXPECT_EQ(Poll("K1", "U1"),
              (std::vector<std::string>{"VCC_R", "2", "2", "<![CDATA[]]>", "<![CDATA[]]>"}));
    EXPECT_EQ(Ask("WHOSTYPING 2 K1 sitea"),
              "WHOSTYPING_R 2 " + qm::Base64EncodeWide(kAliceText + u" is typing") + "\r\n");
    EXPECT_EQ(ChatAgents(*alice, "K1"), "ALICE@SITEA");

    // The supervisor may show the visitor a page; its session's end leaves the chat going.
    ASSERT_TRUE(b->SendMessage(
        "SVR", Request("text/x-urlpush", {{"VisitorKey", "K1"}, {"URL", "http://shop/s"}})));
    Barrier(*b);
    EXPECT_EQ(Poll("K1", "U1"),
              (std::vector<std::string>{"VCC_R", "2", "1",
                                        qm::Base64EncodeWide(SystemLine(u"Opened http://shop/s")),
                                        qm::Base64EncodeString("http://shop/s")}));
    ASSERT_TRUE(b->SendTokens({"OUT", "DISCONNECT"}));
    EXPECT_TRUE(b->WaitForClose());
    EXPECT_TRUE(GetsLine(*a, "BYE BOB@SITEA " + key + "\r\n"));
    EXPECT_EQ(ChatAgents(*alice, "K1"), "ALICE@SITEA");
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM ChatSessions"), u"0");

    // The chat's own agent: the console's formatted line arrives as written, a picture from
    // elsewhere with a handler only as text.
    const std::u16string line =
        u"<font class='Agent'>Alice \u00c5: </font><font style = \"font-size: 10pt; "
        u"font-family:Arial;\" color = \"#1f2e3d\"><b>Hi</b> <i>see</i> <a target=\"_blank\" "
        u"href=\"http://shop/help?a=1&amp;b=2\">http://shop/help?a=1&amp;b=2</a> <IMG "
        u"SRC='qmimg/emoticon0.gif' ALT=':)'> &#x263a;</font><br />";
    ASSERT_TRUE(
        a->SendMessage("SVR", Request("text/html64", {{"VisitorKey", "K1"}, {"ChatterID", key}},
                                      qm::Base64EncodeWide(line))));
    ASSERT_TRUE(a->SendMessage(
        "SVR",
        Request("text/html64", {{"VisitorKey", "K1"}, {"ChatterID", key}},
                qm::Base64EncodeWide(u"<img src=\"http://evil.test/x\" onerror=\"alert(1)\">"))));
    ASSERT_TRUE(a->SendMessage(
        "SVR", Request("text/x-urlpush", {{"VisitorKey", "K1"}, {"URL", "http://shop/b"}})));
    Barrier(*a);
    const std::vector<std::string> poll = Poll("K1", "U1");
    ASSERT_EQ(poll.size(), 5u);
    EXPECT_EQ(qm::Base64DecodeWide(poll[3]),
              line +
                  u"&lt;img src=&quot;http://evil.test/x&quot; onerror=&quot;alert(1)&quot;&gt;" +
                  SystemLine(u"Opened http://shop/b"));
    EXPECT_EQ(qm::Base64DecodeBuffer(poll[4]), "http://shop/b");
}

// A transcript saved with markup of its own (by a server before lines were cleaned, or written
// into the database) shows in the agents' history view as text: no script, no outside picture, no
// refresh to elsewhere.
TEST_P(SessionServer, TheHistoryPageShowsStoredMarkupAsText) {
    auto alice = Registered("ALICE@SITEA", "alicepw");
    ASSERT_TRUE(m_db->Execute(
        u"INSERT INTO ChatSessions (Transcript, Agents, TimeCalled, TimeEnded, SiteName, "
        u"IPAddress, HostName, VisitorKey) VALUES ("
        u"'<div class=''SystemMsg''><img src=\"qmimg/ind.gif\"/>&nbsp;Bob has joined</div>"
        u"<font class=''Agent''>Bob: </font><script>document.title=''owned''</script>"
        u"<img src=\"http://evil.test/x.gif\"><meta http-equiv=\"refresh\" "
        u"content=\"0;url=http://evil.test/\"></div></td></tr></table><b>bold',"
        u"'BOB', '2026-01-01 10:00:00', '2026-01-01 10:05:00', 'SITEA', '10.0.0.9', 'h', 'K9')"));
    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("application/x-get-visitor-history", {{"VisitorKey", "K9"}})));
    Received r;
    ASSERT_TRUE(alice->WaitForMessage("application/x-get-visitor-history_r", r));
    std::optional<std::string> page = qm::UncompressBase64(r.Message().GetBody());
    ASSERT_TRUE(page.has_value());
    const std::string transcript =
        "<div class=\"mainitem\"><b>Transcript</b></div>"
        "<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;Bob has joined</div>"
        "<font class='Agent'>Bob: </font>&lt;script&gt;document.title='owned'&lt;/script&gt;"
        "&lt;img src=&quot;http://evil.test/x.gif&quot;&gt;&lt;meta http-equiv=&quot;refresh&quot; "
        "content=&quot;0;url=http://evil.test/&quot;&gt;&lt;/div&gt;&lt;/td&gt;&lt;/tr&gt;"
        "&lt;/table&gt;<b>bold</b></div></div></td></tr></table>";
    EXPECT_NE(page->find(transcript), std::string::npos) << *page;
    EXPECT_EQ(page->find("<script>document"), std::string::npos);
    EXPECT_EQ(page->find("http-equiv=\"refresh\""), std::string::npos);
}

QM_INSTANTIATE_BACKENDS(SessionServer);

}  // namespace
