// The themes in the Quillmere program, signed in to the real server: every built-in theme
// applies its skin (the menu bar's native look, the panes and the browser pane's own page take
// the palette), "Custom" without a skin file says so and falls back to Blue Glass, and a program
// folder without "WinXP.Luna.cjstyles" makes Blue, Green and Silver end as None. Screenshots of
// Blue and Black go to the output folder. In this process: the customise sheet's pages and the
// shortcut bar's late client windows.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/core/MainFrameThemes.h"
#include "console/core/Settings.h"
#include "console/ui/CustomizeDialog.h"
#include "console/ui/ShortcutBar.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using guitest::ConsoleProcess;
namespace fs = std::filesystem;

namespace {

const std::string kProgramFolder = fs::path(QUILLMERE_BINARY).parent_path().string() + "/";

class ThemesOfTheProgram : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = m_folder.Path() + "/home";
        fs::create_directories(m_home + "/.config/Quillmere");
    }

    CSettings Settings() {
        const std::string config = m_home + "/.config/Quillmere";
        return CSettings(config + "/registry.ini", config + "/secret.key");
    }

    // A real server and the settings of a sign-in at start-up.
    void SignInAtStart() {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        const std::string connection = servertest::MakeDatabase(m_server->Dir(), "DEMO");
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", "secret"));
        const int port = m_server->StartForAgents(connection, cert.cert, cert.key);
        ASSERT_NE(port, 0) << m_server->Log();
        CSettings settings = Settings();
        settings.SetSwitchboard("localhost");
        settings.SetPort(port);
        settings.SetServerCAFile(cert.cert);
        settings.SetAgentID("anna");
        settings.SetSiteID("demo");
        settings.SetPwd("secret");
        settings.SetSavePwd(1);
        settings.SetAutoLogin(1);
    }

    // Runs the command and waits until it has run; the theme it ended with.
    static std::string RunTheme(ConsoleProcess& console, int id) {
        if (!console.Send("command " + std::to_string(id)) || !console.Sync()) {
            return "no answer";
        }
        return console.LastLineStarting("Theme ");
    }

    // The browser pane's page colours, as its style computes them now.
    static std::string PageColours(ConsoleProcess& console) {
        const auto count = [&] {
            size_t n = 0;
            for (const std::string& line : console.LogLines()) {
                n += line.rfind("Page colours ", 0) == 0 ? 1 : 0;
            }
            return n;
        };
        const size_t before = count();
        if (!console.Send("page-colours")) {
            return "no answer";
        }
        if (!qmtest::WaitUntil([&] { return count() != before; }, guitest::kWaitMs)) {
            return "no answer";
        }
        return console.LastLineStarting("Page colours ").substr(13);
    }

    // Asks again until the page shows the colours (its first load may still be on its way).
    static std::string WaitForPageColours(ConsoleProcess& console, const std::string& expected) {
        std::string colours;
        qmtest::WaitUntil([&] { return (colours = PageColours(console)) == expected; },
                          guitest::kWaitMs, [] {});
        return colours;
    }

    std::string Shot(const std::string& name) {
        const std::string path = guitest::OutputFolder() + "/" + name;
        EXPECT_TRUE(guitest::Screenshot(path)) << path;
        return path;
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    std::string m_home;
};

