// The main frame's themes without a window: every built-in theme loads its own file (the skins
// the console ships, read by the real palette reader from a program folder of the test's own),
// the fallbacks when a file is missing or not a skin, the custom skin file and its message, the
// colour scheme and its paint style, and the command-bar hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "console/core/MainFrameThemes.h"
#include "console/core/Settings.h"
#include "console/core/SkinPalette.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace console;
namespace fs = std::filesystem;

// The skin framework of a test: loads with the console's palette reader and records each call.
class RecordingHost : public IThemeHost {
public:
    // One line for each call in the order of arrival, so a test can compare a whole theme change,
    // steps and order together.
    std::vector<std::string> calls;
    std::optional<SkinPalette> palette;

    bool LoadSkin(const std::string& path, const std::string& section) override {
        // The palette is replaced even when loading fails, so a failed load leaves none instead of
        // the look before it. The false result is what sends the themes to their fallback. Just
        // the file name is noted, as in "load zune.msstyles [] failed", which keeps the expected
        // texts free of the temporary folder's path.
        palette = LoadSkinPalette(path, section);
        calls.push_back("load " + fs::path(path).filename().string() + " [" + section + "]" +
                        (palette ? "" : " failed"));
        return palette.has_value();
    }
    void ResetSkin() override {
        palette.reset();
        calls.push_back("reset");
    }
    void SkinFrame(bool withTitleBar) override {
        calls.push_back(withTitleBar ? "frame+title" : "frame");
    }
    void SetColourScheme(int scheme, int paintStyle) override {
        calls.push_back("scheme " + std::to_string(scheme) + " style " +
                        std::to_string(paintStyle));
    }
    void RemoveStatusBarPanes() override { calls.push_back("panes"); }
    void ShowMessage(const std::string& text) override { calls.push_back("message " + text); }
};

// The themes under test get real settings files and real skins, both in a temporary folder, and
// just the skin framework is replaced.
class Themes : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source = std::getenv("QM_SOURCE_DIR");
        // The variable must be set by whoever runs the tests. Building a string from a null
        // pointer would be undefined, and a fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_NE(source, nullptr);
        // Ends in a slash because the skin names are appended to it directly.
        m_program = m_dir.Path() + "/program/";
        fs::create_directories(m_program);
        // Copies, so a test can delete a skin to provoke a fallback without touching the sources.
        for (const char* name : {"WinXP.Luna.cjstyles", "WinXP.Royale.cjstyles", "zune.msstyles"}) {
            fs::copy_file(std::string(source) + "/console/ui/skins/" + name, m_program + name);
        }
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = m_dir.Path() + "/" + name;
        // Binary mode writes the text byte for byte, which matters for the "\r\n" line ends and
        // the zero bytes that the tests pass in.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The theme that carries the tick; 0 when none or more than one does.
    static int Ticked(const CMainFrameThemes& themes) {
        int ticked = 0;
        for (const theme::ThemeEntry& entry : theme::kThemes) {
            if (themes.OnUpdateTheme(entry.id)) {
                // A second tick turns the answer into 0 instead of the first id, so comparing the
                // result with one id also shows that no other entry is ticked.
                if (ticked != 0) {
                    return 0;
                }
                ticked = entry.id;
            }
        }
        return ticked;
    }

    qmtest::TempFolder m_dir;
    std::string m_program;
    // Built from m_dir, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    CSettings m_settings{m_dir.File("config/registry.ini"), m_dir.File("config/secret.key")};
    RecordingHost m_host;
};

