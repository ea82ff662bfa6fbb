/*
 * Swaps the logger's shared stream and level for a temporary file and logDEBUG, and puts the saved
 * ones back on destruction, so captures that overlap must end in reverse order.
 */
#pragma once

// Collects what the log writes while it lives, at every level down to DEBUG.

#include <cstdio>
#include <string>

#include "common/Log.h"

namespace qmtest {

class LogCapture {
public:
    LogCapture() : m_savedLevel(FILELog::ReportingLevel()), m_savedStream(Output2FILE::Stream()) {
        m_file = tmpfile();
        Output2FILE::Stream() = m_file;
        FILELog::ReportingLevel() = logDEBUG;
    }
    ~LogCapture() {
        // The stream goes back before the file closes, so the logger is never left with a closed
        // one.
        Output2FILE::Stream() = m_savedStream;
        FILELog::ReportingLevel() = m_savedLevel;
        if (m_file != nullptr)
            fclose(m_file);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const {
        if (m_file == nullptr)
            return std::string();
        fflush(m_file);
        // Reading to the end leaves the position there, so later log lines append and another call
        // returns everything again.
        rewind(m_file);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
        return text;
    }

private:
    int m_savedLevel;
    FILE* m_savedStream;
    FILE* m_file;
};

}  // namespace qmtest
