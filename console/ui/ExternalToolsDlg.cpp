/*
 * Lets an agent edit a table of external programs and writes it to a file. Opening reloads the
 * frame's table from the file and copies it into m_table, and the handlers change only that copy.
 * The list rows carry tool ids, so a field edit goes from the control through SelectedId to the
 * table entry, and ShowSelectedTool carries values the other way. m_bFilling keeps that filling
 * from being taken for an edit. OnOK and OnCancel then replace the frame's table and call the menu
 * callback before they end the dialog.
 */
#include "console/ui/ExternalToolsDlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "console/core/ExternalTool.h"
#include "console/ui/DialogHeader.h"
#include "console/ui/DialogResult.h"
#include "console/ui/ModalHost.h"
#include "console/ui/Pictures.h"
#include "console/ui/WxText.h"

namespace console::ui {

namespace {

constexpr int kListId = 1001;
constexpr int kAddId = 1027;
constexpr int kRemoveId = 1028;
constexpr int kTitleId = 1029;
constexpr int kArgumentId = 1031;
constexpr int kCommandLineId = 1032;
constexpr int kVisitorMenuId = 1035;
constexpr int kBrowseId = 1033;

const char* const kSaveFailedText =
    "An error occured while attempting to save the external tool settings";

// The table as the file holds it now; what was never saved is dropped.
CExternalToolsDlg::Tools Reloaded(CExternalToolsDlg::Tools& live, const std::string& path) {
    // The caller's map is overwritten here too, so the frame's table and the dialog's copy start
    // out equal.
    live = LoadExternalTools(path);
    return live;
}

std::string Utf8(const wxString& text) {
    return text.ToStdString(wxConvUTF8);
}

// The id itself is the pointer value: nothing is allocated, so nothing has to be freed with a row,
// and the pointer must not be dereferenced. SelectedId turns it back into the id.
void* IdData(uint32_t id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

}  // namespace

// Reloaded gets m_path and not path, which has already been moved from. This relies on m_path
// being declared before m_table, because members are initialized in the order of their
// declaration.
CExternalToolsDlg::CExternalToolsDlg(wxWindow* parent, Tools& tools, std::string path,
                                     std::function<void()> rebuildMenus)
    : wxDialog(parent, wxID_ANY, "External Tools"),
      m_live(tools),
      m_path(std::move(path)),
      m_rebuildMenus(std::move(rebuildMenus)),
      m_table(Reloaded(tools, m_path)) {
    // Sizes and positions are in dialog units, which follow the dialog's font. This first size is
    // the bare 255 by 187 template; the header's height is added further down.
    SetClientSize(ConvertDialogToPixels(wxSize(255, 187)));
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    new wxStaticBox(this, wxID_ANY, "Menu Items", at(7, 5), size(241, 74));
    // Sorted by the dialog itself: a renamed row keeps its place until the dialog opens again.
    m_pList = new wxListBox(this, kListId, at(14, 17), size(168, 56), 0, nullptr,
                            wxLB_SINGLE | wxLB_NEEDED_SB);
    new wxButton(this, kAddId, "Add", at(190, 17), size(50, 14));
    new wxButton(this, kRemoveId, "Remove", at(190, 35), size(50, 14));

    new wxStaticBox(this, wxID_ANY, "Item Information", at(7, 84), size(241, 74));
    new wxStaticText(this, wxID_ANY, "Title:", at(14, 99));
    m_pTitle = new wxTextCtrl(this, kTitleId, wxString(), at(70, 96), size(170, 13));
    new wxStaticText(this, wxID_ANY, "Command Line:", at(14, 117));
    m_pCommandLine = new wxTextCtrl(this, kCommandLineId, wxString(), at(70, 114), size(124, 13));
    m_pBrowse = new wxButton(this, kBrowseId, "...", at(196, 113), size(21, 15), wxBU_EXACTFIT);
    m_pArgument = new wxButton(this, kArgumentId, ">", at(219, 113), size(21, 15), wxBU_EXACTFIT);
    m_pVisitorMenu =
        new wxCheckBox(this, kVisitorMenuId, "Display when right-clicking on a visitor",
                       at(14, 137), size(200, 10));

    auto* ok = new wxButton(this, wxID_OK, "OK", at(144, 166), size(50, 14));
    new wxButton(this, wxID_CANCEL, "Cancel", at(198, 166), size(50, 14));
    ok->SetDefault();
    SetEscapeId(wxID_CANCEL);

    // The header comes after the controls, so that they are there to be shifted below it.
    auto* header = new CDialogHeader();
    header->SetTitle("External Tools");
    header->SetDescription("Configure external programs and settings");
    header->SetIcon(IconPicture(PictureId::kConsole));
    header->AttachToDialog(this);
    header->ShiftDialogControls(this);
    // The whole template below the band, whatever the window's frame takes.
    const wxSize client = size(255, 187);
    SetClientSize(client.x, client.y + header->GetHeaderHeight());
    header->SetSize(client.x, header->GetHeaderHeight());

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdd(); }, kAddId);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemove(); }, kRemoveId);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); }, kBrowseId);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnArgumentMenu(); }, kArgumentId);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
    // wxWidgets sends this event for the user's choice only, not for SetSelection. Code that
    // selects a row itself therefore has to call ShowSelectedTool afterwards.
    m_pList->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { ShowSelectedTool(); });
    m_pTitle->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnTitleChange(); });
    // SetValue raises this event as typing does, so a browsed program or an inserted variable
    // reaches the table through this handler.
    m_pCommandLine->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (const std::optional<uint32_t> id = SelectedId(); id && !m_bFilling) {
            m_table.SetCommandLine(*id, Utf8(m_pCommandLine->GetValue()));
        }
    });
    // Setting a wxCheckBox from code raises no event, so this handler needs no m_bFilling test.
    m_pVisitorMenu->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        if (const std::optional<uint32_t> id = SelectedId()) {
            m_table.SetVisitorMenu(*id, m_pVisitorMenu->GetValue());
        }
    });
    // Bound without an id, so it gets any menu command that reaches the dialog; OnInsertVariable
    // ignores those it does not know.
    Bind(wxEVT_MENU,
         [this](wxCommandEvent& event) { OnInsertVariable(static_cast<unsigned>(event.GetId())); });

    FillToolList();
    CentreOnParent();
}

