// The chat page's logic on scripted session connections: what it sends and when, what it does
// with what the session reports, its timers, and the end and close of a chat.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Encoding.h"
#include "console/chat/ChatText.h"
#include "console/chat/tests/ChatFakes.h"
#include "console/core/TextHelpers.h"

namespace {

using chattest::Page;
using chattest::Starting;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One key plays several parts in these tests: the visitor's participant id, the chatter id, the
// chat key of the window and the key of the session.
const std::string kChatKey = "~u1@SITEA";
// The visible text of this document is "hi", which is what a notification shows for it. On the
// wire and in the transcript the RTF source is expected unchanged.
const std::string kRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil Arial;}}"
    "\\viewkind4\\uc1\\pard\\f0\\fs20 hi\\par\r\n}";

// Builds the text of an expected frame with CProtocolMessage itself, so the comparisons check id,
// target, headers and body rather than the framing. The id must match too, which makes each
// comparison also a check of how many commands went out before it.
std::string Frame(int id, const std::string& target, const Headers& headers,
                  const std::string& body = "") {
    CProtocolMessage message;
    for (const auto& [name, value] : headers) {
        message.SetHeader(name, value);
    }
    message.SetBody(body);
    message.SetTarget(target);
    return message.FormatFrame(id);
}

// Builds a message as the session would deliver it. It is returned in a unique_ptr because
// OnSessionMessage is handed the pointer itself, so every delivery needs a message of its own.
std::unique_ptr<CProtocolMessage> Message(const std::string& type, const Headers& headers = {}) {
    auto message = std::make_unique<CProtocolMessage>();
    message->SetHeader("Content-Type", type);
    for (const auto& [name, value] : headers) {
        message->SetHeader(name, value);
    }
    return message;
}

// The last token of a frame's MSG line.
std::string Target(const std::string& frame) {
    // Cuts the first line at its line break and takes what follows the last space. If there is no
    // space, rfind gives npos, adding one wraps to 0 and the whole line is returned.
    const std::string line = frame.substr(0, frame.find("\r\n"));
    return line.substr(line.rfind(' ') + 1);
}

std::string B64(const std::string& text) {
    return console::Base64EncodeText(text);
}

// A visitor chat accepted (call type 0) or joined, as the open-chats view makes it.
void MakeVisitorChat(Page& page, int callType = chat::kCallAccepted) {
    page.logic.SetCallType(callType);
    // Every call type except the accepted one counts as joining. This is set before the
    // participant is added and the window is reported as created, so the page already knows its
    // role at those steps.
    page.logic.SetJoining(callType != chat::kCallAccepted);
    page.logic.AddParticipant(kChatKey);
    page.window.SetChatKey(kChatKey);
    page.logic.SetChatterId(kChatKey);
    page.logic.SetVisitorKey("K1");
    page.logic.OnWindowCreated();
    // Drops what the setup itself told the window, so a test sees the calls made after this point.
    // The view and app records are left as they are.
    page.window.Clear();
}

// Brings a page to the point where its call-answer has been sent as frame 2, after the USR command
// with id 1. A failed ASSERT_TRUE leaves just this helper; the calling test records the failure
// and carries on.
void Accept(Page& page) {
    MakeVisitorChat(page);
    ASSERT_TRUE(page.logic.ConnectSession(kChatKey, 5258));
    page.logic.OnSessionSignedIn();
}

// A one-to-one chat with Bob that this agent started.
void MakeAgentChat(Page& page) {
    page.app.names["BOB@SITEA"] = "Bob";
    // The same id is used for the picture, the chatter and the participant, since the peer is an
    // agent. No session is made here: each test connects with a key of its own, which is separate
    // from the window's CHATKEY.
    page.logic.SetPictureUid("BOB@SITEA");
    page.logic.SetChatterId("BOB@SITEA");
    page.logic.AddParticipant("BOB@SITEA");
    page.window.SetChatKey("CHATKEY");
    page.window.Clear();
}

