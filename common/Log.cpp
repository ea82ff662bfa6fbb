/*
 * Finishes what a log statement starts: its text is escaped to a single line, then Output writes
 * that line to the current stream and reports it to the event log without time and level. The
 * stream is a shared, replaceable pointer, and null turns both outputs off.
 */
#include "common/Log.h"

#include <locale.h>
#include <ctime>

#include "platform/eventlog/EventLog.h"

namespace qm::detail {
// Indexed by TLogLevel, so the order must match that enum; Log::FromString searches the same
// words.
const char* const kLevelWords[8] = {"ERROR",  "WARNING", "INFO",   "DEBUG",
                                    "DEBUG1", "DEBUG2",  "DEBUG3", "DEBUG4"};

std::string EscapeLogText(const std::string& text) {
    size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') {
        --end;
        if (end > 0 && text[end - 1] == '\r') {
            --end;
        }
    }
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(static_cast<char>(c));
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace qm::detail

namespace {

// Made once and kept; it holds day and month names in English whatever the process's locale.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

std::string NowTime() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char buffer[64];
    size_t n = strftime_l(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S", &local, CLocale());
    return std::string(buffer, n);
}

FILE*& Output2FILE::Stream() {
    static FILE* stream = stderr;
    return stream;
}

void Output2FILE::Output(const std::string& msg) {
    FILE* stream = Stream();
    if (stream == nullptr) {
        return;
    }
    fprintf(stream, "%s", msg.c_str());
    fflush(stream);

    using platform::eventlog::EventType;
    // The event type follows the process-wide level, not the line's own.
    EventType type = EventType::Information;
    if (FILELog::ReportingLevel() == logERROR) {
        type = EventType::Error;
    } else if (FILELog::ReportingLevel() == logWARNING) {
        type = EventType::Warning;
    }

    std::string text = msg;
    // The time takes 25 characters and a blank follows, so the level word starts at 26. For "INFO:
    // x" the next colon is at 30 and the text starts at 32.
    size_t colon = msg.size() > 26 ? msg.find(':', 26) : std::string::npos;
    if (colon != std::string::npos) {
        text = msg.substr(std::min(colon + 2, msg.size()));
    }
    platform::eventlog::Report(type, text);
}
