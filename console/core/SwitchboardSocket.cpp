#include "console/core/SwitchboardSocket.h"

#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>

#include "common/Log.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"

using console::Event;
namespace msg = console::msg;

namespace {

std::atomic<console::SocketId> g_nextSocketId{1};

}  // namespace

// The listener thread and the news of its end, which the releasing owner waits for.
struct CSwitchboardSocket::Listener {
    std::thread thread;
    std::mutex lock;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
};

// Deletes the sockets whose listener outlived their release, once each listener has ended.
class CSwitchboardSocket::Reaper {
public:
    static Reaper& Instance() {
        static Reaper reaper;
        return reaper;
    }

    void Take(CSwitchboardSocket* socket) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_nTaken;
        m_sockets.push_back(socket);
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
        m_changed.notify_all();
    }

    size_t Taken() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nTaken;
    }

    ~Reaper() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bStopping = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    void Run() {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_changed.wait(guard, [this] { return m_bStopping || !m_sockets.empty(); });
            if (m_sockets.empty()) {
                return;
            }
            CSwitchboardSocket* socket = m_sockets.front();
            m_sockets.pop_front();
            guard.unlock();
            // The socket is closed: its listener ends once whatever holds it returns.
            socket->JoinListener();
            FILE_LOG(logDEBUG) << "A connection's listener ended late; its socket is freed now";
            delete socket;
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CSwitchboardSocket*> m_sockets;
    size_t m_nTaken = 0;
    bool m_bStopping = false;
    std::thread m_thread;
};

size_t CSwitchboardSocket::LateListenerCount() {
    return Reaper::Instance().Taken();
}

CSwitchboardSocket::Ptr CSwitchboardSocket::Create() {
    return Ptr(new CSwitchboardSocket(), &CSwitchboardSocket::Release);
}

CSwitchboardSocket::CSwitchboardSocket()
    : m_id(g_nextSocketId++), m_cancel(std::make_shared<console::CSendCancel>()) {
    SetHandshakeTimeout(kHandshakeTimeoutMs);
    SetSelectTimeoutMs(kKeepAliveMs);
    m_reader.SetForm(CFrameReader::Form::kToConsole);
    m_reader.SetLimits(kMaxLine, kMaxPayload);
}

CSwitchboardSocket::~CSwitchboardSocket() = default;

void CSwitchboardSocket::Release(CSwitchboardSocket* socket) {
    if (socket == nullptr) {
        return;
    }
    const bool listening = socket->m_listener != nullptr;
    if (listening && !socket->m_bClosing) {
        bool connected;
        {
            std::lock_guard<std::mutex> guard(socket->m_connectedLock);
            // A connect of StartConnect may still be waiting for its peer.
            connected = socket->m_bConnected || socket->m_bConnectStarted;
        }
        if (connected) {
            socket->Close();
        }
    }
    if (listening) {
        if (socket->m_listener->thread.get_id() == std::this_thread::get_id()) {
            // The last owner let go on the listener itself: it cannot wait for its own end.
            Reaper::Instance().Take(socket);
            return;
        }
        FILE_LOG(logDEBUG) << "** Waiting for Listening Thread SocketNB **";
        const bool ended = socket->WaitForListener(kDestroyWaitMs);
        FILE_LOG(logDEBUG) << "** Done waiting SocketNB **";
        if (!ended) {
            Reaper::Instance().Take(socket);
            return;
        }
        socket->JoinListener();
    }
    delete socket;
}

bool CSwitchboardSocket::IsListening() const {
    if (!m_listener) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_listener->lock);
    return m_listener->started && !m_listener->done;
}

bool CSwitchboardSocket::WaitForListener(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_listener->lock);
    return m_listener->ended.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                      [this] { return m_listener->done; });
}

void CSwitchboardSocket::JoinListener() {
    if (m_listener && m_listener->thread.joinable()) {
        m_listener->thread.join();
    }
}

bool CSwitchboardSocket::Connect(const std::string& host, int port, bool secure) {
    if (m_listener) {
        return false;  // one connection per socket
    }
    m_strHost = host;
    if (!CQMSecureConn::Connect(host, port, secure)) {
        return false;
    }
    m_listener = std::make_unique<Listener>();
    {
        std::lock_guard<std::mutex> guard(m_listener->lock);
        m_listener->started = true;
    }
    m_listener->thread = std::thread([this] { ListenerProc(); });
    return true;
}

bool CSwitchboardSocket::StartConnect(const std::string& host, int port,
                                      std::vector<std::string> firstCommand) {
    if (m_listener) {
        return false;  // one connection per socket
    }
    m_strHost = host;
    m_firstCommand = std::move(firstCommand);
    {
        std::lock_guard<std::mutex> guard(m_connectedLock);
        m_bConnectStarted = true;
    }
    m_listener = std::make_unique<Listener>();
    {
        std::lock_guard<std::mutex> guard(m_listener->lock);
        m_listener->started = true;
    }
    m_listener->thread = std::thread([this, host, port] { ConnectProc(host, port); });
    return true;
}

