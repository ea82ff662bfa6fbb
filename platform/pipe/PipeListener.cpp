/*
 * Binds a Unix sequenced-packet socket at a path and hands its clients out as PipeConnection
 * objects. Open works in a fixed order: clear away a stale file, create and bind the socket, set
 * group and mode, and only then listen. Accept loops over WaitForClient and TryAccept, while
 * threads with a wait of their own call TryAccept directly. Close sets closed_ and then makes
 * wakeFd_ readable; nothing reads it back, so later waits on it return at once too. Close leaves
 * the descriptors open for the destructor, because other threads may still be polling them.
 */
#include "platform/pipe/PipeListener.h"

#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/Log.h"
#include "platform/pipe/Pipe.h"
#include "platform/pipe/PipeSocket.h"

namespace platform::pipe {

namespace {

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Whether a server answers at the socket path: a connection that is accepted or queued means
// it lives; only a refusal means the file was left behind.
bool SomeoneListens(const sockaddr_un& address, socklen_t length, int& error) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Without a probe socket the question stays open. The answer is then true with the error set,
    // so that Open keeps the file and reports the error instead of removing a live server's
    // socket.
    if (fd < 0) {
        error = errno;
        return true;
    }
    int result;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    error = result == 0 ? 0 : errno;
    detail::CloseFd(fd);
    // The probe does not block, so a server whose queue is full gives EAGAIN, which counts as
    // alive.
    return error != ECONNREFUSED;
}

// The id of the group of that name; false when there is none.
bool GroupId(const std::string& name, gid_t& id) {
    // Holds the strings that entry points to; only the numeric id outlives the call.
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    id = found->gr_gid;
    return true;
}

}  // namespace

PipeListener::PipeListener() = default;

PipeListener::~PipeListener() {
    Close();
    detail::CloseFd(listenFd_);
    detail::CloseFd(wakeFd_);
    if (IsAtPath()) {
        unlink(path_.c_str());
    }
}

bool PipeListener::IsAtPath() const {
    // An inode_ of 0 means that no file of this listener is at the path. Device and inode are
    // compared together, since an inode number is unique only within one file system.
    struct stat info {};
    return inode_ != 0 && lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ &&
           info.st_ino == inode_;
}

bool PipeListener::Fail(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
    detail::CloseFd(listenFd_);
    detail::CloseFd(wakeFd_);
    return false;
}

bool PipeListener::Open(const std::string& path, std::string* error) {
    return Open(path, std::string(), error);
}

