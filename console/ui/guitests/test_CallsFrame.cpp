// The calls frame, the main window's lower row: an address typed into its box (real clicks and
// keys through the X server) and Enter show the "View Browser" pane, whose browser, made then,
// loads the page from a local web server with the console's user agent and without the
// console's object; Enter on the empty box opens the home page first; a chosen entry opens
// again; a saved layout that shows the pane brings the browser back. In the Quillmere program
// against the real server, the default-page, send-as-link and push commands take the box's
// address, and the frame's layout survives a restart. A screenshot of the console with the pane
// goes to the output folder.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <wx/sizer.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/chat/Rtf.h"
#include "console/core/FrameLayout.h"
#include "console/core/Settings.h"
#include "console/ui/CallsFrameWnd.h"
#include "console/ui/CallsView.h"
#include "console/ui/PreviewHTMLCtrl.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/FrameFixture.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "console/ui/guitests/PageServer.h"
#include "console/wxport/WxUiThread.h"
#include "tests/support/TempFolder.h"

namespace {

using console::ui::CCallsFrameWnd;
using console::ui::CCallsView;
using console::ui::CPreviewHTMLCtrl;
using guitest::ConsoleProcess;
using guitest::RunUntil;

const std::map<std::string, std::string> kPages = {
    {"/home.html", "<html><head><title>Home page</title></head><body>Home</body></html>"},
    {"/kites.html",
     "<html><head><title>Northwind Kites</title></head><body><h1>Kites</h1></body></html>"},
};

// A real click into the box's text field; once the keys go there, the keys of the text, then
// Enter.
void TypeIntoAddressBox(int x, int y, const std::string& text,
                        const std::function<bool()>& focused) {
    guitest::Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(focused());
    if (!text.empty()) {
        guitest::Xdotool("type --delay 5 '" + text + "'");
    }
    guitest::Xdotool("key Return");
}

class CallsFrame : public guitest::FrameTest {
protected:
    CallsFrame() : FrameTest("calls frame test") {}
    void SetUp() override {
        FrameTest::SetUp();
        m_home = m_pages.Address("/home.html");
        Place();
    }

    // A new calls frame filling the test's frame, over the recording services and host.
    void Place() {
        m_callsFrame = new CCallsFrameWnd(
            m_frame, [this] { return m_home; },
            [this](wxWindow* parent) -> wxWindow* {
                auto* calls = new CCallsView(parent, m_services, m_host, m_ui);
                m_host.calls = &calls->Logic();
                return calls;
            });
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_callsFrame, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Layout();
    }

    void Type(const std::string& text) {
        wxComboBox& box = m_callsFrame->AddressBox();
        ASSERT_TRUE(RunUntil([&] { return box.IsShownOnScreen(); }));
        ASSERT_TRUE(guitest::Settled(m_frame));
        const wxPoint at = box.ClientToScreen(wxPoint(box.GetSize().x / 3, box.GetSize().y / 2));
        TypeIntoAddressBox(at.x, at.y, text, [&] {
            return RunUntil([&] { return wxWindow::FindFocus() == &box && m_frame->IsActive(); });
        });
    }

    // Waits until the browser shows the address; then its document's title and what it has of
    // the console's object.
    std::string ShownPage(const std::string& address) {
        CPreviewHTMLCtrl* browser = nullptr;
        if (!RunUntil([&] {
                browser = m_callsFrame->Browser();
                return browser != nullptr && browser->GetCurrentAddress() == address &&
                       browser->HasDocument();
            })) {
            return "(not shown)";
        }
        std::optional<std::string> shown;
        bool done = false;
        browser->CallScriptFunction(
            "eval",
            "document.title + ' | ' + typeof (window.external && window.external.QMSaveUIDGID) + "
            "' | ' + typeof (window.webkit && window.webkit.messageHandlers && "
            "window.webkit.messageHandlers.qmexternal)",
            [&](std::optional<std::string> value) {
                shown = std::move(value);
                done = true;
            });
        return RunUntil([&] { return done; }) ? shown.value_or("(no document)") : "(no answer)";
    }

    std::vector<std::string> Entries() {
        std::vector<std::string> entries;
        for (const wxString& item : m_callsFrame->AddressBox().GetStrings()) {
            entries.push_back(item.utf8_string());
        }
        return entries;
    }

