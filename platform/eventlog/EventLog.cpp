/*
 * Routes an event to the installed sink or, when none is set, to syslog, passing on the id derived
 * from its type either way. The sink is the one piece of shared state that changes, and a mutex
 * guards it so that it can be replaced while other threads report.
 */
#include "platform/eventlog/EventLog.h"

#include <syslog.h>

#include <mutex>

namespace platform::eventlog {

namespace {

std::mutex g_sinkMutex;
Sink g_sink;

int PriorityFor(EventType type) {
    switch (type) {
        case EventType::Error:
            return LOG_ERR;
        case EventType::Warning:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

void ReportToSyslog(EventType type, const std::string& text) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(kSourceName, LOG_PID | LOG_NDELAY, LOG_DAEMON); });
    // The event id travels as a prefix, since syslog has no field of its own for it.
    syslog(PriorityFor(type), "[0x%08X] %s", EventIdFor(type), text.c_str());
}

}  // namespace

uint32_t EventIdFor(EventType type) {
    switch (type) {
        case EventType::Error:
            return kErrorEventId;
        case EventType::Warning:
            return kWarningEventId;
        default:
            return kInformationEventId;
    }
}

void SetSink(Sink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void Report(EventType type, const std::string& text) {
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        // The copy lets the sink run outside the lock, so it may itself call Report or SetSink
        // without deadlock. A sink just replaced can therefore still get a call already under way.
        sink = g_sink;
    }
    if (sink) {
        sink(type, EventIdFor(type), text);
    } else {
        ReportToSyslog(type, text);
    }
}

}  // namespace platform::eventlog
