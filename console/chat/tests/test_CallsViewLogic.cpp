// The open-chats view without its window: accepting and joining visitor chats, transfers,
// one-to-one agent chats, the tabs' captions, closing tabs and the chats' end, on chat pages
// whose logic is the real one over scripted sessions.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/MD5.h"
#include "common/StringUtil.h"
#include "console/chat/AgentsGroupChatLogic.h"
#include "console/chat/AppChatServices.h"
#include "console/chat/CallsViewLogic.h"
#include "console/chat/Rtf.h"
#include "console/chat/tests/ChatFakes.h"
#include "console/core/TextHelpers.h"

namespace {

using chat::CallsTabKind;
using chat::CCallsViewLogic;

// Runs the real open-chats logic, with real chat page logic on its pages, against recording fakes
// of the tabs, the services, the sessions and the clock. The fixture is also the page factory: an
// acceptance asks it for a page, the page opens a scripted session, and what the page tells its
// view comes back into the open-chats logic, which changes the tabs. Tests then compare tab
// captions, recorded calls and sent protocol lines. A visitor chat needs OnSessionSignedIn, or
// OnJoinAnswered for a join, before the tests feed it chat events. The second fixture puts the
// agents' group chat on top of the same view, with a clock of its own.
const std::string kChatKey = "~u1@SITEA";

// A chat page: the real logic, its slots and window recorded; what the window would tell the
// open-chats view goes to it.
class TestPage : public chat::IChatPage {
public:
    // Closes the loop from the page logic back to the open-chats view. The overrides that call
    // FakeView first leave a record for the test and then forward; the other two just forward. The
    // page reference is how the open-chats logic knows which tab is meant.
    class View : public chattest::FakeView {
    public:
        // Null until the TestPage constructor body sets it, and the overrides here dereference it
        // unchecked, so the page logic must not call them while it is being constructed.
        TestPage* page = nullptr;
        void SetChatEndedCaption() override {
            FakeView::SetChatEndedCaption();
            page->calls->SetChatEndedCaption(*page);
        }
        void NoteNewMessage() override {
            FakeView::NoteNewMessage();
            page->calls->NoteNewMessage(*page);
        }
        bool IsActiveChatPage() override { return page->calls->IsActive(*page); }
        void ShowTabPicture(bool highlighted) override {
            page->calls->SetTabImage(*page,
                                     highlighted ? chat::kTabImageFlash : chat::kTabImageChat);
        }
        // Removal runs while the page's own logic is still on the call stack. That works because
        // DestroyLater just sets a flag and the fixture keeps the object, so there is still a page
        // to return into.
        void RemovePage() override {
            FakeView::RemovePage();
            page->calls->RemoveChatPage(*page);
        }
    };

    // The logic receives references to window and view, so both must be declared before it:
    // members are built in declaration order, whatever the initializer list says. The one clock
    // object fills two service slots, so advancing it moves timers and time together.
    TestPage(bool agentChat, CCallsViewLogic* owner, chattest::FakeApp& application,
             chattest::ManualTimers& clock, chattest::FakeSessions& sessionFactory)
        : calls(owner),
          logic(agentChat,
                chat::ChatPageServices{window, view, application, clock, clock, sessionFactory}) {
        // The pointers back can be set only here, once the logic exists; the window and the view
        // were built before it.
        window.logic = &logic;
        view.page = this;
    }

    chat::CVisitorCallLogic& Logic() override { return logic; }
    CQMChatWindow& Slots() override { return window; }
    // The logic hears of its window only when there is one. With creates false the result is
    // false, and the open-chats view has to drop the page without opening a session.
    bool CreatePageWindow() override {
        created = creates;
        if (created) {
            logic.OnWindowCreated();
        }
        return created;
    }
    // Only marks the page. Tests can still read its records after it was closed, and the fixture's
    // timer hook uses the mark to stop ticking it.
    void DestroyLater() override { destroyed = true; }
    void RefreshSelectedPage() override { ++refreshes; }
    bool LoadVisitorHistory() override {
        ++historyLoads;
        return true;
    }
    void StartPictureThread(const std::string& agentId) override { pictureOf = agentId; }
    // Counts how often the page came to the front. Accepting a chat gives 1; leaving its tab and
    // coming back gives 2.
    void OnShown() override { ++shown; }
    // The answer decides whether the tab may close: false means the agent keeps the notes, and the
    // page has to stay.
    bool OfferToSaveNotes() override {
        ++notesOffers;
        return notesMayGo;
    }
    // console::IVisitorCallView.
    void ConnectSession(int port, const std::string& key) override {
        // The argument order is swapped: the interface takes port then key, the logic takes key
        // then port.
        logic.ConnectSession(key, port);
    }
    void Highlight() override {}
    void PointLeft() override {}
    void PointRight() override {}
    void OnTransfer() override { logic.OnTransfer(); }
    void PushPage(const std::optional<std::string>& address) override { logic.PushPage(address); }
    bool IsAgentChat() const override { return logic.IsAgentChat(); }

    // Not owned. It is the fixture's open-chats logic, which the page calls back into.
    CCallsViewLogic* calls;
    chattest::FakeWindow window;
    View view;
    chat::CVisitorCallLogic logic;
    // What CreatePageWindow will answer. The factory sets it right after construction, before the
    // open-chats logic gets the page and can ask for a window.
    bool creates = true;
    bool created = false;
    bool destroyed = false;
    int refreshes = 0;
    int historyLoads = 0;
    int shown = 0;
    int notesOffers = 0;
    bool notesMayGo = true;
    std::string pictureOf;
};

// Mirrors the tab control as two parallel lists, so an index means the same tab in captions, in
// images and in the logic. Insertions, removals and captions are checked through these lists; just
// the navigations and refreshes go to the recorder.
class FakeTabs : public chat::ICallsTabsView, public chattest::Recorder {
public:
    std::vector<std::string> captions;
    std::vector<int> images;
    // The last index the logic or a test selected, -1 before the first. Removing a tab does not
    // adjust it, so after a close it can name a different tab or none.
    int selected = -1;

