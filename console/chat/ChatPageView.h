#pragma once

// Called on the user-interface thread; texts are UTF-8.

#include <optional>
#include <string>

namespace chat {

enum class BoxIcon { kNone, kInformation };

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

}  // namespace chat
