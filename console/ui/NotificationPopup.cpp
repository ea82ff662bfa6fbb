/*
 * Shows a notification either as a small window painted here or through libnotify. The popup's
 * items are laid out once, in the constructor, and painting and hit testing both walk that one
 * list. Start and Leave each set the phase clock and start the timer; every tick then works out
 * the position from the time since m_phaseStart and moves the state on, from sliding to shown to
 * leaving to closed. State changes go through SetState, which tells the owner. The desktop
 * notifier keeps no object of its own: the libnotify notification carries the click handler and is
 * released when it closes.
 */
#include "console/ui/NotificationPopup.h"

#include <glib.h>
#include <libnotify/notify.h>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/time.h>

#include <memory>

#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

// Positions come from the clock and not from a count of ticks, so this sets how smooth a slide is,
// not how long it takes.
constexpr int kTickMs = 15;
const wxColour kBand(16, 16, 115);

wxRect ToWxRect(const LayoutRect& r) {
    return wxRect(r.x, r.y, r.width, r.height);
}

// A null window, or one that lies on no display, gets the work area of display 0.
LayoutRect WorkAreaOf(wxWindow* window) {
    int index = window != nullptr ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND) {
        index = 0;
    }
    const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
    return {area.x, area.y, area.width, area.height};
}

// The popup's background (137): a pale band fading downward with a thin frame.
void PaintBackground(wxGraphicsContext& gc) {
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 20, 0, 150, wxColour(232, 238, 250),
                                             wxColour(196, 210, 238)));
    gc.SetPen(wxPen(wxColour(90, 100, 150)));
    gc.DrawRectangle(0, 0, 199, 149);
}

// The close button (268): a cross in a square.
// The text word-wrapped within the rectangle; the last line that fits ends in "..." when more
// text follows it.
void DrawWrapped(wxGraphicsContext& gc, wxDC& dc, wxString text, const wxRect& r) {
    double y = r.y;
    while (!text.empty()) {
        size_t fit = text.size();
        double w = 0, h = 0;
        gc.GetTextExtent(text.substr(0, fit), &w, &h);
        // Shrinks the line from the whole remaining text, back to the previous blank each time; a
        // word too wide by itself loses one character at a time. For "one two three" fit goes 13,
        // 7, 3, 2, 1 until the text is narrow enough. It stops at 1, so each line takes at least
        // one character and the outer loop ends.
        while (fit > 1 && w > r.width) {
            const size_t blank = text.rfind(' ', fit - 1);
            fit = blank != wxString::npos && blank > 0 ? blank : fit - 1;
            gc.GetTextExtent(text.substr(0, fit), &w, &h);
        }
        // GetBottom is the last row inside the rectangle, hence the 1: with a top of 10 and a
        // height of 30 a line may end at 40. A rectangle too low for one line stays empty.
        if (y + h > r.GetBottom() + 1) {
            break;
        }
        wxString rest = text.substr(fit);
        // Drops the blank the line was broken at, which would otherwise indent the next line.
        rest.Trim(false);
        double below = 0;
        gc.GetTextExtent("Ag", &w, &below);
        // Text remains, but one more line would not fit. In a rectangle 30 high at 0, with lines
        // of 14, the first line leaves room (28), while the second would need 42 with a successor,
        // so it is the last. It is cut from all the remaining text, not from the wrapped part, so
        // that the ellipsis appears.
        const bool last = !rest.empty() && y + h + below > r.GetBottom() + 1;
        const wxString line =
            last ? wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, r.width) : text.substr(0, fit);
        gc.DrawText(line, r.x, y);
        if (last) {
            break;
        }
        y += h;
        text = rest;
    }
}

void PaintCloseButton(wxGraphicsContext& gc, const wxRect& r) {
    gc.SetPen(wxPen(*wxWHITE, 1));
    gc.SetBrush(wxBrush(wxColour(60, 60, 160)));
    // One less each way keeps the outline inside the rectangle.
    gc.DrawRectangle(r.x, r.y, r.width - 1, r.height - 1);
    gc.SetPen(wxPen(*wxWHITE, 2));
    gc.StrokeLine(r.x + 4, r.y + 4, r.x + r.width - 5, r.y + r.height - 5);
    gc.StrokeLine(r.x + r.width - 5, r.y + 4, r.x + 4, r.y + r.height - 5);
}

}  // namespace