    void InsertTab(size_t index, const chat::CallsTabItem& tab) override {
        // The cast gives the iterator arithmetic a signed offset. The index may equal the size,
        // which appends; anything larger is undefined, so the logic must insert within its own
        // list.
        captions.insert(captions.begin() + static_cast<long>(index), tab.caption);
        images.insert(images.begin() + static_cast<long>(index), tab.image);
    }
    void RemoveTab(size_t index) override {
        captions.erase(captions.begin() + static_cast<long>(index));
        images.erase(images.begin() + static_cast<long>(index));
    }
    void SetTabCaption(size_t index, const std::string& caption) override {
        // at() throws on an index with no tab, so a logic whose list has drifted from the control
        // fails the test instead of writing out of bounds.
        captions.at(index) = caption;
    }
    void SetTabImage(size_t index, int image) override { images.at(index) = image; }
    // Does not tell the logic anything. A test that plays the user's click must call OnTabSelected
    // itself as well.
    void SelectTab(size_t index) override { selected = static_cast<int>(index); }
    void NavigateKnowledgebase(size_t index) override {
        Record("NavigateKB(" + std::to_string(index) + ")");
    }
    void NavigateGroupPage() override { Record("NavigateGroup"); }
    // Empty in the plain fixture, where showing the group tab then has no further effect. The
    // group chat fixture points it at its own logic.
    std::function<void()> groupShown;
    void OnGroupChatShown() override {
        if (groupShown) {
            groupShown();
        }
    }
    void RefreshDetails() override { Record("RefreshDetails"); }
    void RefreshDetailsHistory() override { Record("RefreshDetailsHistory"); }
};

class FakeCallsServices : public chat::ICallsServices, public chattest::Recorder {
public:
    // Borrowed pointers by chat id, matched exactly. Whoever adds a visitor must keep it alive or
    // take the entry out again; an id that is not here is a visitor the console does not know.
    std::map<std::string, chat::CVisitor*> visitors;
    std::vector<std::string> departments;
    std::string serverAddress = "127.0.0.1:5258";
    bool answerYes = true;
    bool autoReconnecting = false;
    std::string groupUrl;
    std::string reportsUrl;
    std::vector<chat::IChatPage*> queue;

    bool HasMainWindow() override { return true; }
    chat::CVisitor* FindVisitorByChatId(const std::string& chatId) override {
        auto found = visitors.find(chatId);
        return found != visitors.end() ? found->second : nullptr;
    }
    void RemoveRequest(const std::string& chatId) override {
        Record("RemoveRequest(" + chatId + ")");
    }
    void SetWaitStart(const std::string& chatId) override {
        Record("SetWaitStart(" + chatId + ")");
    }
    void SelectVisitorRow(const std::string& key) override { Record("SelectRow(" + key + ")"); }
    bool IsOwnDepartment(const std::string& department) override {
        // Exact comparison. With the default empty list no department is the agent's own, yet a
        // visitor without a department still brings no question.
        return std::find(departments.begin(), departments.end(), department) != departments.end();
    }
    std::string GetAgentId() override { return "ALICE@SITEA"; }
    std::string GetOwnDisplayName() override { return "Alice"; }
    std::string GetDisplayNameForUid(const std::string& uid) override {
        // Just Bob has a name. The empty answer for other ids is what leads to the transfer
        // wording that names nobody.
        return uid == "BOB@SITEA" ? "Bob" : "";
    }
    std::string GetVisitorDisplayName(const std::string& uid) override {
        // Three kinds of visitor: one with a name, one whose name is a bare address, and one with
        // none. Tests rely on the last two both being presented as "Visitor", in the typing status
        // and in the tab caption.
        return uid == kChatKey ? "Zoe" : uid == "~u2@SITEA" ? "10.1.2.3" : "";
    }
    std::string GetServerAddress() override { return serverAddress; }
    void NotifyUser(chat::NotifyKind kind, const std::string& first,
                    const std::string& second) override {
        // The kind is recorded as its number, so an expectation such as "Notify(6,..." depends on
        // the order of the enum's values.
        Record("Notify(" + std::to_string(static_cast<int>(kind)) + "," + first + "," + second +
               ")");
    }
    void ShowMessageBox(const std::string& text, chat::BoxIcon) override {
        Record("Box(" + text + ")");
    }
    bool AskYesNo(const std::string& text) override {
        Record("Ask(" + text + ")");
        return answerYes;
    }
    void QueueForSessionAddress(chat::IChatPage& page) override { queue.push_back(&page); }
    void ForgetQueuedPage(chat::IChatPage& page) override {
        // Takes out every entry for the page and does nothing when it is not queued, so a page may
        // be forgotten whether or not it was waiting.
        queue.erase(std::remove(queue.begin(), queue.end(), &page), queue.end());
    }
    void RequestSessionAddress() override { Record("XFR RS"); }
    bool IsAutoReconnecting() override { return autoReconnecting; }
    std::string GetAgentGroupUrl() override { return groupUrl; }
    std::string GetAgentReportsUrl() override { return reportsUrl; }
};

class CallsView : public ::testing::Test, public chat::IChatPageFactory {
protected:
    CallsView() {
        app.agentId = "ALICE@SITEA";
        app.names["BOB@SITEA"] = "Bob";
        // The pages share one set of timers, so a fired id goes to each page not yet destroyed,
        // not just to the one that started it. The loop walks the list of made pages, so a timer
        // must not lead to a new page: growing the vector would invalidate the iteration.
        timers.fire = [this](int id) {
            for (auto& page : made) {
                if (!page->destroyed) {
                    page->logic.OnTimer(id);
                }
            }
        };
        // Puts in the three fixed tabs, at 0 to 2, before any test runs. The first chat tab
        // therefore has index 3, which the tests use directly.
        calls.BuildPages();
        zoe.m_strKey = u"K1";
        zoe.m_strDisplayName = u"Zoe";
        zoe.m_strChatId = qm::FromUtf8(kChatKey);
        // A state in which a plain acceptance goes through without a box; tests that need another
        // outcome overwrite it.
        zoe.m_nState = 8;
        services.visitors[kChatKey] = &zoe;
    }

    chat::IChatPage* NewPage(bool agentChat) override {
        // The fixture owns the pages and returns a bare pointer. It stays valid as the vector
        // grows, because only the owning pointers move and nothing is erased before the test ends.
        made.push_back(std::make_unique<TestPage>(agentChat, &calls, app, timers, sessions));
        made.back()->creates = pagesCreate;
        return made.back().get();
    }
    // Index by order of making, counting pages that were closed or never got a window. It is not a
    // tab index and differs from the position among the live pages.
    TestPage& Page(size_t index) { return *made.at(index); }
    // Counts what the open-chats logic still holds, unlike the list of made pages, which never
    // shrinks.
    size_t LivePages() const { return calls.ChatPages().size(); }

