/*
 * Carries a connection's traffic in both directions. OnReadable receives bytes, feeds them to the
 * frame reader and passes the finished items to Dispatch, which calls the handlers that derived
 * classes override; outgoing texts and frames are queued under the send mutex. The reader and its
 * two counters are used without a lock, so they belong to the thread that runs OnReadable. Once
 * m_bClosing is set, no further item is dispatched.
 */
#include "common/QMClientSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/BufferBudget.h"
#include "common/Log.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"

namespace {

// Reads per readable report on a plain socket, so that a peer that never stops sending cannot
// keep the loop from its output (the socket stays readable for the next round).
constexpr int kPlainReadsPerRound = 16;

}  // namespace

CQMClientSocket::CQMClientSocket() {
    SetSelectTimeout(90);
    // The smaller value wins, so a default limit set below kUnprovenLimit holds before sign-in
    // too.
    m_reader.SetLimits(std::min(kUnprovenLimit, CFrameReader::GetDefaultMaxLine()),
                       std::min(kUnprovenLimit, CFrameReader::GetDefaultMaxPayload()));
}

CQMClientSocket::~CQMClientSocket() {
    // Close does not give the bytes back, so they stay counted until the last holder lets the
    // object go.
    qm::BufferBudget::Give(m_nReaderBytes);
}

void CQMClientSocket::Close() {
    // The exchange lets just one caller through, even when several threads close at once, and
    // IsClosing is already true while the base class closes.
    if (m_bClosing.exchange(true)) {
        return;
    }
    CQMSocketCB::Close();
}

int CQMClientSocket::Send(const char* bytes, int length) {
    if (bytes == nullptr || length < 0) {
        return -1;
    }
    CMutexLock lock(&m_sendMutex);
    return QueueOutput(bytes, static_cast<size_t>(length)) ? length : 0;
}

bool CQMClientSocket::StartTls(std::unique_ptr<CQMSocketConn> socket, bool serverRole) {
    // Both tests are needed: items of the current batch have already left the reader and show only
    // in m_nUndispatched, while an unfinished line or payload shows only in the reader.
    if (m_nUndispatched > 0 || m_reader.HasPending()) {
        FILE_LOG(logWARNING) << "Plain-text data behind the switch to TLS; closing the connection";
        Close();
        return false;
    }
    // The reply announcing the switch is queued; the peer starts its handshake only once it has
    // it. Nothing else can be queued yet: a connection is registered for others only after this.
    if (!FlushOutput(kFlushTimeoutMs)) {
        FILE_LOG(logDEBUG) << "The reply before the switch to TLS did not go out; closing";
        Close();
        return false;
    }
    return CQMSecureConn::StartTls(std::move(socket), serverRole);
}

void CQMClientSocket::AllowFullFrames() {
    m_reader.UseDefaultLimits();
}

std::string CQMClientSocket::DescribePeer() {
    std::string user = GetUserName();
    std::string peer = CQMSocketCB::DescribePeer();
    return user.empty() ? peer : user + " (" + peer + ")";
}

bool CQMClientSocket::AccountReaderBytes() {
    size_t held = m_reader.GetBufferedBytes();
    // Only the difference is booked: going from 3000 to 5000 bytes takes 2000, and falling to 1000
    // then gives back 4000.
    if (held <= m_nReaderBytes) {
        qm::BufferBudget::Give(m_nReaderBytes - held);
        m_nReaderBytes = held;
        return true;
    }
    // When refused, m_nReaderBytes keeps its old value, so the destructor gives back exactly what
    // was taken.
    if (!qm::BufferBudget::Take(held - m_nReaderBytes)) {
        FILE_LOG(logWARNING) << "Closing the connection of " << DescribePeer()
                             << ": its input would pass the server's buffer bound of "
                             << qm::BufferBudget::GetLimit() << " bytes";
        return false;
    }
    m_nReaderBytes = held;
    return true;
}

std::string CQMClientSocket::GetUserName() {
    // Without a name DescribePeer falls back to what the base class says of the peer.
    return std::string();
}

bool CQMClientSocket::IsReplaced() {
    return m_bReplaced;
}

void CQMClientSocket::SetReplaced(bool replaced) {
    m_bReplaced = replaced;
}

bool CQMClientSocket::OnCommand(const std::string&) {
    return true;
}

bool CQMClientSocket::OnMessage(const std::string&, const std::string&) {
    return true;
}

