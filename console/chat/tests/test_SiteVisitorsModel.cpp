// The live visitor list's model: records and rows kept from the server's notices, the row ids,
// the stale-visitor poll, chat requests and their end, and the order in which a visitor's
// request and record go.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/chat/tests/ChatFakes.h"
#include "console/chat/tests/VisitorListFakes.h"
#include "console/core/TextHelpers.h"

namespace {

using chat::CSiteVisitorsModel;

constexpr time_t kNow = 1767225600;

using FakeServices = chattest::FakeVisitorListServices;

// Counts how often the list's panes are told to show the selected visitor again.
struct SelectionCountingView : chat::IVisitorListView {
    void OnRowsChanged() override {}
    void UpdateTabCaption() override {}
    void OnSelectedVisitorChanged() override { ++changes; }
    int changes = 0;
};

class SiteVisitors : public ::testing::Test {
protected:
    static CProtocolMessage Info(const std::string& key, const std::string& pageMap,
                                 const std::map<std::string, std::string>& headers = {}) {
        return chattest::VisitorInfoMessage(key, pageMap, headers);
    }
    void Visitor(const std::string& key, const std::string& pageMap = "URL=http%3A%2F%2Fshop%2F",
                 const std::map<std::string, std::string>& headers = {}) {
        CProtocolMessage message = Info(key, pageMap, headers);
        model.OnVisitorInfo(message);
    }
    void Request(const std::string& chatId, const std::string& key, bool silent = false) {
        model.OnNewChatRequest(qm::FromUtf8(chatId), qm::FromUtf8(key), u"Zoe", false, silent,
                               std::nullopt, std::string("http://shop/chat"), std::nullopt);
    }
    const chat::VisitorRow& RowOf(const std::string& key) {
        const int index = model.FindRowByKey(qm::FromUtf8(key));
        EXPECT_GE(index, 0) << key;
        return model.Row(static_cast<size_t>(index < 0 ? 0 : index));
    }
    chat::CVisitor& Record(const std::string& key) {
        chat::CVisitor* visitor = model.FindVisitor(qm::FromUtf8(key));
        EXPECT_NE(visitor, nullptr) << key;
        return *visitor;
    }

    FakeServices services;
    CSiteVisitorsModel model{services};
};

TEST_F(SiteVisitors, StateTexts) {
    const std::vector<std::string> texts = {"Browsing",
                                            "Browsing",
                                            "Invited",
                                            "Chat Invitation Sent",
                                            "Invitation Declined",
                                            "Invited",
                                            "Chatting",
                                            "Chat Opened",
                                            "Requesting Chat",
                                            "Chat Refused by Agent",
                                            "Chat Ended",
                                            "Chatting",
                                            "Chatting",
                                            "",
                                            "Chat Opened",
                                            ""};
    for (size_t code = 0; code < texts.size(); ++code) {
        EXPECT_EQ(CSiteVisitorsModel::VisitorStateText(static_cast<int>(code)), texts[code])
            << code;
    }
    EXPECT_STREQ(CSiteVisitorsModel::VisitorStateText(-1), "");
}

TEST_F(SiteVisitors, ANewVisitorGetsItsRowAlertAndCount) {
    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fa&TITLE=Shoes&REMOTE_ADDR=10.0.0.1",
            {{"DisplayName", "  Ann  "}, {"State", "1"}, {"Agents", "BOB@SITEA,,CAROL@SITEA"}});
    ASSERT_EQ(model.RowCount(), 1u);
    const chat::VisitorRow& row = RowOf("K1");
    EXPECT_EQ(row.id, 1u);
    EXPECT_EQ(row.text[chat::kColVisitor], "Ann");
    EXPECT_EQ(row.text[chat::kColPageTitle], "Shoes");
    EXPECT_EQ(row.text[chat::kColCurrentPage], "http://shop/a");
    EXPECT_EQ(row.text[chat::kColStatus], "Browsing");
    EXPECT_EQ(row.text[chat::kColAgents], "Bob, Carol");
    EXPECT_TRUE(services.Has("Notify(3,Shoes,Ann)"));
    EXPECT_EQ(services.countToday, 1);  // -1 (not arrived yet) first became 0
    EXPECT_EQ(model.GetVisitorIPAddress(u"K1"), "10.0.0.1");
    // A second notice of the same visitor is no new visitor.
    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fa&TITLE=Shoes", {{"DisplayName", "Ann"}});
    EXPECT_EQ(services.countToday, 1);
    EXPECT_EQ(model.RowCount(), 1u);
    // Without a title the alert names the visitor and says what it is.
    Visitor("K2", "REMOTE_ADDR=10.0.0.2");
    EXPECT_TRUE(services.Has("Notify(3,10.0.0.2,New site visitor)"));
}

