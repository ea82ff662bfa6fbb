#pragma once
// The chat-pages run's browsing visitor (--visitor-pages=N): the visitor panes beside the open
// chats, one visitor selected who has viewed N pages before the run and views one more every
// second of it, as a visitor who keeps browsing does. Her site path in the task panel and the
// details view follow each page.
#include <unistd.h>
#include <wx/sizer.h>
#include <wx/window.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/StringUtil.h"
#include "console/core/Settings.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/guitests/ChatPageFakes.h"

namespace bench {

// The value of "--name=value" among the arguments, taken out of them so that the positional
// ones keep their places; the fallback when it is not there.
inline int TakeIntOption(int& argc, char** argv, const char* name, int fallback) {
    const std::string prefix = std::string(name) + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            const int value = std::atoi(argv[i] + prefix.size());
            for (int j = i; j + 1 < argc; ++j) {
                argv[j] = argv[j + 1];
            }
            --argc;
            return value;
        }
    }
    return fallback;
}

class BrowsingVisitorCase {
public:
    BrowsingVisitorCase(wxWindow* parent, wxSizer* sizer, int pages)
        : m_dir(MadeFolder(std::filesystem::temp_directory_path() /
                           ("chat-pages-" + std::to_string(::getpid())))),
          m_settings((m_dir / "registry.ini").string(), (m_dir / "secret.key").string()),
          m_model(std::make_shared<chat::CSiteVisitorsModel>(m_services)) {
        m_panes = new console::ui::CVisitorsFrameWnd(parent, m_model, m_settings, {});
        sizer->Add(m_panes, 1, wxEXPAND);
        CProtocolMessage info;
        info.SetHeader("Key", "B1");
        info.SetHeader("State", "1");
        info.SetHeader("CurrentPageMap",
                       "URL=http%3A%2F%2Fshop.example%2Fp0&TITLE=Page%200&REMOTE_ADDR=10.9.0.1");
        m_model->OnVisitorInfo(info);
        for (int n = 1; n <= pages; ++n) {
            View(n);
        }
        m_nPages = pages;
        m_model->Select(0);
    }
    ~BrowsingVisitorCase() {
        std::error_code ignored;  // a folder left behind in the temporary folder harms nobody
        std::filesystem::remove_all(m_dir, ignored);
    }

    // One more page.
    void Tick() { View(++m_nPages); }
    size_t KeptPages() {
        const chat::CVisitor* visitor = m_model->FindVisitor(u"B1");
        return visitor != nullptr && visitor->m_pPages ? visitor->m_pPages->size() : 0;
    }

private:
    static std::filesystem::path MadeFolder(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }
    void View(int n) {
        const std::u16string query =
            qm::FromUtf8("sid=B1&url=http://shop.example/p" + std::to_string(n) + "&Title=Page%20" +
                         std::to_string(n) + "&qmv!ID=b" + std::to_string(n));
        m_model->OnVisitorTrack(&query);
    }

    std::filesystem::path m_dir;
    CSettings m_settings;
    chatpagetest::QuietVisitorServices m_services;
    std::shared_ptr<chat::CSiteVisitorsModel> m_model;
    console::ui::CVisitorsFrameWnd* m_panes = nullptr;
    int m_nPages = 0;
};

}  // namespace bench
