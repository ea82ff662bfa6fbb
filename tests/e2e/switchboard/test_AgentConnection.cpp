// Agent consoles against the real server binary: sign-in, presence, relays and the requests an
// agent sends to the server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "common/Encoding.h"
#include "common/PasswordHash.h"
#include "common/ProtocolMessage.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/ServerProcess.h"

using agenttest::Received;
using agenttest::ScriptedAgent;

namespace {

// Gives each test its own server process, temporary directory and database, so sign-in failures,
// blocked addresses and visitors from one test cannot affect the next. Alice and Bob belong to
// SITEA and Carol to SITEB, which lets a test check both what colleagues share and what must stay
// inside a site.
class AgentServer : public ::testing::Test {
protected:
    void SetUp() override {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        // The consoles switch to a secure connection during sign-in, so the test's own side has to
        // trust this certificate before the first of them connects.
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        const std::string dir = m_server->Dir();
        m_connection = servertest::MakeDatabase(dir, "SITEA");
        m_db = std::make_unique<CSqlServerDL>(qm::FromUtf8(m_connection));
        ASSERT_TRUE(m_db->Execute(u"INSERT INTO Sites (Name) VALUES ('SITEB')"));
        // The name has a space and a non-ASCII letter, and the password has a plus, a space and a
        // percent sign, so every sign-in of Alice also exercises the encoding of both.
        AddAgent("SITEA", "alice", u"Alice \u00c5", "secret+1 %");
        AddAgent("SITEA", "bob", u"Bob", "bobpw");
        AddAgent("SITEB", "carol", u"Carol", "carolpw");
        ASSERT_TRUE(m_db->Execute(
            u"INSERT INTO Departments (Name, SiteID) SELECT 'Sales', ID FROM Sites WHERE "
            u"Name = 'SITEA'"));
        ASSERT_TRUE(m_db->Execute(
            u"INSERT INTO Departments (Name, SiteID) SELECT 'Billing', ID FROM Sites WHERE "
            u"Name = 'SITEA'"));
        // Puts Alice in both departments of her site, because the join is on the site alone. Bob
        // stays in none, which the agent counts rely on. The users and departments must be
        // inserted before this, or the SELECT finds nothing to link.
        ASSERT_TRUE(m_db->Execute(
            u"INSERT INTO UserDepartments (UserID, DepartmentID) SELECT u.ID, d.ID FROM Users u, "
            u"Departments d WHERE u.UserName = 'alice' AND d.SiteID = u.SiteID"));
        // Started last, when the sites, agents and departments are already in the database. A port
        // of 0 means the server did not come up.
        m_port = m_server->StartForAgents(m_connection, cert.cert, cert.key);
        ASSERT_NE(m_port, 0) << m_server->Log();
    }

    void AddAgent(const std::string& site, const std::string& user, const std::u16string& name,
                  const std::string& password) {
        ASSERT_TRUE(servertest::AddTestAgent(*m_db, site, user, name, password));
    }

    // Connects without signing in, for tests that speak the protocol themselves. A failed
    // connection is recorded as a test failure, but the object is still returned, so callers need
    // no null check.
    std::unique_ptr<ScriptedAgent> Agent() {
        auto agent = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(agent->Connect(m_port));
        return agent;
    }

    // Goes through sign-in and the first presence change, after which colleagues see the agent and
    // the visitor queries count it.
    std::unique_ptr<ScriptedAgent> Registered(const std::string& agentId,
                                              const std::string& password) {
        auto agent = Agent();
        EXPECT_TRUE(agent->SignInAndRegister(agentId, password)) << m_server->Log();
        return agent;
    }

    // Waits for the line.
    static bool GetsLine(ScriptedAgent& agent, const std::string& line, int timeoutMs = 10000) {
        return agent.WaitForLine(line, timeoutMs);
    }

    // The server has handled every line the console sent before: it answers a PNG in turn.
    static bool Sync(ScriptedAgent& agent) {
        // Works as a barrier for this one connection. It says nothing about lines sent on other
        // connections, so a test with several senders has to sync each of them.
        return agent.SendTokens({"PNG"}) && GetsLine(agent, "QNG\r\n");
    }

    // No line or frame starting with the prefix has reached the console. What the server wrote
    // to it before answering its PNG has arrived by then, so the check covers everything the
    // lines handled before caused: sync the consoles whose lines could have sent it first.
    static bool Never(ScriptedAgent& agent, const std::string& prefix) {
        // The wait of 0 ms looks only at what has already arrived, which is enough after the Sync.
        // An item that an earlier wait returned is not found again, so a test can first take an
        // expected "MSG" and then check that no second one came.
        Received r;
        return Sync(agent) &&
               !agent.WaitFor([&](const Received& item) { return item.line.rfind(prefix, 0) == 0; },
                              r, 0);
    }

    // One visitor request through the server's pipe, as the gateway sends it.
    std::string Ask(const std::string& request) { return m_server->Ask(request); }

    // Asks until the reply is the expected one (or the time is up); the last reply.
    std::string AskUntil(const std::string& request, const std::string& expected,
                         int timeoutMs = 10000) {
        // Uses the steady clock, so a change of the system time cannot shorten or lengthen the
        // wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Asks once before looking at the clock, so there is a reply to return even with a timeout
        // of 0. After a timeout the caller gets the last wrong reply, which then shows in the
        // failed expectation.
        std::string reply = Ask(request);
        while (reply != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reply = Ask(request);
        }
        return reply;
    }

    // The visitor opens a chat (its page id qmsuid) that the agent answers, so that the agent
    // is the chat's and its notices reach the visitor.
    void AnsweredChat(ScriptedAgent& agent, const std::string& agentId, const std::string& key,
                      const std::string& qmsuid) {
        // Three steps that need this order: the visitor is announced to the site, opens a chat,
        // and the agent answers it. The site is fixed to SITEA, so the agent must be one of that
        // site.
        ASSERT_EQ(Ask("VTCC 2 " + key + " REMOTE_ADDR=10.0.0.8&gid=sitea&url=http%3a%2f%2fshop"),
                  "VTU_R 2 2\r\n");
        ASSERT_FALSE(
            Ask("TXP 2 " + key + " DN=Zoe&gid=sitea&sid=" + key + "&qmsuid=" + qmsuid).empty());
        // The chatter's id is built from the page id and the site, so the page id "U1" gives
        // "~U1@SITEA".
        ASSERT_TRUE(agent.SendMessage(
            "SVR", Request("application/x-call-answer", {{"VisitorKey", key},
                                                         {"UID", agentId},
                                                         {"ChatterID", "~" + qmsuid + "@SITEA"}})));
        // Returns only once the server has handled the answer, so that a notice sent next already
        // finds the chat in the agent's hands.
        ASSERT_TRUE(Sync(agent));
    }

