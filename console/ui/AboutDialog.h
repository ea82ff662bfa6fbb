#pragma once

// The About box: the console's picture, name and version text, and an OK button; Escape and
// Enter close it as OK does.

#include <wx/dialog.h>

#include <string>

namespace console::ui {

class CAboutDialog : public wxDialog {
public:
    CAboutDialog(wxWindow* parent, const std::string& text);
};

}  // namespace console::ui
