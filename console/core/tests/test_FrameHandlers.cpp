// The main frame's small handlers without a window: agent lines (names, status words), the
// socket-closed notice for the current connection, another one and one already gone, the
// session address reply and its queue of waiting chat views, the newer-version and text notices,
// the window's destruction; the dialog header's geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "common/Encoding.h"
#include "console/core/DialogHeaderLayout.h"
#include "console/core/TextHelpers.h"
#include "console/core/tests/HeadlessConsole.h"
#include "console/core/tests/ManualUi.h"
#include "tests/support/TempFolder.h"

using consoletest::HeadlessConsole;

namespace {

// Drives the main frame's logic without a window. A test sends messages through the frame's port
// or calls a handler directly, inside Run, and then reads the effects from the application's state
// and from the calls that the fake panes and desktop recorded. Send is handled before it returns,
// while posted messages and closed sockets need a Drain first. Tests that need a certain sign-in
// state restore it into the machine instead of signing in. The dialog header's tests stand apart
// and check plain arithmetic.
class FrameHandlers : public ::testing::Test {
protected:
    FrameHandlers() : m_console(m_ui, m_folder.Path()) {}

    consoletest::ManualUi m_time;
    // A reference into m_time, so it has to come after m_time and before m_console, which takes it
    // in its constructor. In the reverse order of destruction the console goes first, while its
    // thread and folder still exist.
    console::CHeadlessUiThread& m_ui = m_time.ui;
    qmtest::TempFolder m_folder;
    HeadlessConsole m_console;
};

// One status message with the state before it and the three places it may change: the agents tab,
// the status map and the online list. They are checked apart because they can differ: a visitor's
// status is stored with code 1, yet the visitor is neither shown nor listed as online.
struct StatusRow {
    const char* name;
    bool known;  // in the online-agent list before
    std::string word;
    std::string user;
    int code;                            // stored in the status map
    std::vector<std::string> paneCalls;  // on the agents tab
    bool onlineAfter;
};

TEST_F(FrameHandlers, StatusWordsUpdateAddOrRemoveTheAgent) {
    const std::vector<StatusRow> rows = {
        {"away, known", true, "AWY", "BOB@DEMO", 2, {"SetAgentStatus(BOB@DEMO,2)"}, true},
        {"busy, known", true, "BSY", "BOB@DEMO", 4, {"SetAgentStatus(BOB@DEMO,4)"}, true},
        {"back soon, known", true, "BRB", "BOB@DEMO", 3, {"SetAgentStatus(BOB@DEMO,3)"}, true},
        {"offline, known", true, "OLN", "BOB@DEMO", 6, {"RemoveAgent(BOB@DEMO)"}, false},
        {"available, new", false, "NLN", "BOB@DEMO", 1, {"AddAgent(BOB@DEMO,Bobby,1)"}, true},
        {"unknown word, new", false, "XYZ", "BOB@DEMO", 1, {"AddAgent(BOB@DEMO,Bobby,1)"}, true},
        {"available, visitor", false, "NLN", "~V1@DEMO", 1, {}, false},
        {"offline, unknown", false, "OLN", "BOB@DEMO", 6, {}, false},
    };
    for (const StatusRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh console with its own folder for each row, so no agent or status carries over.
        // The variable shares its name with the namespace, which works because the lookup of a
        // name before :: ignores variables.
        HeadlessConsole console(m_ui, m_folder.Path() + "/" + row.name);
        console.Run([&] {
            // The display name is made known first, under the id in lower case. The AddAgent calls
            // expected above show that it is found again for the upper-case id.
            console.logic->OnAgentList("bob@demo", console::Base64EncodeText("Bobby"));
            if (row.known) {
                console.app.AddOnlineAgent(row.user, "Bobby", "NLN");
                // Adding the agent may itself have reached the tab, so the record is emptied and
                // what remains comes from the status message alone.
                console.frame.agentsPane.Clear();
            }
            console.frame.port->Send(console::msg::AgentStatus{row.word, row.user});
        });
        EXPECT_EQ(console.frame.agentsPane.Calls(), row.paneCalls);
        console.Run([&] {
            EXPECT_EQ(static_cast<int>(console.app.GetAgentPresence()[row.user]), row.code);
            const auto& online = console.app.GetOnlineAgents();
            EXPECT_EQ(std::find(online.begin(), online.end(), row.user) != online.end(),
                      row.onlineAfter);
        });
    }
}

// Names of others arrive as Base64 and the own name as UTF-16, but all are kept as UTF-8: U+00C5
// becomes the bytes C3 85. The ids are sent in lower case and found in upper case.
TEST_F(FrameHandlers, AgentListAndJoinKeepTheDecodedNameAndTheOwnNameIsCopied) {
    m_console.Run([&] {
        m_console.frame.port->Send(
            console::msg::AgentList{"bob@demo", console::Base64EncodeText("Bob \xc3\x85")});
        m_console.frame.port->Send(console::msg::Join{"cy@demo", console::Base64EncodeText("Cy")});
        m_console.frame.port->Send(console::msg::SetDisplayName{u"Anna \u00c5"});
        EXPECT_EQ(m_console.app.GetDisplayNameForUid("BOB@DEMO"), "Bob \xc3\x85");
        EXPECT_EQ(m_console.app.GetDisplayNameForUid("CY@DEMO"), "Cy");
        EXPECT_EQ(m_console.app.GetOwnDisplayName(), "Anna \xc3\x85");
    });
}

TEST_F(FrameHandlers, AClosedSocketIsActedOnOnlyWhileItIsTheCurrentConnection) {
    // The dialog that follows ends without credentials: the console stays, signed out.
    m_console.desktop.signInEntries = console::SignInEntries{};
    CSwitchboardSocket::Ptr current = CSwitchboardSocket::Create();
    CSwitchboardSocket::Ptr stale = CSwitchboardSocket::Create();
    // Weak pointers watch the two connections without keeping them alive, so expired() at the end
    // proves that they were really freed.
    std::weak_ptr<CSwitchboardSocket> currentGone = current;
    std::weak_ptr<CSwitchboardSocket> staleGone = stale;
    // The ids have to be read here, because the moves below leave both pointers empty.
    const console::SocketId currentId = current->GetId();
    const console::SocketId staleId = stale->GetId();
    m_console.Run([&] {
        console::CServerConnections& connections = m_console.app.GetConnections();
        // Moved and not copied: a reference left in the test would keep the connection alive and
        // the checks on expired() would fail.
        connections.Add(std::move(current));
        connections.Add(std::move(stale));
        console::CSignInMachine::Context authenticating;
        authenticating.state = console::SignInState::kAuthenticating;
        authenticating.socket = currentId;
        // Puts the machine in the middle of a sign-in that belongs to the first socket, so the two
        // notices differ in nothing but the id they carry.
        m_console.app.GetSignIn().Restore(authenticating);
        // Another connection's notice: it is let go, and nothing else changes.
        m_console.logic->OnSocketClosed(staleId);
        EXPECT_EQ(m_console.app.GetSignIn().State(), console::SignInState::kAuthenticating);
        EXPECT_FALSE(m_console.desktop.Has("RunSignInDialog()"));
        // The current one's: let go, then a new sign-in.
        m_console.logic->OnSocketClosed(currentId);
        // Notices about connections that are gone (freed, or never the frame's) touch nothing.
        m_console.logic->OnSocketClosed(currentId);
        // 0 stands for an id that belongs to neither connection.
        m_console.logic->OnSocketClosed(0);
        EXPECT_TRUE(connections.Listed().empty());
        EXPECT_EQ(m_console.app.GetSignIn().State(), console::SignInState::kSignedOut);
    });
    EXPECT_TRUE(staleGone.expired());
    EXPECT_TRUE(currentGone.expired());
    const std::vector<std::string> calls = m_console.desktop.Calls();
    // Exactly one dialog for four notices: neither the other connection's notice nor the repeated
    // one has opened a second.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RunSignInDialog()"), 1);
}

// The same loss is played with and without the notify flag. A signed-in connection leads to a
// timed retry, unlike the authenticating one in the test above, whose loss brought up the sign-in
// dialog.
TEST_F(FrameHandlers, TheSignedInConnectionsLossReconnectsAfterAPauseUnlessItWasSilenced) {
    for (bool notify : {false, true}) {
        SCOPED_TRACE(notify);
        CSwitchboardSocket::Ptr socket = CSwitchboardSocket::Create();
        socket->SetOwnerWindow(m_console.frame.port);
        socket->SetNotifyOnClose(notify);
        // Both passes share one UI thread and its list of delays, so its length is noted here and
        // only what this pass adds is compared.
        const size_t before = m_ui.Delays().size();
        m_console.Run([&] {
            m_console.app.GetConnections().Add(socket);
            m_console.app.SetServerSocket(socket);
            console::CSignInMachine::Context signedIn;
            signedIn.state = console::SignInState::kSignedIn;
            signedIn.socket = socket->GetId();
            signedIn.held = true;
            signedIn.signedInOnce = true;
            m_console.app.GetSignIn().Restore(signedIn);
        });
        socket->Close();
        // What the close posted is handled by now.
        m_ui.Drain();
        m_console.Run([&] {
            // Without the flag nothing was told: the connection stays the application's.
            EXPECT_EQ(m_console.app.GetServerSocket() == socket, !notify);
            EXPECT_EQ(m_console.app.GetSignIn().State(), notify
                                                             ? console::SignInState::kWaitingToRetry
                                                             : console::SignInState::kSignedIn);
            // Takes the connection away from the application again, so the silenced one of the
            // first pass is not still in place when the second begins.
            m_console.app.SetServerSocket(nullptr);
        });
        EXPECT_EQ(m_time.DelaysFrom(before),
                  notify ? std::vector<int64_t>{3000} : std::vector<int64_t>{});
    }
}

// Follows one queue through five replies. A view leaves it only when a key and the sign-in address
// are both there, and it then connects to the port of that address with the key of that reply.
TEST_F(FrameHandlers, TheSessionKeyGoesToTheFirstWaitingViewOnTheSignInPort) {
    console::fakes::FakeVisitorCallView gone, first, second;
    m_console.Run([&] {
        console::CSessionViewQueue& queue = m_console.app.GetSessionViewQueue();
        m_console.app.SetServerAddress("127.0.0.1:6123");
        queue.Push(&gone);
        queue.Push(&first);
        queue.Push(&second);
        // The forgotten view was first in line, so the next reply must go to the one behind it.
        queue.Forget(&gone);
        // The reply's own address is not the one connected to.
        m_console.frame.port->Send(console::msg::SessionAddress{"10.9.9.9:1", "KEY1"});
        // The port 6123 is that of the server address set above; neither the host nor the port 1
        // of the reply is used.
        EXPECT_EQ(first.Calls(), (std::vector<std::string>{"ConnectSession(6123,KEY1)"}));
        EXPECT_TRUE(second.Calls().empty());
        EXPECT_EQ(queue.Size(), 1u);

        // Without a key the agent is told; the waiting view stays queued.
        m_console.frame.port->Send(console::msg::SessionAddress{"10.9.9.9:1", ""});
        EXPECT_TRUE(HeadlessConsole::HasCall(
            m_console.desktop, "MessageBox(The call cannot go through,Quillmere,0,ok)"));
        EXPECT_EQ(queue.Size(), 1u);

        // Without the sign-in's address nothing is taken off the queue.
        m_console.app.SetServerAddress("");
        m_console.frame.port->Send(console::msg::SessionAddress{"a:1", "KEY2"});
        EXPECT_EQ(queue.Size(), 1u);

        m_console.app.SetServerAddress("127.0.0.1:6124");
        m_console.frame.port->Send(console::msg::SessionAddress{"a:1", "KEY3"});
        // The second view gets KEY3 and not KEY2: a key that arrived while there was no address is
        // not kept for later. The port is now 6124, so the address is read anew for each reply.
        EXPECT_EQ(second.Calls(), (std::vector<std::string>{"ConnectSession(6124,KEY3)"}));
        // An empty queue: nothing.
        m_console.frame.port->Send(console::msg::SessionAddress{"a:1", "KEY4"});
        EXPECT_EQ(queue.Size(), 0u);
    });
}

TEST_F(FrameHandlers, NoticesOfTheServerAndANewerVersion) {
    m_console.Run([&] {
        m_console.frame.port->Send(console::msg::ServerText{"Read this"});
        m_console.frame.port->Send(console::msg::Typing{"~V@DEMO"});
        // Posted, so it is still in the queue when Run returns and the Drain below is needed
        // before the calls are compared.
        m_console.frame.port->Post(console::msg::PeerMessage{std::make_unique<CPeerMessage>()});
    });
    m_ui.Drain();
    // The list is compared as a whole: the typing notice and the empty peer message must not add a
    // box of their own.
    EXPECT_EQ(m_console.desktop.Calls(),
              (std::vector<std::string>{"MessageBox(Read this,Quillmere,2,ok)"}));
    m_console.Run([&] {
        EXPECT_FALSE(m_console.logic->IsNewerVersion());
        m_console.frame.port->Send(console::msg::NewerVersion{});
        EXPECT_TRUE(m_console.logic->IsNewerVersion());
    });
    // The newer-version notice does more than set the flag: it also closes the console.
    EXPECT_TRUE(HeadlessConsole::HasCall(m_console.desktop, "CloseForGood()"));
}

// A desktop whose box runs a modal loop: what the loop handles while the first box is open is
// the test's, and the depth of boxes inside boxes is kept.
class ModalDesktop : public console::fakes::FakeConsoleUi {
public:
    // Run inside the first box to open, standing in for the messages a real modal loop would
    // handle; it is used once.
    std::function<void()> whileOpen;
    int depth = 0;
    int deepest = 0;
    console::MessageBoxResult MessageBox(const std::string& text, const std::string& caption,
                                         console::MessageBoxIcon icon,
                                         console::MessageBoxButtons buttons) override {
        // The depth is raised before the loop runs, so a box opened from inside it would count as
        // the second and leave deepest at 2.
        deepest = std::max(deepest, ++depth);
        // The member is emptied before the loop is called; otherwise a box opened inside it, or
        // any later one, would run the burst again.
        if (std::function<void()> loop = std::exchange(whileOpen, nullptr)) {
            loop();
        }
        // The call is recorded after the loop, so a nested box would also stand before its outer
        // one in the list of calls.
        const console::MessageBoxResult result =
            FakeConsoleUi::MessageBox(text, caption, icon, buttons);
        --depth;
        return result;
    }
};

TEST_F(FrameHandlers, ABurstOfNoticesShowsOneBoxAtATimeMergedAndBounded) {
    ModalDesktop desktop;
    desktop.whileOpen = [&] {
        for (int i = 0; i < 3000; ++i) {
            // Even numbers repeat one address 1500 times and odd ones count up from 0, as 1/2 is
            // 0, 3/2 is 1 and 5/2 is 2. That makes 1501 different texts, more than will be kept.
            const std::string text = i % 2 == 0 ? "10.0.0.1" : std::to_string(i / 2);
            m_console.frame.port->Send(
                console::msg::ShowMessageBox{text, console::MessageBoxIcon::kNone});
        }
    };
    m_console.Run([&] {
        m_console.logic->SetConsoleUi(desktop);
        m_console.frame.port->Send(console::msg::ServerText{"first"});
    });
    m_ui.Drain();
    // Notices that arrive while a box is open have to wait for it to close instead of opening on
    // top of it.
    EXPECT_EQ(desktop.deepest, 1);
    std::vector<std::string> expected = {"MessageBox(first,Quillmere,2,ok)",
                                         "MessageBox(10.0.0.1,Quillmere,0,ok)"};
    // The address, merged into one box, and the numbers 0 to 18 make 20 waiting notices, in the
    // order they first came. The rest of the burst is dropped, so 21 boxes are shown with the
    // first.
    for (int i = 0; i < 19; ++i) {
        expected.push_back("MessageBox(" + std::to_string(i) + ",Quillmere,0,ok)");
    }
    EXPECT_EQ(desktop.Calls(), expected);
    // Once the boxes are shown, the next notice has its own.
    m_console.Run([&] { m_console.frame.port->Send(console::msg::ServerText{"later"}); });
    EXPECT_EQ(desktop.Calls().back(), "MessageBox(later,Quillmere,2,ok)");
    // The desktop is a local of this test and is gone before the fixture's console, so the logic
    // has to be given its old one back.
    m_console.Run([&] { m_console.logic->SetConsoleUi(m_console.desktop); });
}

TEST_F(FrameHandlers, DestroyingTheWindowFreesEveryConnectionAndUnloadsThePlugins) {
    // This connection is held twice by the application, in the list and as the server socket, so
    // it is freed only if the destruction lets go of both.
    CSwitchboardSocket::Ptr held = CSwitchboardSocket::Create();
    held->SetOwnerWindow(m_console.frame.port);
    std::weak_ptr<CSwitchboardSocket> heldGone = held;
    std::vector<std::weak_ptr<CSwitchboardSocket>> listed;
    m_console.Run([&] {
        m_console.logic->LoadPlugins(QM_TEST_PLUGIN_DIR);
        // An ASSERT inside a lambda leaves just the lambda. It makes sure that there are plugins
        // to unload, without which the count of 0 below would prove nothing.
        ASSERT_FALSE(m_console.logic->GetPluginHost().GetPlugins().empty());
        m_console.app.GetConnections().Add(held);
        m_console.app.SetServerSocket(held);
        for (int i = 0; i < 2; ++i) {
            CSwitchboardSocket::Ptr socket = CSwitchboardSocket::Create();
            socket->SetOwnerWindow(m_console.frame.port);
            listed.push_back(socket);
            m_console.app.GetConnections().Add(socket);
        }
    });
    // Drops the test's own reference, which would otherwise keep the connection alive past the
    // destruction.
    held.reset();
    m_console.Run([&] {
        // Called directly, as there is no window to send it. The checks after it run in the same
        // Run, so all must be released by the time it returns.
        m_console.logic->OnDestroy();
        EXPECT_FALSE(m_console.app.GetServerSocket());
        EXPECT_TRUE(m_console.app.GetConnections().Listed().empty());
        EXPECT_EQ(m_console.logic->GetPluginHost().GetPlugins().size(), 0u);
    });
    EXPECT_TRUE(heldGone.expired());
    for (const auto& socket : listed) {
        EXPECT_TRUE(socket.expired());
    }
}

TEST(DialogHeaderLayout, HeightIsWhatTheContentNeedsAtLeast) {
    console::CDialogHeaderLayout layout;  // 32-pixel icons, 2-pixel edges
    // The argument is a minimum: the content needs 44, so 0 gives 44 and 45 gives 45.
    EXPECT_EQ(layout.HeaderHeight(0), 44);
    EXPECT_EQ(layout.HeaderHeight(45), 45);
    // Larger text needs more than the icon.
    layout.titleFontHeight = 30;
    // With a 30-pixel title the text decides: the sum is 57, well above the 44 that the icon
    // needs.
    EXPECT_EQ(layout.HeaderHeight(0), 13 + 30 + 2 + 2 + 10);
}

TEST(DialogHeaderLayout, IconTitleAndDescriptionFollowTheAlignment) {
    console::CDialogHeaderLayout layout;
    const console::HeaderRect client{0, 0, 400, 45};
    // The icon sits at the right edge: 400 less its own 32 and the margins of 5 and 10 puts its
    // left side at 353.
    EXPECT_EQ(layout.IconPosition(client), (console::HeaderPoint{400 - 32 - 5 - 10, 5}));
    EXPECT_EQ(layout.TitleRect(client), (console::HeaderRect{10, 5, 393, 20}));
    // The description starts at 20, where the title ends, and reaches down to the client's height
    // of 45. Its left side is 10 further in than the title's in the default alignment.
    EXPECT_EQ(layout.DescriptionRect(client), (console::HeaderRect{20, 20, 393, 45}));
    layout.alignment = console::HeaderAlignment::kCentre;
    EXPECT_EQ(layout.TitleRect(client), (console::HeaderRect{10, 5, 383, 20}));
    // Centred text loses that indent and starts at 10 like the title, and both end at 383 instead
    // of 393. Right alignment gives the same description rectangle.
    EXPECT_EQ(layout.DescriptionRect(client), (console::HeaderRect{10, 20, 383, 45}));
    layout.alignment = console::HeaderAlignment::kRight;
    EXPECT_EQ(layout.DescriptionRect(client), (console::HeaderRect{10, 20, 383, 45}));
}

}  // namespace