// Follows one accepted chat from connecting to its typed lines. The call-answer goes out as soon
// as the sign-in is reported, without waiting for a participant, unlike the joins tested further
// down. Ids run on from the sign-in command, so the expected numbers depend on the order of the
// steps.
TEST(VisitorCallLogic, AnAcceptedChatSignsInThenAnswersAtOnce) {
    Page page;
    MakeVisitorChat(page);
    ASSERT_TRUE(page.logic.ConnectSession(kChatKey, 5258));
    chattest::SessionLog& log = page.sessions.Last();
    EXPECT_EQ(log.host, "127.0.0.1");
    EXPECT_EQ(log.port, 5258);
    // The sign-in takes id 1 and carries the agent's id, the session key and the display name in
    // Base64, so a name with spaces cannot break the line into extra tokens.
    EXPECT_EQ(log.sent,
              (std::vector<std::string>{"USR 1 ALICE@SITEA ~u1@SITEA " + B64("Alice") + "\r\n"}));
    page.logic.OnSessionSignedIn();
    EXPECT_EQ(log.sent.back(), Frame(2, "SVR",
                                     {{"Content-Type", "application/x-call-answer"},
                                      {"ChatterID", kChatKey},
                                      {"VisitorKey", "K1"},
                                      {"DisplayName", B64("Alice")},
                                      {"UID", "ALICE@SITEA"}}));
    EXPECT_TRUE(page.timers.Running(chat::kStateTimer));
    // Nothing had to wait, so the retry timer for queued frames is not started.
    EXPECT_FALSE(page.timers.Running(chat::kFlushTimer));

    // A line: HTML to the visitor, RTF to the other agents, the echo in the transcript.
    ASSERT_EQ(page.logic.OnSend("see http://a.com :) a<b", kRtf),
              chat::CVisitorCallLogic::SendOutcome::kSent);
    // The expected markup shows the three conversions made on a typed line: the address becomes a
    // link, the smiley becomes an image and the bare less-than sign is escaped. Plain text passes
    // through unchanged.
    const std::string html =
        chat::AgentLineHtml("Alice",
                            "see <a target=\"_blank\" href=\"http://a.com\">http://a.com</a>"
                            "<IMG SRC='qmimg/emoticon0.gif' ALT=':)'> a&lt;b");
    // Frames() leaves out bare commands such as USR, while sent holds everything. That is why
    // sent[1], the call-answer, is the first entry expected here, and why a frame's id is its
    // index in Frames() plus two.
    EXPECT_EQ(
        log.Frames(),
        (std::vector<std::string>{
            log.sent[1],
            Frame(3, "SVR",
                  {{"Content-Type", "text/html64"}, {"ChatterID", kChatKey}, {"VisitorKey", "K1"}},
                  B64(html)),
            Frame(4, "ALL", {{"Content-Type", "text/rtf64"}}, B64(kRtf))}));
    // The first argument is the time stamp, which is empty because time stamps are not switched on
    // for this page.
    EXPECT_TRUE(page.view.Has("Rtf(,Alice," + kRtf + ")"));
    EXPECT_TRUE(page.app.Has("AgentAnswered(" + kChatKey + ")"));

    // One typing notice per line, to the agents and the server.
    page.logic.OnInputChange();
    page.logic.OnInputChange();
    // Five frames are the call-answer, two for the line and two for the typing notice. The second
    // input change added none.
    EXPECT_EQ(log.Frames().size(), 5u);
    EXPECT_EQ(log.Frames()[3],
              Frame(5, "ALL", {{"Content-Type", "text/x-qmagenttyping"}, {"UID", "ALICE@SITEA"}}));
    EXPECT_EQ(log.Frames()[4], Frame(6, "SVR",
                                     {{"Content-Type", "text/x-qmagenttyping"},
                                      {"UID", "ALICE@SITEA"},
                                      {"SID", "K1"},
                                      {"ChatterID", kChatKey}}));
    page.logic.OnSend("again", kRtf);
    page.logic.OnInputChange();
    // Sending a line allows the next typing notice again: two frames for "again" and two for the
    // notice bring five to nine.
    EXPECT_EQ(log.Frames().size(), 9u);

    // Send HTML: the markup as typed, the echo marked.
    page.app.htmlMode = true;
    page.logic.OnSend("<b>x</b>", kRtf);
    // Index 9 carries id 11. In this mode the tags reach the visitor unescaped, whereas the
    // earlier line had its less-than sign turned into an entity.
    EXPECT_EQ(
        log.Frames()[9],
        Frame(11, "SVR",
              {{"Content-Type", "text/html64"}, {"ChatterID", kChatKey}, {"VisitorKey", "K1"}},
              B64(chat::AgentLineHtml("Alice", "<b>x</b>"))));
    EXPECT_TRUE(page.view.Has("Rtf(,Alice (HTML)," + kRtf + ")"));
}

TEST(VisitorCallLogic, NothingIsSentWithoutAConversation) {
    Page page;
    // A page without participants refuses the line and tells the agent so in an info box; the
    // outcome lets the caller tell this apart from an empty line.
    EXPECT_EQ(page.logic.OnSend("x", kRtf),
              chat::CVisitorCallLogic::SendOutcome::kNotInConversation);
    EXPECT_TRUE(page.view.Has("Info(You are not in a conversation)"));
    MakeVisitorChat(page);
    // Without a session the line is echoed and nothing is queued.
    EXPECT_EQ(page.logic.OnSend("x", kRtf), chat::CVisitorCallLogic::SendOutcome::kSent);
    EXPECT_EQ(page.logic.QueuedCount(), 0u);
    // The plain text decides whether a line is empty. The RTF passed along is not empty here,
    // since even a blank editor yields some markup.
    EXPECT_EQ(page.logic.OnSend("", kRtf), chat::CVisitorCallLogic::SendOutcome::kEmpty);
}

// A joining page may send nothing to the session until two things have happened: the server has
// answered the join, and a participant is known to be there. Until then frames collect in a queue,
// which the flush timer retries and empties in order.
TEST(VisitorCallLogic, ATransferJoinWaitsForAParticipantThenSendsInOrder) {
    Page page;
    page.app.agentId = "BOB@SITEA";
    page.app.ownName = "Bob";
    MakeVisitorChat(page, chat::kCallTransfer);
    page.logic.JoinSession("DIGEST", kChatKey, 5258, "SID");
    // Called before the join is answered, so both transfer-complete frames have to go to the queue
    // and keep their place in it.
    page.logic.SendTransferComplete(std::string("ALICE@SITEA"));
    chattest::SessionLog& log = page.sessions.Last();
    // Joining uses ANS where starting a session uses USR. It carries the digest and the session id
    // besides the agent's id, the key and the encoded name.
    EXPECT_EQ(log.sent, (std::vector<std::string>{"ANS 1 BOB@SITEA DIGEST ~u1@SITEA SID " +
                                                  B64("Bob") + "\r\n"}));
    page.timers.Advance(3000);
    // The answer alone does not release the queue: three more seconds of retries still send
    // nothing, because no participant has been reported yet.
    page.logic.OnJoinAnswered();
    page.timers.Advance(3000);
    EXPECT_TRUE(log.Frames().empty());
    // The four are a join-call, the transfer-complete for the server, the one for the agents, and
    // a second join-call. All of them are checked in this order once the queue has gone out.
    EXPECT_EQ(page.logic.QueuedCount(), 4u);
    EXPECT_TRUE(page.timers.Running(chat::kFlushTimer));

    page.logic.OnIro();
    EXPECT_TRUE(log.Frames().empty()) << "the queue goes with the next retry";
    page.timers.Advance(1000);
    const std::string joinCall = Frame(0, "SVR",
                                       {{"Content-Type", "application/x-join-call"},
                                        {"ChatterID", kChatKey},
                                        {"VisitorKey", "K1"},
                                        {"CallType", "5"},
                                        {"UID", "BOB@SITEA"}});
    // The join-call is built once with id 0 and the id is swapped in. Index 4 is the character
    // after "MSG ", and just one character is replaced, so the template must keep a one-digit id.
    const auto withId = [](std::string frame, int id) {
        return frame.replace(4, 1, std::to_string(id));
    };
    // Ids are given out in sending order and start at 2, as the ANS command took 1. The notice to
    // the server names the chat and the agent who handed it over; the one to the other agents is
    // bare.
    EXPECT_EQ(log.Frames(),
              (std::vector<std::string>{
                  withId(joinCall, 2),
                  Frame(3, "SVR",
                        {{"Content-Type", "application/x-transfercomplete"},
                         {"UID", "BOB@SITEA"},
                         {"ChatterID", kChatKey},
                         {"VisitorKey", "K1"},
                         {"From-Agent", "ALICE@SITEA"}}),
                  Frame(4, "ALL", {{"Content-Type", "application/x-transfercomplete"}}),
                  withId(joinCall, 5)}));
    // The timer stops once the queue is empty instead of ticking on for the rest of the chat.
    EXPECT_FALSE(page.timers.Running(chat::kFlushTimer));
}