    static CProtocolMessage Request(const std::string& type,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& body = std::string()) {
        return agenttest::MakeMessage(type, headers, body);
    }

    std::unique_ptr<servertest::ServerProcess> m_server;
    // The test's own database connection, beside the server's. It is declared after the server
    // process and is therefore destroyed before it.
    std::unique_ptr<CSqlServerDL> m_db;
    std::string m_connection;
    int m_port = 0;
};

const std::string kAliceBase64 = qm::Base64EncodeWide(u"Alice \u00c5");
const std::string kBobBase64 = qm::Base64EncodeWide(u"Bob");

// Walks through one complete sign-in and the requests that follow it. The number in each reply
// repeats the one in the request it answers, so a skipped or additional step shows up as a wrong
// number.
TEST_F(AgentServer, SignInDialogueByteForByte) {
    auto alice = Agent();
    bool signedIn = false;
    std::vector<std::string> lines = alice->SignIn("ALICE@SITEA", "secret+1 %", &signedIn);
    ASSERT_EQ(lines.size(), 5u) << m_server->Log();
    EXPECT_EQ(lines[0], "VER 1 2\r\n");
    EXPECT_EQ(lines[1], "CVR 2 AGENT 4.0.0.0\r\n");
    // The last token is the challenge that the console's digest is made from. It is checked by its
    // length alone: 36 characters between the fixed start and the line end.
    ASSERT_EQ(lines[2].size(), std::string("USR 3 RSH QMA \r\n").size() + 36);
    EXPECT_EQ(lines[2].rfind("USR 3 RSH QMA ", 0), 0u);
    // By the time the dialogue is over the connection must have switched to the secure form, which
    // the credentials depend on.
    EXPECT_TRUE(alice->Connection().IsSecure());
    EXPECT_EQ(lines[3], "USR 4 REG OK\r\n");
    EXPECT_EQ(lines[4], "USR 5 AUTHED " + kAliceBase64 + "\r\n");
    EXPECT_TRUE(signedIn);

    ASSERT_TRUE(alice->SendTokens({"EXT", "6", "ALICE@SITEA"}));
    Received info;
    ASSERT_TRUE(alice->WaitForMessage("application/x-extrainfo", info));
    CProtocolMessage message = info.Message();
    EXPECT_EQ(message.GetHeader("UID"), "ALICE@SITEA");
    EXPECT_EQ(message.GetHeader("QTSharedHash"), "");
    // Billing comes before Sales although Sales was inserted first, so the list does not follow
    // the order of insertion.
    EXPECT_EQ(message.GetBody(),
              qm::Base64EncodeWide(u"Billing") + "," + qm::Base64EncodeWide(u"Sales"));

    // A change of presence brings no line back to an agent who is alone on the site: the next line
    // read below must already be the answer to "XFR".
    ASSERT_TRUE(alice->SendTokens({"CHG", "7", "NLN", "1"}));
    ASSERT_TRUE(alice->SendTokens({"XFR", "8", "RS"}));
    std::string xfr = alice->NextLine();
    EXPECT_EQ(xfr.rfind("XFR 8 RS 127.0.0.1:" + std::to_string(m_port) + " V1 ", 0), 0u) << xfr;
    // The address and "V1" are followed by a token of 32 characters. Only its length is checked.
    EXPECT_EQ(xfr.size(),
              ("XFR 8 RS 127.0.0.1:" + std::to_string(m_port) + " V1 \r\n").size() + 32);
    ASSERT_TRUE(alice->SendTokens({"PNG"}));
    // The answer to "PNG" being the very next line proves that the server sent nothing else in
    // between.
    EXPECT_EQ(alice->NextLine(), "QNG\r\n");
    // Alone on the site: no presence of anybody else.
    EXPECT_EQ(alice->Bytes().find("ILN"), std::string::npos);
}

// Runs each refusal on a connection of its own. A wrong password is answered with 919 and the
// number of the request, while a step taken out of order closes the connection without any reply.
// The first three blocks use up the three failures that go without a wait.
TEST_F(AgentServer, RefusedSignIns) {
    {
        // Wrong password.
        auto agent = Agent();
        std::vector<std::string> lines = agent->SignIn("ALICE@SITEA", "wrong");
        // The refusal takes the place of the "AUTHED" line, so the dialogue still has five lines:
        // a wrong password is noticed only in the last step.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[4], "919 5\r\n");
        EXPECT_TRUE(agent->WaitForClose());
    }
    {
        // Another agent's password, and a user that differs from the identified one.
        auto agent = Agent();
        std::vector<std::string> lines = agent->SignIn("BOB@SITEA", "secret+1 %");
        EXPECT_EQ(lines.back(), "919 5\r\n");
    }
    {
        // A user of another site.
        auto agent = Agent();
        // Carol's name and password are right and only the site is wrong, so this fails unless the
        // server looks users up within the site that was named.
        std::vector<std::string> lines = agent->SignIn("CAROL@SITEA", "carolpw");
        EXPECT_EQ(lines.back(), "919 5\r\n");
    }
    {
        // Credentials in plain text, before any challenge.
        auto agent = Agent();
        agent->SendTokens({"VER", "1", "AGENT", "QM05", "CVR1"});
        EXPECT_EQ(agent->NextLine(), "VER 1 2\r\n");
        agent->SendTokens({"USR", "2", "QMA", "S", "ALICE@SITEA", qm::UrlEncode("secret+1 %")});
        EXPECT_TRUE(agent->WaitForClose());
        // The version reply is everything the server ever sent: it neither reports an error nor
        // tells whether the password was right.
        EXPECT_EQ(agent->Bytes(), "VER 1 2\r\n");
    }
    {
        // A digest in plain text, before the switch.
        auto agent = Agent();
        agent->SendTokens({"VER", "1", "AGENT", "QM05", "CVR1"});
        EXPECT_EQ(agent->NextLine(), "VER 1 2\r\n");
        // No challenge has been handed out yet, so the digest is made from an empty one. The
        // server must not accept that as a match.
        agent->SendTokens({"USR", "2", "RSH", "REC", qm::SaltedMd5Hex(""), "ALICE@SITEA", "x"});
        EXPECT_TRUE(agent->WaitForClose());
        EXPECT_EQ(agent->Bytes(), "VER 1 2\r\n");
    }
    {
        // A signed-in connection cannot take on another identity with a second digest.
        auto agent = Agent();
        bool signedIn = false;
        std::vector<std::string> lines = agent->SignIn("ALICE@SITEA", "secret+1 %", &signedIn);
        ASSERT_TRUE(signedIn);
        // Takes the challenge of this very connection from the third line of the dialogue. The
        // second digest is therefore correct for it, and the close can only come from the attempt
        // itself and not from a wrong digest.
        std::vector<std::string> challenge = qm::Tokenize(qm::TrimCopy(lines[2]));
        agent->SendTokens(
            {"USR", "6", "RSH", "REC", qm::SaltedMd5Hex(challenge.back()), "CAROL@SITEB", "x"});
        EXPECT_TRUE(agent->WaitForClose());
    }
    {
        // Presence before sign-in.
        auto agent = Agent();
        agent->SendTokens({"VER", "1", "AGENT", "QM05", "CVR1"});
        EXPECT_EQ(agent->NextLine(), "VER 1 2\r\n");
        // The connection has agreed on a version but has no identity, so there is no agent whose
        // presence could change.
        agent->SendTokens({"CHG", "2", "NLN", "1"});
        EXPECT_TRUE(agent->WaitForClose());
    }
}

// Follows the growing delay through the server's log rather than by measuring time, which keeps
// the test independent of the machine's speed. After three free failures the waits are 250 ms, 500
// ms and then a second.
TEST_F(AgentServer, FailedSignInsAreLoggedWithoutThePasswordAndSlowedDown) {
    // Three failures from one address are free: an unknown agent and two wrong passwords.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"NOBODY@SITEA", "guess-1-Zq"},
        {"ALICE@SITEA", "guess-2-Zq"},
        {"ALICE@SITEA", "guess-3-Zq"}};
    for (const auto& [id, password] : failures) {
        auto agent = Agent();
        // An unknown agent gets the same reply as a wrong password, so a console cannot tell the
        // two cases apart.
        EXPECT_EQ(agent->SignIn(id, password).back(), "919 5\r\n") << id;
        ASSERT_TRUE(m_server->WaitForLog("WARNING: Failed sign-in of " + id + " from 127.0.0.1\n"))
            << m_server->Log();
    }
    // The next attempts from that address wait before they are checked, longer each time.
    for (const char* wait : {"250", "500"}) {
        auto agent = Agent();
        // Attempts four and five use the same wrong password, so the longer wait of the second
        // comes from the number of failures alone.
        EXPECT_EQ(agent->SignIn("ALICE@SITEA", "guess-4-Zq").back(), "919 5\r\n");
        EXPECT_TRUE(m_server->WaitForLog(
            "WARNING: Failed sign-in of ALICE@SITEA from 127.0.0.1 after a wait of " +
            std::string(wait) + " ms\n"))
            << m_server->Log();
    }
    // A console that goes away while its attempt waits (a second) ends the wait: nothing is
    // checked.
    {
        // The console lives only in this block. SendCredentials returns without waiting for the
        // verdict, and the end of the block closes the connection while the server is still
        // holding the attempt back.
        auto leaving = Agent();
        std::vector<std::string> lines;
        ASSERT_TRUE(leaving->SendCredentials("ALICE@SITEA", "guess-5-Zq", lines));
    }
    EXPECT_TRUE(m_server->WaitForLog(
        "WARNING: Failed sign-in of ALICE@SITEA from 127.0.0.1: closed while waiting\n"))
        << m_server->Log();
    // The right password still signs in, after its wait.
    auto right = Agent();
    // A wait delays the check but does not lock the agent out: the right password is accepted even
    // after this row of failures.
    bool signedIn = false;
    right->SignIn("ALICE@SITEA", "secret+1 %", &signedIn);
    EXPECT_TRUE(signedIn) << m_server->Log();

