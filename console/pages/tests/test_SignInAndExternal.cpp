// The sign-in page as the dialog fills it, the user@site rule, and window.external's methods
// against a recording dialog: what each writes into the settings and what it asks of the
// dialog and the main window, and the origins it answers.
#include <gtest/gtest.h>

#include "console/core/HeadlessUiThread.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/fakes/RecordingFakes.h"
#include "console/pages/AddressRules.h"
#include "console/pages/ExternalObject.h"
#include "console/pages/HtmlResources.h"
#include "console/pages/SignInPage.h"
#include "tests/support/TempFolder.h"

namespace {

using console::pages::BridgeCall;
using console::pages::CWBHostDispImpl;

// Writes each request down as one line of text, such as "size 380x345", so that a test compares
// the requests, their arguments and their order with a single vector. Sign-in entries are kept
// apart in signIn and add no line to calls.
class RecordingDialog : public console::pages::IHtmlDialog {
public:
    std::vector<std::string> calls;
    // Empty until StoreSignIn runs, so a test can tell that no sign-in was stored from one stored
    // with empty fields. A later sign-in replaces the earlier one.
    std::optional<console::SignInEntries> signIn;
    void SetPageSize(int w, int h) override {
        calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void EndDialog(bool ok) override { calls.push_back(ok ? "end OK" : "end Cancel"); }
    void SetHeaderBitmap(uint32_t id) override { calls.push_back("header " + std::to_string(id)); }
    void ShowSignInPage() override { calls.push_back("sign-in page"); }
    void StoreSignIn(const console::SignInEntries& e) override { signIn = e; }
};

// Keeps the main window's requests in a list of its own, so that a test can show that a method
// reached the desktop and not the dialog, or the other way round.
class RecordingDesktop : public console::pages::IExternalDesktop {
public:
    std::vector<std::string> calls;
    void ShowMessage(const std::string& text) override { calls.push_back("message " + text); }
    void ShowSettingsDialog() override { calls.push_back("settings"); }
};

// Gives each test a fresh folder, settings, app and external object. The dialog is built but not
// attached: a test that needs it calls SetCurrentDialog first, and one that leaves this out sees
// the methods work without a dialog.
class SignInAndExternal : public ::testing::Test {
protected:
    SignInAndExternal()
        : settings(folder.Path() + "/settings.ini", folder.Path() + "/key"),
          external(app, settings, desktop) {
        // The app keeps a pointer to the fixture's settings. As settings is declared before app,
        // it is destroyed after it and the pointer stays valid for the app's whole life.
        app.SetSettings(&settings);
    }
    // Plays the part of a page calling window.external. The origin defaults to that of the
    // console's own pages, so tests name one where the origin is what they examine. The result is
    // Invoke's answer: 1 for a call taken, 0 for a refused origin or an unknown name.
    int Call(const std::string& method, std::vector<std::string> args,
             const std::string& origin = console::pages::kResourceOrigin) {
        return external.Invoke(BridgeCall{origin, method, std::move(args)});
    }
    // The value attribute of the input of that id in the page.
    static std::string ValueOf(const std::string& page, const std::string& id) {
        // Looks for the first value attribute after the id, so the page has to write id before
        // value within an input. With the id absent, the second search starts at npos and finds
        // nothing either.
        const size_t input = page.find("id=\"" + id + "\"");
        const size_t value = page.find("value=\"", input);
        if (input == std::string::npos || value == std::string::npos) {
            return "(missing)";
        }
        // Skips the seven characters of value=" and reads up to the next quote. That is the
        // attribute's end because a quote inside a value is written as &quot;.
        const size_t start = value + 7;
        return page.substr(start, page.find('"', start) - start);
    }

