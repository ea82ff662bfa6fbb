#pragma once

// One console per user: a lock file and a local socket in a folder only the user can reach. The
// console that holds the lock answers on the socket with its window restored; a second console
// finds the lock, asks the first and ends. The updater waits while the lock is held.

#include <atomic>
#include <string>
#include <thread>

namespace console {

// What the running console does when a second one starts: bring its main window back. Called on
// the instance's own listener thread; the window side posts to its user-interface thread (for
// example msg::RestoreWindow on the main frame's port) and returns.
class IInstanceWindow {
public:
    virtual ~IInstanceWindow() = default;
    virtual void RestoreWindow() = 0;
};

// The folder of the lock and the socket: $XDG_RUNTIME_DIR, or when it is unset
// /tmp/Quillmere-<uid>, made with mode 0700. Empty when that folder is not the user's own (a
// link, another owner): the console then runs without the check.
std::string InstanceFolder();

// For the updater: whether a console holds the lock of the folder.
bool IsConsoleRunning(const std::string& folder = InstanceFolder());

class CSingleInstance {
public:
    // An empty folder: every call fails and nothing is held.
    explicit CSingleInstance(std::string folder = InstanceFolder());
    // Stops answering, removes the socket and lets the lock go.
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the lock, trying for up to waitMs (0: once); true when this console holds it.
    bool TryLock(int waitMs);
    bool HoldsLock() const { return m_lockFd >= 0; }
    // Asks the console that holds the lock to restore its window; true once it has answered
    // that it did (within a few seconds). False when nothing listens: that console has no
    // window yet, or hangs.
    bool AskToRestore();
    // Starts answering the requests of later consoles; needs the lock. The window outlives this
    // object's listening (the destructor stops it).
    bool Listen(IInstanceWindow& window);

    const std::string& GetFolder() const { return m_folder; }

private:
    void ListenerLoop(int listenFd, int wakeFd);
    void StopListening();

    std::string m_folder;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    IInstanceWindow* m_pWindow = nullptr;
    std::thread m_listener;
};

}  // namespace console
