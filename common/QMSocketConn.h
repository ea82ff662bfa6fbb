#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qm {
// Whether the text is a numeric IPv4 or IPv6 address (nothing to resolve).
bool IsAddressLiteral(const std::string& host);
}  // namespace qm

// One blocking IPv4 TCP socket with time-limited send and receive.
//
// Failures are results: -1 for errors, 0 for a time-out or a closed peer. Close may be called from
// any thread: it shuts the socket down, which wakes a thread waiting on it; the descriptor itself
// is released only once no other call is still using it, so its number is never reused under a
// waiting thread.
class CQMSocketConn {
public:
    CQMSocketConn() = default;
    // Takes over an open socket descriptor.
    explicit CQMSocketConn(int fd);
    virtual ~CQMSocketConn();
    CQMSocketConn(const CQMSocketConn&) = delete;
    CQMSocketConn& operator=(const CQMSocketConn&) = delete;

    // Shuts both directions down and gives up the socket; a second call does nothing.
    virtual void Close();
    // Connects to a dotted IPv4 address or a resolved name within the connect time-out. Creates the
    // socket when there is none; a failed connect leaves the socket for the owner to close.
    virtual bool Connect(const std::string& host, int port);
    // Clears the buffer, waits up to the receive time-out for data, then one receive: its count,
    // 0 for a closed peer or a time-out, -1 on error (a null buffer gives 0).
    virtual int Recv(char* buffer, int size);
    // Writes every byte within the send time-out: the count written (all of it on success, less
    // when the time ran out), -1 on error or a null buffer. Never raises SIGPIPE.
    virtual int Send(const char* bytes, int length);
    // True when there is a socket and a zero-time wait reports it readable.
    virtual bool IsReadable();

    // Creates the IPv4 stream socket when there is none.
    bool Create();
    // On the created socket: address reuse, bind to any address on the port (0 picks a free one),
    // listen with the largest backlog.
    bool Listen(int port);
    // Waits for the next connection on a listening socket; null on failure (errno tells why) or
    // after Close.
    std::unique_ptr<CQMSocketConn> Accept();

    int GetHandle() const;
    // Port of the bound socket, 0 when unknown.
    int GetLocalPort() const;
    // Dotted address of the connected peer, empty when unknown.
    std::string GetPeerAddress() const;

    // Waits until the socket reports the events (POLLIN/POLLOUT bits): 1 ready (also hang-up or
    // error, which the next read reports), 0 time-out, -1 no socket or failed wait.
    int WaitFor(short events, int timeoutMs);
    // One non-blocking send or receive, for the TLS layer: the count, 0 for end of stream
    // (receive), -1 with errno set (EAGAIN when it would block).
    int SendSome(const char* bytes, int length);
    int RecvSome(char* buffer, int size);

    void SetConnectTimeout(int milliseconds) { m_nConnectTimeoutMs = milliseconds; }
    void SetSendTimeout(int milliseconds) { m_nSendTimeoutMs = milliseconds; }
    void SetRecvTimeout(int milliseconds) { m_nRecvTimeoutMs = milliseconds; }

private:
    // Holds the descriptor open for the duration of one call; -1 when there is no socket.
    class Use {
    public:
        explicit Use(const CQMSocketConn& conn);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int fd() const { return m_fd; }

    private:
        const CQMSocketConn& m_conn;
        int m_fd;
    };

    mutable std::mutex m_lock;
    int m_sock = -1;
    // Descriptor already shut down and waiting for its last user to finish.
    mutable int m_nPendingClose = -1;
    mutable int m_nUsers = 0;

    int m_nConnectTimeoutMs = 30000;
    int m_nSendTimeoutMs = 120000;
    int m_nRecvTimeoutMs = 30000;
};
