#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "console/core/WindowMessages.h"

namespace console {

// Where the console's sign-in and its connection to the server stand.
enum class SignInState : uint8_t {
    kSignedOut,             // no connection and no dialog: the start, a dialog without credentials
    kAskingForCredentials,  // the sign-in dialog is on screen
    kConnecting,            // the connection's own thread connects
    kAuthenticating,        // connected: versions, challenge, TLS, credentials, extra information
    kSignedIn,
    kWaitingToRetry,     // a pause before the next connect
    kSignedInElsewhere,  // the server handed this agent's sign-in to another console
    kClosing,            // the console ends: nothing moves any more
};

// What moves it. The connections' threads only post theirs (msg::Connected, msg::Authenticated,
// msg::SocketClosed, ...); every event is handled on the user-interface thread.
enum class SignInEvent : uint8_t {
    kStartUp,             // the start-up's sign-in
    kSignInRequested,     // "Sign In...", and the server's requests to sign in again
    kSignOutRequested,    // "Sign Out"
    kCredentialsEntered,  // the dialog ended with credentials
    kCredentialsMissing,  // it ended without any (the page reset itself)
    kDialogCancelled,     // it was closed
    kConnected,           // the connection's thread connected
    kConnectFailed,       // it could not
    kAuthenticated,       // the server took the credentials ("AUTHED")
    kReady,               // the sign-in completed (the extra information arrived)
    kConnectionLost,      // the connection closed
    kSignedInElsewhere,   // "OUT OTH"
    kRedirected,          // "XFR SB": another server
    kRefused,             // the connection refused a step sent before TLS and closed itself
    kRetryDue,            // a pause has passed
    kDeadlinePassed,      // the sign-in's dialogue has had its time
    kClosing,             // the window closes for good
};

const char* ToString(SignInState state);
const char* ToString(SignInEvent event);

// What an event brings with it.
struct SignInInput {
    // The connection it is about; an event of another connection than the current one is stale
    // and changes nothing.
    SocketId socket = 0;
    // kRetryDue, kDeadlinePassed: the pause's or the deadline's ticket; only the last counts.
    uint64_t ticket = 0;
    // kRedirected: the new server's address.
    std::string address;
    // kRefused: why, for the user.
    std::string text;
    // kClosing: sign out on the way (not after a newer version was announced).
    bool signOut = true;
};

// How the sign-in dialog ended.
enum class CredentialsOutcome { kEntered, kMissing, kCancelled };

// The console's pauses and limits of retrying. After a failed connect of an attempt that is not
// the dialog's: 2 seconds, while fewer than 5 retries were made since the credentials were given.
// Once signed in, the agent wants to stay so until it signs out or leaves: a lost connection and
// every failed connect after it pause 3 seconds, doubled with each retry up to longestPause, and
// the attempts go on without a limit. The dialogue from the connect to the sign-in's end may take
// signInDeadline; then the connection is given up as a failed connect.
struct RetrySchedule {
    std::chrono::milliseconds afterFailedConnect{2000};
    int connectRetries = 5;
    std::chrono::milliseconds afterLostConnection{3000};
    std::chrono::milliseconds longestPause{30000};
    std::chrono::milliseconds signInDeadline{30000};
};

// What the transitions do; the application does it (CSignInSteps), a test records it.
class ISignInSteps {
public:
    virtual ~ISignInSteps() = default;
    // Whether the settings hold a saved password with automatic sign-in.
    virtual bool HasSavedSignIn() = 0;
    // The saved credentials and server address become the identity's; "Connecting".
    virtual void UseSavedSignIn() = 0;
    // Ends the signed-in state: every connection is silenced and closed (nothing is sent), the
    // open chats end and, unless keep, the panes empty and the own status goes offline.
    virtual void SignOut(bool keep) = 0;
    // Runs the sign-in dialog (modal; events that arrive meanwhile reach the machine); the
    // identity then holds the credentials and the server address it took.
    virtual CredentialsOutcome AskForCredentials() = 0;
    // Starts a connection to the identity's server: its id; 0 when it could not even start (a
    // failed connect); none without any address (the user is told, and nothing more happens).
    virtual std::optional<SocketId> Connect() = 0;
    // The connection is up, and its thread has sent the dialogue's first line.
    virtual void OpenDialogue(SocketId socket) = 0;
    // The server took the credentials: the connection becomes the signed-in one.
    virtual void HoldConnection(SocketId socket) = 0;
    // "Ready", the own status and its first announcement, the day's visitor counts.
    virtual void CompleteSignIn() = 0;
    // The last connect failed: the panes empty, the status goes offline, the user is told.
    virtual void GiveUpConnecting() = 0;
    // The closed connection is kept aside until the application ends.
    virtual void RetireConnection(SocketId socket) = 0;
    // The panes empty, the status goes offline, the user is told; the connection is retired.
    virtual void ShowSignedInElsewhere(SocketId socket) = 0;
    // msg::RetryDue with the ticket, once the pause has passed.
    virtual void SchedulePause(std::chrono::milliseconds pause, uint64_t ticket) = 0;
    // msg::DeadlinePassed with the ticket, once the time has passed.
    virtual void ScheduleDeadline(std::chrono::milliseconds after, uint64_t ticket) = 0;
    // The connection is silenced (its closing reports nothing), closed and retired.
    virtual void AbandonConnection(SocketId socket) = 0;
    // The connection refused what it was sent: the user is told why (a box).
    virtual void ShowRefusal(const std::string& text) = 0;
    // kSignInRequested, posted: handled after what is queued now.
    virtual void PostSignInRequest() = 0;
    virtual void UseServerAddress(const std::string& address) = 0;
    // The console ends.
    virtual void CloseForGood() = 0;
};

// The one state machine of the sign-in and the connection: a state, a little context (the
// current connection, the retries made, whether the attempt retries by itself, whether it has
// been signed in since the credentials were last given) and one table of transitions. The
// first row whose states, event and condition match applies: the state changes to the row's,
// then its action runs. An event without a row changes nothing.
//
// All on the user-interface thread. An action may run a modal dialog, inside which further
// events are handled; the state has changed before the action runs, so they see it. IsClosing
// may also be read from other threads.
class CSignInMachine {
public:
    explicit CSignInMachine(ISignInSteps& steps, RetrySchedule schedule = {});
    CSignInMachine(const CSignInMachine&) = delete;
    CSignInMachine& operator=(const CSignInMachine&) = delete;

