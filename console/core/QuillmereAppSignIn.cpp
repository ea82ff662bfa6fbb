// The application's sign-in, sign-out and reconnection.
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"

namespace {

bool IsSignedInStatus(int status) {
    return status >= 1 && status <= 4;
}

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

bool CQuillmereApp::IsSigningOut() {
    CMutexLock lock(&m_signOutLock);
    lock.Lock();
    return m_bSigningOut;
}

void CQuillmereApp::SignInAtStartup() {
    if (m_pSettings == nullptr || m_pMainFrame == nullptr) {
        return;
    }
    if (m_pSettings->GetSavePwd() == 0 || m_pSettings->GetAutoLogin() == 0) {
        SignIn();
        return;
    }
    m_bAutomaticRetry = true;
    m_bReconnectAllowed = false;
    m_bFirstAttempt = false;
    const std::string user = m_pSettings->GetAgentID();
    SetCredentials(
        user.find('@') != std::string::npos ? user : user + "@" + m_pSettings->GetSiteID(),
        m_pSettings->GetPwd());
    const std::string address = m_pSettings->GetServerAddress();
    SetServerAddress(address);
    if (m_pUi != nullptr) {
        m_pUi->SetStatusText("Connecting");
    }
    m_pMainFrame->GetPort()->Send(console::msg::SetServer{address});
    m_pMainFrame->GetPort()->Send(console::msg::Connect{});
}

void CQuillmereApp::SignIn() {
    SignOut(false);
    m_bAutomaticRetry = false;
    m_bReconnectAllowed = false;
    {
        CMutexLock lock(&m_stateLock);
        lock.Lock();
        if (m_bSignInDialogOpen) {
            return;  // a sign-in is already on screen
        }
        m_bSignInDialogOpen = true;
    }
    auto endDialog = [this] {
        CMutexLock lock(&m_stateLock);
        lock.Lock();
        m_bSignInDialogOpen = false;
    };
    if (m_pMainFrame == nullptr || m_pSettings == nullptr) {
        endDialog();
        return;
    }
    SetServerSocket(nullptr);
    if (m_pUi != nullptr) {
        m_pUi->SetStatusText("Ready");
    }
    const std::string port = std::to_string(m_pSettings->GetPort());
    std::string address = m_pSettings->GetSwitchboard() + ":" + port;
    SetServerAddress(address);
    m_pMainFrame->GetPort()->Send(console::msg::SetServer{address});

    // Without a saved password there is nothing to sign in with: the dialog asks.
    const bool automatic =
        m_pSettings->GetAutoLogin() != 0 && m_pSettings->GetSavePwd() != 0 && m_bFirstAttempt;
    m_bFirstAttempt = false;
    std::string user;
    std::string site;
    std::string password;
    if (automatic) {
        user = m_pSettings->GetAgentID();
        site = m_pSettings->GetSiteID();
        password = m_pSettings->GetPwd();
    } else {
        std::optional<console::SignInEntries> entries;
        if (m_pUi != nullptr) {
            entries = m_pUi->RunSignInDialog();
        }
        if (!entries) {
            endDialog();
            m_bSignInCancelled = true;
            if (m_pUi != nullptr) {
                m_pUi->CloseForGood();
            }
            return;
        }
        address = m_pSettings->GetSwitchboard() + ":" + port;
        SetServerAddress(address);
        m_pMainFrame->GetPort()->Send(console::msg::SetServer{address});
        user = entries->user;
        site = entries->site;
        password = entries->password;
    }
    endDialog();
    if (m_pFrameLogic != nullptr) {
        m_pFrameLogic->SetLoggedInElsewhere(false);
    }
    // A dialog that ended without credentials (the page reset itself) connects to nothing: its
    // own request to sign in again reopens the dialog.
    if (user.empty()) {
        FILE_LOG(logINFO) << "The sign-in ended without a user name; not connecting";
        return;
    }
    // One form of the identity on every path: the agent id upper-cased.
    SetCredentials(user.find('@') != std::string::npos ? user : user + "@" + site, password);
    m_pMainFrame->GetPort()->Post(console::msg::Connect{});
}

void CQuillmereApp::SignOut(bool keep) {
    SetNoReconnect(true);
    ++m_nRetryTicket;
    m_invitations.clear();
    // The account cookie lives in no store shared with a browser here, so there is none to
    // expire.
    {
        CMutexLock lock(&m_signOutLock);
        lock.Lock();
        m_bSigningOut = true;
    }
    if (keep) {
        SetSignedOut();
    }
    CSwitchboardSocket::Ptr socket = GetServerSocket();
    if (socket) {
        if (m_pMainFrame != nullptr) {
            m_pMainFrame->RemoveServerSocket(socket->GetId());
        }
        if (m_pFrameLogic != nullptr) {
            m_pFrameLogic->RemoveServerSocket(socket->GetId());
        }
        // Silenced first, so that its closing reports nothing.
        socket->SetOwnerWindow(nullptr);
        socket->SetNotifyOnClose(false);
        {
            std::lock_guard<std::mutex> guard(m_fieldsLock);
            m_serverSocket.reset();
        }
        socket->Close();
    }
    if (IsSignedInStatus(m_nOwnStatus)) {
        console::ICallsView* calls =
            m_pMainFrame != nullptr ? m_pMainFrame->GetCallsView() : nullptr;
        if (calls != nullptr) {
            calls->EndOpenChats();
        }
        if (!keep) {
            if (m_pFrameLogic != nullptr) {
                m_pFrameLogic->ClearVisitorMonitor();
                m_pFrameLogic->ClearPendingNotices();
            }
            if (m_pUi != nullptr) {
                m_pUi->SetTrayIcon(208);
            }
            m_agentNames.clear();
            SetStatus(-1);
        }
    }
    // The departments belong to the sign-in that ends here.
    m_departments.clear();
    CMutexLock lock(&m_signOutLock);
    lock.Lock();
    m_bSigningOut = false;
}

void CQuillmereApp::OnSignOutCommand() {
    SetNoReconnect(true);
    SignOut(false);
    SignIn();
}

void CQuillmereApp::OnServerConnectionLost() {
    if (IsSignedOut()) {
        return;
    }
    if (!GetNoReconnect() && m_nRetryCount < 2 && m_bReconnectAllowed) {
        m_bAutomaticRetry = true;
        ++m_nRetryCount;
        FILE_LOG(logINFO) << "Reconnecting to the server in 3 seconds, attempt " << m_nRetryCount;
        ScheduleRetry(std::chrono::milliseconds(3000));
        return;
    }
    SetNoReconnect(false);
    SignIn();
}

void CQuillmereApp::ScheduleRetry(std::chrono::milliseconds pause) {
    if (m_pMainFrame != nullptr) {
        m_pMainFrame->GetPort()->PostAfter(pause, console::msg::RetryDue{++m_nRetryTicket});
    }
}

void CQuillmereApp::OnRetryDue(uint64_t ticket) {
    if (ticket == m_nRetryTicket && m_pMainFrame != nullptr) {
        m_pMainFrame->GetPort()->Send(console::msg::Connect{});
    }
}

void CQuillmereApp::OnSignedIn() {
    m_bReconnectAllowed = true;
    m_agentDisplayNames.RemoveAll();
    m_tSignInTime = m_clock();
    m_signInMs = (m_pMonotonic != nullptr ? *m_pMonotonic : console::SystemClock()).MonotonicMs();
    console::IShortcutPaneFolders* pane =
        m_pMainFrame != nullptr ? m_pMainFrame->GetQuickTextPane() : nullptr;
    if (pane != nullptr) {
        pane->RebuildTree();
    }
    SetStatus(1);
    m_nRetryCount = 0;
    m_bAutomaticRetry = false;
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