// Gives the tool id of the selected row, not its position. Positions shift as rows are inserted
// and deleted, while the id stays with its row and is the key into m_table.
std::optional<uint32_t> CExternalToolsDlg::SelectedId() const {
    const int row = m_pList->GetSelection();
    if (row == wxNOT_FOUND || m_pList->IsEmpty()) {
        return std::nullopt;
    }
    // Undoes IdData; the value began as 32 bits, so narrowing it loses nothing.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_pList->GetClientData(row)));
}

void CExternalToolsDlg::EnableFields(bool enable) {
    // The casts give the braced list a single element type, which the loop needs to deduce it; the
    // two buttons are already held as wxWindow pointers.
    for (wxWindow* field :
         {static_cast<wxWindow*>(m_pTitle), static_cast<wxWindow*>(m_pCommandLine), m_pBrowse,
          static_cast<wxWindow*>(m_pVisitorMenu), m_pArgument}) {
        field->Enable(enable);
    }
}

// Meant to run once, on an empty list, as it appends without clearing. The first tool is selected
// if there is one; with no tools ShowSelectedTool blanks and disables the fields.
void CExternalToolsDlg::FillToolList() {
    for (const tagEXTERNALTOOL* tool : ToolsByTitle(m_table.Tools())) {
        m_pList->Append(FromUtf8(tool->Title), IdData(tool->ID));
    }
    if (!m_pList->IsEmpty()) {
        m_pList->SetSelection(0);
    }
    ShowSelectedTool();
}

