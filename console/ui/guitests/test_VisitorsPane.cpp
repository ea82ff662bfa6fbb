// The visitor list's chat requests: the agent is told of each new chat, also when the visitor's
// details named the chat before its request came.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/fakes/ConsoleUiFakes.h"
#include "console/core/fakes/RecordingFakes.h"
#include "console/ui/VisitorsPane.h"
#include "tests/support/TempFolder.h"

namespace {

using console::ui::CVisitorsPane;

class VisitorsPane : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings =
            std::make_unique<CSettings>(m_config.File("settings.ini"), m_config.File("key"));
        m_app.SetSettings(m_settings.get());
        m_app.SetMainFrame(&m_frame);
        m_app.SetConsoleUi(&m_ui);
        m_window = new wxFrame(nullptr, wxID_ANY, "visitors");
        m_pane = new CVisitorsPane(m_window, m_app);
    }
    void TearDown() override {
        m_app.SetConsoleUi(nullptr);
        m_app.SetMainFrame(nullptr);
        delete m_window;
    }

    void Details(const std::string& key, const std::string& chat, const std::string& state) {
        CProtocolMessage info;
        info.SetHeader("Key", key);
        info.SetHeader("Chat-Key", chat);
        info.SetHeader("State", state);
        m_pane->OnVisitorInfo(info);
    }
    void Request(const std::u16string& chat, const std::u16string& key) {
        m_pane->OnNewChatRequest(chat, key, u"Zoe", false, false, std::nullopt, std::nullopt,
                                 std::nullopt);
    }
    size_t Popups() const {
        const std::vector<std::string> calls = m_ui.Calls();
        return std::count(calls.begin(), calls.end(),
                          "Popup(Incoming Chat Request,New caller,Zoe)");
    }

    qmtest::TempFolder m_config;
    std::unique_ptr<CSettings> m_settings;
    CQuillmereApp m_app;
    console::fakes::FakeMainFrame m_frame;
    console::fakes::FakeConsoleUi m_ui;
    wxFrame* m_window = nullptr;
    CVisitorsPane* m_pane = nullptr;
};

TEST_F(VisitorsPane, ARequestIsToldWhenItComesFirst) {
    Details("K1", "", "1");
    Request(u"~U1@DEMO", u"K1");
    EXPECT_EQ(Popups(), 1u) << ::testing::PrintToString(m_ui.Calls());
    EXPECT_EQ(m_pane->FindVisitorByChatId("~U1@DEMO"), m_pane->FindVisitor(u"K1"));
}

TEST_F(VisitorsPane, ARequestIsToldWhenTheVisitorsDetailsNamedTheChatFirst) {
    // The details asked for on the visitor's first page already carry the chat that opened since.
    Details("K1", "~U1@DEMO", "8");
    ASSERT_NE(m_pane->FindVisitorByChatId("~U1@DEMO"), nullptr);
    Request(u"~U1@DEMO", u"K1");
    EXPECT_EQ(Popups(), 1u) << ::testing::PrintToString(m_ui.Calls());
    EXPECT_EQ(m_pane->GetRowCount(), 1);
}

}  // namespace