    const std::string log = m_server->Log();
    // Every wrong password above begins with "guess-", so one search covers them all, and "secret"
    // is the start of the right one. The log is read after the last sign-in, so the successful
    // attempt is covered too.
    EXPECT_EQ(log.find("guess-"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// An agent must not count as online between "EXT" and its first "CHG". If the server kept an entry
// from that time, visitors would be told that somebody is there when nobody is.
TEST_F(AgentServer, AConsoleThatLeavesBeforeItsFirstChangeLeavesNoAgentBehind) {
    // Encoded twice, as Base64 for the name and then escaped for the request, because Base64 can
    // contain a plus, a slash and an equals sign.
    const std::string sales = qm::UrlEncode(qm::Base64EncodeWide(u"Sales"));
    // The console goes away right after "EXT".
    ASSERT_TRUE(Agent()->SignInWithExtraInfo("ALICE@SITEA", "secret+1 %")) << m_server->Log();
    // The server notices the closed connection in its own time, so the first query is repeated
    // until the counts are zero. The two queries after it can then ask just once.
    EXPECT_EQ(AskUntil("SOL2 2 SITEA", "SOL_R 2 0 0 0\r\n"), "SOL_R 2 0 0 0\r\n");
    EXPECT_EQ(Ask("SOL 2 SITEA"), "SOL_R 2 0 0 0\r\n");
    EXPECT_EQ(Ask("SOL2 2 SITEA " + sales), "SOL_R 2 0 0 0\r\n");

    // Registered, the agent counts, with the departments its "EXT" read.
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    // The last of the three counts is for the named department. Alice is in Sales, so she raises
    // it as well as the other two.
    EXPECT_EQ(Ask("SOL2 2 SITEA " + sales), "SOL_R 2 1 1 1\r\n");
}

// The counterpart of the test before: the end of a console that never registered must not take
// away the entry of the same agent's registered one.
TEST_F(AgentServer, ALiveAgentKeepsItsEntryWhenAnotherConsoleOfItLeavesUnregistered) {
    const std::string sales = qm::UrlEncode(qm::Base64EncodeWide(u"Sales"));
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    ASSERT_EQ(Ask("SOL2 2 SITEA " + sales), "SOL_R 2 1 1 1\r\n");
    // A second console of Alice goes away right after "EXT".
    ASSERT_TRUE(Agent()->SignInWithExtraInfo("ALICE@SITEA", "secret+1 %")) << m_server->Log();
    // Another agent that signs in afterwards still meets Alice, and so do visitors.
    auto bob = Registered("BOB@SITEA", "bobpw");
    // The 7 is the number of Bob's own "CHG". An agent who was there first is listed in answer to
    // it.
    EXPECT_TRUE(GetsLine(*bob, "ILN 7 NLN ALICE@SITEA 1 " + kAliceBase64 + "\r\n")) << bob->Bytes();
    // Both agents are counted, but only Alice is in Sales, hence 2, 2 and 1.
    EXPECT_EQ(Ask("SOL2 2 SITEA " + sales), "SOL_R 2 2 2 1\r\n");
    // A second sign-in alone does not push out the first console. That happens when the second one
    // registers, as SecondSignInReplacesTheFirst shows.
    EXPECT_FALSE(alice->Closed());
}

// Follows Bob through joining, a change of state and leaving, as seen by a colleague and by an
// agent of another site. The newcomer gets "ILN" for those already present, while they get "JOI"
// and "NLN" for the newcomer.
TEST_F(AgentServer, PresenceReachesTheSiteOnly) {
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    auto carol = Registered("CAROL@SITEB", "carolpw");
    auto bob = Agent();
    ASSERT_TRUE(bob->SignInAndRegister("BOB@SITEA", "bobpw", "AWY"));
    EXPECT_TRUE(GetsLine(*bob, "ILN 7 NLN ALICE@SITEA 1 " + kAliceBase64 + "\r\n")) << bob->Bytes();
    EXPECT_TRUE(GetsLine(*alice, "JOI BOB@SITEA " + kBobBase64 + "\r\n")) << alice->Bytes();
    EXPECT_TRUE(GetsLine(*alice, "NLN AWY BOB@SITEA\r\n"));

    // A state the server has no special handling for is passed on as it stands.
    bob->SendTokens({"CHG", bob->NextId(), "XYZ", "1"});
    EXPECT_TRUE(GetsLine(*alice, "NLN XYZ BOB@SITEA\r\n"));

    // Destroying the console closes its connection without any sign-off, and the colleagues must
    // still be told.
    bob.reset();
    EXPECT_TRUE(GetsLine(*alice, "FLN BOB@SITEA\r\n"));
    EXPECT_TRUE(Never(*carol, "JOI"));
    // Searches everything Carol ever received, not just the presence lines, for the names of the
    // other site's agents.
    for (const Received& r : carol->Log()) {
        EXPECT_EQ(r.line.find("BOB"), std::string::npos) << r.line;
        EXPECT_EQ(r.line.find("ALICE"), std::string::npos) << r.line;
    }
}

// Each agent has one registered console, and the newest wins. The old one is told why with "OUT
// OTH" and closed, and its end must not look to colleagues as if the agent had left.
TEST_F(AgentServer, SecondSignInReplacesTheFirst) {
    auto bob = Registered("BOB@SITEA", "bobpw");
    auto first = Registered("ALICE@SITEA", "secret+1 %");
    // Waiting for this line makes sure that the first console is registered before the second one
    // takes its place.
    ASSERT_TRUE(GetsLine(*bob, "JOI ALICE@SITEA " + kAliceBase64 + "\r\n"));
    auto second = Registered("ALICE@SITEA", "secret+1 %");
    EXPECT_TRUE(GetsLine(*first, "OUT OTH\r\n")) << first->Bytes();
    EXPECT_TRUE(first->WaitForClose());
    EXPECT_TRUE(GetsLine(*second, "ILN 7 NLN BOB@SITEA 1 " + kBobBase64 + "\r\n"));
    // Dropping the old console's object now gives a late sign-off every chance to show up before
    // the check on Bob's side.
    first.reset();
    EXPECT_TRUE(Never(*bob, "FLN"));

    // The second connection is still the one that relays reach.
    ASSERT_TRUE(bob->SendFrame("ALICE@SITEA", "hello"));
    Received r;
    ASSERT_TRUE(second->WaitFor([](const Received& item) { return item.frame; }, r));
    // The 5 is the length of "hello". The receiver needs it to know where the payload ends, as no
    // line end follows.
    EXPECT_EQ(r.line, "MSG BOB@SITEA DN 5\r\n");
    EXPECT_EQ(r.payload, "hello");
}

// Checks both ways to address a frame, "ALL" and an agent's id, and that neither reaches over to
// another site.
TEST_F(AgentServer, RelaysStayInsideTheSite) {
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    auto bob = Registered("BOB@SITEA", "bobpw");
    auto carol = Registered("CAROL@SITEB", "carolpw");
    // Bob's presence line shows that he is registered, so the frame to "ALL" cannot be sent too
    // early to reach him.
    ASSERT_TRUE(GetsLine(*alice, "NLN NLN BOB@SITEA\r\n"));

    const std::string payload = "Content-Type: text/plain\r\n\r\nhi all";
    ASSERT_TRUE(alice->SendFrame("ALL", payload));
    Received r;
    ASSERT_TRUE(bob->WaitFor([](const Received& item) { return item.frame; }, r));
    // The length counts the payload's bytes, here 24 for the header, 4 for the two line ends and 6
    // for the text, 34 in all.
    EXPECT_EQ(r.line, "MSG ALICE@SITEA DN " + std::to_string(payload.size()) + "\r\n");
    EXPECT_EQ(r.payload, payload);

    // Another site's agent is reachable neither through the site nor by name.
    ASSERT_TRUE(alice->SendFrame("CAROL@SITEB", "psst"));
    ASSERT_TRUE(carol->SendFrame("ALL", "carol's"));
    // The senders are synced first. Their frames have then been handled, and whatever was relayed
    // would have been written ahead of the answers to the "PNG" that Never sends.
    ASSERT_TRUE(Sync(*alice) && Sync(*carol));
    EXPECT_TRUE(Never(*carol, "MSG"));
    EXPECT_TRUE(Never(*alice, "MSG"));
    EXPECT_TRUE(Never(*bob, "MSG"));

    // A frame line of six tokens ends the connection, and is not relayed.
    ASSERT_TRUE(bob->SendRaw("MSG 9 N 2 ALL more\r\nhi"));
    EXPECT_TRUE(bob->WaitForClose());
    EXPECT_TRUE(Never(*alice, "MSG"));
}

// Covers three kinds of stored data and the password change on two connections. Refused writes and
// reads are dropped without a reply and leave the connection open, while a refused password change
// is answered with a failure message.
TEST_F(AgentServer, QuickTextsAndPasswordChange) {
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    auto bob = Registered("BOB@SITEA", "bobpw");

    CProtocolMessage put;
    put.SetHeader("Content-Type", "application/x-putdata");
    put.SetHeader("DataType", "3");
    // With "Notify" set, the digest and the data type are passed on to the site's other agents,
    // who can tell from "DCHG D1 3" that the shared texts have changed. The writer itself gets no
    // such line.
    put.SetHeader("Digest", "D1");
    put.SetHeader("Notify", "1");
    put.SetBody("shared \xc3\xa5 texts");
    ASSERT_TRUE(alice->SendMessage("SVR", put));
    EXPECT_TRUE(GetsLine(*bob, "DCHG D1 3\r\n"));
    EXPECT_TRUE(Never(*alice, "DCHG"));

    // Bob may not write Alice's own texts nor the site settings.
    for (const auto& [type, sub] : std::vector<std::pair<std::string, std::string>>{
             {"4", "ALICE@SITEA"}, {"1", ""}, {"4", ""}}) {
        CProtocolMessage bad;
        bad.SetHeader("Content-Type", "application/x-putdata");
        bad.SetHeader("DataType", type);
        bad.SetHeader("SubType", sub);
        bad.SetHeader("Digest", "BAD");
        // Asks for a notice on purpose: a write that was wrongly accepted would show up at Alice's
        // console as "DCHG BAD".
        bad.SetHeader("Notify", "1");
        bad.SetBody("x");
        ASSERT_TRUE(bob->SendMessage("SVR", bad));
    }
    // The answer to this also shows that the three refusals did not end Bob's connection.
    ASSERT_TRUE(Sync(*bob));
    EXPECT_TRUE(Never(*alice, "DCHG"));

    CProtocolMessage get;
    get.SetHeader("Content-Type", "application/x-getdata");
    get.SetHeader("DataType", "3");
    get.SetHeader("UID", "BOB@SITEA");
    ASSERT_TRUE(bob->SendMessage("SVR", get));
    Received r;
    ASSERT_TRUE(bob->WaitForMessage("application/x-getdata-r", r));
    // The last 11 characters are the 9 of "BOB@SITEA" and the line end, so the reply names the
    // agent it is meant for as its last token.
    EXPECT_EQ(r.line.substr(r.line.size() - 11), "BOB@SITEA\r\n");
    // Alice wrote the text and Bob reads it, so data of type 3 belongs to the site and not to one
    // agent. The two bytes of the non-ASCII letter must come back unchanged.
    EXPECT_EQ(r.Message().GetBody(), "shared \xc3\xa5 texts");
    EXPECT_EQ(r.Message().GetHeader("DataType"), "3");

    // Another agent's personal texts are not given out.
    get.SetHeader("DataType", "4");
    get.SetHeader("SecondID", "ALICE@SITEA");
    ASSERT_TRUE(bob->SendMessage("SVR", get));
    // Never syncs first, so the request has been handled when the check is made: the server sends
    // neither the texts nor an error.
    EXPECT_TRUE(Never(*bob, "MSG"));

    // Password change: another agent's id and an empty password are refused.
    for (const auto& [uid, pwd] : std::vector<std::pair<std::string, std::u16string>>{
             {"ALICE@SITEA", u"stolen"}, {"BOB@SITEA", u""}}) {
        CProtocolMessage change;
        change.SetHeader("Content-Type", "application/x-change-pwd");
        change.SetHeader("UID", uid);
        change.SetHeader("PWD", qm::Base64EncodeWide(pwd));
        ASSERT_TRUE(bob->SendMessage("SVR", change));
        // Both refusals arrive on the same connection, which stays usable for the valid change
        // that follows.
        ASSERT_TRUE(bob->WaitForMessage("application/change-pwd-failure", r)) << uid;
    }
    CProtocolMessage change;
    change.SetHeader("Content-Type", "application/x-change-pwd");
    change.SetHeader("UID", "BOB@SITEA");
    change.SetHeader("PWD", qm::Base64EncodeWide(u"n\u00e9w pw+%"));
    ASSERT_TRUE(bob->SendMessage("SVR", change));
    // Allows a full minute, because the new password goes through PBKDF2, which is slow by design.
    ASSERT_TRUE(bob->WaitForMessage("application/x-qmsystemmessage", r, 60000));
    EXPECT_EQ(r.Message().GetHeader("Arg1"), "Your password has been changed");
    EXPECT_EQ(r.Message().GetHeader("Type"), "4");
    // Hashed with the server's rounds.
    std::u16string stored;
    // Reads the column directly, as the protocol never shows the stored form. Its start names the
    // method and the number of rounds.
    ASSERT_TRUE(m_db->QueryValue(u"SELECT Password FROM Users WHERE UserName = 'bob'", {}, stored));
    EXPECT_EQ(qm::ToUtf8(stored).rfind(
                  "pbkdf2-sha256$" + std::to_string(servertest::kTestHashIterations) + "$", 0),
              0u)
        << qm::ToUtf8(stored);

    // The changed password signs in through the console's escaped form; the old one does not.
    auto again = Agent();
    bool signedIn = false;
    // The same password as in the change above, here in UTF-8 and there in UTF-16. Both must lead
    // to the same hash, accented letter, space, plus and percent sign included.
    again->SignIn("BOB@SITEA", "n\xc3\xa9w pw+%", &signedIn);
    EXPECT_TRUE(signedIn) << m_server->Log();
    auto old = Agent();
    EXPECT_EQ(old->SignIn("BOB@SITEA", "bobpw").back(), "919 5\r\n");
}

// Takes one visitor of SITEA through information requests, an answered chat and a second answer,
// with Carol of SITEB trying the same steps. For her the visitor counts as offline, and trying to
// answer its chat costs her the connection.
TEST_F(AgentServer, VisitorRequestsActOnlyOnTheSitesVisitors) {
    // The gateway's form of the site name is in lower case while the agents use "SITEA", so this
    // also depends on names being matched without regard to case.
    ASSERT_EQ(Ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=sitea&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    ASSERT_FALSE(Ask("TXP 2 K1 DN=Zoe&gid=sitea&sid=K1&qmsuid=U1").empty());
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    auto carol = Registered("CAROL@SITEB", "carolpw");
    Received r;

    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("application/x-visitorinforequest", {{"Visitor-Key", "K1"}})));
    ASSERT_TRUE(alice->WaitForMessage("application/x-qmvtinfo", r));
    CProtocolMessage info = r.Message();
    EXPECT_EQ(info.GetHeader("Key"), "K1");
    EXPECT_NE(info.GetHeader("CurrentPageMap").find("REMOTE_ADDR=10.0.0.7"), std::string::npos);

    ASSERT_TRUE(alice->SendMessage("SVR", Request("application/x-visitorinforequest-cmp",
                                                  {{"Visitor-Key", "K1"}, {"AllPages", "1"}})));
    ASSERT_TRUE(alice->WaitForMessage("application/x-qmvtinfo-cmp", r));
    std::optional<std::string> text = qm::UncompressBase64(r.Message().GetBody());
    ASSERT_TRUE(text.has_value());
    // "DataLen" gives the size of the text after unpacking, not the length of the Base64 body that
    // is sent.
    EXPECT_EQ(r.Message().GetHeader("DataLen"), std::to_string(text->size()));
    EXPECT_NE(text->find("Content-Type: application/x-qmvtinfo\r\n"), std::string::npos);

    // For another site's agent the visitor does not exist, and its chat cannot be answered.
    ASSERT_TRUE(carol->SendMessage(
        "SVR", Request("application/x-visitorinforequest", {{"Visitor-Key", "K1"}})));
    ASSERT_TRUE(carol->WaitForMessage("application/x-qmvtoffline", r));
    EXPECT_EQ(r.Message().GetHeader("Key"), "K1");
    ASSERT_TRUE(carol->SendMessage(
        "SVR",
        Request("application/x-call-answer",
                {{"VisitorKey", "K1"}, {"UID", "CAROL@SITEB"}, {"ChatterID", "~U1@SITEA"}})));
    ASSERT_TRUE(carol->WaitForMessage("application/x-visitor_chat_state", r));
    // She names herself correctly, so the refusal is due to the visitor's site alone. State 0 is
    // sent before the connection is closed.
    EXPECT_EQ(r.Message().GetHeader("State"), "0");
    EXPECT_TRUE(carol->WaitForClose());

    CProtocolMessage answer =
        Request("application/x-call-answer", {{"VisitorKey", "K1"},
                                              {"UID", "ALICE@SITEA"},
                                              {"ChatterID", "~U1@SITEA"},
                                              {"DisplayName", qm::Base64EncodeWide(u"Alice")}});
    ASSERT_TRUE(alice->SendMessage("SVR", answer));
    ASSERT_TRUE(alice->WaitForMessage("application/x-qmvsc", r)) << alice->Bytes();
    EXPECT_EQ(r.Message().GetHeader("State"), "6");
    auto bob = Registered("BOB@SITEA", "bobpw");
    // Only the agent's id changes, so the second answer names the same chat, which is now Alice's.
    // Bob is told so and then disconnected.
    answer.SetHeader("UID", "BOB@SITEA");
    ASSERT_TRUE(bob->SendMessage("SVR", answer));
    ASSERT_TRUE(bob->WaitForMessage("text/x-alreadyanswered", r));
    EXPECT_EQ(r.line.substr(r.line.size() - 11), "BOB@SITEA\r\n");
    EXPECT_TRUE(bob->WaitForClose());

    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("text/html64", {{"VisitorKey", "K1"}, {"ChatterID", "~U1@SITEA"}},
                       qm::Base64EncodeWide(u"<p>How can I help?</p>"))));
    ASSERT_TRUE(alice->SendTokens({"PNG"}));
    EXPECT_TRUE(GetsLine(*alice, "QNG\r\n"));
    // The "QNG" and the open connection show that Alice, whose chat it is, may write into it.
    EXPECT_FALSE(alice->Closed());

