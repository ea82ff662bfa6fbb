#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/AcceptExhaustion.h"
#include "platform/pipe/PipeConnection.h"

namespace platform::pipe {

// The listening end of the pipe at a socket path.
//
// Open creates the path's folder when it is missing, binds the socket with mode kSocketMode and
// listens. A socket file left by a run that crashed (nobody answers on it) is replaced; a path at
// which another server answers, or that is not a socket, is refused. The socket file is removed
// when the listener goes, if it is still the one this listener made.
//
// Accept may run on one thread while Close is called from another; the object must outlive both.
class PipeListener {
public:
    PipeListener();
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // False with a reason in error (when given) if the pipe cannot be served at path.
    bool Open(const std::string& path, std::string* error = nullptr);
    // The same, with the socket file given to the group (by name; empty keeps the creator's) before
    // anyone can connect, so that programs of that group, and only they, may connect. A group
    // that does not exist, or that the process may not give the file to, fails the open.
    bool Open(const std::string& path, const std::string& group, std::string* error);

    // Waits for the next client. Transient failures (a client that gave up, no descriptors for
    // a moment) are logged and waited out. nullptr once Close was called, or when the listener
    // is not open or broken for good.
    std::unique_ptr<PipeConnection> Accept();

    // Accepts a client that is there without waiting, for threads that wait on the listening
    // descriptor themselves (ListeningFd) and may be several. Null with again set when none is
    // there or a failure passes (having paused a while when the descriptors have run out); null
    // with again clear once closed or broken for good.
    std::unique_ptr<PipeConnection> TryAccept(bool& again);
    int ListeningFd() const { return listenFd_; }

    // Waits until a client is there to accept; false once Close was called.
    bool WaitForClient();

    // Wakes a waiting Accept and refuses further clients; later Accepts return nullptr at once.
    // Any thread, any number of times.
    void Close();

    bool IsClosed() const { return closed_.load(); }
    const std::string& Path() const { return path_; }
    // Whether the socket file at Path is still the one this listener made: false once someone
    // removed or replaced it, since clients then cannot reach this listener any more.
    bool IsAtPath() const;

private:
    bool Fail(std::string* error, const std::string& text);

    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> closed_{false};
    // The accepting threads share it.
    std::mutex exhaustionMutex_;
    CAcceptExhaustion exhaustion_{"Pipe accept failed"};
    // Identity of the socket file this listener made, so that it never removes another's.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace platform::pipe
