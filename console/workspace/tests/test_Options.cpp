// The options dialog's values: what its OK writes to the settings file, case by case, and the
// desktop's start-up entry it adds and removes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/core/Settings.h"
#include "console/core/ShellHelpers.h"
#include "console/workspace/PropertyGridOptions.h"
#include "console/workspace/PropertyGridPieces.h"
#include "tests/support/TempFolder.h"

namespace {

using console::workspace::CPropertyGridOptions;
using console::workspace::OptionKind;

// Each test works in a new folder that holds the settings file, its key and the desktop's
// configuration, so no test sees values or entries from another.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the first use of the start-up entry: its path lies under this folder,
        // so the entries added and removed here are not those of the user who runs the tests.
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
        m_settings = std::make_unique<CSettings>(m_dir.File("settings.ini"), m_dir.File("key"));
        m_settings->SetSiteIdSource([] { return std::string("DEMO"); });
    }
    // The environment belongs to the whole process, so the variable must not go on naming a folder
    // that goes away with the fixture.
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    // OK with the items' texts as given; the rows not named keep the texts the grid showed.
    void PressOk(const std::map<int, std::string>& changed, CPropertyGridOptions& options,
                 std::vector<std::string>* navigated = nullptr) {
        // Starts from the texts the grid would show and lays the changed ones over them, so OK
        // gets a text for each row with an id, as from a grid in which the user edited just a few.
        std::map<int, std::string> texts;
        for (const auto& row : console::workspace::OptionsTable()) {
            if (row.id != 0) {
                texts[row.id] = options.InitialText(row.id);
            }
        }
        for (const auto& [id, text] : changed) {
            texts[id] = text;
        }
        options.Apply(
            [&](int id) -> std::optional<std::string> {
                auto found = texts.find(id);
                // No value means that there is no such item, which is different from an item with
                // an empty text.
                return found == texts.end() ? std::nullopt : std::optional(found->second);
            },
            [&](const std::string& address) {
                if (navigated) {
                    navigated->push_back(address);
                }
            });
    }

    qmtest::TempFolder m_dir;
    std::unique_ptr<CSettings> m_settings;
};

TEST_F(Options, TheTableHoldsTheDialogsRowsWithTheirIds) {
    const auto& table = console::workspace::OptionsTable();
    int categories = 0, yesNo = 0, groups = 0;
    std::map<int, std::string> ids;
    for (const auto& row : table) {
        // A comparison counts as 0 or 1, so each sum is the number of rows of that kind.
        categories += row.kind == OptionKind::kCategory;
        yesNo += row.kind == OptionKind::kYesNo;
        groups += row.kind == OptionKind::kGroup;
        if (row.id != 0) {
            // Three rows share the caption "Sound file", so only the id tells them apart. By the
            // cases further down, 151 is the visitor's sound, 152 the caller's and 153 the
            // message's.
            ids[row.id] = row.caption;
        }
    }
    EXPECT_EQ(categories, 3);
    EXPECT_EQ(groups, 3);
    // Every integer the dialog reads, and the start-up entry.
    EXPECT_EQ(yesNo, 28);
    EXPECT_EQ(ids, (std::map<int, std::string>{{150, "Number of minutes"},
                                               {151, "Sound file"},
                                               {152, "Sound file"},
                                               {153, "Sound file"},
                                               {161, "Format"},
                                               {163, "URL for 'All Online Agents' tab"},
                                               {210, "Skin File"}}));
}

TEST_F(Options, MissingValuesShowTheirDefaults) {
    CPropertyGridOptions options(*m_settings);
    // Nothing has been stored yet, so each value is the default for its name. The list has 28
    // names, as many as the table has yes/no rows.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, int>>{{"StartWithWindows", 0},
                                                  {"AwayIdle", 1},
                                                  {"TimeStamps", 0},
                                                  {"SkinTitleBar", 1},
                                                  {"ShowOnTaskbar", 0},
                                                  {"FlashIcon", 1},
                                                  {"ShowNotifyWnd", 1},
                                                  {"FlashWnd", 0},
                                                  {"WndToTop", 1},
                                                  {"NotifyWhenActive", 1},
                                                  {"PlayNotifySound", 1},
                                                  {"FlashTrayIconNewMsg", 0},
                                                  {"PopupWindowNewMsg", 1},
                                                  {"FlashWndNewMsg", 0},
                                                  {"WndToTopNewMsg", 0},
                                                  {"NotifyWhenActiveNewMsg", 0},
                                                  {"PlaySoundNewMsg", 1},
                                                  {"FlashTrayIconVisitor", 0},
                                                  {"PopupWindowVisitor", 0},
                                                  {"FlashWndVisitor", 0},
                                                  {"WndToTopVisitor", 0},
                                                  {"NotifyWhenActiveVisitor", 0},
                                                  {"PlaySoundNewVisitor", 1},
                                                  {"CheckAsType", 1},
                                                  {"AlwaysSuggest", 1},
                                                  {"IgnoreUppercase", 1},
                                                  {"IgnoreNumbers", 1},
                                                  {"IgnoreInternet", 1}}) {
        EXPECT_EQ(options.GetYesNo(name), value) << name;
    }
    EXPECT_EQ(options.InitialText(150), "10");
    EXPECT_EQ(options.InitialText(161), "%#I:%M:%S %p");
    EXPECT_EQ(options.InitialText(210), "");
    // The reports page stands in for the group address and shows as none.
    EXPECT_EQ(options.InitialText(163), "");
    // Only the file's name is checked, as the folder of the sounds depends on the installation.
    EXPECT_NE(options.InitialText(152).find("newcall.wav"), std::string::npos);
    EXPECT_NE(options.InitialText(153).find("newmsg.wav"), std::string::npos);
    EXPECT_NE(options.InitialText(151).find("newvisitor.wav"), std::string::npos);
}