bool PipeListener::Open(const std::string& path, const std::string& group, std::string* error) {
    // The value -1 stands for no group given, and the chown below is then skipped. The name is
    // looked up before anything on disk is touched, so an unknown group leaves an existing socket
    // file alone.
    gid_t groupId = static_cast<gid_t>(-1);
    if (!group.empty() && !GroupId(group, groupId)) {
        return Fail(error, "The pipe group \"" + group + "\" does not exist");
    }
    if (listenFd_ >= 0 || closed_.load()) {
        return Fail(error, "The pipe listener is already in use");
    }
    path_ = path;
    sockaddr_un address;
    socklen_t length;
    if (!detail::MakeAddress(path, address, length)) {
        return Fail(error, "The pipe path \"" + path + "\" is empty or too long");
    }

    // For "run/app.sock" the folder is "run"; for a bare "app.sock" it is empty and there is
    // nothing to create.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(folder, failure);
        if (failure) {
            return Fail(
                error, "Could not create the folder " + folder.string() + ": " + failure.message());
        }
    }

    struct stat info {};
    // lstat does not follow a symbolic link, so a link at the path is refused as not a socket,
    // even when it points to one.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            return Fail(error, "The pipe path " + path + " exists and is not a socket");
        }
        int probeError = 0;
        // An error of 0 (connected) or EAGAIN (queue full) proves a live server; other errors only
        // mean that the check failed.
        if (SomeoneListens(address, length, probeError)) {
            return Fail(error, probeError == 0 || probeError == EAGAIN
                                   ? "Another server answers at " + path
                                   : ErrnoText("Could not check the socket " + path, probeError));
        }
        // ENOENT is accepted: the file went away in the meantime, which leaves the path free just
        // the same.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            return Fail(error, ErrnoText("Could not remove the stale socket " + path, errno));
        }
        FILE_LOG(logINFO) << "Replaced the stale socket " << path;
    } else if (errno != ENOENT) {
        return Fail(error, ErrnoText("Could not examine " + path, errno));
    }

    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        return Fail(error, ErrnoText("Could not create the wake-up event", errno));
    }
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        return Fail(error, ErrnoText("Could not create the pipe socket", errno));
    }
    if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return Fail(error, ErrnoText("Could not bind the pipe socket to " + path, errno));
    }
    // Noted right after bind has created the file, so that IsAtPath can tell it from one put there
    // later.
    if (lstat(path.c_str(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    // Set before listen, so that no client connects while the owner or mode is still the default.
    if (groupId != static_cast<gid_t>(-1) &&
        chown(path.c_str(), static_cast<uid_t>(-1), groupId) != 0) {
        // errno is saved before unlink can overwrite it. Clearing inode_ keeps the destructor from
        // touching the path once the file is gone.
        int failure = errno;
        unlink(path.c_str());
        inode_ = 0;
        return Fail(error, ErrnoText("Could not give " + path + " to the group " + group, failure));
    }
    // The mode bind gives the file depends on the process's umask, so it is set explicitly.
    if (chmod(path.c_str(), kSocketMode) != 0) {
        int failure = errno;
        unlink(path.c_str());
        inode_ = 0;
        return Fail(error, ErrnoText("Could not set the mode of " + path, failure));
    }
    if (listen(listenFd_, kListenBacklog) != 0) {
        int failure = errno;
        unlink(path.c_str());
        inode_ = 0;
        return Fail(error, ErrnoText("Could not listen on " + path, failure));
    }
    return true;
}

bool PipeListener::WaitForClient() {
    for (;;) {
        pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = poll(entries, 2, -1);
        // Close is checked first: its shutdown can make the listening socket ready as well, and
        // that must not pass for a client.
        if (closed_.load() || (ready > 0 && entries[1].revents != 0)) {
            return false;
        }
        if (ready >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return true;  // accept reports the real trouble
        }
    }
}

std::unique_ptr<PipeConnection> PipeListener::TryAccept(bool& again) {
    again = false;
    if (listenFd_ < 0 || closed_.load()) {
        return nullptr;
    }
    // The listening socket does not block.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The accepted socket does not inherit the listener's non-blocking mode, so sends and receives
    // on it block unless told otherwise. A success also ends the current run of exhaustion
    // failures.
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(exhaustionMutex_);
        exhaustion_.Ended();
        return std::make_unique<PipeConnection>(fd);
    }
    const int error = errno;
    switch (error) {
        case EINTR:
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
        case ECONNABORTED:
        case EPROTO:
            // The client gave up, or another accepting thread took it first. The caller may go
            // back to waiting, unless Close came in between.
            again = !closed_.load();
            return nullptr;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: {
            int pauseMs;
            {
                std::lock_guard<std::mutex> lock(exhaustionMutex_);
                pauseMs = exhaustion_.Failed(error);
            }
            // The client stays queued and the listening socket stays ready, so retrying without a
            // pause would spin. Waiting on wakeFd_ lets Close cut the pause short, and the mutex
            // is already released, so other threads are not held up.
            pollfd entry{wakeFd_, POLLIN, 0};
            poll(&entry, 1, pauseMs);
            again = !closed_.load();
            return nullptr;
        }
        default:
            // Close sets closed_ before it shuts the socket down, so the accept failure this
            // causes is not logged as an error.
            if (!closed_.load()) {
                FILE_LOG(logERROR) << "Pipe accept failed: " << std::strerror(error);
            }
            return nullptr;
    }
}

std::unique_ptr<PipeConnection> PipeListener::Accept() {
    if (listenFd_ < 0) {
        return nullptr;
    }
    for (;;) {
        if (!WaitForClient()) {
            return nullptr;
        }
        bool again = false;
        // Being woken does not guarantee a client, so a null with again set leads back to the
        // wait.
        if (std::unique_ptr<PipeConnection> connection = TryAccept(again)) {
            return connection;
        }
        if (!again) {
            return nullptr;
        }
    }
}

void PipeListener::Close() {
    // The exchange lets only the first caller go on; repeated or simultaneous calls return here.
    if (closed_.exchange(true)) {
        return;
    }
    if (listenFd_ >= 0) {
        // Clients that come now are refused at once instead of waiting in the queue.
        shutdown(listenFd_, SHUT_RDWR);
    }
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t written = write(wakeFd_, &one, sizeof one);
        (void)written;
    }
}

}  // namespace platform::pipe
