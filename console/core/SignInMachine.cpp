/*
 * Decides what the console does as its sign-in proceeds, from the first connect through retries to
 * closing. Fire looks up the current state and the event in a table, takes the first row whose
 * condition holds, moves to that row's state and then runs its action. The actions do their
 * outside work through ISignInSteps and may fire further events before they return. Late notices
 * are told apart by two marks: the id of the current socket and a ticket that rises with each new
 * timer. No row leads out of kClosing, so that state is final for Fire.
 */
#include "console/core/SignInMachine.h"

#include <algorithm>
#include <iterator>

#include "common/Log.h"

namespace console {

namespace {

using S = SignInState;
using E = SignInEvent;

// A row names its starting states as a set of bits, so a state's number has to stay below 16 to
// fit.
constexpr uint16_t Bit(S state) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(state));
}

// Every state but kClosing; a state added to the enumeration has to be added here too, or the rows
// for sign-in requests and closing will not apply to it.
constexpr uint16_t kLive = Bit(S::kSignedOut) | Bit(S::kAskingForCredentials) |
                           Bit(S::kConnecting) | Bit(S::kAuthenticating) | Bit(S::kSignedIn) |
                           Bit(S::kWaitingToRetry) | Bit(S::kSignedInElsewhere);
// Keeps the start-up and sign-out events from opening a second dialog while one is on screen.
constexpr uint16_t kNotAsking = kLive & ~Bit(S::kAskingForCredentials);
constexpr uint16_t kOnline = Bit(S::kAuthenticating) | Bit(S::kSignedIn);

}  // namespace

const char* ToString(SignInState state) {
    switch (state) {
        case S::kSignedOut:
            return "signed out";
        case S::kAskingForCredentials:
            return "asking for credentials";
        case S::kConnecting:
            return "connecting";
        case S::kAuthenticating:
            return "authenticating";
        case S::kSignedIn:
            return "signed in";
        case S::kWaitingToRetry:
            return "waiting to retry";
        case S::kSignedInElsewhere:
            return "signed in elsewhere";
        case S::kClosing:
            return "closing";
    }
    return "?";
}

const char* ToString(SignInEvent event) {
    switch (event) {
        case E::kStartUp:
            return "start-up";
        case E::kSignInRequested:
            return "sign-in requested";
        case E::kSignOutRequested:
            return "sign-out requested";
        case E::kCredentialsEntered:
            return "credentials entered";
        case E::kCredentialsMissing:
            return "credentials missing";
        case E::kDialogCancelled:
            return "dialog cancelled";
        case E::kConnected:
            return "connected";
        case E::kConnectFailed:
            return "connect failed";
        case E::kAuthenticated:
            return "authenticated";
        case E::kReady:
            return "ready";
        case E::kConnectionLost:
            return "connection lost";
        case E::kSignedInElsewhere:
            return "signed in elsewhere";
        case E::kRedirected:
            return "redirected";
        case E::kRefused:
            return "refused";
        case E::kRetryDue:
            return "retry due";
        case E::kDeadlinePassed:
            return "deadline passed";
        case E::kClosing:
            return "closing";
    }
    return "?";
}

