#pragma once

// A small interface to a real-time communications (SIP voice and video) client: what the
// console's dormant call handler uses of one. Linux has no such client in the system, and none
// is linked: CreateClient answers "not available". Tests give the handler a fake of their own.
//
// Objects are shared: the client hands out sessions, call controls, video windows and events as
// shared pointers, so a sink may keep an event (a REFER it completes later).

#include <memory>
#include <string>

namespace rtc {

// What an event is about; the numbers are those of the events as the sink receives them.
enum class EventType : int {
    kClient = 0,
    kSessionStateChange = 2,
    kSessionOperationComplete = 3,
    kMedia = 5,
    kSessionReferStatus = 19,
    kSessionReferred = 20,
};

enum class ClientEventType : int {
    kVolumeChange = 0,
    kDeviceChange = 1,
    kNetworkQualityChange = 2,
    kAsyncCleanupDone = 3,
};

enum class SessionState {
    kIdle,
    kIncoming,
    kAnswering,
    kInProgress,
    kConnected,
    kDisconnected,
    kHold,
    kRefer,
};

enum class SessionType { kPcToPc };

enum class TerminateReason { kNormal, kBusy };

enum class ReferStatus { kReferring, kAccepted, kRejected, kDone, kError };

enum class MediaEventType { kStarted, kStopped, kFailed };

enum class MediaType { kAudioSend, kAudioReceive, kVideoSend, kVideoReceive };

enum class VideoDevice { kReceive, kPreview };

// A native window the client's video windows can be placed in (an X11 window id on Linux).
using WindowHandle = unsigned long;

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class IVideoWindow {
public:
    virtual ~IVideoWindow() = default;
    // Makes it a child (clipping its siblings) of the window.
    virtual bool SetParent(WindowHandle parent) = 0;
    virtual bool SetPosition(const Rect& rect) = 0;
    virtual bool SetVisible(bool visible) = 0;
};

class ISession {
public:
    virtual ~ISession() = default;
    virtual bool AddParticipant(const std::string& uri) = 0;
    virtual bool Terminate(TerminateReason reason) = 0;
};

// The call-control side of a session: whether it came by a REFER, and the REFER that a call
// made for one answers.
class ICallControl {
public:
    virtual ~ICallControl() = default;
    virtual bool IsReferred() = 0;
    virtual bool SetReferredByUri(const std::string& uri) = 0;
    virtual bool SetReferCookie(const std::string& cookie) = 0;
};

class IEventSink;

class IClient {
public:
    virtual ~IClient() = default;
    // Connects the sink to the client's events (the client holds a reference while it is).
    virtual bool Advise(IEventSink* sink) = 0;
    virtual bool Unadvise(IEventSink* sink) = 0;
    virtual bool Shutdown() = 0;
    virtual bool PlayRing() = 0;
    // Null when the session cannot be made.
    virtual std::shared_ptr<ISession> CreateSession(SessionType type) = 0;
    // The session's call control; null when it has none.
    virtual std::shared_ptr<ICallControl> GetCallControl(
        const std::shared_ptr<ISession>& session) = 0;
    // Null when the client has no such window.
    virtual std::shared_ptr<IVideoWindow> GetVideoWindow(VideoDevice device) = 0;
};

// --- Event objects.

class IEvent {
public:
    virtual ~IEvent() = default;
};

class IClientEvent : public IEvent {
public:
    virtual ClientEventType GetClientEventType() = 0;
};

class ISessionStateChangeEvent : public IEvent {
public:
    virtual SessionState GetState() = 0;
    virtual std::shared_ptr<ISession> GetSession() = 0;
};

class ISessionOperationCompleteEvent : public IEvent {
public:
    virtual long GetStatusCode() = 0;
};

class IMediaEvent : public IEvent {
public:
    virtual MediaType GetMediaType() = 0;
    virtual MediaEventType GetMediaEventType() = 0;
};

class ISessionReferStatusEvent : public IEvent {
public:
    virtual ReferStatus GetReferStatus() = 0;
};

// The remote party asks this client to call someone else.
class ISessionReferredEvent : public IEvent {
public:
    virtual std::string GetReferredByUri() = 0;
    virtual std::string GetReferToUri() = 0;
    virtual std::string GetReferCookie() = 0;
    virtual bool Accept() = 0;
    // Tells the referring party how the call it asked for goes.
    virtual bool SetReferredSessionState(SessionState state) = 0;
};

// Receives the client's events, on the thread that made the client. The type tells which kind of
// event object comes with it.
class IEventSink {
public:
    virtual ~IEventSink() = default;
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;
    virtual void Event(EventType type, const std::shared_ptr<IEvent>& event) = 0;
};

// The system's client; null, with "not available" in why, on this platform.
std::shared_ptr<IClient> CreateClient(std::string* why = nullptr);

}  // namespace rtc
