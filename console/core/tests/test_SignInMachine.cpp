// The sign-in machine's table: from each state, each event leads to its state with its steps,
// and what is stale (another connection's news, an old pause) or out of turn changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "console/core/SignInMachine.h"
#include "console/core/fakes/RecordingFakes.h"

using console::CredentialsOutcome;
using console::CSignInMachine;
using console::SignInEvent;
using console::SignInInput;
using console::SignInState;
using console::SocketId;

namespace {

// Stands in for the console: each step the machine takes is written down in order with its
// arguments, and the three public answers decide which way the machine goes at a saved sign-in, at
// the dialog and at a connect. A test sets them before it fires the event.
class RecordingSteps : public console::ISignInSteps, public console::fakes::Recorder {
public:
    bool saved = false;
    // With this answer the machine rests in kSignedOut after the dialog. Rows that end at the
    // dialog therefore need no setup.
    CredentialsOutcome outcome = CredentialsOutcome::kMissing;
    // Three answers matter to the machine: a socket number is an attempt under way, 0 is an
    // attempt that failed on the spot, and no value means there is no address to connect to. The
    // rows use 7 for the current connection.
    std::optional<SocketId> connectAnswer = SocketId{7};
    // Runs inside the dialog, as events handled by its loop would.
    std::function<void()> duringDialog;

