#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "switchboard/connections/GarbageCollectorThread.h"
#include "switchboard/process/Shutdown.h"
#include "tests/support/NetTestSupport.h"

using namespace switchboard;

namespace {

// Hands itself to the collector at the end of its Run, as a connection thread does.
class CountedThread : public msdk::Thread {
public:
    CountedThread(std::atomic<int>& alive, CGarbageCollectorThread& collector)
        : m_alive(alive), m_collector(collector) {
        ++m_alive;
    }
    ~CountedThread() override {
        Wait();
        --m_alive;
    }

protected:
    void Run() override { m_collector.Enqueue(this); }

private:
    std::atomic<int>& m_alive;
    CGarbageCollectorThread& m_collector;
};

}  // namespace

TEST(Collector, DeletesEachFinishedThreadWhileMoreKeepArriving) {
    std::atomic<int> alive{0};
    CGarbageCollectorThread collector;
    ASSERT_TRUE(collector.Start());
    // A stream that never pauses: each thread handed over is gone soon, while more come.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE((new CountedThread(alive, collector))->Start());
        ASSERT_TRUE(nettest::Eventually([&] { return alive <= 2; })) << i;
    }
    ASSERT_TRUE(nettest::Eventually([&] { return alive == 0; }));
    EXPECT_EQ(collector.QueuedForTesting(), 0u);
    // The collector ends with the shut-down flag.
    switchboard::SetShuttingDown(true);
    collector.Wake();
    EXPECT_TRUE(collector.WaitFor(5000));
    switchboard::SetShuttingDown(false);
}

TEST(Collector, ItsDestructionWaitsForItsThread) {
    auto collector = std::make_unique<CGarbageCollectorThread>();
    ASSERT_TRUE(collector->Start());
    collector.reset();  // would use freed members if the thread outlived it (sanitizer build)
}