    chattest::FakeApp app;
    chattest::ManualTimers timers;
    chattest::FakeSessions sessions;
    FakeCallsServices services;
    FakeTabs tabs;
    std::vector<std::unique_ptr<TestPage>> made;
    bool pagesCreate = true;
    // Declared after the services, the tabs and the made pages, so it is built when they exist and
    // destroyed before them. Pages go after it, so their destruction must not call back into it.
    CCallsViewLogic calls{services, *this, tabs};
    chat::CVisitor zoe;
};

TEST_F(CallsView, TheFixedPages) {
    ASSERT_EQ(calls.Tabs().size(), 3u);
    EXPECT_EQ(tabs.captions, (std::vector<std::string>{"Selected Visitor Details",
                                                       "All Online Agents", "Knowledgebase"}));
    EXPECT_EQ(tabs.images, (std::vector<int>{0, 1, 8}));
    EXPECT_FALSE(calls.Tabs()[0].closable);
    EXPECT_FALSE(calls.Tabs()[1].closable);
    EXPECT_TRUE(calls.Tabs()[2].closable);
    EXPECT_EQ(calls.Tabs()[1].tooltip, "Messages from other agents");
    EXPECT_EQ(tabs.selected, 0);
    // The details tab is selected and is no chat page, so there is no active call view; callers
    // must expect null.
    EXPECT_EQ(calls.GetActiveCallView(), nullptr);
}

TEST_F(CallsView, AcceptingAVisitorChat) {
    calls.AcceptCall(kChatKey, {});
    ASSERT_EQ(made.size(), 1u);
    TestPage& page = Page(0);
    EXPECT_TRUE(page.created);
    EXPECT_EQ(page.logic.GetChatKey(), kChatKey);
    EXPECT_EQ(page.logic.GetChatterId(), kChatKey);
    EXPECT_EQ(page.logic.GetVisitorKey(), "K1");
    // The participant is held in lower case while the chat key keeps its own case. Comparing the
    // two directly would fail for "~u1@SITEA".
    EXPECT_EQ(page.logic.GetParticipants(), std::vector<std::string>{"~u1@sitea"});
    // The page's own session, at the port of the signed-in address; no XFR.
    ASSERT_EQ(sessions.logs.size(), 1u);
    EXPECT_EQ(sessions.Last().port, 5258);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the line is deliberately left open.
    EXPECT_EQ(sessions.Last().sent.front().rfind("USR 1 ALICE@SITEA " + kChatKey + " ", 0), 0u);
    EXPECT_FALSE(services.Has("XFR RS"));
    // The whole list is compared, so the order counts and a stray question or notice would fail
    // too.
    EXPECT_EQ(services.Calls(),
              (std::vector<std::string>{"RemoveRequest(" + kChatKey + ")", "SelectRow(K1)",
                                        "SetWaitStart(" + kChatKey + ")"}));
    EXPECT_EQ(tabs.captions.back(), "Zoe");
    EXPECT_EQ(tabs.images.back(), chat::kTabImageChat);
    EXPECT_EQ(tabs.selected, 3);
    EXPECT_EQ(calls.GetActiveCallView(), &page);
    // A second acceptance only selects the page.
    calls.SelectChatByKey("");
    EXPECT_EQ(tabs.selected, 0);
    calls.AcceptCall(kChatKey, {});
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(tabs.selected, 3);
}

TEST_F(CallsView, WhichVisitorsCanBeAccepted) {
    struct Case {
        int state;
        bool join;
        bool known;
        bool accepted;
        bool answeredBox;
    };
    // Columns are state, join, known, accepted, answered box. Without join, 8, 3, 7 and 14 are
    // accepted, 1 and 10 are refused silently, and 6 and 11 are refused with the box. Joining
    // lifts both kinds of refusal, as the rows for 6 and 1 show. In the last row the visitor is
    // not registered, so its state 6 is never seen and the chat is accepted.
    const std::vector<Case> cases = {
        {8, false, true, true, false},  {3, false, true, true, false},
        {7, false, true, true, false},  {14, false, true, true, false},
        {1, false, true, false, false}, {10, false, true, false, false},
        {6, false, true, false, true},  {11, false, true, false, true},
        {6, true, true, true, false},   {1, true, true, true, false},
        {6, false, false, true, false},
    };
    for (const Case& c : cases) {
        // The row number makes each key different, "~c0@SITEA" for the first. Accepted pages stay
        // open across rows, and a repeated key would only select the earlier page. The subtraction
        // needs c to be a reference into the vector, not a copy.
        const std::string key = "~c" + std::to_string(&c - cases.data()) + "@SITEA";
        chat::CVisitor visitor;
        visitor.m_strKey = u"KC";
        visitor.m_nState = c.state;
        if (c.known) {
            services.visitors[key] = &visitor;
        }
        services.Clear();
        // Pages from earlier rows are still live, so the row is judged by the difference.
        const size_t before = LivePages();
        chat::AcceptOptions options;
        options.join = c.join;
        calls.AcceptCall(key, options);
        EXPECT_EQ(LivePages() - before, c.accepted ? 1u : 0u) << c.state << c.join;
        EXPECT_EQ(services.Has(std::string("Box(") + chat::kAlreadyAnsweredText + ")"),
                  c.answeredBox)
            << c.state;
        // The request goes in every case, even when the acceptance stops.
        EXPECT_TRUE(services.Has("RemoveRequest(" + key + ")"));
        // The visitor is a local of this round, so its pointer must leave the map before the round
        // ends.
        services.visitors.erase(key);
    }
}

// The visitor's "Sales" is not among the agent's departments, so the acceptance asks first.
// Answering no stops it; the skip option takes the question away although the answer is still set
// to no.
TEST_F(CallsView, TheDepartmentQuestion) {
    zoe.m_strDepartment = u"Sales";
    services.departments = {"Support"};
    services.answerYes = false;
    calls.AcceptCall(kChatKey, {});
    EXPECT_TRUE(services.Has(std::string("Ask(") + chat::kOtherDepartmentQuestion + ")"));
    EXPECT_EQ(LivePages(), 0u);
    services.Clear();
    chat::AcceptOptions engaged;
    engaged.skipDepartmentCheck = true;
    engaged.firstMessage = "Can I help?";
    calls.AcceptCall(kChatKey, engaged);
    EXPECT_FALSE(services.Has(std::string("Ask(") + chat::kOtherDepartmentQuestion + ")"));
    ASSERT_EQ(LivePages(), 1u);
    // Index 0 also shows that the refused acceptance made no page: it stopped before asking the
    // factory. The first message appears under the agent's own name.
    EXPECT_TRUE(Page(0).window.Has("AddMessage(Alice,Can I help?)"));
}

// State 6 would bring the answered box in a plain acceptance, and the foreign department would
// bring the question. A transfer passes both, since another agent handed the chat over.
TEST_F(CallsView, ATransferRequestJoinsTheChatWhateverTheVisitorsState) {
    zoe.m_nState = 6;  // shown as chatting: the transfer is accepted anyway
    zoe.m_strDepartment = u"Sales";
    calls.OnTransferRequest(kChatKey, "BOB@SITEA", "K9");
    EXPECT_TRUE(
        services.Has("Notify(6,Transfer Notification,A call has been transferred from Bob)"));
    EXPECT_FALSE(services.Has(std::string("Ask(") + chat::kOtherDepartmentQuestion + ")"));
    ASSERT_EQ(LivePages(), 1u);
    TestPage& page = Page(0);
    EXPECT_EQ(page.logic.GetCallType(), chat::kCallTransfer);
    EXPECT_TRUE(page.logic.IsJoining());
    // The key comes from the transfer request, not from the known visitor, whose own key is K1.
    EXPECT_EQ(page.logic.GetVisitorKey(), "K9");
    EXPECT_TRUE(page.window.Has("System(Transferred from Bob)"));
    EXPECT_TRUE(calls.GetTransferKeys().empty());
    // A join answers with ANS where a new visitor chat opens with USR. The expected digest covers
    // the address without its port, directly followed by the agent id.
    const std::string ans = sessions.Last().sent.front();
    EXPECT_EQ(ans.rfind("ANS 1 ALICE@SITEA " + qm::SaltedMd5Hex("127.0.0.1ALICE@SITEA") + " " +
                            kChatKey + " SID ",
                        0),
              0u)
        << ans;
    // The join and the transfer's completion wait for the participants.
    EXPECT_EQ(page.logic.QueuedCount(), 3u);
    // Both steps come before the clock moves: the queued commands leave on the next retry, here
    // within 1000 ms, once the join is answered and the participant list has come.
    page.logic.OnJoinAnswered();
    page.logic.OnIro();
    timers.Advance(1000);  // the queue is tried again
    EXPECT_EQ(page.logic.QueuedCount(), 0u);
    EXPECT_EQ(sessions.Last().Frames().size(), 4u);
    // An agent without a name says only that a call came.
    calls.OnTransferRequest("~u7@SITEA", "NOBODY@SITEA", "K7");
    EXPECT_TRUE(services.Has("Notify(6,Transfer Notification,A call has been transferred)"));
    EXPECT_TRUE(Page(1).window.Has("System(Transferred)"));
}

// Both acceptances join, and the supervisor flag alone separates the two call types. The visitor
// is in state 6, which a plain acceptance would refuse.
TEST_F(CallsView, JoinsAsSupervisorAndConference) {
    zoe.m_nState = 6;
    chat::AcceptOptions supervise;
    supervise.join = true;
    supervise.supervisor = true;
    calls.AcceptCall(kChatKey, supervise);
    ASSERT_EQ(LivePages(), 1u);
    EXPECT_EQ(Page(0).logic.GetCallType(), chat::kCallSupervisor);
    EXPECT_TRUE(Page(0).window.Has(std::string("System(") + chat::kSupervisorJoinText + ")"));
    EXPECT_NE(sessions.Last().sent.front().find(" SID "), std::string::npos);
    chat::AcceptOptions conference;
    conference.join = true;
    calls.AcceptCall("~u3@SITEA", conference);
    EXPECT_EQ(Page(1).logic.GetCallType(), chat::kCallConference);
    EXPECT_EQ(tabs.captions.back(), "Visitor");  // the visitor is unknown
}

TEST_F(CallsView, APageThatCannotStartGoesAndTheChatCanBeAcceptedAgain) {
    // The window is made but the session cannot connect, so the half-started page has to be
    // undone: out of the list, its tab removed, marked for destruction. Each later attempt uses
    // the same key, so a page left behind would be selected instead of a new one being made.
    sessions.connects = false;
    calls.AcceptCall(kChatKey, {});
    EXPECT_EQ(LivePages(), 0u);
    EXPECT_TRUE(Page(0).destroyed);
    EXPECT_TRUE(services.Has(std::string("Box(") + chat::kConnectFailedText + ")"));
    EXPECT_EQ(tabs.captions.size(), 3u);
    // A window that cannot be made: no session is opened.
    sessions.connects = true;
    pagesCreate = false;
    calls.AcceptCall(kChatKey, {});
    EXPECT_EQ(LivePages(), 0u);
    // The one log is from the failed connection above; the attempt without a window added none.
    EXPECT_EQ(sessions.logs.size(), 1u);
    // Signed out: no address, no page.
    pagesCreate = true;
    services.serverAddress.clear();
    calls.AcceptCall(kChatKey, {});
    EXPECT_EQ(LivePages(), 0u);
    services.serverAddress = "host:5300";
    calls.AcceptCall(kChatKey, {});
    ASSERT_EQ(LivePages(), 1u);
    // The port follows the address of the moment, so an agent signed in elsewhere reaches the new
    // port without rebuilding the view.
    EXPECT_EQ(sessions.Last().port, 5300);
}

// Follows one caption through its forms: "Zoe", then "Zoe *" for unread text, "Zoe" again once
// looked at, and "(Zoe)" when ended. Each change has to be harmless when repeated, so neither a
// second star nor a second pair of brackets appears.
TEST_F(CallsView, UnreadAndEndedCaptions) {
    calls.AcceptCall(kChatKey, {});
    TestPage& page = Page(0);
    page.logic.OnSessionSignedIn();
    calls.SelectChatByKey("");  // another tab is shown
    const std::string text = console::Base64EncodeText("Hello");
    page.logic.OnChatText(kChatKey, text);
    EXPECT_EQ(tabs.captions[3], "Zoe *");
    EXPECT_TRUE(timers.Running(chat::kFlashTimer));
    // One tick of the flash timer; the first tick switches to the highlighted picture.
    timers.Advance(500);
    EXPECT_EQ(tabs.images[3], chat::kTabImageFlash);
    page.logic.OnChatText(kChatKey, text);
    EXPECT_EQ(tabs.captions[3], "Zoe *");  // marked once
    // Looking at it: the mark and the flash go.
    calls.SelectChatByKey(kChatKey);
    EXPECT_EQ(tabs.captions[3], "Zoe");
    EXPECT_FALSE(timers.Running(chat::kFlashTimer));
    EXPECT_EQ(tabs.images[3], chat::kTabImageChat);
    EXPECT_EQ(page.shown, 2);
    // A line while it is shown adds no mark.
    page.logic.OnChatText(kChatKey, text);
    EXPECT_EQ(tabs.captions[3], "Zoe");
    // Ended with an unread mark: the mark goes and the caption is wrapped, once.
    calls.SelectChatByKey("");
    // Puts the star back first, so the ended caption has to strip "Zoe *" to "Zoe" before wrapping
    // it. Otherwise the result would be "(Zoe *)".
    page.logic.OnChatText(kChatKey, text);
    calls.SetChatEndedCaption(page);
    EXPECT_EQ(tabs.captions[3], "(Zoe)");
    calls.SetChatEndedCaption(page);
    EXPECT_EQ(tabs.captions[3], "(Zoe)");
}

TEST_F(CallsView, ClosingTabs) {
    calls.AcceptCall(kChatKey, {});
    TestPage& page = Page(0);
    page.logic.OnSessionSignedIn();
    services.answerYes = false;
    // Close works on the active tab, here the chat just accepted. The question comes because its
    // session is live, and a no leaves page and session as they were.
    calls.OnTabClose();
    EXPECT_TRUE(services.Has(std::string("Ask(") + chat::kStillChattingQuestion + ")"));
    EXPECT_EQ(LivePages(), 1u);
    EXPECT_TRUE(page.logic.HasLiveSession());
    services.answerYes = true;
    calls.OnTabClose();
    // The disconnect is the last line sent, so the other side is told before the page goes.
    EXPECT_EQ(sessions.Last().sent.back(), "OUT DISCONNECT\r\n");
    EXPECT_EQ(LivePages(), 0u);
    EXPECT_TRUE(page.destroyed);
    EXPECT_EQ(tabs.captions.size(), 3u);
    // Gone with its tab: the same chat can be accepted again.
    calls.AcceptCall(kChatKey, {});
    EXPECT_EQ(LivePages(), 1u);
    // The fixed tabs that cannot be closed stay; the knowledge base can be closed.
    calls.SelectChatByKey("");
    calls.OnTabClose();
    EXPECT_EQ(tabs.captions[0], "Selected Visitor Details");
    // Plays the user's click in two halves: the control changes its selection, then the logic is
    // told. Without the second call the close would not be aimed at the knowledge base.
    tabs.SelectTab(2);
    calls.OnTabSelected(2);
    calls.OnTabClose();
    EXPECT_EQ(tabs.captions.size(), 3u);  // details, agents, Zoe
    // A shared article then opens a tab of its own, and the same article reuses it.
    calls.ShowKBArticle(0);
    EXPECT_EQ(tabs.captions.back(), "Article 0");
    calls.ShowKBArticle(0);
    EXPECT_EQ(tabs.captions.size(), 4u);
    // With details, agents and Zoe at 0 to 2, the article's tab is at 3. Showing it again
    // navigates the same tab a second time and leaves the count at 4.
    EXPECT_EQ(tabs.Count("NavigateKB(3)"), 2u);
}

TEST_F(CallsView, AVisitorChatsTwoCloses) {
    calls.AcceptCall(kChatKey, {});
    TestPage& page = Page(0);
    page.logic.OnSessionSignedIn();
    // Ending the chat and closing the page are separate steps. The first leaves the page open with
    // a bracketed caption so the agent can still read it; the second removes it.
    page.window.EndChat(true);  // the End Call command
    EXPECT_TRUE(page.view.Has("ShowFinished"));
    EXPECT_EQ(tabs.captions[3], "(Zoe)");
    EXPECT_EQ(LivePages(), 1u);
    page.logic.OnClose();  // "Close"
    EXPECT_EQ(LivePages(), 0u);
    EXPECT_EQ(tabs.captions.size(), 3u);
    EXPECT_TRUE(page.destroyed);
}

TEST_F(CallsView, TheEndOfChats) {
    calls.AcceptCall(kChatKey, {});
    chat::AcceptOptions join;
    join.join = true;
    calls.AcceptCall("~u2@SITEA", join);
    Page(0).logic.OnSessionSignedIn();
    Page(1).logic.OnJoinAnswered();
    // The visitor's chat ended: its page ends, the other stays.
    calls.OnVisitorChatEnded("");
    // The ended chat is found whatever the case of its key: "~U1@SITEA" still ends the page of
    // "~u1@SITEA". The empty key just before it must match nothing, or a page would end that
    // should not.
    calls.OnVisitorChatEnded(qm::ToUpper(kChatKey));
    EXPECT_TRUE(Page(0).view.Has("ShowFinished"));
    EXPECT_FALSE(Page(1).view.Has("ShowFinished"));
    // The visitor went offline: only live chats of the key end.
    EXPECT_TRUE(calls.EndChatsWithKey("~u2@SITEA"));
    EXPECT_TRUE(Page(1).view.Has("ShowFinished"));
    // Signing out while the console reconnects by itself ends nothing; otherwise every chat
    // with a key.
    calls.AcceptCall("~u3@SITEA", join);
    services.autoReconnecting = true;
    calls.EndOpenChats();
    EXPECT_FALSE(Page(2).view.Has("ShowFinished"));
    services.autoReconnecting = false;
    calls.EndOpenChats();
    EXPECT_TRUE(Page(2).view.Has("ShowFinished"));
}

TEST_F(CallsView, TypingAndHistory) {
    EXPECT_FALSE(calls.ShowTyping(kChatKey));
    calls.AcceptCall(kChatKey, {});
    chat::AcceptOptions join;
    join.join = true;
    calls.AcceptCall("~u2@SITEA", join);
    EXPECT_TRUE(calls.ShowTyping(kChatKey));
    EXPECT_TRUE(Page(0).window.Has("Status(Zoe is typing)"));
    EXPECT_TRUE(calls.ShowTyping("~u2@SITEA"));  // named by an address
    EXPECT_TRUE(Page(1).window.Has("Status(Visitor is typing)"));
    // Looked up by the visitor's key, not the chat key: K1 is the key of the visitor on the first
    // page. The details pane is told as well.
    calls.ShowVisitorHistory("K1");
    EXPECT_EQ(Page(0).historyLoads, 1);
    EXPECT_TRUE(tabs.Has("RefreshDetailsHistory"));
    // The visitor panes: the active page's information, and the details when they are shown.
    calls.RefreshVisitorPanes();
    EXPECT_EQ(Page(1).refreshes, 1);
    EXPECT_FALSE(tabs.Has("RefreshDetails"));
    calls.SelectChatByKey("");
    calls.RefreshVisitorPanes();
    EXPECT_TRUE(tabs.Has("RefreshDetails"));
}

TEST_F(CallsView, WhatTheAgentConnectionCarriesGoesToThePageOfItsKey) {
    calls.AcceptCall(kChatKey, {});
    Page(0).logic.OnSessionSignedIn();
    const std::string text = console::Base64EncodeText("Hello");
    // Unlike the end of a visitor's chat, forwarded text is not matched across case, so
    // "~U1@SITEA" finds no page.
    calls.ForwardChatText(qm::ToUpper(kChatKey), text);  // keys are matched exactly
    EXPECT_FALSE(Page(0).view.Has("Remote(,Zoe,Hello)"));
    app.visitorNames[kChatKey] = "Zoe";
    calls.ForwardChatText(kChatKey, text);
    EXPECT_TRUE(Page(0).view.Has("Remote(,Zoe,Hello)"));
    calls.ForwardBye("~nobody@SITEA");
    EXPECT_FALSE(Page(0).logic.IsChatEnded());
    calls.ForwardBye(kChatKey);
    EXPECT_TRUE(Page(0).logic.IsChatEnded());
    EXPECT_TRUE(Page(0).window.Has("System(The chat has ended)"));
}

TEST_F(CallsView, TheGroupPageReloadsOnlyTheReportPage) {
    tabs.SelectTab(1);
    calls.OnTabSelected(1);
    EXPECT_FALSE(tabs.Has("NavigateGroup"));
    // Before this both addresses are empty and therefore equal, and the page did not reload.
    // Equality alone is not enough; there must also be an address.
    services.groupUrl = services.reportsUrl = "http://host/quillmere/?t=arpts";
    calls.OnTabSelected(1);
    EXPECT_TRUE(tabs.Has("NavigateGroup"));
}

TEST_F(CallsView, OneToOneChatsWithAnotherAgent) {
    calls.OpenAgentChat("BOB@SITEA", "~aKEY");
    ASSERT_EQ(LivePages(), 1u);
    TestPage& mine = Page(0);
    EXPECT_TRUE(mine.logic.IsAgentChat());
    EXPECT_EQ(mine.pictureOf, "BOB@SITEA");
    EXPECT_EQ(mine.logic.GetChatterId(), "BOB@SITEA");
    EXPECT_EQ(mine.logic.GetChatKey(), "~aKEY");
    // The page waits here for a session address, so no session exists yet. The queue holds a bare
    // pointer, which closing the page has to take out again.
    EXPECT_EQ(services.queue, std::vector<chat::IChatPage*>{&mine});
    EXPECT_EQ(tabs.captions.back(), "Bob");
    EXPECT_EQ(tabs.images.back(), chat::kTabImageAgentChat);
    EXPECT_EQ(tabs.selected, 3);
    EXPECT_TRUE(sessions.logs.empty());  // the session waits for the XFR answer
    EXPECT_TRUE(calls.ActivateAgentChat("BOB@SITEA"));
    EXPECT_FALSE(services.Has("XFR RS"));  // not ended: nothing to ask for
    EXPECT_FALSE(calls.ActivateAgentChat("CAROL@SITEA"));

    // Bob rings for another chat while this one runs: the same session key joins nothing new.
    mine.ConnectSession(5258, "S1");
    // The fields are session key, port, mode and digest. The ANS line orders them differently:
    // digest, session key, mode, so S2 gives "D1 S2 V1".
    chat::RingDetails ring{"S1", 5258, "V1", "D1"};
    EXPECT_TRUE(calls.ResumeAgentChat("BOB@SITEA", "S1", ring));
    EXPECT_EQ(sessions.logs.size(), 1u);
    ring.sessionKey = "S2";
    // A different session key on a running chat opens a second session on the same page. The
    // repeated S1 before it left the count at 1.
    EXPECT_TRUE(calls.ResumeAgentChat("BOB@SITEA", "S2", ring));
    ASSERT_EQ(sessions.logs.size(), 2u);
    EXPECT_EQ(sessions.Last().sent.front().rfind("ANS 1 ALICE@SITEA D1 S2 V1 ", 0), 0u);
    EXPECT_TRUE(services.Has("Notify(1,Incoming Chat Request,Bob)"));
    // Ended, then rung again: the same page takes the chat up.
    mine.logic.OnBye("BOB@SITEA");
    EXPECT_EQ(tabs.captions[3], "(Bob)");
    ring.sessionKey = "S3";
    EXPECT_TRUE(calls.ResumeAgentChat("BOB@SITEA", "S3", ring));
    EXPECT_EQ(tabs.captions[3], "Bob");
    EXPECT_TRUE(mine.window.Has("System(You are currently chatting)"));
    EXPECT_EQ(sessions.logs.size(), 3u);
    // Ended, then asked for again by this agent: a new session address is asked for.
    mine.logic.OnBye("BOB@SITEA");
    // Emptied so that the single entry checked below can only come from this activation and not
    // from the opening of the chat.
    services.queue.clear();
    EXPECT_TRUE(calls.ActivateAgentChat("BOB@SITEA"));
    EXPECT_TRUE(services.Has("XFR RS"));
    EXPECT_EQ(services.queue.size(), 1u);
}

TEST_F(CallsView, AnIncomingAgentChatFlashesUnselected) {
    chat::RingDetails ring{"S9", 5300, "V1", "D9"};
    // False means there is no page for this agent to take the ring, and the caller then has to
    // accept the chat as a new one.
    EXPECT_FALSE(calls.ResumeAgentChat("BOB@SITEA", "S9", ring));
    calls.AcceptAgentChat("BOB@SITEA", "S9", ring);
    ASSERT_EQ(LivePages(), 1u);
    TestPage& page = Page(0);
    // The port comes from the ring, not from the signed-in address, whose port is 5258. As the
    // ring carries everything needed, the page is not queued for an address.
    EXPECT_EQ(sessions.Last().port, 5300);
    EXPECT_EQ(sessions.Last().sent.front().rfind("ANS 1 ALICE@SITEA D9 S9 V1 ", 0), 0u);
    EXPECT_EQ(tabs.captions.back(), "Bob");
    // A ring must not pull the agent away from the tab in use, so the new page stays in the
    // background and flashes even before a line has come.
    EXPECT_EQ(tabs.selected, 0);
    EXPECT_TRUE(timers.Running(chat::kFlashTimer));
    EXPECT_TRUE(services.queue.empty());
    // The agent chat's Close takes the page away at once; its notes are offered first.
    page.logic.OnClose();
    EXPECT_EQ(LivePages(), 0u);
}

TEST_F(CallsView, ClosingAnAgentChatTabKeepsNotesTheAgentKeeps) {
    calls.OpenAgentChat("BOB@SITEA", "~aKEY");
    Page(0).notesMayGo = false;
    calls.OnTabClose();
    EXPECT_EQ(Page(0).notesOffers, 1);
    EXPECT_EQ(LivePages(), 1u);
    Page(0).notesMayGo = true;
    calls.OnTabClose();
    EXPECT_EQ(LivePages(), 0u);
    // The chat never got its session, so its page was still queued. Closing must drop the entry,
    // or an address arriving later would go to a page that is gone.
    EXPECT_TRUE(services.queue.empty());
}

}  // namespace

