/*
 * Implements a group of wxWidgets windows that wire their own event handlers in their constructors
 * and leave several decisions to plain helpers such as PickToggleBitmap, LayoutPreviewPane and
 * OnAlertClick. In the button and the preview pane, handlers change a few state fields and ask for
 * a repaint, and the paint handler works out the picture afresh from those fields. The button's
 * hover and press share a single mouse capture. The alert popup runs on a one-shot timer that is
 * started again after each step, and it destroys itself at the end, so it has to be created with
 * new.
 */
#include "console/dormant/ui/DormantWindows.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace dormant {

namespace {

// The enumerator is used directly as an index into the eight bitmaps, so its values have to stay
// within 0 to 7.
size_t Slot(ToggleBitmap which) {
    return static_cast<size_t>(which);
}

}  // namespace

// --- CVisitorChatDlg

CVisitorChatDlg::CVisitorChatDlg(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title) {
    Bind(wxEVT_PAINT, &CVisitorChatDlg::OnPaint, this);
}

std::string CVisitorChatDlg::GetPaintedText() const {
    wxWindow* parent = GetParent();
    // The holder is looked for two levels up. The cast yields null for a null pointer as well as
    // for a window of another type, so a missing parent, a missing grandparent and one that holds
    // no item all end in an empty string.
    auto* holder =
        dynamic_cast<ICurrentItemHolder*>(parent != nullptr ? parent->GetParent() : nullptr);
    return holder != nullptr ? StripModifiedMark(holder->GetCurrentItemText()) : std::string();
}

void CVisitorChatDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.DrawText(wxString::FromUTF8(GetPaintedText()), 5, 5);
}

// --- CVisitorActionsDlg

CVisitorActionsDlg::CVisitorActionsDlg(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title) {
    // The dialog owns the controls created with it as parent, and SetSizerAndFit hands it the
    // sizers, so nothing here is deleted by hand.
    auto* icon = new wxStaticBitmap(this, kIconId,
                                    wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK), 0, wxALL, 5);
    buttons->Add(new wxButton(this, kSecondChoiceId, "&Apply"), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 5);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(icon, 0, wxALL, 10);
    top->Add(buttons, 0, wxALIGN_RIGHT);
    SetSizerAndFit(top);
    Bind(wxEVT_BUTTON, &CVisitorActionsDlg::OnOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CVisitorActionsDlg::OnSecondChoice, this, kSecondChoiceId);
}

void CVisitorActionsDlg::OnOk(wxCommandEvent&) {
    m_nChoice = 1;
    // Valid only while the dialog runs through ShowModal.
    EndModal(wxID_OK);
}

void CVisitorActionsDlg::OnSecondChoice(wxCommandEvent&) {
    // The choice outlasts this click: Apply followed by Cancel leaves GetChoice at 2, while Apply
    // followed by OK leaves it at 1.
    m_nChoice = 2;
}

// --- CToggleBmpButton

CToggleBmpButton::CToggleBmpButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal,
                                   const wxPoint& position)
    : wxControl() {
    // Painted whole each time, so the background is never erased.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The base is default-constructed and created only here, so that the background style is
    // already set when the native window comes into being.
    Create(parent, id, position, wxDefaultSize, wxBORDER_NONE);
    m_bitmaps[Slot(ToggleBitmap::kNormal)] = normal;
    // The normal bitmap has to be stored first, because DoGetBestSize reads the size from it and
    // falls back to 16 by 16 when it is not valid.
    SetInitialSize(DoGetBestSize());
    Bind(wxEVT_PAINT, &CToggleBmpButton::OnPaint, this);
    // The pointer that comes in by a jump tells only its entering; one that leaves while the
    // mouse is not captured, only its leaving.
    Bind(wxEVT_MOTION, &CToggleBmpButton::OnMotion, this);
    Bind(wxEVT_ENTER_WINDOW, &CToggleBmpButton::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &CToggleBmpButton::OnMotion, this);
    Bind(wxEVT_LEFT_DOWN, &CToggleBmpButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CToggleBmpButton::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CToggleBmpButton::OnCaptureLost, this);
    Bind(wxEVT_SET_FOCUS, &CToggleBmpButton::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CToggleBmpButton::OnFocus, this);
}

wxSize CToggleBmpButton::DoGetBestSize() const {
    const wxBitmap& normal = m_bitmaps[Slot(ToggleBitmap::kNormal)];
    return normal.IsOk() ? normal.GetSize() : wxSize(16, 16);
}

