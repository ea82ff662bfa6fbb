// The MSG frames of an agent connection: relays to the site or one agent, and the requests
// addressed to the server.
#include <cstdlib>
#include <stdexcept>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/PasswordHash.h"
#include "common/ProtocolMessage.h"
#include "common/QMDataLib.h"
#include "common/StringUtil.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/connections/SessionGrants.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/AgentChatActions.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// A chat that an agent hands to another (application/x-transferrequest) may be joined by that
// one, when the agent handing it over holds the chat's key itself, and taken over, when the agent
// handing it over is one of the chat's agents.
void GrantTransferredChat(const std::string& from, const std::string& to, const std::string& site,
                          const std::string& payload) {
    // Messages to a single agent all pass through here, so the type is tested first; other
    // contents grant nothing.
    CProtocolMessage message;
    message.Parse(payload);
    if (message.GetHeader("Content-Type") != "application/x-transferrequest") {
        return;
    }
    const std::string chatKey = message.GetHeader("Visitor-UID");
    // The sender can pass on only a key it was granted itself, and an empty header passes on none.
    // The takeover below goes by the visitor key and is offered in either case.
    if (!chatKey.empty() && IsSessionKeyGranted(from, chatKey)) {
        GrantSessionKey(to, chatKey);
    }
    OfferTransfer(message.GetHeader("VisitorKey"), site, from, to);
}

}  // namespace

// Relays a frame or hands it to OnServerMessage, depending on its fifth token. False means that
// the connection is not signed in, that the token count is wrong or that a server request returned
// it. A target that may not be reached, or a standard exception, still gives true.
bool CCSRAgent::OnMessage(const std::string& line, const std::string& payload) {
    if (!m_bSignedIn) {
        return false;
    }
    const std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(line));
    if (tokens.size() != 5) {
        return false;
    }
    const std::string& target = tokens[4];
    const std::string agentId = GetUserName();
    const std::string site = GetSiteName();
    try {
        if (target == "SVR") {
            CProtocolMessage message;
            message.Parse(payload);
            return OnServerMessage(message);
        }
        // The sender's id is the connection's own and not taken from the line. The length counts
        // the payload's bytes: 42 bytes give "MSG", the id, "DN" and 42, followed by the unchanged
        // payload.
        const std::string relay =
            qm::JoinTokens({"MSG", agentId, "DN", std::to_string(payload.size())}) + payload;
        if (target == "AGTS" || target == "ALL") {
            BroadcastToSite(relay, site, agentId);
        } else if (target.find('|') == std::string::npos && AgentSite(target) == site) {
            // Only agents of the own site; session connections and other sites are not reachable.
            GrantTransferredChat(agentId, target, site, payload);
            // Sent after the grant, so that the receiving agent can act on a transfer request as
            // soon as it reads it.
            SendToConnection(target, relay);
        }
    } catch (const std::exception& e) {
        FILE_LOG(logERROR) << "Agent message of " << agentId << " failed: " << e.what();
    }
    return true;
}

// Picks the handler by content type. Only chat text and call answers can return false; the other
// types, unknown ones included, give true whatever their handler found.
bool CCSRAgent::OnServerMessage(CProtocolMessage& message) {
    const std::string type = message.GetHeader("Content-Type");
    if (type == "text/html64") {
        return OnChatText(message);
    }
    if (type == "application/x-call-answer") {
        return OnCallAnswer(message);
    }
    if (type == "application/x-visitorengage") {
        OnInvitation(message);
    } else if (type == "application/x-visitorinforequest-cmp") {
        // This request differs from the plain one below only in the flag.
        OnVisitorInfo(message, {.compressed = true});
    } else if (type == "application/x-visitorinforequest") {
        OnVisitorInfo(message, {});
    } else if (type == "application/x-IsVisitorOnline") {
        OnVisitorOnline(message);
    } else if (type == "text/x-urlpush") {
        OnUrlPush(message);
    } else if (type == "text/x-qmagenttyping") {
        OnTyping(message);
    } else if (type == "application/x-get-visitor-history") {
        OnVisitorHistory(message);
    } else if (type == "application/x-block-visitor") {
        OnBlockVisitor(message);
    } else if (type == "application/x-putdata") {
        OnPutData(message);
    } else if (type == "application/x-getdata") {
        OnGetData(message);
    } else if (type == "application/x-change-pwd") {
        OnChangePassword(message);
    }
    return true;
}

