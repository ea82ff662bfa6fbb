#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/FrameReader.h"
#include "common/QMSocketCB.h"
#include "common/Thread.h"

class CProtocolMessage;

// The base of the server's connection objects: reads command lines and MSG frames and hands each
// to OnCommand or OnMessage on the connection's own thread; numbers outgoing MSG frames (1 to
// 32000, then 1 again); holds the send mutex for every write, from whichever thread.
//
// The TLS switch is checked here: bytes that arrived in plain text behind the line that switches
// (still queued or unread in the frame reader) close the connection instead of being handled as if
// they had come inside TLS.
class CQMClientSocket : public CQMSocketCB {
public:
    static constexpr int32_t kMaxTransactionId = 32000;

    CQMClientSocket();
    ~CQMClientSocket() override;

    // Once only: sets closing, closes the socket when it is not yet closed, then OnClose(0).
    void Close() override;
    // Receives, frames and dispatches; drains what TLS has already decrypted.
    void OnReadable(int flag) override;
    // Every write holds the send mutex.
    int Send(const char* bytes, int length) override;
    // Refuses (closes) when plain-text bytes are waiting behind the switching line.
    bool StartTls(std::unique_ptr<CQMSocketConn> socket, bool serverRole) override;

    virtual std::string GetUserName();
    virtual bool IsReplaced();
    virtual void SetReplaced(bool replaced);
    // One command line; false asks for the connection to close.
    virtual bool OnCommand(const std::string& line);
    // One whole MSG frame: its header line and payload; false asks for the connection to close.
    virtual bool OnMessage(const std::string& line, const std::string& payload);

    // Writes the text in one send under the send mutex; true when every byte went out.
    bool SendLine(const std::string& text);
    // JoinTokens of the tokens, then SendLine.
    bool SendTokens(const std::vector<std::string>& tokens);
    // Writes the message as a MSG frame with the next transaction id (under the send mutex from
    // choosing the id until the bytes are handed to the socket).
    bool SendFrame(const CProtocolMessage& message);

    // The number of threads holding the connection for sending.
    int32_t GetRefCount() const { return m_nUseCount; }
    int32_t IncrementUseCount() { return ++m_nUseCount; }
    int32_t DecrementUseCount() { return --m_nUseCount; }

    // The id of the next MSG frame.
    int32_t GetTransactionId();
    bool IsClosing() const { return m_bClosing; }
    // For a write that must stay together with other work (e.g. a reply and the switch to TLS).
    msdk::Mutex& GetSendMutex() { return m_sendMutex; }
    CFrameReader& GetFrameReader() { return m_reader; }

private:
    void Dispatch(std::vector<CFrameReader::Item>& items);

    msdk::Mutex m_sendMutex;
    std::atomic<int32_t> m_nUseCount{0};
    int32_t m_nTransactionId = 1;  // guarded by the send mutex
    std::atomic<bool> m_bReplaced{false};
    std::atomic<bool> m_bClosing{false};
    CFrameReader m_reader;
    // Items of the batch being dispatched that come after the current one.
    size_t m_nUndispatched = 0;
};