    // A question and not a step, so it is not written down and the lists of expected steps do not
    // mention it.
    bool HasSavedSignIn() override { return saved; }
    void UseSavedSignIn() override { Record("UseSavedSignIn"); }
    void SignOut(bool keep) override { Record(keep ? "SignOut(keep)" : "SignOut"); }
    // The call is written down before the hook runs, so steps caused by an event inside the dialog
    // stand behind "AskForCredentials" in the list. The outcome is read last, when the machine may
    // already be in another state.
    CredentialsOutcome AskForCredentials() override {
        Record("AskForCredentials");
        if (duringDialog) {
            duringDialog();
        }
        return outcome;
    }
    std::optional<SocketId> Connect() override {
        Record("Connect");
        return connectAnswer;
    }
    void OpenDialogue(SocketId socket) override { Record(Of("OpenDialogue", socket)); }
    void HoldConnection(SocketId socket) override { Record(Of("HoldConnection", socket)); }
    void CompleteSignIn() override { Record("CompleteSignIn"); }
    void GiveUpConnecting() override { Record("GiveUpConnecting"); }
    void RetireConnection(SocketId socket) override { Record(Of("RetireConnection", socket)); }
    void ShowSignedInElsewhere(SocketId socket) override {
        Record(Of("ShowSignedInElsewhere", socket));
    }
    // The ticket is written down with the pause because the machine must get this very number back
    // for the pause to count: "SchedulePause(2000,5)" is answered by kRetryDue with ticket 5.
    void SchedulePause(std::chrono::milliseconds pause, uint64_t ticket) override {
        Record("SchedulePause(" + std::to_string(pause.count()) + "," + std::to_string(ticket) +
               ")");
    }
    void ScheduleDeadline(std::chrono::milliseconds after, uint64_t ticket) override {
        Record("ScheduleDeadline(" + std::to_string(after.count()) + "," + std::to_string(ticket) +
               ")");
    }
    void AbandonConnection(SocketId socket) override { Record(Of("AbandonConnection", socket)); }
    void ShowRefusal(const std::string& text) override { Record("ShowRefusal(" + text + ")"); }
    void PostSignInRequest() override { Record("PostSignInRequest"); }
    void UseServerAddress(const std::string& address) override {
        Record("UseServerAddress(" + address + ")");
    }
    void CloseForGood() override { Record("CloseForGood"); }

private:
    static std::string Of(const std::string& step, SocketId socket) {
        return step + "(" + std::to_string(socket) + ")";
    }
};

// One row: the machine is put into the context before, gets one event, and must end in the state
// after with exactly these steps. Both setup and check may be null.
struct Case {
    const char* name;
    CSignInMachine::Context before;
    SignInEvent event;
    SignInInput input;
    std::function<void(RecordingSteps&)> setup;
    SignInState after;
    std::vector<std::string> steps;
    // What the context holds afterwards, where it matters.
    std::function<void(const CSignInMachine::Context&)> check;
};

// The ticket starts at 4, so a row expects 5 wherever the machine gives out a new one, and an
// event that carries 3 stands for an earlier pause or deadline.
CSignInMachine::Context At(SignInState state, SocketId socket = 0, bool held = false,
                           int retries = 0, bool automatic = false, bool signedInOnce = false,
                           uint64_t ticket = 4) {
    // The values are matched to the fields by position, and several are bool or whole numbers, so
    // a changed order could still compile and put them in the wrong place.
    return CSignInMachine::Context{state, socket, held, retries, automatic, signedInOnce, ticket};
}

SignInInput Socket(SocketId socket) {
    SignInInput input;
    input.socket = socket;
    return input;
}

// The text is the reason given with the refusal; the rows expect it word for word in ShowRefusal.
SignInInput Refusal(SocketId socket) {
    SignInInput input;
    input.socket = socket;
    input.text = "not secure";
    return input;
}

// Pauses and deadlines are told apart by ticket and not by socket, so the socket keeps its
// default.
SignInInput Ticket(uint64_t ticket) {
    SignInInput input;
    input.ticket = ticket;
    return input;
}

using S = SignInState;
using E = SignInEvent;

// The list is built on the first call and kept, so the instantiation further down can ask for its
// size while the program's statics are still being set up, and each test then reads the same rows
// by index.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"start-up with saved credentials connects at once, retrying by itself",
         At(S::kSignedOut),
         E::kStartUp,
         {},
         [](RecordingSteps& s) { s.saved = true; },
         S::kConnecting,
         {"UseSavedSignIn", "Connect"},
         [](const CSignInMachine::Context& c) {
             // The number comes from the fake's connectAnswer; from here on only news that carries
             // it counts.
             EXPECT_EQ(c.socket, 7u);
             EXPECT_TRUE(c.automatic);
         }},
        {"start-up without them asks, then connects with what was entered",
         At(S::kSignedOut),
         E::kStartUp,
         {},
         [](RecordingSteps& s) { s.outcome = CredentialsOutcome::kEntered; },
         S::kConnecting,
         {"SignOut", "AskForCredentials", "Connect"},
         [](const CSignInMachine::Context& c) { EXPECT_FALSE(c.automatic); }},
        {"a second request while the dialog is open does nothing",
         At(S::kAskingForCredentials),
         E::kSignInRequested,
         {},
         nullptr,
         S::kAskingForCredentials,
         {},
         nullptr},
        {"a request to sign in again ends the sign-in and asks",
         At(S::kSignedIn, 7, true, 0, false, true),
         E::kSignInRequested,
         {},
         nullptr,
         S::kSignedOut,
         {"SignOut", "AskForCredentials"},
         [](const CSignInMachine::Context& c) {
             // With the socket forgotten, late news of connection 7 matches nothing. The state is
             // kSignedOut because the fake's dialog gave no credentials.
             EXPECT_EQ(c.socket, 0u);
             EXPECT_FALSE(c.signedInOnce);
             EXPECT_EQ(c.ticket, 5u);  // a pause still waiting no longer counts
         }},
        {"Sign Out asks, and closing the dialog ends the console",
         At(S::kSignedIn, 7, true, 0, false, true),
         E::kSignOutRequested,
         {},
         [](RecordingSteps& s) { s.outcome = CredentialsOutcome::kCancelled; },
         S::kClosing,
         {"SignOut", "AskForCredentials", "CloseForGood"},
         nullptr},
        {"the current connection up sends the first line",
         At(S::kConnecting, 7),
         E::kConnected,
         Socket(7),
         nullptr,
         S::kAuthenticating,
         {"ScheduleDeadline(30000,5)", "OpenDialogue(7)"},
         nullptr},
        {"another connection's news are stale",
         At(S::kConnecting, 7),
         E::kConnected,
         Socket(8),
         nullptr,
         S::kConnecting,
         {},
         nullptr},
        {"a failed automatic connect pauses 2 seconds",
         At(S::kConnecting, 7, false, 4, true),
         E::kConnectFailed,
         Socket(7),
         nullptr,
         S::kWaitingToRetry,
         {"SchedulePause(2000,5)"},
         [](const CSignInMachine::Context& c) {
             // The fifth failure is still followed by a pause. The next row starts with 5 already
             // counted, and there the sixth gives up.
             EXPECT_EQ(c.retries, 5);
             // Nothing is connected during the pause, so further news of socket 7 is stale.
             EXPECT_EQ(c.socket, 0u);
         }},
        {"the sixth failure gives up and asks",
         At(S::kConnecting, 7, false, 5, true),
         E::kConnectFailed,
         Socket(7),
         nullptr,
         S::kSignedOut,
         {"GiveUpConnecting", "SignOut", "AskForCredentials"},
         nullptr},
        {"a failed connect of the dialog's attempt gives up at once",
         At(S::kConnecting, 7),
         E::kConnectFailed,
         Socket(7),
         nullptr,
         S::kSignedOut,
         {"GiveUpConnecting", "SignOut", "AskForCredentials"},
         nullptr},
        {"a connect that cannot even start fails at once",
         At(S::kWaitingToRetry, 0, false, 1, true),
         E::kRetryDue,
         Ticket(4),
         [](RecordingSteps& s) { s.connectAnswer = SocketId{0}; },
         S::kWaitingToRetry,
         {"Connect", "SchedulePause(2000,5)"},
         nullptr},
        {"without any address nothing more happens",
         At(S::kAskingForCredentials),
         E::kCredentialsEntered,
         {},
         [](RecordingSteps& s) { s.connectAnswer = std::nullopt; },
         S::kSignedOut,
         {"Connect"},
         nullptr},
        {"the last pause passed connects again",
         At(S::kWaitingToRetry, 0, false, 1, true),
         E::kRetryDue,
         Ticket(4),
         nullptr,
         S::kConnecting,
         {"Connect"},
         nullptr},
        {"a pause given up connects nothing",
         At(S::kWaitingToRetry, 0, false, 1, true),
         E::kRetryDue,
         Ticket(3),
         nullptr,
         S::kWaitingToRetry,
         {},
         nullptr},
        {"the server took the credentials",
         At(S::kAuthenticating, 7),
         E::kAuthenticated,
         Socket(7),
         nullptr,
         S::kAuthenticating,
         {"HoldConnection(7)"},
         [](const CSignInMachine::Context& c) { EXPECT_TRUE(c.held); }},
        {"ready completes the sign-in and starts the count over",
         At(S::kAuthenticating, 7, true, 3, true),
         E::kReady,
         {},
         nullptr,
         S::kSignedIn,
         {"CompleteSignIn"},
         [](const CSignInMachine::Context& c) {
             // The count goes back from 3 to 0, so a connection lost later begins again with the
             // shortest pause.
             EXPECT_EQ(c.retries, 0);
             EXPECT_FALSE(c.automatic);
             // This flag selects the way of retrying. Before the first complete sign-in, pauses
             // are 2 seconds each and the sixth failure ends them; afterwards the pauses grow and
             // the attempts go on.
             EXPECT_TRUE(c.signedInOnce);
         }},
        {"ready out of turn changes nothing",
         At(S::kSignedOut),
         E::kReady,
         {},
         nullptr,
         S::kSignedOut,
         {},
         nullptr},
        {"the signed-in connection lost reconnects after 3 seconds",
         At(S::kSignedIn, 7, true, 0, false, true),
         E::kConnectionLost,
         Socket(7),
         nullptr,
         S::kWaitingToRetry,
         {"RetireConnection(7)", "SchedulePause(3000,5)"},
         [](const CSignInMachine::Context& c) {
             // The pause is 3 seconds doubled once for each retry already counted, up to 30: 0
             // gives 3000, 1 gives 6000, 2 gives 12000, 3 gives 24000. Four would give 48000 and
             // is past the limit, and a count of 40 in a row below still gives 30000.
             EXPECT_EQ(c.retries, 1);
             // It was off before the loss. Without it the next failed connect would count as the
             // dialog's attempt and give up at once.
             EXPECT_TRUE(c.automatic);
         }},
        {"lost again after two reconnects: again, after a longer pause",
         At(S::kAuthenticating, 7, true, 2, true, true),
         E::kConnectionLost,
         Socket(7),
         nullptr,
         S::kWaitingToRetry,
         {"RetireConnection(7)", "SchedulePause(12000,5)"},
         [](const CSignInMachine::Context& c) { EXPECT_EQ(c.retries, 3); }},
        {"a failed reconnect doubles the pause",
         At(S::kConnecting, 7, false, 1, true, true),
         E::kConnectFailed,
         Socket(7),
         nullptr,
         S::kWaitingToRetry,
         {"SchedulePause(6000,5)"},
         nullptr},
        {"reconnects go on past the start-up's limit at the longest pause",
         At(S::kConnecting, 7, false, 40, true, true),
         E::kConnectFailed,
         Socket(7),
         nullptr,
         S::kWaitingToRetry,
         {"SchedulePause(30000,5)"},
         [](const CSignInMachine::Context& c) { EXPECT_EQ(c.retries, 41); }},
        {"Sign Out while waiting to reconnect ends the reconnection",
         At(S::kWaitingToRetry, 0, false, 6, true, true),
         E::kSignOutRequested,
         {},
         nullptr,
         S::kSignedOut,
         {"SignOut", "AskForCredentials"},
         [](const CSignInMachine::Context& c) {
             // If this stayed set, a later attempt would be taken for a reconnect, and those have
             // no limit on their failures.
             EXPECT_FALSE(c.signedInOnce);
             EXPECT_FALSE(c.automatic);
             EXPECT_EQ(c.ticket, 5u);  // the waiting pause no longer counts
         }},
        {"a dialogue past its deadline is abandoned and retried",
         At(S::kAuthenticating, 7, true, 0, true),
         E::kDeadlinePassed,
         Ticket(4),
         nullptr,
         S::kWaitingToRetry,
         {"AbandonConnection(7)", "SchedulePause(2000,5)"},
         [](const CSignInMachine::Context& c) {
             // The console drops the connection itself here, so the socket is cleared at once, and
             // a notice of its closing that arrives later is stale.
             EXPECT_EQ(c.socket, 0u);
             // It was set before the deadline passed. The next connection has to be accepted by
             // the server anew before it counts as held.
             EXPECT_FALSE(c.held);
         }},
        {"a reconnect's dialogue past its deadline backs off",
         At(S::kAuthenticating, 7, false, 3, true, true),
         E::kDeadlinePassed,
         Ticket(4),
         nullptr,
         S::kWaitingToRetry,
         {"AbandonConnection(7)", "SchedulePause(24000,5)"},
         nullptr},
        {"the dialog's attempt past its deadline gives up",
         At(S::kAuthenticating, 7),
         E::kDeadlinePassed,
         Ticket(4),
         nullptr,
         S::kSignedOut,
         {"AbandonConnection(7)", "GiveUpConnecting", "SignOut", "AskForCredentials"},
         nullptr},
        {"the deadline of an earlier dialogue is stale",
         At(S::kAuthenticating, 7, false, 0, true),
         E::kDeadlinePassed,
         Ticket(3),
         nullptr,
         S::kAuthenticating,
         {},
         nullptr},
        {"a deadline once signed in changes nothing",
         At(S::kSignedIn, 7, true, 0, false, true),
         E::kDeadlinePassed,
         Ticket(4),
         nullptr,
         S::kSignedIn,
         {},
         nullptr},
        {"lost before the credentials were taken: the dialog",
         At(S::kAuthenticating, 7),
         E::kConnectionLost,
         Socket(7),
         nullptr,
         S::kSignedOut,
         {"SignOut", "AskForCredentials"},
         nullptr},
        {"a connection that is not the current one closed",
         At(S::kSignedIn, 7, true),
         E::kConnectionLost,
         Socket(6),
         nullptr,
         S::kSignedIn,
         {},
         nullptr},
        {"signed in elsewhere tells the user and asks next",
         At(S::kSignedIn, 7, true, 0, false, true),
         E::kSignedInElsewhere,
         Socket(7),
         nullptr,
         S::kSignedInElsewhere,
         {"ShowSignedInElsewhere(7)", "PostSignInRequest"},
         [](const CSignInMachine::Context& c) {
             // With this cleared and the socket at 0, the closing of connection 7 that may still
             // follow starts no reconnect. The dialog is not opened within this event either: the
             // machine posts a request, and the next row shows that request arriving.
             EXPECT_FALSE(c.signedInOnce);
             EXPECT_EQ(c.socket, 0u);
         }},
        {"and the request that follows opens the dialog",
         At(S::kSignedInElsewhere),
         E::kSignInRequested,
         {},
         nullptr,
         S::kSignedOut,
         {"SignOut", "AskForCredentials"},
         nullptr},
        {"a redirect connects to the new server",
         At(S::kSignedIn, 7, true, 0, false, true),
         E::kRedirected,
         [] {
             // Needs both fields: the socket shows that the redirect comes from the current
             // connection, and the address is where to go. Connect takes no argument, so
             // UseServerAddress has to come before it in the expected steps.
             SignInInput input = Socket(7);
             input.address = "10.0.0.2:5300";
             return input;
         }(),
         nullptr,
         S::kConnecting,
         {"UseServerAddress(10.0.0.2:5300)", "Connect"},
         nullptr},
        {"a redirect of another connection is stale",
         At(S::kSignedIn, 7, true),
         E::kRedirected,
         Socket(6),
         nullptr,
         S::kSignedIn,
         {},
         nullptr},
        {"a step refused before TLS drops the connection, says why and asks",
         At(S::kAuthenticating, 7, false, 0, true),
         E::kRefused,
         Refusal(7),
         nullptr,
         S::kSignedOut,
         {"AbandonConnection(7)", "ShowRefusal(not secure)", "SignOut", "AskForCredentials"},
         [](const CSignInMachine::Context& c) {
             // The connection is dropped before the reason is shown, so while the message is up
             // there is no current connection whose news could count.
             EXPECT_EQ(c.socket, 0u);
             EXPECT_FALSE(c.automatic);  // no retry of its own against that path
             EXPECT_EQ(c.ticket, 5u);    // the dialogue's deadline no longer counts
         }},
        {"a refusal that overtakes the news of its connect is the same",
         At(S::kConnecting, 7, false, 0, true),
         E::kRefused,
         Refusal(7),
         nullptr,
         S::kSignedOut,
         {"AbandonConnection(7)", "ShowRefusal(not secure)", "SignOut", "AskForCredentials"},
         nullptr},
        {"another connection's refusal is stale",
         At(S::kAuthenticating, 7),
         E::kRefused,
         Refusal(6),
         nullptr,
         S::kAuthenticating,
         {},
         nullptr},
        {"the window closing signs out and keeps the panes",
         At(S::kSignedIn, 7, true),
         E::kClosing,
         {},
         nullptr,
         S::kClosing,
         {"SignOut(keep)"},
         [](const CSignInMachine::Context& c) { EXPECT_EQ(c.ticket, 5u); }},
        {"closing after a newer version signs nothing out",
         At(S::kAuthenticating, 7),
         E::kClosing,
         [] {
             SignInInput input;
             // Set to false by hand because the default signs out: the row above closes with an
             // untouched input and expects "SignOut(keep)".
             input.signOut = false;
             return input;
         }(),
         nullptr,
         S::kClosing,
         {},
         nullptr},
        {"nothing moves once closing",
         At(S::kClosing),
         E::kSignInRequested,
         {},
         nullptr,
         S::kClosing,
         {},
         nullptr},
        {"a dialog overtaken by the console closing connects nothing",
         At(S::kSignedIn, 7, true),
         E::kSignInRequested,
         {},
         nullptr,
         S::kClosing,
         {"SignOut", "AskForCredentials", "SignOut(keep)"},
         nullptr},
    };
    return cases;
}

