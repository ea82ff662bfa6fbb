#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "console/core/ConsoleUi.h"
#include "console/core/NoticeKind.h"

class CSettings;

namespace console {

// How the agent is told of a chat request, another agent's call, a new message or a new visitor:
// one row of rules per kind (its quiet periods and which settings switch its popup, sound, raise,
// flash and tray on), applied by one routine. The quiet periods are measured on a monotonic
// clock, so that a clock set back does not silence the console. On the user-interface thread.
class CNotificationRules {
public:
    struct Ports {
        IConsoleUi* ui = nullptr;
        CSettings* settings = nullptr;
        ISoundPort* sound = nullptr;
        IClock* clock = nullptr;  // the system's when null
    };

    void SetPorts(const Ports& ports) { m_ports = ports; }
    // A sign-in completed: chat requests and new visitors stay quiet for a while after it.
    void SignedIn();
    // first: the popup's text (chat requests) or caption, none for no popup; second the other.
    void Notify(NoticeKind kind, const std::optional<std::u16string>& first,
                const std::u16string& second);

    struct Rule;

private:
    int64_t Now() const;

    Ports m_ports;
    // Monotonic milliseconds of the last signal of each rule and of its sound; none: never.
    std::map<const Rule*, int64_t> m_lastSignal;
    std::map<const Rule*, int64_t> m_lastSound;
    int64_t m_signInMs = 0;
};

}  // namespace console