    // The refusal of another site's agent changes nothing and tells nobody.
    auto carol2 = Registered("CAROL@SITEB", "carolpw");
    // Needs a new console, because the refused answer closed Carol's first one.
    carol2->SendTokens({"VSC", carol2->NextId(), "K1", "9"});
    ASSERT_TRUE(Sync(*carol2));
    // Carol was synced just before, so a change of state that had been let through would have
    // reached Alice by now.
    EXPECT_TRUE(Never(*alice, "MSG"));
    // A key that belongs to no visitor does not end the connection, and the notice still comes
    // back to the agent who sent it.
    alice->SendTokens({"VSC", alice->NextId(), "NOBODY", "9"});
    ASSERT_TRUE(alice->WaitForMessage("application/x-qmvsc", r));
    EXPECT_EQ(r.Message().GetHeader("State"), "9");
}

TEST_F(AgentServer, BlockingAndHistory) {
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    Received r;
    // The reply is 1 for a new block, 2 when the address is already blocked and 3 when the address
    // or the type cannot be read. The second row repeats the first to get the 2.
    for (const auto& [ip, type, expected] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"10.0.0.7", "2", "1"},
             {"10.0.0.7", "2", "2"},
             {"not an address", "2", "3"},
             {"10.0.0.8", "x", "3"},
         }) {
        ASSERT_TRUE(alice->SendMessage(
            "SVR", Request("application/x-block-visitor",
                           {{"UID", "ALICE@SITEA"}, {"Type", type}, {"IP", ip}})));
        ASSERT_TRUE(alice->WaitForMessage("application/x-block-visitor-rep", r));
        EXPECT_EQ(r.Message().GetHeader("Succeeded"), expected) << ip << " " << type;
    }
    std::u16string count;
    ASSERT_TRUE(
        m_db->QueryValue(u"SELECT COUNT(*) FROM BlockedIPs WHERE IPStart = 117440522 AND "
                         u"Description = 'Blocked by user ALICE'",
                         {}, count));
    EXPECT_EQ(count, u"1");
    // A new visitor from the blocked address is not announced; one from another address is.
    EXPECT_EQ(Ask("VTCC 2 KBLOCKED REMOTE_ADDR=10.0.0.7&gid=sitea&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    EXPECT_EQ(Ask("VTCC 2 KFREE REMOTE_ADDR=10.0.0.9&gid=sitea&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    ASSERT_TRUE(alice->WaitForMessage("application/x-qmvtnf", r));
    // The blocked visitor asked first. Had it been announced, its key would have come up here in
    // place of "KFREE".
    EXPECT_EQ(r.Message().GetHeader("Key"), "KFREE");

    // Chats of the visitor's address and key; another visitor's chat without an address stays
    // out; host names cannot add markup.
    ASSERT_TRUE(m_db->Execute(
        u"INSERT INTO ChatSessions (Transcript, Agents, TimeCalled, TimeEnded, SiteName, "
        u"IPAddress, HostName, VisitorKey) VALUES "
        u"('<b>first</b>', 'ALICE', '2026-01-01 10:00:00', '2026-01-01 10:05:00', 'SITEA', "
        u"'', '<b>host</b>', 'K9'), "
        u"('<p>other</p>', 'BOB', '2026-01-02 10:00:00', '', 'SITEA', '', 'h', 'K8'), "
        u"('<p>elsewhere</p>', 'CAROL', '2026-01-03 10:00:00', '', 'SITEB', '', 'h', 'K9')"));
    // The key "K9" exists on both sites in the rows above, so the history must be limited by the
    // site as well as by the key.
    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("application/x-get-visitor-history", {{"VisitorKey", "K9"}})));
    ASSERT_TRUE(alice->WaitForMessage("application/x-get-visitor-history_r", r));
    std::optional<std::string> page = qm::UncompressBase64(r.Message().GetBody());
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(r.Message().GetHeader("DataLen"), std::to_string(page->size()));
    EXPECT_NE(page->find("<title>History</title>"), std::string::npos);
    // The transcript is markup already and goes into the page as it is, while the host name is
    // text and has to be escaped.
    EXPECT_NE(page->find("<b>first</b>"), std::string::npos);
    EXPECT_NE(page->find("&lt;b&gt;host&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(page->find("divTranscript1"), std::string::npos);
    EXPECT_EQ(page->find("other"), std::string::npos);
    EXPECT_EQ(page->find("elsewhere"), std::string::npos);
    // The last 14 characters are the two closing tags of 7 characters each, so the page was not
    // cut off.
    EXPECT_EQ(page->substr(page->size() - 14), "</body></html>");

    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("application/x-get-visitor-history", {{"VisitorKey", "NOBODY"}})));
    ASSERT_TRUE(alice->WaitForMessage("application/x-get-visitor-history_r", r));
    page = qm::UncompressBase64(r.Message().GetBody());
    ASSERT_TRUE(page.has_value());
    // An empty history still gives a complete page with a notice, not an empty body or no reply.
    EXPECT_NE(page->find("<br /><center><p>No history information was found</p></center>"
                         "</body></html>"),
              std::string::npos);
}

