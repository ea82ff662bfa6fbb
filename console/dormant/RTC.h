#pragma once

// The console's voice-call handler on the real-time communications client. Nothing in the
// console creates a client, registers the handler or places a call.

#include <memory>
#include <string>

#include "console/dormant/RefCount.h"
#include "platform/rtc/Rtc.h"

namespace dormant {

// Who shows what the handler reports, and hosts its video.
class IRTCOwner {
public:
    virtual ~IRTCOwner() = default;
    virtual void ShowStatus(const std::string& text) = 0;
    // The client has finished its clean-up and is let go.
    virtual void OnClientCleanedUp() = 0;
    // The window the video windows go into, and where in it.
    virtual rtc::WindowHandle GetVideoParent() = 0;
    virtual rtc::Rect GetVideoRect(rtc::VideoDevice device) = 0;
};

// The event sink of the client: one active call at a time (a second incoming call is turned
// away as busy), incoming calls announced but not answered, transfers by REFER followed, and
// every step told to the owner as a status text.
//
// Reference counted: created holding its creator's reference, deleted by the Release that takes
// the count to 0. Events arrive on the thread that made the client; there is no lock.
class CRTC : public rtc::IEventSink {
public:
    static constexpr const char* kCallingText = "Session created, calling the user ...";
    static constexpr const char* kIncomingText = "Incoming Call...";
    static constexpr const char* kIncomingReferredText = "Incoming Call (Referred)...";
    static constexpr const char* kAnsweringText = "Answering ...";
    static constexpr const char* kInProgressText = "In Progress...";
    static constexpr const char* kOnHoldText = "Call is on hold...";
    static constexpr const char* kReferStateText = "Call is in the refer state ...";
    static constexpr const char* kConnectedText = "Call is connected...";
    static constexpr const char* kDisconnectedText = "Disconnected ...";
    static constexpr const char* kListeningText = "Listening ...";

    static CRTC* Create(std::shared_ptr<rtc::IClient> client, IRTCOwner* owner);
    CRTC(const CRTC&) = delete;
    CRTC& operator=(const CRTC&) = delete;

    unsigned long AddRef() override;
    unsigned long Release() override;
    // A null event, or a type not handled here, does nothing.
    void Event(rtc::EventType type, const std::shared_ptr<rtc::IEvent>& event) override;

    // A new PC-to-PC session to the address, which becomes the active call; false when there is
    // no client or the session cannot be made.
    bool MakeCall(const std::string& uri);

    // The status text of a REFER state.
    static std::string ReferStatusText(rtc::ReferStatus status);

    const std::shared_ptr<rtc::ISession>& GetActiveSession() const { return m_session; }
    const std::shared_ptr<rtc::ISession>& GetTransferredFromSession() const {
        return m_transferredFrom;
    }
    bool HasPendingRefer() const { return m_pendingRefer != nullptr; }
    bool HasClient() const { return m_client != nullptr; }

private:
    // The REFER a new call answers: who asked for it, and its cookie.
    struct Referral {
        std::string referredBy;
        std::string cookie;
    };

    friend class RefCount;

    CRTC(std::shared_ptr<rtc::IClient> client, IRTCOwner* owner);
    ~CRTC() override = default;

    bool PlaceCall(const std::string& uri, const Referral* referral);
    void OnClientEvent(rtc::IClientEvent& event);
    void OnSessionStateChange(rtc::ISessionStateChangeEvent& event);
    void OnIncoming(const std::shared_ptr<rtc::ISession>& session);
    void OnConnected();
    void OnDisconnected(const std::shared_ptr<rtc::ISession>& session);
    void OnMedia(rtc::IMediaEvent& event);
    void OnReferred(const std::shared_ptr<rtc::ISessionReferredEvent>& event);
    void ShowVideo(rtc::VideoDevice device, std::shared_ptr<rtc::IVideoWindow>& window);
    void Status(const std::string& text);

    RefCount m_refs;
    std::shared_ptr<rtc::IClient> m_client;
    std::shared_ptr<rtc::ISession> m_session;
    std::shared_ptr<rtc::ICallControl> m_callControl;
    std::shared_ptr<rtc::ISession> m_transferredFrom;
    std::shared_ptr<rtc::ISessionReferredEvent> m_pendingRefer;
    std::shared_ptr<rtc::IVideoWindow> m_receiveVideo;
    std::shared_ptr<rtc::IVideoWindow> m_previewVideo;
    IRTCOwner* m_pOwner;
};

}  // namespace dormant