bool CQMClientSocket::SendLine(const std::string& text) {
    // Send takes its length as an int, so a longer text could not be passed on whole.
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    int length = static_cast<int>(text.size());
    return Send(text.data(), length) == length;
}

bool CQMClientSocket::SendLatest(const std::string& key, const std::string& text) {
    CMutexLock lock(&m_sendMutex);
    return QueueLatest(key, text.data(), text.size());
}

bool CQMClientSocket::SendTokens(const std::vector<std::string>& tokens) {
    return SendLine(qm::JoinTokens(tokens));
}

bool CQMClientSocket::SendFrame(const CProtocolMessage& message) {
    // SendLine leads to Send, which locks the same mutex again on this thread, so it has to be a
    // recursive one.
    CMutexLock lock(&m_sendMutex);
    std::string frame = message.FormatFrame(m_nTransactionId);
    // The id moves on before the frame is queued, so a refused frame leaves a gap in the numbers.
    // After 32000 comes 1.
    m_nTransactionId = m_nTransactionId >= kMaxTransactionId ? 1 : m_nTransactionId + 1;
    return SendLine(frame);
}

int32_t CQMClientSocket::GetTransactionId() {
    CMutexLock lock(&m_sendMutex);
    // Another thread may use this id as soon as the lock is released, unless the caller holds the
    // send mutex itself.
    return m_nTransactionId;
}

void CQMClientSocket::OnReadable(int flag) {
    if (flag != 0) {
        return;
    }
    try {
        char buffer[4096];
        std::memset(buffer, 0, sizeof buffer);
        // A plain socket gets at most 16 reads of up to 4095 bytes here, 65520 in all, before the
        // loop has its turn again.
        for (int round = 0;; ++round) {
            int n = Recv(buffer, sizeof buffer - 1);
            // Tested ahead of the other negative results, because -2 leaves the connection open
            // whatever errno holds.
            if (n == -2) {
                return;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return;
                }
                FILE_LOG(logDEBUG) << "CQMClientSocket: Socket ERROR: " << errno;
                Close();
                return;
            }
            if (n == 0) {
                Close();
                return;
            }
            if (IsSecure()) {
                // Decrypted traffic carries credentials; only its size goes to the log.
                FILE_LOG(logDEBUG) << "Recv: " << n << " bytes over TLS";
            } else {
                FILE_LOG(logDEBUG) << "Recv: " << std::string(buffer, static_cast<size_t>(n));
            }
            m_reader.Append(buffer, static_cast<size_t>(n));
            bool withinLimits = m_reader.Process();
            // The finished items are taken out before AccountReaderBytes measures what the reader
            // still holds.
            std::vector<CFrameReader::Item> items = m_reader.TakeQueue();
            if (withinLimits && !AccountReaderBytes()) {
                Close();
                return;
            }
            // What arrived whole before an oversized line or payload is still handled.
            Dispatch(items);
            if (!withinLimits) {
                Close();
                return;
            }
            // Decrypted bytes are invisible to the loop's wait, so TLS is drained here; a plain
            // socket that stays readable is reported again.
            if (m_bClosing || (!IsSecure() && round + 1 >= kPlainReadsPerRound) ||
                !HasPendingData()) {
                return;
            }
        }
    } catch (...) {
        // An exception from a handler leaves Dispatch before its own reset; a stale count would
        // make a later StartTls refuse.
        m_nUndispatched = 0;
        FILE_LOG(logDEBUG) << "QMClientSocket: Closing socket due to unhandled exception";
        Close();
    }
}

void CQMClientSocket::Dispatch(std::vector<CFrameReader::Item>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        // Set before the handler runs, because StartTls may be called from inside it. In a batch
        // of three the handlers see 2, 1 and 0.
        m_nUndispatched = items.size() - i - 1;
        const CFrameReader::Item& item = items[i];
        bool keep;
        // A line of just "MSG" is treated as a command; anything longer with that prefix goes to
        // OnMessage.
        if (item.line.size() > 3 && item.line.compare(0, 3, "MSG") == 0) {
            keep = OnMessage(item.line, item.payload);
        } else {
            keep = OnCommand(item.line);
        }
        if (!keep) {
            Close();
        }
        // The flag is tested rather than the result, since a handler may have closed the
        // connection itself and still returned true.
        if (m_bClosing) {
            break;  // the rest of the batch is dropped
        }
    }
    m_nUndispatched = 0;
}
