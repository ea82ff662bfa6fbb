/*
 * Stands in for the console's user interface, idle time, clock, sounds, process starter and
 * start-up windows, so that tests run without a desktop. Calls that would be visible to the user
 * are written as text into the Recorder each such fake inherits, and a test reads them back with
 * Calls() or Has(). Answers come from public members, which the test sets before the code under
 * test asks. The atomic members may be read or changed while another thread runs; the plain ones
 * have no such guard.
 */
#pragma once

// Recording stand-ins for the console's desktop side and its time: the window's visible
// reactions, an idle source a test sets, and a process starter that keeps the argument lists.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/core/ConsoleUi.h"
#include "console/core/Startup.h"
#include "console/core/fakes/RecordingFakes.h"

namespace console::fakes {

class FakeConsoleUi : public IConsoleUi, public Recorder {
public:
    // What the sign-in dialog answers each time; none: it is closed without signing in.
    std::optional<SignInEntries> signInEntries;
    // Given for yes/no boxes; a box with any other buttons returns kOk whatever is set here.
    MessageBoxResult answer = MessageBoxResult::kYes;
    bool active = false;
    std::atomic<int> closedForGood{0};

    MessageBoxResult MessageBox(const std::string& text, const std::string& caption,
                                MessageBoxIcon icon, MessageBoxButtons buttons) override {
        // The icon is written as its enum number, so an error box with yes and no reads
        // "MessageBox(text,caption,2,yesno)".
        Record("MessageBox(" +
               Join({text, caption, std::to_string(static_cast<int>(icon)),
                     buttons == MessageBoxButtons::kYesNo ? "yesno" : "ok"}) +
               ")");
        return buttons == MessageBoxButtons::kYesNo ? answer : MessageBoxResult::kOk;
    }
    void SetStatusText(const std::string& text) override { Record("StatusText(" + text + ")"); }
    void SetStatusButton(PictureId bitmap) override {
        Record("StatusButton(" + std::to_string(static_cast<int>(bitmap)) + ")");
    }
    void SetTrayIcon(PictureId icon) override {
        Record("TrayIcon(" + std::to_string(static_cast<int>(icon)) + ")");
    }
    void ShowNotificationPopup(const std::string& text, const std::string& heading,
                               const std::string& caption) override {
        Record("Popup(" + Join({text, heading, caption}) + ")");
    }
    void FlashWindow() override { Record("FlashWindow()"); }
    void FlashTrayIcon() override { Record("FlashTrayIcon()"); }
    void RaiseWindow() override { Record("RaiseWindow()"); }
    std::optional<SignInEntries> RunSignInDialog() override {
        Record("RunSignInDialog()");
        return signInEntries;
    }
    void RunHtmlDialog(const std::string& address, PictureId header) override {
        Record("RunHtmlDialog(" + address + "," + std::to_string(static_cast<int>(header)) + ")");
    }
    // What the change-password dialog's Submit hands over, one pair at a time until it closes.
    std::vector<std::pair<std::u16string, std::u16string>> passwordEntries;
    void RunChangePasswordDialog(const PasswordSubmit& submit) override {
        Record("RunChangePasswordDialog()");
        // Pairs are submitted in order until one is accepted. With two pairs, the first refused
        // and the second taken, submit runs twice and the closing is recorded; if all are refused,
        // the method returns without that entry.
        for (const auto& [first, second] : passwordEntries) {
            if (submit(first, second)) {
                Record("ChangePasswordDialogClosed()");
                return;
            }
        }
    }
    void CloseForGood() override {
        Record("CloseForGood()");
        ++closedForGood;
    }
    bool IsActive() override { return active; }

    // Compares the whole recorded text, arguments and brackets included, so a name alone does not
    // match. The loop runs over a copy, so the recorder's lock is not held meanwhile.
    bool Has(const std::string& call) const {
        for (const std::string& c : Calls()) {
            if (c == call) {
                return true;
            }
        }
        return false;
    }
};

class FakeIdleSource : public IIdleSource {
public:
    std::atomic<int64_t> idleMs{0};
    std::atomic<bool> known{true};
    // With known set to false the idle time is unknown, whatever idleMs holds. Keep idleMs at zero
    // or above: the cast would turn a negative value into a huge one.
    std::optional<uint64_t> IdleMs() override {
        return known ? std::optional<uint64_t>(static_cast<uint64_t>(idleMs.load())) : std::nullopt;
    }
};

// Time stands still until a test moves it. The two clocks are independent, so a test that needs
// both to advance must change both.
class FakeClock : public IClock {
public:
    std::atomic<time_t> now{1700000000};
    std::atomic<int64_t> monotonicMs{1000000};
    time_t Now() override { return now; }
    int64_t MonotonicMs() override { return monotonicMs; }
};

class FakeSoundPort : public ISoundPort, public Recorder {
public:
    void PlayAsync(const std::string& file) override { Record("Play(" + file + ")"); }
};

class RecordingSpawner : public IProcessSpawner, public Recorder {
public:
    // Kept beside the recorded text because joining loses the argument borders: {"a,b"} and
    // {"a","b"} both read "Spawn(a,b)".
    std::vector<std::vector<std::string>> started;
    bool Spawn(const std::vector<std::string>& argv) override {
        Record("Spawn(" + Join(argv) + ")");
        started.push_back(argv);
        return true;
    }
};

// The window side of the start-up: the frame is wired already, so making it only records.
class FakeStartupWindows : public IStartupWindows, public Recorder {
public:
    // Set to false to have CreateMainFrame report failure; the call is recorded either way.
    bool createOk = true;
    std::atomic<int> restored{0};

    bool CreateMainFrame() override {
        Record("CreateMainFrame()");
        return createOk;
    }
    void ShowMainFrame() override { Record("ShowMainFrame()"); }
    void RestoreWindow() override {
        Record("RestoreWindow()");
        ++restored;
    }
};

}  // namespace console::fakes
