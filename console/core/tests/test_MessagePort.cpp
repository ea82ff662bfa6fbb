// The message port on the headless user-interface thread: order, ownership of posted data, sends
// that wait for their handler, and sends that end when their window closes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "console/core/HeadlessUiThread.h"
#include "console/core/MessagePort.h"

using console::CHeadlessUiThread;
using console::CMessagePort;
using console::Event;
namespace msg = console::msg;

namespace {

constexpr int kBoundMs = 30000;

TEST(MessagePort, PostsAndSendsRunInOrderOnTheUiThread) {
    CHeadlessUiThread ui;
    std::vector<std::string> seen;
    std::atomic<bool> allOnUi{true};
    std::shared_ptr<CMessagePort> port;
    port = CMessagePort::Create(ui, [&](Event& event) {
        allOnUi = allOnUi && ui.IsUiThread();
        if (auto* text = std::get_if<msg::ServerText>(&event)) {
            seen.push_back(text->text);
            if (text->text == "outer") {
                // A window sending to itself runs the handler at once, nested.
                EXPECT_EQ(port->Send(msg::ServerText{"nested"}), 3);
            }
        }
        return 3;
    });
    std::thread listener([&] {
        port->Post(msg::ServerText{"first"});
        EXPECT_EQ(port->Send(msg::ServerText{"outer"}), 3);
        port->Post(msg::ServerText{"last"});
    });
    listener.join();
    ui.Drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "outer", "nested", "last"}));
    EXPECT_TRUE(allOnUi);
}

TEST(MessagePort, APostedMessageStillQueuedWhenItsWindowClosesIsFreedUnrun) {
    CHeadlessUiThread ui;
    std::atomic<int> handled{0};
    auto port = CMessagePort::Create(ui, [&](Event&) {
        ++handled;
        return 0;
    });
    auto record = std::make_unique<CPeerMessage>();
    record->text = "owned";
    ui.Invoke([&] {
        port->Post(msg::PeerMessage{std::move(record)});
        ASSERT_TRUE(ui.WaitUntilQueued(1, kBoundMs));
        port->Close();
    });
    ui.Drain();
    EXPECT_EQ(handled, 0);
    EXPECT_FALSE(port->IsOpen());
    // Later messages are dropped at once; the sanitizer build finds a leak of the record.
    port->Post(msg::Iro{});
    EXPECT_EQ(port->Send(msg::Iro{}), 0);
    ui.Drain();
    EXPECT_EQ(handled, 0);
}

TEST(MessagePort, ASendWhoseWindowClosesMeanwhileAnswersZeroAndItsThreadEnds) {
    CHeadlessUiThread ui;
    std::atomic<int> handled{0};
    auto port = CMessagePort::Create(ui, [&](Event&) {
        ++handled;
        return 7;
    });
    std::atomic<int> answer{-1};
    std::thread listener;
    ui.Invoke([&] {
        listener = std::thread([&] { answer = port->Send(msg::Join{"BOB@DEMO", "Qm9i"}); });
        // The listener's send waits in the queue of this (busy) thread; the window goes, and
        // this thread then waits for the listener, as a window closing its connection does.
        ASSERT_TRUE(ui.WaitUntilQueued(1, kBoundMs));
        port->Close();
        listener.join();
    });
    EXPECT_EQ(answer, 0);
    ui.Drain();
    EXPECT_EQ(handled, 0);
}

}  // namespace
