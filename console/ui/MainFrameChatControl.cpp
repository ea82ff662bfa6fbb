// The test control's commands on the chat pages (ConsoleTestHooks.h): keys typed into the active
// page's input, clicks on its buttons, what it shows written out, where its links are; a chat's
// tab chosen; a row of a visitor pane chosen and one of its tasks clicked. They reach the
// controls the way the toolkit hands them a person's keys and clicks.
#include <wx/tglbtn.h>

#include <fstream>

#include "common/StringUtil.h"
#include "console/ui/AgentsGroupChat.h"
#include "console/ui/CallsFrameWnd.h"
#include "console/ui/CallsView.h"
#include "console/ui/ChatInfoBrowser.h"
#include "console/ui/FrameChatHost.h"
#include "console/ui/MainFrame.h"
#include "console/ui/PreviewHTMLCtrl.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/VisitorsFrameWnd.h"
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

// Selects the row as a click does (the list tells its owner) and writes the task panel's
// link items that the selection leaves.
void SelectPaneRow(wxListCtrl& list, long position, CTaskPanel& tasks, const std::string& name) {
    if (position < 0) {
        Trace("No pane row " + name);
        return;
    }
    for (long shown = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); shown >= 0;
         shown = list.GetNextItem(shown, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        list.SetItemState(shown, 0, wxLIST_STATE_SELECTED);
    }
    list.SetItemState(position, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    std::string items;
    for (const chat::TaskGroup& group : tasks.GetContent()) {
        for (const chat::TaskItem& item : group.items) {
            if (item.link) {
                items += " " + std::to_string(item.id);
            }
        }
    }
    Trace("Pane tasks " + name + items);
}

// A button by its control id, clicked; a toggle button changes its state first.
void ClickControl(wxWindow& parent, const std::string& id) {
    wxWindow* control = parent.FindWindow(std::atoi(id.c_str()));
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
        Trace("No chat button " + id);
    }
}

// Script in the browser's document; its value is written after the label and the address
// shown.
void TraceScriptValue(CPreviewHTMLCtrl& browser, const std::string& script,
                      const std::string& label) {
    const std::string address = browser.GetCurrentAddress();
    browser.CallScriptFunction("eval", script, [label, address](std::optional<std::string> value) {
        Trace(label + " " + address + " " + value.value_or("(no document)"));
    });
}

// "\n" in the line stands for Enter.
void TypeKeys(wxWindow& input, const std::string& text) {
    wxString keys = wxString::FromUTF8(text);
    keys.Replace("\\n", "\n");
    for (const wxChar character : keys) {
        SendKey(input, character);
    }
}

}  // namespace