// The parameter is an index into Cases() and not the row itself, so the rows need neither copying
// nor printing by GoogleTest.
class SignInTable : public ::testing::TestWithParam<size_t> {};

TEST_P(SignInTable, EachEventLeadsToItsStateWithItsSteps) {
    const Case& c = Cases()[GetParam()];
    // Adds the row's sentence to each failure, as the test name holds it only with its spaces and
    // signs removed.
    SCOPED_TRACE(c.name);
    RecordingSteps steps;
    CSignInMachine machine(steps);
    if (c.setup) {
        c.setup(steps);
    }
    // The row whose dialog is overtaken is recognised by that word in its name, because setup
    // receives the steps but not the machine, which the hook needs. Renaming that row without the
    // word would lose the hook, and another row that used the word would get it.
    if (std::string(c.name).find("overtaken") != std::string::npos) {
        // Credentials are handed over on purpose: if the machine did not notice that it had closed
        // in the meantime, it would go on to Connect, which the expected steps do not contain.
        steps.outcome = CredentialsOutcome::kEntered;
        // Fires the machine from inside its own Fire. The inner event adds "SignOut(keep)" and
        // moves to kClosing, and the outer one must then leave that state alone when the dialog
        // returns.
        steps.duringDialog = [&] { machine.Fire(E::kClosing); };
    }
    // Sets the whole context directly, without taking any step, so the list of calls is still
    // empty when the event arrives.
    machine.Restore(c.before);
    machine.Fire(c.event, c.input);
    // Compared as names so that a failure shows them in words. One side is made a std::string, so
    // the texts are compared and not two pointers.
    EXPECT_EQ(console::ToString(machine.State()), std::string(console::ToString(c.after)));
    // The whole list has to match, in order; an extra step fails the row as much as a missing one.
    EXPECT_EQ(steps.Calls(), c.steps);
    if (c.check) {
        c.check(machine.Snapshot());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SignInTable, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names and wants each one different. "ready out of turn changes
                             // nothing" becomes "ReadyOutOfTurnChangesNothing". Two rows that
                             // differ only in signs, spacing or the capitals that start their
                             // words would collide.
                             std::string name = Cases()[info.param].name;
                             std::string out;
                             bool upper = true;
                             for (char ch : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (std::isalnum(static_cast<unsigned char>(ch))) {
                                     out += upper ? static_cast<char>(std::toupper(ch)) : ch;
                                     upper = false;
                                 } else {
                                     // The character is dropped and the next letter becomes a
                                     // capital, so "connection's" turns into "ConnectionS".
                                     upper = true;
                                 }
                             }
                             return out;
                         });

