// The dispatcher's branches of chats and invitations.
#include <cstdlib>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/core/Uncompress.h"

using console::LeadingNumber;
using console::MessageBoxIcon;

namespace {

// A survey answer as the visitor typed it, on one line: line breaks and other control characters
// become blanks.
std::string SurveyAnswerText(const std::string& encoded) {
    std::string text = qm::UrlDecode(encoded);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

// --- Chats and invitations.

void CMainFrameLogic::OnInvite(CProtocolMessage& m) {
    std::string name = m.GetHeader("DisplayName");
    bool otherDepartment = false;
    const std::string survey = m.GetHeader("PCSurvey");
    if (!survey.empty()) {
        // The survey's answers come URL-encoded; the name and the department are decoded once
        // here, so that the list, the chat and its transcript show what the visitor typed.
        CQueryList answers(survey);
        if (!answers.GetValue("qmvVID").empty()) {
            name = SurveyAnswerText(answers.GetValue("qmvVID"));
        }
        const std::string department = SurveyAnswerText(answers.GetValue("qmvDEPT"));
        if (!department.empty() && !HasDepartment(department)) {
            otherDepartment = true;
        }
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnNewChatRequest(qm::FromUtf8(m.GetHeader("UID")),
                                   qm::FromUtf8(m.GetHeader("SessionID")), qm::FromUtf8(name),
                                   m.GetHeader("HasHistory") == "true", otherDepartment, survey,
                                   m.GetHeader("Chat-Page"), m.GetHeader("QueryStr"));
    }
}

void CMainFrameLogic::OnEngageInvite(CProtocolMessage& m) {
    // The inviting console's "UID" is its agent id; the bare user of this site is the same
    // agent.
    const std::string engaged = qm::ToUpper(m.GetHeader("EngagedAgent"));
    const std::string login = qm::ToUpper(m_app.GetLogin());
    if (engaged != login && engaged + "@" + m_app.GetSiteId() != login) {
        return;
    }
    const std::string chatId = m.GetHeader("UID");
    const std::string visitorKey = m.GetHeader("SessionID");
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnNewChatRequest(qm::FromUtf8(chatId), qm::FromUtf8(visitorKey),
                                   qm::FromUtf8(m.GetHeader("DisplayName")),
                                   m.GetHeader("HasHistory") == "true", false, std::nullopt,
                                   std::nullopt, std::nullopt);
    }
    auto& invitations = m_app.GetInvitations();
    auto it = invitations.find(visitorKey);
    const std::string opening = it != invitations.end() ? it->second : std::string();
    if (console::ICallsView* calls = m_frame.GetCallsView()) {
        console::AcceptCallOptions answer;
        answer.skipDepartmentCheck = true;
        answer.firstMessage = opening;
        calls->AcceptCall(chatId, answer);
    }
    if (it != invitations.end()) {
        invitations.erase(it);
    }
}

void CMainFrameLogic::OnVisitorChatState(CProtocolMessage& m) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    const std::string state = m.GetHeader("State");
    if (visitors == nullptr || state.empty() || LeadingNumber(state) != 0) {
        return;
    }
    console::IVisitor* visitor = visitors->FindVisitorByChatId(m.GetHeader("ChatKey"));
    if (visitor == nullptr || !visitor->IsInChat()) {
        return;
    }
    visitor->SetChatId(std::u16string());
    m_app.RequestVisitorInfo(visitor->GetVisitorKey(), false);
}

void CMainFrameLogic::EndVisitorChats(const std::string& visitorKey) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    console::IVisitor* visitor =
        visitors != nullptr ? visitors->FindVisitor(qm::FromUtf8(visitorKey)) : nullptr;
    if (visitor == nullptr) {
        return;
    }
    const bool inChat = visitor->IsInChat();
    // The chats end while the record still has its chat id: the routine that ends them finds
    // the visitor, and the request still listed, by that id. Taken off one by one: each end
    // may change the visitor's list.
    while (true) {
        std::optional<std::string> uid = visitor->TakeChatUid();
        if (!uid) {
            break;
        }
        m_app.OnChatPartyGone(*uid);
        visitor = visitors->FindVisitor(qm::FromUtf8(visitorKey));
        if (visitor == nullptr) {
            return;
        }
    }
    if (inChat) {
        visitor->SetChatId(std::u16string());
        m_app.RequestVisitorInfo(visitorKey, false);
    }
}

void CMainFrameLogic::OnVisitorChatEnded(CProtocolMessage& m) {
    EndVisitorChats(m.GetHeader("Key"));
}

void CMainFrameLogic::OnTransferRequest(CProtocolMessage& m) {
    // Only the console of the agent that hands the chat over sends it, through the server.
    const std::string from = m.GetHeader("From-UID");
    const std::string agent = m.GetHeader("Agent-UID");
    if (qm::ToUpper(from) != qm::ToUpper(agent)) {
        FILE_LOG(logWARNING) << "Dropped a transfer request of " << agent << " sent by " << from;
        return;
    }
    if (console::ICallsView* calls = m_frame.GetCallsView()) {
        calls->OnTransferRequest(m.GetHeader("Visitor-UID"), agent, m.GetHeader("VisitorKey"));
    }
}

void CMainFrameLogic::OnVisitorHistory(CProtocolMessage& m) {
    const std::string length = m.GetHeader("DataLen");
    if (m.GetBody().empty() || length.empty()) {
        return;
    }
    std::string html =
        console::UncompressBase64(m.GetBody(), std::strtoll(length.c_str(), nullptr, 10));
    // The console shows the server's transcript with its own pictures.
    static const char* const kPictures[][2] = {
        {"qmimg/ind.gif", "qmres://console/gif/274"},
        {"qmimg/emoticon0.gif", "qmres://console/gif/275"},
        {"qmimg/emoticon1.gif", "qmres://console/gif/276"},
        {"qmimg/emoticon2.gif", "qmres://console/gif/277"},
        {"qmimg/emoticon3.gif", "qmres://console/gif/278"},
        {"qmimg/emoticon4.gif", "qmres://console/gif/279"},
        {"qmimg/emoticon5.gif", "qmres://console/gif/280"},
        {"qmimg/emoticon6.gif", "qmres://console/gif/281"},
        {"qmimg/emoticon7.gif", "qmres://console/gif/282"},
    };
    for (const auto& picture : kPictures) {
        qm::ReplaceAll(picture[0], html, picture[1]);
    }
    const std::string key = m.GetHeader("VisitorKey");
    console::ISiteVisitorsDlg* visitors = Visitors();
    if (key.size() <= 1 || html.size() <= 1 || visitors == nullptr) {
        return;
    }
    console::IVisitor* visitor = visitors->FindVisitor(qm::FromUtf8(key));
    if (visitor == nullptr) {
        return;
    }
    visitor->SetChatHistory(html);
    if (console::ICallsView* calls = m_frame.GetCallsView()) {
        calls->ShowVisitorHistory(key);
    }
}
