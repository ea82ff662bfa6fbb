/*
 * Turns the menu bar into named lists of commands and shows them in a dialog with three pages.
 * CustomizeCategories takes a snapshot of the menus once, in the constructor, and both the
 * commands page and the keyboard page read from that copy, so later menu changes do not appear.
 * The menus' own categories come first in the list, and the keyboard page relies on this to use
 * its row number directly as an index.
 */
#include "console/ui/CustomizeDialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <set>

namespace console::ui {

namespace {

// Flattens a menu depth first: a submenu's commands land where the submenu stands, and its own
// caption is not listed. The commands are appended, so what the vector already holds stays.
void CollectCommands(wxMenu& menu, std::vector<CustomizeCommand>& commands) {
    for (wxMenuItem* item : menu.GetMenuItems()) {
        if (item->IsSeparator()) {
            continue;
        }
        if (item->IsSubMenu()) {
            CollectCommands(*item->GetSubMenu(), commands);
            continue;
        }
        CustomizeCommand command;
        command.id = static_cast<unsigned>(item->GetId());
        command.text = wxMenuItem::GetLabelText(item->GetItemLabel()).ToStdString(wxConvUTF8);
        // GetAccel returns a new object that the caller owns, or null when the item has no
        // shortcut; hence the delete here and the shortcut left empty otherwise.
        if (const wxAcceleratorEntry* accel = item->GetAccel()) {
            command.shortcut = accel->ToString().ToStdString(wxConvUTF8);
            delete accel;
        }
        commands.push_back(std::move(command));
    }
}

}  // namespace

std::vector<CustomizeCategory> CustomizeCategories(wxMenuBar& menus) {
    std::vector<CustomizeCategory> categories;
    CustomizeCategory all{"All Commands", {}};
    CustomizeCategory builtIn{"Built-in Menus", {}};
    std::set<unsigned> seen;
    for (size_t i = 0; i < menus.GetMenuCount(); ++i) {
        CustomizeCategory category;
        category.name = menus.GetMenuLabelText(i).ToStdString(wxConvUTF8);
        CollectCommands(*menus.GetMenu(i), category.commands);
        for (const CustomizeCommand& command : category.commands) {
            // A command that stands in two menus is listed in both of their categories but only
            // once in "All Commands", with the text of its first occurrence.
            if (seen.insert(command.id).second) {
                all.commands.push_back(command);
            }
        }
        // The name has to be read before the category is moved into the list on the next line. The
        // entry stands for a whole menu, so its id is 0.
        builtIn.commands.push_back(CustomizeCommand{0, category.name, ""});
        categories.push_back(std::move(category));
    }
    // The order is that of the raw bytes, not of a language: "Zoom" sorts before "about", since
    // capitals come before small letters.
    std::sort(all.commands.begin(), all.commands.end(),
              [](const CustomizeCommand& a, const CustomizeCommand& b) { return a.text < b.text; });
    categories.push_back(std::move(all));
    categories.push_back(std::move(builtIn));
    categories.push_back(CustomizeCategory{"New Menu", {CustomizeCommand{0, "New Menu", ""}}});
    return categories;
}

CCustomizeDialog::CCustomizeDialog(wxWindow* parent, wxMenuBar& menus)
    : wxDialog(parent, wxID_ANY, "Customize", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_categories(CustomizeCategories(menus)),
      m_nMenuCategories(menus.GetMenuCount()) {
    m_pPages = new wxNotebook(this, wxID_ANY);

    auto* commands = new wxPanel(m_pPages);
    m_pCategories = new wxListBox(commands, wxID_ANY, wxDefaultPosition, wxSize(170, 260));
    m_pCommands = new wxListBox(commands, wxID_ANY, wxDefaultPosition, wxSize(250, 260));
    for (const CustomizeCategory& category : m_categories) {
        m_pCategories->Append(wxString::FromUTF8(category.name));
    }
    // Two columns, filled row by row: the two captions make the first row and the two lists the
    // second, so the order of the Add calls matters.
    auto* commandSizer = new wxFlexGridSizer(2, 6, 12);
    commandSizer->Add(new wxStaticText(commands, wxID_ANY, "Categories:"));
    commandSizer->Add(new wxStaticText(commands, wxID_ANY, "Commands:"));
    commandSizer->Add(m_pCategories, 1, wxEXPAND);
    commandSizer->Add(m_pCommands, 1, wxEXPAND);
    auto* commandOuter = new wxBoxSizer(wxVERTICAL);
    commandOuter->Add(commandSizer, 1, wxEXPAND | wxALL, 10);
    commands->SetSizer(commandOuter);
    m_pCategories->Bind(wxEVT_LISTBOX,
                        [this](wxCommandEvent& event) { ShowCategory(event.GetSelection()); });

    auto* keyboard = new wxPanel(m_pPages);
    m_pKeyCategories = new wxListBox(keyboard, wxID_ANY, wxDefaultPosition, wxSize(170, 260));
    // Only the leading categories that come from menus: with 5 menus m_categories holds 8 entries
    // and this list shows the first 5.
    for (size_t i = 0; i < m_nMenuCategories; ++i) {
        m_pKeyCategories->Append(wxString::FromUTF8(m_categories[i].name));
    }
    m_pKeys = new wxListCtrl(keyboard, wxID_ANY, wxDefaultPosition, wxSize(300, 260),
                             wxLC_REPORT | wxLC_SINGLE_SEL);
    m_pKeys->AppendColumn("Command", wxLIST_FORMAT_LEFT, 190);
    m_pKeys->AppendColumn("Keys", wxLIST_FORMAT_LEFT, 100);
    auto* keySizer = new wxBoxSizer(wxHORIZONTAL);
    keySizer->Add(m_pKeyCategories, 0, wxEXPAND | wxALL, 10);
    keySizer->Add(m_pKeys, 1, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 10);
    keyboard->SetSizer(keySizer);
    m_pKeyCategories->Bind(wxEVT_LISTBOX,
                           [this](wxCommandEvent& event) { ShowKeys(event.GetSelection()); });

    auto* options = new wxPanel(m_pPages);
    auto* optionSizer = new wxBoxSizer(wxVERTICAL);
    optionSizer->Add(new wxStaticText(options, wxID_ANY,
                                      "The menus and their shortcut keys are fixed in this "
                                      "version; the themes are in View/Theme."),
                     0, wxALL, 10);
    options->SetSizer(optionSizer);

    m_pPages->AddPage(commands, "Commands");
    m_pPages->AddPage(keyboard, "Keyboard");
    m_pPages->AddPage(options, "Options");

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(m_pPages, 1, wxEXPAND | wxALL, 8);
    outer->Add(CreateStdDialogButtonSizer(wxCLOSE), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(outer);
    // Makes the Escape key act as the Close button does.
    SetEscapeId(wxID_CLOSE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CLOSE); }, wxID_CLOSE);

    // SetSelection sends no wxEVT_LISTBOX, so the first category's commands have to be filled in
    // by a direct call.
    if (!m_categories.empty()) {
        m_pCategories->SetSelection(0);
        ShowCategory(0);
    }
    if (m_nMenuCategories > 0) {
        m_pKeyCategories->SetSelection(0);
        ShowKeys(0);
    }
}

// The list is cleared before the index is checked, so a selection of none (wxNOT_FOUND, -1) leaves
// it empty instead of showing the previous category.
void CCustomizeDialog::ShowCategory(int index) {
    m_pCommands->Clear();
    if (index < 0 || static_cast<size_t>(index) >= m_categories.size()) {
        return;
    }
    for (const CustomizeCommand& command : m_categories[static_cast<size_t>(index)].commands) {
        m_pCommands->Append(wxString::FromUTF8(command.text));
    }
}

void CCustomizeDialog::ShowKeys(int index) {
    m_pKeys->DeleteAllItems();
    // The bound is the number of menus, not the size of m_categories, which also holds the three
    // added categories.
    if (index < 0 || static_cast<size_t>(index) >= m_nMenuCategories) {
        return;
    }
    long row = 0;
    for (const CustomizeCommand& command : m_categories[static_cast<size_t>(index)].commands) {
        // InsertItem creates the row with its first column; SetItem can fill the second only after
        // that.
        m_pKeys->InsertItem(row, wxString::FromUTF8(command.text));
        m_pKeys->SetItem(row, 1, wxString::FromUTF8(command.shortcut));
        ++row;
    }
}

}  // namespace console::ui