void CSwitchboardSocket::ConnectProc(const std::string& host, int port) {
    auto conn = std::make_unique<CQMSocketConn>();
    conn->SetConnectTimeout(m_nConnectTimeoutMs);
    bool ok = false;
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(m_connectedLock);
        if (!m_bClosing) {
            m_pConnecting = conn.get();
            started = true;
        }
    }
    // Closed before the attempt began: nothing to try.
    if (started) {
        ok = conn->Create() && conn->Connect(host, port);
        std::lock_guard<std::mutex> guard(m_connectedLock);
        m_pConnecting = nullptr;
    }
    if (ok && !m_bClosing) {
        SetVerifyHost(host);
        ok = Attach(std::move(conn));
    } else {
        conn->Close();
        ok = false;
    }
    // The server closes a connection that stays silent for a few seconds, and the owner's
    // thread, which hears of the connection only from the notice below, may be busy for longer
    // (a window starting up on a loaded machine): the dialogue's first line goes out from here.
    if (ok && !m_firstCommand.empty()) {
        SendCommand(m_firstCommand);
    }
    // A socket closed meanwhile was given up by its owner, who wants no news of it.
    if (!m_bClosing) {
        if (!ok) {
            FILE_LOG(logINFO) << "Could not connect to " << host << ":" << port;
        }
        PostToOwner(msg::Connected{m_id, ok});
    }
    if (ok) {
        ListenerProc();
        return;
    }
    std::lock_guard<std::mutex> guard(m_listener->lock);
    m_listener->done = true;
    m_listener->ended.notify_all();
}

void CSwitchboardSocket::ListenerProc() {
    FILE_LOG(logDEBUG) << "ENTER (LISTENING FOR DATA thread)";
    Run();
    FILE_LOG(logDEBUG) << "EXIT (LISTENING FOR DATA) thread";
    std::lock_guard<std::mutex> guard(m_listener->lock);
    m_listener->done = true;
    m_listener->ended.notify_all();
}

bool CSwitchboardSocket::OnConnected(bool) {
    std::lock_guard<std::mutex> guard(m_connectedLock);
    m_bConnected = true;
    return true;
}

bool CSwitchboardSocket::IsRunning() {
    if (m_bClosing) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_connectedLock);
    return m_bConnected;
}

void CSwitchboardSocket::Close() {
    if (m_bClosing.exchange(true)) {
        return;
    }
    // A listener waiting for a window, or in the middle of the TLS handshake, must not keep
    // the closing thread waiting.
    m_cancel->Cancel();
    if (m_bHandshaking && GetConn() != nullptr) {
        GetConn()->Close();
    }
    {
        // A connect still waiting for its peer ends now.
        std::lock_guard<std::mutex> guard(m_connectedLock);
        if (m_pConnecting != nullptr) {
            m_pConnecting->Close();
        }
    }
    CQMSocketCB::Close();
}

void CSwitchboardSocket::OnClose(int reason) {
    CQMSocketCB::OnClose(reason);
    if (m_bNotifyOnClose) {
        PostToOwner(msg::SocketClosed{m_id});
    }
}

void CSwitchboardSocket::OnIdle() {
    // Pinging for ever would leave a console signed in to nothing when the server stopped
    // answering (frozen, or gone without a word on a dead link): a ping that a whole idle period
    // leaves unanswered ends the connection, so a dead server is noticed within two periods.
    if (m_nMissedPings > 0) {
        FILE_LOG(logWARNING) << "The server has not answered a keep-alive ping; "
                                "closing the connection";
        Close();
        return;
    }
    ++m_nMissedPings;
    SendLine("PNG\r\n");
}

int32_t CSwitchboardSocket::GetTransactionId() {
    CMutexLock lock(&m_sendMutex);
    return m_nTransactionId;
}

void CSwitchboardSocket::AdvanceTransactionId() {
    if (++m_nTransactionId > kMaxTransactionId) {
        m_nTransactionId = 1;
    }
}

void CSwitchboardSocket::QueueBytes(const std::string& bytes) {
    // A refused queue (closed, or past its bound) shows on the receive side as a close.
    if (!QueueOutput(bytes.data(), bytes.size())) {
        FILE_LOG(logDEBUG) << "A send on a closed connection was dropped";
    }
}

void CSwitchboardSocket::SendCommand(const std::vector<std::string>& tokens) {
    if (tokens.empty()) {
        return;
    }
    CMutexLock lock(&m_sendMutex);
    std::string line = tokens[0] + " " + std::to_string(m_nTransactionId);
    for (size_t i = 1; i < tokens.size(); ++i) {
        std::string token = tokens[i];
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t' ||
                                  token.back() == '\r' || token.back() == '\n')) {
            token.pop_back();
        }
        line += " " + token;
    }
    line += "\r\n";
    AdvanceTransactionId();
    QueueBytes(line);
}

