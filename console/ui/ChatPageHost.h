#pragma once

// What a chat page's window needs from the console around it: the chat logic's services, the
// open-chats view, the visitor list, the spell checker, the frame's emoticon bar, the desktop
// and the boxes and dialogs it shows. The open-chats view's window hands it to every page;
// tests put a fake in its place.

#include <wx/gdicmn.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/chat/CallsViewLogic.h"
#include "console/chat/ChatPageServices.h"
#include "console/chat/SessionConnection.h"
#include "console/chat/SessionFactory.h"
#include "console/chat/SiteVisitorsModel.h"

class CFrameSpellChecker;
class CSettings;
class wxWindow;

namespace console::pages {
class CWBHostDispImpl;
}

namespace console::ui {

class CChatRTFCtrl;
using pages::CWBHostDispImpl;

class IChatPageHost {
public:
    virtual ~IChatPageHost() = default;

    virtual chat::IChatApplication& App() = 0;
    virtual chat::IChatClock& Clock() = 0;
    virtual chat::ISessionFactory& Sessions() = 0;
    virtual chat::CCallsViewLogic& Calls() = 0;
    // The visitor list; null when the frame has none.
    virtual chat::CSiteVisitorsModel* Visitors() = 0;
    // Where the pages' lists keep their column widths; null for nowhere.
    virtual CSettings* Settings() { return nullptr; }
    // The information table (HTML) of the chat's visitor for the details page, handed to done
    // once its address's geolocation is known (maybe at once); empty when there is none.
    virtual void BuildVisitorInfoHtml(const std::string& chatId,
                                      std::function<void(const std::string& html)> done) = 0;
    virtual std::weak_ptr<CFrameSpellChecker> SpellChecker() = 0;
    // window.external of the console's own pages; null for none.
    virtual CWBHostDispImpl* External() = 0;
    // The gateway's base address ("http://host/quillmere/").
    virtual std::string GatewayBaseUrl() = 0;

    // Shows the frame's emoticon bar at the screen point, or hides it when it shows.
    virtual void ToggleEmoticonBar(const wxPoint& screenPoint) = 0;
    // Opens an address from chat text with the desktop's program, when it may be opened.
    virtual void OpenLink(const std::string& address) = 0;
    virtual void ShowMessageBox(const std::string& text, chat::BoxIcon icon) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    // The transfer dialog over the page; the chosen agent's id, none when cancelled.
    virtual std::optional<std::string> RunTransferDialog(wxWindow* parent) = 0;
    // The calls frame's address box.
    virtual std::string GetAddressText() = 0;
    // The "Save Notes..." file dialog: the path chosen (an existing file only after the agent
    // agreed to replace it); none when cancelled.
    virtual std::optional<std::string> AskNotesPath(wxWindow* parent) = 0;
    // Writes the RTF to the file; false when it could not be written whole.
    virtual bool SaveRichText(const std::string& path, const std::string& rtf) = 0;
    // The page shown records its transcript as the frame's current one.
    virtual void SetCurrentTranscript(CChatRTFCtrl* transcript) = 0;
    // The page's transcript goes: it is the frame's current one no longer.
    virtual void ForgetTranscript(CChatRTFCtrl* transcript) { (void)transcript; }
};

}  // namespace console::ui
