// Hostile lines on the console's user-interface thread: the open-chats view with its group chat
// pane and one open visitor chat, each line handed over through the view's message port as the
// agent connection's thread hands it over. Cases: a colleague's group line of SIZE bytes of text
// (in a huge font), of SIZE "{", and of SIZE bytes of links; a visitor's line of SIZE bytes of
// text and of links. A probe thread posts a task every 5 ms; for each case the longest wait of
// a task for the thread is printed, from the hand-over until the thread has shown the line.
// usage: chat-pages-load hostile [SIZE]
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/UiThreadProbe.h"
#include "console/core/TextHelpers.h"
#include "console/ui/CallsView.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/wxport/WxUiThread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct HostileCase {
    const char* what;
    std::string key;  // empty: a group line from a colleague
    std::string text;
};

std::string Repeated(const std::string& piece, size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size) {
        text += piece;
    }
    return text;
}

std::string Links(size_t size) {
    std::string text;
    text.reserve(size + 32);
    for (size_t n = 0; text.size() < size; ++n) {
        text += "http://a.example/" + std::to_string(n) + " ";
    }
    return text;
}

}  // namespace

int RunHostileLines(int argc, char** argv) {
    const size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3'000'000;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Hostile lines", wxPoint(0, 0), wxSize(1000, 640));
    console::CWxUiThread ui;
    chatpagetest::FakeCallsServices services;
    chatpagetest::FakeHost host;
    auto* calls = new console::ui::CCallsView(frame, services, host, ui);
    host.calls = &calls->Logic();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(calls, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();

    const std::string key = "~u0@SITEA";
    chat::CVisitor visitor;
    visitor.m_strKey = u"V0";
    visitor.m_strDisplayName = u"Visitor";
    visitor.m_nState = 8;
    services.visitors[key] = &visitor;
    host.app.visitorNames[key] = "Visitor 0";
    host.app.names["BOB@SITEA"] = "Bob";
    calls->Logic().AcceptCall(key, {});
    if (auto* page =
            dynamic_cast<console::ui::CVisitorCallView*>(calls->Logic().GetActiveCallView())) {
        page->Logic().OnSessionSignedIn();
    }
    // The page's browser comes up first; what is measured is the line.
    const auto settle = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < settle) {
        wxTheApp->Yield(true);
    }

    const std::vector<HostileCase> cases = {
        {"group line of text in a huge font", "",
         "{\\rtf1\\ansi {\\fs400000 " + Repeated("HUGE ", size) + "}}"},
        {"group line of \"{\"", "", "{\\rtf1 " + std::string(size, '{') + "x}"},
        {"group line of links", "", "{\\rtf1 " + Links(size) + "}"},
        {"visitor line of text", key, Repeated("word ", size)},
        {"visitor line of links", key, Links(size)},
    };
    std::shared_ptr<console::CMessagePort> port = calls->GetGroupChatPort();
    std::printf("line size %zu bytes, %u cores\n", size, std::thread::hardware_concurrency());
    for (const HostileCase& c : cases) {
        const std::string body = console::Base64EncodeText(c.text);
        bench::UiWaitProbe probe(ui);
        probe.Start();
        std::atomic<bool> shown{false};
        const auto posted = Clock::now();
        if (c.key.empty()) {
            port->Post(console::msg::RtfMessage{"BOB@SITEA", body});
        } else {
            port->Post(console::msg::ChatText{c.key, body});
        }
        ui.Queue([&shown] { shown = true; });
        while (!shown) {
            wxTheApp->Yield(true);
        }
        // A moment more for the layout and painting that the line left behind.
        const auto after = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < after) {
            wxTheApp->Yield(true);
        }
        probe.Stop();
        const std::vector<double> waits = probe.Waits();
        std::printf("%-36s shown after %7.0f ms, longest wait %7.0f ms\n", c.what,
                    std::chrono::duration<double, std::milli>(Clock::now() - posted).count() - 500,
                    bench::Percentile(waits, 1.0));
        std::fflush(stdout);
    }
    std::printf("resident memory: %ld kB\n", bench::OwnResidentKiB());
    std::fflush(stdout);
    std::_Exit(0);
}
