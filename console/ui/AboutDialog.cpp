/*
 * Paints the picture, the name and the given text into one bitmap in memory, then shows it as a
 * single static picture above the OK button. Everything happens in the constructor, and the dialog
 * owns the controls it creates.
 */
#include "console/ui/AboutDialog.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "console/ui/Pictures.h"

namespace console::ui {

CAboutDialog::CAboutDialog(wxWindow* parent, const std::string& text)
    : wxDialog(parent, wxID_ANY, "About Quillmere") {
    wxBitmap picture(300, 190);
    {
        // The block ends the drawing context before the bitmap is used: a bitmap still selected
        // into one must not be handed to a control.
        wxMemoryDC dc(picture);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.DrawBitmap(Picture(PictureId::kConsole), 24, 24, true);
        dc.SetTextForeground(*wxBLACK);
        dc.SetFont(wxFontInfo(14).Bold());
        dc.DrawText("Quillmere", 70, 28);
        dc.SetFont(wxFontInfo(8).FaceName("Arial"));
        dc.DrawLabel(wxString::FromUTF8(text), wxRect(107, 122, 150, 50));
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticBitmap(this, wxID_ANY, picture));
    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();
    sizer->Add(ok, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(sizer);
    // Escape ends the box as its only button does.
    SetEscapeId(wxID_OK);
    ok->SetFocus();
    Centre();
}

}  // namespace console::ui