// The core reaches the view through its port: the ring's address data read into the session's
// details, the acceptance's options carried over.
TEST_F(CallsView, TheCoresWaysInThroughThePort) {
    struct Ring {
        std::string data;
        int port;
        std::string mode;
        std::string digest;
    };
    // The data is port, mode and digest, split at spaces. A port that is no number, or is above
    // 65535 like 70000, becomes 0 while the other two fields are still read. Empty data gives 0
    // and empty texts.
    const std::vector<Ring> rings = {{"5300 V1 D9", 5300, "V1", "D9"},
                                     {"x V1 D9", 0, "V1", "D9"},
                                     {"70000 V1 D9", 0, "V1", "D9"},
                                     {"", 0, "", ""}};
    for (const Ring& r : rings) {
        const chat::RingDetails ring = chat::CCallsViewPort::ReadRing("S9", r.data);
        EXPECT_EQ(ring.sessionKey, "S9");
        EXPECT_EQ(ring.port, r.port) << r.data;
        EXPECT_EQ(ring.mode, r.mode) << r.data;
        EXPECT_EQ(ring.digest, r.digest) << r.data;
    }
    chat::CCallsViewPort port(calls);
    // The core's order of calls: look for an existing agent chat first, and accept a new one only
    // when that says no. After the acceptance the same question is answered with true.
    EXPECT_FALSE(port.FindAgentChat("BOB@SITEA", "S9", "5300 V1 D9"));
    port.AcceptAgentChat("Bob", "BOB@SITEA", "S9", "5300 V1 D9");
    ASSERT_EQ(LivePages(), 1u);
    EXPECT_EQ(sessions.Last().port, 5300);
    EXPECT_EQ(sessions.Last().sent.front().rfind("ANS 1 ALICE@SITEA D9 S9 V1 ", 0), 0u);
    EXPECT_EQ(tabs.captions.back(), "Bob");
    EXPECT_TRUE(port.FindAgentChat("BOB@SITEA", "S9", "5300 V1 D9"));

    zoe.m_strDepartment = u"Sales";
    services.departments = {"Support"};
    console::AcceptCallOptions engaged;
    engaged.skipDepartmentCheck = true;
    engaged.firstMessage = "Can I help?";
    port.AcceptCall(kChatKey, engaged);
    ASSERT_EQ(LivePages(), 2u);
    EXPECT_FALSE(services.Has(std::string("Ask(") + chat::kOtherDepartmentQuestion + ")"));
    EXPECT_TRUE(Page(1).window.Has("AddMessage(Alice,Can I help?)"));
    // The visitor chat was selected on acceptance, while the agent chat before it stayed in the
    // background.
    EXPECT_EQ(port.GetActiveCallView(), &Page(1));
    // A transfer is accepted at once; its key is used up by the acceptance.
    port.OnTransferRequest("~u9@SITEA", "BOB@SITEA", "K9");
    EXPECT_EQ(LivePages(), 3u);
    EXPECT_TRUE(port.GetTransferredChats().empty());
}

