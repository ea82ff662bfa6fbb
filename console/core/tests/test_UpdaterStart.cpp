// The server's newer-version notice ends the console, and its end starts the updater of the
// program folder, once the console's lock has gone (so that the updater need not wait); without
// the notice, or without an updater, nothing is started.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console/core/Startup.h"
#include "console/core/UpdaterServices.h"
#include "console/core/tests/HeadlessConsole.h"
#include "tests/support/TempFolder.h"

using consoletest::HeadlessConsole;

namespace {

// Notes what it starts and whether a console held the lock at that moment.
class LockWatchingSpawner : public console::IProcessSpawner {
public:
    explicit LockWatchingSpawner(std::string instanceFolder)
        : m_instanceFolder(std::move(instanceFolder)) {}
    // Starts nothing and reports success, so the tests can read back the command line that would
    // have run.
    bool Spawn(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        // The lock is asked about during the call itself, because afterwards nobody could tell
        // whether it had gone before or after the start.
        lockHeld.push_back(console::IsConsoleRunning(m_instanceFolder));
        return true;
    }
    // Entry n of both vectors belongs to the same call.
    std::vector<std::vector<std::string>> started;
    std::vector<bool> lockHeld;

private:
    std::string m_instanceFolder;
};

class UpdaterStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_options.instanceFolder = m_folder.File("run");
        std::filesystem::create_directories(m_options.instanceFolder);
        // Ends with a slash because the updater's path is made by plain concatenation.
        m_options.programFolder = m_folder.File("program") + "/";
        std::filesystem::create_directories(m_options.programFolder);
        m_updater = m_options.programFolder + console::kUpdaterProgram;
        std::ofstream(m_updater) << "#!/bin/sh\n";
        chmod(m_updater.c_str(), 0755);

        m_console = std::make_unique<HeadlessConsole>(m_ui, m_folder.File("console"));
        m_console->desktop.signInEntries = console::SignInEntries{};
        // Installed before InitInstance, so that whatever the console starts from then on is
        // recorded here.
        m_console->app.SetProcessSpawner(&m_spawner);
        console::fakes::FakeStartupWindows windows;
        bool started = false;
        m_console->Run([&] { started = m_console->app.InitInstance(windows, m_options); });
        ASSERT_TRUE(started);
        // Shows that the lock is really held while the console runs; otherwise the later false in
        // lockHeld would prove nothing.
        ASSERT_TRUE(console::IsConsoleRunning(m_options.instanceFolder));
    }

    void Exit() {
        m_console->Run([&] { m_console->app.ExitInstance(); });
    }

    console::CHeadlessUiThread m_ui;
    qmtest::TempFolder m_folder;
    console::StartupOptions m_options;
    std::string m_updater;
    // Must name the same folder as m_options.instanceFolder, and needs m_folder declared before
    // it. m_console comes last, so it is destroyed while the spawner it points to still exists.
    LockWatchingSpawner m_spawner{m_folder.File("run")};
    std::unique_ptr<HeadlessConsole> m_console;
};

TEST_F(UpdaterStart, TheNewerVersionNoticeEndsTheConsoleAndItsEndStartsTheUpdaterOnce) {
    m_console->Run([&] { m_console->frame.port->Send(console::msg::NewerVersion{}); });
    EXPECT_TRUE(HeadlessConsole::HasCall(m_console->desktop, "CloseForGood()"));
    // The notice only closes the desktop; the start waits for ExitInstance.
    EXPECT_TRUE(m_spawner.started.empty());

    Exit();
    // One start, whose argv holds the updater's path and no arguments.
    EXPECT_EQ(m_spawner.started, (std::vector<std::vector<std::string>>{{m_updater}}));
    EXPECT_EQ(m_spawner.lockHeld, (std::vector<bool>{false}));
    // A second exit must not start the updater again.
    Exit();
    EXPECT_EQ(m_spawner.started.size(), 1u);
}

TEST_F(UpdaterStart, WithoutTheNoticeOrWithoutAnUpdaterNothingStarts) {
    // Here the updater is in place but no notice has come.
    Exit();
    EXPECT_TRUE(m_spawner.started.empty());

    // Now the notice comes, but the program folder has no updater.
    std::filesystem::remove(m_updater);
    m_console->Run([&] { m_console->frame.port->Send(console::msg::NewerVersion{}); });
    Exit();
    EXPECT_TRUE(m_spawner.started.empty());
}

}  // namespace