// The order of the rows matters, as the first match wins: a row with the narrower condition stands
// before its fallback. When a connect fails, MayRetryConnect is tried first and leads to a pause;
// if it does not hold, IsCurrent leads to giving up. A notice from an old socket meets neither
// condition and is ignored.
const CSignInMachine::Row* CSignInMachine::Table(size_t& rows) {
    using M = CSignInMachine;
    static const Row kRows[] = {
        // The start-up signs in with the saved credentials when it may, else asks.
        {kNotAsking, E::kStartUp, &M::HasSavedSignIn, S::kConnecting, &M::SignInWithSaved},
        {kNotAsking, E::kStartUp, nullptr, S::kAskingForCredentials, &M::SignIn},
        // A second request while the dialog is on screen does nothing.
        {Bit(S::kAskingForCredentials), E::kSignInRequested, nullptr, S::kAskingForCredentials,
         nullptr},
        {kLive, E::kSignInRequested, nullptr, S::kAskingForCredentials, &M::SignIn},
        {kNotAsking, E::kSignOutRequested, nullptr, S::kAskingForCredentials, &M::SignIn},
        {Bit(S::kAskingForCredentials), E::kCredentialsEntered, nullptr, S::kConnecting,
         &M::ConnectNow},
        {Bit(S::kAskingForCredentials), E::kCredentialsMissing, nullptr, S::kSignedOut, nullptr},
        {Bit(S::kAskingForCredentials), E::kDialogCancelled, nullptr, S::kClosing,
         &M::CloseForGood},
        {Bit(S::kConnecting), E::kConnected, &M::IsCurrent, S::kAuthenticating, &M::OpenDialogue},
        {Bit(S::kConnecting), E::kConnectFailed, &M::MayRetryConnect, S::kWaitingToRetry,
         &M::PauseBeforeConnect},
        {Bit(S::kConnecting), E::kConnectFailed, &M::IsCurrent, S::kAskingForCredentials,
         &M::GiveUp},
        {Bit(S::kWaitingToRetry), E::kRetryDue, &M::IsCurrentTicket, S::kConnecting,
         &M::ConnectNow},
        {Bit(S::kAuthenticating), E::kAuthenticated, &M::IsCurrent, S::kAuthenticating, &M::Hold},
        // A dialogue that has not ended by its deadline counts as a failed connect.
        {Bit(S::kAuthenticating), E::kDeadlinePassed, &M::MayRetryAfterDeadline, S::kWaitingToRetry,
         &M::AbandonAndPause},
        {Bit(S::kAuthenticating), E::kDeadlinePassed, &M::IsCurrentTicket, S::kAskingForCredentials,
         &M::AbandonAndGiveUp},
        {kOnline, E::kReady, nullptr, S::kSignedIn, &M::CompleteSignIn},
        {kOnline, E::kConnectionLost, &M::MayReconnect, S::kWaitingToRetry,
         &M::PauseBeforeReconnect},
        {kOnline, E::kConnectionLost, &M::IsCurrent, S::kAskingForCredentials, &M::LostAndSignIn},
        {kOnline, E::kSignedInElsewhere, &M::IsCurrent, S::kSignedInElsewhere,
         &M::SignedInElsewhere},
        {kOnline, E::kRedirected, &M::IsCurrent, S::kConnecting, &M::Redirect},
        // A step before TLS that only a party on the path sends: that connection is done with,
        // whether or not its connect has been heard of yet, and the user signs in again.
        {Bit(S::kConnecting) | kOnline, E::kRefused, &M::IsCurrent, S::kAskingForCredentials,
         &M::Refuse},
        {kLive, E::kClosing, nullptr, S::kClosing, &M::Close},
    };
    rows = std::size(kRows);
    return kRows;
}

CSignInMachine::CSignInMachine(ISignInSteps& steps, RetrySchedule schedule)
    : m_steps(steps), m_schedule(schedule) {}

void CSignInMachine::Fire(SignInEvent event, const SignInInput& input) {
    size_t count = 0;
    const Row* rows = Table(count);
    // Kept as a copy because m_state changes below, while the log lines still need the state the
    // event arrived in.
    const SignInState from = m_state;
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        if (row.event != event || (row.from & Bit(from)) == 0 ||
            (row.guard != nullptr && !(this->*row.guard)(input))) {
            continue;
        }
        if (row.to != from) {
            FILE_LOG(logDEBUG) << "Sign-in: " << ToString(from) << " -> " << ToString(row.to)
                               << " (" << ToString(event) << ")";
        }
        // The state is set before the action runs, because actions fire events of their own and
        // ConnectNow may write m_state directly. Set afterwards, it would overwrite the state they
        // arrived at.
        m_state = row.to;
        if (row.action != nullptr) {
            (this->*row.action)(input);
        }
        // Nothing may touch the state after the action, which may have moved it several steps
        // further.
        return;
    }
    FILE_LOG(logDEBUG) << "Sign-in: " << ToString(event) << " ignored while " << ToString(from);
}

// Only the fields are set; no action runs, so neither a connection nor a timer is started for the
// restored state.
void CSignInMachine::Restore(const Context& context) {
    m_state = context.state;
    m_socket = context.socket;
    m_bHeld = context.held;
    m_nRetries = context.retries;
    m_bAutomatic = context.automatic;
    m_bSignedInOnce = context.signedInOnce;
    m_nTicket = context.ticket;
}

CSignInMachine::Context CSignInMachine::Snapshot() const {
    return Context{m_state,      m_socket,        m_bHeld,  m_nRetries,
                   m_bAutomatic, m_bSignedInOnce, m_nTicket};
}

// --- Conditions.

bool CSignInMachine::HasSavedSignIn(const SignInInput&) const {
    return m_steps.HasSavedSignIn();
}

bool CSignInMachine::IsCurrent(const SignInInput& input) const {
    // m_socket is 0 while there is no connection, so a late notice that carries the id of a
    // dropped one does not match.
    return input.socket == m_socket;
}

