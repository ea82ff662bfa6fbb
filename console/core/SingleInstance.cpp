/*
 * Keeps one console per user and lets a second start bring the first one's window back. A file
 * lock decides which process is the console: TryLock takes it, IsConsoleRunning only probes it.
 * The holder then calls Listen, which binds a Unix socket in the same folder and serves it on a
 * thread of its own; another process reaches it with AskToRestore, which sends one line and waits
 * for the answer. The lock must be held before Listen, and it is released only after the listening
 * has ended.
 */
#include "console/core/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "console/core/UpdaterServices.h"

namespace console {

namespace {

constexpr char kSocketName[] = "Quillmere.sock";
// The line feed is part of the request: ReadShortLine stops at it, and the comparison includes it.
constexpr char kRestoreRequest[] = "RESTORE\n";
constexpr char kRestoreAnswer[] = "OK\n";
// How long either side waits for the other's few bytes.
constexpr int kExchangeTimeoutMs = 3000;

bool SocketAddress(const std::string& folder, sockaddr_un& address) {
    const std::string path = folder + "/" + kSocketName;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The terminator must fit too: with the 108 bytes Linux gives sun_path, a path of 107
    // characters passes and one of 108 is refused.
    if (folder.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads what arrives within the time-out, up to the first line feed or the buffer's end.
std::string ReadShortLine(int fd) {
    std::string text;
    // Fixed once for the whole line, so bytes that trickle in do not extend the wait: after 1000
    // ms the next poll gets about 2000.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs);
    while (text.size() < 64 && text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        // A time-out, an error or an interrupting signal ends the reading with what has arrived,
        // which the callers' comparison then rejects if it is incomplete.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[64];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        // Bytes behind the line feed are kept, so a request with anything after it does not match.
        // The text stays below 128 bytes: at most 63 before the last read and 64 from it.
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// A partial send counts as failure. MSG_NOSIGNAL turns a peer that has gone into an error instead
// of a SIGPIPE that would end the process.
bool SendAll(int fd, const char* text) {
    const size_t length = std::strlen(text);
    return send(fd, text, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

}  // namespace

// An empty result means no usable folder; TryLock, IsConsoleRunning and the socket functions then
// all return false.
std::string InstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        return runtime;
    }
    const uid_t uid = geteuid();
    const std::string folder = "/tmp/Quillmere-" + std::to_string(uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        FILE_LOG(logWARNING) << "The instance folder " << folder
                             << " cannot be made: " << std::strerror(errno);
        return std::string();
    }
    struct stat info {};
    // lstat: a link planted by another user must not lead the lock elsewhere.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
        FILE_LOG(logWARNING) << "The instance folder " << folder
                             << " is not this user's own; one console per user is not enforced";
        return std::string();
    }
    // Mode 0755 leaves 055 under the mask and is narrowed to 0700; mode 0700 leaves 0 and needs no
    // change.
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        return std::string();
    }
    return folder;
}

bool IsConsoleRunning(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    const std::string path = folder + "/" + kConsoleLockName;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A shared lock is refused only while someone holds the exclusive one, so two probes do not
    // mistake each other for a console. Any other error counts as not running.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // also lets the shared lock go
    return held;
}

CSingleInstance::CSingleInstance(std::string folder) : m_folder(std::move(folder)) {}

CSingleInstance::~CSingleInstance() {
    // Must come before the lock goes: the next holder binds the same path, and a later unlink here
    // would remove its socket.
    StopListening();
    if (m_lockFd >= 0) {
        close(m_lockFd);
    }
}

bool CSingleInstance::TryLock(int waitMs) {
    // A second open of the file would conflict with this object's own lock, because flock ties a
    // lock to the opened file.
    if (m_lockFd >= 0) {
        return true;
    }
    if (m_folder.empty()) {
        return false;
    }
    const std::string path = m_folder + "/" + kConsoleLockName;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        FILE_LOG(logWARNING) << "The lock file " << path
                             << " cannot be opened: " << std::strerror(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The lock is tried at least once, even with waitMs 0. With 50 it is tried at about 0, 20, 40
    // and 60 ms, then given up.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A console that is ending lets go in a moment; flock has no timed wait of its own.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The lock lasts as long as this descriptor, so the system releases it even if the process
    // crashes. O_CLOEXEC keeps started programs from inheriting it.
    m_lockFd = fd;
    return true;
}

bool CSingleInstance::AskToRestore() {
    sockaddr_un address{};
    if (!SocketAddress(m_folder, address)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The answer is sent after RestoreWindow has returned, so true means that the other console
    // has handled the request.
    const bool answered =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        SendAll(fd, kRestoreRequest) && ReadShortLine(fd) == kRestoreAnswer;
    close(fd);
    return answered;
}

bool CSingleInstance::Listen(IInstanceWindow& window) {
    sockaddr_un address{};
    if (m_lockFd < 0 || m_listenFd >= 0 || !SocketAddress(m_folder, address)) {
        return false;
    }
    // Only the lock's holder binds, so a socket file found here is a gone console's.
    unlink(address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The pipe is made last, so a failure anywhere in this chain leaves only the socket and its
    // file to clean up.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(address.sun_path, 0600) != 0 || listen(fd, 4) != 0 ||
        pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        FILE_LOG(logWARNING) << "The instance socket " << address.sun_path
                             << " cannot listen: " << std::strerror(errno);
        close(fd);
        unlink(address.sun_path);
        return false;
    }
    m_listenFd = fd;
    // Set before the thread starts, which uses it without a lock. The window must live until
    // StopListening returns, and RestoreWindow is called on the listener's thread.
    m_pWindow = &window;
    m_listener = std::thread([this, fd, wake = m_wakePipe[0]] { ListenerLoop(fd, wake); });
    return true;
}

void CSingleInstance::ListenerLoop(int listenFd, int wakeFd) {
    while (true) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listening socket, so a stop wins over a waiting client. Clients are
        // served one at a time, and a silent one can delay the stop by up to 3000 ms.
        if (fds[1].revents != 0) {
            return;
        }
        const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        ucred peer{};
        socklen_t size = sizeof(peer);
        // The folder is the user's alone; the check keeps it so should its mode ever widen.
        const bool sameUser =
            getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
        if (sameUser && ReadShortLine(client) == kRestoreRequest) {
            FILE_LOG(logINFO) << "Another console started; restoring the window";
            m_pWindow->RestoreWindow();
            SendAll(client, kRestoreAnswer);
        }
        close(client);
    }
}

void CSingleInstance::StopListening() {
    if (m_listenFd < 0) {
        return;
    }
    const char wake = 1;
    // A failed write leaves the listener waiting forever; the pipe is new and empty, so it cannot.
    (void)!write(m_wakePipe[1], &wake, 1);
    // The thread must have ended before the descriptors are closed, since it still polls them and
    // their numbers could be reused.
    m_listener.join();
    sockaddr_un address{};
    if (SocketAddress(m_folder, address)) {
        unlink(address.sun_path);
    }
    close(m_listenFd);
    close(m_wakePipe[0]);
    close(m_wakePipe[1]);
    // Makes a second call, such as the destructor's, return at once and lets Listen start again
    // with a new pipe.
    m_listenFd = -1;
}

}  // namespace console
