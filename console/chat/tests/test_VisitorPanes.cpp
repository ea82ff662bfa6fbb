// The visitor panes' rules without their windows: counted captions, kept column widths, the
// task panels, the incoming-calls and agents rows, the site path, the visitor information table
// and the details view's pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "console/chat/VisitorPanes.h"
#include "console/chat/tests/VisitorListFakes.h"

namespace {

using chat::CSiteVisitorsModel;

// Feeds visitor messages to one CSiteVisitorsModel and checks what the pane functions and models
// derive from it, so no window is needed. Visitor adds a record, Select chooses it by key, and
// Record gives direct access for states that no message here produces. The pane code is then
// called and its result compared as text, task panels through Describe. Every test gets a fresh
// fixture, so model and services start anew, and inside a test the steps build on each other: a
// visitor must be added before it is selected or changed.
class VisitorPanes : public ::testing::Test {
protected:
    // The expected captions are clock times, such as "12:00:00 AM" for time 0, so the zone is
    // fixed to UTC before any test runs. tzset makes the C library take up the changed variable;
    // without the pair, results would depend on the machine's zone.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // The page map is a URL-encoded query string (URL, TITLE, REFERRER, REMOTE_ADDR), while the
    // state, chat key and display name travel as headers. A reserved character inside a value must
    // be percent-encoded, or it would split the map.
    void Visitor(const std::string& key, const std::string& pageMap,
                 const std::map<std::string, std::string>& headers = {}) {
        CProtocolMessage message = chattest::VisitorInfoMessage(key, pageMap, headers);
        model.OnVisitorInfo(message);
    }
    void Select(const std::string& key) {
        const int row = model.FindRowByKey(qm::FromUtf8(key));
        // The row is signed so that a missing key can be told from row 0, and it is checked before
        // the cast to size_t. A failed ASSERT leaves only this helper: the calling test goes on
        // with the earlier selection.
        ASSERT_GE(row, 0) << key;
        model.Select(static_cast<size_t>(row));
    }
    // The key must already be in the model, because the lookup result is dereferenced directly.
    // The reference is to the model's own record, so a change made through it is seen by the next
    // panel or table built.
    chat::CVisitor& Record(const std::string& key) { return *model.FindVisitor(qm::FromUtf8(key)); }
    // Each group as "id:caption|item|item", an item as its text with its id, image and marks.
    static std::vector<std::string> Describe(const chat::TaskPanelContent& groups) {
        std::vector<std::string> out;
        for (const chat::TaskGroup& group : groups) {
            std::string line = std::to_string(group.id) + ":" + group.caption;
            for (const chat::TaskItem& item : group.items) {
                line += "|";
                // Id 0 marks an item without a command, such as a plain text line, and is left
                // out: "Red" rather than "0=Red".
                if (item.id != 0) {
                    line += std::to_string(item.id) + "=";
                }
                line += item.text;
                // The image number is written for links only, so an image set on a plain item
                // would not show up in a comparison.
                if (item.link) {
                    line += "@" + std::to_string(item.image);
                }
                if (item.bold) {
                    line += "*";
                }
            }
            out.push_back(line + (group.special ? " (special)" : ""));
        }
        return out;
    }

