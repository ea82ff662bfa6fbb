// The line parsers of the two kinds of connection and the payload router, all on the socket's
// listener thread.
#include <openssl/x509.h>

#include <iterator>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "console/core/AgentIdentity.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/ModuleVersion.h"
#include "console/core/RelayRule.h"
#include "console/core/SocketTexts.h"
#include "console/core/SwitchboardSocket.h"
#include "console/core/TextHelpers.h"

using console::MessageBoxIcon;
using Tokens = std::vector<std::string>;
namespace msg = console::msg;

namespace {

// One row of a parser's table: the command word (compared exactly), further conditions, the
// tokens the row reads, and the reaction. The first row whose word and conditions match
// applies; with fewer tokens than it reads, the line is ignored.
struct LineRow {
    const char* word;
    bool (*matches)(const Tokens&);
    size_t tokens;
    void (CSwitchboardSocket::*react)(const Tokens&);
};

bool Any(const Tokens&) {
    return true;
}

bool Token2Is(const Tokens& t, const char* word) {
    return t.size() > 2 && t[2] == word;
}

void Apply(CSwitchboardSocket& socket, const LineRow* rows, size_t count, const Tokens& tokens) {
    if (tokens.empty()) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const LineRow& row = rows[i];
        if (tokens[0] != row.word || !row.matches(tokens)) {
            continue;
        }
        if (tokens.size() >= row.tokens) {
            (socket.*row.react)(tokens);
        }
        return;
    }
}

// The console's own version: FILEVERSION with points for commas and no blanks; "2.0" without.
std::string OwnVersion() {
    CModuleVersion version;
    if (!version.GetFileVersionInfo(nullptr)) {
        return "2.0";
    }
    std::string text;
    for (char c : version.GetValue("FILEVERSION")) {
        if (c == ',') {
            text += '.';
        } else if (c != ' ') {
            text += c;
        }
    }
    return text.empty() ? "2.0" : text;
}

// Whether the server's version is newer: only four-part versions count, and only their first two
// parts.
bool ServerIsNewer(const std::string& own, const std::string& server) {
    const Tokens mine = console::SplitTokens(own, ".");
    const Tokens theirs = console::SplitTokens(server, ".");
    if (mine.size() != 4 || theirs.size() != 4) {
        return false;
    }
    const long myMajor = std::strtol(mine[0].c_str(), nullptr, 10);
    const long myMinor = std::strtol(mine[1].c_str(), nullptr, 10);
    const long major = std::strtol(theirs[0].c_str(), nullptr, 10);
    const long minor = std::strtol(theirs[1].c_str(), nullptr, 10);
    return major > myMajor || (major == myMajor && minor > myMinor);
}

// Before TLS only the plain-text handshake is read: the versions, the challenge that switches,
// the codes that end a sign-in and the keep-alive. Anything else there can only come from a
// party on the path.
bool IsHandshakeLine(const Tokens& t) {
    static const char* const kWords[] = {"VER", "CVR", "PNG", "QNG", "BYE",
                                         "911", "912", "919", "921", "922"};
    for (const char* word : kWords) {
        if (t[0] == word) {
            return true;
        }
    }
    return t[0] == "USR" &&
           (Token2Is(t, "RSH") || (Token2Is(t, "S") && t.size() > 3 && t[3] == "QMA"));
}

// A session hears nothing before TLS but the server's answer to its first line ("USR" or "ANS"),
// which switches, and the keep-alive.
bool IsSessionAnswer(const Tokens& t) {
    return t[0] == "USR" || t[0] == "ANS" || t[0] == "PNG" || t[0] == "QNG";
}

// What a party on the path would say to take over a connection that is not yet secure: on the
// agent connection a sign-in step (its success above all), on a session a participant's line.
bool EndsConnectionBeforeTls(bool session, const Tokens& t) {
    if (!session) {
        return t[0] == "USR";
    }
    return t[0] == "JOI" || t[0] == "IRO" || t[0] == "BYE";
}

}  // namespace