// Applets are the visitor pages' own connections. They announce themselves with "VJCL" and
// register under a visitor key, and one applet at a time holds a key. The test moves the keys
// between applets and checks who gets the typing notices.
TEST_F(AgentServer, AppletsReceiveTheStateLinesOfTheirKeyOnly) {
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    AnsweredChat(*alice, "ALICE@SITEA", "K1", "U1");
    AnsweredChat(*alice, "ALICE@SITEA", "K2", "U2");
    auto typing = [&](const std::string& key) {
        // A failed assertion leaves only this lambda and not the test, which then fails at the
        // next expected line.
        ASSERT_TRUE(alice->SendMessage("SVR", Request("text/x-qmagenttyping", {{"SID", key}})));
    };
    auto applet = [&](const std::string& key) {
        auto connection = Agent();
        connection->SendTokens({"VER", "1", "VJCL"});
        // An applet is answered with version 1, where an agent's console gets 2.
        EXPECT_EQ(connection->NextLine(), "VER 1 1\r\n");
        connection->SendTokens({"USR", "2", key, "0"});
        EXPECT_EQ(connection->NextLine(), "USR 2\r\n");
        return connection;
    };
    auto first = applet("K1");
    typing("K1");
    EXPECT_EQ(first->NextLine(), "VSC 1 4\r\n");

    // A second applet of the key takes over; the first one's end leaves it registered.
    auto second = applet("K1");
    // The older applet goes away after the newer one took the key. Its end must remove only its
    // own registration, or the next notice would reach nobody.
    first.reset();
    typing("K1");
    EXPECT_EQ(second->NextLine(), "VSC 1 4\r\n");

    // Registering again under another key leaves the old key.
    second->SendTokens({"USR", "3", "K2", "0"});
    EXPECT_EQ(second->NextLine(), "USR 3\r\n");
    // State lines do not name their key, so a notice for K1 and one for K2 look the same. The test
    // therefore sends both and expects exactly one: a second line would be read in place of the
    // "QNG" below.
    typing("K1");
    typing("K2");
    EXPECT_EQ(second->NextLine(), "VSC 1 4\r\n");
    // Nothing for K1 came before the answer to a later PNG.
    second->SendTokens({"PNG"});
    EXPECT_EQ(second->NextLine(), "QNG\r\n");
    // The last token is missing here, and a registration that is too short ends the connection.
    second->SendTokens({"USR", "4", "K3"});
    EXPECT_TRUE(second->WaitForClose());
}

