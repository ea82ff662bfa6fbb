#pragma once

// The rules of the workspace's small windows without their toolkit: the splash's single window
// and time, the calendar pane's height, and the tools placeholder of a popup menu.

#include <chrono>
#include <vector>

namespace console::workspace {

// The splash goes by itself after this time; keys and clicks do not close it.
inline constexpr std::chrono::milliseconds kSplashTime{3000};

// The calendar, the pane's first item, gets the pane's height less 150 pixels, at least 0.
int CalendarItemHeight(int paneHeight);

// The tools placeholder: it may be dropped on popup bars only.
bool ToolsPlaceholderCanDrop(bool popupBar);
// The placeholder at index at of a popup's command ids: every later command of the external
// tools (33000 to 33499) goes, so the tools can be listed after it again. Answers whether the
// placeholder itself shows: only while the user customises the bars.
bool LayOutToolsPlaceholder(std::vector<unsigned>& popupCommands, size_t at, bool customizing);

}  // namespace console::workspace
