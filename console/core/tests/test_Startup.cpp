// The console's start-up and exit without a window: one console per user (a second asks the first
// to restore its window and ends), the updater's pending replacement, the command line, the
// plug-ins of the first show, the start-up's sign-in decision, and the updater that the end after
// a newer-version notice starts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/core/Startup.h"
#include "console/core/UpdaterServices.h"
#include "console/core/tests/HeadlessConsole.h"
#include "console/core/tests/ManualUi.h"
#include "tests/support/TempFolder.h"

using consoletest::HeadlessConsole;

namespace {

// Each test gets its own lock folder and program folder, so it never meets the user's real
// console. Consoles made within one test share m_options, and that shared instanceFolder is what
// makes them compete for one lock.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_options.instanceFolder = m_folder.File("run");
        std::filesystem::create_directories(m_options.instanceFolder);
        // The closing slash is needed: the tests join file names straight onto programFolder, as
        // in programFolder + "Plugins".
        m_options.programFolder = m_folder.File("program") + "/";
        std::filesystem::create_directories(m_options.programFolder);
    }

    // A console whose sign-in dialog ends without credentials: it stays up without connecting.
    std::unique_ptr<HeadlessConsole> NewConsole(const std::string& name) {
        // The name picks a folder of its own under the temporary one, so consoles that run side by
        // side do not share their files.
        auto console = std::make_unique<HeadlessConsole>(m_ui, m_folder.File(name));
        console->desktop.signInEntries = console::SignInEntries{};
        return console;
    }

    // The result leaves the task through a captured local and is read as soon as Run returns, so
    // this relies on Run waiting for the task. False means that the console must end before its
    // loop.
    bool InitInstance(HeadlessConsole& console, console::IStartupWindows& windows) {
        bool run = false;
        console.Run([&] { run = console.app.InitInstance(windows, m_options); });
        return run;
    }

    // Shared by the consoles of a test. They are locals of the test body, so they are gone before
    // the fixture destroys this thread.
    console::CHeadlessUiThread m_ui;
    qmtest::TempFolder m_folder;
    console::StartupOptions m_options;
};

TEST_F(Startup, ASecondConsoleAsksTheFirstToRestoreItsWindowAndEnds) {
    auto first = NewConsole("first");
    console::fakes::FakeStartupWindows firstWindows;
    ASSERT_TRUE(InitInstance(*first, firstWindows));
    // The whole list is compared, so the frame is created before it is shown and nothing else is
    // asked of the windows.
    EXPECT_EQ(firstWindows.Calls(),
              (std::vector<std::string>{"CreateMainFrame()", "ShowMainFrame()"}));
    EXPECT_TRUE(console::IsConsoleRunning(m_options.instanceFolder));

    auto second = NewConsole("second");
    console::fakes::FakeStartupWindows secondWindows;
    // It ends only once the first has answered, so the first's window is restored by then.
    EXPECT_FALSE(InitInstance(*second, secondWindows));
    EXPECT_EQ(firstWindows.restored, 1);
    // The second console leaves no trace of its own: no window, no message, no dialog. That
    // separates an answered request from the unanswered one in the next test, which ends in a
    // message.
    EXPECT_TRUE(secondWindows.Calls().empty());
    EXPECT_FALSE(HeadlessConsole::HasCallStarting(second->desktop, "MessageBox("));
    EXPECT_FALSE(second->desktop.Has("RunSignInDialog()"));
    second->Run([&] { second->app.ExitInstance(); });

    // Once the first has ended, the updater finds no console and a new one starts.
    first->Run([&] { first->app.ExitInstance(); });
    // The first object still exists here, so it is ExitInstance that gives the lock back, not the
    // console's destruction.
    EXPECT_FALSE(console::IsConsoleRunning(m_options.instanceFolder));
    auto third = NewConsole("third");
    console::fakes::FakeStartupWindows thirdWindows;
    EXPECT_TRUE(InitInstance(*third, thirdWindows));
    // Still 1 from the second console's request: the third found the lock free and had nobody to
    // ask.
    EXPECT_EQ(firstWindows.restored, 1);
    third->Run([&] { third->app.ExitInstance(); });
}

