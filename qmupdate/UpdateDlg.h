#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <thread>

#include "qmupdate/UpdateWorker.h"

namespace qmupdate {

// The updater's only window: the picture, the message line and the status line on white. 100 ms
// after it opens it starts the worker, which reports to it through the IUpdateDialog calls; the
// worker's end closes it, and with it the program. Enter does nothing; Esc (or the window
// manager's close) ends the update while nothing has moved yet, and is refused while files move.
class CUpdateDlg : public wxDialog, public IUpdateDialog {
public:
    explicit CUpdateDlg(UpdateSurroundings surroundings);
    ~CUpdateDlg() override;

    // IUpdateDialog, on the worker's thread.
    void OnStatus(const std::string& text) override;
    void OnFailed(const std::string& setupAddress) override;
    bool AskRetryWhileConsoleRuns() override;
    void PostDone() override;

private:
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnDone();
    // A message box of the updater; under a test log it is written there and answered at once
    // (OK, or Cancel where there is one).
    int MessageBox(const std::string& text, long style);
    // Runs the call on the user-interface thread and waits until it has run.
    template <typename Call>
    auto Send(Call call) -> decltype(call());

    static constexpr int kStartTimerId = 1;

    wxStaticText* m_pMessage = nullptr;
    wxStaticText* m_pStatus = nullptr;
    wxTimer m_timer;
    int m_nTimerId = -1;
    bool m_bPainted = false;
    // The window is on its way out.
    bool m_bEnded = false;
    CUpdateWorker m_worker;
    std::thread m_thread;
};

}  // namespace qmupdate
