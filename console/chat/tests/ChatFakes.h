/*
 * Surrounds a chat page's logic with fakes that answer from public fields and write down its calls
 * as text. Page ties them together: the logic gets references to the fakes, the window passes its
 * key and end-of-chat calls back to the logic, and due timers run the logic's OnTimer. Sessions
 * are made on request, and each shares a SessionLog with the test, which reads there what was sent
 * and can play the server through the stored events pointer. A test sets the answer fields first,
 * then acts, then compares the recorded calls.
 */
#pragma once
// What a chat page's logic runs on in its tests: the window's chat-window slots and view, the
// application, window timers on a manual clock, and scripted session connections that record
// what the page sends, frame by frame, as the console's socket would write it.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/chat/ChatPageServices.h"
#include "console/chat/ChatWindow.h"
#include "console/chat/SessionConnection.h"
#include "console/chat/SessionFactory.h"
#include "console/chat/VisitorCallLogic.h"

namespace chattest {

// The calls that begin with the text.
inline std::vector<std::string> Starting(const std::vector<std::string>& calls,
                                         const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
        // Searching backwards from position 0 can match only at the very start, so a text found
        // further inside a call does not count. An empty text matches every call.
        if (call.rfind(text, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

// Base of the recording fakes. Each fake that derives from it holds its own list, in the order its
// calls came.
class Recorder {
public:
    void Record(const std::string& call) { m_calls.push_back(call); }
    const std::vector<std::string>& Calls() const { return m_calls; }
    void Clear() { m_calls.clear(); }
    size_t Count(const std::string& call) const {
        // Compares whole entries, arguments included: after Status(Ready) is recorded, Count of
        // "Status(" is 0. Starting is the way to search by the beginning alone.
        return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), call));
    }
    bool Has(const std::string& call) const { return Count(call) > 0; }

private:
    std::vector<std::string> m_calls;
};

// The window's slots: recorded; SetChatKey and EndChat go on to the logic, as the window's do.
class FakeWindow : public CQMChatWindow, public Recorder {
public:
    // Not owned, and null until Page sets it, since the logic is built with a reference to this
    // window. While it is null, calls are recorded but not passed on, and the chat key reads as
    // empty.
    chat::CVisitorCallLogic* logic = nullptr;
    std::string GetChatKey() override { return logic != nullptr ? logic->GetChatKey() : ""; }
    void AddMessage(const std::string& sender, const std::string& text) override {
        Record("AddMessage(" + sender + "," + text + ")");
    }
    void AddSystemMessage(const std::string& text) override { Record("System(" + text + ")"); }
    void SetStatusText(const std::string& text) override { Record("Status(" + text + ")"); }
    void SetChatKey(const std::string& key) override {
        // Recorded before it is passed on, so this entry stands ahead of whatever the logic does
        // to the window in response. EndChat keeps the same order.
        Record("SetChatKey(" + key + ")");
        if (logic != nullptr) {
            logic->SetChatKey(key);
        }
    }
    void EndChat(bool onlyIfInChat) override {
        Record(std::string("EndChat(") + (onlyIfInChat ? "true" : "false") + ")");
        if (logic != nullptr) {
            logic->EndChat(onlyIfInChat);
        }
    }
};

// The fields are the page's answers from its user, and a test may change them between steps.
// Questions shown to the user are recorded as well as answered; IsActiveChatPage and
// GetAddressText answer without leaving an entry.
class FakeView : public chat::IChatPageView, public Recorder {
public:
    bool active = true;
    bool yes = true;
    bool notesMayGo = true;
    // Empty by default, so RunTransferDialog returns no agent until a test names one.
    std::optional<std::string> transferTo;
    std::string addressText;

