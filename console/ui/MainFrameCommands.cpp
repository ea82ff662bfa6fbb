// The main frame's menus and the application's command map: the menus as code defines them,
// the update rule of every command before a menu shows (menu bar, tray, status and context
// menus alike), and what each command does.
#include <wx/cmndata.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/printdlg.h>
#include <wx/prntbase.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include "common/Encoding.h"
#include "console/chat/TranscriptLines.h"
#include "console/core/ModuleVersion.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/pages/WebPages.h"
#include "console/ui/AboutDialog.h"
#include "console/ui/AgentListView.h"
#include "console/ui/CallsFrameWnd.h"
#include "console/ui/CallsView.h"
#include "console/ui/ChatRTFCtrl.h"
#include "console/ui/DesktopServices.h"
#include "console/ui/FrameChatHost.h"
#include "console/ui/FrameMenus.h"
#include "console/ui/FrameThemes.h"
#include "console/ui/InputRichEditCtrl.h"
#include "console/ui/MainFrame.h"
#include "console/ui/ModalHost.h"
#include "console/ui/Pictures.h"
#include "console/ui/PushWebPageDlg.h"
#include "console/ui/QuickTextPane.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

using namespace pages::cmd;

namespace {

// Menus are built here as lists of command ids, and the same ids decide how an item looks and what
// it does. GetCommandUpdate gathers the frame's state and answers whether an id is enabled and
// ticked; OnUpdateUi and ApplyCommandRules put that answer on the items, and OnCommand asks again
// before it acts. OnCommand then tries the themes, its own switch, OnChatCommand and last the
// emoticon, tool and quick-text ids, and the first to take an id ends the search. Work on a chat
// goes through ActiveChatPage, which is null when no chat page is in front.
void AddItems(wxMenu* menu, std::initializer_list<std::pair<unsigned, const char*>> items) {
    for (const auto& [id, text] : items) {
        // An id of 0 stands for a separator and its text is ignored, so a command listed through
        // here cannot have the id 0. Other entries become plain items; one that needs a tick must
        // be added with AppendCheckItem instead.
        if (id == 0) {
            menu->AppendSeparator();
        } else {
            menu->Append(static_cast<int>(id), wxString::FromUTF8(text));
        }
    }
}

// Undo, Cut, Copy, Paste or Select All on the text control (a plain or a rich one); nothing
// without one.
void EditText(wxTextEntryBase* text, unsigned id) {
    // The callers find the control with dynamic_cast, which gives null when no window was found or
    // when the window is not a text control.
    if (text == nullptr) {
        return;
    }
    switch (id) {
        case kUndo:
            text->Undo();
            break;
        case kCut:
            text->Cut();
            break;
        case kCopy:
            text->Copy();
            break;
        case kPaste:
            text->Paste();
            break;
        case kSelectAll:
            text->SelectAll();
            break;
        default:
            break;
    }
}

// Shared by the menu bar, the tray menu and the status menu, so the three offer the same choices.
// They are check items because the update rule can tick only an item that is checkable.
void AddStatusItems(wxMenu* menu) {
    menu->AppendCheckItem(kAvailable, "Available");
    menu->AppendCheckItem(kAway, "Away");
    menu->AppendCheckItem(kBeRightBack, "Be Right Back");
    menu->AppendCheckItem(kBusy, "Busy");
}

}  // namespace

