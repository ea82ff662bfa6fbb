// The Quillmere program's window placement, tray and popups against the real server, signed in
// at start-up from saved settings: a window moved and resized with a pane hidden comes back the
// same after a restart; a placement off every screen comes back on screen, and one that does not
// read gives the recommended layout; with a tray host and a notification server, closing hides
// the window in the tray, off the task bar, and a visitor's chat request shows the server's
// notification and animates the tray; with neither, closing only minimises the window (it stays
// in the window list) and the request shows the console's own popup, whose click brings the
// window back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/display.h>
#include <wx/taskbar.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using guitest::ConsoleProcess;

namespace {

// A helper program of the test's desktop (tray host, notification server), ended with the test.
class Helper {
public:
    explicit Helper(std::vector<std::string> argv) {
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<char*> args;
            for (std::string& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Helper() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// The output of a command line; empty when it failed.
std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) {
            out.append(buffer, got);
        }
        if (pclose(pipe) != 0) {
            out.clear();
        }
    }
    return out;
}

bool WaitUntil(const std::function<bool()>& condition) {
    return qmtest::WaitUntil(condition, guitest::kWaitMs);
}

// A property of a window (or of the root window) as xprop prints it.
std::string Property(unsigned long window, const char* property) {
    return CommandOutput(std::string("xprop ") +
                         (window != 0 ? "-id " + std::to_string(window) : std::string("-root")) +
                         " " + property);
}

// Whether the window manager lists the window among its clients (its window list, task bar).
bool ManagedByWindowManager(unsigned long window) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", window);
    const std::string list = Property(0, "_NET_CLIENT_LIST");
    for (size_t at = list.find(hex); at != std::string::npos; at = list.find(hex, at + 1)) {
        const char next = at + strlen(hex) < list.size() ? list[at + strlen(hex)] : '\n';
        if (next == ',' || next == '\n') {
            return true;
        }
    }
    return false;
}

bool HasState(unsigned long window, const std::string& state) {
    return Property(window, "_NET_WM_STATE").find(state) != std::string::npos;
}

