#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/FrameReader.h"
#include "common/QMSocketCB.h"
#include "common/Thread.h"
#include "console/core/MessagePort.h"
#include "console/core/WindowMessages.h"

class CProtocolMessage;

namespace console {
class CAgentIdentity;
}

// The console's end of every connection to the server: the agent connection (server mode) and
// each chat session connection (session mode).
//
// A listener thread of its own runs the receive loop (poll, CQMSocketCB): it cuts what arrives
// into command lines and MSG frames (CFrameReader, in the form the server sends a console), hands
// lines to the mode's parser and frames to the payload router, and pings an idle connection.
// Everything it hands to a window goes through that window's message port: chat content and line
// notices are sent (the listener waits for the handler; the send is cancelled, answering 0, once
// this socket closes or the window goes), server messages and the close notice are posted.
//
// Sending: SendCommand, SendLine and SendMessage choose the transaction id and queue the bytes
// under one lock, so that lines of the user-interface thread and of the listener keep the order
// of their ids; the loop writes them. Every use of the TLS session, reading and writing, holds
// the session lock of CQMSecureConn.
//
// Life: made by Create, shared by its owners. When the last owner lets go, the socket is closed
// and its listener waited for at most kDestroyWaitMs; a listener that has not ended by then is
// left to a reaper that deletes the socket once the listener ends. A socket is never freed
// under its running listener, and never waited for by its own listener.
class CSwitchboardSocket : public CQMSocketCB,
                           public std::enable_shared_from_this<CSwitchboardSocket> {
public:
    using Ptr = std::shared_ptr<CSwitchboardSocket>;

    static constexpr int32_t kMaxTransactionId = 32000;
    static constexpr int kDestroyWaitMs = 3000;
    static constexpr int kReceiveBufferSize = 2048;
    // Caps of what the server may send: a longer line or a larger frame closes the connection.
    static constexpr size_t kMaxLine = 64 * 1024;
    static constexpr size_t kMaxPayload = 16 * 1024 * 1024;
    // How long the switch to TLS may take.
    static constexpr int kHandshakeTimeoutMs = 15000;
    // A connection without a byte from the server for this long is pinged; one more such period
    // without an answer closes it.
    static constexpr int kKeepAliveMs = 30000;

    static Ptr Create();
    // How many sockets so far were left to the reaper because their listener outlived the wait.
    static size_t LateListenerCount();

    // Set by the creator before Connect; the owner may be cleared later from any thread.
    void SetOwnerWindow(std::shared_ptr<console::CMessagePort> port);
    void SetMessageWindow(std::shared_ptr<console::CMessagePort> port) {
        m_messageWindow = std::move(port);
    }
    void SetSessionMode(bool session) { m_bSessionMode = session; }
    void SetNotifyOnClose(bool notify) { m_bNotifyOnClose = notify; }
    // Whose sign-in the agent connection carries (server mode): its lines read the agent id, the
    // site and the password there and write the display name the server gives.
    void SetIdentity(std::shared_ptr<console::CAgentIdentity> identity) {
        m_identity = std::move(identity);
    }
    // Where the "921" box says a new version is to be had.
    void SetDownloadPage(const std::string& page) { m_strDownloadPage = page; }

    // Plain TCP connection (TLS later, as the parser meets the line that calls for it), then
    // the listener thread; false, and no thread, when the connection fails. It blocks while the
    // name resolves and the connect waits: never on the user-interface thread (StartConnect).
    bool Connect(const std::string& host, int port, bool secure) override;
    // The connection's own thread resolves the host and connects (plain TCP, within the connect
    // time-out), sends firstCommand (when given) at once, posts msg::Connected with the outcome
    // to the owner, and on success runs the receive loop. Close meanwhile ends the attempt at
    // once, and nothing is posted then. False (nothing started) when this socket has connected
    // or started before.
    bool StartConnect(const std::string& host, int port,
                      std::vector<std::string> firstCommand = {});
    void SetConnectTimeoutMs(int milliseconds) { m_nConnectTimeoutMs = milliseconds; }
    bool OnConnected(bool connected) override;
    // Once: sets closing (no notices from now on), cancels pending sends, wakes the listener,
    // closes the connection, then OnClose(0).
    void Close() override;
    void OnReadable(int flag) override;
    void OnClose(int reason) override;
    void OnIdle() override;
    bool IsRunning() override;
    // Refuses (closes) when plain-text bytes wait behind the line that switched; writes what
    // was queued before the handshake first.
    bool StartTls(std::unique_ptr<CQMSocketConn> socket, bool serverRole) override;

    // The command word, the transaction id, the further tokens (trailing white space removed),
    // CR LF.
    void SendCommand(const std::vector<std::string>& tokens);
    // The text as it stands; advances the transaction id all the same.
    void SendLine(const std::string& text);
    // The message as a MSG frame with the current transaction id, in one piece.
    bool SendMessage(const CProtocolMessage& message);

    // Synchronous to the owner window; nothing (0) when closing or without owner. The listener
    // only tells its windows what it saw: the sign-in's state is theirs to change.
    int NotifyOwner(console::Event event);
    // Posted to the owner window; nothing when closing or without owner.
    void PostServerMessage(std::unique_ptr<CProtocolMessage> message, bool relayedFromAgent);

    // The line parsers and the payload router; public for the listener's tables and for tests.
    void DispatchServerLine(const std::string& line);
    void DispatchSessionLine(const std::string& line);
    void DispatchPayload(const std::string& headerLine, const std::string& payload);

    console::SocketId GetId() const { return m_id; }
    int32_t GetTransactionId();
    bool IsClosing() const { return m_bClosing; }
    bool IsSessionMode() const { return m_bSessionMode; }
    bool GetNotifyOnClose() const { return m_bNotifyOnClose; }
    // True while the listener thread has been started and has not ended.
    bool IsListening() const;

private:
    struct Listener;
    class Reaper;

    CSwitchboardSocket();
    ~CSwitchboardSocket() override;
    static void Release(CSwitchboardSocket* socket);

    void ListenerProc();
    // The thread of StartConnect: connects, then runs the loop as ListenerProc.
    void ConnectProc(const std::string& host, int port);
    // True when the listener ended within the time.
    bool WaitForListener(int timeoutMs);
    void JoinListener();

    // The receive handler's one pass over a chunk: framed, then dispatched in order.
    void Collect(const char* bytes, size_t length);
    void DispatchLine(const std::string& line);
    void QueueBytes(const std::string& bytes);
    void AdvanceTransactionId() QM_REQUIRES(m_sendMutex);

    // Sends to the message window; nothing (0) when closing or without one.
    int NotifyMessageWindow(console::Event event);
    // Posts to the owner without the closing check: the notices that go out as the socket
    // closes itself.
    void PostToOwner(console::Event event);
    // Shows a message box through the owner window and waits for it.
    void ShowMessageBox(const std::string& text, console::MessageBoxIcon icon);

    // The parsers' switch to TLS in the client role; on failure the user is told why and the
    // connection is closed. False when the connection did not become secure.
    bool SwitchToTls();
    // True for a line that has no place before TLS: on the agent connection anything but the
    // handshake, on a session anything but the answer to its first line. It is dropped; a
    // sign-in step on the agent connection and a participant's line on a session also end the
    // connection (EndBeforeTls).
    bool RefusedBeforeTls(const std::vector<std::string>& tokens);
    // Closes at once, then posts msg::Refused with the reason to the owner.
    void EndBeforeTls(const std::string& what);
    // Agent connection: tells the owner to sign in again and closes.
    void BackToSignIn();
    // The identity's agent id; empty without one.
    std::string AgentId() const;

    // Rows of the agent connection's table.
    void OnVer(const std::vector<std::string>& t);
    void OnCvr(const std::vector<std::string>& t);
    void OnFln(const std::vector<std::string>& t);
    void OnRedirect(const std::vector<std::string>& t);
    void OnSessionAddress(const std::vector<std::string>& t);
    void OnReady(const std::vector<std::string>& t);
    void OnUsrSecureCredentials(const std::vector<std::string>& t);
    void OnUsrRegOk(const std::vector<std::string>& t);
    void OnUsrOk(const std::vector<std::string>& t);
    void OnUsrChallenge(const std::vector<std::string>& t);
    void OnUsrAuth(const std::vector<std::string>& t);
    void OnUsrAuthed(const std::vector<std::string>& t);
    void OnSyn(const std::vector<std::string>& t);
    void OnLst(const std::vector<std::string>& t);
    void OnIln(const std::vector<std::string>& t);
    void OnNln(const std::vector<std::string>& t);
    void OnLoggedInElsewhere(const std::vector<std::string>& t);
    void OnCodeReply(const std::vector<std::string>& t);
    void OnRng(const std::vector<std::string>& t);
    void OnPng(const std::vector<std::string>& t);
    void OnJoi(const std::vector<std::string>& t);
    void OnDchg(const std::vector<std::string>& t);
    void OnIgnored(const std::vector<std::string>& t);
    // Rows of the session connection's table.
    void OnSessionUsrOk(const std::vector<std::string>& t);
    void OnSessionJoi(const std::vector<std::string>& t);
    void OnSessionIro(const std::vector<std::string>& t);
    void OnSessionAns(const std::vector<std::string>& t);
    void OnSessionBye(const std::vector<std::string>& t);

    // The credentials line, only on a connection whose TLS came up verified.
    void SendCredentials();
    std::string ChallengeDigest(const std::string& challenge);

    const console::SocketId m_id;
    std::string m_strHost;  // as connected to; what the server's certificate must name
    std::shared_ptr<console::CAgentIdentity> m_identity;
    std::string m_strDownloadPage;
    // The owner as it is now; the listener reads it, its user may clear it.
    std::shared_ptr<console::CMessagePort> Owner() const;
    mutable std::mutex m_ownerLock;
    std::shared_ptr<console::CMessagePort> m_owner;  // guarded by m_ownerLock
    std::shared_ptr<console::CMessagePort> m_messageWindow;
    const std::shared_ptr<console::CSendCancel> m_cancel;

    msdk::Mutex m_sendMutex;
    int32_t m_nTransactionId QM_GUARDED_BY(m_sendMutex) = 1;

    // The listener's own.
    CFrameReader m_reader;
    // Items of the batch being dispatched that come after the current one.
    size_t m_nUndispatched = 0;
    int32_t m_nMissedPings = 0;

    std::atomic<bool> m_bClosing{false};
    std::atomic<bool> m_bHandshaking{false};
    std::atomic<bool> m_bSessionMode{false};
    std::atomic<bool> m_bNotifyOnClose{true};
    std::mutex m_connectedLock;
    bool m_bConnected = false;  // guarded by m_connectedLock
    // The socket that StartConnect's thread is connecting, so that Close can end the wait.
    CQMSocketConn* m_pConnecting = nullptr;  // guarded by m_connectedLock
    bool m_bConnectStarted = false;          // guarded by m_connectedLock
    int m_nConnectTimeoutMs = 30000;
    // What StartConnect's thread sends once connected; set before that thread starts.
    std::vector<std::string> m_firstCommand;

    std::unique_ptr<Listener> m_listener;
};
