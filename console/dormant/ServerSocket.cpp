/*
 * Speaks a line-based sign-in dialogue with the server over an asynchronous socket. OnReceive
 * collects bytes in m_strPending and cuts them into lines; DispatchLine acts on a line's first
 * word and answers through SendTokens and SendRaw, which write to the archive. Connect or Attach
 * must have succeeded before anything is sent, since they create that archive. Server changes and
 * message boxes go to the owner's main window, and are dropped when there is none.
 */
#include "console/dormant/ServerSocket.h"

#include <cerrno>
#include <cstdio>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/ModuleVersion.h"

namespace dormant {

namespace msg = console::msg;

CServerSocket::CServerSocket(IOwner& owner) : m_owner(owner) {}

CServerSocket::~CServerSocket() {
    // Destroying the archive flushes what it still holds through this socket, so it has to go
    // before the socket closes.
    m_archive.reset();
    Close();
}

bool CServerSocket::Connect(const std::string& host, int port) {
    m_archive.reset();
    // An unfinished line of the previous connection would otherwise become the start of the new
    // one's first line.
    m_strPending.clear();
    if (!AsyncSocket::Connect(host, port)) {
        return false;
    }
    m_archive = std::make_unique<SocketArchive>(*this);
    return true;
}

void CServerSocket::Attach(std::unique_ptr<CQMSocketConn> socket) {
    m_archive.reset();
    m_strPending.clear();
    AsyncSocket::Attach(std::move(socket));
    m_archive = std::make_unique<SocketArchive>(*this);
}

void CServerSocket::SendRaw(const std::string& text) {
    if (!m_archive) {
        throw new CQMException("An null reference exception has occured", 203);
    }
    // Numbers run from 1 to 20000: the step from 20000 reaches 20001 and is set back to 1. A call
    // without an archive throws before this and uses up no number.
    if (++m_nTransactionId > kMaxTransactionId) {
        m_nTransactionId = 1;
    }
    m_archive->Write(text);
    m_archive->Flush();
}

void CServerSocket::SendTokens(const std::vector<std::string>& tokens) {
    if (tokens.empty()) {
        return;
    }
    // The line carries the number as it stands, and SendRaw advances it afterwards: on a fresh
    // object the first line reads "CVR 1 AGENT 2.0" and the next one carries 2.
    std::string line = tokens[0] + " " + std::to_string(m_nTransactionId);
    for (size_t i = 1; i < tokens.size(); ++i) {
        line += " " + tokens[i];
    }
    SendRaw(line + "\r\n");
}

std::vector<std::string> CServerSocket::SplitLine(const std::string& line) {
    std::vector<std::string> tokens;
    for (std::string& token : qm::Tokenize(line)) {
        qm::Trim(token);
        if (!token.empty()) {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

std::string CServerSocket::TlsStartedText(const std::string& cipher) {
    return "SSL connection using " + cipher + "\n";
}

std::string CServerSocket::TlsFailedText(long code) {
    return "SSL Err Code " + std::to_string(code);
}

std::string CServerSocket::AgentVersionText(const std::optional<std::string>& fileVersion) {
    if (!fileVersion) {
        return "2.0";
    }
    std::string text;
    for (char c : *fileVersion) {
        if (c == ',') {
            text += '.';
        } else if (c != ' ') {
            text += c;
        }
    }
    return text;
}

bool CServerSocket::StartTls() {
    if (Connection().StartTls(nullptr, false)) {
        ShowMessage(TlsStartedText(Connection().GetCipherName()),
                    console::MessageBoxIcon::kInformation);
        return true;
    }
    // The certificate's verification code; 0 when the handshake failed for another reason.
    ShowMessage(TlsFailedText(Connection().GetVerifyResult()), console::MessageBoxIcon::kError);
    return false;
}

// In a received line t[0] is the word and t[1] the place of the transaction number, so arguments
// start at t[2]. A known word with too few tokens is passed over, while an unknown word closes the
// connection.
void CServerSocket::DispatchLine(const std::string& line) {
    const std::vector<std::string> t = SplitLine(line);
    if (t.empty()) {
        return;
    }
    const std::string& word = t[0];
    if (word == "VER") {
        CModuleVersion version;
        std::optional<std::string> fileVersion;
        if (version.GetFileVersionInfo(nullptr)) {
            fileVersion = version.GetValue("FILEVERSION");
        }
        SendTokens({"CVR", "AGENT", AgentVersionText(fileVersion)});
    } else if (word == "CVR") {
        if (t.size() >= 3) {
            ShowMessage(t[2], console::MessageBoxIcon::kInformation);
            SendTokens({"USR", "QMA", "I", m_owner.GetAgentId()});
        }
    } else if (word == "XFR") {
        if (t.size() >= 3) {
            // The address goes out before the connect request, so that the window has the new
            // server when it is asked to connect.
            SendToMainWindow(msg::SetServer{t[2]});
            SendToMainWindow(msg::Connect{});
        }
    } else if (word == "USR") {
        if (t.size() >= 4 && t[2] == "S" && t[3] == "QMA") {
            // Whatever came behind the line that switches arrived in plain text and is not to be
            // taken for part of the secure dialogue.
            if (!m_strPending.empty()) {
                FILE_LOG(logWARNING) << "Plain text behind the switch to TLS; closing";
                Close();
                return;
            }
            // The agent's id follows only after a successful handshake, so this answer travels
            // encrypted.
            if (StartTls()) {
                SendTokens({"USR", "QMA", "S", m_owner.GetAgentId()});
            }
        } else if (t.size() >= 3 && t[2] == "OK") {
            SendTokens({"SYN", "AGT", "0"});
            SendTokens({"SYN", "VST", "0"});
        }
    } else if (word == "MSG" || word == "SYN" || word == "LSG" || word == "LST" || word == "CHG" ||
               word == "ILN" || word == "NLN" || word == "OUT") {
        // Known, and nothing to do.
    } else {
        Close();
    }
}

void CServerSocket::OnReceive(int error) {
    if (error != 0) {
        return;
    }
    char buffer[kReadSize];
    const int n = Receive(buffer, kReadSize);
    // No data is ready yet, which is no failure: the connection stays open and a later call reads
    // on. A result of 0, the peer's end of the stream, closes it below.
    if (n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        Close();
        return;
    }
    m_strPending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // A dispatched line may close the connection, so IsOpen is asked again before each further
    // line.
    while (IsOpen() && (end = m_strPending.find('\n')) != std::string::npos) {
        const std::string line = m_strPending.substr(0, end);
        // Removed before the dispatch, because the switch to TLS takes whatever m_strPending still
        // holds as plain text sent behind its line.
        m_strPending.erase(0, end + 1);
        DispatchLine(line);
    }
    // Complete lines are already taken out, so this measures the unfinished rest and bounds what a
    // peer that sends no line feed can make the buffer hold.
    if (m_strPending.size() > kMaxLine) {
        FILE_LOG(logWARNING) << "A line longer than " << kMaxLine << " bytes; closing";
        m_strPending.clear();
        Close();
    }
}

void CServerSocket::OnSend(int error) {
    if (error != 0) {
        Close();
    }
}

void CServerSocket::OnClose(int error) {
    // Once the archive is gone, SendRaw throws until Connect or Attach makes a new one.
    if (m_archive) {
        m_archive->Close();
        m_archive.reset();
    }
    AsyncSocket::OnClose(error);
}

void CServerSocket::ShowMessage(const std::string& text, console::MessageBoxIcon icon) {
    std::shared_ptr<console::CMessagePort> window = m_owner.GetMainWindow();
    if (window) {
        window->Send(msg::ShowMessageBox{text, icon});
    }
}

void CServerSocket::SendToMainWindow(console::Event event) {
    std::shared_ptr<console::CMessagePort> window = m_owner.GetMainWindow();
    if (window) {
        window->Send(std::move(event));
    }
}

}  // namespace dormant
