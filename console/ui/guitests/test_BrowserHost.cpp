// The browser host in this process, on a real WebKit view: window.external reaches the console
// only from the console's own pages (and an https gateway's), never from another origin, even when
// the page forges the bridge's event or looks for its handler; a navigation to the console's
// own scheme is vetoed and handed to the hook ("qm://register" to the product site); clicks in
// frames reach the hook; script results come back to the call that asked.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/pages/ExternalObject.h"
#include "console/ui/HTMLDocWithEvents.h"
#include "console/ui/PreviewHTMLCtrl.h"
#include "console/ui/guitests/GuiWait.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempFolder.h"

namespace {

using console::pages::CWBHostDispImpl;
using console::ui::CHTMLDocWithEvents;
using console::ui::DocumentElement;

using guitest::RunUntil;

class RecordingDesktop : public console::pages::IExternalDesktop {
public:
    std::vector<std::string> messages;
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowSettingsDialog() override { messages.push_back("settings"); }
};

class RecordingBrowser : public CHTMLDocWithEvents {
public:
    std::vector<std::string> navigations;
    std::vector<std::string> loaded;
    std::vector<std::string> errors;
    std::vector<DocumentElement> clicks;
    int nullClicks = 0;

    bool OnBeforeNavigate(const std::string& address, const std::string& target,
                          bool& cancel) override {
        navigations.push_back(address);
        return CHTMLDocWithEvents::OnBeforeNavigate(address, target, cancel);
    }
    bool OnFrameBeforeNavigate(const std::string& address, const std::string& target,
                               bool& cancel) override {
        navigations.push_back(address);
        return CHTMLDocWithEvents::OnFrameBeforeNavigate(address, target, cancel);
    }
    void OnNavigateComplete(const std::string& address) override {
        CHTMLDocWithEvents::OnNavigateComplete(address);
        loaded.push_back(address);
    }
    void OnNavigateError(const std::string& address) override { errors.push_back(address); }
    void OnDocumentClick(const DocumentElement* element) override {
        if (element == nullptr) {
            ++nullClicks;
        } else {
            clicks.push_back(*element);
        }
    }
};

class BrowserHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings = std::make_unique<CSettings>(m_folder.Path() + "/settings.ini",
                                                 m_folder.Path() + "/key");
        m_settings->SetSBMain(GatewayBase());
        m_settings->SetAgentID("anna");
        m_external = std::make_unique<CWBHostDispImpl>(m_app, *m_settings, m_desktop);
        m_frame = new wxFrame(nullptr, wxID_ANY, "browser host test", wxDefaultPosition,
                              wxSize(640, 480));
        ASSERT_TRUE(m_browser.CreateBrowser(m_frame, wxID_ANY, m_external.get(),
                                            m_settings->GetGatewayBaseUrl(), "Quillmere test"));
        m_frame->Show();
    }
    void TearDown() override {
        m_browser.DisconnectEvents();
        m_frame->Destroy();
        RunUntil([] { return wxTopLevelWindows.empty(); });
    }

    // The gateway as installed by default: plain http.
    virtual std::string GatewayBase() const { return "http://gateway.test:8080/quillmere/"; }

    // Loads the page as one of the origin and waits until it has loaded.
    void Load(const std::string& html, const std::string& base) {
        // The view's first page (about:blank) may still be finishing: wait for this one.
        m_browser.GetView()->SetPage(wxString::FromUTF8(html), wxString::FromUTF8(base));
        ASSERT_TRUE(RunUntil([&] {
            return !m_browser.loaded.empty() && m_browser.loaded.back() == base &&
                   Eval("typeof __qmEval") == "function";
        }));
    }
    // The script's value (as text) from the top document.
    std::string Eval(const std::string& code) {
        if (code == "typeof __qmEval") {
            return Probe();
        }
        bool done = false;
        std::string value;
        RunScriptForTest(code, [&](bool, const std::string& v) {
            value = v;
            done = true;
        });
        EXPECT_TRUE(RunUntil([&] { return done; })) << code;
        return value;
    }
    // Whether the test's page is there (its helper function defined).
    std::string Probe() {
        bool done = false;
        std::optional<std::string> value;
        m_browser.CallScriptFunction("__qmEval", "typeof __qmEval",
                                     [&](std::optional<std::string> v) {
                                         value = v;
                                         done = true;
                                     });
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return value.value_or("undefined");
    }
    void RunScriptForTest(const std::string& code,
                          std::function<void(bool, const std::string&)> done) {
        m_browser.CallScriptFunction("__qmEval", code, [done](std::optional<std::string> v) {
            done(v.has_value(), v.value_or("(none)"));
        });
    }
    // Every page of the tests can evaluate what the test asks.
    static std::string Page(const std::string& body) {
        return "<html><head><script>function __qmEval(c){return String(eval(c));}</script>"
               "</head><body>" +
               body + "</body></html>";
    }
    // The page clicks, so that a click reaches the hook after what the page did before it.
    void ClickAndWait() {
        const size_t before = m_browser.clicks.size();
        Eval("document.body.click(); 'ok'");
        ASSERT_TRUE(RunUntil([&] { return m_browser.clicks.size() > before; }));
        // The bridge's calls run as the loop goes on; one turn more lets the earlier ones run.
        bool turned = false;
        wxTheApp->CallAfter([&] { turned = true; });
        ASSERT_TRUE(RunUntil([&] { return turned; }));
    }

    qmtest::TempFolder m_folder;
    CQuillmereApp m_app;
    std::unique_ptr<CSettings> m_settings;
    RecordingDesktop m_desktop;
    std::unique_ptr<CWBHostDispImpl> m_external;
    wxFrame* m_frame = nullptr;
    RecordingBrowser m_browser;
};