// --- The agent connection.

bool CSwitchboardSocket::RefusedBeforeTls(const Tokens& tokens) {
    if (IsSecure() || tokens.empty() ||
        (m_bSessionMode ? IsSessionAnswer(tokens) : IsHandshakeLine(tokens))) {
        return false;
    }
    if (EndsConnectionBeforeTls(m_bSessionMode, tokens)) {
        EndBeforeTls(tokens[0]);
        return true;
    }
    FILE_LOG(logWARNING) << "Ignored a line before the connection was secure: "
                         << tokens[0].substr(0, 16);
    return true;
}

void CSwitchboardSocket::EndBeforeTls(const std::string& what) {
    // The server never sends it in plain text; a party on the path does.
    FILE_LOG(logWARNING) << "The server sent " << what.substr(0, 16)
                         << " before the connection was secure; closing the connection";
    // Nothing waits for a window here: the owner hears of it by a post, ahead of the close
    // notice, and the connection closes at once, whatever the windows are doing meanwhile.
    PostToOwner(msg::Refused{m_id, m_bSessionMode
                                       ? console::SessionNotSecureText(m_strHost)
                                       : console::SecureConnectionFailedText(m_strHost)});
    Close();
}

void CSwitchboardSocket::DispatchServerLine(const std::string& line) {
    using S = CSwitchboardSocket;
    static const LineRow kRows[] = {
        {"VER", Any, 1, &S::OnVer},
        {"CVR", Any, 4, &S::OnCvr},
        {"FLN", Any, 2, &S::OnFln},
        {"XFR", [](const Tokens& t) { return Token2Is(t, "SB"); }, 4, &S::OnRedirect},
        {"XFR", [](const Tokens& t) { return Token2Is(t, "RS"); }, 6, &S::OnSessionAddress},
        {"REG", [](const Tokens& t) { return Token2Is(t, "OK"); }, 3, &S::OnReady},
        {"USR", [](const Tokens& t) { return Token2Is(t, "S") && t.size() > 3 && t[3] == "QMA"; },
         4, &S::OnUsrSecureCredentials},
        {"USR", [](const Tokens& t) { return Token2Is(t, "REG") && t.size() > 3 && t[3] == "OK"; },
         4, &S::OnUsrRegOk},
        {"USR", [](const Tokens& t) { return Token2Is(t, "OK"); }, 3, &S::OnUsrOk},
        {"USR", [](const Tokens& t) { return Token2Is(t, "RSH"); }, 5, &S::OnUsrChallenge},
        {"USR", [](const Tokens& t) { return Token2Is(t, "AUTH"); }, 4, &S::OnUsrAuth},
        {"USR", [](const Tokens& t) { return Token2Is(t, "AUTHED"); }, 4, &S::OnUsrAuthed},
        {"SYN", [](const Tokens& t) { return Token2Is(t, "AGT"); }, 3, &S::OnSyn},
        {"LSG", Any, 1, &S::OnIgnored},
        {"LST", Any, 4, &S::OnLst},
        {"CHG", Any, 1, &S::OnIgnored},
        {"ILN", Any, 6, &S::OnIln},
        {"NLN", Any, 3, &S::OnNln},
        {"OUT", [](const Tokens& t) { return t.size() == 2 && t[1] == "OTH"; }, 2,
         &S::OnLoggedInElsewhere},
        {"911", Any, 1, &S::OnCodeReply},
        {"912", Any, 1, &S::OnCodeReply},
        {"919", Any, 1, &S::OnCodeReply},
        {"921", Any, 1, &S::OnCodeReply},
        {"922", Any, 1, &S::OnCodeReply},
        {"RNG", Any, 6, &S::OnRng},
        {"QNG", Any, 1, &S::OnIgnored},
        {"PNG", Any, 1, &S::OnPng},
        {"JOI", Any, 3, &S::OnJoi},
        {"VCS", Any, 1, &S::OnIgnored},
        {"DCHG", [](const Tokens& t) { return t.size() == 3; }, 3, &S::OnDchg},
        {"BYE", Any, 1, &S::OnIgnored},
    };
    const Tokens tokens = qm::Tokenize(line);
    if (RefusedBeforeTls(tokens)) {
        return;
    }
    Apply(*this, kRows, std::size(kRows), tokens);
}

