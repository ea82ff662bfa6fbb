#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The system event log, kept in syslog under one ident. Reports never fail towards the caller.
namespace platform::eventlog {

enum class EventType { Error, Warning, Information };

inline constexpr const char* kSourceName = "Quillmere Server";
inline constexpr uint32_t kErrorEventId = 0xC0000001u;
inline constexpr uint32_t kWarningEventId = 0x80000002u;
inline constexpr uint32_t kInformationEventId = 0x40000003u;

uint32_t EventIdFor(EventType type);

// Reports one event with one insertion string.
void Report(EventType type, const std::string& text);

// Replaces syslog with another sink (tests); an empty function restores syslog.
using Sink = std::function<void(EventType, uint32_t eventId, const std::string& text)>;
void SetSink(Sink sink);

}  // namespace platform::eventlog
