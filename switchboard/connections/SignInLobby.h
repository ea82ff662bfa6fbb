#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/QMSocketConn.h"
#include "switchboard/connections/FirstLine.h"

namespace switchboard {

// Accepted connections that have not yet said enough to be worth a thread, held on one epoll
// loop of the acceptor's: each one's first line is read and answered here, and an agent
// connection stays until its next line begins to arrive. So a flood of connections that open a
// sign-in and then say nothing costs one descriptor each and no thread. Not thread-safe: the
// acceptor's thread alone uses it.
class SignInLobby {
public:
    using Clock = std::chrono::steady_clock;

    // A connection that has left the lobby for a thread of its own.
    struct Ready {
        std::unique_ptr<CQMSocketConn> socket;
        ConnectionKind kind = ConnectionKind::Refused;
        std::vector<std::string> tokens;
        Clock::time_point accepted;
    };

    // The listening socket is watched beside the connections.
    explicit SignInLobby(int listener);
    ~SignInLobby();
    SignInLobby(const SignInLobby&) = delete;
    SignInLobby& operator=(const SignInLobby&) = delete;

    // Waits up to timeoutMs for the listener or a connection, handles what the connections sent
    // and closes those past their time (those whose sign-in began before signInSince, those that
    // sent nothing within the first byte's time, those whose first line took too long). The
    // connections ready for a thread go into ready; true when a connection waits to be accepted.
    bool Wait(int timeoutMs, Clock::time_point signInSince, std::vector<Ready>& ready);
    // Takes an accepted connection in.
    void Admit(std::unique_ptr<CQMSocketConn> socket);

    size_t Size() const { return m_entries.size(); }
    // Connections held from the address.
    size_t From(const std::string& peer) const;
    // When the connection held longest was accepted; false when none is held.
    bool OldestAccepted(Clock::time_point& accepted) const;
    // Closes the connection held longest, its peer address in peer; false when none is held.
    bool DropOldest(std::string& peer);

private:
    struct Entry {
        std::unique_ptr<CQMSocketConn> socket;
        int fd = -1;
        std::string peer;
        Clock::time_point accepted;
        std::string line;
        // The first line has been answered; an agent connection waits for its next line.
        bool answered = false;
        ConnectionKind kind = ConnectionKind::Refused;
        std::vector<std::string> tokens;
    };
    using Entries = std::list<Entry>;

    // What became of an entry after its event.
    enum class Outcome { Stay, Close, Leave };
    Outcome Handle(Entry& entry, unsigned int events);
    // Takes the entry out, closing its connection unless it has left for a thread.
    void Remove(Entries::iterator it);
    void DropOverdue(Clock::time_point now, Clock::time_point signInSince);

    const int m_listener;
    int m_epoll = -1;
    // The longest held first.
    Entries m_entries;
    std::unordered_map<int, Entries::iterator> m_byDescriptor;
    std::unordered_map<std::string, size_t> m_byPeer;
    Clock::time_point m_lastSweep;
};

}  // namespace switchboard
