// The console's user-interface thread under chat load: the open-chats view with N open visitor
// chats, each getting a visitor line a second through the view's message port (as the agent
// connection's thread hands them over), while the visitor list tracks V visitors (a state change
// for a tenth of them and the time columns every second). A probe thread posts a task every 5 ms
// and measures how long it waited for the thread. Prints the wait's p50, p99 and maximum and the
// process's resident memory. The first WARMUP seconds (10 by default) are not measured: the
// pages' browsers are still starting their web processes then, and the display answers late.
// With --visitor-pages=N the visitor panes are there too, beside the chats, with one visitor
// selected who viewed N pages before the run and views one more each second of it.
// Needs a display (bench/run-chat-pages.sh starts one).
// usage: chat-pages-load [SECONDS] [CHATS] [VISITORS] [WARMUP] [--visitor-pages=N]
//        chat-pages-load hostile [SIZE]   (bench/ChatPagesHostile.cpp)
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/BrowsingVisitorCase.h"
#include "bench/UiThreadProbe.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/core/TextHelpers.h"
#include "console/ui/CallsView.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/wxport/WxUiThread.h"

// The pictures' formats, as the console's own application has them.
class BenchApp : public wxApp {
public:
    bool OnInit() override {
        wxInitAllImageHandlers();
        return true;
    }
};

namespace {

using Clock = std::chrono::steady_clock;

std::u16string VisitorKey(int n) {
    const std::string key = "V" + std::to_string(n);
    return std::u16string(key.begin(), key.end());
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int RunHostileLines(int argc, char** argv);

int main(int argc, char** argv) {
    const int browsedPages = bench::TakeIntOption(argc, argv, "--visitor-pages", 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int chats = argc > 2 ? std::atoi(argv[2]) : 20;
    const int visitorCount = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int warmup = argc > 4 ? std::atoi(argv[4]) : 10;
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "chat-pages-load: no display\n");
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (argc > 1 && std::string(argv[1]) == "hostile") {
        return RunHostileLines(argc, argv);
    }

    const auto started = Clock::now();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Chat load", wxPoint(0, 0), wxSize(1000, 640));
    console::CWxUiThread ui;
    chatpagetest::FakeCallsServices services;
    chatpagetest::FakeHost host;
    chatpagetest::QuietVisitorServices visitorServices;
    chat::CSiteVisitorsModel visitors(visitorServices);
    for (int n = 0; n < visitorCount; ++n) {
        visitors.OnNewVisitor(VisitorKey(n), u"S" + VisitorKey(n));
    }
    auto* calls = new console::ui::CCallsView(frame, services, host, ui);
    host.calls = &calls->Logic();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(calls, 1, wxEXPAND);
    std::unique_ptr<bench::BrowsingVisitorCase> browsing;
    if (browsedPages > 0) {
        browsing = std::make_unique<bench::BrowsingVisitorCase>(frame, sizer, browsedPages);
    }
    frame->SetSizer(sizer);
    frame->Show();

    std::vector<chat::CVisitor> chatVisitors(static_cast<size_t>(chats));
    std::vector<std::string> keys;
    for (int n = 0; n < chats; ++n) {
        const std::string key = "~u" + std::to_string(n) + "@SITEA";
        keys.push_back(key);
        chat::CVisitor& visitor = chatVisitors[static_cast<size_t>(n)];
        visitor.m_strKey = VisitorKey(n);
        visitor.m_strDisplayName = u"Visitor";
        visitor.m_nState = 8;
        services.visitors[key] = &visitor;
        host.app.visitorNames[key] = "Visitor " + std::to_string(n);
        calls->Logic().AcceptCall(key, {});
        if (auto* page =
                dynamic_cast<console::ui::CVisitorCallView*>(calls->Logic().GetActiveCallView())) {
            page->Logic().OnSessionSignedIn();
        }
    }

    // The pages' windows and their browsers come up first; what is measured is the steady run.
    while (calls->Logic().ChatPages().size() < static_cast<size_t>(chats) || wxTheApp->Pending()) {
        wxTheApp->Yield(true);
    }
    const auto setUp = Clock::now();
    wxTheApp->Yield(true);

    std::atomic<bool> running{true};
    // The agent connection's thread: a line for every chat each second, spread over the second.
    std::shared_ptr<console::CMessagePort> port = calls->GetGroupChatPort();
    std::thread feeder([&] {
        const std::string body = console::Base64EncodeText(
            "Hello, I have a question about my order :) see http://a.b/c");
        auto next = Clock::now();
        while (running) {
            for (const std::string& key : keys) {
                port->Post(console::msg::ChatText{key, body});
                next += std::chrono::milliseconds(1000 / std::max(1, chats));
                std::this_thread::sleep_until(next);
                if (!running) {
                    break;
                }
            }
        }
    });
    // The probe: a task every 5 ms, its wait measured when it runs.
    bench::UiWaitProbe probe(ui);
    probe.Start(warmup);

    // The visitor list's second, on the thread's own loop: a tenth of the visitors change state
    // and the times are redrawn; the loop ends after the run's seconds.
    int round = 0;
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++round;
        for (int n = round % 10; n < visitorCount; n += 10) {
            visitors.SetVisitorState(VisitorKey(n), round % 2 == 0 ? 1 : 2, std::nullopt);
        }
        visitors.UpdateTimes();
        if (browsing) {
            browsing->Tick();
        }
        if (round >= warmup + seconds) {
            wxTheApp->ExitMainLoop();
        }
    });
    tick.Start(1000);
    wxTheApp->OnRun();
    tick.Stop();
    running = false;
    feeder.join();
    probe.Stop();
    wxTheApp->Yield(true);

    const std::vector<double> waits = probe.Waits();
    std::printf(
        "chats %d, visitors %d, %d s after %.1f s of setting up and %d s of warm-up "
        "(longest wait %.0f ms), %zu probes\n",
        chats, visitorCount, seconds, std::chrono::duration<double>(setUp - started).count(),
        warmup, probe.WarmupMaxMs(), waits.size());
    std::printf("posted task's wait: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%.1f s into the run)\n",
                bench::Percentile(waits, 0.50), bench::Percentile(waits, 0.99),
                bench::Percentile(waits, 1.0), probe.LongestWaitAt() - warmup);
    if (browsing) {
        std::printf("browsing visitor: %d pages before the run, one a second; %zu kept\n",
                    browsedPages, browsing->KeptPages());
    }
    std::printf("resident memory: %ld kB\n", bench::OwnResidentKiB());
    std::fflush(stdout);
    // The windows and their browsers' processes go with the process.
    std::_Exit(0);
}
