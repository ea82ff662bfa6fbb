// The main frame's dispatcher of server messages, as a table: each content type with a sample
// frame and the calls it makes on the panes, the desktop and the lists; then the branches whose
// effect is state rather than a call.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/TextHelpers.h"
#include "console/core/tests/HeadlessConsole.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

using consoletest::HeadlessConsole;

namespace {

// One message to dispatch and the calls it must cause. The name does double duty: it labels a
// failure, and its opening words choose the content type in TypeOf, so renaming a row can change
// what is sent. The relayed flag goes to OnServerMessage beside the message and says that another
// agent's console passed it on. An empty list of calls is a real expectation: the message must
// cause none.
struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool relayed;
    std::vector<std::string> calls;  // "pane:call", in order
};

// The department and the element's text are Base64 while the attributes around them are plain. The
// row that uses this list expects them decoded, as "Sales" in column 5 and "Help" in column 4, and
// expects the id T1 and the sender unchanged.
const std::string kTicketList =
    "<?xml version=\"1.0\"?><list><ticket id=\"T1\" DateCreated=\"2026-12-01 10:00:00\" "
    "Department=\"" +
    console::Base64EncodeText("Sales") + "\" status=\"0\" from=\"zoe@example.com\">" +
    console::Base64EncodeText("Help") + "</ticket></list>";

