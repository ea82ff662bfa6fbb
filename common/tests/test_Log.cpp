/*
 * Checks the text that FILE_LOG writes to its stream and the matching report to the event log. The
 * level, the stream, the tab switch and the event sink are process-wide, so the LogCapture fixture
 * redirects them to a temporary file and a vector and puts them back afterwards. Tests set a
 * level, log a statement, then compare Written() and m_events. Lines are cut at column 25, where
 * the time ends, to keep the comparisons independent of the clock.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "common/Log.h"
#include "platform/eventlog/EventLog.h"

using platform::eventlog::EventType;

namespace {

struct Event {
    EventType type;
    uint32_t id;
    std::string text;
};

// Captures what the log writes to its stream and reports to the event log.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // The old level and stream are saved before anything is replaced, since TearDown restores
        // from these copies.
        m_savedLevel = FILELog::ReportingLevel();
        m_savedStream = Output2FILE::Stream();
        m_file = tmpfile();
        ASSERT_NE(m_file, nullptr);
        Output2FILE::Stream() = m_file;
        // The sink captures this, so it must be removed before the fixture is destroyed.
        platform::eventlog::SetSink([this](EventType type, uint32_t id, const std::string& text) {
            m_events.push_back({type, id, text});
        });
    }
    void TearDown() override {
        // The sink and stream are detached before fclose, so that no later log statement can reach
        // a closed file.
        platform::eventlog::SetSink(nullptr);
        Output2FILE::Stream() = m_savedStream;
        FILELog::ReportingLevel() = m_savedLevel;
        FILELog::WriteTabs() = true;
        fclose(m_file);
    }
    // Returns everything logged since the test began, not just the newest line. The flush makes
    // buffered output readable. Reading runs to the end of the file, which leaves the position
    // there, so later log lines are appended and C allows the switch back to writing.
    std::string Written() {
        fflush(m_file);
        rewind(m_file);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

    std::vector<Event> m_events;
    FILE* m_file = nullptr;
    FILE* m_savedStream = nullptr;
    int m_savedLevel = 0;
};

// Matches the 25 characters of a time such as "Thu, 01 Jan 2026 00:00:00" and the blank after it.
const std::regex kPrefix(
    R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d )");

}  // namespace

TEST_F(LogCapture, LineHasTimeLevelAndTabsAndEventTextDropsThePrefix) {
    FILELog::ReportingLevel() = logDEBUG4;
    FILE_LOG(logDEBUG2) << "hello " << 42;
    std::string line = Written();
    ASSERT_TRUE(std::regex_search(line, kPrefix)) << line;
    // DEBUG2 is indented by two tabs. The event text loses the time and the level word but keeps
    // those tabs.
    EXPECT_EQ(line.substr(25), " DEBUG2: \t\thello 42\n");
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].text, "\t\thello 42\n");
}

TEST_F(LogCapture, StatementsAboveTheReportingLevelAreNotEvenFormatted) {
    FILELog::ReportingLevel() = logINFO;
    int formatted = 0;
    // Counts its own calls, so a zero shows that the operands after FILE_LOG were not evaluated,
    // not merely that their output was discarded.
    auto count = [&] {
        ++formatted;
        return "x";
    };
    FILE_LOG(logDEBUG) << count();
    FILE_LOG(logDEBUG4) << count();
    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(Written(), "");
    EXPECT_TRUE(m_events.empty());
}

TEST_F(LogCapture, EventTypeFollowsTheProcessWideLevel) {
    struct Case {
        int reportingLevel;
        TLogLevel lineLevel;
        EventType type;
        uint32_t id;
    };
    // The level of the line itself does not choose the type: an ERROR line is reported as
    // Information while the process level is INFO, and as Error once that level is ERROR.
    const Case cases[] = {
        {logINFO, logERROR, EventType::Information, 0x40000003u},
        {logINFO, logWARNING, EventType::Information, 0x40000003u},
        {logERROR, logERROR, EventType::Error, 0xC0000001u},
        {logWARNING, logERROR, EventType::Warning, 0x80000002u},
        {logDEBUG4, logINFO, EventType::Information, 0x40000003u},
    };
    for (const Case& c : cases) {
        m_events.clear();
        FILELog::ReportingLevel() = c.reportingLevel;
        FILE_LOG(c.lineLevel) << "text";
        ASSERT_EQ(m_events.size(), 1u) << c.reportingLevel;
        EXPECT_EQ(m_events[0].type, c.type);
        EXPECT_EQ(m_events[0].id, c.id);
        EXPECT_EQ(m_events[0].text, "text\n");
    }
}

TEST_F(LogCapture, ErrorAtInfoLevelIsWritten) {
    FILELog::ReportingLevel() = logINFO;
    FILE_LOG(logERROR) << "broken";
    EXPECT_EQ(Written().substr(25), " ERROR: broken\n");
}

TEST_F(LogCapture, WithoutTabsDebugLinesCarryNone) {
    FILELog::ReportingLevel() = logDEBUG4;
    FILELog::WriteTabs() = false;
    FILE_LOG(logDEBUG4) << "m";
    EXPECT_EQ(Written().substr(25), " DEBUG4: m\n");
}

TEST_F(LogCapture, NullStreamSkipsLineAndEvent) {
    // The event report depends on the stream: with no stream, even an ERROR line reaches neither
    // target.
    Output2FILE::Stream() = nullptr;
    FILE_LOG(logERROR) << "nowhere";
    EXPECT_TRUE(m_events.empty());
}

TEST_F(LogCapture, FromStringIsExactAndWarnsOnUnknownWordsWhateverTheLevel) {
    // With the level at ERROR a normal WARNING would be suppressed, so the line found below shows
    // that this warning bypasses the level. Matching is case-sensitive: "info" is unknown and
    // falls back to INFO.
    FILELog::ReportingLevel() = logERROR;
    EXPECT_EQ(FILELog::FromString("DEBUG3"), logDEBUG3);
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(FILELog::FromString("info"), logINFO);
    EXPECT_EQ(Written().substr(25),
              " WARNING: Unknown logging level 'info'. Using INFO level as default.\n");
}

TEST_F(LogCapture, ControlCharactersCannotStartAForgedLine) {
    FILELog::ReportingLevel() = logDEBUG4;
    struct Case {
        std::string text;
        std::string written;
    };
    // Control characters become visible escapes, while bytes of UTF-8 letters pass unchanged. A
    // backslash already in the text is not doubled, so a written "\n" may be an escape or original
    // text.
    const Case cases[] = {
        {"site A\nThu, 01 Jan 2026 00:00:00 ERROR: forged",
         "site A\\nThu, 01 Jan 2026 00:00:00 ERROR: forged"},
        {"a\r\nb", "a\\r\\nb"},
        {"\rlone", "\\rlone"},
        {"tab\there", "tab\\there"},
        {"\x1b[2Jbell\x07\x7f", "\\x1b[2Jbell\\x07\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        // The one line end a statement writes itself is dropped, not escaped; a second is not.
        {"The Accept command failed\n", "The Accept command failed"},
        {"ends\r\n", "ends"},
        {"two\n\n", "two\\n"},
        {"\n", ""},
        {"caf\xc3\xa9 \\n stays", "caf\xc3\xa9 \\n stays"},
    };
    for (const Case& c : cases) {
        m_events.clear();
        // Written() rereads the file from its start, so the old end position is used to cut out
        // the line of this case.
        const long before = ftell(m_file);
        FILE_LOG(logDEBUG2) << c.text;
        const std::string line = Written().substr(static_cast<size_t>(before));
        EXPECT_EQ(line.substr(25), " DEBUG2: \t\t" + c.written + "\n") << c.text;
        // One real line feed per statement means that logged text cannot begin a second line.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        // The event log gets the same text; the tabs of the prefix stay as they are.
        ASSERT_EQ(m_events.size(), 1u);
        EXPECT_EQ(m_events[0].text, "\t\t" + c.written + "\n") << c.text;
    }
}

TEST(LogLevels, WordsRoundTrip) {
    const char* words[] = {"ERROR",  "WARNING", "INFO",   "DEBUG",
                           "DEBUG1", "DEBUG2",  "DEBUG3", "DEBUG4"};
    // Relies on the levels being numbered 0 to 7 in the order of the words, from ERROR to DEBUG4.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(FILELog::ToString(static_cast<TLogLevel>(i)), words[i]);
        EXPECT_EQ(FILELog::FromString(words[i]), i);
    }
}

TEST(LogTime, UsesTheCLocaleWhateverTheEnvironmentSays) {
    // A German locale must not turn "Tue" into "Di"; the prefix is always 25 characters.
    setlocale(LC_ALL, "de_DE.UTF-8");
    std::string now = NowTime();
    // The locale is process-wide, so it is put back before the checks and later tests do not
    // inherit it.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(now.size(), 25u);
    // kPrefix ends with a blank that NowTime() does not supply, so one is added.
    EXPECT_TRUE(std::regex_search(now + " ", kPrefix)) << now;
}