// A key that is in use can be taken over only from the address that registered it. The test before
// shows that this works for two applets of one address.
TEST_F(AgentServer, AnAppletOfAnotherAddressCannotTakeOverAKey) {
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    AnsweredChat(*alice, "ALICE@SITEA", "K1", "U1");
    auto applet = [&](const std::string& from) {
        auto connection = std::make_unique<ScriptedAgent>();
        // Sets the local address of the connection, which is what the server sees as the source.
        // Both addresses used here are on the loopback network.
        EXPECT_TRUE(connection->ConnectFrom(m_port, from));
        connection->SendTokens({"VER", "1", "VJCL"});
        EXPECT_EQ(connection->NextLine(), "VER 1 1\r\n");
        return connection;
    };
    auto page = applet("127.0.0.1");
    page->SendTokens({"USR", "2", "K1", "0"});
    ASSERT_EQ(page->NextLine(), "USR 2\r\n");
    // Another visitor's page names the same key: closed without a reply.
    auto other = applet("127.0.0.2");
    other->SendTokens({"USR", "2", "K1", "0"});
    EXPECT_TRUE(other->WaitForClose());
    EXPECT_EQ(other->Bytes(), "VER 1 1\r\n");
    ASSERT_TRUE(alice->SendMessage("SVR", Request("text/x-qmagenttyping", {{"SID", "K1"}})));
    // The refused attempt has not disturbed the first applet, which still gets the notices for its
    // key.
    EXPECT_EQ(page->NextLine(), "VSC 1 4\r\n");
}

