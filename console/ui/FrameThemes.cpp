/*
 * Applies a colour skin to the main frame, its panes, the docking captions, the GTK widgets and
 * the embedded web page, and handles the view menu's theme and customize commands. LoadSkin and
 * ResetSkin both end in Apply, which stores the palette and then recolours each part, with no
 * palette meaning the desktop's look. The palette and paint style are kept as members because the
 * docking art is rebuilt from both whenever either changes. Theme choices themselves are left to
 * m_logic, which is handed this object.
 */
#include "console/ui/FrameThemes.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <wx/statusbr.h>

#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/ui/CustomizeDialog.h"
#include "console/ui/ModalHost.h"
#include "console/ui/WebBrowserWithEvents.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

wxColour ToWx(const SkinColour& colour) {
    return wxColour(colour.red, colour.green, colour.blue);
}

// The captions' gradient of a paint style.
int GradientOfStyle(int paintStyle) {
    // Styles other than 0 and 1, including unknown ones, get the horizontal gradient.
    switch (paintStyle) {
        case 0:
            return wxAUI_GRADIENT_NONE;
        case 1:
            return wxAUI_GRADIENT_VERTICAL;
        default:
            return wxAUI_GRADIENT_HORIZONTAL;
    }
}

// Runs later from the main loop, once the script has ended. It uses no CFrameThemes object, so it
// does not matter whether one still exists by then.
void OnPageColours(GObject* source, GAsyncResult* result, gpointer) {
    const std::string text = FinishedScriptText(source, result).value_or("unknown");
    Trace("Page colours " + text);
}

}  // namespace

CFrameThemes::CFrameThemes(CSettings& settings, Windows windows)
    : m_settings(settings), m_windows(std::move(windows)) {
    // Created in the body, when the members it could reach through *this are already initialized.
    m_logic = std::make_unique<CMainFrameThemes>(settings, *this, GetProgramFolder());
}

// The logic goes first, while the object it was handed is still whole. The style provider belongs
// to the whole screen and would go on colouring widgets after this object, so it is taken off
// explicitly.
CFrameThemes::~CFrameThemes() {
    m_logic.reset();
    SetToolkitCss("");
}

// The theme entries are check items whose state comes from IsChecked. Both submenus belong to the
// view menu once appended.
void CFrameThemes::AppendViewMenus(wxMenu* view) {
    auto* themes = new wxMenu;
    for (const theme::ThemeEntry& entry : theme::kThemes) {
        themes->AppendCheckItem(entry.id, wxString::FromUTF8(entry.menuText));
    }
    view->AppendSubMenu(themes, "&Theme");
    auto* toolbars = new wxMenu;
    toolbars->Append(static_cast<int>(theme::kCustomize), "&Customize...");
    view->AppendSubMenu(toolbars, "&Toolbars");
}

// Returns whether the command was handled here, not whether it changed anything: Customize without
// a menu bar still returns true.
bool CFrameThemes::OnCommand(unsigned id) {
    if (theme::IsThemeCommand(id)) {
        m_logic->OnTheme(static_cast<int>(id));
        Trace("Theme " + std::to_string(m_logic->GetCurrentTheme()));
        return true;
    }
    if (id == theme::kCustomize) {
        wxMenuBar* menus = m_windows.frame->GetMenuBar();
        if (menus == nullptr) {
            return true;
        }
        CCustomizeDialog sheet(m_windows.frame, *menus);
        Trace("Customize shown " + std::to_string(sheet.GetPages()->GetPageCount()) + " pages");
        ModalHost().ShowModal(sheet);
        return true;
    }
    // The mail commands stay enabled and do nothing.
    return id >= theme::kMailFirst && id <= theme::kMailLast;
}

// An empty result means the command is not a theme at all, as opposed to false for a theme that is
// not the current one.
std::optional<bool> CFrameThemes::IsChecked(unsigned id) const {
    if (!theme::IsThemeCommand(id)) {
        return std::nullopt;
    }
    return m_logic->OnUpdateTheme(static_cast<int>(id));
}

// The result tells whether the palette loaded. The look changes in either case, since a failed
// load goes through Apply without a palette.
bool CFrameThemes::LoadSkin(const std::string& path, const std::string& section) {
    const std::optional<SkinPalette> palette = LoadSkinPalette(path, section);
    // A skin that does not load leaves the desktop's look, not half of the previous skin.
    Apply(palette);
    Trace((palette ? "Skin loaded " : "Skin failed ") + path + " [" + section + "]");
    return palette.has_value();
}

void CFrameThemes::ResetSkin() {
    Apply(std::nullopt);
    Trace("Skin reset");
}

void CFrameThemes::SkinFrame(bool withTitleBar) {
    // The title bar and frame are drawn by the window manager.
    Trace(std::string("Frame skinned ") + (withTitleBar ? "with" : "without") + " title bar");
}

// Only the paint style affects the drawing; the scheme number is just traced. The style is stored
// because a later skin change builds the docking art again and needs it.
void CFrameThemes::SetColourScheme(int scheme, int paintStyle) {
    m_nPaintStyle = paintStyle;
    ApplyDockArt();
    Redraw();
    Trace("Colour scheme " + std::to_string(scheme) + " style " + std::to_string(paintStyle));
}

void CFrameThemes::RemoveStatusBarPanes() {
    if (m_windows.removeStatusBarPanes) {
        m_windows.removeStatusBarPanes();
    }
}

void CFrameThemes::ShowMessage(const std::string& text) {
    if (m_windows.message) {
        m_windows.message(text);
    }
}

