// The agent connection's own rules, in-process over loopback sockets.
#include <gtest/gtest.h>

#include <thread>

#include "common/PasswordHash.h"
#include "common/SqlServerDL.h"
#include "switchboard/connections/AgentCredentials.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/connections/AgentStatus.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/process/ServerSettings.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerFixtures.h"

using namespace switchboard;

namespace {

// An unknown word keeps the current status: "XYZ" at status 3 stays 3 and reads back as "BRB".
// Words are case-sensitive, so "nln" changes nothing either.
TEST(AgentStatus, WordsAndNumbers) {
    const struct {
        const char* word;
        int32_t current;
        int32_t number;
        const char* back;
    } cases[] = {
        {"NLN", 6, 1, "NLN"}, {"AWY", 1, 2, "AWY"}, {"BRB", 1, 3, "BRB"}, {"BSY", 1, 4, "BSY"},
        {"OLN", 1, 6, "OLN"}, {"XYZ", 3, 3, "BRB"}, {"nln", 2, 2, "AWY"}, {"", 6, 6, "OLN"},
    };
    for (const auto& c : cases) {
        int32_t number = StatusFromWord(c.word, c.current);
        EXPECT_EQ(number, c.number) << c.word;
        EXPECT_EQ(WordFromStatus(number), c.back) << c.word;
    }
    // A number without a word of its own, here 5 and 0, reads back as "OLN".
    EXPECT_EQ(WordFromStatus(5), "OLN");
    EXPECT_EQ(WordFromStatus(0), "OLN");
}

// A plus sign stays a plus sign, and broken escapes such as "%zz" or a final "%" are kept as they
// are. Decoding is a single pass: "%2525" becomes "%25", not "%".
TEST(AgentSignIn, PasswordTokenDecodesPercentEscapesOnly) {
    const struct {
        const char* token;
        const char* password;
    } cases[] = {
        {"plain", "plain"}, {"a%20b", "a b"},
        {"a+b", "a+b"},     {"%c3%a5%C3%A5", "\xc3\xa5\xc3\xa5"},
        {"100%", "100%"},   {"%zz%4", "%zz%4"},
        {"%2525", "%25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeSignInPassword(c.token), c.password) << c.token;
    }
}

// Both parts come back in upper case. Without an "@" the id has neither part, so "alice" gives an
// empty user rather than ALICE.
TEST(AgentIds, UserAndSiteParts) {
    EXPECT_EQ(AgentUser("alice@sitea"), "ALICE");
    EXPECT_EQ(AgentSite("alice@sitea"), "SITEA");
    EXPECT_EQ(AgentSite("alice"), "");
    EXPECT_EQ(AgentUser("alice"), "");
}

// Every way the credentials check can fail costs one password check, against the dummy hash of
// the server's rounds when there is no usable stored hash.
TEST(AgentSignIn, EveryFailureChecksThePasswordOnceAgainstARealOrTheDummyHash) {
    const std::string dir = servertest::MakeTempDir();
    const std::string connection = servertest::MakeDatabase(dir, "SITEA");
    {
        // The inner scope destroys this database object before the credential checks begin.
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "SITEA", "alice", u"Alice", "right"));
        // Inserted directly, so that the Password column holds plain text instead of a hash. The
        // right password must still fail for this user.
        ASSERT_TRUE(db.Execute(
            u"INSERT INTO Users (DisplayName, UserName, Password, SiteID) SELECT 'Clear', "
            u"'clear', 'right', ID FROM Sites WHERE Name = 'SITEA'"));
    }
    const ServerSettings saved = Settings();
    // The dummy hash depends on this number, so a check that ignored the setting would not match
    // the dummy built below.
    Settings().PasswordHashIterations = 1234;
    std::vector<std::string> checked;
    // The hook notes which stored hash was used and then runs the real check, so the results stay
    // genuine. It refers to a local vector and has to be removed before the test ends.
    SetPasswordCheckForTesting([&](const std::string& password, const std::string& stored) {
        checked.push_back(stored);
        return qm::VerifyPassword(password, stored);
    });
    const std::string dummy = qm::DummyPasswordHash(1234);
    ASSERT_EQ(dummy.rfind("pbkdf2-sha256$1234$", 0), 0u) << dummy;

    struct Case {
        const char* what;
        std::string connection, ownId, site, lineId, password, code;
        bool againstDummy;
    };
    // Code 919 covers the refusals and 911 the database failure. In the "wrong password" row the
    // line's id is "alice@x", yet the real hash is used: a differing site part in the line does
    // not lead to the dummy, while a differing user does.
    const Case cases[] = {
        {"right", connection, "alice@sitea", "SITEA", "ALICE@SITEA", "right", "", false},
        {"wrong password", connection, "alice@sitea", "SITEA", "alice@x", "wrong", "919", false},
        {"unknown agent", connection, "nobody@sitea", "SITEA", "nobody@sitea", "right", "919",
         true},
        {"another site", connection, "alice@siteb", "SITEB", "alice@siteb", "right", "919", true},
        {"user differs", connection, "bob@sitea", "SITEA", "alice@sitea", "right", "919", true},
        {"not identified", connection, "", "", "alice@sitea", "right", "919", true},
        {"password in the clear", connection, "clear@sitea", "SITEA", "clear@sitea", "right", "919",
         true},
        {"no database", "", "alice@sitea", "SITEA", "alice@sitea", "right", "911", true},
    };
    for (const Case& c : cases) {
        Settings().ConnectionString = c.connection;
        checked.clear();
        std::u16string name;
        EXPECT_EQ(CheckAgentCredentials(c.ownId, c.site, c.lineId, c.password, name), c.code)
            << c.what;
        // This has to stop the test on failure, because the next check reads the first element.
        ASSERT_EQ(checked.size(), 1u) << c.what;
        EXPECT_EQ(checked[0] == dummy, c.againstDummy) << c.what;
        // The name is filled in on success alone; a failed check leaves it empty.
        EXPECT_EQ(name, c.code.empty() ? u"Alice" : u"") << c.what;
    }
    SetPasswordCheckForTesting(nullptr);
    // Puts back the connection string and the round count, which other tests in the process share.
    Settings() = saved;
    std::filesystem::remove_all(dir);
}

