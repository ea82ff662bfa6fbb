#pragma once

// The dormant windows and dialogs: classes the console carries that no code creates. Most have
// no behaviour beyond their base; those that do are described at their declaration.

#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "console/core/MessagePort.h"
#include "console/dormant/Routines.h"
#include "console/dormant/WindowLogic.h"

namespace dormant {

// Whatever holds a current item whose text a visitor chat dialog shows.
class ICurrentItemHolder {
public:
    virtual ~ICurrentItemHolder() = default;
    virtual std::string GetCurrentItemText() const = 0;
};

// Paints, into its own client area, the text of the current item that its grandparent window
// holds, without a trailing " *".
class CVisitorChatDlg : public wxDialog {
public:
    CVisitorChatDlg(wxWindow* parent, wxWindowID id, const wxString& title);
    // The text it paints; empty when the grandparent holds no current item.
    std::string GetPaintedText() const;

private:
    void OnPaint(wxPaintEvent& event);
};

// Shows the question icon (control 1024). OK stores choice 1 and closes the dialog; button 1016
// stores choice 2 and leaves it open; Cancel closes it.
class CVisitorActionsDlg : public wxDialog {
public:
    static constexpr int kIconId = 1024;
    static constexpr int kSecondChoiceId = 1016;

    CVisitorActionsDlg(wxWindow* parent, const wxString& title);
    int GetChoice() const { return m_nChoice; }

private:
    void OnOk(wxCommandEvent& event);
    void OnSecondChoice(wxCommandEvent& event);

    int m_nChoice = 0;
};

// An owner-drawn bitmap button with a toggle state and hover tracking: eight bitmaps (the normal
// one always), the choice of PickToggleBitmap copied 1:1 into the button. Moving the pointer over
// it captures the mouse and sets hover; leaving its rectangle or releasing the left button gives
// the mouse up and clears hover. Its background is never erased. A click sends wxEVT_BUTTON.
class CToggleBmpButton : public wxControl {
public:
    CToggleBmpButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal,
                     const wxPoint& position = wxDefaultPosition);

    void SetBitmap(ToggleBitmap which, const wxBitmap& bitmap);
    void SetToggled(bool toggled);
    bool IsToggled() const { return m_state.toggled; }
    bool IsHovering() const { return m_state.hover; }
    // What the next paint draws.
    ToggleBitmap GetCurrentBitmap() const;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnFocus(wxFocusEvent& event);
    void EndHover();

    std::array<wxBitmap, 8> m_bitmaps;
    ToggleButtonState m_state;
};

class CSiteVisitorsWnd : public wxWindow {
public:
    CSiteVisitorsWnd() = default;
    CSiteVisitorsWnd(wxWindow* parent, wxWindowID id) : wxWindow(parent, id) {}
};

// No fields, an empty drawing and no events of its own; made through its class information.
class CSiteVisitorsView : public wxWindow {
public:
    CSiteVisitorsView() = default;
    wxDECLARE_DYNAMIC_CLASS(CSiteVisitorsView);
};

// The body of the message preview: a multi-line rich edit in the message font, whose parent
// pane is repainted when it gains or loses the focus.
class CPreviewEdit : public wxRichTextCtrl {
public:
    CPreviewEdit(wxWindow* parent, wxWindowID id);

private:
    void OnFocus(wxFocusEvent& event);
};

// A message preview: a header block with two label and value pairs above the body. A double click
// in the header toggles it between expanded (35 pixels) and collapsed (5); resizing places the
// body again. The pane never erases its background.
class CPreviewPane : public wxWindow {
public:
    static constexpr const char* kReferenceLabel = "Reference #:";
    static constexpr const char* kSubjectLabel = "Subject:";

    CPreviewPane(wxWindow* parent, wxWindowID id);

    bool IsHeaderExpanded() const { return m_bExpanded; }
    CPreviewEdit* GetBody() const { return m_pBody; }
    const wxString& GetReference() const { return m_reference; }
    const wxString& GetSubject() const { return m_subject; }

private:
    void PlaceBody();
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnDoubleClick(wxMouseEvent& event);

    CPreviewEdit* m_pBody = nullptr;
    wxString m_reference;
    wxString m_subject;
    bool m_bExpanded = true;
};

// "External Tool Configuration": the title (1029), the command line (1032), the check box
// "Run only if a visitor is selected" (1033); the buttons ">" (1031) and "..." (1034) do
// nothing; OK closes.
class CExternalToolConfigDlg : public wxDialog {
public:
    static constexpr int kTitleId = 1029;
    static constexpr int kInsertId = 1031;
    static constexpr int kCommandLineId = 1032;
    static constexpr int kVisitorOnlyId = 1033;
    static constexpr int kBrowseId = 1034;

    explicit CExternalToolConfigDlg(wxWindow* parent);
};

// Holds a plug-in; when the window goes, the plug-in is unloaded and its holder deleted.
class CDetailsWnd : public wxWindow {
public:
    CDetailsWnd(wxWindow* parent, wxWindowID id);
    ~CDetailsWnd() override;

    void SetPluginHolder(std::unique_ptr<CPluginHolder> holder) { m_holder = std::move(holder); }
    CPluginHolder* GetPluginHolder() const { return m_holder.get(); }

private:
    std::unique_ptr<CPluginHolder> m_holder;
};

// A tab control of two tables.
class CAllVisitorsTab : public wxNotebook {
public:
    CAllVisitorsTab(wxWindow* parent, wxWindowID id);
    wxListCtrl* GetTable(size_t index) const { return index < 2 ? m_tables[index] : nullptr; }

private:
    std::array<wxListCtrl*, 2> m_tables{};
};

// Draws nothing; its background follows the toolkit's current face colour.
class CAgentGroupChatView : public wxWindow {
public:
    CAgentGroupChatView(wxWindow* parent, wxWindowID id);

private:
    void OnColourChanged(wxSysColourChangedEvent& event);
};

class CQMWnd : public wxWindow {
public:
    CQMWnd(wxWindow* parent, wxWindowID id) : wxWindow(parent, id) {}
};

class CQMResizableWnd : public wxWindow {
public:
    CQMResizableWnd(wxWindow* parent, wxWindowID id) : wxWindow(parent, id) {}
};

class CQMHTMLWnd : public wxWindow {
public:
    CQMHTMLWnd(wxWindow* parent, wxWindowID id) : wxWindow(parent, id) {}
};

class CQMAlert : public wxWindow {
public:
    CQMAlert(wxWindow* parent, wxWindowID id) : wxWindow(parent, id) {}
};

// A popup that slides in from a screen edge, stays, and slides out (AlertSlide); it shows itself,
// without taking the focus, when made. A left click outside its close area (the top right corner)
// posts its message to its target window before it closes; a right click closes it.
class CAlertWnd : public wxFrame {
public:
    struct Options {
        wxString text;
        AlertDirection direction = AlertDirection::kUp;
        wxPoint start;
        wxSize size{200, 80};
        std::shared_ptr<console::CMessagePort> target;
        std::function<console::Event()> message;
    };
    static constexpr int kCloseAreaSize = 16;

    explicit CAlertWnd(Options options);
    ~CAlertWnd() override;

    AlertSlide::State GetState() const { return m_slide.GetState(); }
    wxRect GetCloseArea() const;

private:
    void OnTimer(wxTimerEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnClick(wxMouseEvent& event);

    Options m_options;
    AlertSlide m_slide;
    wxTimer m_timer;
};

}  // namespace dormant
