#pragma once
// What the windows' tests share: the real server with one agent of the site DEMO that a
// console signs in to, and the wait of GuiWait.h.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiWait.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace guitest {

// Real input through the X server (xdotool), as a user's pointer and keys give it.
inline void Xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The two clicks of xdotool's double click are one for the toolkit only when the second comes
// within the double-click time (GTK's 400 ms); on a busy machine xdotool can wake from the pause
// between them later than that. A console whose home this was given to, before its start, takes
// two clicks within 3 s as one double click.
inline void GiveLongDoubleClicks(const std::string& home) {
    std::filesystem::create_directories(home + "/.config/gtk-3.0");
    std::ofstream(home + "/.config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-double-click-time = 3000\n";
}

// Asks the program where an item is on the screen (the control command answers a line of the
// prefix and "x y") until it says, then double-clicks there with the pointer (the console's home
// given long double clicks, above). False when it never said.
inline bool DoubleClickWhereTold(ConsoleProcess& console, const std::string& command,
                                 const std::string& prefix) {
    // The same place in two answers in a row: a window still being laid out moves between two
    // asks.
    std::string told;
    size_t answers = 0;
    bool answeredBefore = false;
    if (!qmtest::WaitUntil(
            [&] {
                console.Send(command);
                console.Sync();
                size_t count = 0;
                std::string last;
                for (const std::string& line : console.LogLines()) {
                    if (line.rfind(prefix, 0) == 0) {
                        ++count;
                        last = line;
                    }
                }
                const bool answered = count > answers;
                const bool stable = answered && answeredBefore && last == told;
                answers = count;
                answeredBefore = answered;
                told = last;
                return stable;
            },
            kWaitMs)) {
        return false;
    }
    std::istringstream at(told.substr(prefix.size()));
    int x = 0;
    int y = 0;
    at >> x >> y;
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) +
            " click --repeat 2 --delay 60 1");
    return true;
}

// The settings of a console under home that signs the agent of the site DEMO in to the server
// on the port at start-up.
inline CSettings SignInSettings(const std::string& home, int port, const std::string& caFile,
                                const std::string& agent, const std::string& password) {
    const std::string config = home + "/.config/Quillmere";
    std::filesystem::create_directories(config);
    CSettings settings(config + "/registry.ini", config + "/secret.key");
    settings.SetPort(port);
    settings.SetServerCAFile(caFile);
    settings.SetSwitchboard("localhost");
    settings.SetAgentID(agent);
    settings.SetSiteID("demo");
    settings.SetPwd(password);
    settings.SetSavePwd(1);
    settings.SetAutoLogin(1);
    settings.SetWndToTop(0);
    return settings;
}

// The server started for agents, with the agent "anna" of the site DEMO (and any more agents
// asked for, each with the same password); port 0 when it did not start (the test's assertions
// have said why).
struct AgentServer {
    std::unique_ptr<servertest::ServerProcess> server;
    int port = 0;
    std::string caFile;

    // more: user and display name of each further agent.
    void Start(const std::string& password,
               const std::vector<std::pair<std::string, std::u16string>>& more = {}) {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        const std::string connection = servertest::MakeDatabase(server->Dir(), "DEMO");
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", password));
        for (const auto& [user, name] : more) {
            ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", user, name, password));
        }
        port = server->StartForAgents(connection, cert.cert, cert.key);
        ASSERT_NE(port, 0) << server->Log();
        caFile = cert.cert;
    }

    // The settings of a console under home that signs in as the agent (anna unless told) at
    // start-up.
    void SignInAtStart(const std::string& home, const std::string& password,
                       const std::string& agent = "anna") const {
        SignInSettings(home, port, caFile, agent, password);
    }
};

// A test with a server of its own and a console home that signs in there as anna ("pw 1") at
// start-up.
class SignedInAtStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        AgentServer agents;
        agents.Start("pw 1");
        if (HasFatalFailure()) {
            return;
        }
        m_server = std::move(agents.server);
        m_home = m_folder.Path() + "/home";
        agents.SignInAtStart(m_home, "pw 1");
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::string m_home;
};

// Starts the console of SignInAtStart and, once it is signed in, has the visitor K1 (Zoe) ask
// for a chat, until the console lists the visitor's row.
inline void StartWithARequestingVisitor(ConsoleProcess& console,
                                        servertest::ServerProcess& server) {
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics() << server.Log();
    ASSERT_TRUE(server.WaitUntilAvailable("DEMO", 1)) << server.Log();
    ASSERT_EQ(server.Ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    ASSERT_FALSE(server.Ask("TXP 2 K1 DN=Zoe&gid=demo&sid=K1&qmsuid=U1").empty());
    ASSERT_TRUE(console.WaitForLine("Visitor row K1")) << console.Diagnostics();
    // The row comes with the visitor's tracking; the request, which Accept acts on, after it.
    ASSERT_TRUE(qmtest::WaitUntil(
        [&] {
            console.Send("panes-log request");
            console.Sync();
            const std::string tab = console.LastLineStarting("Panes tab 2 ");
            return tab == "Panes tab 2 Incoming Calls (1)";
        },
        kWaitMs))
        << console.Diagnostics();
}

}  // namespace guitest