// The same "already answered" notice means different things by call type. A supervisor or a
// conference partner expects the call to be answered and responds by announcing itself, and a page
// that took a transfer ignores it. Each block uses a page of its own, so ids start afresh.
TEST(VisitorCallLogic, SupervisorAndConferenceJoins) {
    {
        Page page;
        MakeVisitorChat(page, chat::kCallSupervisor);
        page.logic.JoinSession("D", kChatKey, 5258, "SID");
        page.logic.OnJoinAnswered();
        page.logic.OnIro();
        chattest::SessionLog& log = page.sessions.Last();
        EXPECT_TRUE(log.Frames().empty()) << "a supervisor sends no join-call";
        page.logic.OnSessionMessage(Message("text/x-alreadyanswered"), false);
        page.logic.OnSessionMessage(Message("text/x-alreadyanswered"), false);
        // Exactly one announcement per notice; none when another agent relays it.
        page.logic.OnSessionMessage(Message("text/x-alreadyanswered"), true);
        const std::string announce =
            Frame(2, "ALL", {{"Content-Type", "application/x-supervisorjoin"}});
        // Spells out the text after the MSG line literally, so this check does not lean on the
        // Frame helper: one header, a blank line and no body.
        EXPECT_EQ(announce.substr(announce.find("\r\n") + 2),
                  "Content-Type: application/x-supervisorjoin\r\n\r\n");
        // Two notices from the server gave two announcements. The third, marked as relayed by
        // another agent, added none.
        ASSERT_EQ(log.Frames().size(), 2u);
        EXPECT_EQ(log.Frames()[0], announce);
        // Its lines and typing go to the agents only; a push goes to the visitor too.
        page.logic.OnSend("x", kRtf);
        page.logic.OnInputChange();
        page.view.addressText = "http://shop/a";
        page.logic.PushPage(std::nullopt);
        std::vector<std::string> targets;
        // Starts at 2 to skip the two announcements already checked.
        for (size_t i = 2; i < log.Frames().size(); ++i) {
            targets.push_back(Target(log.Frames()[i]));
        }
        // In order: the line to the agents, the typing notice to the agents, then the push to the
        // agents and to the server for the visitor. An ordinary chat would also send the line and
        // the typing notice to SVR.
        EXPECT_EQ(targets, (std::vector<std::string>{"ALL", "ALL", "ALL", "SVR"}));
    }
    {
        Page page;
        MakeVisitorChat(page, chat::kCallConference);
        page.logic.JoinSession("D", kChatKey, 5258, "SID");
        page.logic.OnJoinAnswered();
        // A participant's join opens the queue just as OnIro does in the other blocks. The
        // join-call then leaves with the next retry, one second later.
        page.logic.OnJoin("BOB@SITEA", "x");
        page.timers.Advance(1000);
        page.logic.OnSessionMessage(Message("text/x-alreadyanswered"), false);
        chattest::SessionLog& log = page.sessions.Last();
        // The conference announcement goes out at once and twice: bare to the agents, and with the
        // agent and chat named to the server. The supervisor's went to the agents alone.
        EXPECT_EQ(log.Frames(),
                  (std::vector<std::string>{
                      Frame(2, "SVR",
                            {{"Content-Type", "application/x-join-call"},
                             {"ChatterID", kChatKey},
                             {"VisitorKey", "K1"},
                             {"CallType", "4"},
                             {"UID", "ALICE@SITEA"}}),
                      Frame(3, "ALL", {{"Content-Type", "application/x-conferencejoin"}}),
                      Frame(4, "SVR",
                            {{"Content-Type", "application/x-conferencejoin"},
                             {"UID", "ALICE@SITEA"},
                             {"ChatterID", kChatKey},
                             {"VisitorKey", "K1"}})}));
    }
    {
        Page page;
        MakeVisitorChat(page, chat::kCallTransfer);
        page.logic.JoinSession("D", kChatKey, 5258, "SID");
        page.logic.OnJoinAnswered();
        page.logic.OnIro();
        page.timers.Advance(1000);
        // The count is taken after the queue has drained, so a frame sent late cannot be mistaken
        // for a reaction to the notice.
        const size_t before = page.sessions.Last().Frames().size();
        page.logic.OnSessionMessage(Message("text/x-alreadyanswered"), false);
        EXPECT_EQ(page.sessions.Last().Frames().size(), before);
        EXPECT_TRUE(page.window.Calls().empty());
    }
}

