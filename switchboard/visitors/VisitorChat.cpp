/*
 * Turns chat events into changes of the visitor's stored record and into messages to the site's
 * consoles. Requests first test their chat key against the record's ChatPageKey, which decides
 * whether they may touch or replace the chat. State changes go through UpdateVisitorRecord, which
 * reports whether the visitor is known, and the console message is sent after that call from
 * values gathered in it. Ending a chat chains these steps: copy and clear the record, save the
 * copy, then set the chat state and the visit state.
 */
#include "switchboard/visitors/VisitorChat.h"

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/ChatPersistence.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

std::string MakeChatKey(const std::string& qmsuid, const std::string& site) {
    return "~" + qmsuid + "@" + site;
}

// An empty id is turned away first, since MakeChatKey would still build "~@site" from it.
bool IsChatWindow(const VisitorRecord& record, const std::string& qmsuid, const std::string& site) {
    return !qmsuid.empty() && !record.ChatPageKey.empty() &&
           record.ChatPageKey == MakeChatKey(qmsuid, site);
}

bool HasLiveChatWindow(const VisitorRecord& record) {
    // LastChatPollTime is 0 once a sweep has found the window silent or a survey has replaced its
    // chat, so 0 counts as no window whatever the chat state says.
    return !record.ChatPageKey.empty() && record.LastChatPollTime != 0 &&
           record.ChatState != kChatEnded && record.ChatState != kChatClosedOffline &&
           record.ChatState != kChatRefused && IsChatPageFresh(record);
}

bool MayReplaceChat(const VisitorRecord& record, const std::string& newChatKey,
                    const std::string& proofChatKey) {
    // A survey passes an empty newChatKey, which matches a record that has no chat window.
    return record.ChatPageKey == newChatKey ||
           (!proofChatKey.empty() && record.ChatPageKey == proofChatKey) ||
           !HasLiveChatWindow(record);
}

// The text goes in as markup, so a caller must escape any visitor or agent value before it gets
// here.
std::u16string SystemMessageLine(const std::u16string& text, LineKind kind) {
    return u"<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;" + text +
           (kind == LineKind::EndsChat ? u"</div><!-- Chat Ended -->" : u"</div>");
}

std::u16string EscapeChatText(const std::u16string& text) {
    std::u16string escaped = text;
    // The ampersand must go first: "<" becomes "&lt;", and a later pass over "&" would turn that
    // into "&amp;lt;".
    qm::ReplaceAllW(u"&", escaped, u"&amp;");
    qm::ReplaceAllW(u"<", escaped, u"&lt;");
    qm::ReplaceAllW(u">", escaped, u"&gt;");
    qm::ReplaceAllW(u"\"", escaped, u"&quot;");
    return escaped;
}

std::u16string FillPlaceholder(const std::u16string& text, const std::u16string& placeholder,
                               const std::u16string& value) {
    std::u16string filled = text;
    // Only the value is escaped: "Hi %NAME%" with "A&B" gives "Hi A&amp;B", while tags in the text
    // keep working.
    qm::ReplaceAllW(placeholder, filled, EscapeChatText(value));
    return filled;
}

std::u16string NameInto(const std::u16string& text, const std::string& base64Name) {
    return FillPlaceholder(text, u"%NAME%", qm::Base64DecodeWide(base64Name));
}

namespace {

std::string SiteMessage(const MessageHeaders& headers, const std::string& body) {
    CProtocolMessage message;
    message.SetTarget("AGTS");
    for (const auto& [name, value] : headers) {
        std::string clean = value;
        qm::ReplaceAll("\r", clean, "");
        qm::ReplaceAll("\n", clean, "");
        message.SetHeader(name, clean);
    }
    message.SetBody(body);
    return message.Serialize();
}

}  // namespace

void SendSiteMessage(const std::string& site, const MessageHeaders& headers,
                     const std::string& body) {
    SendServerMessage(SiteMessage(headers, body), site);
}

void SendSiteVisitorUpdate(const std::string& site, const std::string& visitorKey,
                           const MessageHeaders& headers) {
    SendServerUpdate(visitorKey, SiteMessage(headers, std::string()), site);
}

void SetVisitState(const std::string& visitorKey, const std::string& site,
                   const std::string& state) {
    int32_t value = ParseVisitState(state);
    // Stays empty when the visitor is gone; agents "a" and "b" give "a,b".
    std::string agents;
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        record.VisitState = value;
        record.StateKey = ComputeStateKey(record);
        for (const std::string& agent : record.ChatAgents) {
            agents += (agents.empty() ? "" : ",") + agent;
        }
    });
    SendSiteMessage(site, {{"Content-Type", "application/x-qmvsc"},
                           {"Key", visitorKey},
                           {"State", std::to_string(value)},
                           {"Agents", agents}});
}

void SetChatState(const std::string& visitorKey, int32_t state) {
    NotifyApplet(visitorKey, state);
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) { record.ChatState = state; });
}

void EndChatSession(const std::string& visitorKey, const std::string& site) {
    VisitorRecord copy;
    // Copy and clear in one hold, so that no line appended in between is lost.
    const bool found = UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        copy = CopyVisitorRecord(record);
        if (!record.Transcript.empty()) {
            record.Transcript.clear();
            record.AnsweringAgent.clear();
        }
    });
    // Saving works on the copy, after the update has returned, so the record is not held
    // meanwhile.
    if (found) {
        SaveChatSession(copy, visitorKey);
    }
    // Both calls run for an unknown visitor too, so the applet and the consoles still learn of the
    // end.
    SetChatState(visitorKey, kChatEnded);
    SetVisitState(visitorKey, site, std::to_string(kVisitChatEnded));
}

}  // namespace switchboard
