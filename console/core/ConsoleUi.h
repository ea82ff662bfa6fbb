#pragma once

// What the console's logic needs of the desktop and of time, behind interfaces: the window's
// visible reactions (message boxes, status bar, tray, popups, the sign-in dialog), a clock, the
// user's idle time, a process starter and a sound player. The window port
// implements them; tests replace them.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/core/PictureIds.h"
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

// Time: wall-clock seconds for stamps the user sees, a monotonic count for intervals.
class IClock {
public:
    virtual ~IClock() = default;
    virtual time_t Now() = 0;
    virtual int64_t MonotonicMs() = 0;
};

// The time since the user's last input; nullopt where the desktop cannot tell (never idle).
class IIdleSource {
public:
    virtual ~IIdleSource() = default;
    virtual std::optional<uint64_t> IdleMs() = 0;
};

// Starts a program without a shell and without waiting.
class IProcessSpawner {
public:
    virtual ~IProcessSpawner() = default;
    virtual bool Spawn(const std::vector<std::string>& argv) = 0;
};

// Plays a sound file without waiting.
class ISoundPort {
public:
    virtual ~ISoundPort() = default;
    virtual void PlayAsync(const std::string& file) = 0;
};

// The system's: time(2) and CLOCK_MONOTONIC, posix_spawnp.
IClock& SystemClock();
IProcessSpawner& SystemProcessSpawner();

}  // namespace console
