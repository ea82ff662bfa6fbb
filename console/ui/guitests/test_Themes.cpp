// The themes in the Quillmere program, signed in to the real server: every built-in theme
// applies its skin (the menu bar's native look, the panes and the browser pane's own page take
// the palette), "Custom" without a skin file says so and falls back to Blue Glass, and a program
// folder without "WinXP.Luna.cjstyles" makes Blue, Green and Silver end as None. Screenshots of
// Blue and Black go to the output folder. In this process: the customise sheet's pages and the
// shortcut bar's late client windows.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/core/MainFrameThemes.h"
#include "console/core/Settings.h"
#include "console/ui/CustomizeDialog.h"
#include "console/ui/ShortcutBar.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using guitest::ConsoleProcess;
namespace fs = std::filesystem;

namespace {

const std::string kProgramFolder = guitest::ProgramFolder();

// WCAG's contrast ratio of two colours, from 1 (equal) to 21 (black on white).
double Luminance(unsigned char r, unsigned char g, unsigned char b) {
    const auto channel = [](unsigned char c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

double Contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// What a drawn menu looks like: the rectangle the console says it is drawn in, its background (the
// most frequent colour there) and how many pixels stand out from it as text does (a contrast of 3
// or more).
struct DrawnMenu {
    wxRect area;
    double background = 0;
    size_t textPixels = 0;
    std::string Describe() const {
        std::ostringstream out;
        out << area.x << "," << area.y << " " << area.width << "x" << area.height
            << ", text pixels " << textPixels;
        return out.str();
    }
};

wxImage LoadPng(const std::string& path) {
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
        wxInitAllImageHandlers();
    }
    wxImage image;
    image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    return image;
}

// The menu drawn in the area of the screenshot.
DrawnMenu MenuIn(const wxImage& shot, const wxRect& area) {
    DrawnMenu menu;
    menu.area = area.Intersect(wxRect(shot.GetSize()));
    if (!shot.IsOk() || menu.area.IsEmpty()) {
        return menu;
    }
    std::map<uint32_t, size_t> counts;
    for (int y = menu.area.GetTop(); y <= menu.area.GetBottom(); ++y) {
        for (int x = menu.area.GetLeft(); x <= menu.area.GetRight(); ++x) {
            ++counts[(shot.GetRed(x, y) << 16) | (shot.GetGreen(x, y) << 8) | shot.GetBlue(x, y)];
        }
    }
    uint32_t mode = 0;
    size_t most = 0;
    for (const auto& [colour, n] : counts) {
        if (n > most) {
            most = n;
            mode = colour;
        }
    }
    menu.background = Luminance(mode >> 16, (mode >> 8) & 0xff, mode & 0xff);
    for (const auto& [colour, n] : counts) {
        if (Contrast(Luminance(colour >> 16, (colour >> 8) & 0xff, colour & 0xff),
                     menu.background) >= 3.0) {
            menu.textPixels += n;
        }
    }
    return menu;
}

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

// Every menu of the menu bar, opened with the mouse as an agent does, with the desktop's own
// theme and every built-in one: its items' text stands out from the menu's background.
TEST_F(ThemesOfTheProgram, EveryMenuIsReadableWithTheDesktopThemeAndEveryBuiltInOne) {
    ASSERT_NO_FATAL_FAILURE(SignInAtStart());
    ConsoleProcess console(m_home, "menus");
    // Asked for, the debug lines are there.
    console.SetEnv("QM_CONSOLE_LOG", "DEBUG");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("Frame shown")) << console.Diagnostics();
    const std::string folder = guitest::OutputFolder();
    const std::vector<std::pair<int, std::string>> themes = {{197, "desktop"},    {198, "blue"},
                                                             {199, "green"},      {200, "silver"},
                                                             {201, "blue-glass"}, {202, "black"}};
    for (const auto& [id, name] : themes) {
        EXPECT_EQ(RunTheme(console, id), "Theme " + std::to_string(id)) << console.Diagnostics();
        ASSERT_TRUE(console.Send("log-menubar"));
        ASSERT_TRUE(console.Sync());
        // The last listing of the titles and where they are.
        int barBottom = 0;
        std::vector<std::tuple<std::string, int, int, size_t>> titles;
        for (const std::string& line : console.LogLines()) {
            std::istringstream in(line);
            std::string word, kind;
            in >> word;
            if (word != "Menubar" && word != "Menu") {
                continue;
            }
            if (word == "Menubar") {
                int x = 0, y = 0, w = 0, h = 0;
                if (in >> x >> y >> w >> h) {
                    barBottom = y + h;
                    titles.clear();
                }
                continue;
            }
            std::string title;
            int x = 0, y = 0;
            size_t items = 0;
            if (in >> kind >> x >> y >> items && kind == "title" &&
                std::getline(in >> std::ws, title)) {
                titles.emplace_back(title, x, y, items);
            }
        }
        ASSERT_EQ(titles.size(), 10u) << console.Diagnostics();
        // A theme's colours are the same in every menu: the desktop's and two built-in themes
        // show each menu, the others three of them.
        const bool everyMenu = id == 197 || id == 198 || id == 202;
        for (const auto& [title, x, y, items] : titles) {
            if (!everyMenu && title != "File" && title != "View" && title != "Help") {
                continue;
            }
            const auto count = [&](const std::string& start) {
                size_t n = 0;
                for (const std::string& line : console.LogLines()) {
                    n += line.rfind(start, 0) == 0 && line.size() > title.size() &&
                                 line.compare(line.size() - title.size(), title.size(), title) == 0
                             ? 1
                             : 0;
                }
                return n;
            };
            const size_t drawnBefore = count("Menu drawn ");
            const size_t closedBefore = count("Menu closed ");
            guitest::Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) +
                             " click 1");
            ASSERT_TRUE(qmtest::WaitUntil([&] { return count("Menu drawn ") > drawnBefore; },
                                          guitest::kWaitMs))
                << title << console.Diagnostics();
            wxRect area;
            {
                std::istringstream in(console.LastLineStarting("Menu drawn ").substr(11));
                in >> area.x >> area.y >> area.width >> area.height;
            }
            ASSERT_GT(area.height, 20) << title << " " << console.LastLineStarting("Menu drawn ");
            EXPECT_GE(area.y, barBottom - 2) << title;
            std::string file = title;
            std::replace(file.begin(), file.end(), ' ', '-');
            const std::string path = folder + "/menu-" + name + "-" + file + ".png";
            // Drawn once two screenshots in a row show the same menu with its text.
            DrawnMenu drawn;
            DrawnMenu last;
            qmtest::WaitUntil(
                [&] {
                    last = drawn;
                    if (!guitest::Screenshot(path)) {
                        return false;
                    }
                    drawn = MenuIn(LoadPng(path), area);
                    return (drawn.textPixels > 0 || items == 0) &&
                           drawn.textPixels == last.textPixels;
                },
                guitest::kWaitMs);
            // A few letters' worth at least; white on near-white has none. A menu without
            // items (the phrases' menu of an agent with none) has no text to read.
            if (items > 0) {
                EXPECT_GE(drawn.textPixels, 100u)
                    << name << " " << title << ": " << drawn.Describe();
            }
            guitest::Xdotool("key Escape");
            ASSERT_TRUE(qmtest::WaitUntil([&] { return count("Menu closed ") > closedBefore; },
                                          guitest::kWaitMs))
                << name << " " << title << " stayed open";
        }
    }
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
    EXPECT_NE(guitest::ReadFile(console.OutputPath()).find(" DEBUG: Sign-in: "), std::string::npos);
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
