// The voice-call handler against a scripted client: the events it is given, what it asks of the
// client and its sessions, and what it tells its owner.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "console/dormant/RTC.h"

namespace {

using dormant::CRTC;

// Everything the fakes are asked, in order.
using Calls = std::vector<std::string>;

// Every request goes into the log shared with the other fakes, prefixed with the session's name,
// so one list shows both what was asked and in what order across objects. The answers are fixed at
// true, so no scenario here covers a session that refuses.
class FakeSession : public rtc::ISession {
public:
    FakeSession(std::string name, Calls& calls) : name(std::move(name)), m_calls(calls) {}
    bool AddParticipant(const std::string& uri) override {
        m_calls.push_back(name + ".AddParticipant " + uri);
        return true;
    }
    bool Terminate(rtc::TerminateReason reason) override {
        // Busy is the one reason told apart; any other reason is logged as "normal".
        m_calls.push_back(name + ".Terminate " +
                          (reason == rtc::TerminateReason::kBusy ? "busy" : "normal"));
        return true;
    }
    // Public because FakeClient::GetCallControl looks the session up by this name.
    const std::string name;

private:
    Calls& m_calls;
};

// Made afresh for each GetCallControl call and logging under the session's name, so a line such as
// "out1.Cookie cookie-7" proves that the cookie was put on the new call and not on the old one.
class FakeCallControl : public rtc::ICallControl {
public:
    FakeCallControl(std::string name, bool referred, Calls& calls)
        : m_name(std::move(name)), m_bReferred(referred), m_calls(calls) {}
    bool IsReferred() override { return m_bReferred; }
    bool SetReferredByUri(const std::string& uri) override {
        m_calls.push_back(m_name + ".ReferredBy " + uri);
        return true;
    }
    bool SetReferCookie(const std::string& cookie) override {
        m_calls.push_back(m_name + ".Cookie " + cookie);
        return true;
    }

private:
    std::string m_name;
    bool m_bReferred;
    Calls& m_calls;
};

class FakeVideo : public rtc::IVideoWindow {
public:
    FakeVideo(std::string name, Calls& calls) : m_name(std::move(name)), m_calls(calls) {}
    bool SetParent(rtc::WindowHandle parent) override {
        m_calls.push_back(m_name + ".Parent " + std::to_string(parent));
        return true;
    }
    // The edges are logged in the order left, top, right, bottom: the owner's preview rectangle
    // {320, 0, 400, 60} becomes "preview.Position 320,0,400,60".
    bool SetPosition(const rtc::Rect& r) override {
        m_calls.push_back(m_name + ".Position " + std::to_string(r.left) + "," +
                          std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                          std::to_string(r.bottom));
        return true;
    }
    bool SetVisible(bool visible) override {
        m_calls.push_back(m_name + (visible ? ".Show" : ".Hide"));
        return true;
    }

private:
    std::string m_name;
    Calls& m_calls;
};

// The scripted client owns the call log and the sessions, and hands out the other fakes. A test
// steers it through canCreate, referred and noCallControl, which must be set before the event or
// call they are meant to affect.
class FakeClient : public rtc::IClient {
public:
    bool Advise(rtc::IEventSink* sink) override {
        calls.push_back("Advise");
        m_sink = sink;
        // The client takes a reference of its own on top of the one from Create. The clean-up test
        // depends on this: the handler loses the client's reference while its event is still
        // running, and the test's reference keeps it alive.
        sink->AddRef();
        return true;
    }
    bool Unadvise(rtc::IEventSink* sink) override {
        calls.push_back("Unadvise");
        // A second Unadvise for the same sink is logged but releases nothing, so the reference
        // taken in Advise is given back once. The pointer is cleared before Release, because that
        // call may delete the sink.
        if (sink == m_sink) {
            m_sink = nullptr;
            sink->Release();
        }
        return true;
    }
    bool Shutdown() override {
        calls.push_back("Shutdown");
        return true;
    }
    bool PlayRing() override {
        calls.push_back("PlayRing");
        return true;
    }
    std::shared_ptr<rtc::ISession> CreateSession(rtc::SessionType) override {
        // Logged before canCreate is looked at, so a refused attempt still leaves "CreateSession"
        // in the list, as the placed-call test expects.
        calls.push_back("CreateSession");
        if (!canCreate) {
            return nullptr;
        }
        // The counter moves only on success, so the first call created is "out1" whatever was
        // refused before it.
        return Session("out" + std::to_string(++m_nCreated));
    }
    std::shared_ptr<rtc::ICallControl> GetCallControl(
        const std::shared_ptr<rtc::ISession>& session) override {
        // The cast holds because the sessions the handler sees come from this client's Session().
        // The session must not be null, since it is dereferenced unchecked.
        const std::string name = static_cast<FakeSession&>(*session).name;
        // A name in this set gets no call control at all, which is different from a control that
        // answers false to IsReferred.
        if (noCallControl.count(name) != 0) {
            return nullptr;
        }
        return std::make_shared<FakeCallControl>(name, referred.count(name) != 0, calls);
    }
    std::shared_ptr<rtc::IVideoWindow> GetVideoWindow(rtc::VideoDevice device) override {
        return std::make_shared<FakeVideo>(
            device == rtc::VideoDevice::kReceive ? "receive" : "preview", calls);
    }