// Makes a new bar on each call and leaves it unattached. The bar owns the menus appended to it, so
// deleting the bar deletes them too. Quick texts and external tools are not in it yet:
// RebuildQuickTextMenu adds them afterwards.
wxMenuBar* CMainFrame::BuildMenuBar() {
    auto* bar = new wxMenuBar;
    auto* file = new wxMenu;
    // In an item's text, wxWidgets takes what follows the tab as the shortcut key and the letter
    // after "&" as the mnemonic. Changing "\tCtrl+S" therefore changes the key that runs the
    // command, not just the label.
    AddItems(file, {{kSignIn, "Sign In..."},
                    {kSignOut, "Sign Out"},
                    {kChangePassword, "Change Password..."},
                    {0, ""},
                    {kSaveChat, "Save Chat...\tCtrl+S"},
                    {0, ""},
                    {kExit, "E&xit"}});
    bar->Append(file, "&File");
    auto* edit = new wxMenu;
    AddItems(edit, {{kUndo, "Undo\tCtrl+Z"},
                    {0, ""},
                    {kCut, "Cut\tCtrl+X"},
                    {kCopy, "Copy\tCtrl+C"},
                    {kPaste, "Paste\tCtrl+V"},
                    {kSelectAll, "Select All\tCtrl+A"}});
    bar->Append(edit, "&Edit");
    auto* view = new wxMenu;
    AddItems(view, {{kAdjustLayout, "&Adjust Layout"}});
    // Added apart from the list above because AddItems makes plain items, and these two show a
    // tick for their state.
    view->AppendCheckItem(kUseSystemTheme, "Use System Theme");
    view->AppendCheckItem(kQuickTextPane, "Quick Text");
    CFrameThemes::AppendViewMenus(view);
    bar->Append(view, "&View");
    auto* status = new wxMenu;
    AddStatusItems(status);
    bar->Append(status, "&Status");
    auto* visitor = new wxMenu;
    AddItems(visitor, {{kAcceptCall, "Accept Call"},
                       {kRejectCall, "Reject Call"},
                       {kEndCall, "End Call"},
                       {kTransfer, "Transfer..."},
                       {0, ""},
                       {kInvite, "Invite Visitor to Chat"},
                       {kOpenChatWindow, "Open a Chat Window..."},
                       {kNextResponse, "Next Response\tF2"},
                       {kRetrieveHistory, "Retrieve History"},
                       {kBlockVisitor, "Block Visitor..."},
                       {0, ""},
                       {kPushCurrentPage, "Push Current Page"},
                       {kSendPageAsLink, "Send Current Page as Link"},
                       {kPushPage, "Push Page..."}});
    visitor->AppendCheckItem(kSendHtmlMode, "Send HTML Mode");
    bar->Append(visitor, "V&isitor");
    auto* web = new wxMenu;
    // The first three ids also stand in the Visitor menu. Both places send the same command and
    // follow the same update rule, so a change to one of these commands shows in both.
    AddItems(web, {{kPushCurrentPage, "Push Current Page"},
                   {kSendPageAsLink, "Send Current Page as Link"},
                   {kPushPage, "Push Page..."},
                   {kSetPageAsDefault, "Set Current Page as Default"}});
    bar->Append(web, "&Web");
    auto* tools = new wxMenu;
    AddItems(tools, {{kCheckSpelling, "Check Spelling...\tF7"},
                     {kSendEmail, "Send &E-mail..."},
                     {0, ""},
                     {kExternalTools, "E&xternal Tools..."},
                     {kSettings, "&Settings..."}});
    bar->Append(tools, "&Tools");
    auto* quillmere = new wxMenu;
    AddItems(quillmere, {{kHomePage, "Home Page..."},
                         {kManageAccount, "Manage Account..."},
                         {kSignUp, "Sign Up..."},
                         {kGettingStarted, "Getting Started..."}});
    bar->Append(quillmere, "&Quillmere");
    auto* help = new wxMenu;
    AddItems(help, {{kSupport, "Technical Support..."},
                    {kFaq, "Frequently Asked Questions..."},
                    {kSendFeedback, "Send Feedback..."},
                    {0, ""},
                    {kAbout, "&About Quillmere...\tF12"}});
    bar->Append(help, "&Help");
    return bar;
}