TEST_F(ThemesOfTheProgram, EachBuiltInThemeAppliesAndCustomWithoutAFileFallsBack) {
    ASSERT_NO_FATAL_FAILURE(SignInAtStart());
    ConsoleProcess console(m_home, "themes");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("Frame shown")) << console.Diagnostics();
    // The start applies the default theme, Blue Glass, from the program folder.
    EXPECT_TRUE(console.HasLine("Skin loaded " + kProgramFolder + "WinXP.Royale.cjstyles []"))
        << console.Diagnostics();

    // The browser pane's own page in Blue Glass.
    EXPECT_EQ(WaitForPageColours(console, "rgb(255, 255, 255) / rgb(29, 43, 58)"),
              "rgb(255, 255, 255) / rgb(29, 43, 58)");

    struct Case {
        int id;
        std::string skin;
        std::string page;
    };
    const std::vector<Case> cases = {
        {198, "Skin loaded " + kProgramFolder + "WinXP.Luna.cjstyles [NormalBlue.INI]",
         "rgb(238, 244, 252) / rgb(16, 36, 62)"},
        {199, "Skin loaded " + kProgramFolder + "WinXP.Luna.cjstyles [NormalHomeStead.INI]",
         "rgb(245, 247, 232) / rgb(43, 50, 20)"},
        {200, "Skin loaded " + kProgramFolder + "WinXP.Luna.cjstyles [NormalMetallic.INI]",
         "rgb(246, 246, 249) / rgb(34, 34, 42)"},
        {201, "Skin loaded " + kProgramFolder + "WinXP.Royale.cjstyles []",
         "rgb(255, 255, 255) / rgb(29, 43, 58)"},
        {202, "Skin loaded " + kProgramFolder + "zune.msstyles []",
         "rgb(24, 24, 24) / rgb(221, 221, 221)"},
        {197, "Skin reset", "rgb(255, 255, 255) / rgb(29, 43, 58)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunTheme(console, c.id), "Theme " + std::to_string(c.id))
            << console.Diagnostics();
        EXPECT_EQ(console.LastLineStarting("Skin "), c.skin) << c.id;
        EXPECT_EQ(Settings().GetSkin(), c.id);
        EXPECT_EQ(PageColours(console), c.page) << c.id;
        if (c.id == 198) {
            Shot("theme-blue.png");
        } else if (c.id == 202) {
            Shot("theme-black.png");
        }
    }
    EXPECT_FALSE(console.HasLine("Command disabled 198"));
    // The web-site and status buttons went with the first theme command.
    EXPECT_TRUE(console.HasLine("Status bar panes removed"));
    EXPECT_TRUE(console.LastLineStarting("Skin style refused").empty()) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Colour scheme 2 style 2"));

    // Custom with no skin file: the message, then Blue Glass.
    EXPECT_EQ(RunTheme(console, 203), "Theme 201");
    EXPECT_TRUE(
        console.HasLine(std::string("MessageBox ") + console::theme::kNoSkinFileText + " [none]"))
        << console.Diagnostics();
    EXPECT_EQ(Settings().GetSkin(), 201);

    // The hooks: the customise sheet, and the mail commands stay enabled.
    ASSERT_TRUE(console.Send("command 35001"));
    EXPECT_TRUE(console.WaitForLine("Customize shown 3 pages")) << console.Diagnostics();
    ASSERT_TRUE(console.Send("command 32914"));
    ASSERT_TRUE(console.Sync());
    EXPECT_TRUE(console.HasLine("Command 32914"));
    EXPECT_FALSE(console.HasLine("Command disabled 32914"));

    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
    // The colour scheme is kept.
    EXPECT_EQ(Settings().GetInt("Theme", -1), 2);
}