void CSwitchboardSocket::SendLine(const std::string& text) {
    CMutexLock lock(&m_sendMutex);
    AdvanceTransactionId();
    QueueBytes(text);
}

bool CSwitchboardSocket::SendMessage(const CProtocolMessage& message) {
    CMutexLock lock(&m_sendMutex);
    const std::string frame = message.FormatFrame(m_nTransactionId);
    AdvanceTransactionId();
    return QueueOutput(frame.data(), frame.size());
}

void CSwitchboardSocket::SetOwnerWindow(std::shared_ptr<console::CMessagePort> port) {
    std::lock_guard<std::mutex> guard(m_ownerLock);
    m_owner = std::move(port);
}

std::shared_ptr<console::CMessagePort> CSwitchboardSocket::Owner() const {
    std::lock_guard<std::mutex> guard(m_ownerLock);
    return m_owner;
}

int CSwitchboardSocket::NotifyOwner(Event event) {
    std::shared_ptr<console::CMessagePort> owner = Owner();
    if (m_bClosing || !owner) {
        return 0;
    }
    return owner->Send(std::move(event), m_cancel);
}

int CSwitchboardSocket::NotifyMessageWindow(Event event) {
    if (m_bClosing || !m_messageWindow) {
        return 0;
    }
    return m_messageWindow->Send(std::move(event), m_cancel);
}

void CSwitchboardSocket::PostServerMessage(std::unique_ptr<CProtocolMessage> message,
                                           bool relayedFromAgent) {
    std::shared_ptr<console::CMessagePort> owner = Owner();
    if (m_bClosing || !owner || !message) {
        return;
    }
    owner->Post(msg::ServerMessage{std::move(message), relayedFromAgent});
}

void CSwitchboardSocket::PostToOwner(Event event) {
    if (std::shared_ptr<console::CMessagePort> owner = Owner()) {
        owner->Post(std::move(event));
    }
}

void CSwitchboardSocket::ShowMessageBox(const std::string& text, console::MessageBoxIcon icon) {
    NotifyOwner(msg::ShowMessageBox{text, icon});
}

bool CSwitchboardSocket::StartTls(std::unique_ptr<CQMSocketConn> socket, bool serverRole) {
    if (m_nUndispatched > 0 || m_reader.HasPending()) {
        // Only a party on the path puts plain bytes behind the line that switches.
        FILE_LOG(logWARNING) << "Plain-text bytes followed the switch to TLS; closing the "
                                "connection";
        Close();
        return false;
    }
    // What was queued before the switch goes out in plain text first.
    if (!FlushOutput(kFlushTimeoutMs)) {
        Close();
        return false;
    }
    m_bHandshaking = true;
    const bool ok = !m_bClosing && CQMSecureConn::StartTls(std::move(socket), serverRole);
    m_bHandshaking = false;
    return ok;
}

void CSwitchboardSocket::OnReadable(int flag) {
    if (flag != 0) {
        return;
    }
    char buffer[kReceiveBufferSize] = {};
    try {
        do {
            if (m_bClosing) {
                return;
            }
            const int n = Recv(buffer, kReceiveBufferSize - 1);
            if (n == -2) {
                return;  // TLS waits for the rest of a record
            }
            if (n == -1) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    Close();
                }
                return;
            }
            if (n == 0) {
                Close();
                return;
            }
            m_nMissedPings = 0;
            Collect(buffer, static_cast<size_t>(n));
        } while (!m_bClosing && HasPendingData());
    } catch (CQMException* exception) {
        ReportQMException(exception,
                          [this](msg::ShowMessageBox box) { ShowMessageBox(box.text, box.icon); });
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), console::MessageBoxIcon::kError);
    }
}

void CSwitchboardSocket::Collect(const char* bytes, size_t length) {
    m_reader.Append(bytes, length);
    // A line or a frame past the bounds closes the connection; what came whole before it is
    // still handled.
    const bool ok = m_reader.Process();
    std::vector<CFrameReader::Item> items = m_reader.TakeQueue();
    for (size_t i = 0; i < items.size() && !m_bClosing; ++i) {
        m_nUndispatched = items.size() - i - 1;
        const CFrameReader::Item& item = items[i];
        if (item.line.compare(0, 3, "MSG") == 0) {
            DispatchPayload(item.line, item.payload);
        } else {
            DispatchLine(item.line);
        }
    }
    m_nUndispatched = 0;
    if (!ok && !m_bClosing) {
        FILE_LOG(logWARNING) << "The server sent a line or a message beyond the bounds ("
                             << kMaxLine << " and " << kMaxPayload
                             << " bytes); closing the connection";
        Close();
    }
}

void CSwitchboardSocket::DispatchLine(const std::string& line) {
    if (m_bSessionMode) {
        DispatchSessionLine(line);
    } else {
        DispatchServerLine(line);
    }
}