// Each row delivers one message to a signed-in page and lists what the window should be told. The
// same type can give different results by the kind of chat and by whether another agent relayed
// it, so new message types should get a row for each case that matters.
TEST(VisitorCallLogic, TheSessionsMessages) {
    struct Row {
        const char* what;
        // True runs the row on a one-to-one chat with Bob, false on an accepted visitor chat.
        bool agentChat;
        std::string type;
        Headers headers;
        // True when the message came through another participant rather than from the server
        // itself. Such a message may announce a join, but it must not end the chat or report a
        // delivery failure.
        bool relayed;
        std::vector<std::string> window;  // what the chat-window slots were told
    };
    for (const Row& row : std::vector<Row>{
             {"state 0 ends the chat",
              false,
              "application/x-visitor_chat_state",
              {{"State", "0"}, {"ChatKey", "other"}},
              false,
              {"EndChat(true)"}},
             {"a state that is no number reads as 0",
              false,
              "application/x-visitor_chat_state",
              {{"State", "x"}},
              false,
              {"EndChat(true)"}},
             {"a state below one truncates to 0",
              false,
              "application/x-visitor_chat_state",
              {{"State", "-0.5"}},
              false,
              {"EndChat(true)"}},
             {"another state only restarts the timer",
              false,
              "application/x-visitor_chat_state",
              {{"State", "6"}},
              false,
              {}},
             {"an empty state does nothing",
              false,
              "application/x-visitor_chat_state",
              {{"State", ""}},
              false,
              {}},
             {"another agent cannot end the chat",
              false,
              "application/x-visitor_chat_state",
              {{"State", "0"}},
              true,
              {}},
             {"answered already",
              false,
              "text/x-alreadyanswered",
              {},
              false,
              {"System(The call has already been answered)", "EndChat(true)"}},
             {"another agent cannot say it was answered",
              false,
              "text/x-alreadyanswered",
              {},
              true,
              {}},
             {"nor that a message was not delivered",
              true,
              "application/x-msg-delivery-failure",
              {{"MsgID", "7"}},
              true,
              {}},
             {"a conference join",
              false,
              "application/x-conferencejoin",
              {{"From-UID", "BOB@SITEA"}},
              true,
              {"System(Bob has joined the conversation)"}},
             {"a join of an agent without a name",
              false,
              "application/x-conferencejoin",
              {{"From-UID", "NONAME@SITEA"}},
              true,
              {}},
             {"a supervisor join",
              false,
              "application/x-supervisorjoin",
              {{"From-UID", "BOB@SITEA"}, {"Other", "x"}},
              true,
              {"System(Bob has joined the conversation as supervisor)"}},
             {"a delivery failure in a one-to-one chat",
              true,
              "application/x-msg-delivery-failure",
              {{"MsgID", "7"}},
              false,
              {"System(Your message could not be delivered)"}},
             {"a delivery failure in a visitor chat",
              false,
              "application/x-msg-delivery-failure",
              {{"MsgID", "7"}},
              false,
              {}},
             {"a type of no meaning here", false, "application/x-other", {}, false, {}},
         }) {
        Page page(row.agentChat);
        page.app.names["BOB@SITEA"] = "Bob";
        if (row.agentChat) {
            MakeAgentChat(page);
            page.logic.ConnectSession("K", 5258);
            page.logic.OnSessionSignedIn();
        } else {
            Accept(page);
        }
        // Ten seconds pass before the records are cleared, so that what the timers report in that
        // time is not counted as an effect of the message.
        page.timers.Advance(10000);
        page.window.Clear();
        page.logic.OnSessionMessage(Message(row.type, row.headers), row.relayed);
        std::vector<std::string> told;
        for (const std::string& call : page.window.Calls()) {
            // rfind with position 0 tests for a prefix. Other calls, such as status texts, are
            // dropped, so an empty expectation means no transcript line and no end of chat, not
            // complete silence.
            if (call.rfind("System(", 0) == 0 || call.rfind("EndChat", 0) == 0) {
                told.push_back(call);
            }
        }
        EXPECT_EQ(told, row.window) << row.what;
    }
}

TEST(VisitorCallLogic, TheVisitorLeavingEndsTheChatAnAgentLeavingDoesNot) {
    Page page;
    page.app.names["BOB@SITEA"] = "Bob";
    Accept(page);
    chattest::SessionLog& log = page.sessions.Last();
    page.window.Clear();
    page.logic.OnBye("BOB@SITEA");
    // An agent who leaves gets a transcript line and nothing else; the chat goes on with the
    // visitor and the session stays open.
    EXPECT_EQ(page.window.Calls(),
              (std::vector<std::string>{"System(Bob has left the conversation)"}));
    EXPECT_FALSE(log.closed);

    page.window.Clear();
    page.logic.OnBye(kChatKey);
    // The end is written to the transcript, then to the status line, and EndChat comes last.
    EXPECT_EQ(page.window.Calls(),
              (std::vector<std::string>{"System(The chat has ended)", "Status(The chat has ended)",
                                        "EndChat(true)"}));
    EXPECT_TRUE(page.view.Has("EndedCaption"));
    EXPECT_TRUE(page.view.Has("ShowFinished"));
    // The goodbye must be the last thing sent before the socket is closed.
    EXPECT_EQ(log.sent.back(), "OUT DISCONNECT\r\n");
    EXPECT_TRUE(log.closed);
    EXPECT_TRUE(page.logic.IsChatEnded());
    EXPECT_FALSE(page.timers.Running(chat::kClockTimer));

    // A second BYE only closes.
    page.window.Clear();
    page.view.Clear();
    page.logic.OnBye(kChatKey);
    // Once the chat has ended, a repeated BYE must not write the ending a second time.
    EXPECT_TRUE(page.window.Calls().empty());
    EXPECT_TRUE(page.view.Calls().empty());

    // The close notice of the ended chat only lets the socket go.
    page.logic.OnSessionClosed(log.id);
    EXPECT_TRUE(page.window.Calls().empty());
    // The session is let go when its close notice arrives, which resets both the id and the
    // signed-in state without any further text.
    EXPECT_EQ(page.logic.GetSessionId(), 0u);
    EXPECT_FALSE(page.logic.IsSignedIn());
}

// In a one-to-one chat the page rings the peer and holds typed lines until the peer joins. If that
// takes too long the agent is told once, by name where one is known and in general words
// otherwise.
TEST(VisitorCallLogic, ALatePeerIsReportedOnceThenJoins) {
    for (const bool named : {true, false}) {
        Page page(true);
        MakeAgentChat(page);
        if (!named) {
            page.app.names.clear();
        }
        ASSERT_TRUE(page.logic.ConnectSession("XFRKEY", 5258));
        page.logic.OnSessionSignedIn();
        chattest::SessionLog& log = page.sessions.Last();
        EXPECT_EQ(log.sent.back(), "CAL 2 BOB@SITEA\r\n") << "the ring bypasses the queue";
        // The peer has not joined, so the line waits in the queue while fifty seconds pass, long
        // enough for the network notice to appear.
        page.logic.OnSend("hello", kRtf);
        page.timers.Advance(50000);
        const std::string late = named ? "System(Bob is experiencing network problems)"
                                       : "System(The other client is experiencing network "
                                         "problems)";
        EXPECT_EQ(page.window.Count(late), 1u);
        EXPECT_TRUE(log.Frames().empty());
        page.logic.OnJoin("BOB@SITEA", B64("Bob"));
        // The join line uses the name the console knows for that id. With the names cleared
        // nothing is written, although the name arrived with the join itself.
        EXPECT_EQ(page.window.Has("System(Bob has joined the conversation)"), named);
        page.timers.Advance(1000);
        // The waiting line goes out with the next retry as frame 3, after USR and CAL. It goes to
        // ALL alone, as there is no visitor who would need an HTML copy.
        EXPECT_EQ(log.Frames(), (std::vector<std::string>{
                                    Frame(3, "ALL", {{"Content-Type", "text/rtf64"}}, B64(kRtf))}));
        page.timers.Advance(100000);
        // Another hundred seconds do not repeat the notice now that the peer is there.
        EXPECT_EQ(page.window.Count(late), 1u);
    }
}