// The rows run in order against one console, so what a row changes is still there for the next.
// The row that answers the invitation of K3, for example, uses that invitation up, and a second
// such row further down would not find its welcome text. Put a new row where the state it needs
// still holds.
std::vector<Row> Rows() {
    const std::string info = qm::CompressBase64("Content-Type: application/x-inner\r\n\r\n");
    // DataLen carries the size of the text before compression, here 37 bytes: 33 for the header
    // line and 4 for the two line ends. The row that leaves the length out expects the same body
    // to be dropped.
    const std::string infoLength =
        std::to_string(std::string("Content-Type: application/x-inner\r\n\r\n").size());
    // This is 64 bytes uncompressed, two pictures of 31 bytes with "hi" between them, and its row
    // sends that size as DataLen. The table sees only that the history is shown for K1;
    // BranchesThatChangeState checks what the pictures become.
    const std::string history =
        "<img src=\"qmimg/emoticon7.gif\">hi<img src=\"qmimg/emoticon7.gif\">";
    // Many rows come in pairs that differ in one input, to pin down the condition between them. A
    // transfer request relayed from BOB@DEMO for agent bob@demo is accepted, since the two names
    // differ only in case, but one relayed from EVE@DEMO for BOB@DEMO causes no call. When adding
    // a type that only the server may send, add its relayed twin with an empty list of calls too.
    return {
        {"system notice 4",
         {{"Type", "4"}, {"Arg1", "Be nice"}},
         "",
         false,
         {"ui:MessageBox(Be nice,Quillmere,1,ok)"}},
        {"system notice 1, one minute",
         {{"Type", "1"}, {"Arg1", "1"}},
         "",
         false,
         {"ui:Popup(The system is shutting down in 1 minute.  Please end any current "
          "conversations.,System Maintenance,System Message)",
          "sound:Play(" + console::GetProgramFolder() + "newmsg.wav)"}},
        {"system notice 1, minutes",
         {{"Type", "1"}, {"Arg1", "5"}},
         "",
         false,
         {"ui:Popup(The system is shutting down in 5 minutes.  Please end any current "
          "conversations.,System Maintenance,System Message)",
          "sound:Play(" + console::GetProgramFolder() + "newmsg.wav)"}},
        {"system notice 5 closes",
         {{"Type", "5"}, {"Arg1", "Bye"}},
         "",
         false,
         {"ui:MessageBox(Bye,Quillmere,1,ok)", "ui:CloseForGood()"}},
        {"system notice 8",
         {{"Type", "8"}, {"Arg1", "Text"}, {"Arg2", "Head"}},
         "",
         false,
         {"ui:Popup(Text,Head,System Message)",
          "sound:Play(" + console::GetProgramFolder() + "newmsg.wav)"}},
        {"system notice relayed by an agent", {{"Type", "5"}, {"Arg1", "Bye"}}, "", true, {}},
        {"delete e-mail reply", {{"Email", "E1"}}, "", false, {"mail:DeleteItem(0)"}},
        {"new e-mails, own list",
         {{"OnlyMine", "1"}},
         kTicketList,
         false,
         {"mine:InsertEmailItem(T1)", "mine:SetItemText(0,2,zoe@example.com)",
          "mine:SetItemText(0,3,2026-12-01 10:00:00)", "mine:SetItemText(0,4,Help)",
          "mine:SetItemText(0,5,Sales)", "mine:SetItemText(0,6,T1)", "mine:SetItemImage(0,4)"}},
        {"new e-mails with a document type are refused",
         {{"OnlyMine", "true"}},
         "<?xml version=\"1.0\"?><!DOCTYPE list [<!ENTITY x \"y\">]><list><ticket id=\"T2\">"
         "&x;</ticket></list>",
         false,
         {}},
        {"password change failed",
         {},
         "",
         false,
         {"ui:MessageBox(An error occurred while changing your password.\n\nIf this problem "
          "persists please contact Quillmere.,Quillmere,1,ok)"}},
        {"tracking query",
         {{"QS", "a=b&c=d"}, {"From-UID", "BOB@DEMO"}},
         "",
         false,
         {"visitors:OnVisitorTrack(a=b&c=d)"}},
        {"tracking query relayed by an agent",
         {{"QS", "a=b&c=d"}, {"From-UID", "BOB@DEMO"}},
         "",
         true,
         {}},
        {"history answer",
         {{"VisitorKey", "K1"}, {"DataLen", std::to_string(history.size())}},
         qm::CompressBase64(history),
         false,
         {"calls:ShowVisitorHistory(K1)"}},
        {"history answer of a relay",
         {{"VisitorKey", "K1"}, {"DataLen", "3"}},
         qm::CompressBase64("abc"),
         true,
         {}},
        {"file transfer ignored", {}, "", false, {}},
        {"block reply 1",
         {{"Succeeded", "1"}},
         "",
         false,
         {"ui:MessageBox(The visitor was successfully blocked,Quillmere,0,ok)"}},
        {"block reply 2",
         {{"Succeeded", "2"}},
         "",
         false,
         {"ui:MessageBox(The visitor was already blocked,Quillmere,0,ok)"}},
        {"block reply 3",
         {{"Succeeded", "3"}},
         "",
         false,
         {"ui:MessageBox(An error occurred while blocking the visitor,Quillmere,0,ok)"}},
        {"addresses reply",
         {{"IPs", "10.0.0.1,10.0.0.2"}},
         "",
         false,
         {"ui:MessageBox(10.0.0.1,10.0.0.2,Quillmere,0,ok)"}},
        {"addresses request", {{"From-UID", "BOB@DEMO"}}, "", false, {}},
        {"transfer request from its agent",
         {{"Visitor-UID", "~U1@DEMO"},
          {"Agent-UID", "bob@demo"},
          {"VisitorKey", "K1"},
          {"From-UID", "BOB@DEMO"}},
         "",
         true,
         {"calls:OnTransferRequest(~U1@DEMO,bob@demo,K1)"}},
        {"transfer request in another agent's name",
         {{"Visitor-UID", "~U1@DEMO"},
          {"Agent-UID", "BOB@DEMO"},
          {"VisitorKey", "K1"},
          {"From-UID", "EVE@DEMO"}},
         "",
         true,
         {}},
        {"tracking ignored", {}, "", false, {}},
        {"chat state 0 for a visitor not in a chat",
         {{"ChatKey", "~U2@DEMO"}, {"State", "0"}},
         "",
         false,
         {}},
        {"visitor's chat ended",
         {{"Key", "K1"}},
         "",
         false,
         {"visitors:OnChatEnded(~U1@DEMO)", "requests:RemoveRequest(~U1@DEMO)",
          "calls:OnVisitorChatEnded(~U1@DEMO)"}},
        {"new visitor of no department",
         {{"Key", "K5"}, {"StateKey", "S5"}},
         "",
         false,
         {"visitors:OnNewVisitor(K5,S5)"}},
        {"new visitor of another department",
         {{"Key", "K5"}, {"StateKey", "S5"}, {"Department", "Sales"}},
         "",
         false,
         {}},
        {"new visitor of the agent's department",
         {{"Key", "K5"}, {"StateKey", "S5"}, {"Department", "Support"}},
         "",
         false,
         {"visitors:OnNewVisitor(K5,S5)"}},
        {"visitor status offline",
         {{"Key", "K5"}, {"Status", "1"}},
         "",
         false,
         {"visitors:OnVisitorStatus(K5,1)"}},
        {"visitor status online",
         {{"Key", "K5"}, {"Status", "true"}},
         "",
         false,
         {"visitors:OnVisitorStatus(K5,0)"}},
        {"compressed information",
         {{"Key", "K5"}, {"DataLen", infoLength}},
         info,
         false,
         {"visitors:OnVisitorInfo(application/x-inner)"}},
        {"compressed information without a length", {{"Key", "K5"}}, info, false, {}},
        {"information",
         {{"Key", "K5"}},
         "",
         false,
         {"visitors:OnVisitorInfo(application/x-qmvtinfo)"}},
        {"visitor left", {{"Key", "K5"}}, "", false, {"visitors:RemoveVisitor(K5)"}},
        {"quick texts of another type", {{"DataType", "5"}}, "x", false, {}},
        {"shared quick texts",
         {{"DataType", "3"}},
         "1\tHello\n",
         false,
         {"texts:LoadQuickTexts()", "texts:RebuildTree()"}},
        {"quick texts relayed by an agent", {{"DataType", "3"}}, "1\tEvil\n", true, {}},
        // A colleague's console cannot forge what the server tracks of a visitor.
        {"new visitor relayed by an agent", {{"Key", "K9"}}, "", true, {}},
        {"visitor status relayed by an agent", {{"Key", "K9"}, {"Status", "1"}}, "", true, {}},
        {"compressed information relayed by an agent", {{"Key", "K9"}}, info, true, {}},
        {"information relayed by an agent",
         {{"Key", "K9"}, {"IP", "-oProxyCommand=touch /tmp/x"}},
         "",
         true,
         {}},
        {"visitor left relayed by an agent", {{"Key", "K5"}}, "", true, {}},
        {"chat state 10 relayed by an agent", {{"Key", "K5"}, {"State", "10"}}, "", true, {}},
        {"visitor state by session relayed by an agent",
         {{"SessionID", "S7"}, {"State", "3"}},
         "",
         true,
         {}},
        {"system notice 1, a negative count",
         {{"Type", "1"}, {"Arg1", "-2147483648"}},
         "",
         false,
         {}},
        {"chat state 10 of a visitor not in a chat",
         {{"Key", "K5"}, {"State", "10"}, {"Agents", "ANNA@DEMO"}},
         "",
         false,
         {"visitors:SetVisitorState(10,K5,ANNA@DEMO)"}},
        {"visitor state by session",
         {{"SessionID", "S7"}, {"State", "3"}, {"Agents", "A"}, {"UID", "X"}},
         "",
         false,
         {"visitors:SetVisitorState(3,S7,A)"}},
        {"invitation answer for this agent",
         {{"EngagedAgent", "anna@demo"},
          {"UID", "~U3@DEMO"},
          {"SessionID", "K3"},
          {"DisplayName", "Zoe"},
          {"HasHistory", "TRUE"}},
         "",
         false,
         {"visitors:OnNewChatRequest(~U3@DEMO,K3,Zoe,0,0)",
          "calls:AcceptCall(~U3@DEMO,Welcome!,0,0,0,1)"}},
        {"invitation answer for another agent",
         {{"EngagedAgent", "bob@demo"}, {"UID", "~U4@DEMO"}, {"SessionID", "K4"}},
         "",
         false,
         {}},
        {"chat request with a survey",
         {{"UID", "~U5@DEMO"},
          {"SessionID", "K5"},
          {"DisplayName", "Visitor"},
          {"HasHistory", "true"},
          {"PCSurvey", "qmvVID=Zed&qmvDEPT=Sales"}},
         "",
         false,
         {"visitors:OnNewChatRequest(~U5@DEMO,K5,Zed,1,1)"}},
        {"chat request with an encoded survey",
         {{"UID", "~U7@DEMO"},
          {"SessionID", "K7"},
          {"DisplayName", "127.0.0.1"},
          {"PCSurvey",
           "Your%20name=Ada%20%2B%20Zo%c3%ab%2050%25%20%26%20co%0aAgents&qmvVID=Ada%20%2B%20Zo"
           "%c3%ab%2050%25%20%26%20co%0aAgents&qmvDEPT=Help%20Desk"}},
         "",
         false,
         {"visitors:OnNewChatRequest(~U7@DEMO,K7,Ada + Zo\xc3\xab 50% & co Agents,0,0)"}},
        {"chat request without a survey",
         {{"UID", "~U6@DEMO"},
          {"SessionID", "K6"},
          {"DisplayName", "Visitor"},
          {"QueryStr", "qmvVID=Q"}},
         "",
         false,
         {"visitors:OnNewChatRequest(~U6@DEMO,K6,Visitor,0,0)"}},
        {"seven-day counts", {{"Count", "1,2,3"}}, "", false, {}},
    };
}

