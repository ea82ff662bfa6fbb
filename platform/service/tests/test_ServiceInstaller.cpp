/*
 * Tests the installer against a temporary unit folder and a shell script that takes the place of
 * systemctl, so no real service is touched. The script logs the arguments it is called with, and
 * the tests compare that log with the exact text expected, which fixes the order of the systemctl
 * calls as well as their number. Marker files beside the script choose which verb fails and
 * whether the service counts as running. Tests that look at a second operation clear the log after
 * the first, since the script appends to it. The last tests cover the unit text, the environment
 * variables and the program's own path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/service/ServiceInstaller.h"

using platform::service::InstallResult;
using platform::service::ServiceInstaller;
using Failure = InstallResult::Failure;

namespace {

// A file that does not exist reads as empty text, so Calls() gives "" when systemctl was not run
// at all.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary unit folder and a stand-in systemctl that writes each call's arguments into
// "calls"; a file "fail-<verb>" makes that verb fail with the file's text, a file "active" makes
// is-active answer that the service runs.
class ServiceInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/qm-service-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        unitDir_ = dir_ + "/units";
        std::filesystem::create_directories(unitDir_);
        systemctl_ = dir_ + "/systemctl";
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete on disk before it is run. It finds its folder from $0, and "$*" joins the
        // arguments with spaces into one line per call. The is-active branch comes before the fail
        // check and exits 3 for a service that is not active, so a "fail-is-active" file would
        // have no effect.
        std::ofstream(systemctl_) << "#!/bin/sh\n"
                                     "here=$(dirname \"$0\")\n"
                                     "echo \"$*\" >> \"$here/calls\"\n"
                                     "if [ \"$1\" = is-active ]; then\n"
                                     "  [ -e \"$here/active\" ] && exit 0\n"
                                     "  exit 3\n"
                                     "fi\n"
                                     "if [ -e \"$here/fail-$1\" ]; then\n"
                                     "  cat \"$here/fail-$1\" >&2\n"
                                     "  exit 1\n"
                                     "fi\n"
                                     "exit 0\n";
        ASSERT_EQ(chmod(systemctl_.c_str(), 0755), 0);
    }

    void TearDown() override { std::filesystem::remove_all(dir_); }

    ServiceInstaller Installer() const { return ServiceInstaller(unitDir_, systemctl_); }
    std::string Calls() const { return ReadAll(dir_ + "/calls"); }
    void ClearCalls() const { std::filesystem::remove(dir_ + "/calls"); }
    // With no text it leaves an empty marker, which is enough for "active", as the script only
    // tests that the file exists.
    void Make(const std::string& name, const std::string& text = "") const {
        std::ofstream(dir_ + "/" + name) << text;
    }
    std::string UnitFile() const { return unitDir_ + "/quillmere.service"; }

    std::string dir_;
    std::string unitDir_;
    std::string systemctl_;
};

TEST_F(ServiceInstallerTest, InstallWritesTheUnitAndEnablesIt) {
    InstallResult result = Installer().Install("/opt/quill mere/bin/switchboard");
    ASSERT_TRUE(result) << result.error;
    // The reload has to come before enable, and the whole log is compared, so an extra call would
    // fail the test too.
    EXPECT_EQ(Calls(), "daemon-reload\nenable quillmere.service\n");

    std::string unit = ReadAll(UnitFile());
    // The folder name holds a space: ExecStart needs quotes to keep the path one word, while
    // WorkingDirectory takes the rest of its line and is written without them.
    EXPECT_NE(unit.find("\nExecStart=\"/opt/quill mere/bin/switchboard\"\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nWorkingDirectory=/opt/quill mere/bin\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nLimitNOFILE=65536\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nDescription=Quillmere"), std::string::npos) << unit;
    EXPECT_NE(unit.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
    struct stat info {};
    ASSERT_EQ(stat(UnitFile().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(unitDir_),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ServiceInstallerTest, InstallingTwiceChangesNothing) {
    ASSERT_TRUE(Installer().Install("/opt/a/switchboard"));
    ClearCalls();
    // The second path differs from the first, so finding /opt/a in the unit afterwards proves that
    // the old file was kept and not written again.
    InstallResult again = Installer().Install("/opt/b/switchboard");
    EXPECT_FALSE(again);
    EXPECT_EQ(again.failure, Failure::AlreadyInstalled);
    EXPECT_EQ(Calls(), "");
    EXPECT_NE(ReadAll(UnitFile()).find("/opt/a/switchboard"), std::string::npos);
}

// Makes one step fail at a time and expects the unit gone afterwards, with the verb's own output
// and its exit status in the error text.
TEST_F(ServiceInstallerTest, FailingSystemctlUndoesTheInstallation) {
    struct Case {
        const char* verb;
        const char* output;
        Failure failure;
        const char* calls;
    };
    // Both rows exit with status 1, so the status alone cannot tell Other from AccessDenied. When
    // daemon-reload fails the log ends there; when enable fails, systemd has already read the
    // unit, so a second daemon-reload follows its removal.
    const Case cases[] = {
        {"daemon-reload", "Failed to reload daemon: Transport endpoint is not connected",
         Failure::Other, "daemon-reload\n"},
        {"enable", "Failed to enable unit: Access denied", Failure::AccessDenied,
         "daemon-reload\nenable quillmere.service\ndaemon-reload\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        ClearCalls();
        Make(std::string("fail-") + c.verb, c.output);
        InstallResult result = Installer().Install("/opt/q/switchboard");
        // The marker must go before the next row, or daemon-reload would still fail there and
        // enable would never be reached.
        std::filesystem::remove(dir_ + "/fail-" + c.verb);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_NE(result.error.find(c.output), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("exit status 1"), std::string::npos) << result.error;
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    }
}

TEST_F(ServiceInstallerTest, UninstallStopsDisablesAndRemoves) {
    ASSERT_TRUE(Installer().Install("/opt/q/switchboard"));
    ClearCalls();
    InstallResult result = Installer().Uninstall();
    ASSERT_TRUE(result) << result.error;
    // is-active is asked after stop because the unit may be removed only once the service has
    // really ended. Without an "active" file the script answers 3, and the removal goes on.
    EXPECT_EQ(Calls(),
              "stop quillmere.service\nis-active quillmere.service\n"
              "disable quillmere.service\ndaemon-reload\n");
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
}

TEST_F(ServiceInstallerTest, UninstallLeavesARunningServiceInstalled) {
    ASSERT_TRUE(Installer().Install("/opt/q/switchboard"));
    ClearCalls();
    // stop still succeeds here, but is-active now exits 0, so the log must end after those two
    // calls and the unit must remain.
    Make("active");
    InstallResult result = Installer().Uninstall();
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failure, Failure::StillRunning);
    EXPECT_EQ(Calls(), "stop quillmere.service\nis-active quillmere.service\n");
    EXPECT_TRUE(std::filesystem::exists(UnitFile()));
}

TEST_F(ServiceInstallerTest, UninstallFailures) {
    // Nothing is installed yet, so the answer comes without a single systemctl call.
    InstallResult none = Installer().Uninstall();
    EXPECT_EQ(none.failure, Failure::NotInstalled);
    EXPECT_EQ(Calls(), "");

    ASSERT_TRUE(Installer().Install("/opt/q/switchboard"));
    Make("fail-disable", "Failed to disable unit: Access denied");
    InstallResult denied = Installer().Uninstall();
    EXPECT_EQ(denied.failure, Failure::AccessDenied);
    // The unit outlives a failed disable, and the next step relies on that: without a unit,
    // Uninstall would report NotInstalled before trying to start the missing program.
    EXPECT_TRUE(std::filesystem::exists(UnitFile()));

    InstallResult missing = ServiceInstaller(unitDir_, dir_ + "/no-such-systemctl").Uninstall();
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("could not start"), std::string::npos) << missing.error;
}

TEST_F(ServiceInstallerTest, UnitTextCarriesOnlyPathsAUnitCanHold) {
    // One path with three special characters. In ExecStart % becomes %%, $ becomes $$ and the
    // quote gets a backslash; WorkingDirectory doubles the % too but keeps $HOME as it is, and it
    // ends at the folder that holds the program.
    std::string unit = ServiceInstaller::UnitText("/srv/100%/$HOME/a\"b");
    EXPECT_NE(unit.find("\nExecStart=\"/srv/100%%/$$HOME/a\\\"b\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWorkingDirectory=/srv/100%%/$HOME\n"), std::string::npos) << unit;
    // In turn: empty, two relative paths, a path ending in a slash and so naming no program, a
    // line break that would start a new section, and a backslash. Install must refuse them as well
    // and leave no unit behind.
    for (const char* bad : {"", "switchboard", "bin/switchboard", "/opt/q/", "/opt/q\n[Service]",
                            "/opt/q\\x/switchboard"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ServiceInstaller::UnitText(bad), "");
        EXPECT_EQ(Installer().Install(bad).failure, Failure::Other);
    }
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    // A program directly in the root has "/" as its working folder, not an empty value.
    EXPECT_NE(ServiceInstaller::UnitText("/switchboard").find("\nWorkingDirectory=/\n"),
              std::string::npos);
}

TEST_F(ServiceInstallerTest, EnvironmentNamesTheUnitFolderAndSystemctl) {
    setenv("QM_SYSTEMD_UNIT_DIR", unitDir_.c_str(), 1);
    setenv("QM_SYSTEMCTL", systemctl_.c_str(), 1);
    ServiceInstaller installer;
    // Unset before the checks, which shows that the constructor reads the variables and keeps the
    // values. It also clears the way for the defaults tested below.
    unsetenv("QM_SYSTEMD_UNIT_DIR");
    unsetenv("QM_SYSTEMCTL");
    EXPECT_EQ(installer.UnitPath(), UnitFile());
    EXPECT_EQ(installer.Systemctl(), systemctl_);
    EXPECT_EQ(ServiceInstaller().UnitPath(), "/etc/systemd/system/quillmere.service");
    EXPECT_EQ(ServiceInstaller().Systemctl(), "systemctl");
}

TEST(CurrentProgramPath, NamesThisTestProgram) {
    std::string path = platform::service::CurrentProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    // Tied to the name of the test executable; renaming that build target means changing this
    // text.
    EXPECT_EQ(std::filesystem::path(path).filename(), "service_tests");
}

}  // namespace
