#pragma once

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

// One log statement writes one line to standard error and reports its text to the event log.
// Use FILE_LOG(level) << ...; a statement above the reporting level is not even formatted.
//
// A line is one line whatever its text holds: control characters of the text (CR, LF, tab and the
// other C0 codes, DEL) are written escaped ("\r", "\n", "\t", "\x1b"), so that a value from a
// request cannot start a forged line. One line end that a statement puts at the end of its own
// text is dropped rather than escaped; the writer adds the line's end.

enum TLogLevel {
    logERROR = 0,
    logWARNING = 1,
    logINFO = 2,
    logDEBUG = 3,
    logDEBUG1 = 4,
    logDEBUG2 = 5,
    logDEBUG3 = 6,
    logDEBUG4 = 7
};

std::string NowTime();

namespace qm::detail {
extern const char* const kLevelWords[8];
// A statement's text as its line holds it: without one line end at its end, control characters
// escaped.
std::string EscapeLogText(const std::string& text);
}  // namespace qm::detail

template <typename T>
class Log {
public:
    Log() = default;
    // Not virtual: a statement's object lives on the stack and is never deleted through a base.
    // Without a virtual table, the sanitizers' dynamic-type check has nothing to look up, which
    // it cannot do while the process's descriptors are exhausted (it probes memory through a pipe).
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    std::ostringstream& Get(TLogLevel level = logINFO);

    // Process-wide: the most detailed level that is written.
    static int& ReportingLevel();
    // Process-wide: whether DEBUG1 to DEBUG4 lines carry their tabs (the gateway's lines never do).
    static bool& WriteTabs();
    static std::string ToString(TLogLevel level);
    static TLogLevel FromString(const std::string& level);

protected:
    std::ostringstream os;
    // Where the statement's own text starts, behind the time, level and tabs.
    size_t m_textStart = 0;
};

class Output2FILE {
public:
    static FILE*& Stream();
    static void Output(const std::string& msg);
};

class FILELog final : public Log<Output2FILE> {};

#define FILE_LOG(level)                                                          \
    if ((level) > FILELog::ReportingLevel() || Output2FILE::Stream() == nullptr) \
        ;                                                                        \
    else                                                                         \
        FILELog().Get(level)

template <typename T>
std::ostringstream& Log<T>::Get(TLogLevel level) {
    os << NowTime() << " " << ToString(level) << ": ";
    if (WriteTabs() && level > logDEBUG) {
        os << std::string(static_cast<size_t>(level - logDEBUG), '\t');
    }
    m_textStart = os.str().size();
    return os;
}

template <typename T>
Log<T>::~Log() {
    const std::string line = os.str();
    const size_t start = std::min(m_textStart, line.size());
    T::Output(line.substr(0, start) + qm::detail::EscapeLogText(line.substr(start)) + '\n');
}

template <typename T>
int& Log<T>::ReportingLevel() {
    static int reportingLevel = logDEBUG4;
    return reportingLevel;
}

template <typename T>
bool& Log<T>::WriteTabs() {
    static bool writeTabs = true;
    return writeTabs;
}

template <typename T>
std::string Log<T>::ToString(TLogLevel level) {
    if (level < logERROR || level > logDEBUG4) {
        return "INFO";
    }
    return qm::detail::kLevelWords[level];
}

template <typename T>
TLogLevel Log<T>::FromString(const std::string& level) {
    for (int i = logERROR; i <= logDEBUG4; ++i) {
        if (level == qm::detail::kLevelWords[i]) {
            return static_cast<TLogLevel>(i);
        }
    }
    // Written whatever the reporting level is.
    Log<T>().Get(logWARNING) << "Unknown logging level '" << level
                             << "'. Using INFO level as default.";
    return logINFO;
}
