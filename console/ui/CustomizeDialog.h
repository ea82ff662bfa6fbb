#pragma once

// The frame's customise sheet ("View/Toolbars/Customize..."): three pages over the main menu.
// Commands: the menu's categories (its top-level menus), then "All Commands", "Built-in Menus"
// and "New Menu", each with its commands. Keyboard: the menu's categories with each command's
// shortcut. Options. It shows what there is; the menus themselves are built in code and are not
// changed here.

#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>

#include <string>
#include <vector>

namespace console::ui {

struct CustomizeCommand {
    unsigned id = 0;
    std::string text;      // without the mnemonic "&" and the shortcut
    std::string shortcut;  // as the menu shows it ("Ctrl+S"); empty for none
};

struct CustomizeCategory {
    std::string name;
    std::vector<CustomizeCommand> commands;
};

// The categories of the commands page for the menu bar, in the order the sheet lists them.
std::vector<CustomizeCategory> CustomizeCategories(wxMenuBar& menus);

class CCustomizeDialog : public wxDialog {
public:
    CCustomizeDialog(wxWindow* parent, wxMenuBar& menus);

    wxNotebook* GetPages() { return m_pPages; }
    // The commands page's lists; selecting a category fills the command list.
    wxListBox* GetCategoryList() { return m_pCategories; }
    wxListBox* GetCommandList() { return m_pCommands; }
    // The keyboard page's category choice and its commands with their shortcuts.
    wxListBox* GetKeyCategoryList() { return m_pKeyCategories; }
    wxListCtrl* GetKeyList() { return m_pKeys; }

private:
    void ShowCategory(int index);
    void ShowKeys(int index);

    std::vector<CustomizeCategory> m_categories;
    size_t m_nMenuCategories = 0;
    wxNotebook* m_pPages = nullptr;
    wxListBox* m_pCategories = nullptr;
    wxListBox* m_pCommands = nullptr;
    wxListBox* m_pKeyCategories = nullptr;
    wxListCtrl* m_pKeys = nullptr;
};

}  // namespace console::ui
