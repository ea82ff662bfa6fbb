#pragma once

// The settings dialog's own rows on the property grid: a number with a spin button (the
// away-when-idle minutes) and two file choosers, one for sound files and one for skin files.
// Every change goes through the grid's value-change path, so the grid tells its owner.

#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>

#include <functional>
#include <optional>
#include <string>

namespace console::ui {

// A whole number that a spin button steps by one. It has no upper bound (an agent may want to be
// idle for two hours before going away) but stays at 0 or above: a negative number of minutes
// would set the agent away at once.
class CCustomItemSpin : public wxIntProperty {
public:
    static constexpr int kMinimum = 0;
    explicit CCustomItemSpin(const std::string& caption, long value = 0);

protected:
    // Any typed text counts by the number at its start ("15abc" is 15, "abc" is 0); an emptied
    // row holds no value.
    bool StringToValue(wxVariant& variant, const wxString& text, int argFlags = 0) const override;
};

// What the "..." button of a file row asks: the open dialog's filter (the "a|b||" form of the
// settings' tables), default extension and initial file name.
struct FileBoxDialog {
    std::string filter;
    std::string defaultExtension;
    std::string initialName;
};

// The "..." button's dialog: the chosen path, or nothing when the agent cancels. Tests put their
// own chooser in place of the desktop's file dialog.
using FileChooser =
    std::function<std::optional<std::string>(wxWindow* parent, const FileBoxDialog& dialog)>;
void SetFileChooser(FileChooser chooser);
// The toolkit's form of a filter: the pairs without the closing "||".
std::string WildcardOf(const std::string& filter);

class CCustomItemFileBoxBase : public wxFileProperty {
public:
    CCustomItemFileBoxBase(const std::string& caption, const std::string& value,
                           FileBoxDialog dialog);
    const FileBoxDialog& GetDialog() const { return m_dialog; }

protected:
    bool DisplayEditorDialog(wxPropertyGrid* grid, wxVariant& value) override;

private:
    FileBoxDialog m_dialog;
};

// Sound files (.wav).
class CCustomItemFileBox : public CCustomItemFileBoxBase {
public:
    CCustomItemFileBox(const std::string& caption, const std::string& value);
};

// Skin files (.msstyles).
class CCustomItemFileBoxSkin : public CCustomItemFileBoxBase {
public:
    CCustomItemFileBoxSkin(const std::string& caption, const std::string& value);
};

// A row that shows a picture before its text. The row owns the picture. No dialog of the console
// makes one today; it is kept for the settings that want a picture.
class CCustomItemIcon : public wxStringProperty {
public:
    CCustomItemIcon(const std::string& caption, const std::string& value, const wxBitmap& icon);
    bool HasIcon() const { return m_icon.IsOk(); }

    wxSize OnMeasureImage(int item) const override;
    void OnCustomPaint(wxDC& dc, const wxRect& rect, wxPGPaintData& paintData) override;

private:
    wxBitmap m_icon;
};

}  // namespace console::ui
