#pragma once

// What a chat page's logic needs from around it: the application (who the agent is, names,
// settings, notifications, the visitor list), the page's window (transcript, tab, boxes and
// dialogs) and a clock with window timers. The console's windows implement them; tests put
// fakes in their place. Everything is called on the user-interface thread. Texts are UTF-8.

#include <ctime>
#include <optional>
#include <string>

namespace chat {

// Notification kinds of the application's alerts.
enum class NotifyKind {
    kIncomingChat = 1,
    kNewMessage = 2,
    kNewVisitor = 3,
    kTransfer = 6,
    kSystem = 7
};

enum class BoxIcon { kNone, kInformation };

class IChatApplication {
public:
    virtual ~IChatApplication() = default;

    // The agent id the console signed in with (user@site): the "UID" of what it sends.
    virtual std::string GetAgentId() = 0;
    virtual std::string GetOwnDisplayName() = 0;
    // The name to show for an agent or visitor uid; may be empty.
    virtual std::string GetDisplayNameForUid(const std::string& uid) = 0;
    // The visitor list's name for a visitor uid; empty when unknown.
    virtual std::string GetVisitorDisplayName(const std::string& uid) = 0;
    virtual void NotifyUser(NotifyKind kind, const std::string& first,
                            const std::string& second) = 0;
    // The server host of the settings (Switchboard), where sessions connect.
    virtual std::string GetSwitchboardHost() = 0;
    // The rows of the agents tab: the other agents online.
    virtual int GetOnlineAgentCount() = 0;
    // "application/x-transferrequest" to that agent on the agent connection; nothing without one.
    virtual void SendTransferRequest(const std::string& agentId, const std::string& visitorUid,
                                     const std::string& visitorKey) = 0;
    // The application gave up its server connection (signed out, signed in elsewhere, ...).
    virtual bool HasGivenUpServer() = 0;
    virtual bool IsSigningOut() = 0;

    // Settings, read at every use.
    virtual bool GetTimeStamps() = 0;
    virtual std::string GetTimeFormat() = 0;
    virtual bool GetSendHTMLMode() = 0;

    // The visitor list, for the visitor whose chat id is the key (nothing when none has it):
    // a message of the visitor arrived (its wait starts now and it awaits a response), the agent
    // answered it, and this agent no longer owes it a response because its chat ended here.
    virtual void NoteVisitorMessage(const std::string& chatKey, time_t now) = 0;
    virtual void NoteAgentAnswered(const std::string& chatKey) = 0;
    virtual void ClearAwaitingResponse(const std::string& chatKey) = 0;
};

// The chat page's window as its logic drives it.
class IChatPageView {
public:
    virtual ~IChatPageView() = default;

    // Transcript lines (their forms: TranscriptLines.h).
    virtual void AddRtfMessage(const std::string& timeText, const std::string& sender,
                               const std::string& rtf) = 0;
    virtual void AddRemoteMessage(const std::string& timeText, const std::string& sender,
                                  const std::string& text) = 0;

    // The page's tab in the open-chats view: marked as ended "(caption)", marked unread " *"
    // with its flash, and the flash's picture (1, or 3 while highlighted; nothing without a tab).
    virtual void SetChatEndedCaption() = 0;
    virtual void NoteNewMessage() = 0;
    virtual bool IsActiveChatPage() = 0;
    virtual void ShowTabPicture(bool highlighted) = 0;

    // The elapsed chat time " %H:%M:%S" to show.
    virtual void ShowChatTime(const std::string& text) = 0;

    virtual void ShowMessageBox(const std::string& text, BoxIcon icon) = 0;
    // A Yes/No question with the question icon; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The transfer dialog: the chosen agent's id, none when cancelled.
    virtual std::optional<std::string> RunTransferDialog() = 0;
    // The text of the calls frame's address box.
    virtual std::string GetAddressText() = 0;
    // The "Save Notes..." dialog of a one-to-one chat.
    virtual void SaveNotes() = 0;
    // A one-to-one chat closes: the notes may be offered for saving; false keeps the page.
    virtual bool OfferToSaveNotes() = 0;

    // A visitor chat closed once: the page stays as a finished transcript ("End Call" reads
    // "Close", Send and Transfer are disabled).
    virtual void ShowFinished() = 0;
    // The page goes: its tab is removed and it leaves the open-chats view. The window is
    // destroyed later, never inside this call, since the logic is still running.
    virtual void RemovePage() = 0;
};

// The page's window timers. A started timer fires every interval until it is killed; starting a
// running one restarts it. The owner calls CVisitorCallLogic::OnTimer when one fires.
class IChatTimers {
public:
    virtual ~IChatTimers() = default;
    virtual void StartTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
};

class IChatClock {
public:
    virtual ~IChatClock() = default;
    // Seconds since 1970, as the local time shows them.
    virtual time_t Now() = 0;
};

}  // namespace chat