// The start-up's attempt against a server that stays away, through the machine alone: five
// pauses of 2 seconds, then the message and the dialog.
TEST(SignInMachine, AStartUpAttemptRetriesFiveTimesThenGivesUp) {
    RecordingSteps steps;
    // Has to be set before kStartUp, since the machine asks for it there; without it the start-up
    // would open the dialog.
    steps.saved = true;
    CSignInMachine machine(steps);
    machine.Fire(E::kStartUp);
    uint64_t ticket = 0;
    // Six rounds are enough: five failures lead to a pause, and the sixth leaves the loop through
    // the break.
    for (int attempt = 0; attempt < 6; ++attempt) {
        machine.Fire(E::kConnectFailed, Socket(machine.CurrentSocket()));
        // After the last failure the machine is at the dialog and no pause is waiting, so there is
        // no retry to fire.
        if (machine.State() != S::kWaitingToRetry) {
            break;
        }
        // Read after the failure, because starting the pause gives out a new ticket. One read
        // earlier would be stale and connect nothing.
        ticket = machine.Snapshot().ticket;
        machine.Fire(E::kRetryDue, Ticket(ticket));
    }
    const std::vector<std::string> calls = steps.Calls();
    // One connect comes from the start-up and five from the pauses that ran out.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Connect"), 6);
    EXPECT_EQ(calls.back(), "AskForCredentials");
    // The list ends with GiveUpConnecting, SignOut, AskForCredentials, so the message is third
    // from the end and comes before the dialog.
    EXPECT_EQ(calls[calls.size() - 3], "GiveUpConnecting");
    EXPECT_EQ(machine.State(), S::kSignedOut);
    for (const std::string& call : calls) {
        if (call.rfind("SchedulePause(", 0) == 0) {
            // The first 19 characters are the step's name with its bracket, 14, and "2000," with
            // 5. The ticket behind them is left out because it changes with each pause.
            EXPECT_EQ(call.substr(0, 19), "SchedulePause(2000,") << call;
        }
    }
}

