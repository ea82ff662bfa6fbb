// The visitor panes under a tracked crowd: V visitors in the visitor panes (the list, its task
// panel, the tabs), each viewing a new page every 10 seconds (the server's page-view notices,
// spread over the seconds), the time columns redrawn every second and one visitor selected. A
// probe thread posts a task every 5 ms and measures how long it waited for the user-interface
// thread. Prints the wait's p50 and p99, the process's CPU share of one core over the run and
// the resident memory per visitor. Needs a display (bench/run-visitor-panes.sh starts one).
// usage: visitor-panes-load [SECONDS] [VISITORS]
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/UiThreadProbe.h"
#include "common/StringUtil.h"
#include "console/core/Settings.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/wxport/WxUiThread.h"
#include "tests/support/ServerFixtures.h"

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

namespace {

using Clock = std::chrono::steady_clock;

std::string Key(int n) {
    return "V" + std::to_string(n);
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int visitorCount = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "visitor-panes-load: no display\n");
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const std::string dir = servertest::MakeTempDir();
    CSettings settings(dir + "/registry.ini", dir + "/secret.key");
    console::CWxUiThread ui;
    chatpagetest::QuietVisitorServices services;
    auto model = std::make_shared<chat::CSiteVisitorsModel>(services);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Visitor panes", wxPoint(0, 0), wxSize(1000, 400));
    auto* panes = new console::ui::CVisitorsFrameWnd(frame, model, settings, {});
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panes, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    wxTheApp->Yield(true);

    const long before = bench::OwnResidentKiB();
    for (int n = 0; n < visitorCount; ++n) {
        CProtocolMessage info;
        info.SetHeader("Key", Key(n));
        info.SetHeader("State", "1");
        info.SetHeader("CurrentPageMap",
                       "URL=http%3A%2F%2Fshop.example%2Fp0&TITLE=Page%200&REMOTE_ADDR=10.0." +
                           std::to_string(n / 250) + "." + std::to_string(n % 250));
        model->OnVisitorInfo(info);
    }
    model->Select(0);
    wxTheApp->Yield(true);
    const long loaded = bench::OwnResidentKiB();

    bench::UiWaitProbe probe(ui);
    probe.Start();

    // Every 100 ms a tenth of a tenth of the crowd views a page: each visitor every 10 s.
    int step = 0;
    wxTimer pages;
    pages.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++step;
        for (int n = step % 100; n < visitorCount; n += 100) {
            const std::u16string query = qm::FromUtf8(
                "sid=" + Key(n) + "&url=http://shop.example/p" + std::to_string(step) +
                "&title=Page%20" + std::to_string(step) + "&Referrer=http://find.example/?q=shoes");
            model->OnVisitorTrack(&query);
        }
    });
    int round = 0;
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        model->UpdateTimes();
        if (++round >= seconds) {
            wxTheApp->ExitMainLoop();
        }
    });
    const double cpuStart = bench::CpuSeconds();
    const auto wallStart = Clock::now();
    pages.Start(100);
    tick.Start(1000);
    wxTheApp->OnRun();
    pages.Stop();
    tick.Stop();
    const double cpu = bench::CpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    probe.Stop();
    const std::vector<double> waits = probe.Waits();
    std::printf("visitors %d, %d s, %zu probes\n", visitorCount, seconds, waits.size());
    std::printf("posted task's wait: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%.1f s into the run)\n",
                bench::Percentile(waits, 0.50), bench::Percentile(waits, 0.99),
                bench::Percentile(waits, 1.0), probe.LongestWaitAt());
    std::printf("cpu: %.1f %% of one core\n", 100.0 * cpu / std::max(wall, 0.001));
    std::printf("memory: %.1f kB per visitor (resident %ld kB)\n",
                static_cast<double>(loaded - before) / std::max(1, visitorCount),
                bench::OwnResidentKiB());
    std::fflush(stdout);
    std::_Exit(0);
}