void CSwitchboardSocket::OnIgnored(const Tokens&) {}

void CSwitchboardSocket::OnVer(const Tokens&) {
    SendCommand({"CVR", "AGENT", OwnVersion()});
}

void CSwitchboardSocket::OnCvr(const Tokens& t) {
    if (ServerIsNewer(OwnVersion(), t[3])) {
        ShowMessageBox(console::kNewerVersionText, MessageBoxIcon::kInformation);
        // The owner of an agent connection is the application's main window.
        PostToOwner(msg::NewerVersion{});
        Close();
        return;
    }
    SendCommand({"USR", "RSH", "GET"});
}

void CSwitchboardSocket::OnFln(const Tokens& t) {
    NotifyOwner(msg::AgentOffline{t[1]});
}

void CSwitchboardSocket::OnRedirect(const Tokens& t) {
    // Only a server proved by TLS may send the console elsewhere.
    if (!IsSecure()) {
        FILE_LOG(logWARNING) << "Ignored a redirect that did not come over a secure connection";
        return;
    }
    m_bNotifyOnClose = false;
    Close();
    // Posted, not sent: this socket's sends end with its close, and the address is a copy.
    PostToOwner(msg::Redirected{m_id, t[3]});
}

void CSwitchboardSocket::OnSessionAddress(const Tokens& t) {
    NotifyOwner(msg::SessionAddress{t[3], t[5]});
}

void CSwitchboardSocket::OnReady(const Tokens&) {
    NotifyOwner(msg::Ready{});
}

void CSwitchboardSocket::OnUsrSecureCredentials(const Tokens&) {
    if (SwitchToTls()) {
        SendCredentials();
    }
}

void CSwitchboardSocket::OnUsrRegOk(const Tokens&) {
    SendCredentials();
}

void CSwitchboardSocket::OnUsrOk(const Tokens&) {
    SendCommand({"REG", m_identity ? m_identity->GetSiteId() : std::string()});
}

void CSwitchboardSocket::OnUsrChallenge(const Tokens& t) {
    if (!SwitchToTls()) {
        return;
    }
    const std::string digest = ChallengeDigest(t[4]);
    if (digest.empty()) {
        return;
    }
    SendCommand({"USR", "RSH", "REC", digest, AgentId(), "notused"});
}

void CSwitchboardSocket::OnUsrAuth(const Tokens& t) {
    const std::string digest = ChallengeDigest(t[3]);
    if (!digest.empty()) {
        SendCommand({"USR", "QMA", "AR", digest});
    }
}

void CSwitchboardSocket::OnUsrAuthed(const Tokens& t) {
    const std::string agentId = AgentId();
    if (agentId.empty()) {
        Close();
        return;
    }
    m_identity->SetDisplayName(console::Base64DecodeToCString(t[3]));
    // The owner takes this connection as the signed-in one when the notice arrives, before the
    // extra information that answers the line below.
    PostToOwner(msg::Authenticated{m_id});
    SendCommand({"EXT", agentId});
}

void CSwitchboardSocket::OnSyn(const Tokens&) {
    NotifyOwner(msg::Ready{});
    SendCommand({"CHG", "NLN", "1"});
}

void CSwitchboardSocket::OnLst(const Tokens& t) {
    std::string text = qm::UrlDecode(t[3]);
    NotifyOwner(msg::AgentList{t[2], text.empty() ? t[3] : text});
}

void CSwitchboardSocket::OnIln(const Tokens& t) {
    NotifyOwner(msg::AgentInitial{t[3], t[2], t[5]});
}

void CSwitchboardSocket::OnNln(const Tokens& t) {
    NotifyOwner(msg::AgentStatus{t[1], t[2]});
}