    // Finds or makes the session of that name. The same name gives the same object for the
    // client's lifetime, so tests can compare GetActiveSession() with Session("in1") by pointer.
    std::shared_ptr<FakeSession> Session(const std::string& name) {
        auto& session = m_sessions[name];
        if (!session) {
            session = std::make_shared<FakeSession>(name, calls);
        }
        return session;
    }

    Calls calls;
    std::set<std::string> referred;
    std::set<std::string> noCallControl;
    bool canCreate = true;

private:
    // A plain pointer; the reference behind it is counted by hand in Advise and Unadvise.
    rtc::IEventSink* m_sink = nullptr;
    std::map<std::string, std::shared_ptr<FakeSession>> m_sessions;
    int m_nCreated = 0;
};

// An event with fixed answers. Session may name a call the handler has never seen, which is how a
// new incoming call is introduced.
struct StateEvent : rtc::ISessionStateChangeEvent {
    StateEvent(rtc::SessionState state, std::shared_ptr<rtc::ISession> session)
        : state(state), session(std::move(session)) {}
    rtc::SessionState GetState() override { return state; }
    std::shared_ptr<rtc::ISession> GetSession() override { return session; }
    rtc::SessionState state;
    std::shared_ptr<rtc::ISession> session;
};

// Besides its normal use, this is sent under the session-state type to check that the handler does
// not trust the type alone.
struct ClientEvent : rtc::IClientEvent {
    explicit ClientEvent(rtc::ClientEventType type) : type(type) {}
    rtc::ClientEventType GetClientEventType() override { return type; }
    rtc::ClientEventType type;
};

struct MediaEvent : rtc::IMediaEvent {
    MediaEvent(rtc::MediaType media, rtc::MediaEventType what) : media(media), what(what) {}
    rtc::MediaType GetMediaType() override { return media; }
    rtc::MediaEventType GetMediaEventType() override { return what; }
    rtc::MediaType media;
    rtc::MediaEventType what;
};

struct ReferStatusEvent : rtc::ISessionReferStatusEvent {
    explicit ReferStatusEvent(rtc::ReferStatus status) : status(status) {}
    rtc::ReferStatus GetReferStatus() override { return status; }
    rtc::ReferStatus status;
};

// Writes to the client's log rather than one of its own, so that the place of Accept before
// CreateSession, and of the state report before the old call's Terminate, can be checked.
struct ReferredEvent : rtc::ISessionReferredEvent {
    explicit ReferredEvent(Calls& calls) : calls(calls) {}
    std::string GetReferredByUri() override { return "sip:alice@example.org"; }
    std::string GetReferToUri() override { return "sip:carol@example.org"; }
    std::string GetReferCookie() override { return "cookie-7"; }
    bool Accept() override {
        calls.push_back("Refer.Accept");
        return true;
    }
    bool SetReferredSessionState(rtc::SessionState state) override {
        calls.push_back(std::string("Refer.State ") +
                        (state == rtc::SessionState::kConnected ? "connected" : "other"));
        return true;
    }
    Calls& calls;
};

// Statuses are kept apart from the call log, so the tests fix the order within each list but not
// the order of a status against a client call.
class RtcOwner : public dormant::IRTCOwner {
public:
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void OnClientCleanedUp() override { ++cleanups; }
    // The value just has to come back unchanged, as in "receive.Parent 77".
    rtc::WindowHandle GetVideoParent() override { return 77; }
    rtc::Rect GetVideoRect(rtc::VideoDevice device) override {
        return device == rtc::VideoDevice::kReceive ? rtc::Rect{0, 0, 320, 240}
                                                    : rtc::Rect{320, 0, 400, 60};
    }
    std::vector<std::string> statuses;
    int cleanups = 0;
};

class RTCTest : public ::testing::Test {
protected:
    // The initializers run in the order the members are declared, so the owner and the client must
    // stay above sink: Create is given both.
    RTCTest() : client(std::make_shared<FakeClient>()), sink(CRTC::Create(client, &owner)) {
        client->Advise(sink);
        // Drops the "Advise" line, so that the first Expect sees nothing but what the scenario
        // caused.
        client->calls.clear();
    }
    ~RTCTest() override {
        // A test that has already released the last reference sets sink to null to skip this.
        // Otherwise two references are given back: the client's through Unadvise, then the one
        // from Create.
        if (sink != nullptr) {
            client->Unadvise(sink);
            sink->Release();
        }
    }
    void State(rtc::SessionState state, const std::string& session) {
        sink->Event(rtc::EventType::kSessionStateChange,
                    std::make_shared<StateEvent>(state, client->Session(session)));
    }
    // Whether the statuses and calls since the last check are these; clears both.
    void Expect(const std::vector<std::string>& statuses, const Calls& calls) {
        // Whole lists are compared, so an extra, missing or misplaced entry fails. Both are
        // cleared even after a mismatch, which keeps one failure from spreading to the next check.
        EXPECT_EQ(owner.statuses, statuses);
        EXPECT_EQ(client->calls, calls);
        owner.statuses.clear();
        client->calls.clear();
    }