void CToggleBmpButton::SetBitmap(ToggleBitmap which, const wxBitmap& bitmap) {
    // Only the picture changes; nothing here resizes the control, even when the normal bitmap is
    // replaced.
    m_bitmaps[Slot(which)] = bitmap;
    Refresh();
}

void CToggleBmpButton::SetToggled(bool toggled) {
    m_state.toggled = toggled;
    Refresh();
}

ToggleBitmap CToggleBmpButton::GetCurrentBitmap() const {
    auto has = [this](ToggleBitmap which) { return m_bitmaps[Slot(which)].IsOk(); };
    ToggleBitmaps have;
    have.selected = has(ToggleBitmap::kSelected);
    have.focused = has(ToggleBitmap::kFocused);
    have.disabled = has(ToggleBitmap::kDisabled);
    have.toggled = has(ToggleBitmap::kToggled);
    have.toggledSelected = has(ToggleBitmap::kToggledSelected);
    have.hover = has(ToggleBitmap::kHover);
    have.toggledHover = has(ToggleBitmap::kToggledHover);
    // Focus and enabled state are asked of the window on a copy at each call, so m_state never
    // holds a stale value for them.
    ToggleButtonState state = m_state;
    state.focused = HasFocus();
    state.disabled = !IsEnabled();
    return PickToggleBitmap(have, state);
}

void CToggleBmpButton::OnPaint(wxPaintEvent&) {
    // Created even when there is no valid bitmap to draw, since a paint handler must make a paint
    // DC for the damaged area to count as repainted.
    wxPaintDC dc(this);
    const wxBitmap& bitmap = m_bitmaps[Slot(GetCurrentBitmap())];
    if (bitmap.IsOk()) {
        dc.DrawBitmap(bitmap, 0, 0, true);
    }
}

void CToggleBmpButton::OnMotion(wxMouseEvent& event) {
    // A leave event counts as outside whatever position it carries.
    const bool inside = !event.Leaving() && GetClientRect().Contains(event.GetPosition());
    if (inside && !m_state.hover) {
        if (!HasCapture()) {
            // With the mouse captured, motion beyond the rectangle still arrives here, which is
            // how the pointer's leaving is noticed.
            CaptureMouse();
        }
        m_state.hover = true;
        Refresh();
    } else if (!inside && m_state.hover && !m_state.selected) {
        // Not reached while the left button is held: dragging out and back keeps the capture, and
        // OnLeftUp ends press and hover together.
        EndHover();
    }
    event.Skip();
}

void CToggleBmpButton::OnLeftDown(wxMouseEvent& event) {
    m_state.selected = true;
    // Hovering normally holds the capture already. It is taken once at most, to match the single
    // release in EndHover.
    if (!HasCapture()) {
        CaptureMouse();
    }
    Refresh();
    event.Skip();
}

void CToggleBmpButton::OnLeftUp(wxMouseEvent& event) {
    // Worked out before selected is cleared. A press that began elsewhere or a release outside the
    // rectangle gives no click.
    const bool clicked = m_state.selected && GetClientRect().Contains(event.GetPosition());
    m_state.selected = false;
    // The capture is given up before the click is sent, so a handler that opens a dialog does not
    // do so with the mouse still held. The toggle state is not changed by a click; only SetToggled
    // does that.
    EndHover();
    if (clicked) {
        wxCommandEvent click(wxEVT_BUTTON, GetId());
        click.SetEventObject(this);
        ProcessWindowEvent(click);
    }
}

// The capture is already gone, so this clears the state without ReleaseMouse. wxWidgets expects a
// window that captures the mouse to handle this event.
void CToggleBmpButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
    m_state.selected = false;
    m_state.hover = false;
    Refresh();
}

void CToggleBmpButton::OnFocus(wxFocusEvent& event) {
    // The repaint is enough, because GetCurrentBitmap asks HasFocus when it runs.
    Refresh();
    event.Skip();
}

void CToggleBmpButton::EndHover() {
    // ReleaseMouse may be called only by the window that holds the capture, and hover can end
    // without it.
    if (HasCapture()) {
        ReleaseMouse();
    }
    m_state.hover = false;
    Refresh();
}

// --- CSiteVisitorsView

wxIMPLEMENT_DYNAMIC_CLASS(CSiteVisitorsView, wxWindow);

// --- CPreviewEdit and CPreviewPane

CPreviewEdit::CPreviewEdit(wxWindow* parent, wxWindowID id)
    : wxRichTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                     wxRE_MULTILINE | wxBORDER_NONE) {
    SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    Bind(wxEVT_SET_FOCUS, &CPreviewEdit::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CPreviewEdit::OnFocus, this);
}