// --- The agents' group chat over the open-chats view.

namespace {

// Puts the recorded calls one to a line for failure messages, so a failed check shows what was
// recorded instead.
std::string Joined(const chattest::Recorder& recorder) {
    std::string text;
    for (const std::string& call : recorder.Calls()) {
        text += call + "\n";
    }
    return text;
}

// Records the text of a line without its formatting, so expectations stay readable while the raw
// RTF is checked where it is sent.
class GroupView : public chat::IAgentsGroupChatView, public chattest::Recorder {
public:
    void AppendRtf(const std::string& time, const std::string& sender,
                   const std::string& rtf) override {
        Record("Line(" + time + "," + sender + "," + chat::RtfToPlainText(rtf) + ")");
    }
    void ShowMessageBox(const std::string& text, chat::BoxIcon) override {
        Record("Box(" + text + ")");
    }
};

// The open-chats fixture with the group chat on top. The base is built first, so the view the
// group logic refers to already exists.
class GroupChat : public CallsView {
protected:
    GroupChat() {
        // Completes the path from the tab to the group: selecting the tab makes the open-chats
        // logic tell the tabs view, which calls this hook.
        tabs.groupShown = [this] { group.OnShown(); };
        groupTimers.fire = [this](int id) { group.OnTimer(id); };
    }
    static constexpr size_t kGroupTab = 1;

