/*
 * Checks the lock guard and the thread base class by what other threads can observe. Small
 * subclasses override the hooks and leave traces, which the tests read after waiting for the
 * thread. Promises hold Run at a known point, so a timeout or a late destructor can be provoked
 * without guessing at timing. The mutex cases probe from a second thread, because the owner of a
 * recursive mutex can take it again at will.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "common/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

// Appends one letter per hook, so the finished string shows which hooks ran and in what order. The
// string has no lock: read it after Wait has returned. Set blockInRun before Start, since Run
// reads it unguarded.
class RecordingThread : public msdk::Thread {
public:
    std::string order;
    std::promise<void> release;
    // Its initializer uses release, so release must be declared first; members are initialized in
    // declaration order.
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
    // Tries the mutex on a fresh thread and gives it back there, as a mutex must be unlocked by
    // the thread that locked it. The get() call makes the probe finish before the next step.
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
    // Two locks minus one unlock leaves one, so the other thread is still refused.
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
    // Run is parked at the gate until here, which is why the short wait had to fail. The long
    // limit below matters only if the thread hangs.
    thread.release.set_value();
    EXPECT_TRUE(thread.WaitFor(10000));
}

TEST(Thread, SecondStartIsRefused) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    // Wait before the object goes out of scope, because the hooks use members of the derived
    // class.
    thread.Wait();
}

TEST(Thread, DestructorWaitsForAThreadThatEndsWithinTheStopTimeout) {
    std::atomic<bool> ended{false};
    class Slow : public msdk::Thread {
    public:
        explicit Slow(std::atomic<bool>& e) : m_ended(e) {}
        // Waits while m_ended and this class's Run still exist. In the base destructor the derived
        // part is already gone.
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

namespace {

// What the stuck thread below uses lives outside the object: the base destructor waits for the
// thread after the derived part is gone.
std::atomic<bool> g_stuckRunEnded{false};
// A promise gives out one future and takes one value, so these globals serve a single Stuck thread
// per process.
std::promise<void> g_stuckRelease;
std::promise<void> g_stuckRunStarted;

class Stuck : public msdk::Thread {
protected:
    void Run() override {
        g_stuckRunStarted.set_value();
        g_stuckRelease.get_future().wait();
        g_stuckRunEnded = true;
    }
};

}  // namespace

TEST(Thread, DestructorPastTheStopTimeoutWarnsOnceAndStillWaits) {
    qmtest::LogCapture log;
    auto* stuck = new Stuck;
    stuck->SetStopTimeout(0);
    ASSERT_TRUE(stuck->Start());
    // Deleting before Run is entered would leave only the base class's Run to call.
    g_stuckRunStarted.get_future().wait();
    // The delete blocks until Run ends, so it happens on another thread; this one stays free to
    // watch the log and then open the gate. The flag is read right after the delete, so true
    // proves that the destructor waited.
    auto destroyed = std::async(std::launch::async, [&] {
        delete stuck;
        return g_stuckRunEnded.load();
    });
    auto warned = [&] {
        return log.Text().find("did not stop within 0 seconds") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls because the warning comes from the other thread at an unknown moment; the deadline
    // keeps a missing warning from looping forever.
    while (!warned() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(warned());
    g_stuckRelease.set_value();
    EXPECT_TRUE(destroyed.get()) << "the destructor returned while Run was still going";
    const std::string text = log.Text();
    // The first and last match coincide only if there is one. That there is a match at all was
    // asserted above, otherwise both would be npos and equal.
    EXPECT_EQ(text.find("did not stop"), text.rfind("did not stop")) << "warned once";
}