TEST_F(ThemesOfTheProgram, AProgramFolderWithoutItsSkinFileFallsBack) {
    // A program folder that lacks "WinXP.Luna.cjstyles".
    const std::string program = m_folder.Path() + "/program/";
    fs::create_directories(program);
    for (const char* name : {"WinXP.Royale.cjstyles", "zune.msstyles"}) {
        fs::copy_file(kProgramFolder + name, program + name);
    }
    {
        CSettings settings = Settings();
        // At start, Custom with no file is Blue Glass, silently.
        settings.SetSkin(203);
    }
    ConsoleProcess console(m_home, "missing");
    console.SetEnv("QM_MODULE_DIR", program);
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("HtmlDialog shown")) << console.Diagnostics();
    EXPECT_TRUE(console.HasLine("Skin loaded " + program + "WinXP.Royale.cjstyles []"))
        << console.Diagnostics();
    EXPECT_TRUE(console.LastLineStarting("MessageBox").empty()) << console.Diagnostics();
    EXPECT_EQ(Settings().GetSkin(), 201);

    for (int id : {198, 199, 200}) {
        EXPECT_EQ(RunTheme(console, id), "Theme 197") << console.Diagnostics();
        EXPECT_EQ(console.LastLineStarting("Skin "),
                  "Skin failed " + program + "WinXP.Luna.cjstyles [" +
                      console::theme::FindTheme(id)->section + "]");
        EXPECT_EQ(Settings().GetSkin(), 197);
    }

    ASSERT_TRUE(console.WaitForLine("QMWndSize 380 345")) << console.Diagnostics();
    ASSERT_TRUE(console.Send("js window.external.QMExit()"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

TEST(CustomizeSheet, ListsTheMenusCategoriesCommandsAndShortcuts) {
    wxMenuBar menus;
    auto* file = new wxMenu;
    // Ids the toolkit takes for menus of its own (the console's own are larger).
    file->Append(1001, "Sign In...");
    file->AppendSeparator();
    file->Append(1002, "Save Chat...\tCtrl+S");
    menus.Append(file, "&File");
    auto* view = new wxMenu;
    auto* themes = new wxMenu;
    themes->AppendCheckItem(198, "Blue");
    view->AppendSubMenu(themes, "&Theme");
    view->Append(1003, "&Adjust Layout");
    menus.Append(view, "&View");

    wxFrame frame(nullptr, wxID_ANY, "customise");
    console::ui::CCustomizeDialog sheet(&frame, menus);
    ASSERT_EQ(sheet.GetPages()->GetPageCount(), 3u);
    EXPECT_EQ(sheet.GetPages()->GetPageText(0), "Commands");
    EXPECT_EQ(sheet.GetPages()->GetPageText(1), "Keyboard");
    EXPECT_EQ(sheet.GetPages()->GetPageText(2), "Options");

    const wxArrayString categories = sheet.GetCategoryList()->GetStrings();
    const std::vector<std::string> names(categories.begin(), categories.end());
    EXPECT_EQ(names, (std::vector<std::string>{"File", "View", "All Commands", "Built-in Menus",
                                               "New Menu"}));
    // The first category shows at once; a submenu's commands belong to its menu.
    EXPECT_EQ(sheet.GetCommandList()->GetCount(), 2u);
    EXPECT_EQ(sheet.GetCommandList()->GetString(1), "Save Chat...");
    const std::vector<console::ui::CustomizeCategory> all = console::ui::CustomizeCategories(menus);
    ASSERT_EQ(all.size(), 5u);
    ASSERT_EQ(all[1].commands.size(), 2u);
    EXPECT_EQ(all[1].commands[0].text, "Blue");
    EXPECT_EQ(all[1].commands[1].text, "Adjust Layout");
    ASSERT_EQ(all[2].commands.size(), 4u);
    EXPECT_EQ(all[2].commands.front().text, "Adjust Layout");

    EXPECT_EQ(sheet.GetKeyCategoryList()->GetCount(), 2u);
    ASSERT_EQ(sheet.GetKeyList()->GetItemCount(), 2);
    EXPECT_EQ(sheet.GetKeyList()->GetItemText(1, 0), "Save Chat...");
    EXPECT_EQ(sheet.GetKeyList()->GetItemText(1, 1), "Ctrl+S");
    EXPECT_EQ(sheet.GetKeyList()->GetItemText(0, 1), "");
}

TEST(ShortcutBar, OptionsAndPropertiesGetTheirWindowsOnTheFirstSelectionOnly) {
    wxFrame frame(nullptr, wxID_ANY, "shortcuts", wxDefaultPosition, wxSize(240, 320));
    int notified = 0;
    auto* bar = new console::ui::CShortcutBar(&frame, [&](console::ui::CShortcutBar& b, int item) {
        ++notified;
        console::ui::OnShortcutBarSelect(b, item);
    });
    bar->AddItem(4000, "Options");
    bar->AddItem(4001, "Properties");
    bar->AddItem(4002, "Other");
    EXPECT_EQ(bar->GetItemClient(4000), nullptr);
    EXPECT_EQ(bar->GetItemClient(4001), nullptr);

    bar->SelectItem(4000);
    auto* options = dynamic_cast<wxStaticText*>(bar->GetItemClient(4000));
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetLabel(), "\n\nOptions");
    EXPECT_EQ(bar->GetItemClient(4001), nullptr);

    bar->SelectItem(4001);
    wxWindow* properties = bar->GetItemClient(4001);
    EXPECT_NE(dynamic_cast<wxTextCtrl*>(properties), nullptr);
    EXPECT_FALSE(options->IsShown());

    bar->SelectItem(4000);
    bar->SelectItem(4001);
    EXPECT_EQ(bar->GetItemClient(4000), options);
    EXPECT_EQ(bar->GetItemClient(4001), properties);
    bar->SelectItem(4002);
    EXPECT_EQ(bar->GetItemClient(4002), nullptr);
    EXPECT_EQ(notified, 5);
    EXPECT_EQ(bar->GetSelectedItem(), 4002);
}

}  // namespace