TEST_F(SiteVisitors, MegabyteFieldsAreCutWhereTheyEnterNeverInsideACharacter) {
    // "\xc3\xa9" (e acute) is two bytes: the bound of an odd byte count falls inside one.
    std::string wide = "a";
    for (int i = 0; i < 200000; ++i) {
        wide += "\xc3\xa9";
    }
    std::string cut = "a";
    for (size_t i = 0; i < (console::kMaxShownName - 1) / 2; ++i) {
        cut += "\xc3\xa9";
    }
    Visitor("K1", "URL=http%3A%2F%2Fshop%2F" + std::string(4 * 1024 * 1024, 'p'),
            {{"DisplayName", wide}});
    EXPECT_EQ(RowOf("K1").text[chat::kColVisitor], cut);
    EXPECT_EQ(qm::ToUtf8(Record("K1").m_strDisplayName), cut);
    EXPECT_EQ(RowOf("K1").text[chat::kColCurrentPage].size(), console::kMaxShownPage);
    const std::u16string query = u"sid=K2&REMOTE_ADDR=10.0.0.3&url=http://shop/" +
                                 std::u16string(100000, u'q') + u"&Title=" +
                                 std::u16string(100000, u'T') + u"&qmv!ID=7";
    model.OnVisitorTrack(&query);
    EXPECT_EQ(RowOf("K2").text[chat::kColCurrentPage].size(), console::kMaxShownPage);
    EXPECT_EQ(RowOf("K2").text[chat::kColPageTitle].size(), console::kMaxShownPage);
    model.OnNewChatRequest(u"~U9@DEMO", u"K3", std::u16string(1024 * 1024, u'z'), false, false,
                           std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(qm::ToUtf8(Record("K3").m_strDisplayName).size(), console::kMaxShownName);
}

TEST_F(SiteVisitors, DisplayNameFallbacks) {
    struct Case {
        std::string displayName;
        std::string pageMap;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "REMOTE_HOST=&REMOTE_ADDR=10.0.0.1", ""},
        {"", "REMOTE_ADDR=10.0.0.1", "10.0.0.1"},
        {"", "REMOTE_HOST=host.example&REMOTE_ADDR=10.0.0.1", "host.example"},
        {"", "URL=x", "Visitor"},
        {"Ann", "REMOTE_ADDR=10.0.0.1", "Ann"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string key = "K" + std::to_string(++n);
        Visitor(key, c.pageMap, {{"DisplayName", c.displayName}});
        EXPECT_EQ(qm::ToUtf8(Record(key).m_strDisplayName), c.expected) << c.pageMap;
    }
}

TEST_F(SiteVisitors, ArrivalTimeFromTheSecondsOnSiteAndOnPage) {
    Visitor("K1", "URL=a", {{"Site-Seconds", "120"}, {"Page-Seconds", "300"}});
    EXPECT_EQ(Record("K1").m_timeArrival, kNow - 300);
    EXPECT_EQ(Record("K1").GetLastPage()->time, kNow - 300);
    Visitor("K2", "URL=a", {{"Site-Seconds", "0"}, {"Page-Seconds", "300"}});
    EXPECT_EQ(Record("K2").m_timeArrival, kNow);
    Visitor("K3", "URL=a", {{"Site-Seconds", "x"}});
    EXPECT_EQ(Record("K3").m_timeArrival, kNow);
}

TEST_F(SiteVisitors, PagesAreRecordedOnceAndTheVisitedOnesComeFirst) {
    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fc&QMVPID=p3&TITLE=C",
            {{"VisitedPages", "100=http%3A%2F%2Fshop%2Fa&&200=&300=http%3A%2F%2Fshop%2Fb"}});
    auto* pages = Record("K1").m_pPages.get();
    ASSERT_EQ(pages->size(), 2u);  // the last visited page is reused for the current one
    EXPECT_EQ(qm::ToUtf8((*pages)[0]->url), "http://shop/a");
    EXPECT_EQ((*pages)[0]->time, 100);
    EXPECT_EQ(qm::ToUtf8((*pages)[1]->url), "http://shop/c");
    EXPECT_EQ(qm::ToUtf8((*pages)[1]->title), "C");
    // The same page-view id, or the same address in another case, adds nothing.
    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fd&QMVPID=p3");
    Visitor("K1", "URL=HTTP%3A%2F%2FSHOP%2FC&QMVPID=p4");
    EXPECT_EQ(pages->size(), 2u);
    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fd&QMVPID=p5&TITLE=D");
    EXPECT_EQ(pages->size(), 3u);
    EXPECT_EQ(RowOf("K1").text[chat::kColCurrentPage], "http://shop/d");
    EXPECT_EQ(model.GetCurrentPageUrl("K1", true), "http://shop/d");
}