TEST_F(Startup, AConsoleThatHoldsTheLockWithoutAWindowGetsTheMessage) {
    // The first has taken the lock but shows no window yet, so nobody answers.
    console::CSingleInstance holder(m_options.instanceFolder);
    ASSERT_TRUE(holder.TryLock(0));
    // The answer follows the lock alone: it is true here although no console has been started.
    EXPECT_TRUE(console::IsConsoleRunning(m_options.instanceFolder));

    auto console = NewConsole("second");
    console::fakes::FakeStartupWindows windows;
    EXPECT_FALSE(InitInstance(*console, windows));
    EXPECT_TRUE(console->desktop.Has("MessageBox(" + std::string(console::kAnotherInstanceText) +
                                     ",Quillmere,1,ok)"));
    EXPECT_TRUE(windows.Calls().empty());
}

TEST_F(Startup, TheInstanceFolderIsTheRuntimeFolderOrAPrivateOneOfTheUser) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because the setenv and unsetenv calls below may invalidate the pointer
    // that getenv returned.
    const std::string before = saved != nullptr ? saved : "";
    setenv("XDG_RUNTIME_DIR", m_options.instanceFolder.c_str(), 1);
    EXPECT_EQ(console::InstanceFolder(), m_options.instanceFolder);

    unsetenv("XDG_RUNTIME_DIR");
    // The effective user id keeps users apart: id 1000 gives "/tmp/Quillmere-1000". This folder
    // lies outside the test's temporary one, so it may already exist from an earlier run.
    const std::string fallback = "/tmp/Quillmere-" + std::to_string(geteuid());
    const std::string folder = console::InstanceFolder();
    EXPECT_EQ(folder, fallback);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link under this name would fail the directory
    // check even if it led to a directory.
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file-type bits and keeps the permissions: full access for the owner, none
    // for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    if (!before.empty()) {
        setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    }
}

TEST_F(Startup, TheUpdatersNewCopyReplacesItWithinFourTries) {
    const std::string& folder = m_options.programFolder;
    const std::string side = folder + console::kUpdaterSideFile;
    const std::string updater = folder + console::kUpdaterProgram;
    // A thread of its own instead of m_ui: its delays are recorded and fired by hand, so the
    // one-second pauses cost no real time.
    consoletest::ManualUi time;
    std::vector<bool> outcomes;
    // Each call starts one replacement and appends its result once that is settled. The list grows
    // through the three parts of the test, ending as false, true, false.
    auto finish = [&] {
        time.ui.Invoke([&] {
            console::FinishUpdaterReplacement(folder, &time.ui,
                                              [&](bool moved) { outcomes.push_back(moved); });
        });
    };

    // Nothing pending: nothing happens.
    finish();
    // False means that no file was moved. The callback hears the same value when nothing was
    // pending as when the tries ran out.
    EXPECT_EQ(outcomes, (std::vector<bool>{false}));
    EXPECT_TRUE(time.ui.Delays().empty());

    // Replaced at the first try, at once.
    std::ofstream(updater) << "old";
    std::ofstream(side) << "new";
    finish();
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
    EXPECT_EQ(qmtest::ReadFileText(updater), "new");
    // The side file is used up by the replacement. If it stayed, the next start would find an
    // update pending again.
    EXPECT_FALSE(std::filesystem::exists(side));
    EXPECT_TRUE(time.ui.Delays().empty());

    // An updater that cannot be replaced (here a folder in its place): four tries a second
    // apart on the thread's timers, nobody waiting, and the side file stays for the next start.
    std::filesystem::remove(updater);
    // The inner folder keeps the directory from being empty, so neither renaming a file onto it
    // nor a plain remove of it can succeed.
    std::filesystem::create_directories(updater + "/busy");
    std::ofstream(side) << "newer";
    finish();
    // The first try has already failed inside finish(). Each round checks that no result has been
    // reported yet, fires the next delay and drains the thread, so that try is over before the
    // next check. One immediate try and three delayed ones make four.
    for (size_t pause = 1; pause <= 3; ++pause) {
        EXPECT_EQ(outcomes.size(), 2u) << pause;
        ASSERT_TRUE(time.RunDelay(pause));
        time.ui.Drain();
    }
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true, false}));
    // Three pauses for four tries: the last failure reports its result without setting another
    // timer.
    EXPECT_EQ(time.DelaysFrom(0), (std::vector<int64_t>{1000, 1000, 1000}));
    EXPECT_EQ(qmtest::ReadFileText(side), "newer");
}

