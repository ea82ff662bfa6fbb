#pragma once

#include <wx/app.h>

namespace qmupdate {

// The updater's application: starts the network library, then shows the dialog, whose end ends
// the program. The single-updater lock is taken before (main.cpp), so that a second updater ends
// without ever opening the display.
class CUpdateApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

// Starts the program as a process of its own in a new session, without waiting for it.
bool RunProgram(const std::string& path);

}  // namespace qmupdate
