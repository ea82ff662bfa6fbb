// The command map's update rules as a table over the application's state and the frame's
// panes, the small command texts, and the addresses of the web pages the console opens.
#include <gtest/gtest.h>

#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/fakes/RecordingFakes.h"
#include "console/pages/CommandMap.h"
#include "console/pages/WebPages.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace console::pages::cmd;

// Gives each test fresh settings in a temporary folder, a fresh application and a frame state in
// which the tests switch on one condition at a time.
class CommandMap : public ::testing::Test {
protected:
    CommandMap() : settings(folder.Path() + "/settings.ini", folder.Path() + "/key") {}
    // Works the rule out anew on each call, so a test can change a field and ask again without any
    // refresh step.
    CommandUpdate Rule(unsigned id) { return UpdateCommand(id, app, settings, frame); }

    // Must stay declared before settings: members are constructed in this order, and the settings
    // take their file paths from the folder. Destruction runs the other way, so the folder
    // outlives the settings.
    qmtest::TempFolder folder;
    CSettings settings;
    CQuillmereApp app;
    console::fakes::FakeSiteVisitorsDlg visitors;
    FrameState frame;
};

// Statuses 1 to 4 count as signed in; -1, 0, 5 and 6 as signed out. The values on both sides of
// the range pin down its edges.
TEST_F(CommandMap, SignInAndOutFollowTheOwnStatus) {
    for (int status : {-1, 0, 5, 6}) {
        app.SetOwnStatus(static_cast<EOnlineStatus>(status));
        EXPECT_TRUE(Rule(kSignIn).enabled) << status;
        EXPECT_FALSE(Rule(kSignOut).enabled) << status;
    }
    for (int status : {1, 2, 3, 4}) {
        app.SetOwnStatus(static_cast<EOnlineStatus>(status));
        EXPECT_FALSE(Rule(kSignIn).enabled) << status;
        EXPECT_TRUE(Rule(kSignOut).enabled) << status;
        // The status commands have consecutive ids in the order of the statuses, so status 3 must
        // tick kAvailable + 2 and leave the others present but unticked.
        for (unsigned id = kAvailable; id <= kBusy; ++id) {
            EXPECT_EQ(Rule(id).checked,
                      std::optional<bool>(id - kAvailable + 1 == static_cast<unsigned>(status)));
        }
    }
}

TEST_F(CommandMap, VisitorCommandsFollowTheSelection) {
    // Without a visitor list the visitor rules leave the items enabled, but Next Response.
    for (unsigned id : {kAcceptCall, kRejectCall, kEndCall, kTransfer, kInvite, kOpenChatWindow,
                        kBlockVisitor, kRetrieveHistory}) {
        EXPECT_TRUE(Rule(id).enabled) << id;
    }
    EXPECT_FALSE(Rule(kNextResponse).enabled);

    // From here the frame has a list, but an empty one, so the same commands that were enabled
    // without a list must now be disabled.
    frame.hasMainWindow = true;
    frame.visitors = &visitors;
    for (unsigned id : {kAcceptCall, kRejectCall, kEndCall, kTransfer, kInvite, kOpenChatWindow,
                        kBlockVisitor, kRetrieveHistory, kNextResponse}) {
        EXPECT_FALSE(Rule(id).enabled) << id;
    }
    // A visitor in the list is enough for Next Response; nothing is selected yet.
    visitors.AddVisitor("K1");
    EXPECT_TRUE(Rule(kNextResponse).enabled);
    visitors.selectedKey = "K1";
    EXPECT_TRUE(Rule(kRetrieveHistory).enabled);
    // The flags of the fake add up from here and are not reset, so each step shows what one more
    // condition enables. A requesting chat can be accepted or rejected, but ending it still needs
    // ownChatSelected.
    visitors.requestingChatSelected = true;
    EXPECT_TRUE(Rule(kAcceptCall).enabled);
    EXPECT_TRUE(Rule(kRejectCall).enabled);
    EXPECT_FALSE(Rule(kEndCall).enabled);
    visitors.ownChatSelected = true;
    EXPECT_TRUE(Rule(kEndCall).enabled);
    EXPECT_TRUE(Rule(kTransfer).enabled);
    visitors.invitableSelected = true;
    for (unsigned id : {kInvite, kOpenChatWindow, kBlockVisitor}) {
        EXPECT_TRUE(Rule(id).enabled) << id;
    }
}

