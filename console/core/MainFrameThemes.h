#pragma once

// The main frame's themes: the seven "View/Theme" commands, how a theme is applied and where it
// falls back, the colour refresh that follows, and the frame's command-bar hooks that decide
// nothing but ids and styles. The skins themselves are the host's (IThemeHost); here are only
// the file names, the order of attempts and the settings "Skin", "SkinFile", "SkinTitleBar" and
// "Theme" (the colour scheme).

#include <optional>
#include <string>

class CSettings;

namespace console {

// The frame's side of a theme: the skin framework and the frame's windows.
class IThemeHost {
public:
    virtual ~IThemeHost() = default;
    // Loads the skin file with the section (empty: none); false when it cannot be loaded, and
    // the frame then shows the system's look.
    virtual bool LoadSkin(const std::string& path, const std::string& section) = 0;
    // Back to the system's look (no skin).
    virtual void ResetSkin() = 0;
    // Whether the window frame and title bar are skinned along with the window.
    virtual void SkinFrame(bool withTitleBar) = 0;
    // Applies the colour scheme and its paint style to the bars, then redraws and lays out the
    // frame and its panes again.
    virtual void SetColourScheme(int scheme, int paintStyle) = 0;
    // Takes the status-bar panes 111 and 127 (the web-site and status buttons) away; a missing
    // one is skipped.
    virtual void RemoveStatusBarPanes() = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

namespace theme {

enum : int {
    kNone = 197,
    kBlue = 198,
    kGreen = 199,
    kSilver = 200,
    kBlueGlass = 201,
    kBlack = 202,
    kCustom = 203,
};

// "View/Toolbars/Customize...".
constexpr unsigned kCustomize = 35001;
// The mail commands of tool bar 266: enabled, and they do nothing.
constexpr unsigned kMailFirst = 32914;
constexpr unsigned kMailLast = 32923;
// The shortcut-bar items that get a client window on their first selection.
constexpr int kShortcutOptions = 4000;
constexpr int kShortcutProperties = 4001;

struct ThemeEntry {
    int id;
    const char* menuText;
    // In the program folder; empty for None and Custom.
    const char* file;
    // Empty: none.
    const char* section;
};

constexpr ThemeEntry kThemes[] = {
    {kNone, "None", "", ""},
    {kBlue, "Blue", "WinXP.Luna.cjstyles", "NormalBlue.INI"},
    {kGreen, "Green", "WinXP.Luna.cjstyles", "NormalHomeStead.INI"},
    {kSilver, "Silver", "WinXP.Luna.cjstyles", "NormalMetallic.INI"},
    {kBlueGlass, "Blue Glass", "WinXP.Royale.cjstyles", ""},
    {kBlack, "Black", "zune.msstyles", ""},
    {kCustom, "Custom", "", ""},
};

inline bool IsThemeCommand(unsigned id) {
    return id >= static_cast<unsigned>(kNone) && id <= static_cast<unsigned>(kCustom);
}

// The entry of the id; none for another id.
std::optional<ThemeEntry> FindTheme(int id);

// Scheme 0 or 3: style 0; 1: style 1; every other value: style 2.
int PaintStyleForScheme(int scheme);

extern const char kNoSkinFileText[];

// What the control-creation hook makes of a command-bar control.
enum class ControlKind { kDefault, kButton, kSplitButtonPopup };
enum class ButtonStyle { kDefault, kIconAndCaption };
struct CreateControl {
    bool handled = false;
    ControlKind kind = ControlKind::kDefault;
    ButtonStyle style = ButtonStyle::kDefault;
};
// 32914 becomes a split button with a popup showing icon and caption; 32860 and 32917 to 32922
// show icon and caption; every other id is not handled (the default control).
CreateControl OnCreateControl(unsigned id);

}  // namespace theme

class CMainFrameThemes {
public:
    // Reads the colour scheme from "Theme" (default 2); the destructor writes it back.
    CMainFrameThemes(CSettings& settings, IThemeHost& host, std::string programFolder);
    ~CMainFrameThemes();
    CMainFrameThemes(const CMainFrameThemes&) = delete;
    CMainFrameThemes& operator=(const CMainFrameThemes&) = delete;

    // The frame's creation: the theme of "Skin" (default 201), then the colours.
    void OnFrameCreate();
    // The command of ids 197 to 203.
    void OnTheme(int id);
    // Whether the entry of the id carries the tick.
    bool OnUpdateTheme(int id) const { return id == m_nSkin; }
    void ApplyTheme(int id);
    void RefreshFrameColours(int scheme);

    int GetCurrentTheme() const { return m_nSkin; }
    int GetColourScheme() const { return m_nColourScheme; }
    bool IsThemeApplied() const { return m_bThemeApplied; }

private:
    // "Skin" = 201 written, then read back (default 201).
    int FallBackToDefault();

    CSettings& m_settings;
    IThemeHost& m_host;
    std::string m_programFolder;
    int m_nSkin = 1;
    int m_nColourScheme = 2;
    bool m_bThemeApplied = false;
};

}  // namespace console