    GroupView view;
    // Separate from the pages' timers, so advancing the group's flash does not tick a chat page,
    // and equal timer ids cannot be confused.
    chattest::ManualTimers groupTimers;
    chat::CAgentsGroupChatLogic group{view, app, groupTimers, groupTimers, calls};
};

TEST_F(GroupChat, SendGoesOnlySignedInWithAnotherAgentOnlineAndText) {
    using Outcome = chat::CAgentsGroupChatLogic::SendOutcome;
    // The RTF is the same in every row, even where the plain text is empty, so emptiness is judged
    // by the text and not by the markup around it.
    const std::string rtf = "{\\rtf1\\ansi Hello\\par\r\n}";
    struct Case {
        bool signedIn;
        int others;
        std::string text;
        Outcome outcome;
        std::string box;
    } cases[] = {
        {false, 1, "Hello", Outcome::kNotSignedIn, "Box(You are not logged in)"},
        {false, 0, "Hello", Outcome::kNotSignedIn, "Box(You are not logged in)"},
        {true, 0, "Hello", Outcome::kNoOtherAgents, "Box(There are no other agents online)"},
        {true, 1, "", Outcome::kEmpty, ""},
        {true, 2, "Hello", Outcome::kSent, ""},
    };
    // The checks have an order: the second row is signed out and also has no other agents, and
    // being signed out is what gets reported.
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' signed in " + std::to_string(c.signedIn) + ", others " +
                     std::to_string(c.others));
        app.Clear();
        view.Clear();
        app.signedIn = c.signedIn;
        app.onlineAgents = c.others;
        EXPECT_EQ(group.OnSend(c.text, rtf), c.outcome);
        EXPECT_EQ(view.Has(c.box), !c.box.empty()) << Joined(view);
        const bool sent = c.outcome == Outcome::kSent;
        EXPECT_EQ(app.Has("GroupMessage(" + rtf + ")"), sent) << Joined(app);
        // The own line shows under the own name, only when it went.
        EXPECT_EQ(view.Has("Line(,Alice,Hello)"), sent) << Joined(view);
    }
}