// The caller owns the menu returned and must delete it. Its items get their state once, at the end
// of this method, so a menu kept for later would show old ticks; build a new one for each showing.
wxMenu* CMainFrame::BuildTrayMenu() {
    // The tray's menu cannot show a default item in bold here; "Open" is the double click's.
    auto* menu = new wxMenu;
    AddItems(menu, {{kHomePage, "Quillmere Home..."},
                    {0, ""},
                    {kSignIn, "Sign In..."},
                    {kSignOut, "Sign Out"},
                    {0, ""}});
    // The item lists are in two parts because AddItems cannot add a submenu, and this one belongs
    // between them.
    auto* status = new wxMenu;
    AddStatusItems(status);
    menu->AppendSubMenu(status, "Status");
    AddItems(menu, {{0, ""}, {kTrayOpen, "Open"}, {0, ""}, {kExit, "E&xit"}});
    // Comes last because it walks the items that exist by then, the status submenu included.
    ApplyCommandRules(*menu);
    return menu;
}

// The caller owns this menu. Unlike BuildTrayMenu, it returns the items without their state, so
// the ticks have still to be set through ApplyCommandRules or update events.
wxMenu* CMainFrame::BuildStatusMenu() {
    auto* menu = new wxMenu;
    AddStatusItems(menu);
    return menu;
}

// Replaces the whole menu bar instead of editing it, since the quick texts and tools are spread
// into a bar that BuildMenuBar has just made. Call it after either list changes.
void CMainFrame::RebuildQuickTextMenu() {
    // A frame without a bar is left without one: this method only replaces, so the first bar has
    // to be set elsewhere.
    if (GetMenuBar() == nullptr) {
        return;
    }
    // Without the quick-text pane the popup is empty; the tools are listed all the same.
    static const std::map<uint32_t, tagQUICKTEXT> kNoQuickTexts;
    IShortcutPaneFolders* pane = GetQuickTextPane();
    // An empty list counts as not loaded. While it stays empty, each rebuild reads the file again;
    // once it holds a tool, later rebuilds use the list in memory. The application gets the
    // command lines at the same time, because OnCommand has it run a tool by id.
    if (m_menus->GetTools().empty()) {
        m_menus->LoadExternalTools(m_logic->GetDataFolder() + "et.dat");
        m_app.SetExternalTools(m_menus->ToolCommandLines());
    }
    wxMenuBar* bar = BuildMenuBar();
    m_menus->AddTo(
        *bar, pane != nullptr ? pane->GetQuickTexts() : kNoQuickTexts,
        [this](const std::string& title) { return m_app.ExpandTimeOfDay(title); },
        m_menus->GetTools());
    // The old bar is fetched before SetMenuBar, after which GetMenuBar would return the new one.
    // SetMenuBar only detaches the old bar, so it is deleted here, and not before the frame has
    // let go of it.
    wxMenuBar* old = GetMenuBar();
    SetMenuBar(bar);
    delete old;
}

// The one source of a command's state, for showing and for running it. It reads the present state
// on each call and keeps nothing, so it can be asked at any time, also while some of the panes do
// not exist.
CommandUpdate CMainFrame::GetCommandUpdate(unsigned id) {
    FrameState state;
    // The themes are asked first. A value, true or false, means the id is one of theirs, and such
    // a command is always enabled; no value means the id is for the general rules below.
    if (const std::optional<bool> ticked = m_themes ? m_themes->IsChecked(id) : std::nullopt) {
        return CommandUpdate{true, ticked};
    }
    state.hasMainWindow = true;
    state.visitors = GetSiteVisitorsDlg();
    state.agentSelected = m_pVisitors != nullptr && m_pVisitors->Agents().HasSelection();
    // Commands that need a chat depend on this. It is false when the page in front is of another
    // kind, even if chats are open behind it.
    state.chatViewActive = ActiveChatPage() != nullptr;
    if (m_pQuickTexts != nullptr) {
        state.quickTextVisible = m_pVisitors->IsQuickTextVisible();
        state.canSendQuickText = m_pQuickTexts->Tree().CanSendSelected();
    }
    return pages::cmd::UpdateCommand(id, m_app, m_settings, state);
}