// An agent connection on one end of a loopback connection, running its loop on a thread.
class AgentLoop {
public:
    // Port 0 lets the system choose a free port. The client can connect before Accept is called
    // because the listening socket queues the connection, so no second thread is needed for the
    // set-up.
    explicit AgentLoop(int idleMs) {
        m_listener.Create();
        m_listener.Listen(0);
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(m_client.Connect("127.0.0.1", m_listener.GetLocalPort(), false));
        std::unique_ptr<CQMSocketConn> accepted = m_listener.Accept();
        // Set before the thread starts, so that the loop does not read the time while it is being
        // changed.
        m_agent.SetSelectTimeoutMs(idleMs);
        // The lambda owns the socket and is mutable because it has to move it on into the agent.
        m_thread = std::thread([this, socket = std::move(accepted)]() mutable {
            m_agent.AttachAndRun(std::move(socket), true, true);
            m_agent.Close();
        });
    }
    ~AgentLoop() {
        // Closing the client ends the agent's loop; without it the join could wait for as long as
        // the idle time keeps the loop alive.
        m_client.Close();
        m_thread.join();
    }
    CQMSecureConn& Client() { return m_client; }
    CCSRAgent& Agent() { return m_agent; }

private:
    CQMSocketConn m_listener;
    CQMSecureConn m_client;
    CCSRAgent m_agent;
    std::thread m_thread;
};

// The client stays silent. The exact comparison shows that no fourth ping goes out before the
// close.
TEST(AgentKeepAlive, ThreeUnansweredPingsThenTheConnectionCloses) {
    AgentLoop loop(50);
    std::string data;
    EXPECT_TRUE(nettest::WaitForClose(loop.Client(), &data, 5000));
    EXPECT_EQ(data, "PNG\r\nPNG\r\nPNG\r\n");
}

TEST(AgentKeepAlive, AnsweredPingsKeepTheConnectionAndOtherLinesDoNot) {
    AgentLoop loop(50);
    // Six answered rounds are twice the three pings that end a silent connection, so an answer
    // must reset the count.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(nettest::ReadBytes(loop.Client(), 5), "PNG\r\n") << i;
        ASSERT_EQ(loop.Client().Send("QNG\r\n", 5), 5);
    }
    // Lines other than the answer do not count as one.
    std::string data;
    // Three pings met with another line use up the allowance just as silence does, and the close
    // follows.
    for (int i = 0; i < 3; ++i) {
        data += nettest::ReadBytes(loop.Client(), 5);
        ASSERT_EQ(loop.Client().Send("XYZ\r\n", 5), 5);
    }
    EXPECT_EQ(data, "PNG\r\nPNG\r\nPNG\r\n");
    EXPECT_TRUE(nettest::WaitForClose(loop.Client(), &data, 5000));
}

// Before sign-in a ping and a full CVR line are answered, an unknown command is ignored, and the
// commands that need a signed-in agent end the connection without a reply. Malformed CVR and USR
// lines end it as well.
TEST(AgentCommands, LinesBeforeSignIn) {
    const struct {
        const char* line;
        const char* reply;
        bool closes;
    } cases[] = {
        {"PNG\r\n", "QNG\r\n", false},
        {"CVR 3 AGENT 1.0\r\n", "CVR 3 AGENT 4.0.0.0\r\n", false},
        {"CVR\r\n", "", true},
        {"EXT 2 A@B\r\n", "", true},
        {"XFR 2 RS\r\n", "", true},
        {"VSC 2 K 9\r\n", "", true},
        {"USR 2 RSH\r\n", "", true},
        {"USR 2 XYZ GET\r\n", "", true},
        {"USR 2 QMA S A@B\r\n", "", true},
        {"USR 2 RSH REC D A@B x\r\n", "", true},
        {"MSG 2 N 2 SVR\r\nhi", "", true},
        {"HELLO 2\r\n", "", false},
    };
    for (const auto& c : cases) {
        // A fresh connection per line, as many of them close it. The idle time of a minute keeps
        // pings out of the compared bytes.
        AgentLoop loop(60000);
        const std::string line = c.line;
        ASSERT_EQ(loop.Client().Send(line.data(), static_cast<int>(line.size())),
                  static_cast<int>(line.size()));
        std::string reply = std::string(c.reply);
        if (!reply.empty()) {
            EXPECT_EQ(nettest::ReadBytes(loop.Client(), reply.size()), reply) << c.line;
        }
        std::string data;
        // For a line that should leave the connection open the wait has to run out, so it is kept
        // to 300 ms; a close gets up to five seconds.
        EXPECT_EQ(nettest::WaitForClose(loop.Client(), &data, c.closes ? 5000 : 300), c.closes)
            << c.line;
        // The expected reply has been read already, so anything here would be an extra answer.
        EXPECT_EQ(data, "") << c.line;
        EXPECT_FALSE(loop.Agent().IsSignedIn());
    }
}

}  // namespace