// Close notices may arrive after the page has moved on to another session. They are matched by
// session id, so the notice of a replaced session must change neither the transcript, the view nor
// the current connection.
TEST(VisitorCallLogic, AStaleCloseNoticeLeavesTheNewSessionAlone) {
    Page page(true);
    MakeAgentChat(page);
    ASSERT_TRUE(page.logic.ConnectSession("KEY1", 5258));
    page.logic.OnSessionSignedIn();
    page.logic.OnIro();
    chattest::SessionLog& first = page.sessions.Last();
    // The other agent rings again with a new key: the page joins that session.
    page.logic.JoinSession("DIGEST", "KEY2", 5258, "V1");
    // The first log is still used after this second session is made, so the fake connections have
    // to keep existing logs in place when another is added.
    chattest::SessionLog& second = page.sessions.Last();
    // Joining the new session closes the old one itself, without waiting for its notice.
    EXPECT_TRUE(first.closed);
    EXPECT_FALSE(second.closed);
    EXPECT_EQ(page.logic.GetSessionId(), second.id);

    page.window.Clear();
    page.view.Clear();
    // The id belongs to the replaced session. Acting on it would end a chat that is running on
    // KEY2.
    page.logic.OnSessionClosed(first.id);
    EXPECT_TRUE(page.window.Calls().empty());
    EXPECT_TRUE(page.view.Calls().empty());
    EXPECT_EQ(page.logic.GetSessionId(), second.id);
    EXPECT_EQ(page.logic.GetSessionKey(), "KEY2");
    EXPECT_FALSE(second.closed);
    EXPECT_TRUE(page.logic.HasLiveSession());

    // Its own notice ends it.
    page.logic.OnSessionClosed(second.id);
    EXPECT_TRUE(page.window.Has("System(The chat has ended)"));
    EXPECT_EQ(page.logic.GetSessionId(), 0u);
}

// The wording of a close depends on why the session ended: a pending transfer, a supervisor
// leaving, or any other end. Here the notice comes without a BYE before it, so OnSessionClosed has
// to do the whole ending by itself.
TEST(VisitorCallLogic, WhatTheSessionsCloseSays) {
    struct Row {
        const char* what;
        int callType;
        bool transferPending;
        std::string text;
        std::string status;
        // Whether the visitor is taken off the app's awaiting list. A transferred chat is not,
        // since it goes on with another agent.
        bool clearsAwaiting;
    };
    for (const Row& row : std::vector<Row>{
             {"a transfer under way", chat::kCallAccepted, true, "The call has been transferred.",
              "The call has been transferred", false},
             {"a supervisor", chat::kCallSupervisor, false, "You have left the conversation",
              "You have left the conversation", true},
             {"any other chat", chat::kCallAccepted, false, "The chat has ended",
              "The chat has ended", true},
         }) {
        Page page;
        // Prepares the answer of the transfer dialog for every row, but it has an effect just in
        // the row that calls OnTransfer.
        page.view.transferTo = "BOB@SITEA";
        MakeVisitorChat(page, row.callType);
        ASSERT_TRUE(page.logic.ConnectSession(kChatKey, 5258));
        if (row.transferPending) {
            page.logic.OnTransfer();
        }
        page.window.Clear();
        page.logic.OnSessionClosed(page.sessions.Last().id);
        // The transcript and status texts are compared separately because the transferred case
        // ends with a full stop in the one and not in the other.
        EXPECT_EQ(page.window.Calls(),
                  (std::vector<std::string>{"System(" + row.text + ")",
                                            "Status(" + row.status + ")", "EndChat(true)"}))
            << row.what;
        EXPECT_EQ(page.app.Has("ClearAwaiting(" + kChatKey + ")"), row.clearsAwaiting) << row.what;
        EXPECT_TRUE(page.view.Has("EndedCaption")) << row.what;
        EXPECT_TRUE(page.logic.IsChatEnded());
        // The key is cleared along with the session, so a later session cannot be confused with
        // this one.
        EXPECT_EQ(page.logic.GetSessionKey(), "");
    }
}

// Walks one page through the possible ends of a transfer: no one to ask, a cancelled dialog, a
// request nobody took, and one that was taken. The steps build on each other, as the second
// request follows a failed first one.
TEST(VisitorCallLogic, TransferRequestedFailedAndCompleted) {
    Page page;
    Accept(page);
    // With no other agents online the command stops at an info box and the dialog is not reached.
    page.app.onlineAgents = 0;
    page.logic.OnTransfer();
    EXPECT_TRUE(page.view.Has("Info(There are no other agents online)"));
    page.app.onlineAgents = 2;
    page.logic.OnTransfer();
    EXPECT_TRUE(page.view.Has("TransferDialog"));
    EXPECT_FALSE(page.logic.IsTransferPending()) << "the dialog was cancelled";

    page.view.transferTo = "BOB@SITEA";
    page.logic.OnTransfer();
    EXPECT_TRUE(page.window.Has("Status(The call is being transferred...)"));
    // The request names the agent asked, the chat and the visitor's key. It goes through the app,
    // not through the chat session.
    EXPECT_TRUE(page.app.Has("TransferRequest(BOB@SITEA," + kChatKey + ",K1)"));
    EXPECT_TRUE(page.logic.IsTransferPending());
    // The limit is thirty seconds: nothing is reported after 29, and one second later the failure
    // appears as a notification, a transcript line and a status text.
    page.timers.Advance(29000);
    EXPECT_FALSE(page.window.Has("System(The call could not be transferred)"));
    page.timers.Advance(1000);
    EXPECT_TRUE(page.app.Has("Notify(6,Transfer Notification,Error)"));
    EXPECT_TRUE(page.window.Has("System(The call could not be transferred)"));
    EXPECT_TRUE(page.window.Has("Status(The call could not be transferred)"));
    EXPECT_FALSE(page.logic.IsTransferPending());
    EXPECT_FALSE(page.timers.Running(chat::kTransferTimer));

    // Asked again and taken: the chat ends here and its end reads as transferred.
    page.logic.OnTransfer();
    // Ten seconds is well inside the limit, so the request is still open when the other agent's
    // notice arrives.
    page.timers.Advance(10000);
    page.logic.OnSessionMessage(
        Message("application/x-transfercomplete", {{"From-UID", "BOB@SITEA"}}), true);
    EXPECT_FALSE(page.timers.Running(chat::kTransferTimer));
    EXPECT_TRUE(page.view.Has("ShowFinished"));
    // The transfer stays pending after the page has finished. The close notice that follows relies
    // on this to say that the call was transferred and not that the chat ended.
    EXPECT_TRUE(page.logic.IsTransferPending());
    page.window.Clear();
    page.logic.OnSessionClosed(page.sessions.Last().id);
    EXPECT_TRUE(page.window.Has("System(The call has been transferred.)"));

    // In a one-to-one chat the command saves the notes.
    Page agent(true);
    agent.logic.OnTransfer();
    EXPECT_EQ(agent.view.Calls(), (std::vector<std::string>{"SaveNotes"}));
}

