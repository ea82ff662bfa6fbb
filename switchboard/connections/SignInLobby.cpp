/*
 * Holds many accepted connections on a single thread with epoll until each has shown what it is,
 * then hands it over or closes it. Admit adds a connection, and Wait runs Handle on those with
 * events and returns the ones that are ready. An agent's connection gets its answer here and stays
 * until it sends more, while other accepted kinds leave after their first line. The entries stand
 * in order of arrival, with one index by descriptor and a count by peer; Admit and Remove keep the
 * three in step. Nothing here takes a lock, so all calls must come from one thread.
 */
#include "switchboard/connections/SignInLobby.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Log.h"
#include "common/StringUtil.h"

namespace switchboard {

namespace {

// Events taken from one wait.
constexpr int kEventsPerWait = 256;
// How often the deadlines are looked at while events keep coming.
constexpr auto kSweepInterval = std::chrono::milliseconds(100);

PeerPlace PlaceOf(const std::string& address) {
    return address.rfind("127.", 0) == 0 ? PeerPlace::Loopback : PeerPlace::Remote;
}

}  // namespace

// The listener is watched but not owned, and the destructor leaves it open. If epoll cannot be
// created, the object still exists: Admit then closes what it is given, and Wait reports nothing.
SignInLobby::SignInLobby(int listener) : m_listener(listener) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        FILE_LOG(logERROR) << "The sign-in loop cannot be made: " << std::strerror(errno);
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, listener, &event);
}

SignInLobby::~SignInLobby() {
    for (Entry& entry : m_entries) {
        entry.socket->Close();
    }
    if (m_epoll >= 0) {
        close(m_epoll);
    }
}

// Uses find, because indexing the map would add an entry for each address merely asked about.
size_t SignInLobby::From(const std::string& peer) const {
    auto found = m_byPeer.find(peer);
    return found == m_byPeer.end() ? 0 : found->second;
}

bool SignInLobby::OldestAccepted(Clock::time_point& accepted) const {
    if (m_entries.empty()) {
        return false;
    }
    // Admit appends at the end, so the front entry has waited longest.
    accepted = m_entries.front().accepted;
    return true;
}

bool SignInLobby::DropOldest(std::string& peer) {
    if (m_entries.empty()) {
        return false;
    }
    // The address is copied first, since Remove destroys the entry.
    peer = m_entries.front().peer;
    Remove(m_entries.begin());
    return true;
}

// Takes ownership in every case: a connection that cannot be watched is closed here and never
// enters the indexes.
void SignInLobby::Admit(std::unique_ptr<CQMSocketConn> socket) {
    const int fd = socket->GetHandle();
    Entry entry;
    // The descriptor is stored apart from the socket, because Remove still needs it after Wait has
    // moved the socket out.
    entry.fd = fd;
    entry.peer = socket->GetPeerAddress();
    entry.accepted = Clock::now();
    entry.socket = std::move(socket);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (m_epoll < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        FILE_LOG(logERROR) << "A connection cannot wait for its first line: "
                           << std::strerror(errno);
        entry.socket->Close();
        return;
    }
    ++m_byPeer[entry.peer];
    // List iterators stay valid while other entries come and go, so the index can hold them.
    m_byDescriptor[fd] = m_entries.insert(m_entries.end(), std::move(entry));
}

void SignInLobby::Remove(Entries::iterator it) {
    // The descriptor is taken out of epoll and the index before the socket is closed, since the
    // system may give the number to a new connection straight after.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->fd, nullptr);
    m_byDescriptor.erase(it->fd);
    // The socket is empty when Wait has handed it on, and that connection must stay open.
    if (it->socket) {
        it->socket->Close();
    }
    auto peer = m_byPeer.find(it->peer);
    // A count that reaches zero is erased, so the map holds only peers with waiting connections.
    if (peer != m_byPeer.end() && --peer->second == 0) {
        m_byPeer.erase(peer);
    }
    m_entries.erase(it);
}