TEST_F(Startup, StartsWithThePendingUpdaterAndThePluginsAndUnloadsThemWithTheFrame) {
    std::ofstream(m_options.programFolder + console::kUpdaterSideFile) << "new";
    const std::string plugins = m_options.programFolder + "Plugins";
    std::filesystem::create_directories(plugins);
    const std::filesystem::path built = QM_TEST_PLUGIN_DIR;
    std::filesystem::copy_file(built / "libqmtest_IpDetailsPlugin.so", plugins + "/ipdetails.so");
    std::ofstream(plugins + "/broken.so") << "not a library";
    // Whatever the umask: nobody else may write them.
    for (const std::string& path : {plugins, plugins + "/ipdetails.so", plugins + "/broken.so"}) {
        // With perm_options::remove just these two bits are taken away; the owner's rights and the
        // read bits stay as the copy and the umask left them.
        std::filesystem::permissions(
            path, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
            std::filesystem::perm_options::remove);
    }
    const std::string trace = m_folder.File("trace");
    // Set before the start because the plug-in is loaded during InitInstance and its Load line has
    // to reach this file.
    setenv("QM_TEST_PLUGIN_TRACE", trace.c_str(), 1);

    auto console = NewConsole("console");
    console::fakes::FakeStartupWindows windows;
    ASSERT_TRUE(InitInstance(*console, windows));
    // Read without firing a delay, so the first replacement try has already been made by the time
    // InitInstance returns.
    EXPECT_EQ(qmtest::ReadFileText(m_options.programFolder + console::kUpdaterProgram), "new");
    console->Run([&] {
        const auto& loaded = console->logic->GetPluginHost().GetPlugins();
        // A file that cannot be loaded still takes a number: broken.so is entry 1 with a null
        // module, and ipdetails.so is entry 2. A failed ASSERT leaves just this lambda, and the
        // test goes on after Run.
        ASSERT_EQ(loaded.size(), 2u);
        EXPECT_EQ(loaded.at(1).module, nullptr);  // broken.so, skipped
        ASSERT_NE(loaded.at(2).ipDetails, nullptr);
        EXPECT_TRUE(loaded.at(2).ipDetails->IsValid());
    });
    EXPECT_EQ(qmtest::ReadFileText(trace), "ip-details Load\n");
    // The window's destruction unloads them.
    console->Run([&] { console->logic->UnloadPlugins(); });
    setenv("QM_TEST_PLUGIN_TRACE", "", 1);
    EXPECT_EQ(qmtest::ReadFileText(trace), "ip-details Load\nip-details Unload\n");
    console->Run([&] { console->app.ExitInstance(); });
}

TEST_F(Startup, TheCommandLineCanEndTheStartBeforeAnyWindow) {
    struct Case {
        std::vector<std::string> arguments;
        bool automation;
        bool splash;
    };
    // A switch may begin with "-" or "/" and its case does not matter. Other words are passed
    // over: "file.txt" changes nothing, and "nologo" without a dash or a lone "-" leaves the
    // splash on. Automation does not turn the splash off.
    const Case cases[] = {
        {{}, false, true},
        {{"-nologo"}, false, false},
        {{"/NoLogo", "file.txt"}, false, false},
        {{"-Automation"}, true, true},
        {{"/embedding"}, true, true},
        {{"nologo", "-"}, false, true},
    };
    for (const Case& c : cases) {
        const console::CommandLine line = console::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.automation, c.automation) << console::fakes::Join(c.arguments);
        EXPECT_EQ(line.showSplash, c.splash) << console::fakes::Join(c.arguments);
    }
    // A start for automation is refused: InitInstance returns false before a frame is created.
    m_options.arguments = {"-Automation"};
    auto console = NewConsole("console");
    console::fakes::FakeStartupWindows windows;
    EXPECT_FALSE(InitInstance(*console, windows));
    EXPECT_TRUE(windows.Calls().empty());
}