// Each case starts with a file of older values, changes the text of one row, presses OK and reads
// the one value that belongs to that row.
TEST_F(Options, OkWritesEachItemsTextByItsRule) {
    struct Case {
        const char* what;
        int id;
        std::string text;
        const char* valueName;
        std::optional<std::string> stored;  // none: the value stays as it was
    };
    // Minutes keep their leading number, so "15abc" stores 15 and "abc" stores 0, and a sign
    // counts. An emptied row leaves the older value alone, with one exception: the group address
    // is stored as empty text.
    const std::vector<Case> cases = {
        {"minutes with a leading number", 150, "15abc", "AwayIdleMin", "15"},
        {"minutes without a number", 150, "abc", "AwayIdleMin", "0"},
        {"minutes with blanks and a sign", 150, " -3", "AwayIdleMin", "-3"},
        {"emptied minutes", 150, "", "AwayIdleMin", std::nullopt},
        {"a format", 161, "%H:%M", "TimeFormat", "%H:%M"},
        {"an emptied format", 161, "", "TimeFormat", std::nullopt},
        {"a group address", 163, "http://agents.example/", "AgentGrpURL", "http://agents.example/"},
        {"an emptied group address", 163, "", "AgentGrpURL", ""},
        {"a skin", 210, "/usr/share/skins/blue.msstyles", "SkinFile",
         "/usr/share/skins/blue.msstyles"},
        {"an emptied skin", 210, "", "SkinFile", std::nullopt},
        {"a caller's sound", 152, "/s/ring.wav", "SoundFile", "/s/ring.wav"},
        {"a message's sound", 153, "/s/msg.wav", "SoundFileNewMsg", "/s/msg.wav"},
        {"a visitor's sound", 151, "/s/visitor.wav", "SoundFileNewVisitor", "/s/visitor.wav"},
        {"an emptied sound", 151, "", "SoundFileNewVisitor", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file goes before the new settings object is made, so that nothing a former case
        // wrote can pass for this one's result.
        std::filesystem::remove(m_dir.File("settings.ini"));
        m_settings = std::make_unique<CSettings>(m_dir.File("settings.ini"), m_dir.File("key"));
        m_settings->SetSiteIdSource([] { return std::string("DEMO"); });
        // What stood there before.
        m_settings->SetInt("AwayIdleMin", 7);
        m_settings->SetText("TimeFormat", "%I:%M");
        m_settings->SetText("AgentGrpURL", "http://old.example/");
        m_settings->SetText("SkinFile", "/old.msstyles");
        m_settings->SetText("SoundFile", "/old1.wav");
        m_settings->SetText("SoundFileNewMsg", "/old2.wav");
        m_settings->SetText("SoundFileNewVisitor", "/old3.wav");
        // The minutes are stored as an integer, so their older value is given as the text "7"; the
        // others are read back as text. A case without a stored value expects exactly this one
        // afterwards.
        const std::string before =
            std::string(c.valueName) == "AwayIdleMin" ? "7" : m_settings->GetText(c.valueName, "?");
        CPropertyGridOptions options(*m_settings);
        std::vector<std::string> navigated;
        PressOk({{c.id, c.text}}, options, &navigated);
        // A second reader of the file sees what was written.
        CSettings reread(m_dir.File("settings.ini"), m_dir.File("key"));
        reread.SetSiteIdSource([] { return std::string("DEMO"); });
        // The defaults -99 and "?" match no case, so a value missing from the file cannot pass for
        // one that was written.
        const std::string after = std::string(c.valueName) == "AwayIdleMin"
                                      ? std::to_string(reread.GetInt("AwayIdleMin", -99))
                                      : reread.GetText(c.valueName, "?");
        // For the emptied minutes stored is none, so the 7 from before is expected; for the
        // emptied group address it is an empty text, which counts as a value and replaces the old
        // address.
        EXPECT_EQ(after, c.stored.value_or(before));
        if (c.id == 163) {
            // A new group address is opened once, with the text as entered; an emptied one opens
            // nothing.
            EXPECT_EQ(navigated, c.text.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.text});
        }
        if (c.id == 163 && c.text.empty()) {
            // An emptied group address reads as the agents' report page.
            EXPECT_EQ(reread.GetAgentGroupUrl(), reread.GetAgentReportsUrl());
            EXPECT_NE(reread.GetAgentGroupUrl(), "");
        }
    }
}

