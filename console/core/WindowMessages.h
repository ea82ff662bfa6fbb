#pragma once

// The one register of the console's private window messages, and the typed event that carries
// each. Numbers count from WM_USER; a sent message's texts are copies owned by the event (the
// sender waits while the handler runs, but a cancelled send must leave nothing dangling), and a
// posted message owns its object.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "common/ProtocolMessage.h"
#include "console/core/DormantServices.h"

namespace console {

constexpr unsigned kWmUser = 0x0400;

constexpr unsigned WM_QM_RESTOREWINDOW = kWmUser + 1;
constexpr unsigned WM_QM_NEWERVERSION = kWmUser + 2;
constexpr unsigned WM_QM_SERVERLOST = kWmUser + 3;
constexpr unsigned WM_QM_SERVERTEXT = kWmUser + 5;
constexpr unsigned WM_QM_PEERMESSAGE = kWmUser + 7;
constexpr unsigned WM_QM_SIGNINAGAIN = kWmUser + 8;
constexpr unsigned WM_QM_SERVERFATALTEXT = kWmUser + 10;
constexpr unsigned WM_QM_READY = kWmUser + 12;
constexpr unsigned WM_QM_AGENTINITIAL = kWmUser + 13;
constexpr unsigned WM_QM_RTFMESSAGE = kWmUser + 14;
constexpr unsigned WM_QM_SETDISPLAYNAME = kWmUser + 15;
constexpr unsigned WM_QM_AGENTLIST = kWmUser + 16;
constexpr unsigned WM_QM_AGENTSTATUS = kWmUser + 17;
constexpr unsigned WM_QM_AGENTOFFLINE = kWmUser + 18;
constexpr unsigned WM_QM_CONNECT = kWmUser + 19;
// The two share a number; as typed events they can never be taken for one another.
constexpr unsigned WM_QM_SETSERVER = kWmUser + 20;
constexpr unsigned WM_QM_TABCHANGED = kWmUser + 20;
constexpr unsigned WM_QM_SESSIONADDRESS = kWmUser + 21;
constexpr unsigned WM_QM_SOCKETCLOSED = kWmUser + 22;
constexpr unsigned WM_QM_JOIN = kWmUser + 23;
constexpr unsigned WM_QM_BYE = kWmUser + 24;
constexpr unsigned WM_QM_RING = kWmUser + 25;
constexpr unsigned WM_QM_TYPING = kWmUser + 26;
constexpr unsigned WM_QM_URLPUSH = kWmUser + 27;
constexpr unsigned WM_QM_LOGGEDINELSEWHERE = kWmUser + 28;
constexpr unsigned WM_QM_ANSWERED = kWmUser + 29;
constexpr unsigned WM_QM_SERVERMESSAGE = kWmUser + 30;
constexpr unsigned WM_QM_IRO = kWmUser + 31;
constexpr unsigned WM_QM_CHATTEXT = kWmUser + 32;
constexpr unsigned WM_QM_IMAGEREADY = kWmUser + 33;
constexpr unsigned WM_QM_DATACHANGED = kWmUser + 36;
constexpr unsigned WM_QM_TABCLOSE = kWmUser + 400;
constexpr unsigned WM_QM_TRAYICON = kWmUser + 9021;

// Which connection a notice is about: never reused within a process, so a notice that arrives
// after its connection is gone matches nothing.
using SocketId = uint64_t;

enum class MessageBoxIcon { kNone, kInformation, kError, kWarning, kQuestion };

namespace msg {

struct RestoreWindow {
    static constexpr unsigned kNumber = WM_QM_RESTOREWINDOW;
};
struct NewerVersion {
    static constexpr unsigned kNumber = WM_QM_NEWERVERSION;
};
struct ServerLost {
    static constexpr unsigned kNumber = WM_QM_SERVERLOST;
};
struct ServerText {
    static constexpr unsigned kNumber = WM_QM_SERVERTEXT;
    std::string text;
};
struct PeerMessage {
    static constexpr unsigned kNumber = WM_QM_PEERMESSAGE;
    std::unique_ptr<CPeerMessage> record;
};
struct SignInAgain {
    static constexpr unsigned kNumber = WM_QM_SIGNINAGAIN;
};
struct ServerFatalText {
    static constexpr unsigned kNumber = WM_QM_SERVERFATALTEXT;
    std::string text;
};
struct Ready {
    static constexpr unsigned kNumber = WM_QM_READY;
};
struct AgentInitial {
    static constexpr unsigned kNumber = WM_QM_AGENTINITIAL;
    std::string user;
    std::string status;
    std::string displayName;  // still base64
};
struct RtfMessage {
    static constexpr unsigned kNumber = WM_QM_RTFMESSAGE;
    std::string sender;
    std::string body;  // base64 RTF
};
struct SetDisplayName {
    static constexpr unsigned kNumber = WM_QM_SETDISPLAYNAME;
    std::u16string name;
};
struct AgentList {
    static constexpr unsigned kNumber = WM_QM_AGENTLIST;
    std::string name;
    std::string text;
};
struct AgentStatus {
    static constexpr unsigned kNumber = WM_QM_AGENTSTATUS;
    std::string status;
    std::string user;
};
struct AgentOffline {
    static constexpr unsigned kNumber = WM_QM_AGENTOFFLINE;
    std::string user;
};
struct Connect {
    static constexpr unsigned kNumber = WM_QM_CONNECT;
};
struct SetServer {
    static constexpr unsigned kNumber = WM_QM_SETSERVER;
    std::string address;  // host, colon, port
};
struct TabChanged {
    static constexpr unsigned kNumber = WM_QM_TABCHANGED;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
};
struct SessionAddress {
    static constexpr unsigned kNumber = WM_QM_SESSIONADDRESS;
    std::string address;
    std::string key;
};
struct SocketClosed {
    static constexpr unsigned kNumber = WM_QM_SOCKETCLOSED;
    SocketId socket = 0;
};
struct Join {
    static constexpr unsigned kNumber = WM_QM_JOIN;
    std::string user;
    std::string displayName;  // base64
};
struct Bye {
    static constexpr unsigned kNumber = WM_QM_BYE;
    std::string uid;
};
struct Ring {
    static constexpr unsigned kNumber = WM_QM_RING;
    std::string sessionKey;
    std::string address;
    std::string version;
    std::string digest;
    std::string caller;
};
struct Typing {
    static constexpr unsigned kNumber = WM_QM_TYPING;
    std::string uid;
};
struct UrlPush {
    static constexpr unsigned kNumber = WM_QM_URLPUSH;
    std::string url;
};
struct LoggedInElsewhere {
    static constexpr unsigned kNumber = WM_QM_LOGGEDINELSEWHERE;
    SocketId socket = 0;
};
struct Answered {
    static constexpr unsigned kNumber = WM_QM_ANSWERED;
};
struct ServerMessage {
    static constexpr unsigned kNumber = WM_QM_SERVERMESSAGE;
    std::unique_ptr<CProtocolMessage> message;
    // The frame came from another agent's connection ("MSG <agent> DN <length>"), not from the
    // server itself: types only the server may send are not to be trusted from it.
    bool relayedFromAgent = false;
};
struct Iro {
    static constexpr unsigned kNumber = WM_QM_IRO;
};
struct ChatText {
    static constexpr unsigned kNumber = WM_QM_CHATTEXT;
    std::string uid;
    std::string body;
};
struct ImageReady {
    static constexpr unsigned kNumber = WM_QM_IMAGEREADY;
};
struct DataChanged {
    static constexpr unsigned kNumber = WM_QM_DATACHANGED;
    std::string dataType;
    std::string digest;
};
struct TabClose {
    static constexpr unsigned kNumber = WM_QM_TABCLOSE;
    int button = 0;
};
struct TrayIcon {
    static constexpr unsigned kNumber = WM_QM_TRAYICON;
    int mouseMessage = 0;
};
// The console's own: a message box that a thread other than the user-interface thread needs
// shown (the listener's code replies and exception reports); sent, so the thread waits for it.
// It has no number of the register.
struct ShowMessageBox {
    static constexpr unsigned kNumber = 0;
    std::string text;
    MessageBoxIcon icon = MessageBoxIcon::kNone;
};
// The console's own: the connection's thread tells how its connect ended (it resolves and
// connects off the user-interface thread). Posted.
struct Connected {
    static constexpr unsigned kNumber = 0;
    SocketId socket = 0;
    bool ok = false;
};
// The console's own: the server took the credentials on the connection ("AUTHED"); posted before
// the connection asks for the extra information.
struct Authenticated {
    static constexpr unsigned kNumber = 0;
    SocketId socket = 0;
};
// The console's own: "XFR SB": the connection closed itself; the sign-in goes on at the address.
struct Redirected {
    static constexpr unsigned kNumber = 0;
    SocketId socket = 0;
    std::string address;
};
// The console's own: the connection refused what the server sent before TLS (a step only a party
// on the path would send there) and closed itself; posted before its close notice. The text
// tells the user why.
struct Refused {
    static constexpr unsigned kNumber = 0;
    SocketId socket = 0;
    std::string text;
};
// The console's own: a pause of the sign-in has passed (a timer of the user-interface thread);
// the ticket tells a pause that is still wanted from one that was given up.
struct RetryDue {
    static constexpr unsigned kNumber = 0;
    uint64_t ticket = 0;
};
// The console's own: the sign-in's dialogue has had its time; the ticket as for RetryDue.
struct DeadlinePassed {
    static constexpr unsigned kNumber = 0;
    uint64_t ticket = 0;
};

}  // namespace msg

using Event = std::variant<
    msg::RestoreWindow, msg::NewerVersion, msg::ServerLost, msg::ServerText, msg::PeerMessage,
    msg::SignInAgain, msg::ServerFatalText, msg::Ready, msg::AgentInitial, msg::RtfMessage,
    msg::SetDisplayName, msg::AgentList, msg::AgentStatus, msg::AgentOffline, msg::Connect,
    msg::SetServer, msg::TabChanged, msg::SessionAddress, msg::SocketClosed, msg::Join, msg::Bye,
    msg::Ring, msg::Typing, msg::UrlPush, msg::LoggedInElsewhere, msg::Answered, msg::ServerMessage,
    msg::Iro, msg::ChatText, msg::ImageReady, msg::DataChanged, msg::TabClose, msg::TrayIcon,
    msg::ShowMessageBox, msg::Connected, msg::Authenticated, msg::Redirected, msg::Refused,
    msg::RetryDue, msg::DeadlinePassed>;

// The register number of the event's message (0 for the console's own events).
inline unsigned MessageNumber(const Event& event) {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kNumber; }, event);
}

}  // namespace console