void CSwitchboardSocket::OnLoggedInElsewhere(const Tokens&) {
    m_bNotifyOnClose = false;
    Close();
    // The owner retires the connection; it is never freed on its own listener.
    PostToOwner(msg::LoggedInElsewhere{m_id});
}

void CSwitchboardSocket::OnCodeReply(const Tokens& t) {
    const std::string& code = t[0];
    if (code == "912") {
        ShowMessageBox(console::kInvalidCredentialsText, MessageBoxIcon::kInformation);
        m_bNotifyOnClose = false;
    } else if (code == "919") {
        ShowMessageBox(console::kInvalidCredentialsText, MessageBoxIcon::kNone);
    } else if (code == "921") {
        ShowMessageBox(console::NewVersionRequiredText(m_strDownloadPage), MessageBoxIcon::kError);
    } else if (code == "922") {
        ShowMessageBox(console::kHighTrafficText, MessageBoxIcon::kNone);
    }
    BackToSignIn();
}

void CSwitchboardSocket::OnRng(const Tokens& t) {
    NotifyOwner(msg::Ring{t[1], t[2], t[3], t[4], t[5]});
}

void CSwitchboardSocket::OnPng(const Tokens&) {
    SendLine("QNG\r\n");
}

void CSwitchboardSocket::OnJoi(const Tokens& t) {
    NotifyOwner(msg::Join{t[1], t[2]});
}

void CSwitchboardSocket::OnDchg(const Tokens& t) {
    // The server writes the digest first and the data type second; a console of the old order
    // is read as well, since a data type is "3" or "4".
    const bool typeFirst = t[1] == "3" || t[1] == "4";
    NotifyOwner(typeFirst ? msg::DataChanged{t[1], t[2]} : msg::DataChanged{t[2], t[1]});
}

std::string CSwitchboardSocket::AgentId() const {
    return m_identity ? m_identity->GetAgentId() : std::string();
}

void CSwitchboardSocket::BackToSignIn() {
    PostToOwner(msg::SignInAgain{});
    Close();
}

void CSwitchboardSocket::SendCredentials() {
    // The password travels only inside a TLS session whose certificate and host name were
    // verified; any other "go ahead" is a party on the path asking for it.
    if (!IsSecure()) {
        FILE_LOG(logWARNING) << "The server asked for the credentials without a secure "
                                "connection; not sent";
        BackToSignIn();
        return;
    }
    if (!m_identity) {
        return;
    }
    SendCommand({"USR", "QMA", "S", m_identity->GetAgentId(), m_identity->GetEscapedPassword()});
}

std::string CSwitchboardSocket::ChallengeDigest(const std::string& challenge) {
    std::string digest = qm::SaltedMd5Hex(challenge);
    if (digest.empty()) {
        ShowMessageBox("Out of memory", MessageBoxIcon::kNone);
        PostToOwner(msg::SignInAgain{});
        Close();
    }
    return digest;
}

bool CSwitchboardSocket::SwitchToTls() {
    if (StartTls(nullptr, false)) {
        return true;
    }
    if (m_bClosing) {
        return false;  // closed meanwhile by its owner: nothing to tell
    }
    const long verify = GetVerifyResult();
    ShowMessageBox(verify != X509_V_OK ? console::CertificateRefusedText(
                                             m_strHost, X509_verify_cert_error_string(verify))
                                       : console::SecureConnectionFailedText(m_strHost),
                   MessageBoxIcon::kError);
    if (!m_bSessionMode) {
        PostToOwner(msg::SignInAgain{});
    }
    Close();
    return false;
}

// --- The session connection.

