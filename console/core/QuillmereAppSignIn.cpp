// The application's sign-in, sign-out and reconnection: events of its sign-in machine, whose
// steps are CSignInSteps.
#include "console/core/Clock.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/SignInSteps.h"

using console::SignInEvent;

void CQuillmereApp::SignInAtStartup() {
    if (m_pSettings == nullptr || m_pMainFrame == nullptr) {
        return;
    }
    m_signIn.Fire(SignInEvent::kStartUp);
}

void CQuillmereApp::SignIn() {
    m_signIn.Fire(SignInEvent::kSignInRequested);
}

// Calls the sign-in steps directly and fires no event, whereas OnSignOutCommand goes through the
// sign-in machine.
void CQuillmereApp::SignOut(bool keep) {
    m_signInSteps->SignOut(keep);
}

void CQuillmereApp::OnSignOutCommand() {
    m_signIn.Fire(SignInEvent::kSignOutRequested);
}

void CQuillmereApp::OnClosing(bool signOut) {
    console::SignInInput input;
    input.signOut = signOut;
    m_signIn.Fire(SignInEvent::kClosing, input);
}

// Display names kept from before are dropped first. The quick text pane is optional, and it hears
// of the sign-in before its tree is rebuilt. The presence time is restarted here because SetStatus
// does not touch it.
void CQuillmereApp::OnSignedIn() {
    m_roster.DisplayNames().RemoveAll();
    m_notifications.SignedIn();
    console::IShortcutPaneFolders* pane =
        m_pMainFrame != nullptr ? m_pMainFrame->GetQuickTextPane() : nullptr;
    if (pane != nullptr) {
        pane->OnSignedIn();
        pane->RebuildTree();
    }
    NotePresenceChosen();
    SetStatus(EOnlineStatus::kAvailable);
}

void CQuillmereApp::NotePresenceChosen() {
    m_presenceChosenMs =
        (m_pMonotonic != nullptr ? *m_pMonotonic : console::SystemClock()).MonotonicMs();
}

// With a choice noted at 5000 and the clock at 7500 the result is 2500. A reading equal to or
// below the noted time gives 0, never a negative span.
int64_t CQuillmereApp::MsSincePresenceChosen() {
    const int64_t now =
        (m_pMonotonic != nullptr ? *m_pMonotonic : console::SystemClock()).MonotonicMs();
    return now > m_presenceChosenMs ? now - m_presenceChosenMs : 0;
}

void CQuillmereApp::SetStatus(EOnlineStatus status) {
    // Kept even without a main frame, though the server is then not told. A missing frame logic
    // skips only the indicator.
    m_ownStatus = status;
    if (m_pMainFrame == nullptr) {
        return;
    }
    if (m_pFrameLogic != nullptr) {
        m_pFrameLogic->SetStatusIndicator(status);
    }
    m_requests.SendCommand({"CHG", console::StatusWord(status), "0"});
}