// Copies the selected tool into the fields, or blanks and disables them when no row is selected.
// It must follow each change of selection made in code, or the fields would go on showing the
// previous tool while edits went to the new one.
void CExternalToolsDlg::ShowSelectedTool() {
    m_bFilling = true;
    if (const std::optional<uint32_t> id = SelectedId()) {
        if (const tagEXTERNALTOOL* tool = m_table.Find(*id)) {
            // ChangeValue, unlike SetValue, raises no text event, so showing a tool does not write
            // it back.
            m_pTitle->ChangeValue(FromUtf8(tool->Title));
            m_pVisitorMenu->SetValue(tool->VisitorMenu);
            m_pCommandLine->ChangeValue(FromUtf8(tool->CommandLine));
        } else {
            m_pVisitorMenu->SetValue(false);
            m_pCommandLine->ChangeValue(wxString());
        }
        EnableFields(true);
    } else {
        m_pTitle->ChangeValue(wxString());
        m_pCommandLine->ChangeValue(wxString());
        m_pVisitorMenu->SetValue(false);
        EnableFields(false);
    }
    m_bFilling = false;
}

// The new tool exists only in m_table until OK. The table picks its id, and an empty result means
// there was none left to give.
void CExternalToolsDlg::OnAdd() {
    const std::optional<uint32_t> id = m_table.Add();
    if (!id) {
        // Every id whose command the frame routes is taken.
        ShowBox("No more external tools can be added.", wxICON_INFORMATION);
        return;
    }
    const tagEXTERNALTOOL& tool = *m_table.Find(*id);
    // At its sorted place, after the rows it does not come before.
    unsigned row = 0;
    // Equal titles are passed over, so a new "Beta" among Alpha, Beta and Gamma passes rows 0 and
    // 1 and goes in at row 2. The comparison uses the texts shown, and the scan stops at the first
    // greater one, even if a renamed row has left the list out of order.
    while (row < m_pList->GetCount() &&
           CompareNoCase(Utf8(m_pList->GetString(row)), tool.Title) <= 0) {
        ++row;
    }
    m_pList->Insert(FromUtf8(tool.Title), row, IdData(*id));
    m_pList->SetSelection(static_cast<int>(row));
    ShowSelectedTool();
    m_pTitle->SetFocus();
}

// Removes the tool from the copy and its row from the list, then leaves no row selected. The
// fields are therefore disabled until the user picks another tool, and no neighbour can be edited
// by mistake.
void CExternalToolsDlg::OnRemove() {
    const int row = m_pList->GetSelection();
    if (const std::optional<uint32_t> id = SelectedId()) {
        m_table.Remove(*id);
        m_pList->Delete(static_cast<unsigned>(row));
    }
    m_pList->SetSelection(wxNOT_FOUND);
    ShowSelectedTool();
}

// Renames the tool and its row together as the user types. The row is not moved, so the selection
// stays on the tool being edited.
void CExternalToolsDlg::OnTitleChange() {
    const std::optional<uint32_t> id = SelectedId();
    if (!id || m_bFilling || m_table.Find(*id) == nullptr) {
        return;
    }
    const std::string title = Utf8(m_pTitle->GetValue());
    m_table.SetTitle(*id, title);
    m_pList->SetString(static_cast<unsigned>(m_pList->GetSelection()), FromUtf8(title));
}