bool CMainFrame::OnChatTestControl(const std::string& word, const std::string& rest) {
    if (word.rfind("group-", 0) == 0) {
        return OnGroupChatTestControl(word, rest);
    }
    if (word.rfind("address-", 0) == 0) {
        return OnAddressTestControl(word, rest);
    }
    if (word.rfind("chat-", 0) != 0 && word.rfind("pane-", 0) != 0) {
        return false;
    }
    const size_t blank = rest.find(' ');
    const std::string first = rest.substr(0, blank);
    const std::string second = blank == std::string::npos ? "" : rest.substr(blank + 1);
    if (word == "pane-row" && m_pVisitors != nullptr) {
        // "pane-row visitors|calls <visitor key>", "pane-row agents <agent id>".
        if (first == "visitors") {
            CSiteVisitorsDlg& visitors = m_pVisitors->Visitors();
            const int row = m_visitorList->FindRowByKey(qm::FromUtf8(second));
            SelectPaneRow(visitors.List(),
                          row < 0 ? -1 : visitors.List().PositionOf(static_cast<size_t>(row)),
                          visitors.Tasks(), rest);
        } else if (first == "calls") {
            CSiteCallsDlg& calls = m_pVisitors->Calls();
            const int row = calls.Model().FindRow(qm::FromUtf8(second));
            SelectPaneRow(calls.List(),
                          row < 0 ? -1 : calls.List().PositionOf(static_cast<size_t>(row)),
                          calls.Tasks(), rest);
        } else if (first == "agents") {
            CSiteAgents& agents = m_pVisitors->Agents();
            const int row = agents.Model().FindRow(second);
            // The agent list keeps the model's order.
            SelectPaneRow(agents.List(), row, agents.Tasks(), rest);
        }
        return true;
    }
    if (word == "pane-task" && m_pVisitors != nullptr) {
        // "pane-task visitors|calls|agents <item id>": a click on the task panel's item.
        const int id = std::atoi(second.c_str());
        if (first == "visitors") {
            m_pVisitors->Visitors().Tasks().ClickItem(id);
        } else if (first == "calls") {
            m_pVisitors->Calls().Tasks().ClickItem(id);
        } else if (first == "agents") {
            m_pVisitors->Agents().Tasks().ClickItem(id);
        }
        return true;
    }
    if (word == "chat-tab-close") {
        // The tab by its caption chosen, then its close button pressed, as the user does.
        wxAuiNotebook& tabs = m_pCalls->Tabs();
        for (size_t i = 0; i < tabs.GetPageCount(); ++i) {
            if (tabs.GetPageText(i).utf8_string() == rest) {
                tabs.SetSelection(i);
                // After the selection's own notice, as the close button comes after the click.
                CallAfter([this] { m_pCalls->Logic().OnTabClose(); });
                return true;
            }
        }
        Trace("No chat tab " + rest);
        return true;
    }
    if (word == "chat-tab") {
        // The chat's tab by its caption, chosen as a click on the tab chooses it.
        wxAuiNotebook& tabs = m_pCalls->Tabs();
        for (size_t i = 0; i < tabs.GetPageCount(); ++i) {
            if (tabs.GetPageText(i).utf8_string() == rest) {
                tabs.SetSelection(i);
                return true;
            }
        }
        Trace("No chat tab " + rest);
        return true;
    }
    CVisitorCallView* page = ActiveChatPage();
    if (page == nullptr) {
        Trace("No chat page");
        return true;
    }
    if (word == "chat-keys") {
        TypeKeys(page->Input(), rest);
    } else if (word == "chat-click") {
        ClickControl(*page, rest);
    } else if (word == "chat-transcript") {
        // The transcript's RTF into the file named.
        std::ofstream(rest, std::ios::binary) << page->Transcript().GetRtf();
        Trace("Chat transcript written");
    } else if (word == "chat-link") {
        // Where on the screen the transcript shows the link to the address (scrolled into
        // view), for a real click there.
        CChatRTFCtrl& transcript = page->Transcript();
        const long end = transcript.GetLastPosition();
        for (long at = 0; at < end; ++at) {
            wxRichTextAttr attr;
            wxRect rect;
            if (!transcript.GetStyle(at, attr) || !attr.HasURL() ||
                attr.GetURL().utf8_string() != rest) {
                continue;
            }
            transcript.ShowPosition(at);
            transcript.Update();
            if (!transcript.GetCaretPositionForIndex(at, rect)) {
                break;
            }
            const wxPoint inside = transcript.GetPhysicalPoint(rect.GetTopLeft()) +
                                   wxPoint(rect.width / 2 + 3, rect.height / 2);
            const wxPoint screen = transcript.ClientToScreen(inside);
            Trace("Chat link " + rest + " at " + std::to_string(screen.x) + " " +
                  std::to_string(screen.y));
            return true;
        }
        Trace("No chat link " + rest);
    } else if (word == "chat-info") {
        // An information page by its index, chosen as a click on its tab chooses it.
        const int index = std::atoi(rest.c_str());
        if (index >= 0 && static_cast<size_t>(index) < page->InfoTabs().GetPageCount()) {
            page->InfoTabs().SetSelection(static_cast<size_t>(index));
        }
    } else if (word == "chat-site-path") {
        // The rows of the page's "Site Path" as the list shows them, top first: "page | title".
        CSitePathListCtrl& path = page->SitePath();
        std::string rows;
        for (long row = 0; row < path.GetItemCount(); ++row) {
            rows += (rows.empty() ? "" : " / ") + path.GetItemText(row, 1).utf8_string() + " | " +
                    path.GetItemText(row, 2).utf8_string();
        }
        Trace("Chat site path " + rows);
    } else if (word == "chat-page-script") {
        // Script in the "Current Page" browser's document (the page the visitor looks at),
        // its value written with the address shown.
        CPreviewHTMLCtrl* browser = page->PageBrowser();
        if (browser == nullptr) {
            Trace("No page browser");
            return true;
        }
        TraceScriptValue(*browser, rest, "Chat page");
    } else if (word == "chat-at") {
        // The middle of the input or the transcript on the screen, for a real click there.
        wxWindow& control = rest == "transcript" ? static_cast<wxWindow&>(page->Transcript())
                                                 : static_cast<wxWindow&>(page->Input());
        const wxRect rect = control.GetScreenRect();
        Trace("Chat " + rest + " at " + std::to_string(rect.x + rect.width / 2) + " " +
              std::to_string(rect.y + rect.height / 2));
    } else if (word == "chat-focus") {
        // Which of the page's text controls has the keyboard focus.
        const wxWindow* focus = wxWindow::FindFocus();
        Trace(std::string("Focus ") + (focus == &page->Input()        ? "input"
                                       : focus == &page->Transcript() ? "transcript"
                                                                      : "elsewhere"));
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
    } else if (word == "chat-info-text") {
        // The text the "Visitor Details" page shows, its blanks and line breaks run together.
        CChatInfoBrowser* details = page->DetailsBrowser();
        if (details == nullptr) {
            Trace("No chat details");
            return true;
        }
        details->RunScript(
            "document.body ? document.body.innerText.replace(/\\s+/g, ' ').trim() : ''",
            [](bool ok, const std::string& text) {
                Trace("Chat details " + (ok ? text : std::string("?")));
            });
    } else if (word == "chat-history-pictures") {
        // The pictures of the page's history: "address WxH" each (their natural size), or
        // "address loading".
        CChatInfoBrowser* history = page->HistoryBrowser();
        if (history == nullptr) {
            Trace("No chat history");
            return true;
        }
        history->RunScript(
            "Array.from(document.images).map(function(i){return i.getAttribute('src')+' '+"
            "(i.complete?i.naturalWidth+'x'+i.naturalHeight:'loading');}).join(', ')",
            [](bool ok, const std::string& text) {
                Trace("History pictures " + (ok ? text : std::string("?")));
            });
    } else {
        Trace("No chat command " + word);
    }
    return true;
}

