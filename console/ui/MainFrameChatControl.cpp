// The test control's commands on the active chat page (ConsoleTestHooks.h): keys typed into its
// input, clicks on its buttons, what it shows written out. They reach the page's controls the
// way the toolkit hands them a person's keys and clicks.
#include <wx/tglbtn.h>

#include <fstream>

#include "console/ui/MainFrame.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

// One key as the toolkit delivers it: the key-down event, then, unless that was handled, the
// character. A line feed is the Enter key.
void SendKey(wxWindow& window, wxChar character) {
    const int code = character == '\n' ? WXK_RETURN : static_cast<int>(character);
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = code;
    down.m_uniChar = character == '\n' ? static_cast<wxChar>(WXK_RETURN) : character;
    down.SetEventObject(&window);
    if (window.GetEventHandler()->ProcessEvent(down)) {
        return;
    }
    wxKeyEvent typed(wxEVT_CHAR);
    typed.m_keyCode = code;
    typed.m_uniChar = down.m_uniChar;
    typed.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(typed);
}

}  // namespace

bool CMainFrame::OnChatTestControl(const std::string& word, const std::string& rest) {
    if (word.rfind("chat-", 0) != 0) {
        return false;
    }
    CVisitorCallView* page = ActiveChatPage();
    if (page == nullptr) {
        Trace("No chat page");
        return true;
    }
    if (word == "chat-keys") {
        // "\n" in the line stands for Enter.
        wxString keys = wxString::FromUTF8(rest);
        keys.Replace("\\n", "\n");
        for (const wxChar character : keys) {
            SendKey(page->Input(), character);
        }
    } else if (word == "chat-click") {
        // A button of the page by its control id; a toggle button changes its state first.
        wxWindow* control = page->FindWindow(std::atoi(rest.c_str()));
        if (auto* toggle = dynamic_cast<wxBitmapToggleButton*>(control)) {
            toggle->SetValue(!toggle->GetValue());
            wxCommandEvent clicked(wxEVT_TOGGLEBUTTON, toggle->GetId());
            clicked.SetInt(toggle->GetValue() ? 1 : 0);
            clicked.SetEventObject(toggle);
            toggle->GetEventHandler()->ProcessEvent(clicked);
        } else if (auto* button = dynamic_cast<wxButton*>(control)) {
            wxCommandEvent clicked(wxEVT_BUTTON, button->GetId());
            clicked.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(clicked);
        } else {
            Trace("No chat button " + rest);
        }
    } else if (word == "chat-transcript") {
        // The transcript's RTF into the file named.
        std::ofstream(rest, std::ios::binary) << page->Transcript().GetRtf();
        Trace("Chat transcript written");
    } else if (word == "chat-shown") {
        // Whether the page's controls are on the screen, and where.
        const wxRect transcript = page->Transcript().GetScreenRect();
        const wxRect input = page->Input().GetScreenRect();
        const auto shown = [](wxWindow& window) {
            return window.IsShownOnScreen() && window.GetSize().x > 0 && window.GetSize().y > 0;
        };
        Trace(std::string("Chat shown ") +
              (shown(page->Transcript()) && shown(page->Input()) && shown(page->SendButton()) &&
                       shown(page->CloseButton())
                   ? "yes"
                   : "no") +
              " " + std::to_string(transcript.width) + "x" + std::to_string(transcript.height) +
              " " + std::to_string(input.width) + "x" + std::to_string(input.height));
    } else {
        Trace("No chat command " + word);
    }
    return true;
}

}  // namespace console::ui