SignInLobby::Outcome SignInLobby::Handle(Entry& entry, unsigned int events) {
    const int fd = entry.socket->GetHandle();
    if (entry.answered) {
        // Whatever comes next is the sign-in's own; a close or an error ends it here.
        char byte;
        // Peeking leaves the byte in place for whoever takes the connection over. A result of 0
        // means the peer has closed.
        const ssize_t seen = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (seen > 0) {
            return Outcome::Leave;
        }
        if (seen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
            (events & (EPOLLERR | EPOLLHUP)) == 0) {
            return Outcome::Stay;
        }
        return Outcome::Close;
    }
    switch (TakeFirstLine(fd, entry.line, kFirstLineMax)) {
        case FirstLineRead::Partial:
            // The part read so far stays in entry.line for the next event, unless the connection
            // has hung up and the rest cannot come.
            return (events & (EPOLLERR | EPOLLHUP)) != 0 ? Outcome::Close : Outcome::Stay;
        case FirstLineRead::Failed:
            return Outcome::Close;
        case FirstLineRead::Complete:
            break;
    }
    entry.tokens = qm::Tokenize(qm::TrimCopy(entry.line));
    std::string answer;
    entry.kind = ClassifyFirstLine(entry.tokens, PlaceOf(entry.peer), answer);
    if (entry.kind == ConnectionKind::Refused) {
        FILE_LOG(logDEBUG4) << "Dropped client - invalid type";
        return Outcome::Close;
    }
    // A fresh connection's send buffer takes a short answer whole.
    if (!answer.empty() && send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
                               static_cast<ssize_t>(answer.size())) {
        // A partial write counts as a failure, because the unsent rest is not kept anywhere.
        FILE_LOG(logDEBUG) << "The answer to a first line could not be written";
        return Outcome::Close;
    }
    if (entry.kind != ConnectionKind::Agent) {
        return Outcome::Leave;
    }
    // Set before the call below, so that it takes the branch for answered entries and goes no
    // deeper.
    entry.answered = true;
    // The console may have sent its next line with the first.
    return Handle(entry, 0);
}

void SignInLobby::DropOverdue(Clock::time_point now, Clock::time_point signInSince) {
    const Clock::time_point silentSince = now - std::chrono::milliseconds(kFirstByteTimeoutMs);
    const Clock::time_point lineSince = now - std::chrono::milliseconds(kFirstLineTimeoutMs);
    size_t dropped = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = *it;
        // All limits run from the moment of acceptance. The sign-in limit holds for every entry;
        // the shorter waits apply only before the answer, one while no byte has come and another
        // once the line has begun.
        const bool overdue =
            entry.accepted < signInSince ||
            (!entry.answered && entry.accepted < (entry.line.empty() ? silentSince : lineSince));
        // Fetched first, because Remove makes the current iterator invalid.
        auto next = std::next(it);
        if (overdue) {
            Remove(it);
            ++dropped;
        }
        it = next;
    }
    if (dropped > 0) {
        FILE_LOG(logDEBUG) << "Closed " << dropped
                           << " connections that did not go on with their sign-in in time";
    }
}

bool SignInLobby::Wait(int timeoutMs, Clock::time_point signInSince, std::vector<Ready>& ready) {
    epoll_event events[kEventsPerWait];
    const int count = m_epoll < 0 ? 0 : epoll_wait(m_epoll, events, kEventsPerWait, timeoutMs);
    // Saved at once, since the calls made below may overwrite errno.
    const int error = errno;
    bool accept = false;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_listener) {
            // The listener is only reported; accepting is left to the caller.
            accept = true;
            continue;
        }
        auto found = m_byDescriptor.find(fd);
        if (found == m_byDescriptor.end()) {
            continue;
        }
        const Entries::iterator it = found->second;
        switch (Handle(*it, events[i].events)) {
            case Outcome::Stay:
                break;
            case Outcome::Close:
                Remove(it);
                break;
            case Outcome::Leave: {
                Ready leaving;
                leaving.kind = it->kind;
                leaving.tokens = std::move(it->tokens);
                leaving.accepted = it->accepted;
                // Moving the socket out before Remove is what keeps Remove from closing it.
                leaving.socket = std::move(it->socket);
                Remove(it);
                ready.push_back(std::move(leaving));
                break;
            }
        }
    }
    const Clock::time_point now = Clock::now();
    // Without the time check, steady traffic would keep the deadlines from being looked at. With
    // events every 30 ms, the sweep runs on the fourth wait, at 120 ms. It follows the events, so
    // a line that has just arrived is handled before its deadline is judged.
    if (count <= 0 || now - m_lastSweep >= kSweepInterval) {
        m_lastSweep = now;
        DropOverdue(now, signInSince);
    }
    if (count < 0 && error != EINTR) {
        FILE_LOG(logERROR) << "The sign-in loop failed: " << std::strerror(error);
    }
    return accept;
}

}  // namespace switchboard
