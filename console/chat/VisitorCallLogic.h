#pragma once

#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/chat/ChatPageServices.h"
#include "console/chat/ChatWindow.h"
#include "console/chat/SessionConnection.h"
#include "console/chat/SessionFactory.h"

namespace chat {

// The chat page's call types.
inline constexpr int kCallAccepted = 0;
inline constexpr int kCallSupervisor = 3;
inline constexpr int kCallConference = 4;
inline constexpr int kCallTransfer = 5;

// The chat page's timers.
inline constexpr int kClockTimer = 1;
inline constexpr int kFlashTimer = 2;
inline constexpr int kPeerTimer = 3;
inline constexpr int kFlushTimer = 4;
inline constexpr int kTransferTimer = 5;
inline constexpr int kStateTimer = 6;

// The texts a page shows and sends that its tests read too.
inline constexpr const char* kConnectFailedText =
    "An error occurred while attempting to establish the remote connection.";
inline constexpr const char* kNotDeliveredText = "Your message could not be delivered";
inline constexpr const char* kPushQuestion =
    "The visitor's browser could prevent opening a page.  The recommended method of sending a "
    "page is to use the 'Send Current Page as Link' option.\n\nDo you want to continue?";

// What the page's window and services are.
struct ChatPageServices {
    CQMChatWindow& window;  // the page's own chat-window slots
    IChatPageView& view;
    IChatApplication& app;
    IChatTimers& timers;
    IChatClock& clock;
    ISessionFactory& sessions;
};

// Everything of one chat page (CVisitorCallView) that needs no widget: its session connection
// with the first line, the acceptance, the queue that waits for another participant and the
// session's lines; the messages it receives; what it sends when the agent writes, types or
// pushes a page; transfers and joins; the chat's end, its close and the session's close; the
// page's six timers.
//
// A visitor chat or a one-to-one chat with another agent, fixed at construction. The page's
// creator sets the keys and the call type, then opens the session with ConnectSession ("USR")
// or JoinSession ("ANS"). Messages wait in the queue until the server has accepted the line and
// another participant is known (in a visitor chat, the visitor, as soon as the line is
// accepted); the queue is tried again every second.
//
// What the page writes into the chat goes through the chat-window slots it was given (the
// window's own implementation of CQMChatWindow, whose GetChatKey, SetChatKey and EndChat call
// back into this class). The window owns this object and destroys it with the page; it calls
// OnTimer for the page's timers. Everything runs on the user-interface thread.
class CVisitorCallLogic : public ISessionEvents {
public:
    enum class SendOutcome { kSent, kNotInConversation, kEmpty };

    CVisitorCallLogic(bool agentChat, ChatPageServices services);
    ~CVisitorCallLogic() override;
    CVisitorCallLogic(const CVisitorCallLogic&) = delete;
    CVisitorCallLogic& operator=(const CVisitorCallLogic&) = delete;

    // Set by the page's creator before the session opens.
    void SetCallType(int callType) { m_nCallType = callType; }
    void SetJoining(bool joining) { m_bJoining = joining; }
    void SetChatterId(const std::string& uid) { m_strChatterId = uid; }
    void SetVisitorKey(const std::string& key) { m_strVisitorKey = key; }
    // The agent whose picture the page shows: the peer of a one-to-one chat, else the own id.
    void SetPictureUid(const std::string& uid) { m_strPictureUid = uid; }
    void SetStartClock(bool start) { m_bStartClock = start; }

    // --- The session.

    // Opens the session to the configured server host at the port and sends "USR"; false when
    // the connection could not be made (the page has said so).
    bool ConnectSession(const std::string& key, int port);
    // Opens the session and sends "ANS" with the digest, key and mode word; a transfer join also
    // queues its "application/x-join-call" at once.
    void JoinSession(const std::string& digest, const std::string& key, int port,
                     const std::string& mode);
    // Takes the message; sends it now when the session is ready, else later.
    void QueueMessage(std::unique_ptr<CProtocolMessage> message);
    // Sends every queued message, oldest first.
    void FlushQueue();
    void OnTimer(int id);

    // ISessionEvents.
    void OnSessionSignedIn() override;
    void OnJoinAnswered() override;
    void OnJoin(const std::string& uid, const std::string& second) override;
    void OnIro() override;
    void OnBye(const std::string& uid) override;
    void OnTyping(const std::string& uid) override;
    void OnRtfMessage(const std::string& sender, const std::string& body) override;
    void OnChatText(const std::string& uid, const std::string& body) override;
    void OnUrlPush(const std::string& url) override;
    void OnSessionMessage(std::unique_ptr<CProtocolMessage> message,
                          bool relayedFromAgent) override;
    void OnSessionClosed(SessionId session) override;
    void OnConnectionMessageBox(const std::string& text) override;
    void OnSessionRefused(const std::string& text) override;

    // --- Sending.