CNotificationPopup::CNotificationPopup(wxWindow* parent, const std::string& caption,
                                       const std::string& title, const std::string& text, int index,
                                       ClickHandler click, StateHandler changed)
    : wxPopupWindow(parent, wxBORDER_NONE),
      m_items(CPopupLayout::Items(caption, title, text)),
      m_click(std::move(click)),
      m_changed(std::move(changed)),
      m_timer(this) {
    // The buffered paint DC requires this style; OnPaint then has to cover the whole window
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_rest = CPopupLayout::RestingPlace(WorkAreaOf(parent), index);
    // It rises from the bottom of the work area.
    const LayoutRect area = WorkAreaOf(parent);
    m_startY = area.y + area.height;
    // Its top edge lies at the bottom of the work area until the ticks move it up.
    SetSize(m_rest.x, m_startY, CPopupLayout::kWidth, CPopupLayout::kHeight);
    Bind(wxEVT_PAINT, &CNotificationPopup::OnPaint, this);
    Bind(wxEVT_LEFT_UP, &CNotificationPopup::OnClick, this);
    Bind(wxEVT_TIMER, &CNotificationPopup::OnTick, this);
}

void CNotificationPopup::Start() {
    Show();
    // Set before the handler and the timer run, so that the first tick measures from here.
    m_phaseStart = wxGetLocalTimeMillis();
    SetState(State::kSliding);
    m_timer.Start(kTickMs);
}

// Does nothing once the popup is leaving or closed, so a further click cannot start the slide out
// again. The timer may already be running; starting it again is harmless.
void CNotificationPopup::Leave() {
    if (m_state == State::kLeaving || m_state == State::kClosed) {
        return;
    }
    m_phaseStart = wxGetLocalTimeMillis();
    SetState(State::kLeaving);
    m_timer.Start(kTickMs);
}

void CNotificationPopup::SetState(State state) {
    // Stored before the handler runs, so that GetState agrees with the state it is told.
    m_state = state;
    if (m_changed) {
        m_changed(*this, state);
    }
}

void CNotificationPopup::OnTick(wxTimerEvent&) {
    const long elapsed = (wxGetLocalTimeMillis() - m_phaseStart).ToLong();
    // The part of the slide that is over, held at 1 so that a late tick cannot carry the popup
    // past its goal.
    const double done = std::min(1.0, static_cast<double>(elapsed) / CPopupLayout::kAnimationMs);
    const int travel = m_startY - m_rest.y;
    switch (m_state) {
        case State::kSliding:
            // With a start of 1000 and a resting place of 850 the travel is 150: halfway it stands
            // at 1000 - 75 = 925, and at the end at exactly 850.
            Move(m_rest.x, m_startY - static_cast<int>(travel * done));
            if (done >= 1.0) {
                // The show time counts from the end of the slide, not from Start.
                m_phaseStart = wxGetLocalTimeMillis();
                SetState(State::kShown);
            }
            break;
        case State::kShown:
            // The timer goes on ticking while the popup is shown. A held one passes over this test
            // and leaves only through Leave, as on a click.
            if (!m_bHold && elapsed >= CPopupLayout::kShowMs) {
                Leave();
            }
            break;
        case State::kLeaving:
            // The same way back: 850 + 75 = 925 halfway, 1000 at the end.
            Move(m_rest.x, m_rest.y + static_cast<int>(travel * done));
            if (done >= 1.0) {
                // Stopped and hidden first, so that the owner hears of kClosed when the popup is
                // already out of sight.
                m_timer.Stop();
                Hide();
                SetState(State::kClosed);
            }
            break;
        case State::kClosed:
            // A tick that still arrives after closing changes nothing else.
            m_timer.Stop();
            break;
    }
}