// The chat is opened but never answered, so the agent turns down a waiting visitor. The same event
// is worded differently for each side.
TEST_F(AgentServer, RefusingAChatEndsItForTheVisitorAndTellsTheSite) {
    ASSERT_EQ(Ask("VTCC 2 K5 REMOTE_ADDR=10.0.0.9&gid=sitea&url=http%3a%2f%2fshop%2fb"),
              "VTU_R 2 2\r\n");
    ASSERT_FALSE(Ask("TXP 2 K5 DN=Max&gid=sitea&sid=K5&qmsuid=U5").empty());
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    auto bob = Registered("BOB@SITEA", "bobpw");
    auto applet = Agent();
    applet->SendTokens({"VER", "1", "VJCL"});
    ASSERT_EQ(applet->NextLine(), "VER 1 1\r\n");
    applet->SendTokens({"USR", "2", "K5", "0"});
    ASSERT_EQ(applet->NextLine(), "USR 2\r\n");

    alice->SendTokens({"VSC", alice->NextId(), "K5", "9"});
    // The agent sends state 9, but the applet is told 8, while colleagues get the 9 as it was
    // sent. Do not expect the same number on both sides.
    EXPECT_EQ(applet->NextLine(), "VSC 1 8\r\n");
    Received r;
    ASSERT_TRUE(bob->WaitForMessage("application/x-qmvsc", r));
    EXPECT_EQ(r.Message().GetHeader("State"), "9");
}