// Covers the rules that depend on the frame's active view, on stored settings and on the selected
// agent.
TEST_F(CommandMap, PageCommandsNeedAnActiveChatAndTicksFollowTheSettings) {
    for (unsigned id : {kPushCurrentPage, kSendPageAsLink, kPushPage, kSendHtml}) {
        EXPECT_FALSE(Rule(id).enabled) << id;
        frame.chatViewActive = true;
        EXPECT_TRUE(Rule(id).enabled) << id;
        // Switched off again so that the next command also starts from the disabled state;
        // otherwise its first check would fail.
        frame.chatViewActive = false;
    }
    // An empty optional does not equal one that holds false, so this asks for a tick state that is
    // given and off.
    EXPECT_EQ(Rule(kSendHtmlMode).checked, std::optional<bool>(false));
    settings.SetSendHTMLMode(1);
    EXPECT_EQ(Rule(kSendHtmlMode).checked, std::optional<bool>(true));
    settings.SetUseSystemColors(1);
    EXPECT_EQ(Rule(kUseSystemTheme).checked, std::optional<bool>(true));
    EXPECT_FALSE(Rule(kChatWithAgent).enabled);
    frame.agentSelected = true;
    EXPECT_TRUE(Rule(kChatWithAgent).enabled);
    // As a condition, an optional says only whether it holds a value, so this differs from
    // comparing with one that holds false.
    EXPECT_FALSE(Rule(kQuickTextPane).checked);
    frame.quickTextVisible = true;
    EXPECT_EQ(Rule(kQuickTextPane).checked, std::optional<bool>(true));
    // Commands without a rule stay enabled and unticked.
    for (unsigned id : {kSettings, kAbout, kExit, kToolFirst, kQuickTextFirst, kSendEmail}) {
        EXPECT_TRUE(Rule(id).enabled) << id;
        EXPECT_FALSE(Rule(id).checked) << id;
    }
}

// Checks both ends of the emoticon range and one id inside it; the id just past the end must give
// an empty text. The version arrives with commas and spaces and is shown with dots.
TEST(CommandTexts, EmoticonsAndTheAboutText) {
    EXPECT_EQ(EmoticonText(kEmoticonFirst), " :) ");
    EXPECT_EQ(EmoticonText(kEmoticonLast), " x-c ");
    EXPECT_EQ(EmoticonText(kEmoticonFirst + 3), " :-? ");
    EXPECT_EQ(EmoticonText(kEmoticonLast + 1), "");
    EXPECT_EQ(AboutText("4, 0, 230, 0"), "Version 4.0.230.0\nServer Edition");
}

// The switchboard is stored in mixed case, while the addresses expected below have the host in
// lower case.
TEST(WebPages, AddressesThroughTheGatewaysRedirect) {
    qmtest::TempFolder folder;
    CSettings settings(folder.Path() + "/settings.ini", folder.Path() + "/key");
    settings.SetSwitchboard("Chat.Example");
    struct Case {
        unsigned id;
        std::string query;
        console::pages::PageWindow window;
        console::PictureId header;
    } cases[] = {
        {kHomePage, "?t=rd&rq=home", console::pages::PageWindow::kDefaultBrowser,
         console::PictureId::kHeaderDefault},
        {kManageAccount, "?t=rd&rq=account", console::pages::PageWindow::kDefaultBrowser,
         console::PictureId::kHeaderDefault},
        {kSupport, "?t=rd&rq=support", console::pages::PageWindow::kDefaultBrowser,
         console::PictureId::kHeaderDefault},
        {kFaq, "?t=rd&rq=faq", console::pages::PageWindow::kDefaultBrowser,
         console::PictureId::kHeaderDefault},
        {kGettingStarted, "?t=rd&rq=gs&v=SVR", console::pages::PageWindow::kHtmlDialog,
         console::PictureId::kHeaderGettingStarted},
    };
    for (const Case& c : cases) {
        auto page = console::pages::WebPageForCommand(c.id, settings, "DEMO");
        ASSERT_TRUE(page) << c.id;
        // Compares only the beginning, because the getting-started address goes on with the rest
        // of the version and the site.
        EXPECT_EQ(page->address.rfind("http://chat.example/quillmere/" + c.query, 0), 0u)
            << page->address;
        EXPECT_EQ(page->window, c.window);
        EXPECT_EQ(page->header, c.header);
    }
    // The version is URL-encoded ("SVR4%2c%200%2c ..."), the site appended as it is.
    const std::string signUp =
        console::pages::WebPageForCommand(kGettingStarted, settings, "DEMO")->address;
    EXPECT_NE(signUp.find("&v=SVR"), std::string::npos);
    // A raw comma and space from the version text would show that it had not been encoded.
    EXPECT_EQ(signUp.find(", "), std::string::npos);
    // The last 9 characters are exactly "&gid=DEMO", so nothing may follow the site.
    EXPECT_EQ(signUp.substr(signUp.size() - 9), "&gid=DEMO");
    EXPECT_FALSE(console::pages::WebPageForCommand(kAbout, settings, "DEMO"));
    // Sign up has an id of its own but no page here, so it must give none, just like a command
    // that opens no page.
    EXPECT_FALSE(console::pages::WebPageForCommand(kSignUp, settings, "DEMO"));
}

// Without an address from the server the gateway's redirect is used, with the site appended. Once
// an address is set it replaces the redirect entirely, and both "%GID%" marks in it are filled,
// not just the first.
TEST(WebPages, TheKnowledgeBase) {
    qmtest::TempFolder folder;
    CSettings settings(folder.Path() + "/settings.ini", folder.Path() + "/key");
    settings.SetSwitchboard("chat.example");
    settings.SetSiteID("demo");
    CQuillmereApp app;
    EXPECT_EQ(console::pages::GetKnowledgeBaseUrl(app, settings),
              "http://chat.example/quillmere/?t=rd&rq=kb&gid=demo");
    app.SetKbUrl("https://kb.example/%GID%/start?site=%GID%");
    EXPECT_EQ(console::pages::GetKnowledgeBaseUrl(app, settings),
              "https://kb.example/demo/start?site=demo");
}

}  // namespace
