// The idle source on real X servers: the test's display with the screen saver extension, one
// started here without it, and none at all.
// gtest first: Xlib's macros (None, Bool) would break its declarations.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "console/idle/XssIdleSource.h"

#include "tests/support/Wait.h"

namespace {

bool WaitUntil(const std::function<bool()>& condition) {
    return qmtest::WaitUntil(condition);
}

// An X server of the test's own, started with the screen saver extension switched off.
class XServerWithoutScreenSaver {
public:
    XServerWithoutScreenSaver() {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-extension", "MIT-SCREEN-SAVER",
                   "-nolisten", "tcp", "-auth", "/dev/null", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 30000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ready[0]);
        if (!number.empty()) {
            m_display = ":" + number;
        }
    }
    ~XServerWithoutScreenSaver() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

TEST(XssIdleSource, CountsFromTheLastInputOnTheDisplay) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through tests/support/with-display.sh";
    console::CXssIdleSource idle;
    ASSERT_TRUE(idle.Available());
    uint64_t before = 0;
    ASSERT_TRUE(WaitUntil([&] {
        before = idle.IdleMs().value_or(0);
        return before >= 300;
    }));
    // A pointer movement is input: the count starts again.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, 10, 10, 0);
    XTestFakeMotionEvent(display, -1, 20, 20, 0);
    XFlush(display);
    EXPECT_TRUE(WaitUntil([&] { return idle.IdleMs().value_or(before) < before; }));
    XCloseDisplay(display);
}

TEST(XssIdleSource, NeverIdleWithoutADisplayOrTheExtension) {
    XServerWithoutScreenSaver server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    console::CXssIdleSource withoutExtension(server.Display());
    EXPECT_FALSE(withoutExtension.Available());
    EXPECT_EQ(withoutExtension.IdleMs(), std::nullopt);

    // A display that does not exist, and none at all.
    console::CXssIdleSource gone(":65000");
    EXPECT_EQ(gone.IdleMs(), std::nullopt);
    const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    console::CXssIdleSource none;
    EXPECT_EQ(none.IdleMs(), std::nullopt);
    if (!saved.empty()) {
        setenv("DISPLAY", saved.c_str(), 1);
    }
}

}  // namespace
