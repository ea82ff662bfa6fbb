#pragma once

// The quick-text pane's two dialogs: a phrase (title, text, hot key, shared) and a category
// (its name), with the hot-key field they need, which keeps the stored form of a hot key (a
// Windows virtual-key code in the low byte, the modifiers 1 Shift, 2 Ctrl, 4 Alt in the next).

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "console/core/ChatServices.h"

namespace console::ui {

class CDialogHeader;

// The stored hot key of a key press; 0 for a modifier alone or a key without a virtual-key code.
uint32_t HotKeyFromKeyEvent(int wxKeyCode, bool shift, bool control, bool alt);

// A field that takes the next key combination pressed in it as its value and shows its name.
class CHotKeyCtrl : public wxTextCtrl {
public:
    CHotKeyCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);
    void SetHotKey(uint32_t hotKey);
    uint32_t GetHotKey() const { return m_dwHotKey; }

private:
    void OnKeyDown(wxKeyEvent& event);
    uint32_t m_dwHotKey = 0;
};

// Refusals are shown through info (a message box with the information icon).
using InfoBox = std::function<void(const std::string&)>;

class CQuickTextItemDlg : public wxDialog {
public:
    // suspendHotKeys(true) while the dialog lives: the hot-key field gets every key combination.
    CQuickTextItemDlg(wxWindow* parent, InfoBox info, std::function<void(bool)> suspendHotKeys);
    ~CQuickTextItemDlg() override;

    std::string m_strTitle;
    std::string m_strText;
    int m_bShare = 1;
    uint32_t m_dwHotKey = 0;

    // Shows the members in the controls; call before the dialog runs.
    void ShowMembers();
    // OK: the members from the controls, or a refusal and the dialog stays.
    void OnOK();

private:
    InfoBox m_info;
    std::function<void(bool)> m_suspendHotKeys;
    wxTextCtrl* m_pTitle = nullptr;
    wxTextCtrl* m_pText = nullptr;
    CHotKeyCtrl* m_pHotKey = nullptr;
    wxCheckBox* m_pShare = nullptr;
    CDialogHeader* m_pHeader = nullptr;
};

class CQTCategoryDlg : public wxDialog {
public:
    CQTCategoryDlg(wxWindow* parent, InfoBox info);

    std::string m_strName;

    void ShowMembers();
    void OnOK();

private:
    InfoBox m_info;
    wxTextCtrl* m_pName = nullptr;
    CDialogHeader* m_pHeader = nullptr;
};

// The modal dialogs the application runs for its commands: the two quick-text ones, the block
// and invitation dialogs, and the push-page dialog, which the main window runs (its buttons act
// on the active chat page).
class CQuickTextDialogs : public IChatDialogs {
public:
    CQuickTextDialogs(wxWindow* parent, InfoBox info, std::function<void(bool)> suspendHotKeys,
                      std::function<void()> pushPage);

    std::optional<int> RunBlockVisitorDlg() override;
    std::optional<std::string> RunEngageDlg() override;
    void RunPushWebPageDlg() override;
    std::optional<std::string> RunQTCategoryDlg(const std::string& name) override;
    std::optional<tagQUICKTEXT> RunQuickTextItemDlg(const tagQUICKTEXT& item) override;

private:
    wxWindow* m_pParent;
    InfoBox m_info;
    std::function<void(bool)> m_suspendHotKeys;
    std::function<void()> m_pushPage;
};

}  // namespace console::ui
