#pragma once

// The main window's visible side as the console's logic needs it: message boxes, status bar,
// tray, popups and the sign-in dialog. The window port implements it; tests replace it. The
// desktop's other services (clock, idle time, programs, sounds) have headers of their own,
// included here for the callers that take them together.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/core/Clock.h"
#include "console/core/IdleSource.h"
#include "console/core/PictureIds.h"
#include "console/core/ProcessSpawner.h"
#include "console/core/SoundPort.h"
#include "console/core/WindowMessages.h"

namespace console {

enum class MessageBoxButtons { kOk, kYesNo };
// The answer of a message box.
enum class MessageBoxResult { kOk, kYes, kNo };

// What the sign-in page handed over (the dialog has written the settings it stores already).
struct SignInEntries {
    std::string user;
    std::string site;
    std::string password;
};

// The main window's visible side. Every call comes from the user-interface thread.
class IConsoleUi {
public:
    virtual ~IConsoleUi() = default;
    virtual MessageBoxResult MessageBox(const std::string& text, const std::string& caption,
                                        MessageBoxIcon icon, MessageBoxButtons buttons) = 0;
    // The status bar's message text.
    virtual void SetStatusText(const std::string& text) = 0;
    // The status button's picture (one per presence).
    virtual void SetStatusButton(PictureId picture) = 0;
    // The tray icon (the console's while connected, the offline one).
    virtual void SetTrayIcon(PictureId icon) = 0;
    virtual void ShowNotificationPopup(const std::string& text, const std::string& heading,
                                       const std::string& caption) = 0;
    // Draws attention to the main window once (the urgency hint).
    virtual void FlashWindow() = 0;
    virtual void FlashTrayIcon() = 0;
    virtual void RaiseWindow() = 0;
    // The HTML sign-in dialog, run modally; nullopt when it was closed without signing in.
    virtual std::optional<SignInEntries> RunSignInDialog() = 0;
    // The HTML dialog on a page of the gateway, run modally, with its header bitmap.
    virtual void RunHtmlDialog(const std::string& address, PictureId header) = 0;
    // The change-password dialog, run modally. Each "Submit" hands its two entries to submit;
    // true: the dialog closes, false: it stays open (submit has said why).
    using PasswordSubmit =
        std::function<bool(const std::u16string& newPassword, const std::u16string& retyped)>;
    virtual void RunChangePasswordDialog(const PasswordSubmit& submit) = 0;
    // Sets the exit flag and closes the main window: the program ends.
    virtual void CloseForGood() = 0;
    // Whether the main window is the active one.
    virtual bool IsActive() = 0;
};

}  // namespace console