// The server relays the bare transfer-complete to every participant of the chat: only the page
// that asked its sender to take the chat ends, also when its timer had given up meanwhile.
TEST(VisitorCallLogic, OnlyThePageThatAskedTheSenderEndsOnATransferComplete) {
    struct Row {
        const char* what;
        // Null means that the row never calls OnTransfer, so the page has no agent to compare the
        // sender with.
        const char* asked;  // the agent the page asked, none when null
        // 31000 lies beyond the thirty-second limit, so in that row the page has already reported
        // the failure before the notice comes in.
        int waitedMs;       // from the request to the notice
        const char* from;   // the notice's sender
        bool ends;
    };
    for (const Row& row : std::vector<Row>{
             {"a conference partner or supervisor never asked anyone", nullptr, 0, "BOB@SITEA",
              false},
             {"another agent than the one asked", "BOB@SITEA", 5000, "CARL@SITEA", false},
             {"a notice without a sender", "BOB@SITEA", 5000, "", false},
             {"the agent asked", "BOB@SITEA", 5000, "BOB@SITEA", true},
             {"the agent asked, in other letters", "bob@sitea", 5000, "BOB@SITEA", true},
             {"the agent asked, after the timer gave up", "BOB@SITEA", 31000, "BOB@SITEA", true},
         }) {
        // Ids are compared without regard to case. The agent asked must also be remembered apart
        // from the pending state, because the timer clears that state and the late notice still
        // has to end the chat.
        Page page;
        Accept(page);
        if (row.asked != nullptr) {
            page.view.transferTo = std::string(row.asked);
            page.logic.OnTransfer();
        }
        page.timers.Advance(row.waitedMs);
        page.window.Clear();
        page.view.Clear();
        page.logic.OnSessionMessage(
            Message("application/x-transfercomplete", {{"From-UID", row.from}}), true);
        EXPECT_EQ(page.window.Has("EndChat(true)"), row.ends) << row.what;
        EXPECT_EQ(page.view.Has("ShowFinished"), row.ends) << row.what;
        // A page that did not ask that sender must stay in the chat unchanged, as a conference
        // partner would otherwise lose a running conversation.
        EXPECT_EQ(page.logic.IsInChat(), !row.ends) << row.what;
    }
}

// A one-to-one chat taken up again on a new session, while the old one ran or after it ended:
// the agent's line waits until the server has answered the new "ANS" and the peer is there.
TEST(VisitorCallLogic, ANewSessionOfAResumedChatStartsUnsigned) {
    // Both ways of reaching a second session must reset the state: replacing a running one, and
    // starting again after a close.
    for (const bool oldEnded : {false, true}) {
        SCOPED_TRACE(oldEnded ? "the old session had ended" : "the old session still ran");
        Page page(true);
        MakeAgentChat(page);
        ASSERT_TRUE(page.logic.ConnectSession("KEY1", 5258));
        page.logic.OnSessionSignedIn();
        page.logic.OnJoin("BOB@SITEA", "Qm9i");
        // The first session has been signed in and has a known peer. Neither fact may carry over
        // to the next one.
        page.logic.OnIro();
        if (oldEnded) {
            page.logic.OnSessionClosed(page.sessions.Last().id);
            // The close ended the chat, so it has to be started again before the page joins the
            // new session.
            page.logic.StartChat();
        }
        page.logic.JoinSession("DIGEST", "KEY2", 5258, "V1");
        chattest::SessionLog& fresh = page.sessions.Last();
        EXPECT_FALSE(page.logic.IsSignedIn());
        page.logic.OnSend("hello again", kRtf);
        // Several retries pass in these five seconds. A signed-in state left over from the old
        // session would let the line out here.
        page.timers.Advance(5000);
        EXPECT_TRUE(fresh.Frames().empty()) << "sent in the clear before the new answer";

        page.logic.OnJoinAnswered();
        page.timers.Advance(5000);
        // The answer meets the first condition alone; the peer must be reported again on this
        // session, even though it was known on the old one.
        EXPECT_TRUE(fresh.Frames().empty()) << "sent before the peer was known";
        page.logic.OnIro();
        page.timers.Advance(1000);
        // Exactly one frame shows that the waiting line was sent once and not repeated by the
        // retries before it.
        ASSERT_EQ(fresh.Frames().size(), 1u);
        EXPECT_EQ(Target(fresh.Frames()[0]), "ALL");
    }
}

// One line and one typing notice make several frames, and a dead connection would refuse each of
// them. The failure is therefore reported once, until a frame gets through again.
TEST(VisitorCallLogic, AFailedSendSaysSoOnce) {
    Page page;
    Accept(page);
    page.sessions.Last().refuseSends = true;
    page.logic.OnSend("lost", kRtf);
    page.logic.OnInputChange();
    EXPECT_EQ(page.window.Count("System(Your message could not be delivered)"), 1u);
    // Refused frames are dropped and not queued, so they will not turn up later, after the agent
    // has been told that they were lost.
    EXPECT_EQ(page.logic.QueuedCount(), 0u);
    page.sessions.Last().refuseSends = false;
    // A successful send ends the silence, so the next refusal counts as a new failure and brings
    // the total to two.
    page.logic.OnSend("goes", kRtf);
    page.sessions.Last().refuseSends = true;
    page.logic.OnSend("lost again", kRtf);
    EXPECT_EQ(page.window.Count("System(Your message could not be delivered)"), 2u);
}

