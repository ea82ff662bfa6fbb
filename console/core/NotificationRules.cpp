/*
 * Decides which signals a notice gives and passes them to the user interface and the sound port. A
 * kind maps to a constant row of quiet periods, a heading and pointers to the settings' getters,
 * so Notify runs one sequence for all kinds and reads the settings afresh. The quiet period is
 * checked first, then whether the console is active; popup, sound, raise, flash and tray follow,
 * each by its own switch. The row's address also keys the stored times, and SignedIn supplies the
 * time that the quiet after a sign-in counts from.
 */
#include "console/core/NotificationRules.h"

#include "common/StringUtil.h"
#include "console/core/Settings.h"

namespace console {

struct CNotificationRules::Rule {
    NoticeKind kind;
    // No signal sooner than this after the last one of the rule, nor for 10 seconds after a
    // sign-in (once the rule has signalled before); 0: no quiet period.
    int64_t quietMs;
    const char* heading;
    // The popup shows the first text as its text (a caller), else the heading.
    bool firstIsText;
    int (CSettings::*whenActive)();
    int (CSettings::*popup)();
    int (CSettings::*sound)();
    std::string (CSettings::*soundFile)();
    // No sound sooner than this after the rule's last one; 0: no quiet period.
    int64_t soundQuietMs;
    int (CSettings::*toFront)();
    int (CSettings::*flash)();
    int (CSettings::*tray)();
};

namespace {

using R = CNotificationRules::Rule;
using S = CSettings;

constexpr int64_t kSignInQuietMs = 10000;

const R kChatRequest{NoticeKind::kChatRequest,
                     1000,
                     "New caller",
                     true,
                     &S::GetNotifyWhenActive,
                     &S::GetShowNotifyWnd,
                     &S::GetPlayNotifySound,
                     &S::GetSoundFile,
                     0,
                     &S::GetWndToTop,
                     &S::GetFlashWnd,
                     &S::GetFlashIcon};
const R kNewMessage{NoticeKind::kNewMessage,
                    0,
                    "New message",
                    false,
                    &S::GetNotifyWhenActiveNewMsg,
                    &S::GetPopupWindowNewMsg,
                    &S::GetPlaySoundNewMsg,
                    &S::GetSoundFileNewMsg,
                    0,
                    &S::GetWndToTopNewMsg,
                    &S::GetFlashWndNewMsg,
                    &S::GetFlashTrayIconNewMsg};
const R kNewVisitor{NoticeKind::kNewVisitor,
                    3000,
                    "New visitor",
                    false,
                    &S::GetNotifyWhenActiveVisitor,
                    &S::GetPopupWindowVisitor,
                    &S::GetPlaySoundNewVisitor,
                    &S::GetSoundFileNewVisitor,
                    20000,
                    &S::GetWndToTopVisitor,
                    &S::GetFlashWndVisitor,
                    &S::GetFlashTrayIconVisitor};

// The rule of a kind; another agent's call is told as a chat request.
const R* RuleOf(NoticeKind kind) {
    // Sharing the row means sharing its times: an agent's call 400 ms after a signalled chat
    // request falls within the 1000 ms and is dropped.
    switch (kind) {
        case NoticeKind::kChatRequest:
        case NoticeKind::kAgentCall:
            return &kChatRequest;
        case NoticeKind::kNewMessage:
            return &kNewMessage;
        case NoticeKind::kNewVisitor:
            return &kNewVisitor;
    }
    return nullptr;
}

}  // namespace

int64_t CNotificationRules::Now() const {
    return (m_ports.clock != nullptr ? *m_ports.clock : SystemClock()).MonotonicMs();
}

void CNotificationRules::SignedIn() {
    m_signInMs = Now();
}

void CNotificationRules::Notify(NoticeKind kind, const std::optional<std::u16string>& first,
                                const std::u16string& second) {
    const R* rule = RuleOf(kind);
    // Without a user interface or settings nothing is signalled; a missing sound port only
    // silences the sound.
    if (rule == nullptr || m_ports.ui == nullptr || m_ports.settings == nullptr) {
        return;
    }
    IConsoleUi& ui = *m_ports.ui;
    CSettings& s = *m_ports.settings;
    const int64_t now = Now();
    if (rule->quietMs > 0) {
        auto last = m_lastSignal.find(rule);
        // The rule's first notice passes even right after a sign-in, as no time is stored yet.
        // Later, with 3000 ms of quiet, a notice 2999 ms after the last is dropped and one at 3000
        // passes, unless the sign-in is under 10000 ms old.
        if (last != m_lastSignal.end() &&
            (now - last->second < rule->quietMs || now - m_signInMs < kSignInQuietMs)) {
            return;
        }
        // Stored before the active check below, so a notice held back there still starts the quiet
        // period; one dropped above does not extend it.
        m_lastSignal[rule] = now;
    }
    if ((s.*rule->whenActive)() == 0 && ui.IsActive()) {
        return;
    }
    // Without a first text only the popup is left out; the signals below still go ahead.
    if ((s.*rule->popup)() != 0 && first) {
        if (rule->firstIsText) {
            ui.ShowNotificationPopup(qm::ToUtf8(*first), rule->heading, qm::ToUtf8(second));
        } else {
            ui.ShowNotificationPopup(rule->heading, qm::ToUtf8(second), qm::ToUtf8(*first));
        }
    }
    if ((s.*rule->sound)() != 0) {
        auto last = m_lastSound.find(rule);
        // Strictly greater, unlike the test above: a visitor exactly 20000 ms after the last sound
        // stays silent, one at 20001 may sound.
        if (rule->soundQuietMs == 0 || last == m_lastSound.end() ||
            now - last->second > rule->soundQuietMs) {
            m_lastSound[rule] = now;
            if (m_ports.sound != nullptr) {
                m_ports.sound->PlayAsync((s.*rule->soundFile)());
            }
        }
    }
    if ((s.*rule->toFront)() != 0) {
        ui.RaiseWindow();
    }
    if ((s.*rule->flash)() != 0) {
        ui.FlashWindow();
    }
    if ((s.*rule->tray)() != 0) {
        ui.FlashTrayIcon();
    }
}

}  // namespace console