TEST_F(SiteVisitors, RowIdsWrapAndSkipThoseStillInUse) {
    // The first row keeps id 1 while 20000 others come and go.
    Visitor("keep");
    for (int i = 2; i <= 20000; ++i) {
        const std::string key = "V" + std::to_string(i);
        Visitor(key);
        ASSERT_EQ(RowOf(key).id, static_cast<uint32_t>(i));
        model.RemoveVisitor(qm::FromUtf8(key));
    }
    // Id 1 is still "keep"'s: the next visitor gets 2, not a second 1.
    Visitor("next");
    EXPECT_EQ(RowOf("next").id, 2u);
    EXPECT_EQ(RowOf("keep").id, 1u);
    EXPECT_EQ(model.FindRowByKey(u"keep"), 0);
    // Cleared lists keep counting.
    model.ClearAll();
    Visitor("after");
    EXPECT_EQ(RowOf("after").id, 3u);
}

TEST_F(SiteVisitors, AChatRequestAndItsRepetition) {
    Visitor("K1", "URL=a", {{"State", "1"}});
    services.Clear();
    Request("~u1@SITEA", "K1");
    chat::CVisitor& visitor = Record("K1");
    EXPECT_EQ(visitor.m_nState, 8);
    EXPECT_EQ(qm::ToUtf8(visitor.m_strChatId), "~u1@SITEA");
    EXPECT_EQ(visitor.m_timeWaitStart, kNow);
    EXPECT_TRUE(visitor.m_bAwaitingResponse);
    EXPECT_EQ(RowOf("K1").text[chat::kColStatus], "Requesting Chat");
    EXPECT_EQ(RowOf("K1").text[chat::kColVisitor], "Zoe");
    EXPECT_EQ(RowOf("K1").image[chat::kColIcon], chat::kChatImage);
    EXPECT_EQ(services.Calls(),
              (std::vector<std::string>{"Notify(1,Incoming Chat Request,Zoe)", "AddRequest(K1)"}));
    EXPECT_TRUE(model.IsOwnChat("~u1@SITEA"));
    EXPECT_EQ(model.FindVisitorByChatId("~U1@sitea"), &visitor);
    services.Clear();
    Request("~u1@SITEA", "K1");
    EXPECT_TRUE(services.Calls().empty());
    // A request of a visitor the list does not know makes its record and row, without a new
    // visitor's alert or count, and asks for its information.
    Request("~u2@SITEA", "K2", true);
    EXPECT_EQ(services.Calls(), (std::vector<std::string>{"Info(K2)", "AddRequest(K2)"}));
    EXPECT_EQ(RowOf("K2").text[chat::kColCurrentPage], "http://shop/chat");
    EXPECT_EQ(services.countToday, 1);
}

