/*
 * Carries out what the sign-in machine's transitions order, by turning each step into calls on the
 * application's connections, identity, panes and window. The machine decides when a step runs; the
 * steps keep nothing themselves and share the server address, credentials and departments held by
 * the application. An attempt starts with an address set by UseSavedSignIn, AskForCredentials or
 * UseServerAddress, goes through Connect, and the id Connect returns leads the later steps back to
 * the same connection. Pauses, deadlines and repeated sign-in requests return as messages through
 * the main frame's port. Steps that use the window or the main frame test the pointer first.
 */
#include "console/core/SignInSteps.h"

#include "common/Log.h"
#include "common/ProtocolMessage.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"

namespace console {

// Needs the settings to exist; AskForCredentials tests for them before it calls this. Switchboard
// "host" and port 5000 give "host:5000".
std::string CSignInSteps::SettingsAddress() {
    CSettings& settings = *m_app.m_pSettings;
    return settings.GetSwitchboard() + ":" + std::to_string(settings.GetPort());
}

// Without a window the text is dropped and the step goes on as if it had been shown.
void CSignInSteps::MessageBox(const std::string& text, MessageBoxIcon icon) {
    if (m_app.m_pUi != nullptr) {
        m_app.m_pUi->MessageBox(text, "Quillmere", icon, MessageBoxButtons::kOk);
    }
}

bool CSignInSteps::HasSavedSignIn() {
    // Without a saved password there is nothing to sign in with: the dialog asks.
    CSettings* settings = m_app.m_pSettings;
    // The settings are tested first because UseSavedSignIn uses them without a test of its own.
    // The main frame is required too: without it Connect would only report a failure.
    return settings != nullptr && m_app.m_pMainFrame != nullptr && settings->GetSavePwd() != 0 &&
           settings->GetAutoLogin() != 0;
}

void CSignInSteps::UseSavedSignIn() {
    CSettings& settings = *m_app.m_pSettings;
    const std::string user = settings.GetAgentID();
    // The agent id may already carry its site: "anna@shop" stays as it is, while "anna" with the
    // site "shop" becomes "anna@shop".
    m_app.SetCredentials(
        user.find('@') != std::string::npos ? user : user + "@" + settings.GetSiteID(),
        settings.GetPwd());
    m_app.SetServerAddress(settings.GetServerAddress());
    if (m_app.m_pUi != nullptr) {
        m_app.m_pUi->SetStatusText("Connecting");
    }
}

// The connections close and the invitations and departments go in every case; keep matters only
// while the own status counts as signed in. With keep this step leaves that status alone, so a
// later call without keep still gets to empty the panes.
void CSignInSteps::SignOut(bool keep) {
    m_app.m_invitations.clear();
    // The account cookie lives in no store shared with a browser here, so there is none to
    // expire. No command goes to the server: it learns of the sign-out as the connection closes.
    m_app.m_connections.CloseAll();
    if (IsSignedIn(m_app.m_ownStatus)) {
        IMainFrame* frame = m_app.m_pMainFrame;
        if (ICallsView* calls = frame != nullptr ? frame->GetCallsView() : nullptr) {
            calls->EndOpenChats();
        }
        if (!keep) {
            if (m_app.m_pFrameLogic != nullptr) {
                m_app.m_pFrameLogic->ClearVisitorMonitor();
            }
            if (m_app.m_pUi != nullptr) {
                m_app.m_pUi->SetTrayIcon(PictureId::kTrayOffline);
            }
            m_app.m_roster.Names().clear();
            m_app.m_roster.ClearOnline();
            m_app.SetStatus(EOnlineStatus::kNotSignedIn);
        }
    }
    // The departments belong to the sign-in that ends here.
    m_app.m_departments.clear();
}

CredentialsOutcome CSignInSteps::AskForCredentials() {
    if (m_app.m_pMainFrame == nullptr || m_app.m_pSettings == nullptr || m_app.m_pUi == nullptr) {
        return CredentialsOutcome::kMissing;
    }
    m_app.m_pUi->SetStatusText("Ready");
    // Set before the dialog as well as after it: events are handled while the dialog is open, and
    // they then find the settings' server rather than one left by a redirect.
    m_app.SetServerAddress(SettingsAddress());
    const std::optional<SignInEntries> entries = m_app.m_pUi->RunSignInDialog();
    // A cancelled dialog leaves the credentials as they were, but the address has already been
    // replaced by the settings' one.
    if (!entries) {
        return CredentialsOutcome::kCancelled;
    }
    // The dialog has stored the server it was given.
    m_app.SetServerAddress(SettingsAddress());
    // A dialog that ended without credentials (the page reset itself) connects to nothing: its
    // own request to sign in again reopens the dialog.
    if (entries->user.empty()) {
        return CredentialsOutcome::kMissing;
    }
    // One form of the identity on every path: the agent id upper-cased.
    m_app.SetCredentials(entries->user.find('@') != std::string::npos
                             ? entries->user
                             : entries->user + "@" + entries->site,
                         entries->password);
    return CredentialsOutcome::kEntered;
}

// Returns before the connection is up, so an id other than 0 says only that an attempt is under
// way.
std::optional<SocketId> CSignInSteps::Connect() {
    if (m_app.m_pUi != nullptr) {
        m_app.m_pUi->SetStatusText("Connecting...");
    }
    const std::string address = m_app.GetServerAddress();
    IMainFrame* frame = m_app.m_pMainFrame;
    if (address.empty() || frame == nullptr) {
        MessageBox("A connection to the server could not be established", MessageBoxIcon::kNone);
        return std::nullopt;
    }
    const std::string downloadPage =
        m_app.m_pSettings != nullptr ? m_app.m_pSettings->GetDownloadPage() : std::string();
    // The connection's own thread resolves, connects and opens the dialogue; msg::Connected
    // tells how it went.
    CSwitchboardSocket::Ptr socket = m_app.m_connections.Open(
        address, frame->GetPort(), downloadPage, {"VER", "AGENT", "QM05", "CVR1"});
    // The user is told nothing here: the 0 goes back to the machine, which chooses between another
    // try and GiveUpConnecting.
    if (!socket) {
        FILE_LOG(logINFO) << "Could not connect to " << address;
        return SocketId{0};
    }
    return socket->GetId();
}

void CSignInSteps::OpenDialogue(SocketId) {
    // The dialogue's first line went out from the connection's thread when it connected.
    if (m_app.m_pUi != nullptr) {
        m_app.m_pUi->SetTrayIcon(PictureId::kConsole);
    }
}

void CSignInSteps::HoldConnection(SocketId socket) {
    // An id that finds no connection is ignored, and nothing is held.
    if (CSwitchboardSocket::Ptr connection = m_app.m_connections.Find(socket)) {
        m_app.m_connections.Hold(std::move(connection));
    }
}

void CSignInSteps::CompleteSignIn() {
    if (m_app.m_pUi != nullptr) {
        m_app.m_pUi->SetStatusText("Ready");
    }
    m_app.OnSignedIn();
    m_app.m_requests.RequestSevenDayCount();
}

// Does not look at the own status, unlike SignOut, so panes that SignOut kept for a reconnection
// are emptied here. All of it happens before the box, because further events may be handled while
// the box is open and should find the console offline.
void CSignInSteps::GiveUpConnecting() {
    m_app.m_departments.clear();
    if (m_app.m_pUi != nullptr) {
        m_app.m_pUi->SetTrayIcon(PictureId::kTrayOffline);
    }
    if (IMainFrame* frame = m_app.m_pMainFrame) {
        if (ICallsView* calls = frame->GetCallsView()) {
            calls->EndOpenChats();
        }
        if (ISiteCallsDlg* requests = frame->GetSiteCallsDlg()) {
            requests->ClearAll();
        }
        if (ISiteAgents* agents = frame->GetSiteAgents()) {
            agents->ClearAll();
        }
        if (ISiteVisitorsDlg* visitors = frame->GetSiteVisitorsDlg()) {
            visitors->ClearAll();
        }
    }
    m_app.ClearOnlineAgents();
    m_app.SetStatus(EOnlineStatus::kNotSignedIn);
    // The port the console tried, not the default's.
    std::string host;
    int port = 0;
    // Only the number is used: for "host:5000" the box names port 5000.
    CServerConnections::SplitAddress(m_app.GetServerAddress(), host, port);
    MessageBox(
        "An error occurred while attempting to connect to the server.\n\nPlease check your "
        "Internet connection an try again.  \nIf you are using a firewall, please make sure "
        "Quillmere is not blocked (port " +
            std::to_string(port) + ").",
        MessageBoxIcon::kInformation);
}

// For a connection that has already closed; one that may still be open goes through
// AbandonConnection, which also silences it.
void CSignInSteps::RetireConnection(SocketId socket) {
    m_app.m_connections.Retire(socket);
}

void CSignInSteps::ShowSignedInElsewhere(SocketId socket) {
    m_app.m_departments.clear();
    IConsoleUi* ui = m_app.m_pUi;
    if (ui != nullptr) {
        ui->SetTrayIcon(PictureId::kTrayOffline);
    }
    IMainFrame* frame = m_app.m_pMainFrame;
    if (ICallsView* calls = frame != nullptr ? frame->GetCallsView() : nullptr) {
        calls->EndOpenChats();
    }
    if (m_app.m_pFrameLogic != nullptr) {
        m_app.m_pFrameLogic->ClearVisitorMonitor();
    }
    m_app.SetStatus(EOnlineStatus::kNotSignedIn);
    if (ui != nullptr) {
        ui->SetStatusButton(PictureId::kStatusOffline);
        ui->SetTrayIcon(PictureId::kTrayOffline);
    }
    if (ISiteVisitorsDlg* visitors = frame != nullptr ? frame->GetSiteVisitorsDlg() : nullptr) {
        visitors->UpdateTaskPanel();
    }
    MessageBox("You have logged in at another location", MessageBoxIcon::kInformation);
    if (ui != nullptr) {
        // Set after the box, so the reason can still be read in the status line once the box is
        // gone.
        ui->SetStatusText("You have logged in at another location");
    }
    // The connection closed itself; it is kept, never freed on its own listener.
    m_app.m_connections.Retire(socket);
}

// A posted pause is not taken back when it becomes outdated; its ticket comes back with the
// message and lets the machine ignore it. Without a main frame nothing is posted.
void CSignInSteps::SchedulePause(std::chrono::milliseconds pause, uint64_t ticket) {
    if (IMainFrame* frame = m_app.m_pMainFrame) {
        frame->GetPort()->PostAfter(pause, msg::RetryDue{ticket});
    }
}

// Deadlines and pauses are told apart by the same last ticket: if a deadline carries 4 and a pause
// then takes 5, the late DeadlinePassed with 4 changes nothing.
void CSignInSteps::ScheduleDeadline(std::chrono::milliseconds after, uint64_t ticket) {
    if (IMainFrame* frame = m_app.m_pMainFrame) {
        frame->GetPort()->PostAfter(after, msg::DeadlinePassed{ticket});
    }
}

void CSignInSteps::AbandonConnection(SocketId socket) {
    m_app.m_connections.Abandon(socket);
}

void CSignInSteps::ShowRefusal(const std::string& text) {
    MessageBox(text, MessageBoxIcon::kError);
}

// Posting instead of firing the event here keeps the machine from being entered again in the
// middle of the action that called this step.
void CSignInSteps::PostSignInRequest() {
    if (IMainFrame* frame = m_app.m_pMainFrame) {
        frame->GetPort()->Post(msg::SignInAgain{});
    }
}

// Writes nothing to the settings itself, and the next AskForCredentials puts the settings' address
// back in place.
void CSignInSteps::UseServerAddress(const std::string& address) {
    m_app.SetServerAddress(address);
}

void CSignInSteps::CloseForGood() {
    if (m_app.m_pUi != nullptr) {
        m_app.m_pUi->CloseForGood();
    }
}

}  // namespace console