class LayoutAndTray : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::AgentServer agents;
        agents.Start("pw 1");
        if (HasFatalFailure()) {
            return;
        }
        m_server = std::move(agents.server);
        m_port = agents.port;

        // Signed in at start-up from the saved settings.
        m_home = m_folder.Path() + "/home";
        std::filesystem::create_directories(m_home + "/.config/Quillmere");
        CSettings settings = Settings();
        settings.SetPort(m_port);
        settings.SetServerCAFile(agents.caFile);
        settings.SetSwitchboard("localhost");
        settings.SetAgentID("anna");
        settings.SetSiteID("demo");
        settings.SetPwd("pw 1");
        settings.SetSavePwd(1);
        settings.SetAutoLogin(1);
        // A chat request leaves the window where it is, so that the tray animation runs.
        settings.SetWndToTop(0);
        settings.SetFlashWnd(1);
        // No desktop session bus unless a test starts one.
        m_savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr
                         ? std::getenv("DBUS_SESSION_BUS_ADDRESS")
                         : "";
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void TearDown() override {
        m_helpers.clear();
        if (!m_busPid.empty()) {
            kill(std::atoi(m_busPid.c_str()), SIGTERM);
        }
        if (!m_savedBus.empty()) {
            setenv("DBUS_SESSION_BUS_ADDRESS", m_savedBus.c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    CSettings Settings() {
        const std::string config = m_home + "/.config/Quillmere";
        return CSettings(config + "/registry.ini", config + "/secret.key");
    }

    // Starts the console and waits until it is signed in with its frame shown.
    void StartSignedIn(ConsoleProcess& console) {
        ASSERT_TRUE(console.Start()) << console.Diagnostics();
        ASSERT_TRUE(console.WaitForLine("Frame shown")) << console.Diagnostics();
        ASSERT_TRUE(console.WaitForLine("StatusButton 200"))
            << console.Diagnostics() << m_server->Log();
        // The server may take the agent's presence a little after the console shows it.
        ASSERT_TRUE(m_server->WaitUntilAvailable("DEMO", 1)) << m_server->Log();
    }

    // Asks until the console reports the expected line (window-manager moves are
    // asynchronous).
    static bool AskUntil(ConsoleProcess& console, const std::string& ask,
                         const std::string& expected) {
        return WaitUntil(
            [&] { return console.Send(ask) && console.Sync() && console.HasLine(expected); });
    }

    static unsigned long FrameWindow(ConsoleProcess& console) {
        return std::stoul(console.LineStarting("Frame window ").substr(13));
    }

    // A visitor on the site asks for a chat.
    void ChatRequest() {
        ASSERT_EQ(
            m_server->Ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa"),
            "VTU_R 2 2\r\n");
        ASSERT_FALSE(m_server->Ask("TXP 2 K1 DN=Zoe&gid=demo&sid=K1&qmsuid=U1").empty());
    }

    // A session bus with dunst on it, and trayer as the tray host.
    void StartDesktopServices() {
        const std::string started = CommandOutput(
            "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1");
        ASSERT_FALSE(started.empty());
        const size_t end = started.find('\n');
        const std::string address = started.substr(0, end);
        m_busPid = started.substr(end + 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        m_helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{"dunst"}));
        m_helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{
            "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
            "120", "--heighttype", "pixel", "--height", "28"}));
        ASSERT_TRUE(WaitUntil([] { return wxTaskBarIcon::IsAvailable(); }));
        ASSERT_TRUE(WaitUntil([] {
            return !CommandOutput(
                        "dbus-send --session --print-reply --dest=org.freedesktop.Notifications "
                        "/org/freedesktop/Notifications "
                        "org.freedesktop.Notifications.GetServerInformation 2>/dev/null")
                        .empty();
        }));
    }

    std::string Shot(const std::string& name) {
        const std::string path = guitest::OutputFolder() + "/" + name;
        EXPECT_TRUE(guitest::Screenshot(path)) << path;
        return path;
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::vector<std::unique_ptr<Helper>> m_helpers;
    std::string m_home;
    std::string m_savedBus;
    std::string m_busPid;
    int m_port = 0;
};