    guitest::PageServer m_pages{kPages};
    std::string m_home;
    console::CWxUiThread m_ui;
    chatpagetest::FakeCallsServices m_services;
    chatpagetest::FakeHost m_host;
    CCallsFrameWnd* m_callsFrame = nullptr;
};

TEST_F(CallsFrame, EnterShowsTheBrowserPaneWithTheHomePageThenTheTypedAndChosenPages) {
    EXPECT_FALSE(m_callsFrame->IsBrowserPaneShown());
    EXPECT_EQ(m_callsFrame->Browser(), nullptr);

    // Enter on the empty box: the pane's first showing opens the home page, which becomes the
    // box's first entry; the box's text stays empty.
    Type("");
    EXPECT_EQ(ShownPage(m_home), "Home page | undefined | undefined");
    ASSERT_TRUE(m_callsFrame->IsBrowserPaneShown());
    ASSERT_NE(m_callsFrame->Browser(), nullptr);
    EXPECT_TRUE(m_callsFrame->Browser()->GetView()->IsShownOnScreen());
    EXPECT_EQ(Entries(), std::vector<std::string>{m_home});
    EXPECT_EQ(m_callsFrame->GetAddressText(), "");

    const std::string kites = m_pages.Address("/kites.html");
    Type(kites);
    EXPECT_EQ(ShownPage(kites), "Northwind Kites | undefined | undefined");
    EXPECT_EQ(Entries(), (std::vector<std::string>{kites, m_home}));
    EXPECT_EQ(m_callsFrame->GetAddressText(), kites);
    const std::vector<std::string> agents = m_pages.UserAgents("/kites.html");
    ASSERT_FALSE(agents.empty());
    for (const std::string& agent : agents) {
        EXPECT_EQ(agent, CPreviewHTMLCtrl::kUserAgent);
    }

    // The home page chosen from the list, as the toolkit reports a choice.
    wxComboBox& box = m_callsFrame->AddressBox();
    box.SetSelection(1);
    wxCommandEvent chosen(wxEVT_COMBOBOX, box.GetId());
    chosen.SetInt(1);
    chosen.SetEventObject(&box);
    box.GetEventHandler()->ProcessEvent(chosen);
    EXPECT_TRUE(RunUntil([&] { return Entries().front() == m_home; }));
    EXPECT_EQ(ShownPage(m_home), "Home page | undefined | undefined");
    EXPECT_EQ(Entries(), (std::vector<std::string>{m_home, kites}));
    EXPECT_EQ(m_callsFrame->GetAddressText(), m_home);
}

TEST_F(CallsFrame, ALayoutSavedWithThePaneShownBringsTheBrowserBack) {
    const std::string hidden = m_callsFrame->SaveLayout();
    Type("");
    ASSERT_EQ(ShownPage(m_home), "Home page | undefined | undefined");
    const std::string shown = m_callsFrame->SaveLayout();

    // The next start: a new frame restores each layout.
    for (const std::string* layout : {&hidden, &shown}) {
        m_callsFrame->Destroy();
        Place();
        m_callsFrame->LoadLayout(*layout);
        if (layout == &hidden) {
            EXPECT_FALSE(m_callsFrame->IsBrowserPaneShown());
            EXPECT_EQ(m_callsFrame->Browser(), nullptr);
        }
    }
    EXPECT_TRUE(m_callsFrame->IsBrowserPaneShown());
    EXPECT_EQ(ShownPage(m_home), "Home page | undefined | undefined");
    EXPECT_EQ(Entries(), std::vector<std::string>{m_home});
}

// The Quillmere program, signed in with a chat open.
class CallsFrameCommands : public guitest::SignedInAtStartTest {
protected:
    void SetUp() override {
        // The screenshot is of the whole screen: the windows of this process's earlier tests
        // leave it first.
        ASSERT_TRUE(RunUntil([] { return wxTopLevelWindows.empty(); }));
        gdk_display_sync(gdk_display_get_default());
        SignedInAtStartTest::SetUp();
    }

    CSettings Settings() {
        const std::string config = m_home + "/.config/Quillmere";
        return CSettings(config + "/registry.ini", config + "/secret.key");
    }

    // Asks the console for its address box and types there.
    void Type(ConsoleProcess& console, const std::string& text) {
        std::string told;
        ASSERT_TRUE(qmtest::WaitUntil(
            [&] {
                console.Send("address-box");
                console.Sync();
                told = console.LastLineStarting("Address box ");
                return !told.empty();
            },
            guitest::kWaitMs))
            << console.Diagnostics();
        int x = 0;
        int y = 0;
        ASSERT_EQ(std::sscanf(told.c_str(), "Address box %d %d", &x, &y), 2) << told;
        TypeIntoAddressBox(x, y, text, [&] {
            return qmtest::WaitUntil(
                [&] {
                    console.Send("address-box");
                    console.Sync();
                    return console.LastLineStarting("Address box ").ends_with(" focused");
                },
                guitest::kWaitMs);
        });
    }

