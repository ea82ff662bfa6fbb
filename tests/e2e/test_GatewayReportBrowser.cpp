// The agents' report in headless chromium: the chart stand-in fetches the data address it is
// given (URL-encoded) and draws one column per day and series.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/RestGatewaySystem.h"

using e2etest::RestGatewaySystem;

namespace {

struct Bar {
    std::string series;
    std::string category;
    std::string value;
};

struct Drawn {
    std::vector<Bar> bars;
    std::string text;
    bool ran = false;
};

class GatewayReportBrowser : public RestGatewaySystem {
protected:
    Drawn Open(const std::string& target) {
        Drawn drawn;
        const std::string folder = m_sourceDir + "/tests/browser";
        EXPECT_TRUE(std::filesystem::exists(folder + "/node_modules/playwright-core"))
            << "playwright-core is missing: run \"npm ci\" in tests/browser (./qm test does)";
        const std::string command =
            "cd '" + folder +
            "' && node report-chart.mjs 'http://127.0.0.1:" + std::to_string(m_gatewayPort) +
            target + "' 2>&1";
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr) {
            return drawn;
        }
        std::string text;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) {
            text.append(buffer, n);
        }
        drawn.ran = pclose(out) == 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> words;
            std::istringstream fields(line);
            for (std::string word; std::getline(fields, word, '\t');) {
                words.push_back(word);
            }
            if (words.size() == 4 && words[0] == "bar") {
                drawn.bars.push_back({words[1], words[2], words[3]});
            } else if (!words.empty() && words[0] == "text") {
                drawn.text = words.size() > 1 ? words[1] : "";
            }
        }
        EXPECT_TRUE(drawn.ran) << text;
        return drawn;
    }
};

TEST_P(GatewayReportBrowser, DrawsSevenDaysOfChatsAndMissedCalls) {
    // Three chats today and one missed call four days ago (at noon, so that the test may run at
    // any hour).
    const time_t now = time(nullptr);
    auto day = [now](int back) {
        std::tm t{};
        localtime_r(&now, &t);
        t.tm_mday -= back;
        t.tm_hour = 12;
        t.tm_min = t.tm_sec = 0;
        t.tm_isdst = -1;
        const time_t noon = mktime(&t);
        localtime_r(&noon, &t);
        char text[32];
        strftime(text, sizeof text, "%Y-%m-%d 12:00:00", &t);
        return std::string(text);
    };
    for (int i = 0; i < 3; ++i) {
        Exec("INSERT INTO EventLog (SiteName, EventType, EventTime) VALUES ('SITEA', 17, ?)",
             {qm::FromUtf8(day(0))});
    }
    Exec("INSERT INTO EventLog (SiteName, EventType, EventTime) VALUES ('SITEA', 10, ?)",
         {qm::FromUtf8(day(4))});

    const Drawn drawn = Open("/quillmere/?t=arpts&gid=SITEA&h=" + Token("SITEA"));
    std::vector<std::string> chats;
    std::vector<std::string> missed;
    for (const Bar& bar : drawn.bars) {
        (bar.series == "Chats" ? chats : missed).push_back(bar.value);
    }
    EXPECT_EQ(chats, (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "3"}));
    EXPECT_EQ(missed, (std::vector<std::string>{"0", "0", "1", "0", "0", "0", "0"}));
    EXPECT_EQ(drawn.bars.size(), 14u);
}

TEST_P(GatewayReportBrowser, AWrongTokenGetsNoChart) {
    const Drawn drawn = Open("/quillmere/?t=arpts&gid=SITEA&h=" + Token("SITEB"));
    EXPECT_TRUE(drawn.bars.empty());
    EXPECT_EQ(drawn.text, "none");
}

QM_E2E_BACKENDS(GatewayReportBrowser);

}  // namespace
