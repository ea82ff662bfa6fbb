// The agents' report in headless chromium: the chart stand-in fetches the data address it is
// given (URL-encoded) and draws one column per day and series.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
    std::string heading;
    std::string outside;
    std::string smallest;
    bool ran = false;
};

class GatewayReportBrowser : public RestGatewaySystem {
protected:
    // With QM_TEST_OUTPUT set, the page's picture goes there (report-chart-<width>.png).
    static std::string ShotPath(int windowWidth) {
        const char* output = std::getenv("QM_TEST_OUTPUT");
        if (output == nullptr || *output == '\0') {
            return "";
        }
        std::filesystem::create_directories(output);
        return std::string(output) + "/report-chart-" + std::to_string(windowWidth) + ".png";
    }

    // The page in a window of the width (chromium's default without one).
    Drawn Open(const std::string& target, int windowWidth = 0) {
        Drawn drawn;
        const std::string folder = m_sourceDir + "/tests/browser";
        EXPECT_TRUE(std::filesystem::exists(folder + "/node_modules/playwright-core"))
            << "playwright-core is missing: run \"npm ci\" in tests/browser (./qm test does)";
        const std::string command =
            "cd '" + folder +
            "' && node report-chart.mjs 'http://127.0.0.1:" + std::to_string(m_gatewayPort) +
            target + "' '" + ShotPath(windowWidth) + "'" +
            (windowWidth > 0 ? " " + std::to_string(windowWidth) : "") + " 2>&1";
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
            } else if (words.size() >= 1) {
                const std::string value = words.size() > 1 ? words[1] : "";
                if (words[0] == "text") {
                    drawn.text = value;
                } else if (words[0] == "heading") {
                    drawn.heading = value;
                } else if (words[0] == "outside") {
                    drawn.outside = value;
                } else if (words[0] == "smallest") {
                    drawn.smallest = value;
                }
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

    // In a browser's window and in one as narrow as the console's pane beside its group chat:
    // the whole week in view, under the page's heading, in labels of a readable size.
    for (const int width : {0, 300}) {
        SCOPED_TRACE("window width " + std::to_string(width));
        const Drawn drawn = Open("/quillmere/?t=arpts&gid=SITEA&h=" + Token("SITEA"), width);
        std::vector<std::string> chats;
        std::vector<std::string> missed;
        for (const Bar& bar : drawn.bars) {
            (bar.series == "Chats" ? chats : missed).push_back(bar.value);
        }
        EXPECT_EQ(chats, (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "3"}));
        EXPECT_EQ(missed, (std::vector<std::string>{"0", "0", "1", "0", "0", "0", "0"}));
        EXPECT_EQ(drawn.bars.size(), 14u);
        EXPECT_EQ(drawn.heading, "Chats and missed calls of the last seven days");
        EXPECT_EQ(drawn.outside, "0");
        EXPECT_GE(std::atof(drawn.smallest.c_str()), 11.0) << drawn.smallest;
    }
}

TEST_P(GatewayReportBrowser, AWrongTokenGetsNoChart) {
    const Drawn drawn = Open("/quillmere/?t=arpts&gid=SITEA&h=" + Token("SITEB"));
    EXPECT_TRUE(drawn.bars.empty());
    EXPECT_EQ(drawn.text, "none");
}

QM_E2E_BACKENDS(GatewayReportBrowser);

}  // namespace
