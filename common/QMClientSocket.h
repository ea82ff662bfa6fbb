#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/FrameReader.h"
#include "common/QMSocketCB.h"
#include "common/Thread.h"

class CProtocolMessage;

// The base of the server's connection objects: reads command lines and MSG frames and hands each
// to OnCommand or OnMessage on the connection's own thread; numbers outgoing MSG frames (1 to
// 32000, then 1 again). Every send, from whichever thread, holds the send mutex while it queues
// its bytes for the connection's loop (CQMSocketCB), so frames keep the order of their ids.
//
// Connections are owned by shared pointers: the thread that runs one holds it, and so does every
// registry entry and every thread that is about to send to it; the last holder deletes it.
//
// Received lines and payloads are bounded. Until the connection's peer has proved who it is
// (AllowFullFrames), both are capped at kUnprovenLimit; afterwards the reader's default limits
// (the programs' settings) apply. What the frame reader holds counts against the process-wide
// buffer bound too (qm::BufferBudget); a connection that would pass it is closed.
//
// The TLS switch is checked here: bytes that arrived in plain text behind the line that switches
// (still queued or unread in the frame reader) close the connection instead of being handled as if
// they had come inside TLS. What was queued before the switch (the reply that announces it) goes
// out in plain text first.
class CQMClientSocket : public CQMSocketCB, public std::enable_shared_from_this<CQMClientSocket> {
public:
    static constexpr int32_t kMaxTransactionId = 32000;
    // Line and payload cap of a peer that has not signed in: nothing before sign-in needs more.
    static constexpr size_t kUnprovenLimit = 4096;

    CQMClientSocket();
    ~CQMClientSocket() override;

    // Once only: sets closing, then closes as CQMSocketCB::Close (queued output first).
    void Close() override;
    // Receives, frames and dispatches; drains what TLS has already decrypted.
    void OnReadable(int flag) override;
    // Queues the bytes under the send mutex: the length when queued, 0 when refused.
    int Send(const char* bytes, int length) override;
    // Refuses (closes) when plain-text bytes are waiting behind the switching line; writes what
    // is queued before the handshake.
    bool StartTls(std::unique_ptr<CQMSocketConn> socket, bool serverRole) override;

    virtual std::string GetUserName();
    virtual bool IsReplaced();
    virtual void SetReplaced(bool replaced);
    // One command line; false asks for the connection to close.
    virtual bool OnCommand(const std::string& line);
    // One whole MSG frame: its header line and payload; false asks for the connection to close.
    virtual bool OnMessage(const std::string& line, const std::string& payload);

    // Queues the text in one piece under the send mutex; true when it was taken.
    bool SendLine(const std::string& text);
    // Queues the text as the latest of the key (QueueLatest): a text of the key still held is
    // replaced. True when it was taken.
    bool SendLatest(const std::string& key, const std::string& text);
    // JoinTokens of the tokens, then SendLine.
    bool SendTokens(const std::vector<std::string>& tokens);
    // Queues the message as a MSG frame with the next transaction id (under the send mutex from
    // choosing the id until the bytes are queued).
    bool SendFrame(const CProtocolMessage& message);

    // The reader's default limits from now on (a peer that has proved who it is).
    void AllowFullFrames();

    // The id of the next MSG frame.
    int32_t GetTransactionId();
    bool IsClosing() const { return m_bClosing; }
    // For a write that must stay together with other work (e.g. a reply and the switch to TLS).
    msdk::Mutex& GetSendMutex() { return m_sendMutex; }
    CFrameReader& GetFrameReader() { return m_reader; }

protected:
    // The user name (when there is one) and the peer's address.
    std::string DescribePeer() override;

private:
    void Dispatch(std::vector<CFrameReader::Item>& items);

    // Counts what the frame reader holds against the process-wide bound; false when it would
    // pass it.
    bool AccountReaderBytes();

    msdk::Mutex m_sendMutex;
    int32_t m_nTransactionId = 1;  // guarded by the send mutex
    std::atomic<bool> m_bReplaced{false};
    std::atomic<bool> m_bClosing{false};
    CFrameReader m_reader;
    // Items of the batch being dispatched that come after the current one.
    size_t m_nUndispatched = 0;
    // What the frame reader holds, as taken from qm::BufferBudget.
    size_t m_nReaderBytes = 0;
};