    // The order of these members matters: they are built from top to bottom. The settings take
    // their paths from folder, and external is given app, settings and desktop, so it comes last
    // and is destroyed first.
    qmtest::TempFolder folder;
    CSettings settings;
    CQuillmereApp app;
    RecordingDesktop desktop;
    RecordingDialog dialog;
    CWBHostDispImpl external;
};

// The values hold the characters that HTML treats specially, and the agent's name also holds
// %PWD%. If the page were filled by one replacement after another, the password would turn up
// inside the Name field.
TEST_F(SignInAndExternal, TheSignInPageEscapesEveryValueAndFillsInOnePass) {
    settings.SetSwitchboard("chat.example\"><script>x()</script>");
    settings.SetAgentID("anna & <b>%PWD%</b>");
    settings.SetPwd("p\"w'<>&");
    settings.SetSavePwd(1);
    settings.SetAutoLogin(0);
    const std::string page = console::pages::BuildSignInPage(settings);
    EXPECT_EQ(ValueOf(page, "GID"), "chat.example&quot;&gt;&lt;script&gt;x()&lt;/script&gt;");
    // A value that looks like a placeholder stays as typed.
    EXPECT_EQ(ValueOf(page, "Name"), "anna &amp; &lt;b&gt;%PWD%&lt;/b&gt;");
    EXPECT_EQ(ValueOf(page, "Password"), "p&quot;w&#39;&lt;&gt;&amp;");
    // One box is on and the other off, which shows that each follows its own setting.
    EXPECT_NE(page.find("id=\"RememberPwd\" name=\"RememberPwd\" checked"), std::string::npos);
    EXPECT_EQ(page.find("id=\"AutoLogin\" name=\"AutoLogin\" checked"), std::string::npos);
    // The server's name is also part of the registration link and has to be escaped there as in
    // its input. The link's own ampersands appear as &amp;.
    EXPECT_NE(page.find("href=\"http://chat.example&quot;&gt;&lt;script&gt;x()&lt;/script&gt;/"
                        "quillmere/?t=rd&amp;rq=reg&amp;v=SVR"),
              std::string::npos);
    EXPECT_NE(page.find("?t=rd&amp;rq=pwd&amp;v=SVR"), std::string::npos);
    // The two pieces join to %UID%, a placeholder that must not be left over in the filled page.
    EXPECT_EQ(page.find('%' + std::string("UID%")), std::string::npos);
}

TEST_F(SignInAndExternal, TheSignInPageOfEmptySettingsHasEmptyFields) {
    const std::string page = console::pages::BuildSignInPage(settings);
    // ValueOf answers "(missing)" for an absent input, so an empty string here proves that the
    // field exists and is empty.
    EXPECT_EQ(ValueOf(page, "Name"), "");
    EXPECT_EQ(ValueOf(page, "Password"), "");
    EXPECT_EQ(page.find(" checked"), std::string::npos);
    for (const char* text :
         {"Please enter your user name", "Please enter your password",
          "Please enter the name of the server to connect to", "QMWndSize(380, 345)"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
}

// The first @ divides the name, so "anna@demo@x" gives the user "anna" and the site "demo@x".
// Without an @ the stored site is kept, and "@demo" gives an empty user rather than being refused.
TEST(SplitAgentName, TakesTheSiteAfterTheFirstAtOrKeepsTheStoredOne) {
    struct Case {
        std::string typed, stored, user, site;
    } cases[] = {{"anna@demo", "OLD", "anna", "demo"},
                 {"anna", "OLD", "anna", "OLD"},
                 {"anna@demo@x", "", "anna", "demo@x"},
                 {"@demo", "OLD", "", "demo"}};
    for (const Case& c : cases) {
        const console::pages::AgentName name = console::pages::SplitAgentName(c.typed, c.stored);
        EXPECT_EQ(name.user, c.user) << c.typed;
        EXPECT_EQ(name.site, c.site) << c.typed;
    }
}

// The arguments are name, password, server, remember and automatic sign-in. The two switches are
// read without regard to case: "ON" and "on" both give 1, "off" gives 0. The old site and password
// are set beforehand so that their replacement shows.
TEST_F(SignInAndExternal, LoginWritesTheSettingsStoresTheEntriesAndEndsWithOk) {
    settings.SetSiteID("OLD");
    settings.SetPwd("saved");
    external.SetCurrentDialog(&dialog);
    EXPECT_EQ(Call("QMLogin", {"anna@demo", "pw 1", "chat.example", "ON", "off"}), 1);
    // Stops the test if nothing was stored, as the next lines read through the optional.
    ASSERT_TRUE(dialog.signIn);
    EXPECT_EQ(dialog.signIn->user, "anna");
    EXPECT_EQ(dialog.signIn->site, "demo");
    EXPECT_EQ(dialog.signIn->password, "pw 1");
    EXPECT_EQ(settings.GetAgentID(), "anna");
    EXPECT_EQ(settings.GetSiteID(), "demo");
    EXPECT_EQ(settings.GetSwitchboard(), "chat.example");
    EXPECT_EQ(settings.GetSavePwd(), 1);
    EXPECT_EQ(settings.GetPwd(), "pw 1");
    EXPECT_EQ(settings.GetAutoLogin(), 0);
    EXPECT_EQ(dialog.calls, std::vector<std::string>{"end OK"});

    // Not remembered: the saved password goes.
    EXPECT_EQ(Call("QMLogin", {"anna", "pw 2", "chat.example", "off", "on"}), 1);
    // "anna" carries no site this time, so the site stored by the first sign-in stays.
    EXPECT_EQ(settings.GetSiteID(), "demo");
    EXPECT_EQ(settings.GetSavePwd(), 0);
    EXPECT_EQ(settings.GetPwd(), "");
    EXPECT_EQ(settings.GetAutoLogin(), 1);
}

// Each method gets five arguments, enough for QMLogin, the longest of them, so that the missing
// dialog is what keeps them from acting and not a missing argument.
TEST_F(SignInAndExternal, DialogMethodsActOnTheCurrentDialogOnly) {
    // Without a dialog nothing happens, and every method still answers 1.
    for (const char* method : {"QMWndSize", "QMLogin", "QMExit", "QMCloseDlg", "QMHTMLSetHeader",
                               "QMResetLogin", "QMResetLoginFull"}) {
        EXPECT_EQ(Call(method, {"1", "2", "3", "4", "5"}), 1) << method;
    }
    // QMLogin was among the calls, so the empty agent shows that it writes no settings without a
    // dialog.
    EXPECT_EQ(settings.GetAgentID(), "");

    external.SetCurrentDialog(&dialog);
    // Arguments arrive as text and reach the dialog as numbers: "380" and "345" become
    // SetPageSize(380, 345).
    Call("QMWndSize", {"380", "345"});
    Call("QMHTMLSetHeader", {"245"});
    Call("QMResetLogin", {});
    Call("QMExit", {});
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"size 380x345", "header 245", "sign-in page",
                                                      "end Cancel"}));
}

// The status decides what QMCloseDlg does. While available it just ends the dialog with Cancel;
// while not signed in it also posts SignInAgain. QMResetLoginFull posts the same event but ends
// with OK. Three calls therefore give three ends and two events.
TEST_F(SignInAndExternal, ClosingWhileOfflineAndTheFullResetSignInAgain) {
    console::CHeadlessUiThread ui;
    console::fakes::FakeMainFrame frame;
    std::vector<std::string> posted;
    // An event of another kind is recorded as "other", so an unexpected post makes the comparison
    // below fail instead of passing unnoticed.
    frame.port = console::CMessagePort::Create(ui, [&](console::Event& event) {
        posted.push_back(std::holds_alternative<console::msg::SignInAgain>(event) ? "SignInAgain"
                                                                                  : "other");
        return 0;
    });
    app.SetMainFrame(&frame);
    external.SetCurrentDialog(&dialog);

    app.SetOwnStatus(EOnlineStatus::kAvailable);
    Call("QMCloseDlg", {});
    app.SetOwnStatus(EOnlineStatus::kNotSignedIn);
    Call("QMCloseDlg", {});
    Call("QMResetLoginFull", {});
    // The events are handled through the UI thread, so they have to be worked off before posted is
    // compared.
    ui.Drain();
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"end Cancel", "end Cancel", "end OK"}));
    EXPECT_EQ(posted, (std::vector<std::string>{"SignInAgain", "SignInAgain"}));
    // The port is closed on its own UI thread, and the app then lets go of the frame. Both steps
    // come before the end of the test because frame, posted and ui are locals, while app belongs
    // to the fixture and outlives them.
    ui.Invoke([&] { frame.port->Close(); });
    app.SetMainFrame(nullptr);
}