    // The Send command with the input's plain text and its RTF. kSent: the window resets the
    // input.
    SendOutcome OnSend(const std::string& plainText, const std::string& rtf);
    void SendHtmlToVisitor(const std::string& html);
    void SendRtfToSession(const std::string& rtf);
    // The input changed: the first change after a line sends a typing notice.
    void OnInputChange();
    void SendTypingNotice();
    // Asks, then pushes the address (none: the calls frame's address box) to the visitor.
    void PushPage(const std::optional<std::string>& address);
    void SendUrlPush(const std::string& address);
    // A formatting command of the input was used; the page's lines are formatted from now on.
    void SetFormatted() { m_bFormatted = true; }

    // --- Transfer and joins.

    void OnTransfer();
    void SendTransferComplete(const std::optional<std::string>& fromAgent);

    // --- The chat's life (the window's slots and commands).

    std::string GetChatKey() const { return m_strChatKey; }
    void SetChatKey(const std::string& key);
    void EndChat(bool onlyIfInChat);
    // The "End Call" / "Close" command.
    void OnClose();
    // Takes up a one-to-one chat again.
    void StartChat();
    // The window was created: the chat clock starts.
    void OnWindowCreated();
    // The window is closing (its clock stops) and being destroyed (the session closes without
    // a notice).
    void OnWindowClose();
    void OnDestroy();
    void AddParticipant(const std::string& uid);
    void RemoveParticipant(const std::string& uid);
    void StartTabFlash();
    void StopTabFlash();

    // --- What the page's neighbours read.

    bool IsAgentChat() const { return m_bAgentChat; }
    int GetCallType() const { return m_nCallType; }
    bool IsJoining() const { return m_bJoining; }
    bool IsInChat() const { return m_bInChat; }
    bool IsChatEnded() const { return m_bChatEnded; }
    bool IsSignedIn() const { return m_bSignedIn; }
    bool IsTransferPending() const { return m_bTransferPending; }
    bool IsFormatted() const { return m_bFormatted; }
    // A session connection exists and runs.
    bool HasLiveSession();
    const std::string& GetSessionKey() const { return m_strSessionKey; }
    const std::string& GetVisitorKey() const { return m_strVisitorKey; }
    const std::string& GetChatterId() const { return m_strChatterId; }
    const std::string& GetPictureUid() const { return m_strPictureUid; }
    const std::string& GetVisitorUid() const { return m_strVisitorUid; }
    const std::vector<std::string>& GetParticipants() const { return m_listParticipants; }
    const std::string& GetChatTime() const { return m_strChatTime; }
    size_t QueuedCount() const { return m_listOutgoing.size(); }
    // The current session's id; 0 without one.
    SessionId GetSessionId() const;

private:
    // Opening common to both first lines: the old session closed (it goes once its notice
    // comes), the key, a new connection; false when none could be made or connected.
    bool OpenSession(const std::string& key, int port);
    void CloseSession();
    bool IsReady() const;
    void StartTimer(int id, int milliseconds, int& member);
    void StopTimer(int id, int& member);
    void RestartTimer(int id, int milliseconds, int& member);
    void OnTransferFailed();
    void OnAlreadyAnswered();
    std::string TimeStampIfWanted();
    std::string TimeText(time_t time);
    std::unique_ptr<CProtocolMessage> NewMessage(const std::string& type,
                                                 const std::string& target);

    CQMChatWindow& m_window;
    IChatPageView& m_view;
    IChatApplication& m_app;
    IChatTimers& m_timers;
    IChatClock& m_clock;
    ISessionFactory& m_sessions;

    // Session (its flags as the page's creator and the server set them).
    std::unique_ptr<ISessionConnection> m_pSession;
    // Closed sessions whose close notice has not come yet; each goes when its own notice comes.
    std::map<SessionId, std::unique_ptr<ISessionConnection>> m_closingSessions;
    std::string m_strSessionKey;
    std::string m_strVisitorKey;
    std::string m_strChatterId;
    int m_nCallType = kCallAccepted;
    const bool m_bAgentChat;
    bool m_bJoining = false;
    bool m_bSignedIn = false;
    bool m_bPeerPresent = false;
    bool m_bRosterReceived = false;
    bool m_bChatEnded = false;
    bool m_bEndedByBye = false;
    std::deque<std::unique_ptr<CProtocolMessage>> m_listOutgoing;
    bool m_bFailureShown = false;  // the last failed send was reported and none has gone since
    int m_nPeerTimer = -1;
    int m_nFlushTimer = -1;
    int m_nStateTimer = -1;

    // Sending.
    bool m_bTypingSent = false;
    bool m_bFormatted = false;

    // Transfer.
    bool m_bTransferPending = false;
    // The agents this page asked to take the chat (upper-cased): only their transfer-complete
    // ends it, also after the timer gave up on them.
    std::vector<std::string> m_listTransferAgents;
    int m_nTransferTimer = -1;

    // The page.
    std::string m_strChatKey;
    std::string m_strPictureUid;
    std::vector<std::string> m_listParticipants;
    std::string m_strVisitorUid;
    bool m_bInChat = false;
    bool m_bStartClock = true;
    time_t m_timeChatStart = 0;
    int m_nClockTimer = -1;
    std::string m_strChatTime;
    int m_nFlashTimer = 0;  // 0, not -1, while the tab does not flash
    bool m_bFlashHighlighted = false;
};

}  // namespace chat