TEST_F(Options, OkWritesTheYesNoChoicesAndTheStartupEntry) {
    const std::string entry = console::AutostartEntryPath();
    // Stops the test before any entry is written if the path lies outside the temporary folder,
    // because the steps below create and delete that file.
    ASSERT_EQ(entry.rfind(m_dir.Path(), 0), 0u) << entry;
    {
        // Each block is one opening of the dialog. The second starts with new options and so has
        // to find the start-up choice that the first one left.
        CPropertyGridOptions options(*m_settings);
        options.SetYesNo("StartWithWindows", 1);
        options.SetYesNo("FlashWndVisitor", 1);
        options.SetYesNo("CheckAsType", 0);
        // No text changes here: the yes/no choices are kept in the options object and do not pass
        // through the texts.
        PressOk({}, options);
    }
    EXPECT_TRUE(std::filesystem::exists(entry));
    // A second object reads the file itself, so the checks do not depend on what m_settings holds
    // in memory. The default -1 would show a choice that was never written.
    CSettings reread(m_dir.File("settings.ini"), m_dir.File("key"));
    EXPECT_EQ(reread.GetInt("FlashWndVisitor", -1), 1);
    EXPECT_EQ(reread.GetInt("CheckAsType", -1), 0);
    // The defaults of the untouched choices are now stored.
    EXPECT_EQ(reread.GetInt("WndToTop", -1), 1);
    EXPECT_EQ(reread.GetInt("SkinTitleBar", -1), 1);
    // Nobody edited the minutes, but the row showed its default "10" and OK stores what the row
    // shows.
    EXPECT_EQ(reread.GetInt("AwayIdleMin", -1), 10);
    {
        CPropertyGridOptions options(*m_settings);
        EXPECT_EQ(options.GetYesNo("StartWithWindows"), 1);
        options.SetYesNo("StartWithWindows", 0);
        PressOk({}, options);
    }
    // Switching the choice off removes the entry's file and does not just mark it as disabled.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(Options, WithoutAGridOkWritesOnlyTheChoices) {
    m_settings->SetText("TimeFormat", "%I:%M");
    m_settings->SetText("AgentGrpURL", "http://old.example/");
    CPropertyGridOptions options(*m_settings);
    // No row answers a text, as when the grid was never made. Without texts there is no address to
    // open either, so OK has to work with a null second function.
    options.Apply([](int) { return std::nullopt; }, nullptr);
    EXPECT_EQ(m_settings->GetText("TimeFormat", "?"), "%I:%M");
    EXPECT_EQ(m_settings->GetText("AgentGrpURL", "?"), "http://old.example/");
    // The default 10 is not stored here, unlike after an OK with a grid: a row without a text
    // leaves its value untouched, even one that was never written.
    EXPECT_EQ(m_settings->GetInt("AwayIdleMin", -1), -1);
    // The yes/no choices need no grid, so their defaults are written all the same.
    EXPECT_EQ(m_settings->GetInt("IgnoreInternet", -1), 1);
}

TEST(PropertyGridPieces, ColourAsHexText) {
    // The value is 0x0A00FF: the low byte 255 is red and comes first as FF, then green 00, then
    // blue 10 as 0A with its leading zero.
    EXPECT_EQ(console::workspace::ColorToHexText(255 | (0 << 8) | (10 << 16)), "FF000A");
    EXPECT_EQ(console::workspace::ColorToHexText(0), "000000");
    // Three different bytes show the order: the low byte EF is written first, so the text reverses
    // the number's own digits pair by pair.
    EXPECT_EQ(console::workspace::ColorToHexText(0xABCDEF), "EFCDAB");
}

// One item goes through all the steps, so each expected text builds on the one before.
TEST(PropertyGridPieces, TheFourNumbersFollowAllAndTheirSides) {
    console::workspace::CCustomItemChilds item;
    EXPECT_EQ(item.GetText(), "0; 0; 0; 0");
    EXPECT_EQ(item.OnAllChanged("5"), "5; 5; 5; 5");
    EXPECT_EQ(item.GetAll(), 5);
    EXPECT_EQ(item.OnSideChanged(console::workspace::CCustomItemChilds::kLeft, "2"), "2; 5; 5; 5");
    // The sides now differ, so "All" falls back to 0, yet the three other sides keep the 5 it gave
    // them.
    EXPECT_EQ(item.GetAll(), 0);
    // "x" has no leading number and reads as 0, so the bottom becomes 0 and the other sides stay.
    EXPECT_EQ(item.OnSideChanged(console::workspace::CCustomItemChilds::kBottom, "x"),
              "2; 5; 5; 0");
}

}  // namespace
