/*
 * Builds property grid rows for whole numbers, file paths and text with a picture. A file row
 * hands its filter to one replaceable chooser shared by the whole program, and passes the chosen
 * path back to the grid as the new value. The number row replaces the usual parsing with a more
 * lenient one.
 */
#include "console/ui/SettingsItems.h"

#include <wx/filedlg.h>
#include <wx/propgrid/propgrid.h>

#include "console/workspace/PropertyGridOptions.h"

namespace console::ui {

namespace {

std::optional<std::string> DesktopFileDialog(wxWindow* parent, const FileBoxDialog& dialog) {
    wxFileDialog chooser(parent, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString,
                         wxString::FromUTF8(WildcardOf(dialog.filter)),
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK) {
        return std::nullopt;
    }
    return chooser.GetPath().ToStdString(wxConvUTF8);
}

// The one chooser for all file rows, made on first use and returned by reference so that
// SetFileChooser can replace it in place.
FileChooser& Chooser() {
    static FileChooser chooser = DesktopFileDialog;
    return chooser;
}

}  // namespace

// An empty function brings the desktop's dialog back, so the stored chooser can always be called.
void SetFileChooser(FileChooser chooser) {
    Chooser() = chooser ? std::move(chooser) : FileChooser(DesktopFileDialog);
}

std::string WildcardOf(const std::string& filter) {
    std::string wildcard = filter;
    // Every bar at the end is removed, not just two: "a|b||" becomes "a|b", and a filter of bars
    // alone becomes empty.
    while (!wildcard.empty() && wildcard.back() == '|') {
        wildcard.pop_back();
    }
    return wildcard;
}

CCustomItemSpin::CCustomItemSpin(const std::string& caption, long value)
    : wxIntProperty(wxString::FromUTF8(caption), wxPG_LABEL, value) {
    // The spin editor is one of the grid's additional editors.
    wxPropertyGrid::RegisterAdditionalEditors();
    SetEditor(wxPGEditor_SpinCtrl);
    SetAttribute(wxPG_ATTR_MIN, kMinimum);
    // With wrapping off, stepping down from 0 stays at 0.
    SetAttribute(wxPG_ATTR_SPINCTRL_WRAP, false);
}

bool CCustomItemSpin::StringToValue(wxVariant& variant, const wxString& text, int argFlags) const {
    if (text.Strip(wxString::both).empty()) {
        return wxIntProperty::StringToValue(variant, text, argFlags);
    }
    const long number = workspace::LeadingInteger(text.ToStdString(wxConvUTF8));
    // False tells the grid that nothing changed. If the row holds 15 and the agent types "15abc",
    // the number is still 15 and no change is reported.
    if (!variant.IsNull() && variant.GetType() == "long" && variant.GetLong() == number) {
        return false;
    }
    variant = number;
    return true;
}

CCustomItemFileBoxBase::CCustomItemFileBoxBase(const std::string& caption, const std::string& value,
                                               FileBoxDialog dialog)
    : wxFileProperty(wxString::FromUTF8(caption), wxPG_LABEL, wxString::FromUTF8(value)),
      m_dialog(std::move(dialog)) {
    SetAttribute(wxPG_FILE_WILDCARD, wxString::FromUTF8(WildcardOf(m_dialog.filter)));
    SetAttribute(wxPG_FILE_SHOW_FULL_PATH, true);
}

bool CCustomItemFileBoxBase::DisplayEditorDialog(wxPropertyGrid* grid, wxVariant& value) {
    // On cancel the value is left untouched and false is returned. Only a chosen path returns
    // true, which lets the grid go on with its value change.
    const std::optional<std::string> chosen = Chooser()(grid, m_dialog);
    if (!chosen) {
        return false;
    }
    value = wxString::FromUTF8(*chosen);
    grid->Refresh();
    return true;
}

CCustomItemFileBox::CCustomItemFileBox(const std::string& caption, const std::string& value)
    : CCustomItemFileBoxBase(caption, value,
                             {"Wav files (*.wav)|*.wav|All Files (*.*)|*.*||", "wav", "*.wav"}) {}

CCustomItemFileBoxSkin::CCustomItemFileBoxSkin(const std::string& caption, const std::string& value)
    : CCustomItemFileBoxBase(
          caption, value,
          {"Skin files (*.msstyles)|*.msstyles|All Files (*.*)|*.*||", "msstyles", "*.msstyles"}) {}

CCustomItemIcon::CCustomItemIcon(const std::string& caption, const std::string& value,
                                 const wxBitmap& icon)
    : wxStringProperty(wxString::FromUTF8(caption), wxPG_LABEL, wxString::FromUTF8(value)),
      m_icon(icon) {}

wxSize CCustomItemIcon::OnMeasureImage(int) const {
    // No picture: the grid's text starts at the cell's edge.
    return m_icon.IsOk() ? wxSize(m_icon.GetWidth(), m_icon.GetHeight()) : wxSize(0, 0);
}

void CCustomItemIcon::OnCustomPaint(wxDC& dc, const wxRect& rect, wxPGPaintData&) {
    if (m_icon.IsOk()) {
        // The picture is centred by height: one 16 pixels high in a row of 20 starts 2 pixels
        // down.
        dc.DrawBitmap(m_icon, rect.x, rect.y + (rect.height - m_icon.GetHeight()) / 2, true);
    }
}

}  // namespace console::ui
