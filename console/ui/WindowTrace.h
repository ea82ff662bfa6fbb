#pragma once

// What the windows did (a pane hidden, a popup shown, the frame raised), one line each, for
// whoever listens: nobody, unless the test hooks have installed a sink at start.

#include <functional>
#include <string>

class wxMenu;
class wxWindow;

namespace console::ui {

void Trace(const std::string& line);
// From now on every line goes to the sink (from any thread, one at a time); none: nowhere.
void SetTraceSink(std::function<void(const std::string&)> sink);
// Once the menu that just opened is drawn: "Menu drawn <x> <y> <width> <height> <title>", its
// place on the screen. The owner keeps the menu alive; nothing once the owner has gone.
void TraceMenuDrawn(wxWindow& owner, wxMenu* menu, const std::string& title);

}  // namespace console::ui