// The type of each row, by its name's place in the table above.
const char* TypeOf(const std::string& name) {
    // Each key is the beginning of one or more row names. No key is the beginning of another, so
    // the order here does not matter; keep it that way when adding one, because the first match
    // wins. The type strings must keep their exact spelling and case, odd ones included, as the
    // dispatcher treats a type in another case as unknown.
    static const std::vector<std::pair<std::string, const char*>> kTypes = {
        {"system notice", "application/x-qmsystemmessage"},
        {"delete e-mail", "application/x-deleteemail_rep"},
        {"new e-mails", "application/x-newemails"},
        {"password change", "application/change-pwd-failure"},
        {"tracking query", "application/x-qmvtci"},
        {"history answer", "application/x-get-visitor-history_r"},
        {"file transfer", "application/x-qmft"},
        {"block reply", "application/x-block-visitor-rep"},
        {"addresses reply", "application/x-getips_r"},
        {"addresses request", "application/x-getips"},
        {"transfer request", "application/x-transferrequest"},
        {"tracking ignored", "application/x-qmvt"},
        {"chat state 0", "application/x-visitor_chat_state"},
        {"visitor's chat ended", "application/x-qmVistorChatEnded"},
        {"new visitor", "application/x-qmvtnf"},
        {"visitor status", "application/x-qmvtstatus"},
        {"compressed information", "application/x-qmvtinfo-cmp"},
        {"information", "application/x-qmvtinfo"},
        {"visitor left", "application/x-qmvtoffline"},
        {"quick texts", "application/x-getdata-r"},
        {"shared quick texts", "application/x-getdata-r"},
        {"chat state 10", "application/x-qmvsc"},
        {"visitor state by session", "application/x-vistorstatechange"},
        {"invitation answer", "application/x-qmengageinvite"},
        {"chat request", "application/x-qminvite"},
        {"seven-day", "application/x-sevendayvs"},
    };
    // For "chat state 10 relayed by an agent" the key "chat state 0" fails at the twelfth
    // character, 1 against 0, and the search goes on to "chat state 10", which gives
    // application/x-qmvsc.
    for (const auto& [prefix, type] : kTypes) {
        // Searching backwards from position 0 can match only at the start of the name, so
        // "compressed information" is not taken for "information".
        if (name.rfind(prefix, 0) == 0) {
            return type;
        }
    }
    // The empty string means that no key fits; the table's test stops on it.
    return "";
}

