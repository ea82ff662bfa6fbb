#include "console/ui/SplashWnd.h"

#include <wx/dcclient.h>

#include "console/ui/WorkspacePictures.h"
#include "console/workspace/SmallWindows.h"

namespace console::ui {

bool CSplashWnd::s_bEnabled = false;
CSplashWnd* CSplashWnd::s_pSplashWnd = nullptr;

void CSplashWnd::EnableSplashScreen(bool enable) {
    s_bEnabled = enable;
}

void CSplashWnd::ShowSplashScreen(wxWindow* owner) {
    if (!s_bEnabled || s_pSplashWnd != nullptr) {
        return;
    }
    const wxBitmap picture = SplashPicture();
    if (!picture.IsOk()) {
        return;
    }
    s_pSplashWnd = new CSplashWnd(owner, picture);
}

// GTK shrinks a window the user cannot resize to what its content asks for, which for a window
// that only paints is nothing: the splash is resizable to the toolkit and held at the picture's
// size. It stays above the opening main window without being its transient: the window manager
// hides a tool window's transients while their application has no focus.
CSplashWnd::CSplashWnd(wxWindow* owner, const wxBitmap& picture)
    : wxFrame(owner, wxID_ANY, "Quillmere", wxDefaultPosition, picture.GetSize(),
              wxFRAME_NO_TASKBAR | wxBORDER_NONE | wxFRAME_TOOL_WINDOW | wxSTAY_ON_TOP |
                  wxRESIZE_BORDER),
      m_bitmap(picture),
      m_timer(this) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetClientSize(m_bitmap.GetSize());
    SetSizeHints(GetSize(), GetSize());
    Bind(wxEVT_PAINT, &CSplashWnd::OnPaint, this);
    Bind(wxEVT_TIMER, &CSplashWnd::OnTimer, this);
    CentreOnScreen();
    Show();
    Update();
    m_timer.StartOnce(static_cast<int>(workspace::kSplashTime.count()));
}

CSplashWnd::~CSplashWnd() {
    if (s_pSplashWnd == this) {
        s_pSplashWnd = nullptr;
    }
}

void CSplashWnd::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.DrawBitmap(m_bitmap, 0, 0);
}

void CSplashWnd::OnTimer(wxTimerEvent&) {
    wxWindow* owner = GetParent();
    s_pSplashWnd = nullptr;
    Destroy();
    if (owner != nullptr) {
        owner->Refresh();
    }
}

}  // namespace console::ui
