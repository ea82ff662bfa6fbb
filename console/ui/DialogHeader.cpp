/*
 * Draws a band with a title, a description and an icon at the top of a dialog. The setters only
 * store their values until AttachToDialog creates the window; from then on they also ask for a
 * repaint. AttachToDialog settles the final height, which ShiftDialogControls then uses, so the
 * two are called in that order. OnPaint takes all positions from m_layout and leaves wrapping and
 * shortening of the texts to DrawText.
 */
#include "console/ui/DialogHeader.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <vector>

namespace console::ui {

namespace {

// A system size, or the usual value where the desktop does not tell.
int Metric(wxSystemMetric metric, int fallback) {
    // GetMetric gives -1 for a size the platform does not know, so anything not above zero takes
    // the fallback.
    const int value = wxSystemSettings::GetMetric(metric);
    return value > 0 ? value : fallback;
}

wxFont BandFont(int pixelHeight, bool bold) {
    // The height is in pixels, not points; a width of 0 leaves the width to the font.
    wxFontInfo info(wxSize(0, pixelHeight));
    info.FaceName("Tahoma");
    if (bold) {
        info.Bold();
    }
    return wxFont(info);
}

int TextAlignment(HeaderAlignment alignment) {
    switch (alignment) {
        case HeaderAlignment::kCentre:
            return wxALIGN_CENTRE_HORIZONTAL;
        case HeaderAlignment::kRight:
            return wxALIGN_RIGHT;
        default:
            return wxALIGN_LEFT;
    }
}

}  // namespace

CDialogHeader::CDialogHeader() {
    m_layout.iconWidth = Metric(wxSYS_ICON_X, 32);
    m_layout.iconHeight = Metric(wxSYS_ICON_Y, 32);
    m_layout.edgeWidth = Metric(wxSYS_EDGE_X, 2);
    m_layout.edgeHeight = Metric(wxSYS_EDGE_Y, 2);
}

void CDialogHeader::SetTitle(const std::string& title) {
    m_strTitle = title;
    Repaint();
}

void CDialogHeader::SetDescription(const std::string& description) {
    m_strDescription = description;
    Repaint();
}

void CDialogHeader::SetIcon(const wxBitmap& icon) {
    m_icon = icon;
    Repaint();
}

void CDialogHeader::SetHeaderHeight(int height) {
    m_nHeaderHeight = m_layout.HeaderHeight(height);
    Repaint();
}

void CDialogHeader::SetCustomFonts(const wxFont& title, const wxFont& description) {
    m_titleFont = title;
    m_descriptionFont = description;
    // Keeps OnPaint from replacing these fonts with the band's own.
    m_bCustomFonts = true;
    Repaint();
}

void CDialogHeader::Repaint() {
    // The constructor makes no native window, so before AttachToDialog there is nothing to
    // refresh.
    if (GetHandle() != nullptr) {
        Refresh();
    }
}

bool CDialogHeader::AttachToDialog(wxWindow* dialog) {
    if (dialog == nullptr || dialog->GetHandle() == nullptr) {
        return false;
    }
    // Passes the current height, 45 unless it was set, through the layout, so that the growth of
    // the dialog, the band and the later shift use the same number. If it settles on 60, a dialog
    // 200 high becomes 260.
    SetHeaderHeight(m_nHeaderHeight);
    const wxSize size = dialog->GetSize();
    dialog->SetSize(size.x, size.y + m_nHeaderHeight);
    // Drawn on in full at every paint: no background of its own.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!Create(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                wxBORDER_SIMPLE | wxTAB_TRAVERSAL)) {
        return false;
    }
    // With the flag, -1 is a real coordinate, which puts the band's top and left border just
    // outside the dialog's client area; without it wx would take -1 as "leave unchanged".
    SetSize(-1, -1, size.x, m_nHeaderHeight, wxSIZE_ALLOW_MINUS_ONE);
    Bind(wxEVT_PAINT, &CDialogHeader::OnPaint, this);
    return true;
}

// Each call moves the controls again, so it belongs once after AttachToDialog.
void CDialogHeader::ShiftDialogControls(wxWindow* dialog) {
    if (dialog == nullptr) {
        return;
    }
    for (wxWindow* child : dialog->GetChildren()) {
        // The band itself stays at the top, and child windows that are top-level are not placed
        // relative to the dialog's client area.
        if (child != this && !child->IsTopLevel()) {
            child->Move(child->GetPosition() + wxPoint(0, m_nHeaderHeight));
        }
    }
}

void CDialogHeader::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize client = GetClientSize();
    const HeaderRect area{0, 0, client.x, client.y};
    // The band's own fonts are made anew at each paint from the heights in the layout.
    if (!m_bCustomFonts) {
        m_descriptionFont = BandFont(m_layout.descriptionFontHeight, false);
        m_titleFont = BandFont(m_layout.titleFontHeight, true);
    }
    // The 3-D frame: light top and left, shadow bottom and right.
    const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    dc.SetPen(wxPen(light));
    dc.DrawLine(0, 0, client.x, 0);
    dc.DrawLine(0, 0, 0, client.y);
    dc.SetPen(wxPen(shadow));
    dc.DrawLine(0, client.y - 1, client.x, client.y - 1);
    dc.DrawLine(client.x - 1, 0, client.x - 1, client.y);
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(background));
    dc.DrawRectangle(0, 0, client.x, client.y - m_layout.edgeWidth);

    if (m_icon.IsOk()) {
        const HeaderPoint at = m_layout.IconPosition(area);
        dc.DrawBitmap(m_icon, at.x, at.y, true);
    }
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    dc.SetFont(m_titleFont);
    DrawText(dc, m_strTitle, m_layout.TitleRect(area));
    dc.SetFont(m_descriptionFont);
    DrawText(dc, m_strDescription, m_layout.DescriptionRect(area));
}

// Word-wrapped lines inside the rectangle; the last line that fits ends with an ellipsis when
// text is left over.
void CDialogHeader::DrawText(wxDC& dc, const std::string& text, const HeaderRect& rect) {
    const int width = rect.right - rect.left;
    if (text.empty() || width <= 0) {
        return;
    }
    std::vector<wxString> lines;
    wxString line;
    // The '\0' turns off wxSplit's escape character, so a backslash in the text is kept as it is.
    for (const wxString& word : wxSplit(wxString::FromUTF8(text), ' ', '\0')) {
        const wxString longer = line.empty() ? word : line + " " + word;
        // A line is closed only when it already holds a word, so a single word wider than the band
        // gets its own line and is shortened when drawn.
        if (!line.empty() && dc.GetTextExtent(longer).x > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    lines.push_back(line);
    const int lineHeight = dc.GetCharHeight();
    // At least one line is drawn, even in a rectangle lower than a line, and the inner max avoids
    // a division by zero. A rectangle 40 high with lines of 15 has room for 2.
    const int room = std::max(1, (rect.bottom - rect.top) / std::max(1, lineHeight));
    if (static_cast<int>(lines.size()) > room) {
        lines.resize(room);
        lines.back() += wxString(L" \u2026");
    }
    int y = rect.top;
    for (const wxString& each : lines) {
        // Also shortens a last line that the added ellipsis has made too wide.
        const wxString shown = wxControl::Ellipsize(each, dc, wxELLIPSIZE_END, width);
        dc.DrawLabel(shown, wxRect(rect.left, y, width, lineHeight),
                     TextAlignment(m_layout.alignment) | wxALIGN_TOP);
        y += lineHeight;
    }
}

}  // namespace console::ui