// Holds a console built afresh for each test, the messages sent into its logic and the record of
// what the logic did to the fakes. The usual cycle is to empty the recorders, dispatch one
// message, then take the calls and compare them.
class ServerMessageDispatch : public ::testing::Test {
protected:
    // Sets up the state the rows refer to by name. Changing a key, a user id or a department here
    // changes which branch many rows take.
    void SetUp() override {
        m_console = std::make_unique<HeadlessConsole>(m_ui, m_folder.Path());
        m_console->Run([&] {
            // This is the agent that the invitation answers are compared with: those naming
            // anna@demo are for this console, and the one naming bob@demo is not.
            m_console->app.SetCredentials("anna@demo", "pw");
            // "Sales" is left out on purpose: a new visitor for Sales must go unannounced, while
            // one for Support, or for no department, is passed to the visitors' pane.
            m_console->app.GetDepartments() = {u"Support", u"Help Desk"};
            // The key is the visitor's session id, and the text is what the matching row expects
            // to see handed to AcceptCall.
            m_console->app.GetInvitations()["K3"] = "Welcome!";
            // The queue's only row is E1, so the reply that E1 was deleted must remove index 0.
            m_console->mailQueue.rows = {u"E1"};
            // K1 is the visitor in a chat. The message that the chat ended names only K1, and the
            // chat id ~U1@DEMO in the expected calls has to come from this record. It is added
            // first, so it is visitors[0] in the checks on state below.
            auto& visitor = m_console->frame.visitorsPane.AddVisitor("K1", "~U1@DEMO");
            visitor.inChat = true;
            visitor.chatUids = {"~U1@DEMO"};
            // K5 is known but in no chat, the counterpart to K1.
            m_console->frame.visitorsPane.AddVisitor("K5");
        });
    }

