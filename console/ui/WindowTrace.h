#pragma once

// What the windows did (a pane hidden, a popup shown, the frame raised), one line each, for
// whoever listens: nobody, unless the test hooks have installed a sink at start.

#include <functional>
#include <string>

namespace console::ui {

void Trace(const std::string& line);
// From now on every line goes to the sink (from any thread, one at a time); none: nowhere.
void SetTraceSink(std::function<void(const std::string&)> sink);

}  // namespace console::ui