TEST_F(Startup, WithoutBothSavedPasswordAndAutomaticSignInTheDialogAsksAndClosingItEnds) {
    struct Case {
        int savePwd;
        int autoLogin;
    };
    // Three of the four combinations; the missing one, both set, is the case that signs in by
    // itself. The other sign-in values are filled in below, so these two flags alone decide.
    for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{0, 0}}) {
        SCOPED_TRACE("SavePwd " + std::to_string(c.savePwd) + ", AutoLogin " +
                     std::to_string(c.autoLogin));
        // Built without NewConsole, which would give the dialog empty entries and so keep the
        // console up. With signInEntries left alone the dialog counts as closed.
        auto console = std::make_unique<HeadlessConsole>(m_ui, m_folder.File("console"));
        console->settings.SetSwitchboard("127.0.0.1");
        console->settings.SetAgentID("anna");
        console->settings.SetSiteID("demo");
        console->settings.SetPwd("pw");
        console->settings.SetSavePwd(c.savePwd);
        console->settings.SetAutoLogin(c.autoLogin);
        console::fakes::FakeStartupWindows windows;
        // The dialog is closed: the console ends before its loop.
        EXPECT_FALSE(InitInstance(*console, windows));
        EXPECT_TRUE(console->desktop.Has("RunSignInDialog()"));
        EXPECT_FALSE(console->desktop.Has("StatusText(Connecting)"));
        EXPECT_EQ(console->desktop.closedForGood, 1);
        console->Run([&] { console->app.ExitInstance(); });
    }
}

// Notes what it starts and whether a console held the lock at that moment.
class LockWatchingSpawner : public console::IProcessSpawner {
public:
    explicit LockWatchingSpawner(std::string instanceFolder)
        : m_instanceFolder(std::move(instanceFolder)) {}
    // Reports success without starting a process. The lock is looked up inside the call because
    // its state at this very moment is what the test needs; a later look could not show the order.
    bool Spawn(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        lockHeld.push_back(console::IsConsoleRunning(m_instanceFolder));
        return true;
    }
    // Both lists grow by one for each call, so entry i of lockHeld belongs to entry i of started.
    std::vector<std::vector<std::string>> started;
    std::vector<bool> lockHeld;

private:
    std::string m_instanceFolder;
};

TEST_F(Startup, TheNewerVersionNoticeEndsTheConsoleAndItsEndStartsTheUpdaterOnce) {
    const std::string updater = m_options.programFolder + console::kUpdaterProgram;
    std::ofstream(updater) << "#!/bin/sh\n";
    // A newly written file has no execute permission, so it is added for the script to pass as a
    // program.
    chmod(updater.c_str(), 0755);
    // One spawner serves the three consoles, so its count runs on through the test: 0, then 1,
    // then still 1. It is declared before them and so outlives the consoles that hold its address.
    LockWatchingSpawner spawner(m_options.instanceFolder);

    // Without the notice the console's end starts nothing.
    auto plain = NewConsole("plain");
    plain->app.SetProcessSpawner(&spawner);
    console::fakes::FakeStartupWindows plainWindows;
    ASSERT_TRUE(InitInstance(*plain, plainWindows));
    plain->Run([&] { plain->app.ExitInstance(); });
    EXPECT_TRUE(spawner.started.empty());

    auto console = NewConsole("console");
    console->app.SetProcessSpawner(&spawner);
    console::fakes::FakeStartupWindows windows;
    ASSERT_TRUE(InitInstance(*console, windows));
    // The notice is sent straight through the frame's port, so no server or connection is needed.
    console->Run([&] { console->frame.port->Send(console::msg::NewerVersion{}); });
    EXPECT_TRUE(HeadlessConsole::HasCall(console->desktop, "CloseForGood()"));
    // The notice just closes the console; the start of the updater is left to ExitInstance.
    EXPECT_TRUE(spawner.started.empty());
    // Started once the lock has gone, so the updater need not wait; and only once.
    console->Run([&] { console->app.ExitInstance(); });
    EXPECT_EQ(spawner.started, (std::vector<std::vector<std::string>>{{updater}}));
    // ExitInstance had given up the lock before it called Spawn.
    EXPECT_EQ(spawner.lockHeld, (std::vector<bool>{false}));
    // A second ExitInstance on the same console must find nothing left to start.
    console->Run([&] { console->app.ExitInstance(); });
    EXPECT_EQ(spawner.started.size(), 1u);

    // No updater in the program folder: nothing to start.
    std::filesystem::remove(updater);
    auto without = NewConsole("without");
    without->app.SetProcessSpawner(&spawner);
    console::fakes::FakeStartupWindows withoutWindows;
    ASSERT_TRUE(InitInstance(*without, withoutWindows));
    without->Run([&] { without->frame.port->Send(console::msg::NewerVersion{}); });
    without->Run([&] { without->app.ExitInstance(); });
    // The count is still the one from the console before: the notice alone is not enough without
    // the updater's file.
    EXPECT_EQ(spawner.started.size(), 1u);
}

}  // namespace
