// The frame's generated menus without a window: et.dat (with Windows line ends, a piece
// boundary inside a character, non-ASCII paths) gives the tools in title order before
// "E&xternal Tools..."; the quick-text popup is finite whatever the parent links, keeps
// parents before children and titles in order; no generated item takes another command's id;
// the hot-key names and accelerators agree with the menu; labels are written only on change.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "console/core/ExternalToolsMenu.h"
#include "console/core/MenuModel.h"
#include "console/core/QuickTextMenu.h"
#include "console/core/TextHelpers.h"
#include "tests/support/TempFolder.h"

namespace {

using console::CMenuModel;
using console::tagQUICKTEXT;

// Writes each unit low byte first and without a byte order mark, whatever the byte order of the
// machine. Binary mode keeps the bytes as they are. A character outside the basic plane takes two
// units, so it can be split between two reads.
void WriteUtf16(const std::string& path, const std::u16string& text) {
    std::ofstream file(path, std::ios::binary);
    for (char16_t unit : text) {
        file.put(static_cast<char>(unit & 0xFF));
        file.put(static_cast<char>(unit >> 8));
    }
}

// Builds one record of the tools file. Besides the line end after the record there is one inside
// it, before TITLE, so the reader must cope with both.
std::u16string Record(const std::u16string& id, const std::u16string& menu,
                      const std::u16string& title, const std::u16string& command) {
    return u"<TOOL><ID>" + id + u"</ID><VMENU>" + menu + u"</VMENU>\r\n<TITLE><![CDATA[" + title +
           u"]]></TITLE><CMDLINE><![CDATA[" + command + u"]]></CMDLINE></TOOL>\r\n";
}

// One line per item: "text=id", a popup as "[text]" with its items indented below it.
std::string Render(const CMenuModel& menu, const std::string& indent = "") {
    std::string out;
    for (const CMenuModel::Item& item : menu.Items()) {
        if (item.popup) {
            out += indent + "[" + item.text + "]\n" + Render(*item.popup, indent + "  ");
        } else if (item.IsSeparator()) {
            out += indent + "-\n";
        } else {
            out += indent + item.text + "=" + std::to_string(item.id) + "\n";
        }
    }
    return out;
}

// The tools item has an entry on either side, so the tests can tell that the tools go directly
// before it and not at the end of the menu.
CMenuModel ToolsMenu() {
    CMenuModel menu;
    menu.AppendString(32773, "Check Spelling...");
    menu.AppendSeparator();
    menu.AppendString(console::kExternalToolsCommand, "E&xternal Tools...");
    menu.AppendString(32780, "&Settings...");
    return menu;
}

// Follows one file from its bytes to the finished menu: decoding across a piece boundary, the
// records with their special cases, then the sorting and the command ids.
TEST(ExternalToolsMenu, FileWithWindowsLineEndsGivesTheToolsInTitleOrder) {
    qmtest::TempFolder folder;
    const std::string path = folder.Path() + "/et.dat";
    // A long first record puts the second one's emoji across the first 4096-byte piece.
    const std::u16string first = Record(u"3", u"0", u"zeta", u"/bin/zeta");
    std::u16string text = Record(u"9", u"1", u"Edit", u"/usr/bin/" + std::u16string(1500, u'x'));
    // Measures where the title's text starts inside a record: the first CDATA mark belongs to the
    // title, and the mark itself is 9 units long.
    const size_t prefix = Record(u"12", u"1", u"", u"").find(u"<![CDATA[") + 9;
    const size_t before = text.size() + prefix;  // where the second record's title starts
    // A piece of 4096 bytes holds 2048 units, numbered 0 to 2047, so the high surrogate fills
    // bytes 4094 and 4095 and the low one starts the next piece. The subtraction is unsigned: the
    // first record must stay short enough that before does not pass 2047.
    const size_t pad = 2047 - before;            // the high surrogate is unit 2047, the last
    text += Record(u"12", u"1", std::u16string(pad, u'p') + u"\U0001F600 tool",
                   u"/opt/w\u00e9rk/t\u00f6\u00f6l --name=\u2713");
    text += first;
    text += Record(u"1", u"0", u"Alpha", u"alpha 'two words'");
    text += Record(u"4", u"1", u"edit", u"/usr/bin/edit");
    text += Record(u"3", u"1", u"Zeta tool", u"/bin/zeta2");  // replaces the first id 3
    // A record without an id is not dropped: it is stored under 0 and gets the first command of
    // the range.
    text += u"<TOOL><TITLE><![CDATA[no id]]></TITLE></TOOL>\r\n";
    text += u"<OTHER>ignored</OTHER>\r\n";
    WriteUtf16(path, text);
    // Makes sure the file really reaches past the first piece; otherwise the split character would
    // not be tested.
    ASSERT_GT(text.size() * 2, 4096u);

    const auto tools = console::LoadExternalTools(path);
    // Six tools remain: 0, 1, 3, 4, 9 and 12. The second record for 3 replaces the first, and the
    // OTHER element adds nothing.
    ASSERT_EQ(tools.size(), 6u);
    EXPECT_EQ(tools.at(3).Title, "Zeta tool");
    EXPECT_EQ(tools.at(3).CommandLine, "/bin/zeta2");
    // The first record for 3 had 0 here, so the later record replaces this flag along with the
    // title and the command.
    EXPECT_TRUE(tools.at(3).VisitorMenu);
    EXPECT_FALSE(tools.at(1).VisitorMenu);
    EXPECT_EQ(tools.at(0).Title, "no id");
    // The two halves must be joined before the conversion to UTF-8, where the character becomes
    // one sequence of four bytes.
    EXPECT_EQ(tools.at(12).Title, std::string(pad, 'p') + "\xF0\x9F\x98\x80 tool");
    EXPECT_EQ(tools.at(12).CommandLine, "/opt/w\xC3\xA9rk/t\xC3\xB6\xC3\xB6l --name=\xE2\x9C\x93");
    for (const auto& [id, tool] : tools) {
        EXPECT_EQ(tool.Title.find('\r'), std::string::npos) << id;
        EXPECT_EQ(tool.CommandLine.find('\r'), std::string::npos) << id;
    }

    CMenuModel menu = ToolsMenu();
    // A tool's command is 33000 plus its id, so id 12 becomes 33012.
    console::CCommandIdTable ids = console::ToolCommandIds();
    ASSERT_TRUE(console::AddToolsToMenu(menu, tools, ids));
    // Ascending without regard to case; "Edit" (4) and "edit" (9) equal, so by id.
    EXPECT_EQ(Render(menu),
              "Check Spelling...=32773\n-\nAlpha=33001\nedit=33004\nEdit=33009\n"
              "no id=33000\n" +
                  std::string(pad, 'p') +
                  "\xF0\x9F\x98\x80 tool=33012\n"
                  "Zeta tool=33003\n"
                  "E&xternal Tools...=32887\n"
                  "&Settings...=32780\n");
}

// A missing file is no error for the caller: like an empty one, it gives an empty map. Adding no
// tools succeeds and leaves the menu's commands as they were; the separator has no place in
// CommandIds.
TEST(ExternalToolsMenu, MissingFileOrEmptyFileGivesNoTools) {
    qmtest::TempFolder folder;
    EXPECT_TRUE(console::LoadExternalTools(folder.Path() + "/none.dat").empty());
    WriteUtf16(folder.Path() + "/empty.dat", u"");
    EXPECT_TRUE(console::LoadExternalTools(folder.Path() + "/empty.dat").empty());
    CMenuModel menu = ToolsMenu();
    console::CCommandIdTable ids = console::ToolCommandIds();
    EXPECT_TRUE(console::AddToolsToMenu(menu, {}, ids));
    EXPECT_EQ(menu.CommandIds(), (std::vector<unsigned>{32773, 32887, 32780}));
}

// Ids up to 500 map directly, so 500 gets 33500. The others would leave the range: 501 would give
// 33501, 2001 would hit 35001, and the largest 32-bit id would wrap round to 32999. They take
// commands from 48000 to 55999 instead.
TEST(ExternalToolsMenu, ToolIdsBeyondTheRangeGetCommandsOfTheirOwn) {
    std::map<uint32_t, console::tagEXTERNALTOOL> tools;
    for (uint32_t id : {1u, 500u, 501u, 2001u, 65536u + 33001u, 4294967295u}) {
        tools[id] = console::tagEXTERNALTOOL{id, false, "t" + std::to_string(id), "x"};
    }
    CMenuModel menu = ToolsMenu();
    console::CCommandIdTable ids = console::ToolCommandIds();
    ASSERT_TRUE(console::AddToolsToMenu(menu, tools, ids));
    std::set<unsigned> seen;
    for (unsigned command : menu.CommandIds()) {
        // insert returns false in second when the value is already there, so a command used twice
        // fails here with its number.
        EXPECT_TRUE(seen.insert(command).second) << command;
        if (command >= 33000 && command <= 33500) {
            EXPECT_EQ(*ids.ItemFor(command) + 33000, command);
        } else if (command != 32773 && command != 32887 && command != 32780) {
            // Not 35001 ("Customize") nor a wrapped 16-bit id.
            EXPECT_GE(command, 48000u);
            EXPECT_LE(command, 55999u);
            ASSERT_TRUE(ids.ItemFor(command).has_value());
            EXPECT_GT(*ids.ItemFor(command), 500u);
        }
    }
    // Six tools and the three commands the menu had before; a tool left out would show here.
    EXPECT_EQ(seen.size(), 9u);
}

// Items 0 to 2 map to 100 to 102, and a larger one takes the next free number from 200 to 201.
// Asking again for 7 gives the same number and uses up nothing. After 7 and 8 the overflow is
// full, so 9 gets none until Clear frees it.
TEST(CommandIdTable, KeepsOneCommandPerItemAndEndsWhenTheOverflowIsUsedUp) {
    console::CCommandIdTable ids(100, 102, 200, 201);
    EXPECT_EQ(ids.Assign(2), 102u);
    EXPECT_EQ(ids.Assign(7), 200u);
    EXPECT_EQ(ids.Assign(7), 200u);
    EXPECT_EQ(ids.Assign(8), 201u);
    EXPECT_EQ(ids.Assign(9), std::nullopt);
    EXPECT_EQ(ids.ItemFor(201), 8u);
    // Command 101 lies in the direct range, but item 1 was never assigned, so the way back finds
    // nothing.
    EXPECT_EQ(ids.ItemFor(101), std::nullopt);
    ids.Clear();
    EXPECT_EQ(ids.Assign(9), 200u);
}

// Keys the entries by their ID, as the menu functions expect. The map sorts by ID whatever the
// order in the list, and an ID given twice keeps the last entry.
std::map<uint32_t, tagQUICKTEXT> Items(std::initializer_list<tagQUICKTEXT> list) {
    std::map<uint32_t, tagQUICKTEXT> items;
    for (const tagQUICKTEXT& item : list) {
        items[item.ID] = item;
    }
    return items;
}

// Expands one variable, at its first place only, to a fixed word, so the expected menus do not
// depend on the time of day.
std::string Expand(const std::string& title) {
    std::string out = title;
    const std::string variable = "%TIME_OF_DAY%";
    if (size_t at = out.find(variable); at != std::string::npos) {
        out.replace(at, variable.size(), "morning");
    }
    return out;
}

// An entry appears only if its parents lead up to the root, parent 0, through groups. This leaves
// out 5, 6 and 7, which never get there, 8 below the cycle, 9 with its missing parent, and 10,
// whose parent is a phrase and no group. Entry 12 is kept although its parents have higher ids, so
// the order of the map must not matter.
TEST(QuickTextMenu, ParentCyclesBuildAFiniteMenuWithParentsBeforeChildren) {
    constexpr uint32_t kCtrlShiftF5 = 0x0300 | 0x74;
    const auto items = Items({
        {1, 0, "B cat", "", false, 0},
        {2, 0, "a cat", "", false, 0},
        {3, 1, "b", "text b", false, 0},
        {4, 1, "A", "text A", false, kCtrlShiftF5},
        {5, 5, "self", "", false, 0},       // its own parent
        {6, 7, "cycle one", "", false, 0},  // 6 and 7 are each other's parent
        {7, 6, "cycle two", "", false, 0},
        {8, 6, "in the cycle", "x", false, 0},
        {9, 99, "orphan", "x", false, 0},  // parent missing
        {10, 3, "under a phrase", "x", false, 0},
        {12, 20, "deep phrase", "deep", false, 0},  // its parents come later in id order
        {20, 21, "inner", "", false, 0},
        {21, 0, "outer", "", false, 0},
        {30, 0, "Good %TIME_OF_DAY%", "Good day", false, 0},
        {471, 0, "far", "far text", false, 0x0400 | 'Q'},
    });
    console::CCommandIdTable ids = console::QuickTextCommandIds();
    const CMenuModel menu = console::BuildQuickTextMenu(items, Expand, ids);
    // Ten blanks separate a title from the name of its hot key.
    const std::string blanks(10, ' ');
    EXPECT_EQ(Render(menu),
              "[a cat]\n"
              "[B cat]\n"
              "  A" +
                  blanks +
                  "Ctrl + Shift + F5=32304\n"
                  "  b=32303\n"
                  "far" +
                  blanks +
                  "Alt + Q=40000\n"
                  "Good morning=32330\n"
                  "[outer]\n"
                  "  [inner]\n"
                  "    deep phrase=32312\n");
    // Id 471 would give 32771, past the direct range that ends at 32600, so it takes the first
    // overflow command.
    EXPECT_EQ(ids.ItemFor(40000), 471u);

    // The accelerators run the same commands as the menu items.
    const auto accelerators = console::BuildQuickTextAccelerators(items, ids);
    ASSERT_EQ(accelerators.size(), 2u);
    EXPECT_EQ(console::FindAccelerator(accelerators, 0x74, 3), 32304u);
    EXPECT_EQ(console::FindAccelerator(accelerators, 'Q', 4), 40000u);
    EXPECT_EQ(console::FindAccelerator(accelerators, 'Q', 0), std::nullopt);
    // The modifiers must match exactly: the phrase is on Ctrl + Shift, which is 3, so F5 with Ctrl
    // alone, 2, finds nothing.
    EXPECT_EQ(console::FindAccelerator(accelerators, 0x74, 2), std::nullopt);
}

// A title is shown as written: its "&" is no mnemonic mark, in a group's title and an item's.
TEST(QuickTextMenu, AnAmpersandInATitleIsShownAsWritten) {
    struct Case {
        std::string text, label;
    };
    // Each mark is doubled, also one that stands next to another: "&&" is two marks to show, so it
    // becomes four and is not taken as already escaped.
    for (const Case& c : {Case{"Salt & Pepper", "Salt && Pepper"}, Case{"&&", "&&&&"},
                          Case{"plain", "plain"}, Case{"&", "&&"}, Case{"", ""}}) {
        EXPECT_EQ(console::EscapeMnemonics(c.text), c.label) << c.text;
    }
    const auto items =
        Items({{1, 0, "Fish & Chips", "", false, 0}, {2, 1, "Salt & Pepper", "text", false, 0}});
    console::CCommandIdTable ids = console::QuickTextCommandIds();
    EXPECT_EQ(Render(console::BuildQuickTextMenu(items, Expand, ids)),
              "[Fish && Chips]\n  Salt && Pepper=32302\n");
}

// The group at 140 has 759 children, 141 to 899. Those up to 300 fit the direct range, the last at
// 32600, and the other 599 need overflow commands. The group is a popup without a command, so it
// is not in the count.
TEST(QuickTextMenu, EveryCommandIdOfALargeLibraryIsUnique) {
    std::map<uint32_t, tagQUICKTEXT> items;
    items[140] = {140, 0, "shared", "", true, 0};
    for (uint32_t id = 141; id < 900; ++id) {
        items[id] = {id, 140, "t" + std::to_string(id), "x", true, 0};
    }
    console::CCommandIdTable ids = console::QuickTextCommandIds();
    const std::vector<unsigned> commands =
        console::BuildQuickTextMenu(items, Expand, ids).CommandIds();
    ASSERT_EQ(commands.size(), 759u);
    std::set<unsigned> unique(commands.begin(), commands.end());
    EXPECT_EQ(unique.size(), commands.size());
    for (unsigned command : commands) {
        EXPECT_TRUE((command >= 32300 && command <= 32600) ||
                    (command >= 40000 && command <= 47999))
            << command;
    }
}

// A key that types or edits needs Ctrl or Alt; Shift is not enough, because Shift + A is still
// typing. Function keys work alone or with Shift. The 0x0800 bit marks the extended block and is
// no modifier, so Delete with it remains unusable. A modifier alone, with no key or with its own
// key code 0x11, is refused as well.
TEST(QuickTextMenu, AKeyThatTypesIsNoHotKeyInTheMenuOrTheAccelerators) {
    struct KeyCase {
        uint32_t hotKey;
        bool usable;
    };
    for (const KeyCase& c : std::vector<KeyCase>{
             {'A', false},
             {0x0D, false},           // Enter
             {0x20, false},           // Space
             {0x0100 | 'A', false},   // Shift + A types "A"
             {0x0100 | 0x0D, false},  // Shift + Enter
             {0x0800 | 0x2E, false},  // Delete
             {0x0200, false},         // a modifier without its key
             {0x0200 | 0x11, false},  // Ctrl alone
             {0, false},
             {0x0200 | 'A', true},
             {0x0400 | 0x0D, true},
             {0x0300 | 'G', true},
             {0x70, true},  // F1
             {0x87, true},  // F24
             {0x0100 | 0x74, true},
         }) {
        EXPECT_EQ(console::IsUsableHotKey(c.hotKey), c.usable) << std::hex << c.hotKey;
    }
    // A colleague's phrases on Enter and on "A" get no accelerator and show no key in the menu;
    // the phrase on Ctrl + A keeps both.
    const auto items = Items({{1, 0, "enter", "x", true, 0x0D},
                              {2, 0, "plain", "y", true, 'A'},
                              {3, 0, "ctrl", "z", true, 0x0200 | 'A'}});
    console::CCommandIdTable ids = console::QuickTextCommandIds();
    EXPECT_EQ(Render(console::BuildQuickTextMenu(items, Expand, ids)),
              "ctrl" + std::string(10, ' ') + "Ctrl + A=32303\nenter=32301\nplain=32302\n");
    // The refused phrases still have their menu items and commands; they only lack an accelerator,
    // so Enter and a plain "A" go on to the input.
    const auto accelerators = console::BuildQuickTextAccelerators(items, ids);
    ASSERT_EQ(accelerators.size(), 1u);
    EXPECT_EQ(console::FindAccelerator(accelerators, 'A', 2), 32303u);
    EXPECT_EQ(console::FindAccelerator(accelerators, 'A', 0), std::nullopt);
    EXPECT_EQ(console::FindAccelerator(accelerators, 0x0D, 0), std::nullopt);
}

// The low byte is the key, and the bits above it are Shift 0x0100, Ctrl 0x0200, Alt 0x0400 and the
// extended block 0x0800. The text names Ctrl first, then Shift, then Alt, which is not the order
// of the bits. Names exist for unusable keys too, such as Enter alone, so a name does not mean
// that the key works as a hot key.
TEST(HotKeyText, NamesTheModifiersInOrderThenTheKey) {
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, ""},
        {0x0300 | 0x74, "Ctrl + Shift + F5"},
        {0x0700 | 'A', "Ctrl + Shift + Alt + A"},
        {0x0400 | 0x31, "Alt + 1"},
        {0x0C00 | 0x21, "Alt + Page Up"},  // extended block
        {0x0400 | 0x21, "Alt + Num 9"},    // number pad
        {0x0800 | 0x2E, "Delete"},
        {0x0200 | 0x65, "Ctrl + Num 5"},
        {0x0100 | 0xBA, "Shift + ;"},
        {0x0200, "Ctrl + "},
        {0x87, "F24"},
        {0x0D, "Enter"},
    };
    for (const auto& [hotKey, text] : cases) {
        EXPECT_EQ(console::HotKeyText(hotKey), text) << std::hex << hotKey;
    }
}