// wxWidgets asks for the state of one id at a time through this event, and the answer reaches the
// item or control that sent it.
void CMainFrame::OnUpdateUi(wxUpdateUIEvent& event) {
    const CommandUpdate update = GetCommandUpdate(static_cast<unsigned>(event.GetId()));
    event.Enable(update.enabled);
    // An empty value means that the command has no tick at all, which differs from false, a tick
    // that is off. Check is called only for commands that have one.
    if (update.checked) {
        event.Check(*update.checked);
    }
}

// Sets the items' state directly, for a menu that is prepared before it shows. It calls itself for
// submenus, so nested items at any depth get their state as well.
void CMainFrame::ApplyCommandRules(wxMenu& menu) {
    for (wxMenuItem* item : menu.GetMenuItems()) {
        if (item->IsSeparator()) {
            continue;
        }
        // A submenu's own entry is not a command: it gets no rule and stays enabled even when all
        // the items in it are disabled.
        if (item->IsSubMenu()) {
            ApplyCommandRules(*item->GetSubMenu());
            continue;
        }
        const CommandUpdate update = GetCommandUpdate(static_cast<unsigned>(item->GetId()));
        item->Enable(update.enabled);
        // wxWidgets allows Check only on a checkable item, so a plain item whose command has a
        // tick state gets just the enabling.
        if (update.checked && item->IsCheckable()) {
            item->Check(*update.checked);
        }
    }
}

void CMainFrame::OnMenu(wxCommandEvent& event) {
    OnCommand(static_cast<unsigned>(event.GetId()));
}