    // What every recorder wrote down, each call named by its recorder; in order within a recorder,
    // recorder after recorder.
    std::vector<std::string> TakeCalls() {
        // The recorders are read one after another, so the order of calls made on two different
        // recorders is lost. A popup is listed before its sound because ui is taken before sound,
        // whichever the logic did first.
        std::vector<std::string> all;
        // The prefix keeps equal call texts of different recorders apart. Note that "requests" is
        // the calls pane and "calls" is the calls view.
        auto take = [&all](const char* name, console::fakes::Recorder& recorder) {
            for (const std::string& call : recorder.Calls()) {
                all.push_back(std::string(name) + ":" + call);
            }
            // Clearing makes each take return only what happened since the last one; without it
            // every row would also report the calls of the rows before it.
            recorder.Clear();
        };
        HeadlessConsole& c = *m_console;
        // This sequence fixes the order in which a row must list its calls: visitors before
        // requests before calls, for instance. Moving a line here breaks rows that expect calls on
        // more than one recorder, and a recorder missing here goes unchecked by the table.
        take("ui", c.desktop);
        take("sound", c.sound);
        take("visitors", c.frame.visitorsPane);
        take("requests", c.frame.callsPane);
        take("calls", c.frame.callsView);
        take("texts", c.frame.quickTextPane);
        take("mail", c.mailQueue);
        take("mine", c.myMail);
        return all;
    }

    // Only the headers, the body and the relayed flag of the row are used, which is why the tests
    // that build a row on the spot leave its name and calls empty.
    void Dispatch(const std::string& type, const Row& row) {
        auto message = std::make_unique<CProtocolMessage>();
        message->SetHeader("Content-Type", type);
        for (const auto& [name, value] : row.headers) {
            message->SetHeader(name, value);
        }
        message->SetBody(row.body);
        // The message is moved out of a local that the lambda holds by reference, so this relies
        // on Run having finished the work when it returns. The callers rely on it as well, since
        // they read the recorders straight afterwards.
        m_console->Run([&] { m_console->logic->OnServerMessage(std::move(message), row.relayed); });
    }

    // The order of these members matters. They are destroyed in reverse, so the console goes
    // first, while the thread object and the folder it was built with still exist.
    console::CHeadlessUiThread m_ui;
    qmtest::TempFolder m_folder;
    std::unique_ptr<HeadlessConsole> m_console;
};

TEST_F(ServerMessageDispatch, EveryTypeMakesItsCalls) {
    // Drops whatever building and filling the console recorded, so that the first row is compared
    // with its own calls alone.
    TakeCalls();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        const std::string type = TypeOf(row.name);
        // A name that fits no key would be sent with an empty type, which the dispatcher ignores,
        // and a row expecting no calls would then pass without testing anything. Stopping here
        // prevents that.
        ASSERT_FALSE(type.empty());
        Dispatch(type, row);
        // The lists must be equal, so a call too many fails just as a missing one does.
        EXPECT_EQ(TakeCalls(), row.calls);
    }
}

