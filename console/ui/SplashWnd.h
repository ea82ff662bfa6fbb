#pragma once

// The picture shown for a few seconds while the main window opens: one at a time, centred on the
// screen, gone by itself after three seconds (keys and clicks do not close it). The command
// line's "-nologo" turns it off for the run.

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/timer.h>

namespace console::ui {

class CSplashWnd : public wxFrame {
public:
    static void EnableSplashScreen(bool enable);
    // Shows the splash owned by the window, unless it is off or one is up already.
    static void ShowSplashScreen(wxWindow* owner);
    // The one splash that is up; null when none.
    static CSplashWnd* Current() { return s_pSplashWnd; }

    ~CSplashWnd() override;

private:
    CSplashWnd(wxWindow* owner, const wxBitmap& picture);
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);

    wxBitmap m_bitmap;
    wxTimer m_timer;
    static bool s_bEnabled;
    static CSplashWnd* s_pSplashWnd;
};

}  // namespace console::ui