void CSwitchboardSocket::DispatchSessionLine(const std::string& line) {
    FILE_LOG(logDEBUG) << "RS RECV:\n" << line << "\n";
    using S = CSwitchboardSocket;
    static const LineRow kRows[] = {
        {"USR", [](const Tokens& t) { return Token2Is(t, "OK"); }, 3, &S::OnSessionUsrOk},
        {"911", Any, 1, &S::OnIgnored},
        {"CAL", Any, 1, &S::OnIgnored},
        {"JOI", Any, 3, &S::OnSessionJoi},
        {"IRO", Any, 1, &S::OnSessionIro},
        {"ACK", Any, 1, &S::OnIgnored},
        {"NAK", Any, 1, &S::OnIgnored},
        {"ANS", Any, 1, &S::OnSessionAns},
        {"BYE", Any, 2, &S::OnSessionBye},
        {"QNG", Any, 1, &S::OnIgnored},
        {"PNG", Any, 1, &S::OnPng},
    };
    const Tokens tokens = qm::Tokenize(line);
    if (RefusedBeforeTls(tokens)) {
        return;
    }
    Apply(*this, kRows, std::size(kRows), tokens);
}

void CSwitchboardSocket::OnSessionUsrOk(const Tokens&) {
    if (SwitchToTls()) {
        NotifyOwner(msg::Ready{});
    }
}

void CSwitchboardSocket::OnSessionJoi(const Tokens& t) {
    NotifyOwner(msg::Join{t[1], t[2]});
}

void CSwitchboardSocket::OnSessionIro(const Tokens&) {
    NotifyOwner(msg::Iro{});
}

void CSwitchboardSocket::OnSessionAns(const Tokens&) {
    if (SwitchToTls()) {
        NotifyOwner(msg::Answered{});
    }
}

void CSwitchboardSocket::OnSessionBye(const Tokens& t) {
    NotifyOwner(msg::Bye{t[1]});
}

// --- Payloads.

void CSwitchboardSocket::DispatchPayload(const std::string& headerLine,
                                         const std::string& payload) {
    const Tokens tokens = qm::Tokenize(headerLine);
    if (tokens.empty() || tokens[0] != "MSG") {
        return;
    }
    // The server sends no message before TLS: on a session one ends it, as a participant's
    // line would.
    if (!IsSecure()) {
        if (m_bSessionMode) {
            EndBeforeTls("a message");
        } else {
            FILE_LOG(logWARNING) << "Ignored a message before the connection was secure";
        }
        return;
    }
    const std::string sender = tokens.size() > 1 ? tokens[1] : std::string();
    // "MSG <agent> DN <length>": relayed from another agent's connection.
    const bool relayed = tokens.size() == 4 && sender != "SERVER";
    CProtocolMessage message;
    message.Parse(payload);
    const std::string type = message.GetHeader("Content-Type");
    if (relayed && !console::MayComeRelayed(type)) {
        FILE_LOG(logWARNING) << "Dropped " << type.substr(0, 64) << " relayed from "
                             << sender.substr(0, 64) << ": only the server sends it";
        return;
    }
    if (type == "text/rtf64") {
        NotifyMessageWindow(msg::RtfMessage{sender, message.GetBody()});
    } else if (type == "text/x-qmmsgbase64" || type == "text/x-qmmsgplaintext") {
        NotifyMessageWindow(msg::ChatText{message.GetHeader("UID"), message.GetBody()});
    } else if (type == "text/x-qmagenttyping") {
        // A colleague's notice speaks for its sender only, whoever its header names.
        NotifyMessageWindow(msg::Typing{relayed ? sender : message.GetHeader("UID")});
    } else if (type == "application/x-qmbye") {
        NotifyMessageWindow(msg::Bye{message.GetHeader("UID")});
    } else if (type == "text/x-urlpush") {
        NotifyMessageWindow(msg::UrlPush{message.GetHeader("URL")});
    } else if (type == "text/plain") {
        if (message.GetHeader("Fatal") == "true") {
            NotifyMessageWindow(msg::ServerFatalText{message.GetBody()});
        } else {
            NotifyMessageWindow(msg::ServerText{message.GetBody()});
        }
    } else {
        auto posted = std::make_unique<CProtocolMessage>();
        posted->Parse(payload);
        posted->SetHeader("From-UID", sender);
        PostServerMessage(std::move(posted), relayed);
    }
}