TEST_F(SiteVisitors, AnAgentsAnswerEndsTheWaitOnlyWhenItNamesAgents) {
    Request("~u1@SITEA", "K1");
    Visitor("K1", "URL=a", {{"State", "6"}});
    EXPECT_TRUE(Record("K1").m_bAwaitingResponse);
    model.SetVisitorState(u"K1", 8, std::nullopt);
    Visitor("K1", "URL=a", {{"State", "6"}, {"Agents", "BOB@SITEA"}});
    EXPECT_FALSE(Record("K1").m_bAwaitingResponse);
    EXPECT_EQ(RowOf("K1").text[chat::kColStatus], "Chatting");
}

TEST_F(SiteVisitors, ARequestAnOlderStateTookOffComesBackWhileTheVisitorIsStillAsking) {
    Request("~u1@SITEA", "K1");
    // Her browsing state, sent before her request, comes after it; then her requesting state.
    Visitor("K1", "URL=a", {{"State", "1"}});
    EXPECT_TRUE(services.Has("RemoveRequest(~u1@SITEA)"));
    services.Clear();
    Visitor("K1", "URL=a", {{"State", "8"}});
    EXPECT_TRUE(services.Has("AddRequest(K1)"));
    // Once her chat is open here, a late requesting state lists nothing.
    services.openChats["~u1@SITEA"] = true;
    services.Clear();
    model.SetVisitorState(u"K1", 8, std::nullopt);
    EXPECT_FALSE(services.Has("AddRequest(K1)"));
    // Nor does it for a visitor whose request never came.
    Visitor("K2", "URL=b", {{"State", "1"}});
    services.Clear();
    model.SetVisitorState(u"K2", 8, std::nullopt);
    EXPECT_FALSE(services.Has("AddRequest(K2)"));
}

TEST_F(SiteVisitors, StatusNotices) {
    model.OnVisitorStatus(u"K9", false);
    EXPECT_TRUE(services.Calls().empty());
    model.OnVisitorStatus(u"K9", true);
    EXPECT_EQ(services.Calls(), std::vector<std::string>{"Info(K9,all)"});
    Visitor("K1");
    services.now += 10;
    model.OnVisitorStatus(u"K1", true);
    EXPECT_EQ(Record("K1").m_timeLastSeen, kNow + 10);
    model.OnVisitorStatus(u"K1", false);
    EXPECT_EQ(model.FindVisitor(u"K1"), nullptr);
    EXPECT_EQ(model.RowCount(), 0u);
}

TEST_F(SiteVisitors, ALeavingVisitorsRequestsGoWhileItsRecordIsStillThere) {
    Request("~u1@SITEA", "K1");
    services.openChats["~u1@SITEA"] = true;
    bool recordThere = false;
    services.onRemoveRequests = [&](const std::u16string& key) {
        recordThere = model.FindVisitor(key) != nullptr;
    };
    // The chat-ended routine clears the record's chat id before the visitor goes: its request
    // still goes, by the visitor.
    Record("K1").m_strChatId.clear();
    services.Clear();
    model.RemoveVisitor(u"K1");
    EXPECT_TRUE(recordThere);
    EXPECT_TRUE(services.Has("RemoveRequestsOf(K1)"));
    EXPECT_EQ(model.FindVisitor(u"K1"), nullptr);
    EXPECT_EQ(model.FindVisitorByChatId("~u1@SITEA"), nullptr);
    EXPECT_EQ(model.RowCount(), 0u);
    // With its chat id the open chat ends too.
    Request("~u2@SITEA", "K2");
    services.openChats["~u2@SITEA"] = true;
    services.Clear();
    model.RemoveVisitor(u"K2");
    EXPECT_EQ(services.Calls(),
              (std::vector<std::string>{"RemoveRequest(~u2@SITEA)", "RemoveRequestsOf(K2)",
                                        "EndChats(~u2@SITEA)"}));
}