TEST_F(SignInAndExternal, TheOtherMethods) {
    Call("QMMessageBox", {"caption not shown", "Hello"});
    Call("QMShowSettings", {});
    Call("QMSaveUIDGID", {"bob", "SHOP"});
    // Empty values are not stored: "bob" and "SHOP" from the call before are still there below.
    Call("QMSaveUIDGID", {"", ""});
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"message Hello", "settings"}));
    EXPECT_EQ(settings.GetAgentID(), "bob");
    EXPECT_EQ(settings.GetSiteID(), "SHOP");
    // Without a connection the history request goes nowhere, and still answers.
    EXPECT_EQ(Call("QMGetVisitorHistory", {}), 1);
    EXPECT_EQ(Call("NoSuchMethod", {}), 0);
    // These tests call eleven different known names. A method added to or taken from the external
    // object changes this number.
    EXPECT_EQ(CWBHostDispImpl::MethodNames().size(), 11u);
}

TEST_F(SignInAndExternal, CallsFromOriginsWithoutWindowExternalDoNothing) {
    settings.SetSBMain("https://gw.example/quillmere/");
    external.SetCurrentDialog(&dialog);
    for (const char* origin : {"https://evil.example", "http://gw.example",
                               "https://gw.example:8443", "null", "", "file://"}) {
        EXPECT_EQ(Call("QMSaveUIDGID", {"evil", "EVIL"}, origin), 0) << origin;
        EXPECT_EQ(Call("QMExit", {}, origin), 0) << origin;
    }
    EXPECT_EQ(settings.GetAgentID(), "");
    EXPECT_TRUE(dialog.calls.empty());
    EXPECT_EQ(Call("QMExit", {}, "https://gw.example"), 1);
    EXPECT_EQ(Call("QMExit", {}, "https://GW.example:443"), 1);
}

