// The application's sign-in, sign-out and reconnection: events of its sign-in machine, whose
// steps are CSignInSteps.
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/SignInSteps.h"

using console::SignInEvent;

namespace {

const char* StatusWord(int status) {
    switch (status) {
        case 1:
            return "NLN";
        case 2:
            return "AWY";
        case 3:
            return "BRB";
        case 4:
            return "BSY";
        default:
            return "OLN";
    }
}

}  // namespace

void CQuillmereApp::SignInAtStartup() {
    if (m_pSettings == nullptr || m_pMainFrame == nullptr) {
        return;
    }
    m_signIn.Fire(SignInEvent::kStartUp);
}

void CQuillmereApp::SignIn() {
    m_signIn.Fire(SignInEvent::kSignInRequested);
}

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

void CQuillmereApp::OnSignedIn() {
    m_agentDisplayNames.RemoveAll();
    m_tSignInTime = m_clock();
    m_signInMs = (m_pMonotonic != nullptr ? *m_pMonotonic : console::SystemClock()).MonotonicMs();
    console::IShortcutPaneFolders* pane =
        m_pMainFrame != nullptr ? m_pMainFrame->GetQuickTextPane() : nullptr;
    if (pane != nullptr) {
        pane->RebuildTree();
    }
    SetStatus(1);
}

void CQuillmereApp::SetStatus(int status) {
    m_nOwnStatus = status;
    if (m_pMainFrame == nullptr) {
        return;
    }
    if (m_pFrameLogic != nullptr) {
        m_pFrameLogic->SetStatusIndicator(status);
    }
    CSwitchboardSocket::Ptr socket = GetServerSocket();
    if (socket) {
        socket->SendCommand({"CHG", StatusWord(status), "0"});
    }
}
