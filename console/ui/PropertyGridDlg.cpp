/*
 * Builds a property grid from the table of option rows and turns the grid back into settings. The
 * constructor lays out the window and BuildGrid makes one grid row for each table row, with its
 * starting value from m_options, and notes it in two maps: m_yesNo by value name and m_items by
 * id. From there the two kinds part: a Yes/No choice reaches m_options as soon as it changes,
 * while a row with an id is read at OK, when Apply asks for its text. The maps hold plain pointers
 * to rows that the grid owns, so they are good only while the grid keeps those rows.
 */
#include "console/ui/PropertyGridDlg.h"

#include <wx/button.h>
#include <wx/propgrid/props.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <algorithm>
#include <vector>

#include "console/core/Settings.h"
#include "console/ui/Pictures.h"
#include "console/ui/SettingsItems.h"
#include "console/ui/WorkspacePictures.h"

namespace console::ui {

namespace {

using workspace::OptionKind;
using workspace::OptionRow;

// A Yes/No row: "Yes" for 1, "No" for 0.
wxPGProperty* NewYesNo(const OptionRow& row, int value) {
    wxPGChoices choices;
    choices.Add("Yes", 1);
    choices.Add("No", 0);
    // The last argument is the value of a choice, not its place in the list: 1 selects "Yes"
    // although it is entry 0. A number other than 0 counts as "Yes", so a stored 5 gives 1.
    return new wxEnumProperty(wxString::FromUTF8(row.caption), wxPG_LABEL, choices,
                              value != 0 ? 1 : 0);
}

}  // namespace

// The order matters here: m_pManager must exist before BuildGrid fills it, and the rows must be
// there before FitLabels measures their captions.
CPropertyGridDlg::CPropertyGridDlg(wxWindow* parent, CSettings& settings,
                                   std::function<void(const std::string&)> navigateGroupPage)
    : wxDialog(parent, wxID_ANY, "Quillmere Settings", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxRESIZE_BORDER),
      m_options(settings),
      m_navigateGroupPage(std::move(navigateGroupPage)) {
    SetIcon(IconPicture(PictureId::kConsole));
    // The template's size: 378 by 193 dialog units, the picture 109 units wide.
    const wxSize size = ConvertDialogToPixels(wxSize(378, 193));
    const int bandWidth = ConvertDialogToPixels(wxSize(109, 0)).x;

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, OptionsBandPicture(bandWidth, size.y)), 0,
             wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_pManager = new wxPropertyGridManager(this, 120, wxDefaultPosition, wxDefaultSize,
                                           wxPG_DESCRIPTION | wxPG_BOLD_MODIFIED);
    column->Add(m_pManager, 1, wxEXPAND | wxALL, ConvertDialogToPixels(wxSize(7, 0)).x);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();
    buttons->AddStretchSpacer();
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0);
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    row->Add(column, 1, wxEXPAND);
    SetSizer(row);
    // The starting size is also the least one: the user and FitLabels can make the dialog larger,
    // not smaller.
    SetMinSize(size);
    SetSize(size);

    BuildGrid();
    // OnOk does not skip the event, so it replaces wxDialog's own handling of OK and has to end
    // the dialog itself. Cancel has no handler here and is left to wxDialog.
    Bind(wxEVT_BUTTON, &CPropertyGridDlg::OnOk, this, wxID_OK);
    m_pManager->Bind(wxEVT_PG_CHANGED, &CPropertyGridDlg::OnChanged, this);
    // The sizers must have placed the grid before FitLabels reads its client width.
    Layout();
    FitLabels();
    CentreOnParent();
}

// The captions keep their whole text in this desktop's font: the splitter goes right of the
// longest, and the dialog grows where the values would keep less than a third of the grid.
void CPropertyGridDlg::FitLabels() {
    wxPropertyGrid* grid = m_pManager->GetGrid();
    grid->SetSplitterLeft(true);
    const int width = grid->GetClientSize().x;
    const int labels = grid->GetSplitterPosition();
    // The value column's floor is the larger of a third of the grid and 90 dialog units. With a
    // grid of 300 pixels, captions of 220 and 90 units being 150 pixels, the floor is 150; only 80
    // are left, so the dialog grows by 70.
    const int values = std::max(width / 3, ConvertDialogToPixels(wxSize(90, 0)).x);
    if (width - labels < values) {
        SetSize(GetSize().x + values - (width - labels), GetSize().y);
        Layout();
        // The resize can move the splitter, so it goes back to the place measured for the
        // captions, and the added width falls to the values.
        grid->SetSplitterPosition(labels);
    }
}

