/*
 * Hands each traced line to a single process-wide sink, or drops it when none is set;
 * TraceMenuDrawn builds its line later, from the event loop.
 */
#include "console/ui/WindowTrace.h"

#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <mutex>

namespace console::ui {

namespace {

std::mutex g_sinkLock;
std::function<void(const std::string&)> g_sink;  // guarded by g_sinkLock

}  // namespace

void Trace(const std::string& line) {
    // The sink runs with the lock held, and the mutex is not recursive: a sink that calls Trace or
    // SetTraceSink would block itself.
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink) {
        g_sink(line);
    }
}

void SetTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

void TraceMenuDrawn(wxWindow& owner, wxMenu* menu, const std::string& title) {
    wxWeakRef<wxWindow> self(&owner);
    owner.CallAfter([self, menu, title] {
        GtkWidget* top =
            self && menu->m_menu != nullptr ? gtk_widget_get_toplevel(menu->m_menu) : nullptr;
        GdkWindow* window = top != nullptr ? gtk_widget_get_window(top) : nullptr;
        int x = 0, y = 0;
        // With no window to measure, the line is still written, with four zeros before the title.
        if (window != nullptr) {
            gdk_window_get_origin(window, &x, &y);
        }
        Trace("Menu drawn " + std::to_string(x) + " " + std::to_string(y) + " " +
              std::to_string(window != nullptr ? gdk_window_get_width(window) : 0) + " " +
              std::to_string(window != nullptr ? gdk_window_get_height(window) : 0) + " " + title);
    });
}

}  // namespace console::ui