// Follows a visitor from an invitation to a chat with texts and a pushed page, reading each result
// the way the gateway would. Carol's attempts are mixed in and must leave no trace in what the
// visitor is shown.
TEST_F(AgentServer, InvitationsTextsAndPushedPagesReachTheSitesVisitor) {
    ASSERT_EQ(Ask("VTCC 2 K7 REMOTE_ADDR=10.0.0.3&gid=sitea&url=http%3a%2f%2fshop%2fc"),
              "VTU_R 2 2\r\n");
    auto alice = Registered("ALICE@SITEA", "secret+1 %");
    auto carol = Registered("CAROL@SITEB", "carolpw");
    Received r;

    ASSERT_TRUE(carol->SendMessage("SVR", Request("application/x-visitorengage",
                                                  {{"VisitorKey", "K7"}, {"UID", "CAROL@SITEB"}},
                                                  qm::Base64EncodeWide(u"<p>from elsewhere</p>"))));
    ASSERT_TRUE(alice->SendMessage("SVR", Request("application/x-visitorengage",
                                                  {{"VisitorKey", "K7"}, {"UID", "ALICE@SITEA"}},
                                                  qm::Base64EncodeWide(u"<b>May I help?</b>"))));
    ASSERT_TRUE(alice->WaitForMessage("application/x-qmvsc", r));
    // Inviting the visitor sets state 3, and the agent who invited is told so as well.
    EXPECT_EQ(r.Message().GetHeader("State"), "3");
    // The visitor's side fetches the invitation in the Base64 form the agent sent, and it must be
    // Alice's and not Carol's.
    EXPECT_EQ(Ask("ENGAGEMSG 2 K7 x"),
              "ENGAGEMSG_R 2 " + qm::Base64EncodeWide(u"<b>May I help?</b>") + "\r\n");

    // Online checks answer only for a visitor that is not there.
    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("application/x-IsVisitorOnline", {{"VisitorKey", "K7"}})));
    ASSERT_TRUE(carol->SendMessage(
        "SVR", Request("application/x-IsVisitorOnline", {{"VisitorKey", "K7"}})));
    ASSERT_TRUE(carol->WaitForMessage("application/x-qmvtoffline", r));
    EXPECT_EQ(r.Message().GetHeader("Key"), "K7");
    ASSERT_TRUE(Sync(*alice));
    // No reply is the answer for a visitor who is there. The Sync before makes a wait of 0 ms
    // enough to be sure of it.
    EXPECT_FALSE(alice->WaitForMessage("application/x-qmvtoffline", r, 0));

    ASSERT_FALSE(Ask("TXP 2 K7 DN=Ann&gid=sitea&sid=K7&qmsuid=U7").empty());
    ASSERT_TRUE(alice->SendMessage(
        "SVR",
        Request("application/x-call-answer",
                {{"VisitorKey", "K7"}, {"UID", "ALICE@SITEA"}, {"ChatterID", "~U7@SITEA"}})));
    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("text/html64", {{"VisitorKey", "K7"}, {"ChatterID", "~U7@SITEA"}},
                       qm::Base64EncodeWide(u"<b>Hello Ann</b>"))));
    ASSERT_TRUE(alice->SendMessage(
        "SVR", Request("text/x-urlpush", {{"VisitorKey", "K7"}, {"URL", "http://shop/d"}})));
    ASSERT_TRUE(alice->SendTokens({"PNG"}));
    // The visitor's query goes through another channel than the agent's lines, so it must wait
    // until the server has handled the text and the pushed page.
    ASSERT_TRUE(GetsLine(*alice, "QNG\r\n"));
    std::vector<std::string> reply =
        qm::Tokenize(qm::TrimCopy(Ask("VCCCTRL 2 K7 SID=K7&QMSUID=U7&GID=sitea")));
    // Guards the access to the fourth token, which holds the chat's new content in Base64.
    ASSERT_GE(reply.size(), 4u);
    const std::string shown = qm::ToUtf8(qm::Base64DecodeWide(reply[3]));
    EXPECT_NE(shown.find("<b>Hello Ann</b>"), std::string::npos) << shown;
    // A pushed page appears in the chat as a line with its address, beside the text the agent
    // wrote.
    EXPECT_NE(shown.find("Opened http://shop/d"), std::string::npos) << shown;

    // Another site's agent writes nothing into the chat and is signed out for trying.
    ASSERT_TRUE(carol->SendMessage(
        "SVR", Request("text/html64", {{"VisitorKey", "K7"}, {"ChatterID", "~U7@SITEA"}},
                       qm::Base64EncodeWide(u"<p>intruder</p>"))));
    // Carol is told the chat's state before the server closes her connection, as in a refused
    // answer. Waiting for both makes sure that her text has been dealt with before the chat is
    // read again.
    ASSERT_TRUE(carol->WaitForMessage("application/x-visitor_chat_state", r));
    EXPECT_TRUE(carol->WaitForClose());
    reply = qm::Tokenize(qm::TrimCopy(Ask("VCCCTRL 2 K7 SID=K7&QMSUID=U7&GID=sitea")));
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(qm::ToUtf8(qm::Base64DecodeWide(reply[3])).find("intruder"), std::string::npos);
}

}  // namespace