    void AddRtfMessage(const std::string& timeText, const std::string& sender,
                       const std::string& rtf) override {
        Record("Rtf(" + timeText + "," + sender + "," + rtf + ")");
    }
    void AddRemoteMessage(const std::string& timeText, const std::string& sender,
                          const std::string& text) override {
        Record("Remote(" + timeText + "," + sender + "," + text + ")");
    }
    void SetChatEndedCaption() override { Record("EndedCaption"); }
    void NoteNewMessage() override { Record("NoteNewMessage"); }
    bool IsActiveChatPage() override { return active; }
    void ShowTabPicture(bool highlighted) override {
        Record(highlighted ? "TabPicture(3)" : "TabPicture(1)");
    }
    void ShowChatTime(const std::string& text) override { Record("ChatTime(" + text + ")"); }
    void ShowMessageBox(const std::string& text, chat::BoxIcon icon) override {
        // An icon other than kInformation is recorded as Box, so the entry alone does not tell
        // those icons apart.
        Record(std::string(icon == chat::BoxIcon::kInformation ? "Info(" : "Box(") + text + ")");
    }
    bool AskYesNo(const std::string& text) override {
        Record("Ask(" + text + ")");
        return yes;
    }
    std::optional<std::string> RunTransferDialog() override {
        Record("TransferDialog");
        return transferTo;
    }
    std::string GetAddressText() override { return addressText; }
    void SaveNotes() override { Record("SaveNotes"); }
    bool OfferToSaveNotes() override {
        Record("OfferToSaveNotes");
        return notesMayGo;
    }
    void ShowFinished() override { Record("ShowFinished"); }
    void RemovePage() override { Record("RemovePage"); }
};

// Plain queries are answered from the fields and leave no entry; notifications, messages, requests
// and the notes about waiting for an answer are recorded.
class FakeApp : public chat::IChatApplication, public Recorder {
public:
    std::string agentId = "ALICE@SITEA";
    std::string ownName = "Alice";
    std::map<std::string, std::string> names;         // GetDisplayNameForUid
    std::map<std::string, std::string> visitorNames;  // GetVisitorDisplayName
    std::string host = "127.0.0.1";
    int onlineAgents = 1;
    bool signedIn = true;
    bool givenUp = false;
    bool signingOut = false;
    bool timeStamps = false;
    std::string timeFormat = "%H:%M:%S";
    bool htmlMode = false;

    std::string GetAgentId() override { return agentId; }
    std::string GetOwnDisplayName() override { return ownName; }
    std::string GetDisplayNameForUid(const std::string& uid) override {
        // An unknown uid gives an empty string. Using find rather than the index operator keeps
        // the lookup from adding an entry to the test's map.
        auto found = names.find(uid);
        return found != names.end() ? found->second : std::string();
    }
    std::string GetVisitorDisplayName(const std::string& uid) override {
        auto found = visitorNames.find(uid);
        return found != visitorNames.end() ? found->second : std::string();
    }
    void NotifyUser(chat::NotifyKind kind, const std::string& first,
                    const std::string& second) override {
        // The kind appears as its number, so changing an enumerator's value changes the text that
        // tests must expect.
        Record("Notify(" + std::to_string(static_cast<int>(kind)) + "," + first + "," + second +
               ")");
    }
    std::string GetSwitchboardHost() override { return host; }
    int GetOnlineAgentCount() override { return onlineAgents; }
    bool IsSignedIn() override { return signedIn; }
    void SendAgentsGroupMessage(const std::string& rtf) override {
        Record("GroupMessage(" + rtf + ")");
    }
    void SendTransferRequest(const std::string& agent, const std::string& visitorUid,
                             const std::string& visitorKey) override {
        Record("TransferRequest(" + agent + "," + visitorUid + "," + visitorKey + ")");
    }
    bool HasGivenUpServer() override { return givenUp; }
    bool IsSigningOut() override { return signingOut; }
    bool GetTimeStamps() override { return timeStamps; }
    std::string GetTimeFormat() override { return timeFormat; }
    bool GetSendHTMLMode() override { return htmlMode; }
    void NoteVisitorMessage(const std::string& chatKey, time_t now) override {
        Record("VisitorMessage(" + chatKey + "," + std::to_string(now) + ")");
    }
    void NoteAgentAnswered(const std::string& chatKey) override {
        Record("AgentAnswered(" + chatKey + ")");
    }
    void ClearAwaitingResponse(const std::string& chatKey) override {
        Record("ClearAwaiting(" + chatKey + ")");
    }
};

// Window timers on a clock that moves only when the test moves it; the clock is the page's too.
class ManualTimers : public chat::IChatTimers, public chat::IChatClock {
public:
    // Called with the id of each timer that falls due. While it is empty, Advance still moves the
    // clock and the due times.
    std::function<void(int)> fire;

