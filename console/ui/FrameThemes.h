#pragma once

// The main frame's skin framework on GTK: a theme's palette colours the native widgets through a
// style provider of the screen (menu bar, menus, windows), the frame's own drawn parts (the
// panes' captions, sashes, the status bar, the panes' lists) through the toolkit's colours, and
// the console's own web pages through a user style sheet of the browser pane. "None" removes
// all of it: the desktop's look. The paint style of the colour scheme picks the captions'
// gradient (0 flat, 1 vertical, 2 horizontal). The window's title bar and frame are the window
// manager's, so "SkinTitleBar" is kept but changes nothing here.
//
// It also carries the frame's theme commands (197 to 203), the customise command (35001) and the
// mail commands of tool bar 266 (32914 to 32923, enabled, doing nothing).

#include <wx/aui/aui.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/webview.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/MainFrameThemes.h"
#include "console/core/SkinPalette.h"

class CSettings;

namespace console::ui {

class CFrameThemes : public IThemeHost {
public:
    struct Windows {
        wxFrame* frame = nullptr;
        wxAuiManager* manager = nullptr;
        // The panes' own windows (lists); coloured with the page colours.
        std::vector<wxWindow*> panes;
        // The browser pane; null when it could not be made.
        wxWebView* page = nullptr;
        std::function<void()> removeStatusBarPanes;
        std::function<void(const std::string&)> message;
    };

    CFrameThemes(CSettings& settings, Windows windows);
    ~CFrameThemes() override;
    CFrameThemes(const CFrameThemes&) = delete;
    CFrameThemes& operator=(const CFrameThemes&) = delete;

    CMainFrameThemes& Logic() { return *m_logic; }

    // The entries "Theme" (197 to 203) and "Toolbars/&Customize..." of the "View" menu.
    static void AppendViewMenus(wxMenu* view);
    // Runs a command of these ids; false for another id.
    bool OnCommand(unsigned id);
    // The tick of a theme entry; none for another id.
    std::optional<bool> IsChecked(unsigned id) const;
    // The test control's "page-colours": the browser page's computed colours go to the log.
    void LogPageColours();

    // IThemeHost.
    bool LoadSkin(const std::string& path, const std::string& section) override;
    void ResetSkin() override;
    void SkinFrame(bool withTitleBar) override;
    void SetColourScheme(int scheme, int paintStyle) override;
    void RemoveStatusBarPanes() override;
    void ShowMessage(const std::string& text) override;

private:
    void Apply(const std::optional<SkinPalette>& palette);
    void ApplyDockArt();
    void ColourWindow(wxWindow* window, const wxColour& background, const wxColour& text);
    void SetToolkitCss(const std::string& css);
    void SetPageCss(const std::string& css);
    void Redraw();

    CSettings& m_settings;
    Windows m_windows;
    std::optional<SkinPalette> m_palette;
    int m_nPaintStyle = 2;
    void* m_pProvider = nullptr;
    std::unique_ptr<CMainFrameThemes> m_logic;
};

}  // namespace console::ui
