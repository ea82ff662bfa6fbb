#include "qmupdate/UpdateDlg.h"

#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>

#include <future>

#include "common/Log.h"
#include "console/ui/TestLog.h"
#include "qmupdate/UpdatePictures.h"
#include "qmupdate/UpdateTexts.h"

namespace qmupdate {

namespace {

using console::ui::TestLog;
using console::ui::TestLogEnabled;

// Control ids of the dialog's template.
constexpr int kStatusId = 1000;
constexpr int kPictureId = 1001;
constexpr int kMessageId = 1002;

// GTK shows a carriage return as a character of its own; a line feed alone breaks the line.
wxString ForDisplay(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c != '\r') {
            shown += c;
        }
    }
    return wxString::FromUTF8(shown);
}

// One log line whatever the text holds.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

}  // namespace

CUpdateDlg::CUpdateDlg(UpdateSurroundings surroundings)
    // A caption without a system menu or close box; shown in the task bar as the program's
    // only window.
    : wxDialog(nullptr, wxID_ANY, kUpdateCaption, wxDefaultPosition, wxDefaultSize, wxCAPTION),
      m_timer(this, kStartTimerId),
      m_worker(std::move(surroundings), *this) {
    SetBackgroundColour(*wxWHITE);
    SetIcons(UpdateIcons());
    SetClientSize(ConvertDialogToPixels(wxSize(217, 73)));
    new wxStaticBitmap(this, kPictureId, UpdatePicture(32), ConvertDialogToPixels(wxPoint(7, 7)));
    const wxSize line = ConvertDialogToPixels(wxSize(176, 20));
    m_pMessage = new wxStaticText(this, kMessageId, kPleaseWaitText,
                                  ConvertDialogToPixels(wxPoint(34, 10)), line);
    m_pStatus =
        new wxStaticText(this, kStatusId, wxString(), ConvertDialogToPixels(wxPoint(34, 36)), line,
                         wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    m_pMessage->Wrap(line.x);
    Centre();

    Bind(wxEVT_TIMER, &CUpdateDlg::OnTimer, this, kStartTimerId);
    Bind(wxEVT_CLOSE_WINDOW, &CUpdateDlg::OnClose, this);
    Bind(wxEVT_PAINT, &CUpdateDlg::OnPaint, this);
    // Enter does nothing; Esc asks to close.
    Bind(
        wxEVT_BUTTON, [](wxCommandEvent&) {}, wxID_OK);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            Close();
        } else {
            event.Skip();
        }
    });
    // The start timer; the worker starts once the window is up.
    m_timer.StartOnce(100);
    m_nTimerId = kStartTimerId;
}

CUpdateDlg::~CUpdateDlg() {
    // The window goes only after the worker's end; a thread still here would be a fault.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CUpdateDlg::OnTimer(wxTimerEvent& event) {
    if (event.GetId() != m_nTimerId) {
        event.Skip();
        return;
    }
    m_timer.Stop();
    m_nTimerId = -1;
    m_thread = std::thread([this] { m_worker.RunUpdate(); });
}

void CUpdateDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (!m_bPainted) {
        m_bPainted = true;
        const wxSize size = GetSize();
        TestLog("Dialog painted " + std::to_string(size.x) + "x" + std::to_string(size.y));
    }
}

void CUpdateDlg::OnClose(wxCloseEvent& event) {
    if (m_bEnded) {
        return;
    }
    if (!m_thread.joinable()) {
        // The worker has not started: nothing to stop.
        m_timer.Stop();
        m_nTimerId = -1;
        m_bEnded = true;
        TestLog("Done");
        Destroy();
        return;
    }
    // The worker's end closes the window; until then a close is only a request. Even a close
    // that cannot be refused waits: the worker may be waiting for this thread.
    if (event.CanVeto()) {
        event.Veto();
    }
    const bool accepted = m_worker.RequestCancel();
    TestLog(accepted ? "Close requested" : "Close refused while files move");
}

template <typename Call>
auto CUpdateDlg::Send(Call call) -> decltype(call()) {
    using Result = decltype(call());
    std::promise<Result> done;
    CallAfter([&] {
        if constexpr (std::is_void_v<Result>) {
            call();
            done.set_value();
        } else {
            done.set_value(call());
        }
    });
    return done.get_future().get();
}

void CUpdateDlg::OnStatus(const std::string& text) {
    Send([&] {
        m_pStatus->SetLabel(wxString::FromUTF8(text));
        m_pStatus->Refresh();
        m_pMessage->Refresh();
        Update();
        TestLog("Status " + text);
    });
}

void CUpdateDlg::OnFailed(const std::string& setupAddress) {
    Send([&] { MessageBox(FailedBoxText(setupAddress), wxOK | wxICON_INFORMATION); });
}

bool CUpdateDlg::AskRetryWhileConsoleRuns() {
    return Send([&] {
        return MessageBox(kConsoleRunningText, wxOK | wxCANCEL | wxICON_INFORMATION) == wxID_OK;
    });
}

void CUpdateDlg::PostDone() {
    CallAfter([this] { OnDone(); });
}

void CUpdateDlg::OnDone() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_bEnded = true;
    TestLog("Done");
    Destroy();
}

int CUpdateDlg::MessageBox(const std::string& text, long style) {
    TestLog("MessageBox " + std::string(kUpdateCaption) + "|" + Escaped(text));
    if (TestLogEnabled()) {
        return (style & wxCANCEL) != 0 ? wxID_CANCEL : wxID_OK;
    }
    wxMessageDialog box(IsShown() ? this : nullptr, ForDisplay(text), kUpdateCaption, style);
    if ((style & wxCANCEL) != 0) {
        box.SetOKCancelLabels("&Retry", "Cancel");
    }
    box.Raise();
    return box.ShowModal();
}

}  // namespace qmupdate