TEST_F(LayoutAndTray, AMovedResizedWindowWithAHiddenPaneComesBackTheSame) {
    std::string rows;
    {
        ConsoleProcess console(m_home, "first");
        StartSignedIn(console);
        // Rows squeezed below their minimum warn only after a sign-in dialog has run; this
        // console signed in without one.
        ASSERT_TRUE(console.Send("move 130 90 700 420"));
        int row0 = 0, row1 = 0;
        ASSERT_TRUE(WaitUntil([&] {
            return console.Send("log-rows") && console.Sync() &&
                   std::sscanf(console.LastLineStarting("Rows ").c_str(), "Rows %d %d", &row0,
                               &row1) == 2 &&
                   row1 < 240;
        })) << console.Diagnostics();
        EXPECT_TRUE(console.LineStarting("Balloon ").empty()) << console.Diagnostics();
        ASSERT_TRUE(console.Send("move 130 90 900 700"));
        ASSERT_TRUE(AskUntil(console, "log-placement", "Placement now 130 90 900 700 1"))
            << console.Diagnostics();
        ASSERT_TRUE(console.Send("hide-pane agents"));
        ASSERT_TRUE(console.WaitForLine("Pane hidden agents"));
        // The rows follow the window's new size once the frame has laid them out.
        ASSERT_TRUE(WaitUntil([&] {
            return console.Send("log-rows") && console.Sync() &&
                   std::sscanf(console.LastLineStarting("Rows ").c_str(), "Rows %d %d", &row0,
                               &row1) == 2 &&
                   row1 >= 240;
        })) << console.Diagnostics();
        rows = console.LastLineStarting("Rows ");
        ASSERT_TRUE(console.Send("command 57665"));
        EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
        EXPECT_TRUE(console.HasLine("Placement saved 130 90 900 700 1")) << console.Diagnostics();
    }
    EXPECT_EQ(Settings().GetText("Window Position", ""), "130 90 900 700 1");

    ConsoleProcess again(m_home, "second");
    StartSignedIn(again);
    EXPECT_TRUE(AskUntil(again, "log-placement", "Placement now 130 90 900 700 1"))
        << again.Diagnostics();
    ASSERT_TRUE(again.Send("pane-state agents"));
    EXPECT_TRUE(again.WaitForLine("Pane agents hidden")) << again.Diagnostics();
    // The rows too: the visitor row's height was kept, the window's size is the same.
    EXPECT_TRUE(AskUntil(again, "log-rows", rows)) << rows << again.Diagnostics();

    // "Adjust Layout" brings the hidden row and the pane back and saves no layout at close.
    ASSERT_TRUE(again.Send("hide-row 1"));
    ASSERT_TRUE(again.Send("command 32777"));
    ASSERT_TRUE(again.WaitForLine("Layout adjusted")) << again.Diagnostics();
    ASSERT_TRUE(again.Send("log-rows"));
    ASSERT_TRUE(again.Send("pane-state agents"));
    ASSERT_TRUE(again.WaitForLine("Pane agents shown")) << again.Diagnostics();
    EXPECT_TRUE(again.LastLineStarting("Rows ").ends_with(" hidden -1")) << again.Diagnostics();
    ASSERT_TRUE(again.Send("command 57665"));
    EXPECT_EQ(again.WaitForExit(), 0) << again.Diagnostics();
    EXPECT_TRUE(again.LineStarting("Layout saved ").empty()) << again.Diagnostics();
    EXPECT_FALSE(
        Settings().Store().KeyExists("Software\\Quillmere\\Quillmere\\DockingPaneLayouts"));
}

TEST_F(LayoutAndTray, APlacementOffEveryScreenComesBackOnScreen) {
    Settings().SetText("Window Position", "5000 4000 800 600 1");
    {
        ConsoleProcess console(m_home, "off");
        StartSignedIn(console);
        const wxRect area = wxDisplay(0u).GetClientArea();
        int x = -1, y = -1, w = 0, h = 0, show = 0;
        ASSERT_TRUE(WaitUntil([&] {
            if (!console.Send("log-placement") || !console.Sync()) {
                return false;
            }
            const std::string line = console.LastLineStarting("Placement now ");
            return std::sscanf(line.c_str(), "Placement now %d %d %d %d %d", &x, &y, &w, &h,
                               &show) == 5 &&
                   w == 800 && area.Contains(wxRect(x, y, w, h));
        })) << console.Diagnostics();
        EXPECT_FALSE(console.HasLine("Layout adjusted"));
        ASSERT_TRUE(console.Send("command 57665"));
        EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
    }

    // A value that is no placement: the recommended layout instead.
    Settings().SetText("Window Position", "not a placement");
    ConsoleProcess console(m_home, "unreadable");
    StartSignedIn(console);
    EXPECT_TRUE(console.HasLine("Placement unreadable")) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Layout adjusted")) << console.Diagnostics();
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

TEST_F(LayoutAndTray, WithATrayHostTheWindowHidesThereAndAChatRequestAnimatesIt) {
    StartDesktopServices();
    ConsoleProcess console(m_home, "tray");
    StartSignedIn(console);
    ASSERT_TRUE(console.WaitForLine("TrayIcon 128")) << console.Diagnostics();
    const unsigned long window = FrameWindow(console);
    // Off the task bar: the tray is the way back.
    EXPECT_TRUE(WaitUntil([&] { return HasState(window, "_NET_WM_STATE_SKIP_TASKBAR"); }));

    // The tray's menu: home page, sign in and out, the presence, Open and Exit.
    ASSERT_TRUE(console.Send("log-tray-menu"));
    EXPECT_TRUE(console.WaitForLine(
        "TrayMenu 32797 |32771 32772 |[Status:32792 32793 32794 32795 ]|32805 |57665 "))
        << console.Diagnostics();

    ASSERT_TRUE(console.Send("close"));
    ASSERT_TRUE(console.WaitForLine("Frame hidden in the tray")) << console.Diagnostics();
    // Traced just after the hiding: it may reach the log a moment later.
    EXPECT_TRUE(console.WaitForLine("MinimiseNotice")) << console.Diagnostics();
    EXPECT_TRUE(AskUntil(console, "log-window", "Window hidden tray")) << console.Diagnostics();

    // Popups stay up until the screenshot has them.
    ASSERT_TRUE(console.Send("hold-popups"));
    ChatRequest();
    ASSERT_TRUE(console.WaitForLine("Popup New caller: Incoming Chat Request"))
        << console.Diagnostics() << m_server->Log();
    // The desktop's notification server shows it.
    EXPECT_TRUE(console.WaitForLine("Notification New caller | Zoe / Incoming Chat Request"))
        << console.Diagnostics();
    EXPECT_TRUE(
        WaitUntil([] { return CommandOutput("dunstctl count displayed").starts_with("1"); }));
    // The tray icon blinks between its two pictures.
    ASSERT_TRUE(console.WaitForLine("TrayAnimation started")) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("TrayFrame 207")) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("TrayFrame 128")) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Flash started")) << console.Diagnostics();
    Shot("tray-and-notification.png");

    // "Open" from the tray brings the window back; once it is active the blinking stops.
    ASSERT_TRUE(console.Send("command 32805"));
    ASSERT_TRUE(console.WaitForLine("Frame raised")) << console.Diagnostics();
    EXPECT_TRUE(console.WaitForLine("TrayAnimation stopped")) << console.Diagnostics();
    EXPECT_TRUE(console.WaitForLine("Flash stopped")) << console.Diagnostics();

    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