    // Waits until the frame's browser shows the address; then its document's title.
    std::string ShownPage(ConsoleProcess& console, const std::string& address) {
        if (!qmtest::WaitUntil(
                [&] {
                    console.Send("address-state");
                    console.Sync();
                    return console.LastLineStarting("Browser pane ") == "Browser pane on screen" &&
                           console.LastLineStarting("Browser page ") == "Browser page " + address;
                },
                guitest::kWaitMs)) {
            return "(not shown)";
        }
        const std::string prefix = "Frame page " + address + " ";
        std::string line;
        qmtest::WaitUntil(
            [&] {
                console.Send("address-page-script document.title");
                console.Sync();
                line = console.LastLineStarting(prefix);
                return !line.empty() && line != prefix + "(no document)";
            },
            guitest::kWaitMs);
        return line.empty() ? "(no answer)" : line.substr(prefix.size());
    }

    std::string Transcript(ConsoleProcess& console) {
        const std::string path = m_folder.Path() + "/transcript.rtf";
        std::remove(path.c_str());
        if (!console.Send("chat-transcript " + path) || !console.Sync()) {
            return "";
        }
        return chat::ReadRtf(guitest::ReadFile(path)).PlainText();
    }

    guitest::PageServer m_pages{kPages};
};

TEST_F(CallsFrameCommands, DefaultPageSendAsLinkAndPushTakeTheAddressBoxText) {
    const std::string kites = m_pages.Address("/kites.html");
    const char* const noPage =
        "MessageBox To push a page, first navigate to the page in the integrated browser. "
        "[information]";
    {
        ConsoleProcess console(m_home, "calls-frame");
        guitest::StartWithARequestingVisitor(console, *m_server);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(console.Send("accept-row K1"));
        ASSERT_TRUE(console.WaitForLine("Chat tab Zoe")) << console.Diagnostics();

        // An empty box: no default is written, nothing is sent or pushed.
        for (const char* command : {"command 32790", "command 32787", "command 32786"}) {
            ASSERT_TRUE(console.Send(command));
        }
        ASSERT_TRUE(console.Sync());
        EXPECT_EQ(Settings().GetText("BrowserDefault", "(none)"), "(none)");
        EXPECT_EQ(console.CountLines(noPage), 2u) << console.Diagnostics();

        Type(console, kites);
        EXPECT_EQ(ShownPage(console, kites), "Northwind Kites") << console.Diagnostics();

        ASSERT_TRUE(console.Send("command 32790"));
        ASSERT_TRUE(console.Sync());
        EXPECT_EQ(Settings().GetText("BrowserDefault", "(none)"), kites);

        ASSERT_TRUE(console.Send("command 32787"));
        ASSERT_TRUE(console.Send("log-input"));
        ASSERT_TRUE(console.Sync());
        EXPECT_EQ(console.LastLineStarting("Input "), "Input " + kites);

        // Push asks first (the test's boxes answer Yes), then says so in the transcript.
        ASSERT_TRUE(console.Send("command 32786"));
        ASSERT_TRUE(console.Sync());
        EXPECT_TRUE(console.HasLine(
            "MessageBox The visitor's browser could prevent opening a page.  The recommended "
            "method of sending a page is to use the 'Send Current Page as Link' option."))
            << console.Diagnostics();
        EXPECT_NE(Transcript(console).find("Pushed " + kites), std::string::npos)
            << Transcript(console);
        EXPECT_EQ(console.CountLines(noPage), 2u);

        const std::string shot = guitest::OutputFolder() + "/calls-frame-browser.png";
        EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
        ASSERT_TRUE(console.Send("command 57665"));
        ASSERT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
    }
    EXPECT_NE(Settings()
                  .Store()
                  .GetText(console::CFrameLayout::kDockingLayoutsKey,
                           console::CFrameLayout::kFrameNormalLayoutValue)
                  .value_or("")
                  .find("name=ViewBrowser"),
              std::string::npos);

    // The next start shows the pane as it was left; its browser opens the new default page.
    ConsoleProcess console(m_home, "calls-frame-again");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    EXPECT_EQ(ShownPage(console, kites), "Northwind Kites") << console.Diagnostics();
    ASSERT_TRUE(console.Send("address-state"));
    ASSERT_TRUE(console.Sync());
    EXPECT_EQ(console.LastLineStarting("Address entries "), "Address entries " + kites);
    EXPECT_EQ(console.LastLineStarting("Address text"), "Address text ");
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

}  // namespace
