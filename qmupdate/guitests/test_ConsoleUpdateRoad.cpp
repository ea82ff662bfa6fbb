// The whole road of an update: the Quillmere program signs in to a real server that announces a
// newer console version; the console shows its notice and ends, its end starts the updater of
// its (stand-in) installation, and the updater installs the signed archive from the tests' HTTPS
// host and starts the new console.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/core/Settings.h"
#include "console/core/SocketTexts.h"
#include "console/core/UpdaterServices.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "qmupdate/guitests/UpdaterProcess.h"
#include "qmupdate/tests/UpdateServer.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"

namespace {

namespace fs = std::filesystem;

class ConsoleUpdateRoad : public updatetest::UpdateServerSuite {};

TEST_F(ConsoleUpdateRoad, TheNewerVersionNoticeStartsTheUpdaterAndEndsTheConsole) {
    ASSERT_NE(s_server, nullptr);
    updatetest::TestKeys keys;
    ASSERT_TRUE(keys.ok);
    qmtest::TempFolder folder;

    // The server announces a console version newer than this one.
    const nettest::Certificate& cert = nettest::LocalhostCertificate();
    ASSERT_TRUE(cert.ok);
    servertest::ServerProcess server(servertest::MakeTempDir());
    const std::string connection = servertest::MakeDatabase(server.Dir(), "DEMO");
    {
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", "pw 1"));
    }
    const int port =
        server.StartForAgents(connection, cert.cert, cert.key, "AgentVersion=99.0.0.0\n");
    ASSERT_NE(port, 0) << server.Log();

    // The console signs in at its start from its saved settings.
    const std::string home = folder.File("home");
    fs::create_directories(home + "/.config/Quillmere");
    {
        CSettings settings(home + "/.config/Quillmere/registry.ini",
                           home + "/.config/Quillmere/secret.key");
        settings.SetPort(port);
        settings.SetServerCAFile(cert.cert);
        settings.SetSwitchboard("localhost");
        settings.SetAgentID("anna");
        settings.SetSiteID("demo");
        settings.SetPwd("pw 1");
        settings.SetSavePwd(1);
        settings.SetAutoLogin(1);
    }

    // Its installation: the old console's files and the updater (the tests' build of it).
    const std::string install = folder.File("install");
    updatetest::MakeInstallation(install);
    ASSERT_EQ(symlink(QMUPDATE_TESTING_BINARY, (install + "/" + console::kUpdaterProgram).c_str()),
              0);
    const std::string archive = folder.File("update.zip");
    ASSERT_TRUE(updatetest::MakeGoodArchive(archive));
    ASSERT_TRUE(s_server->Publish(archive, keys.Sign(archive)));
    const std::string keyFile = folder.File("release.pub");
    ASSERT_TRUE(updatetest::WriteFile(keyFile, keys.pair.publicPem));
    const std::string mark = folder.File("started");

    guitest::ConsoleProcess console(home, "console");
    console.SetEnv("QM_MODULE_DIR", install + "/");
    console.SetEnv("QM_TEST_UPDATE_HOST", s_server->Host());
    console.SetEnv("QM_TEST_UPDATE_KEY", keyFile);
    console.SetEnv("QM_TEST_UPDATE_CA", updatetest::TestAuthority::Get().caFile);
    console.SetEnv("QM_STANDIN_MARK", mark);
    ASSERT_TRUE(console.Start()) << console.Diagnostics();

    // The notice (its text spans lines of the log), then the console ends by itself.
    const std::string notice = console::kNewerVersionText;
    ASSERT_TRUE(console.WaitForLineStarting("MessageBox " + notice.substr(0, notice.find('\n'))))
        << console.Diagnostics() << server.Log();
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Frame closed"));

    // The updater it started writes to the same log: it installs and starts the new console.
    ASSERT_TRUE(console.WaitForLine("Done")) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Status Update complete")) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Started " + install + "/Quillmere")) << console.Diagnostics();
    EXPECT_EQ(console.LineStarting("MessageBox Quillmere Update"), "") << console.Diagnostics();
    ASSERT_TRUE(updatetest::WaitUntil([&] { return !qmtest::ReadFileText(mark).empty(); }));
    EXPECT_EQ(qmtest::ReadFileText(mark), "new console started\n");
    std::string expected = updatetest::UpdatedInstallation();
    expected.insert(
        expected.find("qmupdate.version"),
        std::string(console::kUpdaterProgram) + " 0777 link " + QMUPDATE_TESTING_BINARY + "\n");
    EXPECT_EQ(qmtest::FolderSnapshot(install), expected);
}

}  // namespace