void CPreviewEdit::OnFocus(wxFocusEvent& event) {
    if (GetParent() != nullptr) {
        GetParent()->Refresh();
    }
    // Lets the rich text control's own focus handling run as well.
    event.Skip();
}

CPreviewPane::CPreviewPane(wxWindow* parent, wxWindowID id)
    : wxWindow(), m_reference("X1127071"), m_subject("I need some questions answered.") {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id);
    m_pBody = new CPreviewEdit(this, wxID_ANY);
    m_pBody->SetValue("Message body goes here...");
    Bind(wxEVT_PAINT, &CPreviewPane::OnPaint, this);
    // Bound after the body exists, because PlaceBody uses m_pBody unchecked. The call at the end
    // of the constructor gives the body its first place.
    Bind(wxEVT_SIZE, &CPreviewPane::OnSize, this);
    Bind(wxEVT_LEFT_DCLICK, &CPreviewPane::OnDoubleClick, this);
    PlaceBody();
}

void CPreviewPane::PlaceBody() {
    const wxSize size = GetClientSize();
    // Placing, painting and the double-click test all ask this function with the same height and
    // flag, so they agree on where the header ends.
    const PreviewPaneLayout layout = LayoutPreviewPane(size.GetHeight(), m_bExpanded);
    m_pBody->SetSize(0, layout.bodyTop, size.GetWidth(), layout.bodyHeight);
}

void CPreviewPane::OnPaint(wxPaintEvent&) {
    // The buffered DC requires the paint background style set in the constructor.
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int header = LayoutPreviewPane(size.GetHeight(), m_bExpanded).headerHeight;
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.GetWidth(), header);
    if (!m_bExpanded) {
        return;
    }
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    const int line = dc.GetCharHeight();
    // Both values start in one column, set by the wider label with 8 pixels on either side: a
    // label 60 pixels wide puts them at x 76. With a line height of 15 the second row runs from y
    // 17 to 32, inside a 35-pixel header.
    const int valueX = 8 + dc.GetTextExtent(kReferenceLabel).GetWidth() + 8;
    dc.DrawText(kReferenceLabel, 8, 2);
    dc.DrawText(m_reference, valueX, 2);
    dc.DrawText(kSubjectLabel, 8, 2 + line);
    dc.DrawText(m_subject, valueX, 2 + line);
}

void CPreviewPane::OnSize(wxSizeEvent& event) {
    PlaceBody();
    Refresh();
    event.Skip();
}

void CPreviewPane::OnDoubleClick(wxMouseEvent& event) {
    const int header = LayoutPreviewPane(GetClientSize().GetHeight(), m_bExpanded).headerHeight;
    // With a header of 35 pixels, y 34 toggles it and y 35 does not. The new layout has to be
    // applied to the body before the repaint shows the new header.
    if (event.GetPosition().y < header) {
        m_bExpanded = !m_bExpanded;
        PlaceBody();
        Refresh();
    }
}

// --- CExternalToolConfigDlg

