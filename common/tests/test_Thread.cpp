#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "common/Thread.h"

namespace {

class RecordingThread : public msdk::Thread {
public:
    std::string order;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    bool blockInRun = false;

protected:
    void OnStart() override { order += "S"; }
    void Run() override {
        order += "R";
        if (blockInRun) {
            gate.wait();
        }
    }
    void OnStop() override { order += "E"; }
};

}  // namespace

TEST(MutexLock, NullMutexNeverBlocksAndAnswersFalse) {
    CMutexLock lock(nullptr);
    EXPECT_FALSE(lock.Lock());
    EXPECT_FALSE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
}

TEST(MutexLock, RecursiveMutexIsHeldUntilReleasedAsOftenAsTaken) {
    msdk::Mutex mutex;
    mutex.lock();
    mutex.lock();
    auto tryFromOtherThread = [&] {
        return std::async(std::launch::async,
                          [&] {
                              bool got = mutex.try_lock();
                              if (got) {
                                  mutex.unlock();
                              }
                              return got;
                          })
            .get();
    };
    mutex.unlock();
    EXPECT_FALSE(tryFromOtherThread());
    mutex.unlock();
    EXPECT_TRUE(tryFromOtherThread());
}

TEST(MutexLock, DestructionReleases) {
    msdk::Mutex mutex;
    {
        CMutexLock lock(&mutex);
        EXPECT_TRUE(lock.Lock());
        EXPECT_TRUE(lock.IsLocked());
    }
    bool free = std::async(std::launch::async, [&] {
                    bool got = mutex.try_lock();
                    if (got)
                        mutex.unlock();
                    return got;
                }).get();
    EXPECT_TRUE(free);
}

TEST(Thread, RunsStartRunStopInOrder) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(thread.Wait());
    EXPECT_EQ(thread.order, "SRE");
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_TRUE(thread.IsRunning());  // means "was started"
}

TEST(Thread, WaitOnUnstartedThreadAnswersAtOnce) {
    RecordingThread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.Wait());
    EXPECT_TRUE(thread.WaitFor(0));
}

TEST(Thread, WaitForTimesOutWhileRunIsBusy) {
    RecordingThread thread;
    thread.blockInRun = true;
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.WaitFor(50));
    thread.release.set_value();
    EXPECT_TRUE(thread.WaitFor(10000));
}

TEST(Thread, SecondStartIsRefused) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    thread.Wait();
}

TEST(Thread, DestructorWaitsForAThreadThatEndsWithinTheStopTimeout) {
    std::atomic<bool> ended{false};
    class Slow : public msdk::Thread {
    public:
        explicit Slow(std::atomic<bool>& e) : m_ended(e) {}
        ~Slow() override { Wait(); }

    protected:
        void Run() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_ended = true;
        }

    private:
        std::atomic<bool>& m_ended;
    };
    {
        Slow slow(ended);
        slow.SetStopTimeout(5);
        ASSERT_TRUE(slow.Start());
    }
    EXPECT_TRUE(ended);
}