    explicit ManualTimers(time_t start = 1767225600) : m_startSeconds(start) {}

    void StartTimer(int id, int milliseconds) override {
        // Starting an id that is already running replaces it, so its wait begins again from the
        // present moment. The timer then repeats until it is killed.
        m_timers[id] = {milliseconds, m_nowMs + milliseconds};
    }
    void KillTimer(int id) override { m_timers.erase(id); }
    // Whole seconds only: at 1999 milliseconds the result is the start plus 1.
    time_t Now() override { return m_startSeconds + static_cast<time_t>(m_nowMs / 1000); }

    bool Running(int id) const { return m_timers.count(id) > 0; }
    // Moves the clock on, firing every timer that falls due on the way, in time order.
    void Advance(long long milliseconds) {
        // With a 1000 ms timer started at 0, Advance(2500) fires it at 1000 and at 2000, leaves
        // the clock at 2500 and the next firing due at 3000.
        const long long end = m_nowMs + milliseconds;
        while (true) {
            // Searched afresh on every round, because the callback may start or kill timers. When
            // two are due at the same moment the one with the smaller id goes first, since the map
            // is ordered by id and min_element returns the first of equals.
            auto next = std::min_element(
                m_timers.begin(), m_timers.end(),
                [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
            // The test for the end must come first, as there is nothing to look at when no timer
            // runs. A timer due exactly at the end still fires.
            if (next == m_timers.end() || next->second.due > end) {
                break;
            }
            // The id is copied and the next due time set before the callback runs, since the
            // callback may kill this very timer and so make the iterator invalid. The clock stands
            // at the due moment meanwhile, so Now and any timer started in the callback count from
            // there. Intervals must be above zero: otherwise the timer would stay due and the loop
            // would not end.
            const int id = next->first;
            m_nowMs = next->second.due;
            next->second.due += next->second.interval;
            if (fire) {
                fire(id);
            }
        }
        m_nowMs = end;
    }

private:
    struct Timer {
        long long interval;
        // Measured on the same scale as m_nowMs, in milliseconds since the clock was made.
        long long due;
    };
    time_t m_startSeconds;
    long long m_nowMs = 0;
    std::map<int, Timer> m_timers;
};

// What one scripted session saw: the bytes the page sent, each line or frame as the console's
// socket writes it, with its transaction ids.
struct SessionLog {
    // The log is shared between the session and FakeSessions, so a test can still read it after
    // the page has deleted its connection.
    std::vector<std::string> sent;
    std::string host;
    int port = 0;
    bool connected = false;
    bool closed = false;
    bool notifyOnClose = true;
    // Makes SendMessage fail while the session still counts as running. Commands and lines are not
    // affected by it.
    bool refuseSends = false;
    chat::SessionId id = 0;
    // Not owned. It is the object the page passed to CreateSession, and a test calls it directly
    // to report what the server would.
    chat::ISessionEvents* events = nullptr;
    // The frames only (MSG lines with their payloads).
    std::vector<std::string> Frames() const {
        std::vector<std::string> frames;
        for (const std::string& item : sent) {
            if (item.rfind("MSG ", 0) == 0) {
                frames.push_back(item);
            }
        }
        return frames;
    }
};

class FakeSession : public chat::ISessionConnection {
public:
    FakeSession(std::shared_ptr<SessionLog> log, bool connects)
        : m_log(std::move(log)), m_connects(connects) {}
    chat::SessionId Id() const override { return m_log->id; }
    bool Connect(const std::string& host, int port) override {
        // The address is noted even when the connection is set to fail, so tests can check where
        // the page tried to go.
        m_log->host = host;
        m_log->port = port;
        m_log->connected = m_connects;
        return m_connects;
    }
    void SendCommand(const std::vector<std::string>& tokens) override {
        // The transaction id goes after the first token: as a session's first send, the tokens
        // ABC, x and y become "ABC 1 x y" and a line end. At least one token is needed, as the
        // first is read unchecked.
        std::string line = tokens[0] + " " + std::to_string(m_id++);
        for (size_t i = 1; i < tokens.size(); ++i) {
            line += " " + tokens[i];
        }
        m_log->sent.push_back(line + "\r\n");
    }
    void SendLine(const std::string& text) override {
        // A line uses up a transaction id although none is written into it, so a command sent
        // after one opening line carries 2. The text is logged as given, with no line end added.
        ++m_id;
        m_log->sent.push_back(text);
    }
    bool SendMessage(const CProtocolMessage& message) override {
        // A refused message leaves no entry and uses no id, so the numbering of later sends does
        // not shift.
        if (m_log->refuseSends || m_log->closed) {
            return false;
        }
        m_log->sent.push_back(message.FormatFrame(m_id++));
        return true;
    }
    bool IsRunning() override { return m_log->connected && !m_log->closed; }
    // Only marks the log. No close notice follows by itself; a test that wants one calls the
    // events object.
    void Close() override { m_log->closed = true; }
    void SetNotifyOnClose(bool notify) override { m_log->notifyOnClose = notify; }

private:
    std::shared_ptr<SessionLog> m_log;
    bool m_connects;
    int32_t m_id = 1;
};

class FakeSessions : public chat::ISessionFactory {
public:
    // Copied into each session as it is made, so a change affects later sessions and not those
    // that already exist.
    bool connects = true;
    bool makes = true;
    std::vector<std::shared_ptr<SessionLog>> logs;

    std::unique_ptr<chat::ISessionConnection> CreateSession(chat::ISessionEvents& events) override {
        // Lets a test see how the page copes with getting no session; no log is added and no id is
        // used.
        if (!makes) {
            return nullptr;
        }
        auto log = std::make_shared<SessionLog>();
        // Raised before use, so the first session has id 101 and the second 102.
        log->id = ++m_nextId;
        log->events = &events;
        logs.push_back(log);
        return std::make_unique<FakeSession>(log, connects);
    }
    // At least one session must have been made, because back() on an empty list is undefined.
    SessionLog& Last() { return *logs.back(); }

private:
    chat::SessionId m_nextId = 100;
};

// One chat page's logic with all of the above.
struct Page {
    FakeWindow window;
    FakeView view;
    FakeApp app;
    ManualTimers timers;
    FakeSessions sessions;
    // Declared after the fakes it refers to, so it is built when they exist and destroyed while
    // they are still there.
    chat::CVisitorCallLogic logic;

    explicit Page(bool agentChat = false)
        : logic(agentChat, chat::ChatPageServices{window, view, app, timers, timers, sessions}) {
        window.logic = &logic;
        // The callback holds the address of this Page, as the window holds that of its logic, so a
        // Page has to stay where it was built.
        timers.fire = [this](int id) { logic.OnTimer(id); };
    }
    // Everything recorded, in one list, for tests that look at the order across the fakes.
    void ClearRecords() {
        // Session logs, the clock and running timers are left as they are.
        window.Clear();
        view.Clear();
        app.Clear();
    }
};

}  // namespace chattest