TEST_F(Themes, EachBuiltInThemeAppliesItsOwnSkinAndIsStored) {
    struct Case {
        int id;
        std::string load;
    };
    // Blue, Green and Silver share one file and differ by the section they name. The two other
    // skins name no section and so use the lines at the head of their file. None loads nothing and
    // resets.
    const std::vector<Case> cases = {
        {theme::kBlue, "load WinXP.Luna.cjstyles [NormalBlue.INI]"},
        {theme::kGreen, "load WinXP.Luna.cjstyles [NormalHomeStead.INI]"},
        {theme::kSilver, "load WinXP.Luna.cjstyles [NormalMetallic.INI]"},
        {theme::kBlueGlass, "load WinXP.Royale.cjstyles []"},
        {theme::kBlack, "load zune.msstyles []"},
        {theme::kNone, "reset"},
    };
    // One object goes through the six themes in turn, so each change starts from the look of the
    // theme before it.
    CMainFrameThemes themes(m_settings, m_host, m_program);
    themes.OnFrameCreate();
    std::set<std::string> faces;
    for (const Case& c : cases) {
        m_host.calls.clear();
        themes.OnTheme(c.id);
        // Panes first, the skin, the frame, the colours; then the setting.
        const std::vector<std::string> expected = {"panes", c.load, "frame+title",
                                                   "scheme 2 style 2"};
        EXPECT_EQ(m_host.calls, expected) << c.id;
        EXPECT_EQ(themes.GetCurrentTheme(), c.id);
        EXPECT_EQ(Ticked(themes), c.id);
        EXPECT_EQ(m_settings.GetSkin(), c.id);
        // None has just reset the palette and adds nothing, so five of the six cases put in a
        // colour. Equal colours would merge in the set, and a size of 5 therefore means that no
        // two skins share their Face.
        if (m_host.palette) {
            faces.insert(SkinColourText(m_host.palette->Face));
        }
    }
    // Five skins, five different looks.
    EXPECT_EQ(faces.size(), 5u);
}

TEST_F(Themes, AMissingSkinFileEndsInNone) {
    // This one file carries three themes, so each of them fails.
    fs::remove(m_program + "WinXP.Luna.cjstyles");
    CMainFrameThemes themes(m_settings, m_host, m_program);
    themes.OnFrameCreate();
    for (int id : {theme::kBlue, theme::kGreen, theme::kSilver}) {
        m_host.calls.clear();
        themes.OnTheme(id);
        EXPECT_EQ(themes.GetCurrentTheme(), theme::kNone) << id;
        EXPECT_EQ(Ticked(themes), theme::kNone) << id;
        EXPECT_EQ(m_settings.GetSkin(), theme::kNone) << id;
        // Nothing else is tried after the failed file.
        EXPECT_EQ(m_host.calls.size(), 4u);
        EXPECT_FALSE(m_host.palette.has_value());
    }

    // At start, a saved theme whose file is missing shows None; the setting stays as it was.
    m_settings.SetSkin(theme::kBlue);
    CMainFrameThemes again(m_settings, m_host, m_program);
    again.OnFrameCreate();
    EXPECT_EQ(again.GetCurrentTheme(), theme::kNone);
    // Unlike OnTheme, which stored None above, the start leaves the user's choice alone, so Blue
    // is still the saved theme if its file comes back.
    EXPECT_EQ(m_settings.GetSkin(), theme::kBlue);
}

TEST_F(Themes, CustomWithoutAFileAsksForOneAfterTheStartOnly) {
    // At start: Blue Glass, silently.
    m_settings.SetSkin(theme::kCustom);
    CMainFrameThemes themes(m_settings, m_host, m_program);
    themes.OnFrameCreate();
    EXPECT_EQ(themes.GetCurrentTheme(), theme::kBlueGlass);
    // Here the start does store its fallback, whereas a built-in theme with a missing file keeps
    // its setting.
    EXPECT_EQ(m_settings.GetSkin(), theme::kBlueGlass);
    for (const std::string& call : m_host.calls) {
        // rfind with position 0 gives 0 just when the text begins with "message"; otherwise it
        // gives npos.
        EXPECT_NE(call.rfind("message", 0), 0u) << call;
    }

    // Chosen later: the message, then Blue Glass is ticked and stored.
    m_host.calls.clear();
    themes.OnTheme(theme::kCustom);
    // The message comes after the panes are removed and before the load of Blue Glass. No failed
    // load is recorded, since there was no file name to try.
    const std::vector<std::string> expected = {
        "panes", std::string("message ") + theme::kNoSkinFileText, "load WinXP.Royale.cjstyles []",
        "frame+title", "scheme 2 style 2"};
    EXPECT_EQ(m_host.calls, expected);
    EXPECT_EQ(Ticked(themes), theme::kBlueGlass);
    EXPECT_EQ(m_settings.GetSkin(), theme::kBlueGlass);
}