TEST(VisitorCallLogic, ASessionThatCannotBeMadeOrConnected) {
    Page page;
    MakeVisitorChat(page);
    // The connection object is made but cannot connect. The agent gets a transcript line, no
    // sign-in is sent and no session id is kept.
    page.sessions.connects = false;
    EXPECT_FALSE(page.logic.ConnectSession(kChatKey, 5258));
    EXPECT_EQ(page.window.Calls(),
              (std::vector<std::string>{std::string("System(") + chat::kConnectFailedText + ")"}));
    EXPECT_TRUE(page.sessions.Last().sent.empty());
    EXPECT_EQ(page.logic.GetSessionId(), 0u);
    // Here there is not even an object to connect, which is reported in a message box instead of
    // the transcript.
    page.sessions.makes = false;
    page.logic.JoinSession("D", kChatKey, 5258, "SID");
    EXPECT_TRUE(page.view.Has("Box(Out of memory)"));
}

// Closing works in two steps for a visitor chat: the first Close ends the conversation and leaves
// a finished page, the second removes it. A one-to-one page goes with a single Close, provided
// that the notes may go.
TEST(VisitorCallLogic, CloseTwiceAndEndChat) {
    {
        Page page;
        Accept(page);
        chattest::SessionLog& log = page.sessions.Last();
        page.logic.OnClose();
        EXPECT_EQ(log.sent.back(), "OUT DISCONNECT\r\n");
        EXPECT_TRUE(log.closed);
        EXPECT_EQ(page.view.Calls(), (std::vector<std::string>{"EndedCaption", "ShowFinished"}));
        // The chat key is emptied, which separates the finished page from the visitor, and both
        // the state and clock timers stop, so nothing on it changes by itself.
        EXPECT_EQ(page.logic.GetChatKey(), "");
        EXPECT_FALSE(page.logic.IsInChat());
        EXPECT_FALSE(page.timers.Running(chat::kStateTimer));
        EXPECT_FALSE(page.timers.Running(chat::kClockTimer));
        // EndChat leaves a finished page alone; the second Close removes it.
        page.logic.EndChat(true);
        EXPECT_FALSE(page.view.Has("RemovePage"));
        page.logic.OnClose();
        EXPECT_TRUE(page.view.Has("RemovePage"));
    }
    {
        Page page(true);
        MakeAgentChat(page);
        page.logic.ConnectSession("K", 5258);
        chattest::SessionLog& log = page.sessions.Last();
        // EndChat on a one-to-one chat closes its session and keeps the page.
        page.logic.EndChat(true);
        EXPECT_TRUE(log.closed);
        // Here the connection is simply dropped, whereas ending a visitor chat sends the goodbye
        // first.
        EXPECT_NE(log.sent.back(), "OUT DISCONNECT\r\n");
        EXPECT_FALSE(page.view.Has("RemovePage"));
        // Its Close offers the notes, then removes the page; not while signing out.
        page.logic.OnClose();
        EXPECT_EQ(page.view.Calls(), (std::vector<std::string>{"OfferToSaveNotes", "RemovePage"}));
        Page out(true);
        MakeAgentChat(out);
        // While the agent is signing out the page goes without the offer about the notes.
        out.app.signingOut = true;
        out.logic.OnClose();
        EXPECT_EQ(out.view.Calls(), (std::vector<std::string>{"RemovePage"}));
        Page kept(true);
        MakeAgentChat(kept);
        // Stands for an agent who answers the offer by cancelling. The page then has to stay, so
        // RemovePage must not follow.
        kept.view.notesMayGo = false;
        kept.logic.OnClose();
        EXPECT_EQ(kept.view.Calls(), (std::vector<std::string>{"OfferToSaveNotes"}));
    }
    {
        // After the server gave up, a one-to-one chat's end says goodbye first.
        Page page(true);
        MakeAgentChat(page);
        // The one condition shown here under which EndChat on a one-to-one chat sends the goodbye
        // that is missing in the block before.
        page.app.givenUp = true;
        page.logic.ConnectSession("K", 5258);
        page.logic.EndChat(true);
        EXPECT_EQ(page.sessions.Last().sent.back(), "OUT DISCONNECT\r\n");
        // The last participant going ends the chat.
        Page visitor;
        Accept(visitor);
        // The participant was added with a small letter, so this also shows that ids are matched
        // without regard to case. With nobody left, the chat ends.
        visitor.logic.RemoveParticipant("~U1@SITEA");
        EXPECT_TRUE(visitor.window.Has("EndChat(true)"));
    }
}

