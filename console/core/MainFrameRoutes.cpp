// The main frame's dispatcher of the server's messages: the routes by content type, in the order
// they are tested, and what every branch shares.
#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/RelayRule.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"

// Pairs one content type with the member function that serves it. OnServerMessage compares the
// whole text and case counts, so the entry for "application/x-qmvt" does not catch
// "application/x-qmvtinfo".
struct CMainFrameLogic::Route {
    const char* type;
    void (CMainFrameLogic::*handler)(CProtocolMessage&);
};

// In the order the types are tested.
const std::vector<CMainFrameLogic::Route>& CMainFrameLogic::Routes() {
    using L = CMainFrameLogic;
    // Built on the first call and shared from then on, so a route must not depend on the state of
    // one object. The search stops at the first equal type, so a second entry for a type already
    // listed would not be reached.
    static const std::vector<Route> routes = {
        {"application/x-qmsystemmessage", &L::OnSystemMessage},
        {"application/x-deleteemail_rep", &L::OnDeleteEmailReply},
        {"application/x-newemails", &L::OnNewEmails},
        {"application/change-pwd-failure", &L::OnChangePasswordFailure},
        {"application/x-extrainfo", &L::OnExtraInfo},
        {"application/x-qmvtci", &L::OnVisitorTrackQuery},
        {"application/x-get-visitor-history_r", &L::OnVisitorHistory},
        {"application/x-qmft", &L::OnIgnored},
        {"application/x-block-visitor-rep", &L::OnBlockVisitorReply},
        {"application/x-getips_r", &L::OnGetIpsReply},
        {"application/x-getips", &L::OnGetIps},
        {"application/x-transferrequest", &L::OnTransferRequest},
        {"application/x-qmvt", &L::OnIgnored},
        {"application/x-visitor_chat_state", &L::OnVisitorChatState},
        {"application/x-qmVistorChatEnded", &L::OnVisitorChatEnded},
        {"application/x-qmvtnf", &L::OnNewVisitorNotice},
        {"application/x-qmvtstatus", &L::OnVisitorStatusNotice},
        {"application/x-qmvtinfo-cmp", &L::OnVisitorInfoCompressed},
        {"application/x-qmvtinfo", &L::OnVisitorInfoNotice},
        {"application/x-qmvtoffline", &L::OnVisitorOffline},
        {"application/x-getdata-r", &L::OnGetDataReply},
        {"application/x-qmvsc", &L::OnVisitorStateChange},
        {"application/x-vistorstatechange", &L::OnVisitorStateChangeBySession},
        {"application/x-qmengageinvite", &L::OnEngageInvite},
        {"application/x-qminvite", &L::OnInvite},
        {"application/x-sevendayvs", &L::OnSevenDayCount},
    };
    return routes;
}

// --- The dispatcher.

void CMainFrameLogic::OnServerMessage(std::unique_ptr<CProtocolMessage> message,
                                      bool relayedFromAgent) {
    // A null message is dropped here, before its header is read.
    if (!message) {
        return;
    }
    const std::string type = message->GetHeader("Content-Type");
    for (const Route& route : Routes()) {
        if (type != route.type) {
            continue;
        }
        // The visitors' tracking data and the server's notices are the server's alone, so a
        // colleague cannot forge them.
        if (relayedFromAgent && !console::MayComeRelayed(type)) {
            FILE_LOG(logWARNING) << "Dropped " << type << " relayed from "
                                 << message->GetHeader("From-UID") << ": only the server sends it";
            // Returning destroys the message, since this function owns it; the handler has not run
            // and the sender gets no answer from here.
            return;
        }
        (this->*route.handler)(*message);
        // The handler only borrowed the message, which is freed on this return. A handler that
        // needs some of it later must copy that part.
        return;
    }
    // Reached only by a type without a route, relayed or not; the relay rule is tested after a
    // type has matched.
    FILE_LOG(logDEBUG) << "Ignored a server message of type \"" << type << "\"";
}

void CMainFrameLogic::Reply(CProtocolMessage& request, const std::string& type,
                            const std::string& header, const std::string& value) {
    // The answer goes to whoever the request names in "From-UID", so a handler must pass the
    // message it received, not one it built.
    m_app.GetRequests().Reply(request.GetHeader("From-UID"), type, header, value);
}

bool CMainFrameLogic::HasDepartment(const std::string& department) const {
    // The application's list is compared as UTF-16 text, so the UTF-8 name is converted once
    // before the search. The match is exact, and an empty list gives false.
    const std::u16string wide = qm::FromUtf8(department);
    const auto& list = m_app.GetDepartments();
    return std::find(list.begin(), list.end(), wide) != list.end();
}

// Does nothing on purpose: a type routed here is known, so it passes the relay rule and skips the
// "Ignored" log line that an unrouted type gets.
void CMainFrameLogic::OnIgnored(CProtocolMessage&) {}
