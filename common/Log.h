#pragma once

#include <cstdio>
#include <sstream>
#include <string>

// One log statement writes one line to standard error and reports its text to the event log.
// Use FILE_LOG(level) << ...; a statement above the reporting level is not even formatted.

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

template <typename T>
class Log {
public:
    Log() = default;
    virtual ~Log();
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
};

class Output2FILE {
public:
    static FILE*& Stream();
    static void Output(const std::string& msg);
};

class FILELog : public Log<Output2FILE> {};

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
    return os;
}

template <typename T>
Log<T>::~Log() {
    os << '\n';
    T::Output(os.str());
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

namespace qm::detail {
extern const char* const kLevelWords[8];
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