TEST_F(GroupChat, AnotherAgentsLineShowsDecodedUnderItsNameWithTheTimeWhenAsked) {
    // Tests the reduction to plain text too. The font table's "Arial" does not show, the first
    // space after \b0 ends the control word and the second is text, and the closing paragraph mark
    // adds nothing, which leaves "Hi there".
    const std::string rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\b Hi\\b0  there\\par\r\n}";
    group.OnAgentMessage("BOB@SITEA", console::Base64EncodeText(rtf));
    EXPECT_TRUE(view.Has("Line(,Bob,Hi there)")) << Joined(view);
    app.timeStamps = true;
    app.timeFormat = "%H:%M:%S";
    view.Clear();
    group.OnAgentMessage("BOB@SITEA", console::Base64EncodeText(rtf));
    // The expected stamp is made from the same manual clock, which has not moved since the line
    // came, so the comparison does not depend on the real time.
    EXPECT_TRUE(view.Has("Line(" + console::FormatTimeStamp("%H:%M:%S", groupTimers.Now()) +
                         ",Bob,Hi there)"))
        << Joined(view);
    // A body that does not decode is an empty line.
    app.timeStamps = false;
    view.Clear();
    group.OnAgentMessage("BOB@SITEA", "%%%");
    EXPECT_TRUE(view.Has("Line(,Bob,)")) << Joined(view);
}