    RtcOwner owner;
    std::shared_ptr<FakeClient> client;
    CRTC* sink;
};

TEST_F(RTCTest, AnIncomingCallRingsAndASecondOneIsBusy) {
    State(rtc::SessionState::kIncoming, "in1");
    Expect({CRTC::kIncomingText}, {"PlayRing"});
    EXPECT_EQ(sink->GetActiveSession(), client->Session("in1"));

    State(rtc::SessionState::kIncoming, "in2");
    // The refused call neither rings nor shows a status, and the first call stays active.
    Expect({}, {"in2.Terminate busy"});
    EXPECT_EQ(sink->GetActiveSession(), client->Session("in1"));

    State(rtc::SessionState::kAnswering, "in1");
    State(rtc::SessionState::kInProgress, "in1");
    State(rtc::SessionState::kHold, "in1");
    State(rtc::SessionState::kRefer, "in1");
    State(rtc::SessionState::kConnected, "in1");
    Expect({CRTC::kAnsweringText, CRTC::kInProgressText, CRTC::kOnHoldText, CRTC::kReferStateText,
            CRTC::kConnectedText},
           {});

    // The busy call's end is not the active call's.
    State(rtc::SessionState::kDisconnected, "in2");
    // Compare the end of the active call below, which gives two statuses: disconnected, then back
    // to listening.
    Expect({}, {});
    State(rtc::SessionState::kDisconnected, "in1");
    Expect({CRTC::kDisconnectedText, CRTC::kListeningText}, {});
    EXPECT_EQ(sink->GetActiveSession(), nullptr);

    // A call that came by a REFER says so; one without call control is turned away and not kept.
    client->referred.insert("in3");
    State(rtc::SessionState::kIncoming, "in3");
    Expect({CRTC::kIncomingReferredText}, {"PlayRing"});
    State(rtc::SessionState::kDisconnected, "in3");
    // Discards the statuses of in3's end, already checked for in1, so that the next Expect covers
    // in4 alone.
    owner.statuses.clear();
    client->noCallControl.insert("in4");
    State(rtc::SessionState::kIncoming, "in4");
    // No call is active at this point, so the busy answer comes from the missing call control and
    // not from a second call. It is given before any ring or status.
    Expect({}, {"in4.Terminate busy"});
    EXPECT_EQ(sink->GetActiveSession(), nullptr);
}

TEST_F(RTCTest, APlacedCallBecomesTheActiveOne) {
    // A true answer means the session was created and the address added; the call is not connected
    // yet, hence the calling status.
    EXPECT_TRUE(sink->MakeCall("sip:bob@example.org"));
    Expect({CRTC::kCallingText}, {"CreateSession", "out1.AddParticipant sip:bob@example.org"});
    EXPECT_EQ(sink->GetActiveSession(), client->Session("out1"));
    // A failed attempt while out1 is active must not disturb it: no status is shown and out1
    // remains the active session.
    client->canCreate = false;
    EXPECT_FALSE(sink->MakeCall("sip:carol@example.org"));
    Expect({}, {"CreateSession"});
    EXPECT_EQ(sink->GetActiveSession(), client->Session("out1"));
}

TEST_F(RTCTest, AReferredTransferIsFollowedAndCompleted) {
    State(rtc::SessionState::kIncoming, "in1");
    State(rtc::SessionState::kConnected, "in1");
    Expect({CRTC::kIncomingText, CRTC::kConnectedText}, {"PlayRing"});

    // The handler places the new call itself in answer to this event; the test never calls
    // MakeCall here.
    sink->Event(rtc::EventType::kSessionReferred, std::make_shared<ReferredEvent>(client->calls));
    // The REFER's parts are on the new call before it goes out.
    Expect({CRTC::kCallingText},
           {"Refer.Accept", "CreateSession", "out1.ReferredBy sip:alice@example.org",
            "out1.Cookie cookie-7", "out1.AddParticipant sip:carol@example.org"});
    // Between the REFER and the new call's connection two calls are held at once: out1 as the
    // active one and in1 as the one being transferred from.
    EXPECT_TRUE(sink->HasPendingRefer());
    EXPECT_EQ(sink->GetTransferredFromSession(), client->Session("in1"));
    EXPECT_EQ(sink->GetActiveSession(), client->Session("out1"));

    State(rtc::SessionState::kConnected, "out1");
    // The REFER is answered with the connected state before the old call is ended, and the pending
    // refer is dropped.
    Expect({CRTC::kConnectedText}, {"Refer.State connected", "in1.Terminate normal"});
    EXPECT_FALSE(sink->HasPendingRefer());
    // The old call's end only lets it go.
    State(rtc::SessionState::kDisconnected, "in1");
    Expect({}, {});
    EXPECT_EQ(sink->GetTransferredFromSession(), nullptr);
    EXPECT_EQ(sink->GetActiveSession(), client->Session("out1"));
}

TEST_F(RTCTest, ReferStatusesAndVideoAndOtherEvents) {
    // No REFER was made before these, so the texts depend on the status alone and not on a call
    // being active.
    for (auto status :
         {rtc::ReferStatus::kReferring, rtc::ReferStatus::kAccepted, rtc::ReferStatus::kRejected,
          rtc::ReferStatus::kDone, rtc::ReferStatus::kError}) {
        sink->Event(rtc::EventType::kSessionReferStatus,
                    std::make_shared<ReferStatusEvent>(status));
    }
    Expect({"Your REFER is in the REFERRING state ...", "Your REFER has been accepted ...",
            "Your REFER has been rejected ...", "Your REFER was successful ...",
            "Your REFER encountered an error ..."},
           {});

    // On a start the window gets its parent and its place before it is shown; on a stop it is just
    // hidden. The send direction maps to the preview window.
    sink->Event(
        rtc::EventType::kMedia,
        std::make_shared<MediaEvent>(rtc::MediaType::kVideoReceive, rtc::MediaEventType::kStarted));
    sink->Event(
        rtc::EventType::kMedia,
        std::make_shared<MediaEvent>(rtc::MediaType::kVideoSend, rtc::MediaEventType::kStarted));
    sink->Event(
        rtc::EventType::kMedia,
        std::make_shared<MediaEvent>(rtc::MediaType::kVideoReceive, rtc::MediaEventType::kStopped));
    Expect({},
           {"receive.Parent 77", "receive.Position 0,0,320,240", "receive.Show",
            "preview.Parent 77", "preview.Position 320,0,400,60", "preview.Show", "receive.Hide"});

    // A null event, an event of another kind than its type says, and other client events.
    sink->Event(rtc::EventType::kSessionStateChange, nullptr);
    // The object cannot be read as a state change, so the handler has to notice the mismatch and
    // do nothing.
    sink->Event(rtc::EventType::kSessionStateChange,
                std::make_shared<ClientEvent>(rtc::ClientEventType::kAsyncCleanupDone));
    // Of the client events used here only the finished clean-up ends the client; this one must
    // leave HasClient() true.
    sink->Event(rtc::EventType::kClient,
                std::make_shared<ClientEvent>(rtc::ClientEventType::kVolumeChange));
    Expect({}, {});
    EXPECT_TRUE(sink->HasClient());
}

TEST_F(RTCTest, TheCleanUpLetsTheClientAndTheCallsGo) {
    EXPECT_TRUE(sink->MakeCall("sip:bob@example.org"));
    Expect({CRTC::kCallingText}, {"CreateSession", "out1.AddParticipant sip:bob@example.org"});
    // The client's reference goes with the unadvise; the handler outlives its own event.
    sink->Event(rtc::EventType::kClient,
                std::make_shared<ClientEvent>(rtc::ClientEventType::kAsyncCleanupDone));
    Expect({}, {"Unadvise", "Shutdown"});
    // The owner hears of the clean-up once, after which the handler has no client and no active
    // session, and a new call is refused without a request to the client.
    EXPECT_EQ(owner.cleanups, 1);
    EXPECT_FALSE(sink->HasClient());
    EXPECT_EQ(sink->GetActiveSession(), nullptr);
    EXPECT_FALSE(sink->MakeCall("sip:bob@example.org"));
    // The last reference deletes it (the sanitizer build checks).
    EXPECT_EQ(sink->AddRef(), 2u);
    EXPECT_EQ(sink->Release(), 1u);
    EXPECT_EQ(sink->Release(), 0u);
    // Keeps the fixture's destructor from using the deleted handler.
    sink = nullptr;
}

}  // namespace