// An allowed origin is not enough for every method. From the https gateway QMWndSize answers 1
// while QMLogin and QMSaveUIDGID answer 0. The account is filled in first so that a change to it
// would show at the end.
TEST_F(SignInAndExternal, AGatewayPageNeverStoresAServerOrAnAccountAndPlainHttpGetsNothing) {
    settings.SetSwitchboard("chat.example");
    settings.SetAgentID("anna");
    settings.SetPwd("saved");
    external.SetCurrentDialog(&dialog);
    // An https gateway's page may use the dialog, but not sign in or store an account.
    settings.SetSBMain("https://gw.example/quillmere/");
    EXPECT_EQ(Call("QMLogin", {"eve@EVIL", "pw", "evil.example", "on", "on"}, "https://gw.example"),
              0);
    EXPECT_EQ(Call("QMSaveUIDGID", {"eve", "EVIL"}, "https://gw.example"), 0);
    EXPECT_EQ(Call("QMWndSize", {"380", "345"}, "https://gw.example"), 1);
    // A plain-http gateway's pages get no window.external at all.
    settings.SetSBMain("http://gw.example/quillmere/");
    // With a plain-http gateway the list of answered origins shrinks to the console's own pages.
    EXPECT_EQ(console::pages::ExternalOrigins(settings.GetGatewayBaseUrl()),
              std::vector<std::string>{"qmres://console"});
    for (const char* method : {"QMLogin", "QMSaveUIDGID", "QMWndSize", "QMMessageBox"}) {
        EXPECT_EQ(Call(method, {"eve@EVIL", "pw", "evil.example", "on", "on"}, "http://gw.example"),
                  0)
            << method;
    }
    EXPECT_EQ(settings.GetSwitchboard(), "chat.example");
    EXPECT_EQ(settings.GetAgentID(), "anna");
    EXPECT_EQ(settings.GetPwd(), "saved");
    EXPECT_FALSE(dialog.signIn);
    // The one size request came from the https gateway; the plain-http calls added nothing.
    EXPECT_EQ(dialog.calls, std::vector<std::string>{"size 380x345"});
    EXPECT_TRUE(desktop.calls.empty());
}

