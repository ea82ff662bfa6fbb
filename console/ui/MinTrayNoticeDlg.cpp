/*
 * Builds the tray notice from a picture drawn in memory, a wrapped text, a check box and an OK
 * button. The check box is read only when OK is pressed, and a ticked box is then recorded in the
 * settings.
 */
#include "console/ui/MinTrayNoticeDlg.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "console/core/Settings.h"
#include "console/ui/Pictures.h"

namespace console::ui {

namespace {

// The notice's picture (166): the tray corner of a task bar with the console's icon in it.
wxBitmap NoticePicture() {
    wxBitmap bitmap(96, 48, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(236, 240, 246)));
    dc.Clear();
    dc.SetPen(wxPen(wxColour(70, 80, 100)));
    dc.SetBrush(wxBrush(wxColour(40, 52, 72)));
    dc.DrawRectangle(0, 26, 96, 22);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText("12:00", 56, 29);
    const wxBitmap icon = Picture(PictureId::kConsole);
    if (icon.IsOk()) {
        dc.DrawBitmap(wxBitmap(icon.ConvertToImage().Scale(16, 16, wxIMAGE_QUALITY_HIGH)), 34, 29,
                      true);
    }
    // The bitmap is released from the drawing context before it is returned, since wx does not
    // allow general use of a bitmap still selected into one.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace

CMinTrayNoticeDlg::CMinTrayNoticeDlg(wxWindow* parent, CSettings& settings)
    : wxDialog(parent, wxID_ANY, "Quillmere"), m_settings(settings) {
    SetIcon(IconPicture(PictureId::kConsole));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, NoticePicture()), 0, wxALL, 10);
    auto* text = new wxStaticText(this, wxID_ANY, kText);
    // Wrapping comes before SetSizerAndFit, which sizes the dialog from the text's wrapped extent.
    text->Wrap(320);
    row->Add(text, 1, wxALL, 10);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(row, 1, wxEXPAND);
    m_pDontShow = new wxCheckBox(this, kCheckBoxId, "Click here to not see this message again");
    outer->Add(m_pDontShow, 0, wxLEFT | wxRIGHT, 10);
    outer->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(outer);
    Bind(wxEVT_BUTTON, &CMinTrayNoticeDlg::OnOK, this, wxID_OK);
}

void CMinTrayNoticeDlg::OnOK(wxCommandEvent&) {
    if (m_pDontShow->GetValue()) {
        // An unticked box leaves the setting as it was.
        m_settings.SetDontWarnMin();
    }
    // EndModal is valid only while a modal loop runs, so a notice opened with Show is hidden
    // instead and the object lives on.
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        Hide();
    }
}

}  // namespace console::ui