TEST_F(SiteVisitors, AnEndedChatLeavesTheVisitorWithChatEnded) {
    Request("~u1@SITEA", "K1");
    services.Clear();
    model.OnChatEnded("~u1@SITEA");
    EXPECT_EQ(Record("K1").m_nState, 10);
    EXPECT_TRUE(Record("K1").m_listChatIds.empty());
    EXPECT_FALSE(model.IsOwnChat("~u1@SITEA"));
    EXPECT_TRUE(services.Has("Forget(~u1@SITEA)"));
    EXPECT_TRUE(services.Has("RemoveRequest(~u1@SITEA)"));
    EXPECT_EQ(RowOf("K1").text[chat::kColStatus], "Chat Ended");
    // A second request of the same chat is taken again.
    services.Clear();
    Request("~u1@SITEA", "K1");
    EXPECT_TRUE(services.Has("AddRequest(K1)"));
}

TEST_F(SiteVisitors, TheSelectedVisitorsPanelSeesItsChatEnd) {
    SelectionCountingView view;
    model.SetView(&view);
    Visitor("K1");
    Request("~u1@SITEA", "K1");
    model.SetVisitorState(u"K1", 6, std::nullopt);
    model.Select(static_cast<size_t>(model.FindRowByKey(u"K1")));
    view.changes = 0;
    model.OnChatEnded("~u1@SITEA");
    EXPECT_EQ(Record("K1").m_nState, 10);
    EXPECT_EQ(view.changes, 1);
    model.SetView(nullptr);
}