CExternalToolConfigDlg::CExternalToolConfigDlg(wxWindow* parent)
    : wxDialog(parent, 214, "External Tool Configuration") {
    // Three columns filled row by row in the order of the Add calls: label, field, button. Column
    // 1, the fields, takes the extra width.
    auto* grid = new wxFlexGridSizer(3, 5, 5);
    grid->AddGrowableCol(1);
    // Each label is created just before its field, so on Windows its mnemonic moves the focus to
    // that field.
    grid->Add(new wxStaticText(this, wxID_ANY, "&Title:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxTextCtrl(this, kTitleId, wxEmptyString, wxDefaultPosition, wxSize(280, -1)), 1,
              wxEXPAND);
    grid->Add(new wxButton(this, kInsertId, ">", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));
    grid->Add(new wxStaticText(this, wxID_ANY, "&Command:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(
        new wxTextCtrl(this, kCommandLineId, wxEmptyString, wxDefaultPosition, wxSize(280, -1)), 1,
        wxEXPAND);
    grid->Add(
        new wxButton(this, kBrowseId, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 0, wxEXPAND | wxALL, 10);
    top->Add(new wxCheckBox(this, kVisitorOnlyId, "Run only if a visitor is selected"), 0,
             wxLEFT | wxRIGHT, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);
    // The two buttons were never given anything to do.
    Bind(
        wxEVT_BUTTON, [](wxCommandEvent&) {}, kInsertId);
    Bind(
        wxEVT_BUTTON, [](wxCommandEvent&) {}, kBrowseId);
}

// --- CDetailsWnd

CDetailsWnd::CDetailsWnd(wxWindow* parent, wxWindowID id) : wxWindow(parent, id) {}

CDetailsWnd::~CDetailsWnd() {
    if (m_holder) {
        // Unloading comes before deletion, and both happen in the destructor's body, while the
        // wxWindow part of this object still exists.
        m_holder->Unload();
        m_holder.reset();
    }
}

// --- CAllVisitorsTab

CAllVisitorsTab::CAllVisitorsTab(wxWindow* parent, wxWindowID id) : wxNotebook(parent, id) {
    // Taken by reference so that the assignment fills m_tables. The notebook owns the pages; the
    // array only keeps them at hand for GetTable.
    for (wxListCtrl*& table : m_tables) {
        table = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
        AddPage(table, wxEmptyString);
    }
}

// --- CAgentGroupChatView

CAgentGroupChatView::CAgentGroupChatView(wxWindow* parent, wxWindowID id) : wxWindow(parent, id) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    Bind(wxEVT_SYS_COLOUR_CHANGED, &CAgentGroupChatView::OnColourChanged, this);
}

void CAgentGroupChatView::OnColourChanged(wxSysColourChangedEvent& event) {
    // SetBackgroundColour stores a fixed colour, so the system colour has to be read again when
    // the scheme changes.
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    Refresh();
    event.Skip();
}

// --- CAlertWnd

CAlertWnd::CAlertWnd(Options options)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, options.start, options.size,
              wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxBORDER_SIMPLE | wxFRAME_TOOL_WINDOW),
      m_options(std::move(options)),
      m_slide(m_options.direction, m_options.start.x, m_options.start.y, m_options.size.GetWidth(),
              m_options.size.GetHeight()),
      m_timer(this) {
    // The initialisers rely on the order in which the members are declared: m_options is filled
    // first, and m_slide then reads direction, start and size from it.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_TIMER, &CAlertWnd::OnTimer, this);
    Bind(wxEVT_PAINT, &CAlertWnd::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CAlertWnd::OnClick, this);
    Bind(wxEVT_RIGHT_DOWN, &CAlertWnd::OnClick, this);
    // The handlers are bound by now, so the first paint already goes to OnPaint.
    ShowWithoutActivating();
    m_timer.StartOnce(AlertSlide::kSlideMs);
}

CAlertWnd::~CAlertWnd() {
    m_timer.Stop();
}

wxRect CAlertWnd::GetCloseArea() const {
    const wxSize size = GetClientSize();
    // In a client area 200 pixels wide this covers x 184 to 199 and y 0 to 15.
    return wxRect(size.GetWidth() - kCloseAreaSize, 0, kCloseAreaSize, kCloseAreaSize);
}

void CAlertWnd::OnTimer(wxTimerEvent&) {
    const int next = m_slide.Tick();
    // Zero means the slide is over. Destroy defers the deletion of a frame, so returning is still
    // valid, and the timer is not started again. Any other value is the delay to the next step.
    if (next == 0) {
        Destroy();
        return;
    }
    Move(m_slide.GetX(), m_slide.GetY());
    m_timer.StartOnce(next);
}

void CAlertWnd::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK)));
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT)));
    dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    const wxRect close = GetCloseArea();
    // GetRight and GetBottom are inclusive and DrawLine leaves out its end point, so the 3 gives
    // the same 4-pixel margin as on the other side: at a width of 200 this stroke covers x 188 to
    // 195.
    dc.DrawLine(close.GetLeft() + 4, close.GetTop() + 4, close.GetRight() - 3,
                close.GetBottom() - 3);
    dc.DrawLine(close.GetRight() - 3, close.GetTop() + 4, close.GetLeft() + 4,
                close.GetBottom() - 3);
    dc.DrawLabel(m_options.text, wxRect(8, 8, size.GetWidth() - 16, size.GetHeight() - 16),
                 wxALIGN_LEFT | wxALIGN_TOP);
}

void CAlertWnd::OnClick(wxMouseEvent& event) {
    const AlertClick click =
        OnAlertClick(event.LeftDown(), GetCloseArea().Contains(event.GetPosition()));
    if (click.post && m_options.target && m_options.message) {
        // The message is built only now, at the click. Without a target or a message function
        // nothing is posted, and the close below still takes place.
        m_options.target->Post(m_options.message());
    }
    if (click.close) {
        // Stopped first, so no further step runs on a window that is waiting to be deleted.
        m_timer.Stop();
        Destroy();
    }
}

}  // namespace dormant