// Holds the labels by id and notes each write in order. That shows a write even when it leaves the
// label's text as it was, which the labels alone could not.
class RecordingLabels : public console::IQuickTextLabels {
public:
    std::map<uint32_t, std::string> labels;
    std::vector<uint32_t> written;
    std::optional<std::string> GetLabel(uint32_t id) override {
        auto it = labels.find(id);
        return it == labels.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void SetLabel(uint32_t id, const std::string& label) override {
        labels[id] = label;
        written.push_back(id);
    }
};

// Only 1 is written, "Good evening" becoming "Good morning". The label of 2 differs from its
// expanded title only in case, which is no change. Title 3 has no variable, so its label stays
// although it differs. Entry 4 has no label to refresh, and 5 already shows the expanded name.
TEST(QuickTextLabels, AreWrittenOnlyWhenTheExpandedTitleChanged) {
    const auto items = Items({
        {1, 0, "Good %TIME_OF_DAY%", "a", false, 0},
        {2, 0, "GOOD %TIME_OF_DAY%", "b", false, 0},
        {3, 0, "plain", "c", false, 0},
        {4, 0, "%TIME_OF_DAY% gone", "d", false, 0},
        {5, 0, "%USER_NAME%", "e", false, 0},
    });
    RecordingLabels labels;
    labels.labels = {{1, "Good evening"}, {2, "good morning"}, {3, "old"}, {5, "Anna"}};
    console::RefreshQuickTextLabels(
        items, [](const std::string& t) { return t == "%USER_NAME%" ? "Anna" : Expand(t); },
        labels);
    EXPECT_EQ(labels.written, (std::vector<uint32_t>{1}));
    EXPECT_EQ(labels.labels[1], "Good morning");
    EXPECT_EQ(labels.labels[3], "old");
}

// U+202E reverses the display of what follows, so "daolnwod" would read as "download"; U+200B has
// no width at all. Both are written out as their code in brackets, in a group's title and in an
// item's.
TEST(QuickTextMenu, ATitlesInvisibleFormatCharactersShowInTheMenuAndTheLabels) {
    const auto items = Items({{1, 0, "Refund\u202Edaolnwod", "", true, 0},
                              {2, 1, "Open\u200Bthis %TIME_OF_DAY%", "x", true, 0}});
    console::CCommandIdTable ids = console::QuickTextCommandIds();
    EXPECT_EQ(Render(console::BuildQuickTextMenu(items, Expand, ids)),
              "[Refund[U+202E]daolnwod]\n  Open[U+200B]this morning=32302\n");
    RecordingLabels labels;
    // The label holds the raw character, so it differs from the written-out form and is replaced,
    // although the two titles have the same source.
    labels.labels[2] = "Open\u200Bthis morning";
    console::RefreshQuickTextLabels(items, Expand, labels);
    EXPECT_EQ(labels.labels[2], "Open[U+200B]this morning");
}

}  // namespace