void CExternalToolsDlg::OnBrowse() {
    wxFileDialog chooser(this, "Select File", wxString(), wxString(),
                         "Executable Files (*.exe)|*.exe|All Files (*.*)|*.*",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (ModalHost().ShowModal(chooser) != wxID_OK) {
        return;
    }
    wxArrayString paths;
    // The chooser allows several files, and with wxFD_MULTIPLE they are read through GetPaths.
    // Only the first becomes the program.
    chooser.GetPaths(paths);
    if (!paths.empty()) {
        SetChosenProgram(Utf8(paths[0]));
    }
}

// Replaces the whole command line, including arguments typed earlier. SetValue raises the text
// event, which stores the new line for the selected tool.
void CExternalToolsDlg::SetChosenProgram(const std::string& path) {
    // One word, however many blanks the path holds.
    m_pCommandLine->SetValue(FromUtf8(QuoteCommandWord(path)));
}

void CExternalToolsDlg::OnArgumentMenu() {
    wxMenu menu;
    menu.Append(static_cast<int>(kInsertVisitorIp), "Insert Visitor's IP Address");
    menu.Append(static_cast<int>(kInsertVisitorHostName), "Insert Visitor's Host Name");
    menu.Append(static_cast<int>(kInsertReferrer), "Insert Referrer");
    // GetRect is relative to the dialog, the same coordinates PopupMenu expects, so the menu opens
    // just under the button. The choice comes back through the dialog's wxEVT_MENU binding.
    const wxRect button = m_pArgument->GetRect();
    PopupMenu(&menu, button.GetBottomLeft());
}

// Maps the command to its variable and adds that to the current line. For example, 32890 gives
// %VISITOR_IP%, while 32891 matches nothing and leaves the line alone.
void CExternalToolsDlg::OnInsertVariable(unsigned command) {
    const char* variable = command == kInsertVisitorIp         ? "%VISITOR_IP%"
                           : command == kInsertVisitorHostName ? "%VISITOR_HOSTNAME%"
                           : command == kInsertReferrer        ? "%VISITOR_REFERRER%"
                                                               : nullptr;
    if (variable == nullptr) {
        return;
    }
    const std::string line = Utf8(m_pCommandLine->GetValue());
    const std::string appended = AppendToolVariable(line, variable);
    // An unchanged line is not set again, which would raise a needless text event.
    if (appended != line) {
        m_pCommandLine->SetValue(FromUtf8(appended));
    }
}

void CExternalToolsDlg::ShowBox(const std::string& text, long icon) {
    wxMessageDialog box(this, FromUtf8(text), "Quillmere", wxOK | icon);
    ModalHost().ShowModal(box);
}

// Checks first, then saves, then publishes. A text that cannot be stored stops everything: neither
// the file nor the frame's table is touched, and the dialog stays open on the tool concerned. A
// failed save is reported, but the dialog still closes with OK.
void CExternalToolsDlg::OnOK() {
    // A text the file cannot carry would come back as another tool's or none at all.
    if (const auto unstorable = m_table.FindUnstorable()) {
        // The check names a tool by id, so its row has to be searched for; selecting it puts the
        // text to be corrected in the fields before the message appears.
        for (unsigned row = 0; row < m_pList->GetCount(); ++row) {
            if (reinterpret_cast<uintptr_t>(m_pList->GetClientData(row)) == unstorable->first) {
                m_pList->SetSelection(static_cast<int>(row));
                ShowSelectedTool();
            }
        }
        ShowBox(unstorable->second, wxICON_INFORMATION);
        return;
    }
    if (!SaveExternalTools(m_path, m_table.Tools())) {
        ShowBox(kSaveFailedText, wxICON_EXCLAMATION);
    }
    // Saved or not, the running console has the edits.
    m_live = m_table.Tools();
    // The frame's table must be replaced before this call, or the menus would be rebuilt from the
    // old tools. An empty std::function throws when called, hence the test.
    if (m_rebuildMenus) {
        m_rebuildMenus();
    }
    FinishDialog(*this, wxID_OK);
}

// Reads the file again instead of only dropping m_table, so the frame's table and menus match what
// is stored at this moment.
void CExternalToolsDlg::OnCancel() {
    // Nothing cancelled stays runnable: the table is the file's again.
    m_live = LoadExternalTools(m_path);
    if (m_rebuildMenus) {
        m_rebuildMenus();
    }
    FinishDialog(*this, wxID_CANCEL);
}

// The tools map must outlive the call, since the dialog holds a reference to it. After OK nothing
// is left to do, and a return code of wxID_CANCEL is taken to mean that OnCancel has already
// reloaded the table. Any other ending gets the same reload and menu rebuild here.
void RunExternalToolsDialog(wxWindow* parent, CExternalToolsDlg::Tools& tools,
                            const std::string& path, std::function<void()> rebuildMenus) {
    CExternalToolsDlg dialog(parent, tools, path, rebuildMenus);
    // A dialog closed another way than by its buttons is cancelled all the same.
    if (ModalHost().ShowModal(dialog) != wxID_OK && dialog.GetReturnCode() != wxID_CANCEL) {
        tools = LoadExternalTools(path);
        if (rebuildMenus) {
            rebuildMenus();
        }
    }
}

}  // namespace console::ui
