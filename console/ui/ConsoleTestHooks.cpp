#include "console/ui/ConsoleTestHooks.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace console::ui {

namespace {

std::mutex g_logLock;
std::thread g_controlThread;
std::atomic<bool> g_stopping{false};
int g_controlFd = -1;

const char* LogPath() {
    const char* path = std::getenv("QM_TEST_LOG");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

}  // namespace

bool TestLogEnabled() {
    return LogPath() != nullptr;
}

void TestLog(const std::string& line) {
    const char* path = LogPath();
    if (path == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_logLock);
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

void StartTestControl(std::function<void(const std::string&)> handler) {
    const char* path = std::getenv("QM_TEST_CONTROL");
    if (path == nullptr || path[0] == '\0' || g_controlThread.joinable()) {
        return;
    }
    // Read and write, so that the pipe never reports its end while the test is between writes.
    g_controlFd = open(path, O_RDWR | O_CLOEXEC);
    if (g_controlFd < 0) {
        return;
    }
    g_controlThread = std::thread([handler = std::move(handler)] {
        std::string pending;
        char buffer[4096];
        while (!g_stopping) {
            const ssize_t got = read(g_controlFd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (wxTheApp != nullptr && !g_stopping) {
                    wxTheApp->CallAfter([handler, line] { handler(line); });
                }
            }
        }
    });
}

void StopTestControl() {
    if (!g_controlThread.joinable()) {
        return;
    }
    g_stopping = true;
    // A newline of our own wakes the reader, which then sees the stop.
    const char wake = '\n';
    if (write(g_controlFd, &wake, 1) != 1) {
        // The reader ends with the process anyway.
    }
    g_controlThread.join();
    close(g_controlFd);
    g_controlFd = -1;
}

}  // namespace console::ui