// Walks the table once, in order. The tree comes from that order and each row's depth: a row hangs
// under the latest row one level up. Depths run from 0 to 2, the size of the parents list.
void CPropertyGridDlg::BuildGrid() {
    wxPropertyGrid* grid = m_pManager->GetGrid();
    // The last row of each depth, for the children that follow.
    std::vector<wxPGProperty*> parents(3, nullptr);
    for (const OptionRow& row : workspace::OptionsTable()) {
        const wxString caption = wxString::FromUTF8(row.caption);
        wxPGProperty* item = nullptr;
        switch (row.kind) {
            case OptionKind::kCategory:
                item = new wxPropertyCategory(caption);
                break;
            case OptionKind::kYesNo:
                item = NewYesNo(row, m_options.GetYesNo(row.value));
                break;
            case OptionKind::kNumber:
                item = new CCustomItemSpin(
                    row.caption, workspace::LeadingInteger(m_options.InitialText(row.id)));
                break;
            case OptionKind::kText:
                item = new wxStringProperty(caption, wxPG_LABEL,
                                            wxString::FromUTF8(m_options.InitialText(row.id)));
                break;
            case OptionKind::kWaveFile:
                item = new CCustomItemFileBox(row.caption, m_options.InitialText(row.id));
                break;
            case OptionKind::kSkinFile:
                item = new CCustomItemFileBoxSkin(row.caption, m_options.InitialText(row.id));
                break;
            case OptionKind::kGroup:
                // A group row holds no value of its own; it is there to carry the rows below it.
                item = new wxStringProperty(caption, wxPG_LABEL, wxString());
                break;
        }
        // Rows of the same caption (the three events' children) need names of their own.
        if (row.value != nullptr) {
            // A row with neither a value name nor the group kind keeps its caption as its name,
            // which is what wxPG_LABEL asks for.
            item->SetName(wxString::FromUTF8(row.value));
        } else if (row.kind == OptionKind::kGroup) {
            item->SetName(caption + " group");
        }
        if (row.description != nullptr) {
            item->SetHelpString(wxString::FromUTF8(row.description));
        }
        // A row of depth 0 goes to the top level, and so does one with no parent noted yet.
        wxPGProperty* added = row.depth == 0 || parents[row.depth - 1] == nullptr
                                  ? grid->Append(item)
                                  : grid->AppendIn(parents[row.depth - 1], item);
        if (row.kind == OptionKind::kGroup) {
            // Without wxPG_DONT_RECURSE the lock would pass on to child rows, and they could not
            // be edited.
            grid->SetPropertyReadOnly(added, true, wxPG_DONT_RECURSE);
        }
        // Deeper entries are not cleared: after a new row of depth 0, parents[1] still names a row
        // of the branch before it. A row of depth 2 must therefore follow its own parent of depth
        // 1 in the table.
        parents[row.depth] = added;
        if (row.kind == OptionKind::kYesNo) {
            // The value name is the key here, so a Yes/No row in the table must have one.
            m_yesNo[row.value] = added;
        }
        // An id of 0 means the row has none: FindItem cannot reach it, and OnOk gives no text for
        // it.
        if (row.id != 0) {
            m_items[row.id] = added;
        }
    }

    // The colours: help area background and text, lines, view background and text, categories.
    m_pManager->SetBackgroundColour(wxColour(200, 200, 200));
    m_pManager->SetForegroundColour(*wxBLACK);
    grid->SetLineColour(wxColour(182, 210, 189));
    grid->SetCellBackgroundColour(wxColour(247, 243, 233));
    grid->SetEmptySpaceColour(wxColour(247, 243, 233));
    grid->SetCellTextColour(*wxBLACK);
    grid->SetCaptionTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    // The category rows' band: light, so that their grey text stands out from it.
    grid->SetCaptionBackgroundColour(wxColour(255, 255, 255));
    grid->SetMarginColour(wxColour(255, 255, 255));
    grid->ExpandAll(true);
}

wxPGProperty* CPropertyGridDlg::FindItem(int id) const {
    auto found = m_items.find(id);
    return found == m_items.end() ? nullptr : found->second;
}

wxPGProperty* CPropertyGridDlg::FindYesNo(const std::string& name) const {
    auto found = m_yesNo.find(name);
    return found == m_yesNo.end() ? nullptr : found->second;
}

void CPropertyGridDlg::OnChanged(wxPropertyGridEvent& event) {
    // A Yes/No choice goes straight into the dialog's values.
    for (const auto& [name, item] : m_yesNo) {
        // Rows are matched by pointer, and one that is not in m_yesNo falls through with nothing
        // done; its text is taken at OK.
        if (item == event.GetProperty()) {
            m_options.SetYesNo(name, item->GetValue().GetLong() != 0 ? 1 : 0);
        }
    }
}

void CPropertyGridDlg::OnOk(wxCommandEvent&) {
    // A row still being edited counts with its text.
    m_pManager->GetGrid()->CommitChangesFromEditor();
    // Apply gets a way to ask for a row's text by id, which keeps it free of the grid. No value
    // means that no row has the id, which is different from a row whose text is empty.
    m_options.Apply(
        [this](int id) -> std::optional<std::string> {
            wxPGProperty* item = FindItem(id);
            if (item == nullptr) {
                return std::nullopt;
            }
            return item->GetValueAsString().ToStdString(wxConvUTF8);
        },
        m_navigateGroupPage);
    // EndDialog sets the return code only for a modal dialog and otherwise just hides the window,
    // so the code is set on its own first.
    SetReturnCode(wxID_OK);
    EndDialog(wxID_OK);
}

}  // namespace console::ui
