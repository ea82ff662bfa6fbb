/*
 * Keeps the two e-mail queues and the view that answers one e-mail. Each list holds its rows
 * twice: a row store decides which e-mail has which row, and the wxListCtrl shows the same rows at
 * the same indexes. Changes come in through Rows(), which passes them to the list once Create has
 * made it and drops them before that. Selection events, and the callback for a deleted selected
 * row, rebuild the task strip, whose links turn the selected row into an e-mail id and send a
 * request. Nothing here removes a row on its own; that comes back through DeleteItem.
 */
#include "console/ui/MailQueuePanes.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "common/StringUtil.h"
#include "console/ui/ModalHost.h"

namespace console::ui {

namespace {

// wxString takes UTF-8 here, so the UTF-16 text is converted twice on its way to the screen.
wxString Wide(const std::u16string& text) {
    return wxString::FromUTF8(qm::ToUtf8(text));
}

}  // namespace

CMailQueueListCtrl::CMailQueueListCtrl(wxWindow* parent)
    : wxListCtrl(parent, 143, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SIMPLE) {
    // The order fixes the column numbers that SetItemText takes: the two untitled columns are 0
    // and 1, "From" is 2 and "Number" is 6.
    const std::pair<const char*, int> columns[] = {
        {"", 23},         {"", 20},           {"From", 90},   {"Received", 90},
        {"Subject", 205}, {"Department", 85}, {"Number", 100}};
    for (const auto& [title, width] : columns) {
        AppendColumn(title, wxLIST_FORMAT_LEFT, width);
    }
}

int CMailQueueListCtrl::FindEmailItem(const std::u16string& emailId) {
    return m_rows.FindEmailItem(emailId);
}

// The row store decides whether the e-mail is new, and its count before and after tells which. If
// it grew, an empty row goes into the control at the same index, to be filled by SetItemText; if
// not, the control stays as it is and the callback does not run. A third e-mail, for instance,
// reports a count of 3.
int CMailQueueListCtrl::InsertEmailItem(const std::u16string& emailId) {
    const int before = m_rows.GetItemCount();
    const int row = m_rows.InsertEmailItem(emailId);
    if (m_rows.GetItemCount() > before) {
        InsertItem(row, wxString());
        if (m_countChanged) {
            m_countChanged(GetItemCount(), true);
        }
    }
    return row;
}

// A row out of range is ignored, so the -1 that ListRows answers without a list does no harm here.
void CMailQueueListCtrl::DeleteItem(int row) {
    if (row < 0 || row >= GetItemCount()) {
        return;
    }
    if (m_countChanged) {
        // Told before the row goes: the list still holds it.
        m_countChanged(GetItemCount() - 1, true);
    }
    // Read before the row goes: afterwards the same index names the next row, or none.
    const bool selected = GetItemState(row, wxLIST_STATE_SELECTED) != 0;
    // Both copies drop the same index, which keeps GetEmailIdAt true to what the user sees.
    m_rows.DeleteItem(row);
    wxListCtrl::DeleteItem(row);
    // Called last, when both copies are already without the row, so that the callback sees the
    // finished list.
    if (selected && m_selectionGone) {
        m_selectionGone();
    }
}

void CMailQueueListCtrl::SetItemText(int row, int column, const std::u16string& text) {
    m_rows.SetItemText(row, column, text);
    SetItem(row, column, Wide(text));
}

void CMailQueueListCtrl::SetItemImage(int row, int image) {
    m_rows.SetItemImage(row, image);
}

// Starting from -1 makes the search include row 0. With nothing selected the answer is -1, which
// OnTake and OnDelete test for.
int CMailQueueListCtrl::GetSelectedRow() const {
    return static_cast<int>(GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

// Makes the object without a window: m_pList stays null until Create. The server requests are held
// by reference and must outlive the panel.
CMailQueueDlg::CMailQueueDlg(Kind kind, const CServerRequests& server)
    : m_kind(kind), m_server(server) {}

CMailQueueDlg::CMailQueueDlg(wxWindow* parent, Kind kind, const CServerRequests& server)
    : CMailQueueDlg(kind, server) {
    Create(parent);
}

// Second step of the construction. The list takes the spare width and the task strip keeps its 210
// pixels. The strip gets its sizer before RebuildTasks is first called, because that method fills
// the sizer.
bool CMailQueueDlg::Create(wxWindow* parent) {
    if (!wxPanel::Create(parent, m_kind == Kind::kQueue ? 168 : 190)) {
        return false;
    }
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_pList = new CMailQueueListCtrl(this);
    row->Add(m_pList, 1, wxEXPAND);
    m_pTasks = new wxPanel(this, 110, wxDefaultPosition, wxSize(210, -1));
    m_pTasks->SetSizer(new wxBoxSizer(wxVERTICAL));
    row->Add(m_pTasks, 0, wxEXPAND);
    SetSizer(row);
    RebuildTasks(false);
    m_pList->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { RebuildTasks(true); });
    m_pList->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { RebuildTasks(false); });
    // "Take" and "Delete" go with the e-mail they would act on.
    m_pList->SetSelectionGone([this] { RebuildTasks(false); });
    return true;
}

// The list pointer is looked up on each call, so a reference taken from Rows() before Create
// starts to work once the list exists.
int CMailQueueDlg::ListRows::FindEmailItem(const std::u16string& emailId) {
    return m_dialog.m_pList != nullptr ? m_dialog.m_pList->FindEmailItem(emailId) : -1;
}

int CMailQueueDlg::ListRows::InsertEmailItem(const std::u16string& emailId) {
    return m_dialog.m_pList != nullptr ? m_dialog.m_pList->InsertEmailItem(emailId) : -1;
}

void CMailQueueDlg::ListRows::DeleteItem(int row) {
    if (m_dialog.m_pList != nullptr) {
        m_dialog.m_pList->DeleteItem(row);
    }
}

void CMailQueueDlg::ListRows::SetItemText(int row, int column, const std::u16string& text) {
    if (m_dialog.m_pList != nullptr) {
        m_dialog.m_pList->SetItemText(row, column, text);
    }
}

void CMailQueueDlg::ListRows::SetItemImage(int row, int image) {
    if (m_dialog.m_pList != nullptr) {
        m_dialog.m_pList->SetItemImage(row, image);
    }
}

// Does nothing if the strip is already built for this state. The child count lets the first call
// through: the strip is empty then, though m_bSelected already equals the false passed in.
void CMailQueueDlg::RebuildTasks(bool selected) {
    if (m_pTasks->GetChildren().size() > 1 && selected == m_bSelected) {
        return;
    }
    m_bSelected = selected;
    // Destroyed children also leave the sizer, so the same sizer can be filled again below.
    m_pTasks->DestroyChildren();
    wxSizer* column = m_pTasks->GetSizer();
    column->Add(new wxStaticText(m_pTasks, wxID_ANY, "Mail Tasks"), 0, wxALL, 6);
    auto add = [&](int id, const char* text, std::function<void()> action) {
        auto* link = new wxHyperlinkCtrl(m_pTasks, id, text, wxString());
        // The action is copied into the handler, which lives on after this method returns. The
        // event is not skipped, since the toolkit would then try to open the link's empty address.
        link->Bind(wxEVT_HYPERLINK, [action](wxHyperlinkEvent&) { action(); });
        column->Add(link, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    };
    // The agent's own mail has the same single link whatever is selected; the flag given to
    // RequestNewEmails is true here and false for the shared queue.
    if (m_kind == Kind::kMine) {
        add(144, "Get my mail", [this] { workspace::RequestNewEmails(m_server, true); });
    } else if (selected) {
        add(137, "Take", [this] { OnTake(); });
        add(142, "Delete", [this] { OnDelete(); });
        add(141, "Check for new mail", [this] { workspace::RequestNewEmails(m_server, false); });
    } else {
        add(141, "Check for new mail", [this] { workspace::RequestNewEmails(m_server, false); });
    }
    // The strip's size has not changed, so no size event would place the new links.
    m_pTasks->Layout();
}

// The row is looked up at the click and turned into an e-mail id for the request. The list itself
// is not changed here.
void CMailQueueDlg::OnTake() {
    const int row = m_pList->GetSelectedRow();
    if (row >= 0) {
        workspace::TakeEmail(m_server, qm::ToUtf8(m_pList->GetEmailIdAt(row)));
    }
}

void CMailQueueDlg::OnDelete() {
    const int row = m_pList->GetSelectedRow();
    if (row < 0) {
        return;
    }
    wxMessageDialog question(this, workspace::kDeleteMailQuestion, "Quillmere",
                             wxYES_NO | wxICON_QUESTION);
    // Anything but Yes, including closing the box, sends no request.
    if (ModalHost().ShowModal(question) == wxID_YES) {
        workspace::DeleteEmail(m_server, qm::ToUtf8(m_pList->GetEmailIdAt(row)));
    }
}

// Three labelled fields above a body that takes the remaining height. The e-mail number is kept
// for OnSend, which passes it on with the answer.
CMailView::CMailView(wxWindow* parent, const CServerRequests& server, std::string emailNumber)
    : wxPanel(parent), m_server(server), m_strEmailNumber(std::move(emailNumber)) {
    auto* fields = new wxFlexGridSizer(2, 4, 8);
    // Column 1 holds the edit fields, so they and not the labels widen with the window.
    fields->AddGrowableCol(1);
    auto field = [&](const char* label, int id) {
        fields->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* edit = new wxTextCtrl(this, id);
        fields->Add(edit, 1, wxEXPAND);
        return edit;
    };
    m_pTo = field("To: ", 191);
    m_pCc = field("CC: ", 192);
    m_pSubject = field("Subject: ", 194);
    m_pBody =
        new wxTextCtrl(this, 193, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    auto* send = new wxButton(this, 107, "Send", wxDefaultPosition, wxSize(75, 40));
    auto* close = new wxButton(this, 196, "Close", wxDefaultPosition, wxSize(75, 40));
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(fields, 0, wxEXPAND | wxALL, 7);
    column->Add(m_pBody, 1, wxEXPAND | wxLEFT | wxRIGHT, 7);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(send, 0, wxRIGHT, 8);
    buttons->Add(close, 0);
    column->Add(buttons, 0, wxALL, 7);
    SetSizer(column);
    send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); });
    // The view deletes itself without sending, so a pointer to it is no longer valid after this.
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); });
}

void CMailView::OnSend() {
    m_pTo->Disable();
    m_pCc->Disable();
    m_pSubject->Disable();
    // The result picks both the text and the icon of the box: information when it is true, an
    // exclamation mark when false. The view stays open either way until Close is pressed.
    const bool sent =
        workspace::CreateEmail(m_server, m_pSubject->GetValue().ToStdString(wxConvUTF8),
                               m_pTo->GetValue().ToStdString(wxConvUTF8), m_strEmailNumber,
                               m_pBody->GetValue().ToStdString(wxConvUTF8));
    wxMessageDialog box(this, workspace::MailSendResultText(sent), "Quillmere",
                        wxOK | (sent ? wxICON_INFORMATION : wxICON_EXCLAMATION));
    ModalHost().ShowModal(box);
}

}  // namespace console::ui