TEST_F(Themes, ACustomSkinFileLoadsOrFallsBackToBlueGlassThenNone) {
    // Written with a ";" comment, spaces around "=" and "\r\n" line ends, which the reader has to
    // accept.
    const std::string custom = WriteFile("mine.msstyles",
                                         "; mine\r\nFace = #102030\r\nText = #ffffff\r\n"
                                         "Caption = #405060\r\nCaptionText = #ffffff\r\n"
                                         "Highlight = #708090\r\nHighlightText = #000000\r\n"
                                         "Menu = #111111\r\nMenuText = #eeeeee\r\n"
                                         "Border = #222222\r\nPage = #333333\r\n"
                                         "PageText = #dddddd\r\nLink = #abcdef\r\n");
    // A Windows visual-style file is a binary, not one of these skins.
    const std::string windows = WriteFile("zune.msstyles", std::string("MZ\x90\0\x03\0", 6));

    m_settings.SetSkinFile(custom);
    // With 0 the frame is skinned without its title bar, which the host records as "frame" instead
    // of "frame+title".
    m_settings.SetSkinTitleBar(0);
    CMainFrameThemes themes(m_settings, m_host, m_program);
    themes.OnFrameCreate();
    m_host.calls.clear();
    themes.OnTheme(theme::kCustom);
    // For a custom skin the frame comes before the load; the built-in themes load first and do the
    // frame afterwards.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"panes", "frame", "load mine.msstyles []",
                                                      "scheme 2 style 2"}));
    EXPECT_EQ(Ticked(themes), theme::kCustom);
    EXPECT_EQ(m_settings.GetSkin(), theme::kCustom);
    ASSERT_TRUE(m_host.palette.has_value());
    EXPECT_EQ(SkinColourText(m_host.palette->Link), "#abcdef");

    // The same object picks up the new name, so the skin file is read from the settings at each
    // choice of Custom and not just at the start.
    m_settings.SetSkinFile(windows);
    themes.OnTheme(theme::kCustom);
    EXPECT_EQ(Ticked(themes), theme::kBlueGlass);
    EXPECT_EQ(m_settings.GetSkin(), theme::kBlueGlass);

    // Now both steps fail: the custom file is not a skin and the file of Blue Glass is gone, which
    // leaves None.
    fs::remove(m_program + "WinXP.Royale.cjstyles");
    m_settings.SetSkin(theme::kCustom);
    themes.OnTheme(theme::kCustom);
    EXPECT_EQ(Ticked(themes), theme::kNone);
    EXPECT_EQ(m_settings.GetSkin(), theme::kNone);
    // No message: a file was named.
    for (const std::string& call : m_host.calls) {
        EXPECT_NE(call.rfind("message", 0), 0u) << call;
    }
}

TEST_F(Themes, TheColourSchemeComesFromThemeAndGoesBackToIt) {
    // Pairs of scheme and expected paint style. Schemes 0 to 3 have their own entry, with 3 going
    // back to style 0; the values outside that range, 4, -1 and 99, get style 2.
    const std::vector<std::pair<int, int>> styles = {{0, 0}, {1, 1},  {2, 2}, {3, 0},
                                                     {4, 2}, {-1, 2}, {99, 2}};
    for (const auto& [scheme, style] : styles) {
        EXPECT_EQ(theme::PaintStyleForScheme(scheme), style) << scheme;
    }
    // Nothing is saved under "Theme" yet, so this is the default scheme.
    EXPECT_EQ(CMainFrameThemes(m_settings, m_host, m_program).GetColourScheme(), 2);
    m_settings.SetInt("Theme", 1);
    {
        // The block ends the object's life before the setting is read, so scheme 3 must have been
        // stored by then at the latest.
        CMainFrameThemes themes(m_settings, m_host, m_program);
        themes.OnFrameCreate();
        EXPECT_EQ(m_host.calls.back(), "scheme 1 style 1");
        themes.RefreshFrameColours(3);
        EXPECT_EQ(m_host.calls.back(), "scheme 3 style 0");
        // A theme change keeps the scheme chosen a moment ago and does not return to the saved 1.
        themes.OnTheme(theme::kBlack);
        EXPECT_EQ(m_host.calls.back(), "scheme 3 style 0");
    }
    // The fallback value 2 differs from the expected 3, so a missing entry could not pass for a
    // stored one.
    EXPECT_EQ(m_settings.GetInt("Theme", 2), 3);
}

