/*
 * Assembles a peer's messages from receive notifications: header lines byte by byte, then the
 * payload in pieces. The partial line, the message and the fill count live in members, so each
 * OnReceive resumes where the last one stopped. A finished message stays in m_message only until
 * the next OnReceive or the close drops it. Read failures, the peer's end and malformed headers
 * all lead to OnClose, which deletes the object; it must therefore live on the heap, and no member
 * may be touched after Step::kGone.
 */
#include "console/dormant/PeerSocket.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/Log.h"
#include "console/core/ConsoleHelpers.h"

namespace dormant {

namespace {

// The leading digits of the line (after blanks) as a length of at most the bound; -1 when there
// are none or the number passes the bound.
int32_t ParseLength(const std::u16string& line, int32_t bound) {
    size_t i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) {
        ++i;
    }
    if (i == line.size() || line[i] < u'0' || line[i] > u'9') {
        return -1;
    }
    int64_t value = 0;
    for (; i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i) {
        value = value * 10 + (line[i] - u'0');
        // Checked after each digit, so a long run of digits cannot overflow value. Text after the
        // digits is ignored: "42 x" gives 42.
        if (value > bound) {
            return -1;
        }
    }
    return static_cast<int32_t>(value);
}

}  // namespace

void CPeerSocket::OnReceive(int error) {
    if (!m_bActive || error != 0) {
        return;
    }
    if (m_bMessageReady) {
        m_message.reset();
        m_bMessageReady = false;
    }
    while (!m_message || !m_message->IsHeaderComplete()) {
        // Returns without touching a member, since kGone means this object no longer exists.
        if (ReadHeaderByte() != Step::kGoOn) {
            return;
        }
    }
    // One payload read per notification; bytes left on the socket bring the next one. A message of
    // length 0 is already ready here.
    if (m_message->m_nLength > 0 && !m_bMessageReady) {
        ReadPayload();
    }
}

CPeerSocket::Step CPeerSocket::End(int error) {
    OnClose(error);
    return Step::kGone;
}

CPeerSocket::Step CPeerSocket::ReadHeaderByte() {
    char byte;
    const int n = Receive(&byte, 1);
    if (n != 1) {
        return OnReadFailed(n);
    }
    if (byte != '\n') {
        // A line of exactly kLineBufferSize bytes still passes; one more byte before the newline
        // closes the connection.
        if (m_lineBuffer.size() >= kLineBufferSize) {
            FILE_LOG(logWARNING) << "A peer's header line is longer than " << kLineBufferSize
                                 << " bytes; closing";
            return End(EMSGSIZE);
        }
        m_lineBuffer += byte;
        return Step::kGoOn;
    }
    std::u16string line;
    line.reserve(m_lineBuffer.size());
    for (char c : m_lineBuffer) {
        // Without the step through unsigned char, byte 0xE9 would become 0xFFE9 where char is
        // signed.
        line += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    m_lineBuffer.clear();
    return AddHeaderLine(line) ? Step::kGoOn : End(EMSGSIZE);
}

bool CPeerSocket::AddHeaderLine(const std::u16string& line) {
    if (!m_message) {
        CPeerMessage* message = new (std::nothrow) CPeerMessage;
        if (message == nullptr) {
            throw new CQMException("Out of memory", 0);
        }
        m_message.reset(message);
    }
    for (std::u16string& text : m_message->m_texts) {
        // An empty line leaves its slot empty, so the next line goes into the same slot. Only when
        // all four are filled is a line read as the length.
        if (text.empty()) {
            text = line;
            return true;
        }
    }
    const int32_t length = ParseLength(line, kMaxPayload);
    if (length < 0) {
        FILE_LOG(logWARNING) << "A peer's message length is missing or over " << kMaxPayload
                             << " bytes";
        return false;
    }
    m_message->m_nLength = length;
    m_nFill = 0;
    if (length == 0) {
        m_bMessageReady = true;
    }
    return true;
}

CPeerSocket::Step CPeerSocket::ReadPayload() {
    std::vector<uint8_t>& payload = m_message->m_payload;
    const size_t length = static_cast<size_t>(m_message->m_nLength);
    // True on the first read of a message; later reads keep the bytes already there.
    if (payload.size() != length) {
        try {
            payload.assign(length, 0);
        } catch (const std::bad_alloc&) {
            if (m_window) {
                m_window->Send(console::msg::ShowMessageBox{kOutOfMemoryText,
                                                            console::MessageBoxIcon::kError});
            }
            return Step::kStop;
        }
    }
    // Never asks beyond this message: with a length of 10 and 7 bytes filled it wants at most 3,
    // leaving the next header on the socket.
    const int wanted = static_cast<int>(std::min<size_t>(kReadSize, length - m_nFill));
    const int n = Receive(reinterpret_cast<char*>(payload.data() + m_nFill), wanted);
    if (n <= 0) {
        return OnReadFailed(n);
    }
    m_nFill += static_cast<size_t>(n);
    if (m_nFill == length) {
        m_bMessageReady = true;
    }
    return Step::kGoOn;
}

CPeerSocket::Step CPeerSocket::OnReadFailed(int result) {
    if (result < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        return Step::kStop;
    }
    // A result of 0 is the peer's orderly end and is told as error 0.
    return End(result < 0 ? errno : 0);
}

void CPeerSocket::OnSend(int error) {
    if (error != 0) {
        Close();
    }
}

void CPeerSocket::OnClose(int error) {
    m_message.reset();
    m_bMessageReady = false;
    m_lineBuffer.clear();
    m_lineBuffer.shrink_to_fit();
    m_bClosed = true;
    Close();
    AsyncSocket::OnClose(error);
    // Has to stay the last statement, as the calls before it still use the object.
    delete this;
}

void CListeningSocket::OnAccept(int error) {
    // The base handler does nothing, so this accepts no connection.
    AsyncSocket::OnAccept(error);
}

std::unique_ptr<CConnectToPeer> CConnectToPeer::CreateObject() {
    return std::unique_ptr<CConnectToPeer>(new CConnectToPeer);
}

bool CConnectToPeer::InitInstance() {
    return true;
}

int CConnectToPeer::ExitInstance() {
    return 0;
}

}  // namespace dormant