// Works in both directions: with a palette it colours the parts, without one it passes
// wxNullColour and empty style sheets, which undo an earlier skin. m_palette has to be set first
// because ApplyDockArt reads it.
void CFrameThemes::Apply(const std::optional<SkinPalette>& palette) {
    m_palette = palette;
    SetToolkitCss(palette ? SkinToolkitCss(*palette) : std::string());
    SetPageCss(palette ? SkinPageCss(*palette) : std::string());
    const wxColour page = palette ? ToWx(palette->Page) : wxNullColour;
    const wxColour pageText = palette ? ToWx(palette->PageText) : wxNullColour;
    // The lists pass the colours to their rows; their headers keep the desktop's look.
    for (wxWindow* pane : m_windows.panes) {
        ColourWindow(pane, page, pageText);
    }
    if (wxStatusBar* status = m_windows.frame->GetStatusBar()) {
        ColourWindow(status, palette ? ToWx(palette->Face) : wxNullColour,
                     palette ? ToWx(palette->Text) : wxNullColour);
    }
    m_windows.frame->SetBackgroundColour(palette ? ToWx(palette->Face) : wxNullColour);
    ApplyDockArt();
    Redraw();
}

// Starts from a new provider each time, so no colour of the previous skin can remain. The manager
// owns the provider and deletes the one it replaces, so a pointer to the old art must not be kept
// across this call.
void CFrameThemes::ApplyDockArt() {
    if (m_windows.manager == nullptr) {
        return;
    }
    // A fresh art provider: the desktop's colours, then the palette's over them.
    m_windows.manager->SetArtProvider(new wxAuiDefaultDockArt);
    wxAuiDockArt* art = m_windows.manager->GetArtProvider();
    // Set before the palette test, so the paint style also counts when no skin is loaded.
    art->SetMetric(wxAUI_DOCKART_GRADIENT_TYPE, GradientOfStyle(m_nPaintStyle));
    if (!m_palette) {
        return;
    }
    const SkinPalette& p = *m_palette;
    art->SetColour(wxAUI_DOCKART_BACKGROUND_COLOUR, ToWx(p.Face));
    art->SetColour(wxAUI_DOCKART_SASH_COLOUR, ToWx(p.Face));
    art->SetColour(wxAUI_DOCKART_BORDER_COLOUR, ToWx(p.Border));
    art->SetColour(wxAUI_DOCKART_GRIPPER_COLOUR, ToWx(p.Border));
    art->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_COLOUR, ToWx(p.Caption));
    art->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_GRADIENT_COLOUR, ToWx(p.Highlight));
    art->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_TEXT_COLOUR, ToWx(p.CaptionText));
    art->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_COLOUR, ToWx(p.Caption));
    art->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_GRADIENT_COLOUR, ToWx(p.Highlight));
    art->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_TEXT_COLOUR, ToWx(p.CaptionText));
}

void CFrameThemes::ColourWindow(wxWindow* window, const wxColour& background,
                                const wxColour& text) {
    // The web view is left out because its colours come from the style sheet that SetPageCss
    // installs.
    if (window == nullptr || window == m_windows.page) {
        return;
    }
    window->SetBackgroundColour(background);
    window->SetForegroundColour(text);
}

// Replaces the screen-wide GTK style. The old provider is removed before the new text is parsed,
// so an empty or refused style leaves the widgets with the desktop theme and m_pProvider null.
void CFrameThemes::SetToolkitCss(const std::string& css) {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) {
        return;
    }
    if (m_pProvider != nullptr) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_pProvider));
        g_object_unref(m_pProvider);
        m_pProvider = nullptr;
    }
    if (css.empty()) {
        return;
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* error = nullptr;
    // The length of -1 tells GTK that the text ends at its null character.
    if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error)) {
        Trace(std::string("Skin style refused ") + (error != nullptr ? error->message : ""));
        if (error != nullptr) {
            g_error_free(error);
        }
        g_object_unref(provider);
        return;
    }
    // Application priority ranks above the desktop theme and below the user's own GTK style file.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen takes a reference of its own; the one from gtk_css_provider_new is kept here and
    // released when the provider is replaced or removed.
    m_pProvider = provider;
}

void CFrameThemes::SetPageCss(const std::string& css) {
    if (m_windows.page == nullptr) {
        return;
    }
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(
        WEBKIT_WEB_VIEW(m_windows.page->GetNativeBackend()));
    // Sheets add up in the content manager, so the old skin's must go before a new one is added.
    // This clears any other user sheet on the view as well.
    webkit_user_content_manager_remove_all_style_sheets(manager);
    if (css.empty()) {
        return;
    }
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    // The manager holds its own reference to the sheet, so the one from its creation is given
    // back.
    webkit_user_style_sheet_unref(sheet);
}

// The manager's Update comes first because new docking art takes effect only then. The size event
// has the frame lay out its bars and panes again, and the refreshes repaint areas whose size did
// not change.
void CFrameThemes::Redraw() {
    wxFrame* frame = m_windows.frame;
    if (m_windows.manager != nullptr) {
        m_windows.manager->Update();
    }
    frame->Layout();
    frame->SendSizeEvent();
    frame->Refresh(true);
    for (wxWindow* pane : m_windows.panes) {
        pane->Refresh(true);
    }
}

// Only starts the query; the colours are traced later by OnPageColours.
void CFrameThemes::LogPageColours() {
    if (m_windows.page == nullptr) {
        Trace("Page colours none");
        return;
    }
    // Yields one line of computed colours, background first, such as "rgb(255, 255, 255) / rgb(0,
    // 0, 0)" for black text on white.
    static const char kScript[] =
        "(function(){var s=getComputedStyle(document.body);"
        "return s.backgroundColor+' / '+s.color;})()";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_windows.page->GetNativeBackend()),
                                        kScript, -1, nullptr, nullptr, nullptr, &OnPageColours,
                                        nullptr);
}

}  // namespace console::ui
