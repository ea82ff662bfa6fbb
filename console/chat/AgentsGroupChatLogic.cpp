/*
 * Runs the agents' group chat pane. A line the agent sends is checked, shown in the transcript and
 * handed to the application; a line from another agent is decoded, shown, and marks the tab unread
 * unless it is selected. Flashing rests on two fields: m_nFlashTimer tells whether ticks are
 * wanted, m_bHighlighted which phase the tab shows. Notices for visitor chats pass straight
 * through to the open-chats logic.
 */
#include "console/chat/AgentsGroupChatLogic.h"

#include "console/core/TextHelpers.h"

namespace chat {

CAgentsGroupChatLogic::CAgentsGroupChatLogic(IAgentsGroupChatView& view, IChatApplication& app,
                                             IChatClock& clock, IChatTimers& timers,
                                             CCallsViewLogic& calls)
    : m_view(view), m_app(app), m_clock(clock), m_timers(timers), m_calls(calls) {}

CAgentsGroupChatLogic::SendOutcome CAgentsGroupChatLogic::OnSend(const std::string& plainText,
                                                                 const std::string& rtf) {
    // Trying to send ends the flash even when a check below refuses the line; the unread mark is
    // not touched here.
    StopTabFlash();
    if (!m_app.IsSignedIn()) {
        m_view.ShowMessageBox(kNotSignedInText, BoxIcon::kInformation);
        return SendOutcome::kNotSignedIn;
    }
    if (m_app.GetOnlineAgentCount() < 1) {
        m_view.ShowMessageBox(kNoOtherAgentsText, BoxIcon::kInformation);
        return SendOutcome::kNoOtherAgents;
    }
    // Tested last and without a box, so an empty line still brings up the messages above when
    // signed out or alone.
    if (plainText.empty()) {
        return SendOutcome::kEmpty;
    }
    AppendToTranscript(rtf, m_app.GetOwnDisplayName());
    m_app.SendAgentsGroupMessage(rtf);
    return SendOutcome::kSent;
}

void CAgentsGroupChatLogic::OnAgentMessage(const std::string& sender, const std::string& body) {
    const std::string rtf = console::Base64DecodeToCString(body);
    AppendToTranscript(rtf, m_app.GetDisplayNameForUid(sender));
    ShowUnreadOnTab();
}

void CAgentsGroupChatLogic::ForwardChatText(const std::string& uid, const std::string& body) {
    m_calls.ForwardChatText(uid, body);
}

void CAgentsGroupChatLogic::ForwardBye(const std::string& uid) {
    m_calls.ForwardBye(uid);
}

void CAgentsGroupChatLogic::OnTyping(const std::string& uid) {
    m_calls.ShowTyping(uid);
}

void CAgentsGroupChatLogic::AppendToTranscript(const std::string& rtf, const std::string& sender) {
    const std::string time = m_app.GetTimeStamps()
                                 ? console::FormatTimeStamp(m_app.GetTimeFormat(), m_clock.Now())
                                 : std::string();
    m_view.AppendRtf(time, sender, rtf);
}

void CAgentsGroupChatLogic::ShowUnreadOnTab() {
    if (m_calls.IsGroupChatSelected()) {
        m_calls.SetGroupChatUnread(false);
        StopTabFlash();
        return;
    }
    m_calls.SetGroupChatUnread(true);
    StartTabFlash();
}

void CAgentsGroupChatLogic::StartTabFlash() {
    // A further unread line leaves the running timer and its phase alone.
    if (m_nFlashTimer != 0) {
        return;
    }
    m_nFlashTimer = kFlashTimer;
    m_timers.StartTimer(kFlashTimer, kFlashPeriodMs);
}

void CAgentsGroupChatLogic::StopTabFlash() {
    if (m_nFlashTimer != 0) {
        m_timers.KillTimer(kFlashTimer);
        m_nFlashTimer = 0;
    }
    // The last tick may have left the tab lit, and with the timer gone no later tick would put it
    // out.
    if (m_bHighlighted) {
        m_bHighlighted = false;
        m_calls.SetGroupChatHighlight(false);
    }
}

void CAgentsGroupChatLogic::OnShown() {
    StopTabFlash();
    m_calls.SetGroupChatUnread(false);
}

void CAgentsGroupChatLogic::OnTimer(int id) {
    // A late tick after StopTabFlash must not light the tab again.
    if (id != kFlashTimer || m_nFlashTimer == 0) {
        return;
    }
    m_bHighlighted = !m_bHighlighted;
    m_calls.SetGroupChatHighlight(m_bHighlighted);
}

}  // namespace chat