TEST_F(ServerMessageDispatch, UnknownTypesAreIgnoredAndLogged) {
    TakeCalls();
    qmtest::LogCapture log;
    // The three are a type that does not exist, a known type with a capital A, and no type at all.
    // The second shows that the comparison minds the case.
    for (const char* type : {"application/x-nosuch", "Application/x-qmvtoffline", ""}) {
        SCOPED_TRACE(type);
        // K5 is a visitor the console knows, and in its proper spelling the second type would
        // remove it, so the absence of calls is due to the type and not to an unknown key.
        Dispatch(type, Row{"", {{"Key", "K5"}}, "", false, {}});
        EXPECT_TRUE(TakeCalls().empty());
    }
    // Only the first of the three types is looked for in the log.
    EXPECT_NE(log.Text().find("Ignored a server message of type \"application/x-nosuch\""),
              std::string::npos)
        << log.Text();
    // A null message must be tolerated as well, again without a call.
    m_console->Run([&] { m_console->logic->OnServerMessage(nullptr, false); });
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ServerMessageDispatch, BranchesThatChangeState) {
    HeadlessConsole& c = *m_console;
    // The history's pictures are the console's own; every occurrence is replaced.
    const std::string html =
        "<img src=\"qmimg/emoticon7.gif\">hi<img src=\"qmimg/emoticon7.gif\">"
        "<img src=\"qmimg/other.gif\">";
    // The length is again that of the uncompressed text. The third picture has a name that is not
    // among the replaced ones and must come through untouched.
    Dispatch("application/x-get-visitor-history_r",
             Row{"",
                 {{"VisitorKey", "K1"}, {"DataLen", std::to_string(html.size())}},
                 qm::CompressBase64(html),
                 false,
                 {}});
    // The recorded calls do not show the stored text, so the visitor's record is read directly,
    // inside Run like the other uses of the console's state.
    c.Run([&] {
        EXPECT_EQ(c.frame.visitorsPane.visitors[0]->history,
                  "<img src=\"qmres://console/gif/282\">hi<img src=\"qmres://console/gif/282\">"
                  "<img src=\"qmimg/other.gif\">");
    });

    // An ended chat clears the visitor's chat id.
    Dispatch("application/x-visitor_chat_state",
             Row{"", {{"ChatKey", "~U1@DEMO"}, {"State", "0"}}, "", false, {}});
    // The chat is found by its key ~U1@DEMO, which belongs to K1, the first visitor.
    c.Run([&] { EXPECT_TRUE(c.frame.visitorsPane.visitors[0]->chatId.empty()); });

    // The invitation answered is taken off the table.
    Dispatch("application/x-qmengageinvite",
             Row{"",
                 {{"EngagedAgent", "ANNA"}, {"UID", "~U3@DEMO"}, {"SessionID", "K3"}},
                 "",
                 false,
                 {}});
    // The agent was given as ANNA, without the site and in capitals, while the sign-in name is
    // anna@demo. The entry for K3 being gone shows that the answer was still taken as meant for
    // this agent.
    c.Run([&] { EXPECT_EQ(c.app.GetInvitations().count("K3"), 0u); });

    // Without a Count header the number reads -1 rather than 0.
    Dispatch("application/x-sevendayvs", Row{"", {}, "", false, {}});
    c.Run([&] { EXPECT_EQ(c.logic->GetNewVisitorCount(), -1); });

    // A quick-text answer is written with CR LF; an empty one leaves the file as it was.
    Dispatch("application/x-getdata-r", Row{"", {{"DataType", "4"}}, "1\tA\n2\tB\n", false, {}});
    std::string text;
    // The data type names the file, so type 4 is looked up with "4".
    ASSERT_TRUE(console::ReadTextFile(c.logic->QuickTextFile("4"), text));
    EXPECT_EQ(text, "1\tA\n2\tB\n");
    // ReadTextFile gives the line ends back as a bare LF, so only the size shows what is on disk:
    // the text has 8 characters, and a CR for each of its two lines makes 10 bytes.
    EXPECT_EQ(std::filesystem::file_size(c.logic->QuickTextFile("4")), 10u);
    Dispatch("application/x-getdata-r", Row{"", {{"DataType", "4"}}, "", false, {}});
    // Reads the file again after the empty answer; had that been written, the text would now be
    // empty.
    ASSERT_TRUE(console::ReadTextFile(c.logic->QuickTextFile("4"), text));
    EXPECT_EQ(text, "1\tA\n2\tB\n");
}