TEST_F(GroupChat, UnreadLinesMarkTheTabOnceAndFlashUntilItIsShown) {
    const std::string body = console::Base64EncodeText("{\\rtf1 x\\par}");
    group.OnAgentMessage("BOB@SITEA", body);
    group.OnAgentMessage("BOB@SITEA", body);
    EXPECT_EQ(tabs.captions[kGroupTab], "All Online Agents *");
    EXPECT_TRUE(groupTimers.Running(chat::CAgentsGroupChatLogic::kFlashTimer));
    groupTimers.Advance(500);
    EXPECT_EQ(tabs.images[kGroupTab], chat::kTabImageFlash);
    groupTimers.Advance(500);
    EXPECT_EQ(tabs.images[kGroupTab], chat::kTabImageChat);
    // A third tick, at 1500 ms, turns the highlight on again. The tab is then selected in
    // mid-flash, so the ordinary picture afterwards proves that it was put back.
    groupTimers.Advance(500);
    // Selecting the tab: the mark and the flash go.
    calls.OnTabSelected(static_cast<int>(kGroupTab));
    EXPECT_EQ(tabs.captions[kGroupTab], "All Online Agents");
    EXPECT_FALSE(group.IsFlashing());
    EXPECT_FALSE(groupTimers.Running(chat::CAgentsGroupChatLogic::kFlashTimer));
    EXPECT_EQ(tabs.images[kGroupTab], chat::kTabImageChat);
    // A line while it is shown adds no mark.
    group.OnAgentMessage("BOB@SITEA", body);
    EXPECT_EQ(tabs.captions[kGroupTab], "All Online Agents");
    EXPECT_FALSE(group.IsFlashing());
    // Sending stops a flash.
    calls.OnTabSelected(0);
    group.OnAgentMessage("BOB@SITEA", body);
    ASSERT_TRUE(group.IsFlashing());
    // The text is empty, so nothing can be sent. The flash stops all the same: the attempt already
    // shows that the agent is at the group chat.
    group.OnSend("", "");
    EXPECT_FALSE(group.IsFlashing());
}

TEST_F(GroupChat, VisitorChatsLinesLeavingAndTypingGoToThePageOfTheirKey) {
    calls.AcceptCall(kChatKey, {});
    Page(0).logic.OnSessionSignedIn();
    app.visitorNames[kChatKey] = "Zoe";
    const std::string text = console::Base64EncodeText("Hello");
    // No page has this key, so the text is dropped and does not land on the open page of another
    // visitor.
    group.ForwardChatText("~other@SITEA", text);
    EXPECT_FALSE(Page(0).view.Has("Remote(,Zoe,Hello)"));
    group.ForwardChatText(kChatKey, text);
    EXPECT_TRUE(Page(0).view.Has("Remote(,Zoe,Hello)")) << Joined(Page(0).view);
    group.OnTyping(kChatKey);
    EXPECT_TRUE(Page(0).window.Has("Status(Zoe is typing)")) << Joined(Page(0).window);
    group.ForwardBye(kChatKey);
    EXPECT_TRUE(Page(0).logic.IsChatEnded());
    // Nothing of it reached the group's own transcript.
    EXPECT_TRUE(view.Calls().empty()) << Joined(view);
}

}  // namespace
