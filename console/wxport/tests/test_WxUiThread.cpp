// The message port on wxWidgets' own event loop, on a real display: posted messages run later on
// the main thread, sent ones block their thread until handled, and a send whose window closes
// meanwhile answers 0 and lets its thread end.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "console/core/MessagePort.h"
#include "console/wxport/WxUiThread.h"
#include "tests/support/Wait.h"

using console::CMessagePort;
using console::CSendCancel;
using console::CWxUiThread;
using console::Event;
namespace msg = console::msg;

namespace {

// Runs the main thread's event loop until the condition holds (checked after every event and
// every 10 ms), at most the bound.
bool RunLoopUntil(const std::function<bool()>& done, int boundMs = 30000) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    return qmtest::WaitUntil(done, boundMs, [&] {
        while (loop.Pending()) {
            loop.Dispatch();
        }
        loop.ProcessIdle();
        wxTheApp->ProcessPendingEvents();
        if (!done()) {
            loop.DispatchTimeout(10);
        }
    });
}

TEST(WxMessagePort, APostedMessageRunsLaterOnTheMainThread) {
    CWxUiThread ui;
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    std::string text;
    auto port = CMessagePort::Create(ui, [&](Event& event) {
        onMain = ui.IsUiThread();
        text = std::get<msg::ServerText>(event).text;
        ran = true;
        return 0;
    });
    std::thread poster([&] { port->Post(msg::ServerText{"later"}); });
    poster.join();
    EXPECT_FALSE(ran);  // nothing runs before the loop does
    ASSERT_TRUE(RunLoopUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(text, "later");
}

TEST(WxMessagePort, ASentMessageWaitsForItsHandler) {
    CWxUiThread ui;
    std::atomic<bool> handled{false};
    std::atomic<int> answer{-1};
    auto port = CMessagePort::Create(ui, [&](Event& event) {
        handled = ui.IsUiThread() && std::holds_alternative<msg::Ready>(event);
        return 7;
    });
    std::thread listener([&] { answer = port->Send(msg::Ready{}); });
    ASSERT_TRUE(RunLoopUntil([&] { return answer.load() != -1; }));
    listener.join();
    EXPECT_TRUE(handled);
    EXPECT_EQ(answer, 7);
}

TEST(WxMessagePort, ASendToAWindowThatClosesAnswersZeroAndItsThreadEnds) {
    CWxUiThread ui;
    std::atomic<bool> handled{false};
    auto port = CMessagePort::Create(ui, [&](Event&) {
        handled = true;
        return 7;
    });
    std::atomic<bool> sending{false};
    std::atomic<int> answer{-1};
    std::thread listener([&] {
        sending = true;
        answer = port->Send(msg::Join{"BOB@DEMO", "Qm9i"});
    });
    // The main thread does not run its loop: the send is queued and its thread blocked.
    while (!sending) {
        std::this_thread::yield();
    }
    // The window goes while its thread still holds the listener's message; the thread that
    // closes it then waits for the listener, as a window closing its connection does.
    port->Close();
    listener.join();
    EXPECT_EQ(answer, 0);
    // The queued message is dropped, not run, when the loop gets to it.
    std::atomic<bool> marker{false};
    ui.Queue([&] { marker = true; });
    ASSERT_TRUE(RunLoopUntil([&] { return marker.load(); }));
    EXPECT_FALSE(handled);
}

TEST(WxMessagePort, ACancelledSendEndsWhileTheMainThreadWaitsForTheListener) {
    CWxUiThread ui;
    auto port = CMessagePort::Create(ui, [](Event&) { return 7; });
    auto cancel = std::make_shared<CSendCancel>();
    std::atomic<bool> sending{false};
    std::atomic<int> answer{-1};
    std::thread listener([&] {
        sending = true;
        answer = port->Send(msg::Typing{"~V@DEMO"}, cancel);
    });
    while (!sending) {
        std::this_thread::yield();
    }
    cancel->Cancel();  // the connection closes
    listener.join();
    EXPECT_EQ(answer, 0);
    // A later send under the same cancel does not wait at all.
    EXPECT_EQ(port->Send(msg::Typing{"~V@DEMO"}, cancel), 0);
}

TEST(WxMessagePort, ADelayedMessageRunsOnTheMainThreadAfterItsDelayAndGoesWithItsThread) {
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    std::chrono::steady_clock::duration waited{};
    std::chrono::steady_clock::time_point droppedDue;
    {
        CWxUiThread ui;
        auto port = CMessagePort::Create(ui, [&](Event&) {
            onMain = ui.IsUiThread();
            ran = true;
            return 0;
        });
        const auto asked = std::chrono::steady_clock::now();
        // Asked from another thread, as a connection's thread would.
        std::thread other([&] { port->PostAfter(std::chrono::milliseconds(150), msg::Ready{}); });
        other.join();
        ASSERT_TRUE(RunLoopUntil([&] { return ran.load(); }));
        waited = std::chrono::steady_clock::now() - asked;
        EXPECT_TRUE(onMain);
        // One still waiting when its thread goes is dropped, not run.
        ran = false;
        droppedDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        port->PostAfter(std::chrono::milliseconds(50), msg::Ready{});
        std::atomic<bool> marker{false};
        ui.Queue([&] { marker = true; });
        ASSERT_TRUE(RunLoopUntil([&] { return marker.load(); }));
    }
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    // The loop runs on past the dropped message's time: it never comes.
    ASSERT_TRUE(RunLoopUntil([&] {
        return std::chrono::steady_clock::now() > droppedDue + std::chrono::milliseconds(100);
    }));
    EXPECT_FALSE(ran);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    testing::InitGoogleTest(&argc, argv);
    // Messages of the toolkit go to standard error, never into a modal box on a headless run.
    wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "wxWidgets could not start (no display?)\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