TEST_F(ServerMessageDispatch, ExtraInformationCompletesTheSignIn) {
    HeadlessConsole& c = *m_console;
    std::string emptyDigest;
    // The digest is taken from the console's own file before the message arrives and is then sent
    // as both hashes, so that the server's data appears to match what is held here.
    console::Md5FileHex(c.logic->QuickTextFile("3"), emptyDigest);
    c.Run([&] {
        // Restoring a context puts the sign-in at this step directly, without a socket or a
        // server, so that the message below is the one that completes it.
        console::CSignInMachine::Context authenticating;
        authenticating.state = console::SignInState::kAuthenticating;
        c.app.GetSignIn().Restore(authenticating);
    });
    // The knowledge-base view is the one that stands when the message comes: the one the
    // window had first was closed, and another opened, since.
    console::fakes::FakeWorkspace closed;
    console::fakes::FakeWorkspace knowledgebase;
    console::IKBView* current = &closed;
    // The logic is given a function that looks up the view, not the view itself, and the function
    // reads the local variable through a reference.
    c.Run([&] { c.logic->SetKBView([&] { return current; }); });
    // The switch comes after the registration, so logic that had asked early and kept the answer
    // would navigate the closed view, and the check that it received no calls would fail.
    current = &knowledgebase;
    // Two departments with an empty piece between them; both hashes already held: no download.
    const Row info{"",
                   {{"GeoIPKey", "G1"},
                    {"KBURL", "http://kb/"},
                    {"QTHash", emptyDigest},
                    {"QTSharedHash", emptyDigest}},
                   console::Base64EncodeText("Sales") + ",," + console::Base64EncodeText("Support"),
                   false,
                   {}};
    // The body splits at its commas into three pieces, of which the middle one is empty and must
    // be dropped.
    Dispatch("application/x-extrainfo", info);
    c.Run([&] {
        // The new list replaces the departments set up by the fixture: Help Desk is gone, not
        // joined by the others.
        EXPECT_EQ(c.app.GetDepartments(), (std::vector<std::u16string>{u"Sales", u"Support"}));
        EXPECT_EQ(c.app.GetGeoKey(), "G1");
        EXPECT_EQ(c.app.GetKbUrl(), "http://kb/");
        // Ready: signed in, available.
        EXPECT_EQ(c.app.GetOwnStatus(), EOnlineStatus::kAvailable);
    });
    EXPECT_TRUE(c.desktop.Has("StatusText(Ready)"));
    EXPECT_TRUE(c.desktop.Has("StatusButton(200)"));
    EXPECT_TRUE(HeadlessConsole::HasCall(c.frame.quickTextPane, "RebuildTree()"));
    // The first account data sends the knowledge-base view to the knowledge base, once.
    EXPECT_EQ(knowledgebase.Calls(), (std::vector<std::string>{"NavigateToKB()"}));
    EXPECT_TRUE(closed.Calls().empty());
    // The same message again, now with the sign-in complete. The recorder was not cleared, so
    // still holding a single entry means that no second navigation took place.
    Dispatch("application/x-extrainfo", info);
    EXPECT_EQ(knowledgebase.Calls(), (std::vector<std::string>{"NavigateToKB()"}));
    // The function refers to locals that end with this test, while the console lives until the
    // fixture is destroyed, so it has to be taken out before they go.
    c.Run([&] { c.logic->SetKBView(nullptr); });
}

}  // namespace