// Can be called directly with an id as well as from a menu event. The order of the steps matters:
// the rule first, then the themes, then the fixed commands, and the ids given out at run time
// last.
void CMainFrame::OnCommand(unsigned id) {
    Trace("Command " + std::to_string(id));
    // A command whose rule disables it does nothing, wherever it came from.
    if (!GetCommandUpdate(id).enabled) {
        Trace("Command disabled " + std::to_string(id));
        return;
    }
    if (m_themes && m_themes->OnCommand(id)) {
        return;
    }
    // May be null, so the cases that use it test it first.
    ISiteVisitorsDlg* visitors = GetSiteVisitorsDlg();
    switch (id) {
        case kSignIn:
            m_app.SignIn();
            return;
        case kSignOut:
            m_app.OnSignOutCommand();
            return;
        case kChangePassword:
            m_app.OnChangePassword();
            return;
        case kAvailable:
        case kAway:
        case kBeRightBack:
        case kBusy:
            m_app.OnStatusCommand(id);
            return;
        case kHomePage:
        case kManageAccount:
        case kSupport:
        case kFaq:
        case kGettingStarted:
            OpenWebPage(id);
            return;
        case kSignUp:
            m_app.OpenSignUpPage();
            return;
        case kAcceptCall:
            m_app.OnAcceptCall();
            return;
        case kRejectCall:
            m_app.SendVisitorChatState(VisitorState::kChatRefused);
            return;
        case kInvite:
            m_app.SendVisitorChatState(VisitorState::kInvited);
            return;
        case kOpenChatWindow:
            m_app.InviteVisitorToChat();
            return;
        case kTransfer:
            m_app.OnTransfer();
            return;
        case kPushCurrentPage:
            m_app.OnPushCurrentPage(m_pCallsFrame);
            return;
        case kSendPageAsLink: {
            // Without a calls frame the address is empty, which leads to the same message as an
            // empty address box.
            const std::string address =
                m_pCallsFrame != nullptr ? m_pCallsFrame->GetAddressText() : std::string();
            if (address.empty()) {
                Ui().MessageBox(
                    "To push a page, first navigate to the page in the integrated browser.",
                    "Quillmere", MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
            } else {
                const std::u16string text = qm::FromUtf8(address);
                m_app.InsertTextIntoInput(&text);
            }
            return;
        }
        case kNextResponse:
            if (visitors != nullptr) {
                visitors->SelectNextResponse();
            }
            return;
        case kBlockVisitor:
            m_app.OnBlockVisitor();
            return;
        case kRetrieveHistory:
            m_app.RequestVisitorHistory();
            return;
        case kSendHtmlMode:
            // Turns the stored number over: 0 becomes 1, and any other value becomes 0. The tick
            // follows at the next update, as it is not set here.
            m_settings.SetSendHTMLMode(m_settings.GetSendHTMLMode() == 0 ? 1 : 0);
            return;
        case kChatWithAgent:
            if (ISiteAgents* agents = GetSiteAgents()) {
                agents->ChatWithSelected();
            }
            return;
        case kUndo:
        case kCut:
        case kCopy:
        case kPaste:
        case kSelectAll:
            // These act on whatever text control has the focus, in any pane. If the focus is
            // elsewhere the cast gives null and EditText does nothing.
            EditText(dynamic_cast<wxTextEntryBase*>(wxWindow::FindFocus()), id);
            return;
        case kAdjustLayout:
            AdjustLayout();
            return;
        case kUseSystemTheme:
            m_settings.SetUseSystemColors(m_settings.GetUseSystemColors() == 0 ? 1 : 0);
            Ui().MessageBox("You must restart Quillmere for the settings to take effect",
                            "Quillmere", MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
            return;
        case kSendEmail:
            m_desktop.ShellOpen("mailto:");
            return;
        case kSettings:
            m_desktop.ShowSettingsDialog();
            return;
        case kSendFeedback:
            RunSendFeedbackDlg();
            return;
        case kExternalTools:
            RunExternalToolsDlg();
            return;
        case kTrayOpen:
            RestoreWindow();
            return;
        case kAbout:
            ShowAbout();
            return;
        case kCheckSpelling:
            m_spelling->CheckSpelling();
            return;
        case kQtAddCategory:
        case kQtAddItem:
        case kQtEdit:
        case kQtDelete:
        case kQtSend:
            OnQuickTextCommand(id);
            return;
        case kQuickTextPane:
            if (m_pVisitors != nullptr) {
                m_pVisitors->ToggleQuickText();
            }
            return;
        case kExit:
            // Set before Close, which runs the close handler at once; set afterwards, the handler
            // would not see that this is a real exit. The true argument means the handler cannot
            // veto the closing.
            m_bExit = true;
            Close(true);
            return;
        default:
            break;
    }
    // Reached only by ids that the switch does not know. A true result means the id was a chat or
    // document command, even if there was nothing to act on, and ends the search.
    if (OnChatCommand(id)) {
        return;
    }
    // What is left are ranges of ids rather than single ones. The emoticon range includes both its
    // ends, and the bar is hidden even when there is no input to receive the text.
    if (id >= kEmoticonFirst && id <= kEmoticonLast) {
        if (IChatInput* input = GetActiveInputWnd()) {
            input->ReplaceSelection(qm::FromUtf8(EmoticonText(id)));
            input->SetFocus();
        }
        HideEmoticonBar();
    } else if (const std::optional<uint32_t> tool = m_menus->ToolFor(id)) {
        // ToolFor and QuickTextFor turn a menu id back into the entry it was given to when the bar
        // was built. An id that neither knows is dropped without a message.
        m_app.RunExternalTool(*tool);
    } else if (const std::optional<uint32_t> text = m_menus->QuickTextFor(id)) {
        // The application finds the quick text by its id.
        m_app.OnQuickText(kQuickTextFirst + *text);
    }
}

// Returns null when the calls view does not exist, when no view is active, or when the active one
// is not a visitor's chat. Ask again each time instead of keeping the pointer, as the agent can
// change pages or close the chat.
CVisitorCallView* CMainFrame::ActiveChatPage() {
    if (m_pCalls == nullptr) {
        return nullptr;
    }
    return dynamic_cast<CVisitorCallView*>(m_pCalls->Logic().GetActiveCallView());
}

// The result tells whether the id belongs here, not whether anything was done: kEndCall without a
// chat page still returns true, so OnCommand does not go on to try it as an emoticon or a tool.
bool CMainFrame::OnChatCommand(unsigned id) {
    CVisitorCallView* page = ActiveChatPage();
    switch (id) {
        case kEndCall:
            if (page != nullptr) {
                page->Slots().EndChat(true);
            }
            return true;
        case kSaveChat:
            SaveChat();
            return true;
        case kPushPage:
            PushPage();
            return true;
        case kSetPageAsDefault: {
            const std::string address =
                m_pCallsFrame != nullptr ? m_pCallsFrame->GetAddressText() : std::string();
            // An empty address leaves the stored default page as it was instead of clearing it.
            if (!address.empty()) {
                m_settings.SetBrowserDefault(address);
            }
            return true;
        }
        case kHighlight:
        case kPointRight:
        case kPointLeft:
            if (page != nullptr) {
                if (id == kHighlight) {
                    page->Highlight();
                } else if (id == kPointRight) {
                    page->PointRight();
                } else {
                    page->PointLeft();
                }
            }
            return true;
        case kInputCut:
        case kInputCopy:
        case kInputPaste: {
            // The input that has the focus (its menu's), which is the one linked to the spell
            // checker; else the linked one, else the current chat's.
            wxWindow* focus = wxWindow::FindFocus();
            auto* input = dynamic_cast<IChatInput*>(focus) != nullptr
                              ? dynamic_cast<wxTextEntryBase*>(focus)
                              : dynamic_cast<wxTextEntryBase*>(GetActiveInputWnd());
            // Also reached when the focused input is not a text control, because the cast above
            // then gives null and the linked input is not tried.
            if (input == nullptr && page != nullptr) {
                input = &page->Input();
            }
            // EditText knows only the general ids, so the input menu's three are mapped to them:
            // kInputCut to kCut, kInputCopy to kCopy, and the one left to kPaste.
            EditText(input, id == kInputCut ? kCut : id == kInputCopy ? kCopy : kPaste);
            return true;
        }
        case kNew:
            // The one document is empty: a new one changes nothing the agent sees.
            Trace("Command without a document " + std::to_string(id));
            return true;
        case kOpen:
            OpenFileWithoutDocument();
            return true;
        case kPrintSetup:
            RunPrintSetup();
            return true;
        default:
            return false;
    }
}

// Nothing is asked when there is no current transcript. Otherwise the agent chooses a name, and
// the text is written as RTF whatever extension was typed.
void CMainFrame::SaveChat() {
    CChatRTFCtrl* transcript = m_chatHost->GetCurrentTranscript();
    if (transcript == nullptr) {
        return;
    }
    // The name offered is the chat's: its tab's caption (the visitor's name) and today's date.
    std::string caption;
    // The tab is found by comparing page pointers. If there is no chat page or no tab matches, the
    // caption stays empty and the file name is made from that and the date.
    if (CVisitorCallView* page = ActiveChatPage(); page != nullptr && m_pCalls != nullptr) {
        for (const chat::CallsTabItem& tab : m_pCalls->Logic().Tabs()) {
            if (tab.page == page) {
                caption = tab.caption;
            }
        }
    }
    wxFileDialog dialog(this, "Save As", wxEmptyString,
                        wxString::FromUTF8(chat::SavedChatFileName(caption, time(nullptr))),
                        "RTF Files (*.rtf)|*.rtf|All Files (*.*)|*.*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (ModalHost().ShowModal(dialog) != wxID_OK) {
        return;
    }
    std::string path = dialog.GetPath().ToStdString(wxConvUTF8);
    // The search for a dot starts after the last slash, so dots in folder names do not count:
    // "/home/a.b/notes" becomes "/home/a.b/notes.rtf", while "/home/notes.txt" is kept. Without a
    // slash, npos + 1 wraps to 0 and the whole text is searched.
    if (path.find('.', path.find_last_of('/') + 1) == std::string::npos) {
        path += ".rtf";
    }
    if (!m_desktop.SaveRichEditToFile(path, transcript->GetRtf())) {
        Ui().MessageBox("An error occured while trying to save the file", "Quillmere",
                        MessageBoxIcon::kNone, MessageBoxButtons::kOk);
    }
}

// The dialog does no work of its own on the frame: it gets four functions and calls the one that
// fits the choice.
void CMainFrame::PushPage() {
    CPushWebPageDlg::Actions actions;
    actions.info = [this](const std::string& text) {
        Ui().MessageBox(text, "Quillmere", MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
    };
    actions.openInBrowser = [this](const std::string& address) { m_desktop.ShellOpen(address); };
    actions.insertIntoInput = [this](const std::string& address) {
        const std::u16string text = qm::FromUtf8(address);
        m_app.InsertTextIntoInput(&text);
    };
    actions.pushToActiveChat = [this](const std::string& address) {
        // Looked up when the agent confirms, not when the dialog opens. A chat that has gone in
        // the meantime gives false instead of a call on an old pointer.
        CVisitorCallView* page = ActiveChatPage();
        if (page == nullptr) {
            return false;
        }
        page->PushPage(address);
        return true;
    };
    // The dialog starts from "http://", not from the address box.
    CPushWebPageDlg dialog(this, std::move(actions), std::string());
    ModalHost().ShowModal(dialog);
}

void CMainFrame::OpenFileWithoutDocument() {
    // Ctrl+O: the open dialog of a program without document kinds; the file chosen opens
    // nothing.
    wxFileDialog dialog(this, "Open", wxEmptyString, wxEmptyString, "All Files (*.*)|*.*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    ModalHost().ShowModal(dialog);
}

void CMainFrame::RunPrintSetup() {
    // Made on first use and kept in the frame, so the paper and margins chosen once are offered
    // again the next time.
    if (!m_pageSetup) {
        m_pageSetup = std::make_unique<wxPageSetupDialogData>();
    }
    // The desktop's own dialog, run like any other modal one.
    std::unique_ptr<wxPageSetupDialogBase> dialog(
        wxPrintFactory::GetFactory()->CreatePageSetupDialog(this, m_pageSetup.get()));
    // The factory may give no dialog, and then nothing happens. The dialog's data is copied back
    // only on OK, so a cancelled dialog does not reach this copy.
    if (dialog && ModalHost().ShowModal(*dialog) == wxID_OK) {
        *m_pageSetup = dialog->GetPageSetupDialogData();
    }
}

// OnCommand passes just the five quick-text ids. Sending is the default case, so a new id routed
// here without a case of its own would send the selected quick text.
void CMainFrame::OnQuickTextCommand(unsigned id) {
    if (m_pQuickTexts == nullptr) {
        return;
    }
    CQuickTextTree* tree = &m_pQuickTexts->Tree();
    switch (id) {
        case kQtAddCategory:
            m_app.OnAddQuickTextCategory(tree);
            break;
        case kQtAddItem:
            m_app.OnAddQuickTextItem(tree);
            break;
        case kQtEdit:
            m_app.OnEditQuickText(tree);
            break;
        case kQtDelete:
            m_app.OnDeleteQuickText(tree);
            break;
        default:
            m_app.OnSendQuickText(tree);
            break;
    }
}

// The lookup gives the address, the header and where to show the page, and may give nothing for an
// id, which then does nothing. A page that is not for the default browser opens in the HTML
// dialog, the only place where the header is used.
void CMainFrame::OpenWebPage(unsigned id) {
    std::optional<pages::WebPage> page =
        pages::WebPageForCommand(id, m_settings, m_app.GetSiteId());
    if (!page) {
        return;
    }
    if (page->window == pages::PageWindow::kDefaultBrowser) {
        m_desktop.ShellOpen(page->address);
        return;
    }
    RunHtmlDialog(page->address, page->header);
}

// The version is read each time from the module's version data, and the same text goes to the
// trace and to the dialog.
void CMainFrame::ShowAbout() {
    CModuleVersion version;
    version.GetFileVersionInfo(nullptr);
    const std::string text = AboutText(version.GetValue("FILEVERSION"));
    Trace("About " + text);
    CAboutDialog about(this, text);
    ModalHost().ShowModal(about);
}

}  // namespace console::ui
