#pragma once

#include <string>

#include "console/chat/CallsViewLogic.h"
#include "console/chat/ChatApplication.h"
#include "console/chat/ChatClock.h"
#include "console/chat/ChatPageView.h"
#include "console/chat/ChatTimers.h"

namespace chat {

// The agents' group chat pane's window as its logic drives it.
class IAgentsGroupChatView {
public:
    virtual ~IAgentsGroupChatView() = default;
    // A line at the transcript's end: the header (time, when not empty, and name), then the RTF.
    virtual void AppendRtf(const std::string& timeText, const std::string& sender,
                           const std::string& rtf) = 0;
    virtual void ShowMessageBox(const std::string& text, BoxIcon icon) = 0;
};

// The agents' group chat (CAgentsGroupChat) without its window. It is the message window of the
// agent connection: the lines other agents of the site write to the group come to it, and so do
// the visitor chats' lines, leaving and typing notices, which it hands on to the chat page whose
// chat key is the "UID" (and drops when no page has it). The agent's own lines go to every other
// agent of the site. Its tab's caption carries " *" and flashes while it has unread lines.
//
// Everything runs on the user-interface thread; the texts the connection hands over are valid
// only during the call.
class CAgentsGroupChatLogic {
public:
    static constexpr int kFlashTimer = 2;
    static constexpr int kFlashPeriodMs = 500;

    static constexpr const char* kNotSignedInText = "You are not logged in";
    static constexpr const char* kNoOtherAgentsText = "There are no other agents online";

    CAgentsGroupChatLogic(IAgentsGroupChatView& view, IChatApplication& app, IChatClock& clock,
                          IChatTimers& timers, CCallsViewLogic& calls);

    enum class SendOutcome { kNotSignedIn, kNoOtherAgents, kEmpty, kSent };
    // The agent's line: its text decides whether there is one, its RTF is what goes. Nothing is
    // sent (and the input keeps its text) unless the outcome is kSent.
    SendOutcome OnSend(const std::string& plainText, const std::string& rtf);

    // A group line of another agent: the sender word of the relayed frame and the base64 of the
    // RTF's UTF-16LE bytes (a body that does not decode is an empty text).
    void OnAgentMessage(const std::string& sender, const std::string& body);
    // What the agent connection carries for a visitor chat.
    void ForwardChatText(const std::string& uid, const std::string& body);
    void ForwardBye(const std::string& uid);
    void OnTyping(const std::string& uid);

    // The line with the time when the TimeStamps setting asks for it.
    void AppendToTranscript(const std::string& rtf, const std::string& sender);

    // The unread mark: gone when the pane's tab is the selected one, else added once and the
    // flash started.
    void ShowUnreadOnTab();
    void StartTabFlash();
    void StopTabFlash();
    bool IsFlashing() const { return m_nFlashTimer != 0; }
    // The pane was shown (its tab selected): the flash stops and the mark goes.
    void OnShown();
    void OnTimer(int id);

private:
    IAgentsGroupChatView& m_view;
    IChatApplication& m_app;
    IChatClock& m_clock;
    IChatTimers& m_timers;
    CCallsViewLogic& m_calls;
    int m_nFlashTimer = 0;  // 0 while it does not run
    bool m_bHighlighted = false;
};

}  // namespace chat