    // Must stay declared before the model: members are initialised in this order, and the model's
    // initialiser takes the services.
    chattest::FakeVisitorListServices services;
    CSiteVisitorsModel model{services};
};

TEST_F(VisitorPanes, CountedCaptionsAndTheTabsTheyBelongTo) {
    EXPECT_EQ(chat::CountedCaption("Visitors", 0), "Visitors");
    EXPECT_EQ(chat::CountedCaption("Visitors", 3), "Visitors (3)");
    EXPECT_EQ(chat::CountedCaption("Incoming Calls", 12), "Incoming Calls (12)");
    struct Case {
        const char* caption;
        const char* word;
        bool belongs;
    };
    // A caption belongs to a word when it holds the whole word, in any case, with or without a
    // count after it. The shorter "Incoming" and "Agent" fail, so a partial match is not enough.
    for (const Case& c :
         {Case{"Incoming Calls (12)", "Incoming Calls", true},
          Case{"INCOMING CALLS", "Incoming Calls", true}, Case{"Incoming", "Incoming Calls", false},
          Case{"visitors (3)", "Visitors", true}, Case{"Agents", "Agents", true},
          Case{"Agent", "Agents", false}}) {
        EXPECT_EQ(chat::IsCaptionOf(c.caption, c.word), c.belongs) << c.caption;
    }
}

TEST_F(VisitorPanes, ColumnWidthsAreKeptInTheirExactFormAndReadOverTheDefaults) {
    const std::vector<int> defaults = {23, 20, 90, 90, 105, 85, 140, 140, 80, 80, 100};
    // The stored form ends with a comma after the last width too; the parsing cases below use the
    // same form.
    EXPECT_EQ(chat::FormatColumnWidths(defaults), "23,20,90,90,105,85,140,140,80,80,100,");
    struct Case {
        const char* stored;
        std::vector<int> widths;
    };
    // A stored width replaces the default at its own position. In "23,20,0,50,x," the 0 leaves the
    // default 90, 50 is taken for the fourth column, and "x" leaves 105. A 0 in first place
    // discards the whole string, so 200 in "0,20,200," is not used. Of thirteen stored widths only
    // the first eleven count, as there are eleven columns.
    for (const Case& c : {
             Case{"", defaults},
             Case{"23,20,200,", {23, 20, 200, 90, 105, 85, 140, 140, 80, 80, 100}},
             Case{"23,20,0,50,x,", {23, 20, 90, 50, 105, 85, 140, 140, 80, 80, 100}},
             Case{"0,20,200,", defaults},
             Case{"30,1,2,3,4,5,6,7,8,9,10,11,12,", {30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
         }) {
        EXPECT_EQ(chat::ParseColumnWidths(c.stored, defaults), c.widths) << c.stored;
    }
    // A plain byte comparison would put "Banana" first, since capitals have lower codes than small
    // letters; the negative result shows that case is ignored.
    EXPECT_LT(chat::CompareCellsNoCase("apple", "Banana"), 0);
    EXPECT_EQ(chat::CompareCellsNoCase("ABC", "abc"), 0);
}

TEST_F(VisitorPanes, PageTextFromAnAddress) {
    // The page text is the path without its leading slash and without the query. Where that would
    // leave nothing, or where the text is no address, the input comes back whole, so a row is not
    // left blank.
    for (const auto& [address, text] : std::vector<std::pair<std::string, std::string>>{
             {"http://shop.example/shoes/red.html?x=1", "shoes/red.html"},
             {"http://shop.example/", "http://shop.example/"},
             {"http://shop.example", "http://shop.example"},
             {"not an address", "not an address"},
         }) {
        EXPECT_EQ(chat::PageTextFromUrl(address), text) << address;
    }
}

TEST_F(VisitorPanes, TheVisitorTaskPanelFollowsTheSelectionAndTheState) {
    // Builds the panel anew from the current selection at each call, so the same lambda serves
    // every step below. The second argument is the kind kept from before, and the open chats are
    // looked up only when the panel asks for them.
    auto panel = [&](bool available = true, int stored = 0) {
        return chat::BuildVisitorTaskPanel(model, available, stored, [&](const std::string& id) {
            return services.openChats[id];
        });
    };
    // Nothing selected: the notice of the agent's status.
    EXPECT_EQ(panel().kind, 6);
    EXPECT_EQ(
        Describe(panel().groups),
        std::vector<std::string>{"114:Visitor Tasks|123=A visitor is not currently selected@0"});
    // With no visitor selected, the agent's availability alone decides between kind 6 and kind 7.
    EXPECT_EQ(panel(false).kind, 7);
    EXPECT_EQ(Describe(panel(false).groups),
              std::vector<std::string>{"114:Visitor Tasks|124=New calls will not be accepted "
                                       "because your status is not set to 'Available'@0"});

    // The referrer is encoded twice on purpose: "%2B" first becomes "+", giving "?q=red+shoes",
    // and the keyword step then turns the "+" into a space, giving "red shoes".
    Visitor("K1",
            "URL=http%3A%2F%2Fshop%2Fshoes%2Fred&TITLE=Red&REFERRER=http%3A%2F%2Ffind.example%2F%"
            "3Fq%3Dred%2Bshoes&REMOTE_ADDR=10.0.0.1",
            {{"State", "1"}, {"DisplayName", "Zoe"}});
    // A second page is put straight into the record with a fixed time and no title. 3600 seconds
    // shows as "01:00:00 AM", and with the title empty the path shows "cart", taken from the
    // address without its query.
    Record("K1").m_pPages->push_back(std::make_unique<chat::tagVISITORTRACKING>(
        chat::tagVISITORTRACKING{u"http://shop/cart?id=3", u"", u"", 3600, u""}));
    // Pins the first page's time as well, so that its caption is exactly "12:00:00 AM".
    Record("K1").m_pPages->front()->time = 0;
    Select("K1");
    const chat::VisitorTaskPanel invitable = panel();
    EXPECT_EQ(invitable.kind, 1);
    // Only scheme and host are kept for the site link, and only when search words were found; the
    // next visitor's referrer has none and leaves this field empty.
    EXPECT_EQ(invitable.referrerSite, "http://find.example");
    EXPECT_EQ(Describe(invitable.groups),
              (std::vector<std::string>{
                  "114:Visitor Tasks|115=Invite visitor to chat@0|116=Open a chat window@3",
                  "120:Keywords|red shoes*| |146=http://find.example@2",
                  "117:Details|Zoe*|147=Status: Browsing",
                  "127:Site Path|12:00:00 AM*|Red|01:00:00 AM*|cart",
              }));

    // A referrer without search words shows itself in the details.
    Visitor("K2", "URL=a&REFERRER=http%3A%2F%2Fblog.example%2Fpost.html", {{"State", "8"}});
    Select("K2");
    const chat::VisitorTaskPanel requesting = panel();
    // State 8 gives the accepting kind. This visitor sent no display name, so the details fall
    // back to "Visitor".
    EXPECT_EQ(requesting.kind, 2);
    EXPECT_EQ(requesting.referrerSite, "");
    EXPECT_EQ(Describe(requesting.groups)[0], "114:Visitor Tasks|129=Accept chat request@3");
    EXPECT_EQ(Describe(requesting.groups)[1],
              "117:Details|Visitor*|147=Status: Requesting Chat|Referrer:|"
              "http://blog.example/post.html");

    // Chatting with another agent, or here.
    Visitor("K3", "URL=a", {{"State", "6"}, {"Chat-Key", "~U3@DEMO"}});
    Select("K3");
    EXPECT_EQ(panel().kind, 8);
    EXPECT_EQ(Describe(panel().groups)[0],
              "114:Visitor Tasks|136=Monitor the call@0|135=Join the call@3");
    // Only the set of open chats changes here; state 6 and the chat key stay. That alone turns the
    // monitor and join links of kind 8 into the single link of kind 5.
    services.openChats["~U3@DEMO"] = true;
    EXPECT_EQ(panel().kind, 5);
    EXPECT_EQ(Describe(panel().groups)[0],
              "114:Visitor Tasks|134=The visitor is currently chatting@3");
    // The kind the panel is rebuilt by knows nothing of open chats: 8 never replaces 5.
    EXPECT_EQ(chat::ComputeVisitorTaskKind(model, true), 8);
    EXPECT_FALSE(chat::VisitorTaskKindChanged(8, 5));
    // The first argument is the newly computed kind and the second the one on show. The exception
    // for 8 over 5 works in one direction only: without it, a computed 8 would replace the panel
    // of a chat open here.
    EXPECT_TRUE(chat::VisitorTaskKindChanged(5, 8));
    EXPECT_TRUE(chat::VisitorTaskKindChanged(1, 6));

    // A state without a kind of its own keeps the stored one.
    Visitor("K4", "URL=a", {{"State", "13"}});
    Select("K4");
    // State 13 computes to 0, which stands for "no kind of its own", so the stored 2 passed in
    // decides the panel.
    EXPECT_EQ(panel(true, 2).kind, 2);
    EXPECT_EQ(chat::ComputeVisitorTaskKind(model, true), 0);
}

TEST_F(VisitorPanes, TheContextMenuEndsWithTheVisitorToolsInTitleOrder) {
    // Writes a menu on one line, with "-" for an entry whose command is 0, which is a separator,
    // so order and grouping are compared together.
    auto texts = [](const std::vector<chat::MenuEntry>& menu) {
        std::string out;
        for (const chat::MenuEntry& entry : menu) {
            out += (entry.command == 0 ? std::string("-")
                                       : std::to_string(entry.command) + " " + entry.text) +
                   ";";
        }
        return out;
    };
    EXPECT_EQ(texts(chat::BuildVisitorContextMenu(false, {})),
              "32860 Invite Visitor to Chat;32861 Open a Chat Window;-;32907 Block Visitor...;-;"
              "32788 Next Response;");
    // The tools are ordered by title and keep their own command numbers, so 33002 comes before
    // 33001. They also bring a separator of their own, which the menu without tools above does not
    // have.
    EXPECT_EQ(texts(chat::BuildVisitorContextMenu(true, {{33001, "beta"}, {33002, "Alpha"}})),
              "32782 Accept Call;32783 Reject Call;-;32785 Transfer;-;32905 Push Page...;32786 "
              "Push Current Page;32787 Send Current Page as Link...;-;32788 Next Response;-;"
              "33002 Alpha;33001 beta;");
}

TEST_F(VisitorPanes, IncomingCallsAreListedOnceByVisitorAndGoWithTheirChat) {
    // The calls model is built over the visitors model and takes each row's title, page and chat
    // id from the visitor's record. A visitor therefore has to be known before a request is added.
    chat::CSiteCallsModel calls(model);
    int changes = 0;
    calls.SetOnChanged([&] { ++changes; });
    EXPECT_EQ(calls.Caption(), "Incoming Calls");
    EXPECT_EQ(Describe(calls.TaskPanel()),
              std::vector<std::string>{
                  "130:Incoming Call Tasks|133=There are no incoming calls@0 (special)"});
    // The second argument of AddRequest sets the row's highlight, and key[1] == '2' gives it to K2
    // alone, so the row check below can tell it from its neighbours.
    for (const char* key : {"K1", "K2", "K3"}) {
        Visitor(key, std::string("URL=http%3A%2F%2Fshop%2F") + key + "&TITLE=T" + key,
                {{"State", "8"}, {"Chat-Key", std::string("~") + key + "@DEMO"}});
        calls.AddRequest(qm::FromUtf8(key), key[1] == '2');
    }
    calls.AddRequest(u"K1", false);  // listed once
    calls.AddRequest(u"NOBODY", false);
    // Five requests were added, but the repeated K1 and the unknown NOBODY make no rows.
    EXPECT_EQ(calls.RowCount(), 3u);
    EXPECT_EQ(calls.Caption(), "Incoming Calls (3)");
    EXPECT_EQ(calls.RowAt(1).text[chat::CSiteCallsModel::kColTitle], "TK2");
    EXPECT_EQ(calls.RowAt(1).text[chat::CSiteCallsModel::kColPage], "http://shop/K2");
    EXPECT_TRUE(calls.RowAt(1).highlight);
    // The panel has three forms: no calls, calls with none chosen, and a chosen call. Only the
    // last offers "Accept call".
    EXPECT_EQ(Describe(calls.TaskPanel()),
              std::vector<std::string>{
                  "130:Incoming Call Tasks|132=Please select an incoming call@0 (special)"});
    calls.Select(2);
    EXPECT_EQ(calls.GetSelectedChatId(), "~K3@DEMO");
    EXPECT_EQ(Describe(calls.TaskPanel()),
              std::vector<std::string>{"130:Incoming Call Tasks|131=Accept call@3 (special)"});
    // The index is signed, and one outside the rows on either side gives an empty chat id instead
    // of an error.
    EXPECT_EQ(calls.GetChatIdAt(-1), "");
    EXPECT_EQ(calls.GetChatIdAt(7), "");

    calls.SetWaitTime(u"K1", "00:00:05");
    EXPECT_EQ(calls.RowAt(0).text[chat::CSiteCallsModel::kColWait], "00:00:05");
    // By chat id (case not minded), by visitor, and an unknown one changes nothing.
    calls.RemoveRequest("~k1@demo");
    calls.RemoveRequestsOfVisitor(u"K2");
    // Taken after the two removals that do change the list, so the comparison below covers only
    // the unknown chat id: a removal that finds nothing must not notify.
    const int before = changes;
    calls.RemoveRequest("~NOBODY@DEMO");
    EXPECT_EQ(changes, before);
    EXPECT_EQ(calls.RowCount(), 1u);
    EXPECT_EQ(calls.GetSelectedChatId(), "~K3@DEMO");  // the choice stays with its visitor
    // A visitor that leaves while waiting leaves no row behind, even with its chat id gone.
    Record("K3").m_strChatId.clear();
    calls.RemoveRequestsOfVisitor(u"K3");
    EXPECT_EQ(calls.Caption(), "Incoming Calls");
    EXPECT_EQ(calls.GetChatIdAt(0), "");
}

// The chosen request stays with its visitor while rows before it go, and goes with its own
// row: "Accept call" never falls to the visitor who moved into its place.
TEST_F(VisitorPanes, TheChosenRequestStaysWithItsVisitorAndGoesWithHerRow) {
    struct Case {
        const char* chosen;
        const char* gone;
        std::string selectedChatId;  // after the row went
    };
    // Rows start as K1, K2, K3. The cases remove a row before the chosen one, the chosen one
    // itself, a row before the last one, and a row after the chosen one. A selection kept as a
    // bare index would go wrong in the first three: with K2 chosen at 1 and K1 gone, index 1 would
    // point at K3.
    for (const Case& c : {Case{"K2", "K1", "~K2@DEMO"}, Case{"K1", "K1", ""},
                          Case{"K3", "K2", "~K3@DEMO"}, Case{"K1", "K3", "~K1@DEMO"}}) {
        // A new calls model for each case starts with no rows and no choice, while the visitors
        // stay in the shared model.
        chat::CSiteCallsModel calls(model);
        for (const char* key : {"K1", "K2", "K3"}) {
            Visitor(key, "URL=a", {{"State", "8"}, {"Chat-Key", std::string("~") + key + "@DEMO"}});
            calls.AddRequest(qm::FromUtf8(key), false);
        }
        calls.Select(static_cast<size_t>(calls.FindRow(qm::FromUtf8(c.chosen))));
        calls.RemoveRequestsOfVisitor(qm::FromUtf8(c.gone));
        EXPECT_EQ(calls.GetSelectedChatId(), c.selectedChatId) << c.chosen << " " << c.gone;
        // An empty chat id could also come from a chosen visitor without a chat, so the selection
        // itself is checked to be gone.
        EXPECT_EQ(calls.Selected().has_value(), !c.selectedChatId.empty());
        // A new request in the gone one's place is not chosen by itself.
        calls.AddRequest(qm::FromUtf8(c.gone), false);
        EXPECT_EQ(calls.GetSelectedChatId(), c.selectedChatId) << c.chosen << " " << c.gone;
    }
    // The agents' choice goes the same way, by agent id.
    chat::CSiteAgentsModel agents;
    for (const char* id : {"A@DEMO", "B@DEMO", "C@DEMO"}) {
        agents.AddAgent(id, id, console::EOnlineStatus::kAvailable);
    }
    // Row 1 is B. Removing A moves B to row 0 with the choice still on it; removing B clears the
    // choice, and adding B again under the same id does not bring it back.
    agents.Select(1);
    agents.RemoveAgent("a@demo");
    EXPECT_EQ(agents.GetSelectedAgentId(), "B@DEMO");
    agents.RemoveAgent("b@demo");
    agents.AddAgent("B@DEMO", "B", console::EOnlineStatus::kAvailable);
    EXPECT_EQ(agents.GetSelectedAgentId(), "");
    EXPECT_FALSE(agents.Selected().has_value());
}

TEST_F(VisitorPanes, AgentsAreMatchedWithoutCase) {
    chat::CSiteAgentsModel agents;
    EXPECT_EQ(Describe(agents.TaskPanel()),
              std::vector<std::string>{
                  "118:Agent Tasks|126=There are no other agents online@1 (special)"});
    agents.AddAgent("bob@demo", "Bob", console::EOnlineStatus::kAvailable);
    agents.AddAgent("CAROL@DEMO", "Carol", console::EOnlineStatus::kAvailable);
    // The id is stored in capitals whatever form it arrived in, so code that shows or compares a
    // row's id must expect "BOB@DEMO".
    EXPECT_EQ(agents.RowAt(0).agentId, "BOB@DEMO");
    EXPECT_EQ(agents.Caption(), "Agents (2)");
    agents.SetAgentStatus("Bob@Demo", console::EOnlineStatus::kAway);
    EXPECT_EQ(agents.RowAt(0).status, console::EOnlineStatus::kAway);
    EXPECT_EQ(Describe(agents.TaskPanel()),
              std::vector<std::string>{"118:Agent Tasks|125=An agent is not selected@1 (special)"});
    agents.Select(1);
    EXPECT_EQ(agents.GetSelectedAgentId(), "CAROL@DEMO");
    EXPECT_EQ(Describe(agents.TaskPanel()),
              std::vector<std::string>{"118:Agent Tasks|119=Chat with agent@4 (special)"});
    agents.RemoveAgent("bob@demo");
    EXPECT_EQ(agents.GetSelectedAgentId(), "CAROL@DEMO");  // the selection moves with its row
    agents.RemoveAgent("carol@demo");
    EXPECT_EQ(agents.Caption(), "Agents");
    EXPECT_EQ(agents.GetSelectedAgentId(), "");
}

TEST_F(VisitorPanes, TheSitePathShowsTheNewestPageFirst) {
    // A visitor without a page list is allowed and gives no rows.
    EXPECT_TRUE(chat::BuildSitePathRows(nullptr, "").empty());
    std::vector<std::unique_ptr<chat::tagVISITORTRACKING>> pages;
    for (const char16_t* page : {u"A", u"B", u"C"}) {
        // The time is 13 hours and 5 seconds after midnight, so "%#I" must give the hour as "1"
        // without a leading zero.
        pages.push_back(std::make_unique<chat::tagVISITORTRACKING>(chat::tagVISITORTRACKING{
            std::u16string(u"http://shop/") + page, page, u"http://ref/", 13 * 3600 + 5, u""}));
    }
    const std::vector<chat::SitePathRow> rows = chat::BuildSitePathRows(&pages, "%#I:%M:%S %p");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].page, "http://shop/C");
    // The position is the page's index in the visitor's own list, oldest first, and not the row
    // number: row 0 holds position 2. It leads from a row in the reversed view back to its page.
    EXPECT_EQ(rows[0].position, 2u);
    EXPECT_EQ(rows[2].title, "A");
    EXPECT_EQ(rows[2].position, 0u);
    EXPECT_EQ(rows[1].referrer, "http://ref/");
    EXPECT_EQ(rows[1].time, "1:00:05 PM");
    // Without a format given, the hour keeps two digits: 15:07:45 becomes "03:07:45 PM".
    EXPECT_EQ(chat::FormatVisitTime(15 * 3600 + 7 * 60 + 45), "03:07:45 PM");
}

TEST_F(VisitorPanes, TheVisitorInformationTable) {
    const chat::InfoColours colours{"#112233", "#FFFFFF"};
    const std::string header =
        "<tr><TD style='PADDING-LEFT: 10px; background-color:#112233; color:#FFFFFF;FONT-WEIGHT: "
        "bold; FONT-SIZE: 13px;' colSpan=2>";
    // Expected markup is built from the same label and value form for every row, so a case differs
    // only in order, shading and text. The markup is compared exactly, spaces and quotes included.
    auto row = [](bool alternate, const std::string& label, const std::string& value) {
        return std::string("<TR class=") + (alternate ? "qmRowAlt" : "qmRow") +
               " vAlign=top><TD width='20%'><P class=qmCell>" + label +
               "</P></TD><TD style='BORDER-RIGHT: #cccccc 1px solid'><P class=qmCell>" + value +
               "</P></TD></TR>";
    };
    const std::string start =
        "<TABLE class='qmTable' cellSpacing=0 cellPadding=0 width='100%' border='0'>";
    const std::string end = "</TABLE><DIV class=qmTableBottomMargin></DIV>";

    // The survey alone: names descending, the first made (a) in the alternate form.
    Visitor("K1", "URL=a");
    chat::CVisitor& surveyed = Record("K1");
    // Without server variables, both the visitor information section and the passed geolocation
    // table drop out, and only the survey is left.
    surveyed.m_pServerVars.reset();
    // Covers three survey rules at once: an empty answer shows as "&nbsp;", the field qmvDEPT is
    // left out, and the names run in descending order.
    surveyed.m_strSurvey = u"a=1&b=&qmvDEPT=2";
    EXPECT_EQ(chat::BuildVisitorInfoHtml(surveyed, "<table>geo</table>", colours),
              start + header + "Survey</TD></tr>" + row(false, "b", "&nbsp;") +
                  row(true, "a", "1") + end);

    // Everything the visitor sent is text; server variables are shown decoded.
    Visitor("K2",
            "URL=http%3A%2F%2Fshop%2F%3Cb%3E&TITLE=%3Cscript%3Ealert(1)%3C%2Fscript%3E&REMOTE_"
            "ADDR=10.0.0.2&appname=Netscape&userAgent=Mozilla%2F5.0%20(X11)");
    // 86400 seconds is one day after the epoch, which gives "Friday, January 2, 1970 12:00:00 AM"
    // in the fixed zone.
    Record("K2").m_strLastChat = u"86400";
    const std::string table =
        chat::BuildVisitorInfoHtml(Record("K2"),
                                   "<TABLE><tr><TD colSpan=2 class=qmTblHeader "
                                   "style='PADDING-LEFT: 10px'><SPAN style='FONT-WEIGHT: bold; "
                                   "FONT-SIZE: 13px; COLOR: #ffffff'>Geolocation</SPAN><br><SPAN "
                                   "style='FONT-WEIGHT: bold; FONT-SIZE: 10px; COLOR: "
                                   "#ffffff'>Note: This information may be inaccurate</SPAN></"
                                   "TD></tr></TABLE>",
                                   colours);
    // With a single page, landing and current page show the same values. The geolocation table
    // follows the closed visitor table, its header restyled from its own class and white text to
    // the colours passed in.
    EXPECT_EQ(
        table,
        start + header + "Visitor Information</TD></tr>" +
            row(true, "IP&nbsp;Address", "10.0.0.2") +
            row(false, "Landing&nbsp;Page&nbsp;Title", "&lt;script&gt;alert(1)&lt;/script&gt;") +
            row(true, "Landing&nbsp;Page", "http://shop/&lt;b&gt;") +
            row(false, "Current&nbsp;Page&nbsp;Title", "&lt;script&gt;alert(1)&lt;/script&gt;") +
            row(true, "Current&nbsp;Page", "http://shop/&lt;b&gt;") +
            row(false, "Browser", "Netscape (Mozilla/5.0 (X11))") +
            row(true, "Pages&nbsp;Visited", "1") +
            row(false, "Last&nbsp;Chat", "Friday, January 2, 1970 12:00:00 AM") + end +
            "<TABLE><tr><TD colSpan=2 style='PADDING-LEFT: 10px; "
            "background-color:#112233; color:#FFFFFF;FONT-WEIGHT: bold; FONT-SIZE: "
            "13px;'>Geolocation<br><SPAN style='FONT-WEIGHT: bold; FONT-SIZE: "
            "10px;'>Note: This information may be inaccurate</SPAN></TD></tr></TABLE>");
    EXPECT_EQ(table.find("<script>"), std::string::npos);

    // Server variables with no pages: no count; an empty page list counts 0.
    Record("K2").m_pPages.reset();
    EXPECT_EQ(chat::BuildVisitorInfoHtml(Record("K2"), "", colours).find("Pages&nbsp;Visited"),
              std::string::npos);
    Record("K2").m_pPages =
        std::make_unique<std::vector<std::unique_ptr<chat::tagVISITORTRACKING>>>();
    EXPECT_NE(chat::BuildVisitorInfoHtml(Record("K2"), "", colours)
                  .find(row(true, "Pages&nbsp;Visited", "0")),
              std::string::npos);
}

TEST_F(VisitorPanes, AChatsVisitorTableIsFoundByChatIdOnceItsGeolocationIsKnown) {
    const chat::InfoColours colours{"#112233", "#FFFFFF"};
    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fa&TITLE=A&REMOTE_ADDR=10.0.0.1");
    Record("K1").SetChatId(u"~K1@DEMO");
    std::vector<std::string> asked;
    std::vector<std::function<void(const std::string&)>> answers;
    // Keeps each callback instead of answering, so the test decides when the geolocation arrives
    // and what happens to the model before that.
    const chat::GeolocationTableSource geolocation =
        [&](const std::string& address, std::function<void(const std::string&)> done) {
            asked.push_back(address);
            answers.push_back(std::move(done));
        };
    std::vector<std::string> tables;
    auto build = [&](const std::string& chatId) {
        chat::BuildVisitorInfoHtml(model, chatId, false, colours, geolocation,
                                   [&](const std::string& html) { tables.push_back(html); });
    };

    // Its chat id in any case; the table waits for the address's geolocation.
    build("~k1@demo");
    ASSERT_EQ(asked, std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(tables.empty());
    answers.back()("<table>geo</table>");
    ASSERT_EQ(tables.size(), 1u);
    // The waiting form must give the same markup as the direct one called with the answer.
    EXPECT_EQ(tables[0], chat::BuildVisitorInfoHtml(Record("K1"), "<table>geo</table>", colours));
    EXPECT_NE(tables[0].find("<table>geo</table>"), std::string::npos);

    // No such chat: nothing, at once.
    build("~K9@DEMO");
    // The callback is still called when the chat is unknown, with an empty string and without
    // asking for a geolocation, so the caller is not left waiting.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[1], "");
    EXPECT_EQ(asked.size(), 1u);

    // A visitor who goes before the answer leaves no table.
    build("~K1@DEMO");
    // The record is gone while the request is still out, so the answer has to look the visitor up
    // again rather than hold on to the record. The caller gets an empty string.
    model.ClearAll();
    answers.back()("<table>geo</table>");
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[2], "");
}

// The details view's pages as the view would show them, and its fetches answered by the test.
class DetailsPages : public chat::IDetailsPages, public chat::IDetailsServices {
public:
    // Holds only the latest content for each page. Navigate puts "->" before the address, which
    // tells an opened address from loaded HTML.
    std::map<int, std::string> shown;
    std::vector<chat::SitePathRow> path;
    std::vector<std::string> fetches;
    std::map<std::string, std::string> geolocation;
    std::vector<std::function<void(std::optional<std::string>)>> pendingPages;
    std::string base = "http://gw.example/qmvc";