TEST_F(BrowserHost, TheConsolesOwnPagesCallWindowExternal) {
    Load(Page("<p>own</p>"), "qmres://console/");
    EXPECT_EQ(Eval("typeof window.external.QMMessageBox"), "function");
    EXPECT_EQ(Eval("window.external.QMMessageBox('', 'from the page')"), "1");
    ClickAndWait();
    EXPECT_EQ(m_desktop.messages, std::vector<std::string>{"from the page"});
}

class HttpsGatewayBrowserHost : public BrowserHost {
protected:
    std::string GatewayBase() const override { return "https://gateway.test/quillmere/"; }
};

TEST_F(HttpsGatewayBrowserHost, TheGatewaysPagesCallWindowExternalButStoreNoServerOrAccount) {
    m_settings->SetSwitchboard("chat.example");
    Load(Page("<p>gateway</p>"), "https://gateway.test/quillmere/?t=rd&rq=gs");
    EXPECT_EQ(Eval("typeof window.external.QMSaveUIDGID"), "function");
    Eval("window.external.QMSaveUIDGID('bob', 'SHOP')");
    Eval("window.external.QMLogin('eve@EVIL', 'pw', 'evil.example', 'on', 'on')");
    Eval("window.external.QMMessageBox('', 'from the gateway')");
    ClickAndWait();
    EXPECT_EQ(m_desktop.messages, std::vector<std::string>{"from the gateway"});
    EXPECT_EQ(m_settings->GetAgentID(), "anna");
    EXPECT_EQ(m_settings->GetSwitchboard(), "chat.example");
}

TEST_F(BrowserHost, APageOfAnotherOriginHasNoWindowExternalAndCannotForgeIt) {
    // The gateway's own address first: a plain-http page there is anyone's on the path.
    const char* origins[] = {"http://gateway.test:8080/quillmere/?t=rd&rq=gs",
                             "http://visitor.example/", "http://gateway.test:9090/quillmere/",
                             "https://gateway.test:8080/"};
    for (const char* origin : origins) {
        SCOPED_TRACE(origin);
        Load(Page("<iframe srcdoc='<p>inner</p>'></iframe>"), origin);
        EXPECT_EQ(Eval("typeof (window.external && window.external.QMSaveUIDGID)"), "undefined");
        EXPECT_EQ(Eval("typeof (window.webkit && window.webkit.messageHandlers &&"
                       " window.webkit.messageHandlers.qmexternal)"),
                  "undefined");
        // The page sends the bridge's own event, with a call of its choosing.
        Eval(
            "document.dispatchEvent(new CustomEvent('qm-external-call', {detail: "
            "JSON.stringify({method: 'QMSaveUIDGID', args: ['evil', 'EVIL']})})); 'sent'");
        Eval(
            "document.dispatchEvent(new CustomEvent('qm-external-call', {detail: "
            "JSON.stringify({method: 'QMMessageBox', args: ['', 'spoofed']})})); 'sent'");
        ClickAndWait();
        EXPECT_EQ(m_settings->GetAgentID(), "anna");
        EXPECT_TRUE(m_desktop.messages.empty());
    }
}

TEST_F(BrowserHost, NavigationsToTheConsolesSchemeAreVetoedAndHandled) {
    m_browser.SetProductWebSite("qmres://console/html/227");
    Load(Page("<a id='cmd' href='qm://visitor/K1'>command</a>"
              "<a id='reg' href='qm://register/'>register</a>"),
         "qmres://console/");
    const size_t loads = m_browser.loaded.size();
    Eval("document.getElementById('cmd').click(); 'clicked'");
    ASSERT_TRUE(RunUntil([&] {
        for (const std::string& n : m_browser.navigations) {
            if (n == "qm://visitor/K1") {
                return true;
            }
        }
        return false;
    }));
    // Vetoed: the page is still there.
    EXPECT_EQ(Eval("document.getElementById('cmd').textContent"), "command");
    // "qm://register/" opens the product's web site in this browser instead.
    Eval("document.getElementById('reg').click(); 'clicked'");
    ASSERT_TRUE(RunUntil([&] {
        return m_browser.loaded.size() > loads &&
               m_browser.loaded.back() == "qmres://console/html/227";
    }));
    for (const std::string& n : m_browser.navigations) {
        EXPECT_NE(n, "qm://register/") << "the register link reached the page's hook";
    }
}

