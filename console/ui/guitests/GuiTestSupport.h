#pragma once
// What the windows' tests share: the real server with one agent of the site DEMO that a
// console signs in to, and the wait of GuiWait.h.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiWait.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"

namespace guitest {

// Real input through the X server (xdotool), as a user's pointer and keys give it.
inline void Xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The server started for agents, with the agent "anna" of the site DEMO; port 0 when it did
// not start (the test's assertions have said why).
struct AgentServer {
    std::unique_ptr<servertest::ServerProcess> server;
    int port = 0;
    std::string caFile;

    void Start(const std::string& password) {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        const std::string connection = servertest::MakeDatabase(server->Dir(), "DEMO");
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", password));
        port = server->StartForAgents(connection, cert.cert, cert.key);
        ASSERT_NE(port, 0) << server->Log();
        caFile = cert.cert;
    }

    // The settings of a console under home that signs in as anna at start-up.
    void SignInAtStart(const std::string& home, const std::string& password) const {
        const std::string config = home + "/.config/Quillmere";
        std::filesystem::create_directories(config);
        CSettings settings(config + "/registry.ini", config + "/secret.key");
        settings.SetPort(port);
        settings.SetServerCAFile(caFile);
        settings.SetSwitchboard("localhost");
        settings.SetAgentID("anna");
        settings.SetSiteID("demo");
        settings.SetPwd(password);
        settings.SetSavePwd(1);
        settings.SetAutoLogin(1);
        settings.SetWndToTop(0);
    }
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
}

}  // namespace guitest