TEST(ThemeHooks, TheControlHookShapesItsCommandsOnly) {
    using theme::ButtonStyle;
    using theme::ControlKind;
    EXPECT_EQ(theme::OnCreateControl(32914).kind, ControlKind::kSplitButtonPopup);
    EXPECT_EQ(theme::OnCreateControl(32914).style, ButtonStyle::kIconAndCaption);
    // These commands become plain buttons; 32914 above is the one that becomes a split button.
    for (unsigned id : {32860u, 32917u, 32918u, 32919u, 32920u, 32921u, 32922u}) {
        const theme::CreateControl control = theme::OnCreateControl(id);
        EXPECT_TRUE(control.handled) << id;
        EXPECT_EQ(control.kind, ControlKind::kButton) << id;
        EXPECT_EQ(control.style, ButtonStyle::kIconAndCaption) << id;
    }
    // The ids next to the handled ones are tried as well: 32859 and 32861 on either side of 32860,
    // the gap at 32915 and 32916, and 32923 just past the end. A check by range that is too wide
    // would fail here.
    for (unsigned id : {32915u, 32916u, 32923u, 32859u, 32861u, 197u}) {
        EXPECT_FALSE(theme::OnCreateControl(id).handled) << id;
    }
}

TEST(SkinPalette, ReadsItsOwnFormatAndRefusesTheRest) {
    // The twelve colours a palette needs, here without spaces and with plain "\n" line ends.
    const std::string full =
        "Face=#010203\nText=#000000\nCaption=#000000\nCaptionText=#000000\n"
        "Highlight=#000000\nHighlightText=#000000\nMenu=#000000\nMenuText=#000000\n"
        "Border=#000000\nPage=#000000\nPageText=#000000\nLink=#A0b0C0\n";
    ASSERT_TRUE(ParseSkinPalette(full, "").has_value());
    EXPECT_EQ(SkinColourText(ParseSkinPalette(full, "")->Face), "#010203");
    // Hexadecimal digits are read in either case and written back in lower case: "#A0b0C0" becomes
    // "#a0b0c0".
    EXPECT_EQ(SkinColourText(ParseSkinPalette(full, "")->Link), "#a0b0c0");
    // Sections are found without case; the lines before them are the file's own set.
    EXPECT_TRUE(ParseSkinPalette("[Other]\n" + full, "other").has_value());
    // With the header in front, no line belongs to the file's own set. Neither an empty nor an
    // unknown section name falls back to a section that exists.
    EXPECT_FALSE(ParseSkinPalette("[Other]\n" + full, "").has_value());
    EXPECT_FALSE(ParseSkinPalette("[Other]\n" + full, "Missing").has_value());
    // An empty section does not borrow the colours that stand before it.
    EXPECT_FALSE(ParseSkinPalette(full + "[Other]\n", "Other").has_value());

    // Apart from the first, each text begins with a complete set, so one bad line is enough to
    // refuse the whole file. The first is cut at "Link", the last name, which leaves eleven
    // colours. The zero byte needs its length of 1, or the added string would be empty.
    const std::vector<std::string> broken = {
        full.substr(0, full.find("Link")),  // a colour missing
        full + "Face=#01020\n",             // too short
        full + "Face=#01020g\n",            // not hexadecimal
        full + "Face=010203\n",             // no "#"
        full + "just words\n",              // not a "Name = value" line
        full + "[Unclosed\n",
        full + std::string("\0", 1),  // a binary
    };
    for (const std::string& text : broken) {
        EXPECT_FALSE(ParseSkinPalette(text, "").has_value()) << text;
    }
    // A file that cannot be opened gives the same empty result as one that is no skin, so callers
    // have one failure to handle.
    EXPECT_FALSE(LoadSkinPalette("/nonexistent/skin", "").has_value());
}

}  // namespace