TEST_F(SiteVisitors, TheStaleVisitorPoll) {
    Visitor("K1");
    Request("~u2@SITEA", "K2");
    services.timeout = 45;
    services.now += 46;
    for (int tick = 1; tick < 60; ++tick) {
        model.UpdateTimes();
    }
    EXPECT_TRUE(services.sent.empty());
    model.UpdateTimes();  // the 60th tick polls
    ASSERT_EQ(services.sent.size(), 2u);
    std::map<std::string, CProtocolMessage> byKey;
    for (CProtocolMessage& message : services.sent) {
        byKey[message.GetHeader("VisitorKey")] = message;
    }
    CProtocolMessage& poll = byKey["K2"];
    EXPECT_EQ(poll.GetTarget(), "SVR");
    EXPECT_EQ(poll.GetHeader("Content-Type"), "application/x-IsVisitorOnline");
    EXPECT_EQ(poll.GetHeader("UID"), "ALICE@SITEA");
    EXPECT_EQ(poll.GetHeader("ChatterID"), "~u2@SITEA");
    EXPECT_EQ(poll.GetHeader("Timeout"), "45");
    // Still silent: asked again at the next poll, not before.
    services.sent.clear();
    for (int tick = 0; tick < 59; ++tick) {
        model.UpdateTimes();
    }
    EXPECT_TRUE(services.sent.empty());
    model.UpdateTimes();
    EXPECT_EQ(services.sent.size(), 2u);
    // Seen again: not asked.
    services.sent.clear();
    model.OnVisitorStatus(u"K1", true);
    model.OnVisitorStatus(u"K2", true);
    for (int tick = 0; tick < 60; ++tick) {
        model.UpdateTimes();
    }
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(SiteVisitors, TimeColumnsAndTheWait) {
    Visitor("K1", "URL=a", {{"Page-Seconds", "5"}, {"Site-Seconds", "65"}});
    Request("~u1@SITEA", "K1");
    services.now += 25 * 3600;
    services.Clear();
    model.UpdateTimes();
    // Hours within a day: 25 hours show as 01.
    EXPECT_EQ(RowOf("K1").text[chat::kColWaitTime], "01:00:00");
    EXPECT_EQ(RowOf("K1").text[chat::kColTimeOnSite], "01:01:05");
    EXPECT_EQ(RowOf("K1").text[chat::kColTimeOnPage], "01:00:05");
    EXPECT_TRUE(services.Has("Wait(K1,01:00:00)"));
    // Answered: no wait shown; a visitor that never waited shows none either.
    model.ClearAwaitingResponse("~u1@SITEA");
    model.UpdateTimes();
    EXPECT_EQ(RowOf("K1").text[chat::kColWaitTime], "");
    model.NoteVisitorMessage("~u1@SITEA", services.now - 7);
    model.UpdateTimes();
    EXPECT_EQ(RowOf("K1").text[chat::kColWaitTime], "00:00:07");
    Record("K1").m_timeWaitStart = chat::CVisitor::NotSetTime();
    model.UpdateTimes();
    EXPECT_EQ(RowOf("K1").text[chat::kColWaitTime], "");
}

TEST_F(SiteVisitors, ClearAllRemovesTheRequestsBeforeTheRecords) {
    Request("~u1@SITEA", "K1");
    services.Clear();
    model.ClearAll();
    EXPECT_EQ(services.Calls().front(), "ClearRequests");
    EXPECT_EQ(model.VisitorCount(), 0u);
    EXPECT_EQ(model.RowCount(), 0u);
    EXPECT_FALSE(model.IsOwnChat("~u1@SITEA"));
    EXPECT_EQ(model.GetVisitorName(u"K1"), "Visitor");
}

TEST_F(SiteVisitors, ANewVisitorNoticeAsksOnlyWhenSomethingChanged) {
    model.OnNewVisitor(u"K1", u"s1");
    EXPECT_EQ(services.Calls(), std::vector<std::string>{"Info(K1,all)"});
    Visitor("K1", "URL=a", {{"StateKey", "s1"}});
    services.Clear();
    model.OnNewVisitor(u"K1", u"s1");  // its own state key: nothing to ask
    model.OnNewVisitor(u"K1", u"s1");
    model.OnNewVisitor(u"K1", u"s2");
    model.OnNewVisitor(u"K1", u"s2");  // seen already
    EXPECT_EQ(services.Calls(), std::vector<std::string>{"Info(K1)"});
}

TEST_F(SiteVisitors, APageViewReportedAsAQuery) {
    model.OnVisitorTrack(nullptr);
    const std::u16string query =
        u"sid=K1&qmvVID=&REMOTE_ADDR=10.0.0.3&url=http://shop/a&Page=a&Title=A&qmv!ID=7&"
        u"PageSeconds=4";
    model.OnVisitorTrack(&query);
    chat::CVisitor& visitor = Record("K1");
    EXPECT_EQ(qm::ToUtf8(visitor.m_strDisplayName), "10.0.0.3");
    EXPECT_EQ(visitor.m_nState, 1);
    EXPECT_EQ(visitor.m_timeArrival, kNow - 4);
    // A new visitor's row shows its page's address; a known one's the query's page text.
    EXPECT_EQ(RowOf("K1").text[chat::kColCurrentPage], "http://shop/a");
    EXPECT_EQ(RowOf("K1").text[chat::kColPageTitle], "A");
    EXPECT_EQ(services.countToday, 1);
    model.OnVisitorTrack(&query);  // the same page view
    EXPECT_EQ(visitor.m_pPages->size(), 1u);
    const std::u16string next = u"sid=K1&url=http://shop/b&Page=b&Title=B&qmv!ID=8";
    model.OnVisitorTrack(&next);
    EXPECT_EQ(visitor.m_pPages->size(), 2u);
    EXPECT_EQ(RowOf("K1").text[chat::kColCurrentPage], "b");
    EXPECT_EQ(services.countToday, 1);
}

// --- The list as the console's visitor list: what the commands and the dispatcher ask of it.

TEST_F(SiteVisitors, ARequestIsToldOnceAlsoWhenTheVisitorsDetailsNamedTheChatFirst) {
    const std::string told = "Notify(" +
                             std::to_string(static_cast<int>(chat::NotifyKind::kIncomingChat)) +
                             ",Incoming Chat Request,Zoe)";
    // The details asked for on the visitor's first page already carry the chat opened since.
    Visitor("K1", "URL=a", {{"Chat-Key", "~U1@DEMO"}, {"State", "8"}});
    ASSERT_NE(model.FindVisitorByChatId("~U1@DEMO"), nullptr);
    Request("~U1@DEMO", "K1");
    Request("~U1@DEMO", "K1");
    EXPECT_EQ(services.Count(told), 1u);
    EXPECT_EQ(model.FindVisitorByChatId("~u1@demo"), model.FindVisitor(u"K1"));
    EXPECT_EQ(model.GetRowCount(), 1);
    EXPECT_EQ(RowOf("K1").text[chat::kColStatus], "Requesting Chat");
    // A request of a visitor the list has not seen adds it.
    Request("~U2@DEMO", "K2");
    EXPECT_EQ(model.GetRowCount(), 2);
    EXPECT_EQ(services.Count(told), 2u);
}

TEST_F(SiteVisitors, AStatusNoticeAsksAboutAnOnlineStrangerAndRemovesAKnownVisitorGoneOffline) {
    console::ISiteVisitorsDlg& list = model;
    Visitor("K1");
    services.Clear();
    list.OnVisitorStatus(u"K2", false);  // a stranger gone: nothing to ask
    list.OnVisitorStatus(u"K2", true);
    list.OnVisitorStatus(u"K1", true);
    EXPECT_EQ(services.Calls(), std::vector<std::string>{"Info(K2,all)"});
    EXPECT_EQ(list.GetRowCount(), 1);
    list.OnVisitorStatus(u"K1", false);
    EXPECT_EQ(list.GetRowCount(), 0);
    EXPECT_EQ(list.FindVisitor(u"K1"), nullptr);
}

TEST_F(SiteVisitors, TheSelectionStaysWithItsVisitorAndAnswersTheCommands) {
    console::ISiteVisitorsDlg& list = model;
    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fa&REMOTE_ADDR=10.0.0.7&REMOTE_HOST=pc7.example",
            {{"State", "1"}});
    const std::u16string entered = u"sid=K1&url=http://shop/b&Referrer=http://find/?q=tea";
    model.OnVisitorTrack(&entered);
    Visitor("K2", "URL=a", {{"State", "1"}});
    Request("~U2@DEMO", "K2");
    Visitor("K3", "URL=a", {{"State", "6"}, {"Chat-Key", "~U3@DEMO"}});
    Visitor("K4", "URL=a", {{"State", "6"}, {"Chat-Key", "~U4@DEMO"}});
    services.openChats["~U4@DEMO"] = true;
    struct Query {
        std::string key;
        bool invitable;
        bool ownChat;
        bool requesting;
    };
    for (const Query& q : {Query{"K1", true, false, false}, Query{"K2", false, true, true},
                           Query{"K3", false, false, false}, Query{"K4", false, false, false}}) {
        model.Select(static_cast<size_t>(model.FindRowByKey(qm::FromUtf8(q.key))));
        EXPECT_EQ(list.GetSelectedVisitorKey(), q.key);
        EXPECT_EQ(list.IsInvitableSelected(), q.invitable) << q.key;
        EXPECT_EQ(list.IsOwnChatSelected(), q.ownChat) << q.key;
        EXPECT_EQ(list.IsRequestingChatSelected(), q.requesting) << q.key;
    }
    // The external tools' variables.
    model.Select(0);
    EXPECT_EQ(list.GetSelectedIPAddress(), "10.0.0.7");
    EXPECT_EQ(list.GetSelectedHostName(), "pc7.example");
    EXPECT_EQ(list.GetSelectedReferrer(), "");  // the first page came without one
    EXPECT_EQ(list.GetSelectedChatId(), "");

    // Next Response: the visitor waiting for an answer, and its chat tab.
    services.Clear();
    list.SelectNextResponse();
    EXPECT_EQ(list.GetSelectedChatId(), "~U2@DEMO");
    EXPECT_TRUE(services.Has("SelectChat(~U2@DEMO)"));
    // A visitor before it goes: the selection moves up with its visitor.
    list.RemoveVisitor(u"K1");
    EXPECT_EQ(model.SelectedRow(), std::optional<size_t>(0));
    // The selected one goes: no selection, and nobody waits any more.
    list.RemoveVisitor(u"K2");
    EXPECT_EQ(model.SelectedRow(), std::nullopt);
    EXPECT_EQ(list.GetSelectedVisitorKey(), "");
    EXPECT_FALSE(list.IsInvitableSelected());
    list.SelectNextResponse();
    EXPECT_TRUE(services.Has("Information(No visitors are waiting for a response)"));
}

}  // namespace