bool CSignInMachine::IsCurrentTicket(const SignInInput& input) const {
    // Each new timer takes the next ticket, and SignIn and Close raise it as well, so only the
    // timer set last can still act.
    return input.ticket == m_nTicket;
}

bool CSignInMachine::MayRetry() const {
    // Before the first completed sign-in the retries are limited: with connectRetries at 3, counts
    // 0, 1 and 2 may retry and the next failure gives up. Afterwards there is no limit. A sign-in
    // from the dialog is not automatic, so its first failure gives up.
    return m_bAutomatic && (m_bSignedInOnce || m_nRetries < m_schedule.connectRetries);
}

bool CSignInMachine::MayRetryConnect(const SignInInput& input) const {
    return IsCurrent(input) && MayRetry();
}

bool CSignInMachine::MayReconnect(const SignInInput& input) const {
    // m_bAutomatic is left out here because CompleteSignIn has cleared it; PauseBeforeReconnect
    // sets it again. A connection lost before kAuthenticated arrived on it is not held, so that
    // loss leads to the dialog.
    return IsCurrent(input) && m_bHeld && m_bSignedInOnce;
}

bool CSignInMachine::MayRetryAfterDeadline(const SignInInput& input) const {
    return IsCurrentTicket(input) && MayRetry();
}

// --- Actions.

void CSignInMachine::SignInWithSaved(const SignInInput& input) {
    m_bAutomatic = true;
    m_bSignedInOnce = false;
    m_steps.UseSavedSignIn();
    ConnectNow(input);
}

void CSignInMachine::SignIn(const SignInInput&) {
    // Whatever was under way ends here: its connection, its pause.
    m_bAutomatic = false;
    // The fields are cleared before any step is called, so that what SignOut or the dialog sets
    // off can no longer pass for news of the old connection or its timer.
    m_bSignedInOnce = false;
    m_socket = 0;
    m_bHeld = false;
    ++m_nTicket;
    m_steps.SignOut(false);
    const CredentialsOutcome outcome = m_steps.AskForCredentials();
    // The dialog may have been overtaken meanwhile (the console closing).
    if (m_state != SignInState::kAskingForCredentials) {
        return;
    }
    switch (outcome) {
        case CredentialsOutcome::kEntered:
            // The state is still kAskingForCredentials here, which the rows for all three outcomes
            // require.
            Fire(E::kCredentialsEntered);
            break;
        case CredentialsOutcome::kMissing:
            FILE_LOG(logINFO) << "The sign-in ended without a user name; not connecting";
            Fire(E::kCredentialsMissing);
            break;
        case CredentialsOutcome::kCancelled:
            Fire(E::kDialogCancelled);
            break;
    }
}

void CSignInMachine::ConnectNow(const SignInInput&) {
    m_bHeld = false;
    const std::optional<SocketId> started = m_steps.Connect();
    // There are three results. No value means no attempt was made, and the console is simply
    // signed out. Id 0 means the attempt failed at once. Any other id is kept, and kConnected or
    // kConnectFailed has to carry it to be accepted.
    if (!started) {
        m_socket = 0;
        // Replaces the kConnecting that Fire set before calling this action.
        m_state = SignInState::kSignedOut;
        return;
    }
    m_socket = *started;
    if (m_socket == 0) {
        // Goes through the table so that an immediate failure gets the same retry or dialog as a
        // later one. The input left at its default has to carry socket 0 to pass IsCurrent.
        Fire(E::kConnectFailed);
    }
}

void CSignInMachine::OpenDialogue(const SignInInput& input) {
    // A server that accepts and then says nothing (or too little) must not leave the console
    // connecting for ever.
    m_steps.ScheduleDeadline(m_schedule.signInDeadline, ++m_nTicket);
    // The deadline is set first, so it already covers anything that opening the dialogue brings
    // about. It is not cancelled on success: in kSignedIn no row takes kDeadlinePassed.
    m_steps.OpenDialogue(input.socket);
}

void CSignInMachine::Pause(std::chrono::milliseconds pause) {
    // The new ticket also makes any timer still running stale.
    m_steps.SchedulePause(pause, ++m_nTicket);
}

std::chrono::milliseconds CSignInMachine::BackOff() const {
    // The pause doubles with each attempt up to the longest one. With 5 s to start and 60 s at the
    // longest, attempts 1 to 5 wait 5, 10, 20, 40 and 60 s. The loop stops once the limit is
    // reached, so a high count cannot overflow the pause.
    std::chrono::milliseconds pause = m_schedule.afterLostConnection;
    for (int i = 1; i < m_nRetries && pause < m_schedule.longestPause; ++i) {
        pause *= 2;
    }
    return std::min(pause, m_schedule.longestPause);
}

