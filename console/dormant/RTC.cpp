/*
 * Turns the events of a real-time communications client into call state and status texts for the
 * owner. Event dispatches by type to handlers that share the active session, its call control and,
 * during a transfer, the old session and the REFER event. A transfer goes through OnReferred and
 * PlaceCall, then OnConnected, which reports the new call's state and ends the old one;
 * OnDisconnected tells the two sessions apart. The clean-up event lets all of these go, after
 * which no call can be placed.
 */
#include "console/dormant/RTC.h"

#include <utility>

namespace dormant {

CRTC* CRTC::Create(std::shared_ptr<rtc::IClient> client, IRTCOwner* owner) {
    // The count's last Release deletes it, as the client's sinks expect.
    return new CRTC(std::move(client), owner);
}

// The owner is held as a plain pointer and may be null; otherwise it must outlive its use here.
CRTC::CRTC(std::shared_ptr<rtc::IClient> client, IRTCOwner* owner)
    : m_client(std::move(client)), m_pOwner(owner) {}

unsigned long CRTC::AddRef() {
    return m_refs.AddRef();
}

unsigned long CRTC::Release() {
    return m_refs.Release(this);
}

std::string CRTC::ReferStatusText(rtc::ReferStatus status) {
    switch (status) {
        case rtc::ReferStatus::kReferring:
            return "Your REFER is in the REFERRING state ...";
        case rtc::ReferStatus::kAccepted:
            return "Your REFER has been accepted ...";
        case rtc::ReferStatus::kRejected:
            return "Your REFER has been rejected ...";
        case rtc::ReferStatus::kDone:
            return "Your REFER was successful ...";
        case rtc::ReferStatus::kError:
            return "Your REFER encountered an error ...";
    }
    // Reached only by a value outside the listed states, which gives an empty text.
    return std::string();
}

void CRTC::Event(rtc::EventType type, const std::shared_ptr<rtc::IEvent>& event) {
    if (!event) {
        return;
    }
    // The clean-up lets the client go, and with it the client's reference to this sink.
    AddRef();
    // Each case casts to the interface its type promises, so an event whose type and interface
    // disagree is dropped silently.
    switch (type) {
        case rtc::EventType::kClient:
            if (auto* e = dynamic_cast<rtc::IClientEvent*>(event.get())) {
                OnClientEvent(*e);
            }
            break;
        case rtc::EventType::kSessionStateChange:
            if (auto* e = dynamic_cast<rtc::ISessionStateChangeEvent*>(event.get())) {
                OnSessionStateChange(*e);
            }
            break;
        case rtc::EventType::kSessionOperationComplete:
            if (auto* e = dynamic_cast<rtc::ISessionOperationCompleteEvent*>(event.get())) {
                (void)e->GetStatusCode();  // read, and nothing more is done with it
            }
            break;
        case rtc::EventType::kMedia:
            if (auto* e = dynamic_cast<rtc::IMediaEvent*>(event.get())) {
                OnMedia(*e);
            }
            break;
        case rtc::EventType::kSessionReferStatus:
            if (auto* e = dynamic_cast<rtc::ISessionReferStatusEvent*>(event.get())) {
                Status(ReferStatusText(e->GetReferStatus()));
            }
            break;
        case rtc::EventType::kSessionReferred:
            // This cast shares ownership, unlike the others, because OnReferred may keep the event
            // until the new call connects.
            if (auto e = std::dynamic_pointer_cast<rtc::ISessionReferredEvent>(event)) {
                OnReferred(e);
            }
            break;
    }
    Release();
}

bool CRTC::MakeCall(const std::string& uri) {
    return PlaceCall(uri, nullptr);
}

// Shared by MakeCall, which passes no referral, and OnReferred. Each failure returns before the
// members change, so the active call stays as it was. On success the active session is replaced,
// and a caller that still needs the old one must keep it beforehand, as OnReferred does.
bool CRTC::PlaceCall(const std::string& uri, const Referral* referral) {
    if (!m_client) {
        return false;
    }
    std::shared_ptr<rtc::ISession> session = m_client->CreateSession(rtc::SessionType::kPcToPc);
    if (!session) {
        return false;
    }
    std::shared_ptr<rtc::ICallControl> control = m_client->GetCallControl(session);
    // The REFER's parts go with the call's first request, so they are set before it is made.
    if (referral != nullptr && control) {
        control->SetReferredByUri(referral->referredBy);
        control->SetReferCookie(referral->cookie);
    }
    // Stored before the participant is added, so that a state event raised by that call would
    // already find its session here.
    m_session = session;
    m_callControl = control;
    session->AddParticipant(uri);
    Status(kCallingText);
    return true;
}

void CRTC::OnClientEvent(rtc::IClientEvent& event) {
    if (event.GetClientEventType() != rtc::ClientEventType::kAsyncCleanupDone || !m_client) {
        return;
    }
    // Moving the client out empties the member first, so a second clean-up event returns at the
    // check above, while the local pointer keeps the client alive through the two calls below.
    const std::shared_ptr<rtc::IClient> client = std::move(m_client);
    client->Unadvise(this);
    client->Shutdown();
    m_callControl.reset();
    m_session.reset();
    m_transferredFrom.reset();
    m_pendingRefer.reset();
    m_receiveVideo.reset();
    m_previewVideo.reset();
    // Told last, when the sessions, windows and client are already released and HasClient answers
    // false.
    if (m_pOwner != nullptr) {
        m_pOwner->OnClientCleanedUp();
    }
}

void CRTC::OnSessionStateChange(rtc::ISessionStateChangeEvent& event) {
    switch (event.GetState()) {
        case rtc::SessionState::kIncoming:
            OnIncoming(event.GetSession());
            break;
        case rtc::SessionState::kAnswering:
            Status(kAnsweringText);
            break;
        case rtc::SessionState::kInProgress:
            Status(kInProgressText);
            break;
        case rtc::SessionState::kHold:
            Status(kOnHoldText);
            break;
        case rtc::SessionState::kRefer:
            Status(kReferStateText);
            break;
        case rtc::SessionState::kConnected:
            OnConnected();
            break;
        case rtc::SessionState::kDisconnected:
            OnDisconnected(event.GetSession());
            break;
        case rtc::SessionState::kIdle:
            break;
    }
}

void CRTC::OnIncoming(const std::shared_ptr<rtc::ISession>& session) {
    if (!session) {
        return;
    }
    // A call that is still ringing counts as active too, since the session is stored on arrival
    // and not on answer.
    if (m_session) {
        session->Terminate(rtc::TerminateReason::kBusy);
        return;
    }
    std::shared_ptr<rtc::ICallControl> control =
        m_client ? m_client->GetCallControl(session) : nullptr;
    if (!control) {
        // Not kept as the active call: it would turn every later call away as busy.
        session->Terminate(rtc::TerminateReason::kBusy);
        return;
    }
    m_session = session;
    m_callControl = control;
    m_client->PlayRing();
    Status(control->IsReferred() ? kIncomingReferredText : kIncomingText);
}

// Runs for ordinary calls as well; only a pending REFER makes it finish a transfer.
void CRTC::OnConnected() {
    Status(kConnectedText);
    if (!m_pendingRefer) {
        return;
    }
    // The referrer is told of the connection before the old call is ended. The old session stays
    // in m_transferredFrom until its own disconnect event clears it.
    m_pendingRefer->SetReferredSessionState(rtc::SessionState::kConnected);
    if (m_transferredFrom) {
        m_transferredFrom->Terminate(rtc::TerminateReason::kNormal);
    }
    m_pendingRefer.reset();
}

void CRTC::OnDisconnected(const std::shared_ptr<rtc::ISession>& session) {
    if (!session) {
        return;
    }
    // The old call of a transfer ends without a status text, since the new call is the active one
    // by then. A session matching neither pointer is ignored.
    if (session == m_transferredFrom) {
        m_transferredFrom.reset();
        return;
    }
    if (session == m_session) {
        // Clearing the active session is what lets OnIncoming accept the next call.
        m_callControl.reset();
        m_session.reset();
        Status(kDisconnectedText);
        Status(kListeningText);
    }
}

void CRTC::OnMedia(rtc::IMediaEvent& event) {
    const rtc::MediaType media = event.GetMediaType();
    const rtc::MediaEventType what = event.GetMediaEventType();
    if (media == rtc::MediaType::kVideoReceive && what == rtc::MediaEventType::kStarted) {
        ShowVideo(rtc::VideoDevice::kReceive, m_receiveVideo);
    } else if (media == rtc::MediaType::kVideoReceive && what == rtc::MediaEventType::kStopped) {
        if (m_receiveVideo) {
            m_receiveVideo->SetVisible(false);
            m_receiveVideo.reset();
        }
    } else if (media == rtc::MediaType::kVideoSend && what == rtc::MediaEventType::kStarted) {
        ShowVideo(rtc::VideoDevice::kPreview, m_previewVideo);
    }
}

// The window is written through the reference, so the caller's member is replaced even when the
// client gives none. Parent and position are set before it is shown, so that it does not first
// appear elsewhere.
void CRTC::ShowVideo(rtc::VideoDevice device, std::shared_ptr<rtc::IVideoWindow>& window) {
    if (!m_client) {
        return;
    }
    window = m_client->GetVideoWindow(device);
    if (!window) {
        return;
    }
    if (m_pOwner != nullptr) {
        window->SetParent(m_pOwner->GetVideoParent());
        window->SetPosition(m_pOwner->GetVideoRect(device));
    }
    window->SetVisible(true);
}

void CRTC::OnReferred(const std::shared_ptr<rtc::ISessionReferredEvent>& event) {
    const Referral referral{event->GetReferredByUri(), event->GetReferCookie()};
    const std::string referTo = event->GetReferToUri();
    event->Accept();
    // Saved before PlaceCall overwrites m_session; it is null when a REFER arrives with no active
    // call, and OnConnected then has nothing to end.
    m_transferredFrom = m_session;
    if (PlaceCall(referTo, &referral)) {
        m_pendingRefer = event;
    } else {
        // Left set, this pointer would catch the call's disconnect in OnDisconnected's first
        // branch, m_session would never be cleared, and later incoming calls would be turned away
        // as busy.
        m_transferredFrom.reset();  // still the active call, which ends as any other
    }
}

void CRTC::Status(const std::string& text) {
    if (m_pOwner != nullptr) {
        m_pOwner->ShowStatus(text);
    }
}

}  // namespace dormant