TEST(AddressRules, OriginsAndWhatTheBrowsersShow) {
    using namespace console::pages;
    // Scheme and host become lower case, the default port 80 goes, and so do path and query. Other
    // ports and the brackets of an IPv6 host stay. An address with a user part, or without a host,
    // has no origin and gives an empty string.
    EXPECT_EQ(OriginOf("HTTP://Gw.Example:80/quillmere/?a=b"), "http://gw.example");
    EXPECT_EQ(OriginOf("https://gw.example:8443/x"), "https://gw.example:8443");
    EXPECT_EQ(OriginOf("http://[::1]:8080/"), "http://[::1]:8080");
    EXPECT_EQ(OriginOf("http://user@gw.example/"), "");
    EXPECT_EQ(OriginOf("about:blank"), "");
    EXPECT_TRUE(IsExternalAllowed("qmres://console", "http://gw/quillmere/"));
    EXPECT_FALSE(IsExternalAllowed("qmres://other", "http://gw/quillmere/"));
    // A file origin is refused even when the gateway's address is a file address itself.
    EXPECT_FALSE(IsExternalAllowed("file://", "file:///quillmere/"));

    // Navigable in a console's browser; a page of the web (which the sign-in page sends to the
    // desktop's browser).
    struct Case {
        const char* address;
        bool navigable;
        bool web;
    } cases[] = {{"http://shop.example/a", true, true},
                 {"HTTPS://shop.example/", true, true},
                 {"about:blank", true, false},
                 {"about:srcdoc", true, false},
                 {"qmres://console/html/255", true, false},
                 {"qmres://elsewhere/x", false, false},
                 {"file:///etc/passwd", false, false},
                 {"javascript:alert(1)", false, false},
                 {"data:text/html,x", false, false},
                 {"qm://register", false, false},
                 {"ftp://host/x", false, false},
                 {"http:///nohost", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsNavigableAddress(c.address), c.navigable) << c.address;
        EXPECT_EQ(IsWebAddress(c.address), c.web) << c.address;
    }
    EXPECT_TRUE(IsRegisterAddress("qm://register"));
    // Case and one closing slash make no difference, but a further path makes it another address.
    EXPECT_TRUE(IsRegisterAddress("QM://Register/"));
    EXPECT_FALSE(IsRegisterAddress("qm://register/x"));
    EXPECT_TRUE(IsConsoleSchemeAddress("qm://visitor/K1"));
}

// A call is an object with a text origin, a text method and a list of texts. A missing list or a
// number in it refuses the whole call; nothing is converted or filled in.
TEST(BridgeCall, ParsesOnlyTheBridgesShape) {
    using console::pages::ParseBridgeCall;
    auto call = ParseBridgeCall(R"({"origin":"qmres://console","method":"QMExit","args":["a"]})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "QMExit");
    EXPECT_EQ(call->args, std::vector<std::string>{"a"});
    for (const char* bad : {"", "[]", "{\"origin\":1,\"method\":\"x\",\"args\":[]}",
                            "{\"origin\":\"o\",\"method\":\"x\",\"args\":[1]}",
                            "{\"origin\":\"o\",\"method\":\"x\"}", "not json"}) {
        EXPECT_FALSE(ParseBridgeCall(bad)) << bad;
    }
}

TEST(HtmlResources, PagesAndPicturesAreBuiltIn) {
    using namespace console::pages;
    // The line break inside the sentence is part of the match, so rewrapping this page's text
    // breaks the test.
    EXPECT_NE(LoadHtmlResource(227).find("An error occurred while connecting to Quillmere. Make "
                                         "sure you are\nconnected to the Internet."),
              std::string::npos);
    EXPECT_NE(LoadHtmlResource(227).find("QMWndSize(374, 215)"), std::string::npos);
    // An unknown number gives an empty page here, while FindResource below gives no resource at
    // all.
    EXPECT_EQ(LoadHtmlResource(1), "");
    for (const char* path :
         {"/gif/247", "/gif/248", "/gif/249", "/gif/250", "/gif/274", "/gif/278", "/gif/282"}) {
        auto resource = FindResource(path);
        ASSERT_TRUE(resource) << path;
        EXPECT_EQ(resource->mimeType, "image/svg+xml");
    }
    EXPECT_EQ(FindResource("/html/255")->mimeType, "text/html; charset=utf-8");
    for (const char* path :
         {"/html/1", "/html/", "/html/25x", "/gif/251", "/gif/273", "/gif/283", "/../etc/passwd"}) {
        // A path has to match completely: "25x" is not cut down to a number, and an unlisted
        // number or a path outside the two folders finds nothing.
        EXPECT_FALSE(FindResource(path)) << path;
    }
}

}  // namespace
