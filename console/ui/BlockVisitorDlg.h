#pragma once

// "Block Visitor": what the selected visitor is to be blocked from. Enter chooses "Chatting";
// Escape and the close box cancel.

#include <wx/dialog.h>

#include <optional>

namespace console::ui {

class CBlockVisitorDlg : public wxDialog {
public:
    explicit CBlockVisitorDlg(wxWindow* parent);

    // -1 until a choice: 1 Chatting, 2 Visitor Monitoring.
    int GetBlockType() const { return m_nBlockType; }

private:
    void Choose(int type);

    int m_nBlockType = -1;
};

// Runs the dialog through the modal host: the choice, or none when it was cancelled.
std::optional<int> RunBlockVisitorDialog(wxWindow* parent);

}  // namespace console::ui
