#pragma once

// "External Tools": the agent's programs, each with a title for the menus, a command line that
// may name the selected visitor's values, and whether a visitor's right-click menu offers it.
// The dialog works on a copy of the frame's table, reloaded from the file when it opens: OK
// stores it (whole or not at all) and hands it to the frame; Cancel hands back the file's.

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console/core/ExternalToolsTable.h"

namespace console::ui {

class CExternalToolsDlg : public wxDialog {
public:
    using Tools = std::map<uint32_t, tagEXTERNALTOOL>;

    // tools: the frame's table, replaced when the dialog ends; path: the tools' file;
    // rebuildMenus: lists the table's tools in the menus again.
    CExternalToolsDlg(wxWindow* parent, Tools& tools, std::string path,
                      std::function<void()> rebuildMenus);

    wxListBox& List() { return *m_pList; }
    wxTextCtrl& TitleEdit() { return *m_pTitle; }
    wxTextCtrl& CommandLineEdit() { return *m_pCommandLine; }
    wxCheckBox& VisitorMenuCheck() { return *m_pVisitorMenu; }
    const CExternalToolsTable& Table() const { return m_table; }

    // The buttons' and the argument menu's handlers.
    void OnAdd();
    void OnRemove();
    void OnInsertVariable(unsigned command);
    void OnOK();
    void OnCancel();
    // The program chosen with the browse button, as the command line's first word.
    void SetChosenProgram(const std::string& path);

private:
    void FillToolList();
    void ShowSelectedTool();
    std::optional<uint32_t> SelectedId() const;
    void EnableFields(bool enable);
    void OnTitleChange();
    void OnBrowse();
    void OnArgumentMenu();
    void ShowBox(const std::string& text, long icon);

    Tools& m_live;
    const std::string m_path;
    std::function<void()> m_rebuildMenus;
    CExternalToolsTable m_table;
    wxListBox* m_pList = nullptr;
    wxTextCtrl* m_pTitle = nullptr;
    wxTextCtrl* m_pCommandLine = nullptr;
    wxWindow* m_pBrowse = nullptr;
    wxWindow* m_pArgument = nullptr;
    wxCheckBox* m_pVisitorMenu = nullptr;
    // Set while the dialog itself fills the fields, so their change handlers leave the table be.
    bool m_bFilling = false;
};

// The argument menu's commands and the variables they insert.
constexpr unsigned kInsertVisitorIp = 32890;
constexpr unsigned kInsertVisitorHostName = 32892;
constexpr unsigned kInsertReferrer = 32896;

// Runs the dialog through the modal host.
void RunExternalToolsDialog(wxWindow* parent, CExternalToolsDlg::Tools& tools,
                            const std::string& path, std::function<void()> rebuildMenus);

}  // namespace console::ui
