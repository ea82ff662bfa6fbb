// The main frame's generated menus and the quick texts' accelerators on the real toolkit: the
// whole menu bar, quick texts and tools included, holds every command id once, even for ids
// that the stored files number past their ranges; the application-wide filter turns a hot key
// into its command before the focused control sees it and, while suspended, leaves the key to
// the control; the program itself lists the tools of its et.dat in title order and runs one
// from its menu command.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include "common/StringUtil.h"
#include "console/ui/AcceleratorFilter.h"
#include "console/ui/FrameMenus.h"
#include "console/ui/MainFrame.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiWait.h"
#include "console/ui/guitests/MenuIdAssertions.h"
#include "tests/support/TempFolder.h"

namespace {

using console::tagEXTERNALTOOL;
using console::tagQUICKTEXT;
using guitest::RunUntil;

std::map<uint32_t, tagQUICKTEXT> LargeQuickTextLibrary() {
    std::map<uint32_t, tagQUICKTEXT> items;
    items[1] = {1, 0, "Greetings", "", false, 0};
    items[2] = {2, 1, "Hello", "Hello there", false, 0x0300 | 0x74};
    items[3] = {3, 3, "Itself", "", false, 0};  // its own parent
    items[4] = {4, 5, "Loop a", "", false, 0};
    items[5] = {5, 4, "Loop b", "", false, 0};
    items[6] = {6, 4, "In the loop", "x", false, 0};
    items[140] = {140, 0, "Shared", "", true, 0};
    // Shared ids run past 300: 471 would be "Sign In...", 472 "Sign Out", 477 "Adjust Layout".
    for (uint32_t id = 141; id < 700; ++id) {
        items[id] = {id, 140, "Shared " + std::to_string(id), "text", true, 0};
    }
    return items;
}

std::map<uint32_t, tagEXTERNALTOOL> ToolsPastTheirRange() {
    std::map<uint32_t, tagEXTERNALTOOL> tools;
    for (uint32_t id : {0u, 1u, 2u, 500u, 501u, 2001u, 32535u}) {
        tools[id] = {id, false, "Tool " + std::to_string(id), "/bin/true"};
    }
    return tools;
}

TEST(FrameMenus, EveryCommandOfTheWholeMenuBarIsUnique) {
    guitest::ScopedMenuIdAssertions assertions;
    std::unique_ptr<wxMenuBar> bar(console::ui::CMainFrame::BuildMenuBar());
    const size_t fixed = console::ui::MenuBarCommands(*bar).size();
    console::ui::CFrameMenus menus;
    const auto items = LargeQuickTextLibrary();
    const auto tools = ToolsPastTheirRange();
    menus.AddTo(
        *bar, items, [](const std::string& title) { return title; }, tools);

    const auto commands = console::ui::MenuBarCommands(*bar);
    // The phrases (all but the categories and the loop's) and every tool are there.
    EXPECT_EQ(commands.size(), fixed + 1 + 559 + tools.size());
    // An id names one command; the same command may stand in two menus ("Push Page..." in
    // "V&isitor" and "&Web").
    std::map<unsigned, std::string> byId;
    for (const auto& [id, path] : commands) {
        const std::string text = path.substr(path.rfind('/') + 1);
        auto [known, added] = byId.emplace(id, path);
        EXPECT_TRUE(added || known->second.substr(known->second.rfind('/') + 1) == text)
            << id << " is both " << known->second << " and " << path;
    }
    EXPECT_EQ(bar->GetMenuLabel(console::ui::kQuickTextMenuPosition), "&Quick Text");
    EXPECT_EQ(byId[32771], "&File/Sign In...");
    EXPECT_EQ(byId[32302], "&Quick Text/Greetings/Hello          Ctrl + Shift + F5");
    EXPECT_EQ(byId[32887], "&Tools/E&xternal Tools...");
    // A command leads back to its item, whichever range it took.
    for (const auto& [id, path] : commands) {
        if (const std::optional<uint32_t> item = menus.QuickTextFor(id)) {
            EXPECT_EQ(path.substr(path.rfind('/') + 1),
                      items.at(*item).Title + (*item == 2 ? "          Ctrl + Shift + F5" : ""));
        } else if (const std::optional<uint32_t> tool = menus.ToolFor(id)) {
            EXPECT_EQ(path, "&Tools/" + tools.at(*tool).Title);
        }
    }
    // Rebuilt: the same ids again, nothing left of the first build.
    std::unique_ptr<wxMenuBar> again(console::ui::CMainFrame::BuildMenuBar());
    menus.AddTo(*again, items, [](const std::string& title) { return title; }, {});
    EXPECT_EQ(console::ui::MenuBarCommands(*again).size(), fixed + 1 + 559);
    EXPECT_EQ(menus.ToolFor(33001), std::nullopt);
    EXPECT_EQ(menus.QuickTextFor(32302), 2u);
}

class AcceleratorFilter : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame =
            new wxFrame(nullptr, wxID_ANY, "Accelerators", wxPoint(100, 100), wxSize(400, 200));
        m_text = new wxTextCtrl(m_frame, wxID_ANY);
        m_text->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            m_controlKeys.push_back(event.GetKeyCode());
            event.Skip();
        });
        std::map<uint32_t, tagQUICKTEXT> items;
        items[4] = {4, 0, "Hello", "Hello there", false, 0x0300 | 0x74};  // Ctrl+Shift+F5
        items[471] = {471, 0, "Far", "far", false, 0x0200 | 'K'};         // Ctrl+K
        console::CCommandIdTable ids = console::QuickTextCommandIds();
        m_table = console::BuildQuickTextAccelerators(items, ids);
        m_filter = std::make_unique<console::ui::CAcceleratorFilter>(
            [this](unsigned key, unsigned modifiers) {
                return console::FindAccelerator(m_table, key, modifiers);
            },
            [this] { return m_suspended; },
            [this](unsigned command) { m_fired.push_back(command); });
        m_frame->Show();
        m_frame->Raise();
        ASSERT_TRUE(RunUntil([this] {
            if (!m_text->HasFocus()) {
                m_text->SetFocus();
            }
            return m_frame->IsActive() && m_text->HasFocus();
        }));
    }
    void TearDown() override {
        m_filter.reset();
        wxFrame* frame = m_frame;
        frame->Destroy();
        RunUntil([frame] { return wxTopLevelWindows.Find(frame) == nullptr; });
    }
    // Types the text's characters and waits until the control shows them: every key sent
    // before has been handled by then.
    bool TypeMarker(const std::string& marker) {
        const wxString before = m_text->GetValue();
        m_sim.Text(marker.c_str());
        return RunUntil([&] { return m_text->GetValue() == before + marker; });
    }

    wxFrame* m_frame = nullptr;
    wxTextCtrl* m_text = nullptr;
    wxUIActionSimulator m_sim;
    std::vector<console::Accelerator> m_table;
    std::unique_ptr<console::ui::CAcceleratorFilter> m_filter;
    bool m_suspended = false;
    std::vector<unsigned> m_fired;
    std::vector<int> m_controlKeys;
};