// The refused connection's own notices, in whichever order they reach the window thread: none
// takes the machine on to the dialogue, nor to a retry when its deadline comes.
TEST(SignInMachine, ARefusedConnectionsLaterNoticesChangeNothing) {
    // The connect and the refusal may be heard in either order, so the test runs once from
    // kAuthenticating and once from kConnecting.
    for (const bool connectFirst : {true, false}) {
        SCOPED_TRACE(connectFirst ? "connect heard first" : "refusal heard first");
        RecordingSteps steps;
        steps.saved = true;
        CSignInMachine machine(steps);
        machine.Fire(E::kStartUp);
        // Kept now because the machine forgets its socket at the refusal, and the late notices
        // have to carry the old number.
        const SocketId refused = machine.CurrentSocket();
        if (connectFirst) {
            machine.Fire(E::kConnected, Socket(refused));
            ASSERT_EQ(machine.State(), S::kAuthenticating);
        }
        // When the connect was heard first, this is the ticket of the dialogue's deadline.
        // Otherwise no deadline was set, and it is simply the ticket in force before the refusal.
        const uint64_t deadline = machine.Snapshot().ticket;
        machine.Fire(E::kRefused, Refusal(refused));
        ASSERT_EQ(machine.State(), S::kSignedOut);
        // Drops the steps of the start-up and of the refusal itself, so that what is listed
        // afterwards comes from the late notices alone.
        steps.Clear();
        machine.Fire(E::kConnected, Socket(refused));
        machine.Fire(E::kConnectionLost, Socket(refused));
        // The refusal has moved the ticket on, so this one belongs to a dialogue that is over.
        machine.Fire(E::kDeadlinePassed, Ticket(deadline));
        machine.Fire(E::kRefused, Refusal(refused));
        EXPECT_EQ(machine.State(), S::kSignedOut);
        // The state alone would not show a second refusal being handled, since that would pass
        // through the message and the dialog and end in kSignedOut again. Only the empty list
        // rules it out.
        EXPECT_TRUE(steps.Calls().empty());
    }
}

}  // namespace
