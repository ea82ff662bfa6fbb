#include "switchboard/persistence/AnalyticsWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "switchboard/registry/LiveRegistry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ServerDatabaseTest.h"

using namespace switchboard;

namespace {

class AnalyticsWriterTest : public qmtest::ServerDatabaseTest {
protected:
    static CAnalyticsWriter::Options Quick() {
        CAnalyticsWriter::Options options;
        options.RetryPauseMs = 20;
        options.DrainTimeoutMs = 20000;
        return options;
    }

    // A tracked visitor's record, as the first request stores it before its visit is written.
    static void AddVisitor(const std::string& key, int64_t start) {
        VisitorRecord record;
        record.SiteName = "DEMO";
        record.VisitStartTime = start;
        ASSERT_TRUE(AddVisitorRecord(key, record));
    }

    static int32_t VisitIdOf(const std::string& key) {
        VisitorRecord record;
        EXPECT_TRUE(GetVisitorRecord(key, record));
        return record.VisitorSessionId;
    }

    static std::string Visit(int i) {
        return "URL=http%3a%2f%2fdemo.example%2fp" + std::to_string(i) + "&REMOTE_ADDR=10.0.0." +
               std::to_string(i % 250);
    }
};

TEST_P(AnalyticsWriterTest, EverythingQueuedBeforeTheStopIsWrittenAndTheIdsReachTheRecords) {
    CAnalyticsWriter writer(Quick());
    ASSERT_TRUE(writer.Start());
    constexpr int kVisitors = 300;
    for (int i = 0; i < kVisitors; ++i) {
        const std::string key = "K" + std::to_string(i);
        AddVisitor(key, 1000 + i);
        ASSERT_TRUE(writer.QueueVisit("DEMO", Visit(i), key, 1000 + i));
        ASSERT_TRUE(writer.QueuePageView("http://demo.example/next", "DEMO", key));
    }
    writer.Stop();
    EXPECT_EQ(Count("Visitors"), kVisitors);
    EXPECT_EQ(Count("VisitorSessions"), kVisitors);
    EXPECT_EQ(Text("SELECT SUM(PageCount) FROM PageViews"), std::to_string(2 * kVisitors));
    // Each page view came after its visit in the queue, so it names that visit as its last page.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM VisitorSessions s JOIN Pages p ON p.ID = s.LastPage "
                   "WHERE p.URL = 'http://demo.example/next'"),
              std::to_string(kVisitors));
    for (int i = 0; i < kVisitors; i += 37) {
        const std::string key = "K" + std::to_string(i);
        EXPECT_EQ(std::to_string(VisitIdOf(key)),
                  Text("SELECT s.ID FROM VisitorSessions s JOIN Visitors v ON v.ID = s.VisitorID "
                       "WHERE v.VisitorKey = ?",
                       {qm::FromUtf8(key)}))
            << key;
    }
    EXPECT_EQ(writer.DroppedCount(), 0u);
}

TEST_P(AnalyticsWriterTest, AFullQueueHoldsTheEventUntilTheWriterMakesRoom) {
    CAnalyticsWriter::Options options = Quick();
    options.Capacity = 1;
    options.FullWaitMs = 60000;
    CAnalyticsWriter writer(options);  // not started: the queue stays full
    AddVisitor("A", 1);
    AddVisitor("B", 2);
    ASSERT_TRUE(writer.QueueVisit("DEMO", Visit(1), "A", 1));
    std::atomic<bool> queued{false};
    std::thread second([&] { queued = writer.QueueVisit("DEMO", Visit(2), "B", 2); });
    ASSERT_TRUE(writer.Start());
    second.join();
    EXPECT_TRUE(queued);
    writer.Stop();
    EXPECT_EQ(writer.DroppedCount(), 0u);
    EXPECT_EQ(Count("VisitorSessions"), 2);
}

TEST_P(AnalyticsWriterTest, AFullQueueDropsTheNewEventAndSaysSo) {
    CAnalyticsWriter::Options options = Quick();
    options.Capacity = 2;
    options.FullWaitMs = 0;
    CAnalyticsWriter writer(options);  // not started: nothing leaves the queue yet
    AddVisitor("A", 1);
    qmtest::LogCapture log;
    EXPECT_TRUE(writer.QueueVisit("DEMO", Visit(1), "A", 1));
    EXPECT_TRUE(writer.QueuePageView("http://demo.example/x", "DEMO", "A"));
    EXPECT_FALSE(writer.QueuePageView("http://demo.example/y", "DEMO", "A"));
    EXPECT_EQ(writer.DroppedCount(), 1u);
    EXPECT_NE(log.Text().find("WARNING: The analytics queue is full: 1 visits and page views were "
                              "not recorded"),
              std::string::npos)
        << log.Text();
    ASSERT_TRUE(writer.Start());
    writer.Stop();
    EXPECT_EQ(Count("VisitorSessions"), 1);
    EXPECT_EQ(Text("SELECT SUM(PageCount) FROM PageViews"), "2");
}

TEST_P(AnalyticsWriterTest, NothingIsLostWhileTheDatabaseIsAway) {
    if (GetParam() != qm::SqlBackend::SQLite) {
        GTEST_SKIP() << "the database goes away as a SQLite file moved aside";
    }
    const std::string file = qm::ParseConnectionString(Settings().ConnectionString).dataSource;
    CAnalyticsWriter writer(Quick());
    ASSERT_TRUE(writer.Start());
    AddVisitor("A", 1);
    qmtest::LogCapture log;
    std::filesystem::rename(file, file + ".away");
    ASSERT_TRUE(writer.QueueVisit("DEMO", Visit(1), "A", 1));
    // The writer has tried and failed at least once before the file comes back.
    for (int i = 0; i < 1000 && log.Text().find("Cannot open the database") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(log.Text().find("Cannot open the database"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::rename(file + ".away", file);
    ASSERT_TRUE(writer.WaitUntilWritten(20000));
    EXPECT_EQ(Count("VisitorSessions"), 1);
    EXPECT_NE(VisitIdOf("A"), -1);
    writer.Stop();
}

QM_INSTANTIATE_BACKENDS(AnalyticsWriterTest);

}  // namespace