TEST_F(AcceleratorFilter, FiresTheCommandOfAHotKeyAndStaysQuietWhileSuspended) {
    m_sim.Char(WXK_F5, wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(RunUntil([this] { return m_fired.size() == 1; }));
    EXPECT_EQ(m_fired[0], 32304u);
    m_sim.Char('k', wxMOD_CONTROL);
    ASSERT_TRUE(RunUntil([this] { return m_fired.size() == 2; }));
    EXPECT_EQ(m_fired[1], 40000u);  // not 32771, "Sign In..."
    // Keys without an accelerator still reach the control, the hot keys did not.
    m_sim.Char(WXK_F5, wxMOD_CONTROL);
    ASSERT_TRUE(TypeMarker("ab"));
    EXPECT_EQ(m_fired.size(), 2u);
    EXPECT_EQ(std::count(m_controlKeys.begin(), m_controlKeys.end(), WXK_F5), 1);
    EXPECT_EQ(std::count(m_controlKeys.begin(), m_controlKeys.end(), 'K'), 0);

    // Suspended (the quick-text item dialog's hot-key field): the control gets the keys.
    m_suspended = true;
    m_sim.Char(WXK_F5, wxMOD_CONTROL | wxMOD_SHIFT);
    m_sim.Char('k', wxMOD_CONTROL);
    ASSERT_TRUE(TypeMarker("c"));
    EXPECT_EQ(m_fired.size(), 2u);
    EXPECT_EQ(std::count(m_controlKeys.begin(), m_controlKeys.end(), WXK_F5), 2);
    EXPECT_EQ(std::count(m_controlKeys.begin(), m_controlKeys.end(), 'K'), 1);

    m_suspended = false;
    m_sim.Char(WXK_F5, wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(RunUntil([this] { return m_fired.size() == 3; }));
}

void WriteUtf16(const std::string& path, const std::u16string& text) {
    std::ofstream file(path, std::ios::binary);
    for (char16_t unit : text) {
        file.put(static_cast<char>(unit & 0xFF));
        file.put(static_cast<char>(unit >> 8));
    }
}

TEST(ConsoleMenus, TheProgramListsItsToolsInTitleOrderAndRunsOne) {
    qmtest::TempFolder folder;
    const std::string home = folder.Path() + "/home";
    std::filesystem::create_directories(home + "/.local/share/Quillmere");
    const std::string made = folder.Path() + "/made by tool $(id)";
    std::u16string records;
    for (const auto& [id, title, command] :
         std::vector<std::tuple<std::u16string, std::u16string, std::string>>{
             {u"2", u"zebra", "/bin/true"},
             {u"2001", u"Make", "/usr/bin/touch '" + made + "'"},
             {u"1", u"apple", "/bin/true"}}) {
        records += u"<TOOL><ID>" + id + u"</ID><VMENU>1</VMENU><TITLE><![CDATA[" + title +
                   u"]]></TITLE><CMDLINE><![CDATA[" + qm::FromUtf8(command) +
                   u"]]></CMDLINE></TOOL>\r\n";
    }
    WriteUtf16(home + "/.local/share/Quillmere/et.dat", records);

    guitest::ConsoleProcess console(home, "menus");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("HtmlDialog shown")) << console.Diagnostics();
    ASSERT_TRUE(console.Send("log-menu"));
    ASSERT_TRUE(console.WaitForLine("Menu end")) << console.Diagnostics();
    std::vector<std::string> tools;
    std::string make;
    for (const std::string& line : console.LogLines()) {
        const size_t blank = line.find(' ', 5);
        if (line.rfind("Menu ", 0) == 0 && blank != std::string::npos &&
            line.find(" &Tools/", 4) == blank) {
            tools.push_back(line.substr(blank + 8));
            if (line.substr(blank + 8) == "Make") {
                make = line.substr(5, blank - 5);
            }
        }
    }
    EXPECT_EQ(tools,
              (std::vector<std::string>{"Check Spelling...\tF7", "Send &E-mail...", "apple", "Make",
                                        "zebra", "E&xternal Tools...", "&Settings..."}));
    ASSERT_FALSE(make.empty());
    EXPECT_NE(make, "35001");
    ASSERT_TRUE(console.Send("command " + make));
    EXPECT_TRUE(RunUntil([&] { return std::filesystem::exists(made); })) << console.Diagnostics();
}

}  // namespace