bool CMainFrame::OnGroupChatTestControl(const std::string& word, const std::string& rest) {
    CAgentsGroupChat* group = m_pCalls != nullptr ? m_pCalls->GroupChat() : nullptr;
    if (group == nullptr) {
        Trace("No group chat");
        return true;
    }
    if (word == "group-select") {
        // The tab selected as a click on it selects it.
        const int index = m_pCalls->Tabs().GetPageIndex(group);
        m_pCalls->Tabs().SetSelection(static_cast<size_t>(index));
        Trace("Group selected");
    } else if (word == "group-keys") {
        TypeKeys(group->Input(), rest);
    } else if (word == "group-click") {
        ClickControl(*group, rest);
    } else if (word == "group-others") {
        // The other agents online as the pane's Send counts them.
        Trace("Group others " + std::to_string(m_chatHost->App().GetOnlineAgentCount()));
    } else if (word == "group-transcript") {
        std::ofstream(rest, std::ios::binary) << group->Transcript().GetRtf();
        Trace("Group transcript written");
    } else {
        Trace("No group command " + word);
    }
    return true;
}

bool CMainFrame::OnAddressTestControl(const std::string& word, const std::string& rest) {
    if (m_pCallsFrame == nullptr) {
        Trace("No calls frame");
        return true;
    }
    wxComboBox& box = m_pCallsFrame->AddressBox();
    if (word == "address-box") {
        // Where the box's text field is on the screen (clear of its drop-down button), and
        // whether the keys go there, for a real click and real keys.
        const wxRect rect = box.GetScreenRect();
        const bool focused = wxWindow::FindFocus() == &box && wxFrame::IsActive();
        Trace(box.IsShownOnScreen() ? "Address box " + std::to_string(rect.x + rect.width / 3) +
                                          " " + std::to_string(rect.y + rect.height / 2) +
                                          (focused ? " focused" : " unfocused")
                                    : std::string("No address box"));
    } else if (word == "address-state") {
        std::string entries;
        for (unsigned i = 0; i < box.GetCount(); ++i) {
            entries += (i > 0 ? " | " : "") + box.GetString(i).utf8_string();
        }
        CPreviewHTMLCtrl* browser = m_pCallsFrame->Browser();
        Trace("Address text " + m_pCallsFrame->GetAddressText());
        Trace("Address entries " + entries);
        const bool shown = m_pCallsFrame->IsBrowserPaneShown();
        const bool onScreen = shown && browser != nullptr && browser->GetView()->IsShownOnScreen();
        Trace(std::string("Browser pane ") + (onScreen ? "on screen" : shown ? "shown" : "hidden"));
        Trace(browser != nullptr ? "Browser page " + browser->GetCurrentAddress()
                                 : std::string("No browser"));
    } else if (word == "address-page-script") {
        // Script in the frame browser's document, its value written with the address shown.
        CPreviewHTMLCtrl* browser = m_pCallsFrame->Browser();
        if (browser == nullptr) {
            Trace("No browser");
            return true;
        }
        TraceScriptValue(*browser, rest, "Frame page");
    } else {
        Trace("No address command " + word);
    }
    return true;
}

}  // namespace console::ui
