#pragma once

#include <wx/dialog.h>

namespace console::ui {

// Ends the dialog with the code: its modal loop when it runs one, else it only hides (a dialog
// that a test drives without a loop).
inline void FinishDialog(wxDialog& dialog, int code) {
    if (dialog.IsModal()) {
        dialog.EndModal(code);
        return;
    }
    dialog.SetReturnCode(code);
    dialog.Hide();
}

}  // namespace console::ui
