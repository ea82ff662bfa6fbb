#pragma once

// The white band with a title, a description and an icon across the top of the console's
// dialogs. A dialog sets the three, attaches the band (the dialog grows by its height) and
// shifts its own controls below it.

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/window.h>

#include <string>

#include "console/core/DialogHeaderLayout.h"

namespace console::ui {

class CDialogHeader : public wxWindow {
public:
    CDialogHeader();

    void SetTitle(const std::string& title);
    void SetDescription(const std::string& description);
    void SetIcon(const wxBitmap& icon);
    // The larger of the height and what the icon and the two lines need.
    void SetHeaderHeight(int height);
    int GetHeaderHeight() const { return m_nHeaderHeight; }
    void SetAlignment(HeaderAlignment alignment) { m_layout.alignment = alignment; }
    // Fonts of the caller's instead of the band's own.
    void SetCustomFonts(const wxFont& title, const wxFont& description);
    const CDialogHeaderLayout& GetLayout() const { return m_layout; }

    // Grows the dialog by the band's height and creates the band across its top; false when the
    // dialog has no window yet.
    bool AttachToDialog(wxWindow* dialog);
    // Moves every other control of the dialog down by the band's height.
    void ShiftDialogControls(wxWindow* dialog);

private:
    void OnPaint(wxPaintEvent& event);
    void DrawText(wxDC& dc, const std::string& text, const HeaderRect& rect);
    void Repaint();

    CDialogHeaderLayout m_layout;
    std::string m_strTitle;
    std::string m_strDescription;
    wxBitmap m_icon;
    wxFont m_titleFont;
    wxFont m_descriptionFont;
    bool m_bCustomFonts = false;
    int m_nHeaderHeight = 45;
};

}  // namespace console::ui