    void Fire(SignInEvent event, const SignInInput& input = {});

    SignInState State() const { return m_state; }
    bool IsClosing() const { return m_state == SignInState::kClosing; }
    // The current connection; 0 for none.
    SocketId CurrentSocket() const { return m_socket; }
    int RetryCount() const { return m_nRetries; }
    bool IsAutomatic() const { return m_bAutomatic; }
    bool WasSignedIn() const { return m_bSignedInOnce; }

    // For the table's test: a machine put where a row starts.
    struct Context {
        SignInState state = SignInState::kSignedOut;
        SocketId socket = 0;
        bool held = false;
        int retries = 0;
        bool automatic = false;
        bool signedInOnce = false;
        uint64_t ticket = 0;
    };
    void Restore(const Context& context);
    Context Snapshot() const;

    struct Row;
    static const Row* Table(size_t& rows);

private:
    using Guard = bool (CSignInMachine::*)(const SignInInput&) const;
    using Action = void (CSignInMachine::*)(const SignInInput&);

    bool HasSavedSignIn(const SignInInput&) const;
    bool IsCurrent(const SignInInput& input) const;
    bool IsCurrentTicket(const SignInInput& input) const;
    bool MayRetryConnect(const SignInInput& input) const;
    bool MayReconnect(const SignInInput& input) const;
    bool MayRetryAfterDeadline(const SignInInput& input) const;
    // Automatic, and either signed in before (no limit) or within the start-up's retries.
    bool MayRetry() const;

    void SignInWithSaved(const SignInInput&);
    void SignIn(const SignInInput&);
    void ConnectNow(const SignInInput&);
    void OpenDialogue(const SignInInput& input);
    void PauseBeforeConnect(const SignInInput&);
    void AbandonAndPause(const SignInInput& input);
    void AbandonAndGiveUp(const SignInInput& input);
    void GiveUp(const SignInInput& input);
    void Hold(const SignInInput& input);
    void CompleteSignIn(const SignInInput&);
    void PauseBeforeReconnect(const SignInInput& input);
    void LostAndSignIn(const SignInInput& input);
    void SignedInElsewhere(const SignInInput& input);
    void Redirect(const SignInInput& input);
    void Refuse(const SignInInput& input);
    void CloseForGood(const SignInInput&);
    void Close(const SignInInput& input);

    void Pause(std::chrono::milliseconds pause);
    // The pause before the next attempt of a reconnection: the first one's, doubled per retry.
    std::chrono::milliseconds BackOff() const;

    ISignInSteps& m_steps;
    const RetrySchedule m_schedule;
    std::atomic<SignInState> m_state{SignInState::kSignedOut};
    SocketId m_socket = 0;
    // The server took the credentials on the current connection.
    bool m_bHeld = false;
    int m_nRetries = 0;
    // The attempt retries a failed connect by itself (it was not the dialog's).
    bool m_bAutomatic = false;
    // Signed in since the credentials were last given: the agent wants to be signed in (until
    // "Sign Out", another sign-in or the end), so a lost connection reconnects without a limit.
    bool m_bSignedInOnce = false;
    uint64_t m_nTicket = 0;
};

struct CSignInMachine::Row {
    // The states the row applies in, one bit each (bit n: SignInState n).
    uint16_t from;
    SignInEvent event;
    Guard guard;  // null: always
    SignInState to;
    Action action;  // null: nothing
};

}  // namespace console
