#pragma once

// How the windows run their modal dialogs: shown, waiting for the user, by default; the test
// hooks, installed at start when the environment asks for them, answer instead (a desktop without
// a user never closes one).

#include <wx/dialog.h>

namespace console::ui {

class IModalHost {
public:
    virtual ~IModalHost() = default;
    // The dialog's result.
    virtual int ShowModal(wxDialog& dialog) = 0;
};

// The one installed; the real one unless another was installed.
IModalHost& ModalHost();
void SetModalHost(IModalHost* host);

}  // namespace console::ui