// Covers incoming text, typing notices, RTF lines and pushed addresses. A visitor's listed name is
// shown if it looks like a person's name; an empty one, an address or a host name is replaced by
// "Visitor".
TEST(VisitorCallLogic, WhatArrivesIsShown) {
    struct Name {
        const char* listName;
        const char* shown;
    };
    for (const Name& n : std::vector<Name>{{"Anne", "Anne"},
                                           {"", "Visitor"},
                                           {"10.0.0.7:8080", "Visitor"},
                                           {"shop.example.com", "Visitor"},
                                           {"Mr. Smith", "Mr. Smith"},
                                           {"...Anne", "...Anne"},
                                           {"........Anne Marie Smith", "Visitor"}}) {
        Page page;
        Accept(page);
        page.app.visitorNames[kChatKey] = n.listName;
        // With the page in the background a message is also marked on the page itself by
        // NoteNewMessage.
        page.view.active = false;
        page.ClearRecords();
        page.logic.OnChatText(kChatKey, B64("hello"));
        // The stamp is computed from the test's timers, which stand still between the message and
        // this line, so it matches the page's own to the second.
        const std::string now = console::FormatTimeStamp("%H:%M:%S", page.timers.Now());
        EXPECT_EQ(page.view.Calls(),
                  (std::vector<std::string>{"Remote(," + std::string(n.shown) + ",hello)",
                                            "NoteNewMessage"}))
            << n.listName;
        EXPECT_EQ(page.window.Calls(),
                  (std::vector<std::string>{"Status(Last message received at " + now + ")"}));
        // The app is told the time of the visitor's message first and then shows the notification,
        // which quotes the text and the same name as the transcript.
        EXPECT_EQ(page.app.Calls(),
                  (std::vector<std::string>{
                      "VisitorMessage(" + kChatKey + "," + std::to_string(page.timers.Now()) + ")",
                      "Notify(2,hello,Message from " + std::string(n.shown) + ":)"}));
    }

    Page page;
    Accept(page);
    page.app.timeStamps = true;
    page.app.names["BOB@SITEA"] = "Bob";
    page.app.visitorNames[kChatKey] = "10.0.0.7:8080";
    page.ClearRecords();
    page.logic.OnTyping(kChatKey);
    page.logic.OnTyping("BOB@SITEA");
    // An id that belongs to no known agent falls back to "Visitor", just like a visitor whose
    // listed name is an address.
    page.logic.OnTyping("NOBODY@SITEA");
    EXPECT_EQ(page.window.Calls(),
              (std::vector<std::string>{"Status(Visitor is typing)", "Status(Bob is typing)",
                                        "Status(Visitor is typing)"}));
    page.ClearRecords();
    page.logic.OnRtfMessage("BOB@SITEA", B64(kRtf));
    const std::string now = console::FormatTimeStamp("%H:%M:%S", page.timers.Now());
    // With time stamps on, the first argument is filled in. Messages from agents arrive as Base64
    // and are shown as the RTF they contain.
    EXPECT_EQ(page.view.Calls(), (std::vector<std::string>{"Rtf(" + now + ",Bob," + kRtf + ")"}));
    // The notification shows the plain text of the document, "hi", and not its markup.
    EXPECT_EQ(page.app.Calls(), (std::vector<std::string>{"Notify(2,hi,Message from Bob:)"}));
    page.ClearRecords();
    page.logic.OnUrlPush("http://shop/b");
    EXPECT_EQ(page.window.Calls(),
              (std::vector<std::string>{"System(Opened pushed URL: http://shop/b)"}));
}

TEST(VisitorCallLogic, PushingAPage) {
    Page page;
    Accept(page);
    chattest::SessionLog& log = page.sessions.Last();
    // Answers the question with no. The call-answer then remains the one frame sent, so declining
    // has no effect on the visitor.
    page.view.yes = false;
    page.logic.PushPage(std::string("http://shop/a"));
    EXPECT_EQ(log.Frames().size(), 1u);
    page.view.yes = true;
    page.logic.PushPage(std::string("http://shop/a"));
    EXPECT_TRUE(page.view.Has(std::string("Ask(") + chat::kPushQuestion + ")"));
    EXPECT_TRUE(page.window.Has("System(Pushed http://shop/a)"));
    // The other agents get the address alone. The copy for the server also names the chatter and
    // the visitor key.
    EXPECT_EQ(log.Frames()[1],
              Frame(3, "ALL", {{"Content-Type", "text/x-urlpush"}, {"URL", "http://shop/a"}}));
    EXPECT_EQ(log.Frames()[2], Frame(4, "SVR",
                                     {{"Content-Type", "text/x-urlpush"},
                                      {"URL", "http://shop/a"},
                                      {"ChatterID", kChatKey},
                                      {"VisitorKey", "K1"}}));
    // From the address box; empty, it is still sent and not announced.
    page.window.Clear();
    // Without an argument the address box is read. The two further frames for its empty text bring
    // the count from three to five.
    page.logic.PushPage(std::nullopt);
    EXPECT_TRUE(page.window.Calls().empty());
    EXPECT_EQ(log.Frames().size(), 5u);

    Page agent(true);
    MakeAgentChat(agent);
    agent.logic.ConnectSession("K", 5258);
    agent.logic.OnSessionSignedIn();
    agent.logic.OnIro();
    agent.logic.PushPage(std::string("http://x"));
    // A one-to-one chat has no visitor, so the push goes to the other agent alone. Its id is 3
    // because the sign-in and the ring took 1 and 2.
    EXPECT_EQ(agent.sessions.Last().Frames(),
              (std::vector<std::string>{
                  Frame(3, "ALL", {{"Content-Type", "text/x-urlpush"}, {"URL", "http://x"}})}));
}

TEST(VisitorCallLogic, TheClockAndTheTabFlash) {
    Page page;
    MakeVisitorChat(page);
    // 3661 seconds are one hour, one minute and one second.
    page.timers.Advance(3661000);
    EXPECT_EQ(page.view.Calls().back(), "ChatTime( 01:01:01)");
    // A full day of 86400 seconds later the display reads the same, because whole days are
    // dropped.
    page.timers.Advance(86400000);
    EXPECT_EQ(page.view.Calls().back(), "ChatTime( 01:01:01)") << "hours within the day";

    page.view.Clear();
    page.logic.StartTabFlash();
    page.timers.Advance(1000);
    // The flash switches between pictures 3 and 1; the filter leaves out the clock updates that
    // the view receives meanwhile.
    EXPECT_EQ(Starting(page.view.Calls(), "TabPicture"),
              (std::vector<std::string>{"TabPicture(3)", "TabPicture(1)"}));
    page.timers.Advance(500);
    page.view.Clear();
    page.logic.OnInputChange();  // typing stops the flash
    // Stopping puts picture 1 back, so the tab cannot be left in its highlighted state, and the
    // timer is stopped with it.
    EXPECT_EQ(Starting(page.view.Calls(), "TabPicture"),
              (std::vector<std::string>{"TabPicture(1)"}));
    EXPECT_FALSE(page.timers.Running(chat::kFlashTimer));

    // A chat taken up again says so and starts its clock.
    Page agent(true);
    MakeAgentChat(agent);
    agent.logic.ConnectSession("K", 5258);
    // The chat must have ended first: StartChat is tested here as the way to take up a closed
    // one-to-one chat again, with the clock running once more.
    agent.logic.OnSessionClosed(agent.sessions.Last().id);
    agent.window.Clear();
    agent.logic.StartChat();
    EXPECT_EQ(agent.window.Calls(),
              (std::vector<std::string>{"System(You are currently chatting)"}));
    EXPECT_TRUE(agent.timers.Running(chat::kClockTimer));
}

}  // namespace