// A double click accepts the row's chat; a visitor that left while its request was listed
// leaves no row, and a row without a chat accepts nothing.
TEST_F(SiteVisitors, ADoubleClickAcceptsTheRowsChatOnly) {
    Request("~u1@SITEA", "K1");
    Visitor("K2");
    services.Clear();
    model.AcceptChatAt(static_cast<size_t>(model.FindRowByKey(u"K2")));
    model.AcceptChatAt(model.RowCount());
    EXPECT_TRUE(services.Calls().empty());
    model.AcceptChatAt(static_cast<size_t>(model.FindRowByKey(u"K1")));
    EXPECT_EQ(services.Calls(), std::vector<std::string>{"Accept(~u1@SITEA)"});
    model.RemoveVisitor(u"K1");
    services.Clear();
    for (size_t row = 0; row < model.RowCount(); ++row) {
        model.AcceptChatAt(row);
    }
    EXPECT_TRUE(services.Calls().empty());
}

namespace {

// The panes around the list follow the selected visitor: they let her go with her row, come to
// the one Next Response chooses, and a chat tab of a visitor without a row leaves the choice.
TEST_F(SiteVisitors, ThePanesFollowTheSelectedVisitorAndLetHerGo) {
    SelectionCountingView view;
    model.SetView(&view);
    Visitor("K1", "URL=a", {{"State", "1"}});
    Visitor("K2", "URL=a", {{"State", "1"}});
    Request("~U2@DEMO", "K2");
    model.SelectVisitorRow(u"K1");
    ASSERT_EQ(model.GetSelectedVisitorKey(), "K1");

    // Next Response: K2 is chosen, and her tab (or the details page) shows her.
    services.Clear();
    view.changes = 0;
    model.SelectNextResponse();
    EXPECT_EQ(model.GetSelectedVisitorKey(), "K2");
    EXPECT_EQ(services.Calls(), (std::vector<std::string>{"SelectChat(~U2@DEMO)", "RefreshPanes"}));
    EXPECT_GE(view.changes, 1);

    // A chat tab of a visitor the list does not show, or of none: the choice stays.
    for (const std::u16string& key : {std::u16string(u"K9"), std::u16string()}) {
        model.SelectVisitorRow(key);
        EXPECT_EQ(model.GetSelectedVisitorKey(), "K2");
    }

    // Another visitor goes: nothing to show again. The chosen one goes: the panes let her go.
    services.Clear();
    view.changes = 0;
    model.RemoveVisitor(u"K1");
    EXPECT_FALSE(services.Has("RefreshPanes"));
    EXPECT_EQ(view.changes, 0);
    model.RemoveVisitor(u"K2");
    EXPECT_EQ(model.GetSelectedVisitorKey(), "");
    EXPECT_TRUE(services.Has("RefreshPanes"));
    EXPECT_EQ(view.changes, 1);
    model.SetView(nullptr);
}

}  // namespace