void CNotificationPopup::OnClick(wxMouseEvent& event) {
    int id = 0;
    for (const PopupItem& item : m_items) {
        // Items with id 0 do not take clicks. Where several contain the point the last one wins,
        // which is also the one painted on top; a click on none of them is reported as 0.
        if (item.id != 0 && ToWxRect(item.rect).Contains(event.GetPosition())) {
            id = item.id;
        }
    }
    if (m_click) {
        // The handler must leave the popup alive, as Leave still works on it afterwards.
        m_click(*this, id);
    }
    Leave();
}

void CNotificationPopup::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) {
        return;
    }
    const wxFont base = GetFont();
    // Painted in list order, a later item over an earlier one.
    for (const PopupItem& item : m_items) {
        const wxRect r = ToWxRect(item.rect);
        switch (item.kind) {
            case PopupItem::kBackground:
                PaintBackground(*gc);
                break;
            case PopupItem::kBand:
                gc->SetPen(wxPen(kBand));
                gc->SetBrush(wxBrush(kBand));
                gc->DrawRectangle(r.x, r.y, r.width, r.height);
                break;
            case PopupItem::kCaption: {
                // Cut in the font it is drawn in.
                dc.SetFont(base.Bold());
                gc->SetFont(base.Bold(), *wxWHITE);
                const wxString line = wxControl::Ellipsize(wxString::FromUTF8(item.text), dc,
                                                           wxELLIPSIZE_END, r.width);
                double w = 0, h = 0;
                gc->GetTextExtent(line, &w, &h);
                // Centred by height: a text 14 high in a band of 20 starts 3 below its top.
                gc->DrawText(line, r.x, r.y + (r.height - h) / 2);
                break;
            }
            case PopupItem::kTitle:
                // As many lines as the item holds in this desktop's font: a title of a few
                // words more than a line ("A call has been transferred from ...") is read whole.
                dc.SetFont(base.Bold());
                gc->SetFont(base.Bold(), *wxBLACK);
                DrawWrapped(*gc, dc, wxString::FromUTF8(item.text), r);
                break;
            case PopupItem::kText:
                dc.SetFont(base);
                gc->SetFont(base, *wxBLACK);
                DrawWrapped(*gc, dc, wxString::FromUTF8(item.text), r);
                break;
            case PopupItem::kCloseButton:
                PaintCloseButton(*gc, r);
                break;
        }
    }
}

bool CDesktopNotifier::Available() {
    // The library is initialised once, but the server is asked on each call, so one that has gone
    // since is noticed.
    if (!notify_is_initted() && !notify_init("Quillmere")) {
        return false;
    }
    char* name = nullptr;
    const bool found = notify_get_server_info(&name, nullptr, nullptr, nullptr) != FALSE;
    // The name itself is not used; g_free accepts null when the query failed.
    g_free(name);
    return found;
}

bool CDesktopNotifier::Show(const std::string& summary, const std::string& body, const char* icon,
                            int timeoutMs, std::function<void()> activate) {
    if (!Available()) {
        return false;
    }
    // Servers may read the body as markup, so ampersands and angle brackets are escaped to show as
    // plain text.
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    NotifyNotification* note = notify_notification_new(summary.c_str(), escaped, icon);
    g_free(escaped);
    // kUntilClosed is 0, which libnotify takes as never expiring.
    notify_notification_set_timeout(note, timeoutMs);
    notify_notification_set_app_name(note, "Quillmere");
    if (activate) {
        // The "default" action is the one run by a click on the notification itself. The C
        // callback carries only a pointer, so the function moves to the heap; the notification
        // owns it from here and frees it through the second lambda.
        notify_notification_add_action(
            note, "default", "Open",
            [](NotifyNotification*, char*, gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
            },
            new std::function<void()>(std::move(activate)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    // The notification lives until the server reports it closed.
    g_signal_connect(note, "closed",
                     G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }),
                     nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
        if (error != nullptr) {
            Trace(std::string("Notification failed ") + error->message);
            g_error_free(error);
        }
        // A notification that was not shown will not report its closing, so its reference is
        // dropped here, and the click handler goes with it.
        g_object_unref(note);
        return false;
    }
    return true;
}

}  // namespace console::ui