void CSignInMachine::PauseBeforeConnect(const SignInInput&) {
    m_socket = 0;
    // Counted before the pause is worked out, since BackOff expects 1 for the first attempt.
    ++m_nRetries;
    Pause(m_bSignedInOnce ? BackOff() : m_schedule.afterFailedConnect);
}

void CSignInMachine::AbandonAndPause(const SignInInput& input) {
    FILE_LOG(logWARNING) << "The server did not complete the sign-in in time; trying again";
    // The deadline is matched by its ticket, so the socket is taken from m_socket. This has to
    // come before PauseBeforeConnect, which clears it.
    m_steps.AbandonConnection(m_socket);
    m_bHeld = false;
    PauseBeforeConnect(input);
}

void CSignInMachine::AbandonAndGiveUp(const SignInInput& input) {
    FILE_LOG(logWARNING) << "The server did not complete the sign-in in time";
    m_steps.AbandonConnection(m_socket);
    m_bHeld = false;
    GiveUp(input);
}

void CSignInMachine::GiveUp(const SignInInput& input) {
    m_socket = 0;
    m_steps.GiveUpConnecting();
    // The state may have moved on inside the message box (the console closing).
    if (m_state == SignInState::kAskingForCredentials) {
        // Called directly, because a kSignInRequested fired in this state would meet the row that
        // does nothing.
        SignIn(input);
    }
}

void CSignInMachine::Hold(const SignInInput& input) {
    // The state stays kAuthenticating; this mark is what later lets a lost connection be retired
    // and, after a completed sign-in, be replaced without asking.
    m_bHeld = true;
    m_steps.HoldConnection(input.socket);
}

void CSignInMachine::CompleteSignIn(const SignInInput&) {
    m_bSignedInOnce = true;
    m_bAutomatic = false;
    // With the count back at 0, the next lost connection starts again from the shortest pause.
    m_nRetries = 0;
    m_steps.CompleteSignIn();
}

void CSignInMachine::PauseBeforeReconnect(const SignInInput& input) {
    m_steps.RetireConnection(input.socket);
    m_socket = 0;
    m_bHeld = false;
    // Makes failed connects during the reconnection pass MayRetry, and because m_bSignedInOnce is
    // still set they may go on without limit.
    m_bAutomatic = true;
    ++m_nRetries;
    FILE_LOG(logINFO) << "Reconnecting to the server after a pause, attempt " << m_nRetries;
    Pause(BackOff());
}

void CSignInMachine::LostAndSignIn(const SignInInput& input) {
    // Only a connection that was handed to HoldConnection is retired.
    if (m_bHeld) {
        m_steps.RetireConnection(input.socket);
    }
    SignIn(input);
}

void CSignInMachine::SignedInElsewhere(const SignInInput& input) {
    m_socket = 0;
    m_bHeld = false;
    m_bSignedInOnce = false;
    m_steps.ShowSignedInElsewhere(input.socket);
    // SignIn is not called from here: the machine rests in kSignedInElsewhere, and
    // kSignInRequested leads from there to the dialog.
    m_steps.PostSignInRequest();
}

void CSignInMachine::Redirect(const SignInInput& input) {
    m_steps.UseServerAddress(input.address);
    // The new socket id replaces the old one, so notices from the redirecting connection become
    // stale. Its deadline does too: kConnecting has no row for it, and the next dialogue takes a
    // new ticket.
    ConnectNow(input);
}

void CSignInMachine::Refuse(const SignInInput& input) {
    // Its later notices (the connect, the close) are stale from here on.
    m_steps.AbandonConnection(input.socket);
    // Cleared before the message box opens, so that nothing arriving while it is on screen matches
    // the refused connection.
    m_socket = 0;
    m_bHeld = false;
    m_steps.ShowRefusal(input.text);
    // The state may have moved on inside the message box (the console closing).
    if (m_state == SignInState::kAskingForCredentials) {
        SignIn(input);
    }
}

void CSignInMachine::CloseForGood(const SignInInput&) {
    m_steps.CloseForGood();
}

void CSignInMachine::Close(const SignInInput& input) {
    // Fire has already set kClosing, which is what SignIn, GiveUp and Refuse check for when a box
    // or dialog returns to them. After a cancelled dialog the state is kClosing already, so a
    // later kClosing event does not reach this action.
    m_socket = 0;
    m_bHeld = false;
    ++m_nTicket;
    if (input.signOut) {
        m_steps.SignOut(true);
    }
}

}  // namespace console