// Stores quick texts for the site or for the agent; an incomplete or refused request gets no
// reply. For a personal text SubType must equal the agent's id, upper and lower case aside:
// "AGENT1@ACME" matches "agent1@acme". A shared text must come without one.
void CCSRAgent::OnPutData(CProtocolMessage& message) {
    const std::string dataType = message.GetHeader("DataType");
    const std::string digest = message.GetHeader("Digest");
    const std::string subType = message.GetHeader("SubType");
    if (dataType.empty() || digest.empty() || message.GetBody().empty()) {
        return;
    }
    // Text that does not start with a number becomes 0. The number serves the check and the store,
    // while the notice to colleagues repeats the header as received.
    const int type = atoi(dataType.c_str());
    const std::string agentId = GetUserName();
    // Agents write the site's shared quick texts and their own, nothing else.
    const bool allowed = (type == kSharedQuickTextsData && subType.empty()) ||
                         (type == kAgentQuickTextsData && !subType.empty() &&
                          qm::ToUpper(subType) == qm::ToUpper(agentId));
    if (!allowed) {
        FILE_LOG(logWARNING) << "Refused site data of type " << dataType << " from " << agentId;
        return;
    }
    const std::string site = GetSiteName();
    try {
        SaveSiteData(subType, site, type, qm::FromUtf8(message.GetBody()), digest, nullptr);
    } catch (const std::runtime_error& e) {
        FILE_LOG(logERROR) << "Saving site data of " << site << ": " << e.what();
    }
    if (message.GetHeader("Notify") == "1") {
        // Colleagues get the digest and the type, not the text itself, which they can ask for with
        // application/x-getdata.
        BroadcastToSite(qm::JoinTokens({"DCHG", digest, dataType}), site, agentId);
    }
}

// Replies with the stored data under the UID of the request. No reply is sent when DataType or UID
// is missing, when another agent's personal texts are asked for or when reading fails.
void CCSRAgent::OnGetData(CProtocolMessage& message) {
    const std::string dataType = message.GetHeader("DataType");
    const std::string uid = message.GetHeader("UID");
    const std::string secondId = message.GetHeader("SecondID");
    if (dataType.empty() || uid.empty()) {
        return;
    }
    const int type = atoi(dataType.c_str());
    // Personal quick texts only of the agent itself.
    if (type == kAgentQuickTextsData && qm::ToUpper(secondId) != qm::ToUpper(GetUserName())) {
        return;
    }
    std::u16string data;
    try {
        // Unlike HandleExtraInfo, this method has no open database connection to lend, hence
        // nullptr; false asks for the data instead of its digest.
        data = LoadSiteData(secondId, type, GetSiteName(), nullptr, false);
    } catch (const std::runtime_error& e) {
        FILE_LOG(logERROR) << "Reading site data of " << GetSiteName() << ": " << e.what();
        return;
    }
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-getdata-r");
    reply.SetHeader("DataType", dataType);
    reply.SetTarget(uid);
    reply.SetBody(qm::ToUtf8(data));
    SendFrame(reply);
}

// Starts from failure and turns to success only when each step holds: the agent's own user, a
// password that is not empty, a hash, a database and one changed row. An exception goes up to
// OnMessage, and then no reply is sent.
void CCSRAgent::OnChangePassword(CProtocolMessage& message) {
    const std::string uid = message.GetHeader("UID");
    const std::string user = AgentUser(uid);
    bool changed = false;
    if (!user.empty() && user == AgentUser(GetUserName())) {
        // The same canonical form as at sign-in: the password's UTF-8 bytes.
        const std::string password = qm::ToUtf8(qm::Base64DecodeWide(message.GetHeader("PWD")));
        const std::string hash =
            password.empty() ? std::string()
                             : qm::HashPassword(password, Settings().PasswordHashIterations);
        // An empty hash opens no database, and the null pointer then ends the && chain below, so
        // an empty password is answered as a failure.
        DataLibPtr db = hash.empty() ? nullptr : NewDataLib();
        std::size_t affected = 0;
        // The site is part of the condition so that a user of the same name on another site keeps
        // its password. The row count is tested because an UPDATE that matches no row still
        // succeeds.
        changed =
            db &&
            db->Execute(
                u"UPDATE Users SET Password = ? WHERE UserName = ? AND SiteID = "
                u"(SELECT ID FROM Sites WHERE Name = ?)",
                {qm::FromUtf8(hash), qm::FromUtf8(user), qm::FromUtf8(GetSiteName())}, &affected) &&
            affected == 1;
    }
    CProtocolMessage reply;
    if (changed) {
        reply.SetHeader("Content-Type", "application/x-qmsystemmessage");
        reply.SetHeader("Type", "4");
        reply.SetHeader("Arg1", "Your password has been changed");
    } else {
        reply.SetHeader("Content-Type", "application/change-pwd-failure");
        reply.SetTarget(uid);
    }
    SendFrame(reply);
}

}  // namespace switchboard