    void LoadHtml(chat::DetailsPage page, const std::string& html) override { shown[page] = html; }
    void Navigate(chat::DetailsPage page, const std::string& address) override {
        shown[page] = "->" + address;
    }
    void ShowSitePath(const std::vector<chat::SitePathRow>& rows) override { path = rows; }
    std::string TimeFormat() override { return "%#I:%M:%S %p"; }
    std::string GatewayBase() override { return base; }
    std::string SiteId() override { return "DEMO"; }
    // Answers before it returns, unlike FetchPage, and gives an empty string for an address the
    // test has not set.
    void FetchGeolocation(const std::string& address,
                          std::function<void(const std::string&)> done) override {
        fetches.push_back("geo " + address);
        done(geolocation[address]);
    }
    // Not written to the fetches, so the counts checked below cover only what the map page asks
    // for.
    void GeolocationTable(const std::string& address,
                          std::function<void(const std::string&)> done) override {
        done("<table>" + address + "</table>");
    }
    // Leaves the request open until the test calls the stored callback, which is how late and
    // failed answers are played through.
    void FetchPage(const std::string& address,
                   std::function<void(std::optional<std::string>)> done) override {
        fetches.push_back(address);
        pendingPages.push_back(std::move(done));
    }
};

TEST_F(VisitorPanes, TheDetailsViewShowsOnlyTheSelectedVisitor) {
    DetailsPages pages;
    chat::CVisitorDetailsLogic details(model, pages, pages, "<body>%TABLE%</body>", "res:257",
                                       "res:258");
    details.RefreshPages();
    EXPECT_EQ(pages.shown[chat::kPageDetails], chat::CVisitorDetailsLogic::kNotSelectedHtml);
    EXPECT_EQ(pages.shown[chat::kPageMap], chat::CVisitorDetailsLogic::kNotSelectedHtml);
    EXPECT_EQ(pages.shown[chat::kPageHistory], chat::CVisitorDetailsLogic::kNotSelectedHtml);
    EXPECT_EQ(pages.shown[chat::kPageCurrent], "->res:257");

    Visitor("K1", "URL=http%3A%2F%2Fshop%2Fa&TITLE=A&REMOTE_ADDR=10.0.0.1");
    Visitor("K2", "URL=javascript%3Aalert(1)&REMOTE_ADDR=10.0.0.2");
    Visitor("K3", "URL=http%3A%2F%2Fshop%2Fc");
    Select("K1");
    details.RefreshPages();
    // The table takes the place of %TABLE% in the template passed to the constructor.
    EXPECT_NE(pages.shown[chat::kPageDetails].find("<body><TABLE"), std::string::npos);
    EXPECT_NE(pages.shown[chat::kPageDetails].find("<table>10.0.0.1</table>"), std::string::npos);

    details.SetSelectedPage(chat::kPageCurrent);
    details.RefreshPages();
    EXPECT_EQ(pages.shown[chat::kPageCurrent], "->http://shop/a");
    // Blanking the recorded content makes a second load visible: had the page been opened again,
    // the address would be back.
    pages.shown[chat::kPageCurrent] = "";
    details.RefreshPages();  // the same page is not loaded again
    EXPECT_EQ(pages.shown[chat::kPageCurrent], "");
    Select("K2");
    details.RefreshPages();  // only web pages are opened
    // The visitor's address is a "javascript:" one, so a blank page is opened in its place. The
    // site path below still lists it, as plain text.
    EXPECT_EQ(pages.shown[chat::kPageCurrent], "->about:blank");

    details.SetSelectedPage(chat::kPageSitePath);
    details.RefreshPages();
    ASSERT_EQ(pages.path.size(), 1u);
    EXPECT_EQ(pages.path[0].page, "javascript:alert(1)");

    // The map: once per address, the gateway's base with one "/", nothing with 8 fields.
    pages.geolocation["10.0.0.1"] = "US,CA,Town,90000,34.05,-118.24,x,y,z";
    pages.geolocation["10.0.0.2"] = "US,CA,Town,90000,34.05,-118.24,x,y";
    details.SetSelectedPage(chat::kPageMap);
    Select("K1");
    details.RefreshPages();
    // One map takes two fetches: the address's geolocation, then the page at the address made from
    // it.
    ASSERT_EQ(pages.fetches.size(), 2u);
    EXPECT_EQ(pages.fetches[1], "http://gw.example/qmvc/?t=map&lat=34.05&long=-118.24&gid=DEMO");
    pages.pendingPages.back()("<html>map of K1</html>");
    EXPECT_EQ(pages.shown[chat::kPageMap], "<html>map of K1</html>");
    details.RefreshPages();
    EXPECT_EQ(pages.fetches.size(), 2u);
    // A visitor without a map never shows the previous one's.
    Select("K2");
    details.RefreshPages();
    EXPECT_EQ(pages.shown[chat::kPageMap], chat::CVisitorDetailsLogic::kNoMapHtml);
    // This visitor sent no address at all, which ends in the same notice as an answer with too few
    // fields.
    Select("K3");
    details.RefreshPages();
    EXPECT_EQ(pages.shown[chat::kPageMap], chat::CVisitorDetailsLogic::kNoMapHtml);
    // A failed fetch is tried again; an answer for a visitor no longer selected is dropped.
    pages.fetches.clear();
    Select("K1");
    details.RefreshPages();
    pages.pendingPages.back()(std::nullopt);
    EXPECT_EQ(pages.shown[chat::kPageMap], chat::CVisitorDetailsLogic::kNoMapHtml);
    details.RefreshPages();
    // Each attempt fetches the geolocation and the map page, so the failed one and its repeat make
    // four. A failure must not be remembered as done, or the second refresh would fetch nothing.
    EXPECT_EQ(pages.fetches.size(), 4u);
    Select("K3");
    details.RefreshPages();
    // The last open request is K1's second one, while K3 is now selected; showing its answer would
    // put one visitor's map under another.
    pages.pendingPages.back()("<html>late</html>");
    EXPECT_EQ(pages.shown[chat::kPageMap], chat::CVisitorDetailsLogic::kNoMapHtml);
    pages.base = "http://gw.example/";
    EXPECT_EQ(chat::CVisitorDetailsLogic::MapAddress(pages.base, "a,b,c,d,1,2,g,h,i", "S"),
              "http://gw.example/?t=map&lat=1&long=2&gid=S");

    // History: the button page until the history is there, then the history once.
    details.SetSelectedPage(chat::kPageHistory);
    details.RefreshPages();
    EXPECT_EQ(pages.shown[chat::kPageHistory], "->res:258");
    Record("K3").m_strHistory = "<p>earlier chat</p>";
    // The history is put into the record after the button page was shown, and ShowHistoryPage then
    // replaces that page without a new selection.
    EXPECT_TRUE(details.ShowHistoryPage(true));
    EXPECT_EQ(pages.shown[chat::kPageHistory], "<p>earlier chat</p>");

    // Deselected: every page says so, the path empties.
    model.Select(std::nullopt);
    details.RefreshPages();
    EXPECT_EQ(pages.shown[chat::kPageHistory], chat::CVisitorDetailsLogic::kNotSelectedHtml);
    EXPECT_TRUE(pages.path.empty());
}

TEST_F(VisitorPanes, TheQuickTextColumnToggles) {
    struct Case {
        int current, saved, toggled;
    };
    // A current width of 50 or more counts as open and closes to 0; 49 still counts as closed, so
    // it opens to the saved 120. When opening, a saved width that is missing or too small, such as
    // 30, gives way to 200.
    for (const Case& c : {Case{0, 0, 200}, Case{0, 260, 260}, Case{0, 30, 200}, Case{260, 0, 0},
                          Case{50, 0, 0}, Case{49, 120, 120}}) {
        EXPECT_EQ(chat::ToggledShortcutWidth(c.current, c.saved), c.toggled)
            << c.current << " " << c.saved;
    }
}

}  // namespace
