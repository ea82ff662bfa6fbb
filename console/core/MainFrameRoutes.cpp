// The main frame's dispatcher of the server's messages: the routes by content type, in the order
// they are tested, and what every branch shares.
#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"

struct CMainFrameLogic::Route {
    const char* type;
    void (CMainFrameLogic::*handler)(CProtocolMessage&);
    // Only the server may send it: a relay of another agent's console is not acted on. The
    // visitors' tracking data is the server's alone, so a colleague cannot forge it.
    bool serverOnly;
};

// In the order the types are tested.
const std::vector<CMainFrameLogic::Route>& CMainFrameLogic::Routes() {
    using L = CMainFrameLogic;
    static const std::vector<Route> routes = {
        {"application/x-qmsystemmessage", &L::OnSystemMessage, true},
        {"application/x-deleteemail_rep", &L::OnDeleteEmailReply, true},
        {"application/x-newemails", &L::OnNewEmails, true},
        {"application/change-pwd-failure", &L::OnChangePasswordFailure, true},
        {"application/x-extrainfo", &L::OnExtraInfo, true},
        {"application/x-qmvtci", &L::OnVisitorTrackQuery, false},
        {"application/x-get-visitor-history_r", &L::OnVisitorHistory, true},
        {"application/x-qmft", &L::OnIgnored, false},
        {"application/x-block-visitor-rep", &L::OnBlockVisitorReply, true},
        {"application/x-getips_r", &L::OnGetIpsReply, false},
        {"application/x-getips", &L::OnGetIps, false},
        {"application/x-transferrequest", &L::OnTransferRequest, false},
        {"application/x-qmvt", &L::OnIgnored, false},
        {"application/x-visitor_chat_state", &L::OnVisitorChatState, true},
        {"application/x-qmVistorChatEnded", &L::OnVisitorChatEnded, true},
        {"application/x-qmvtnf", &L::OnNewVisitorNotice, true},
        {"application/x-qmvtstatus", &L::OnVisitorStatusNotice, true},
        {"application/x-qmvtinfo-cmp", &L::OnVisitorInfoCompressed, true},
        {"application/x-qmvtinfo", &L::OnVisitorInfoNotice, true},
        {"application/x-qmvtoffline", &L::OnVisitorOffline, true},
        {"application/x-getdata-r", &L::OnGetDataReply, true},
        {"application/x-qmvsc", &L::OnVisitorStateChange, true},
        {"application/x-vistorstatechange", &L::OnVisitorStateChangeBySession, true},
        {"application/x-qmengageinvite", &L::OnEngageInvite, true},
        {"application/x-qminvite", &L::OnInvite, true},
        {"application/x-sevendayvs", &L::OnSevenDayCount, true},
    };
    return routes;
}

// --- The dispatcher.

void CMainFrameLogic::OnServerMessage(std::unique_ptr<CProtocolMessage> message,
                                      bool relayedFromAgent) {
    if (!message) {
        return;
    }
    const std::string type = message->GetHeader("Content-Type");
    for (const Route& route : Routes()) {
        if (type != route.type) {
            continue;
        }
        if (route.serverOnly && relayedFromAgent) {
            FILE_LOG(logWARNING) << "Dropped " << type << " relayed from "
                                 << message->GetHeader("From-UID") << ": only the server sends it";
            return;
        }
        (this->*route.handler)(*message);
        return;
    }
    FILE_LOG(logDEBUG) << "Ignored a server message of type \"" << type << "\"";
}

void CMainFrameLogic::Reply(CProtocolMessage& request, const std::string& type,
                            const std::string& header, const std::string& value) {
    m_app.GetRequests().Reply(request.GetHeader("From-UID"), type, header, value);
}

bool CMainFrameLogic::HasDepartment(const std::string& department) const {
    const std::u16string wide = qm::FromUtf8(department);
    const auto& list = m_app.GetDepartments();
    return std::find(list.begin(), list.end(), wide) != list.end();
}

void CMainFrameLogic::OnIgnored(CProtocolMessage&) {}