TEST_F(LayoutAndTray, WithoutATrayHostClosingLeavesTheWindowReachable) {
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable());
    ConsoleProcess console(m_home, "notray");
    StartSignedIn(console);
    ASSERT_TRUE(console.WaitForLine("Tray none")) << console.Diagnostics();
    const unsigned long window = FrameWindow(console);

    ASSERT_TRUE(console.Send("close"));
    ASSERT_TRUE(console.WaitForLine("Frame minimised")) << console.Diagnostics();
    EXPECT_FALSE(console.HasLine("Frame hidden in the tray"));
    EXPECT_TRUE(AskUntil(console, "log-window", "Window shown minimised no-tray"))
        << console.Diagnostics();
    // Still a window of the desktop's window list, with a task-bar button.
    EXPECT_TRUE(ManagedByWindowManager(window));
    EXPECT_TRUE(WaitUntil([&] { return HasState(window, "_NET_WM_STATE_HIDDEN"); }));
    EXPECT_FALSE(HasState(window, "_NET_WM_STATE_SKIP_TASKBAR"));

    // No notification server either: the console's own popup shows the request.
    ASSERT_TRUE(console.Send("hold-popups"));
    ChatRequest();
    ASSERT_TRUE(console.WaitForLineStarting("Popup window shown at "))
        << console.Diagnostics() << m_server->Log();
    EXPECT_FALSE(console.HasLine("TrayAnimation started"));
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(console.LineStarting("Popup window shown at ").c_str(),
                          "Popup window shown at %d %d", &x, &y),
              2);
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_EQ(x + 200, area.GetRight() + 1);
    EXPECT_EQ(y + 150, area.GetBottom() + 1);
    Shot("own-popup.png");

    // A click on its text brings the window back and closes the popup.
    const std::string click =
        "xdotool mousemove " + std::to_string(x + 100) + " " + std::to_string(y + 80) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(console.WaitForLine("Frame raised")) << console.Diagnostics();
    EXPECT_TRUE(console.WaitForLine("Popup window closed")) << console.Diagnostics();

    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

}  // namespace