// A load's error reaches the browser's owner (which shows its error page) only while no newer
// load was asked for since that load began: arriving late, it would cover the newer page.
TEST_F(BrowserHost, AnErrorOfALoadThatANewerOneReplacedCoversNothing) {
    // An address that takes the connection and never answers: its load goes on until replaced.
    int port = 0;
    const int silent = qmtest::ListenOnLoopback(4, port);
    ASSERT_GE(silent, 0);
    const std::string older = "http://127.0.0.1:" + std::to_string(port) + "/older";
    const auto began = [&](const std::string& address) {
        return std::find(m_browser.navigations.begin(), m_browser.navigations.end(), address) !=
               m_browser.navigations.end();
    };
    m_browser.Navigate(older);
    ASSERT_TRUE(RunUntil([&] { return began(older); }));
    m_browser.LoadHTML(Page("<p>newer</p>"));
    ASSERT_TRUE(RunUntil([&] { return Eval("document.body.textContent") == "newer"; }));
    // The older load's failure, as the engine reports it when it comes after the newer began.
    const auto fail = [&](const std::string& address) {
        wxWebViewEvent error(wxEVT_WEBVIEW_ERROR, m_browser.GetView()->GetId(),
                             wxString::FromUTF8(address), "");
        error.SetInt(wxWEBVIEW_NAV_ERR_CONNECTION);
        error.SetString("Could not connect");
        error.SetEventObject(m_browser.GetView());
        m_browser.GetView()->HandleWindowEvent(error);
        bool turned = false;
        wxTheApp->CallAfter([&] { turned = true; });
        ASSERT_TRUE(RunUntil([&] { return turned; }));
    };
    fail(older);
    EXPECT_TRUE(m_browser.errors.empty()) << m_browser.errors.front();
    // The latest load's own error still counts.
    const std::string latest = "http://127.0.0.1:" + std::to_string(port) + "/latest";
    m_browser.Navigate(latest);
    ASSERT_TRUE(RunUntil([&] { return began(latest); }));
    fail(latest);
    EXPECT_EQ(m_browser.errors, std::vector<std::string>{latest});
    close(silent);
}

TEST_F(BrowserHost, ClicksInFramesReachTheHook) {
    Load(Page("<iframe id='fr' src='qmres://console/html/227'></iframe>"), "qmres://console/");
    ASSERT_TRUE(RunUntil([&] {
        return Eval(
                   "(function(){var d=document.getElementById('fr').contentDocument;"
                   " return String(!!(d && d.querySelector('a')));})()") == "true";
    }));
    Eval("document.getElementById('fr').contentDocument.querySelector('a').click(); 'ok'");
    ASSERT_TRUE(RunUntil([&] {
        for (const DocumentElement& c : m_browser.clicks) {
            if (!c.topFrame && c.tag == "A") {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(BrowserHost, ScriptsRunOnlyWithADocumentAndAnswerTheirOwnCall) {
    RecordingBrowser fresh;
    bool answered = false;
    fresh.CallScriptFunction("anything", "",
                             [&](std::optional<std::string> v) { answered = !v.has_value(); });
    EXPECT_TRUE(answered);

    Load(Page("<script>function twice(t){return t+t;}</script>"), "qmres://console/");
    // Two calls in flight: each gets its own answer.
    std::optional<std::string> first, second;
    bool firstDone = false, secondDone = false;
    m_browser.CallScriptFunction("twice", "ab", [&](std::optional<std::string> v) {
        first = v;
        firstDone = true;
    });
    m_browser.CallScriptFunction("missing", "x", [&](std::optional<std::string> v) {
        second = v;
        secondDone = true;
    });
    ASSERT_TRUE(RunUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(first, std::optional<std::string>("abab"));
    EXPECT_EQ(second, std::nullopt);
}

TEST(PreviewHTMLCtrl, CallsNoMonitorAndShowsOnlyWebAddresses) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "preview");
    console::ui::CPreviewHTMLCtrl preview;
    ASSERT_TRUE(preview.Create(frame, wxID_ANY));
    frame->Show();
    std::vector<std::string> titles;
    preview.SetTitleToCaption([&](const std::string& t) { titles.push_back(t); });
    preview.GetView()->SetPage(
        "<html><head><title>Shop</title><script>var calls = 0;"
        "function NoMonitor(a){ calls++; document.title = 'Shop ' + calls; }</script></head>"
        "<body><a id='j' href='javascript:alert(1)'>j</a></body></html>",
        "http://shop.example/");
    ASSERT_TRUE(RunUntil([&] {
        for (const std::string& t : titles) {
            if (t.rfind("Shop ", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(preview.GetCurrentAddress(), "http://shop.example/");
    bool cancel = false;
    EXPECT_TRUE(preview.OnBeforeNavigate("javascript:alert(1)", "", cancel));
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(preview.OnBeforeNavigate("file:///etc/passwd", "", cancel));
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(preview.OnBeforeNavigate("https://shop.example/b", "", cancel));
    EXPECT_FALSE(cancel);
    preview.DisconnectEvents();
    frame->Destroy();
    RunUntil([] { return wxTopLevelWindows.empty(); });
}

}  // namespace
