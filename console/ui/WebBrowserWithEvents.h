#pragma once

// The host of every embedded browser of the console, on wxWebView (WebKitGTK): vetoable
// navigation in the top document and in frames, loaded, title and error events, pages from
// memory and the built-in resource scheme, the console's user agent, control of the context
// menu, and window.external for the pages allowed to have it.
//
// window.external: a script injected into every frame at document start gives the page the
// object; its calls travel as DOM events to a second script in an isolated script world, which
// reads the frame's own address (a page cannot change what that world sees) and passes the call
// to the console only for the console's own pages and the configured gateway. The message
// handler exists in that world alone, so a page cannot reach it directly. Every call answers 1
// at once (a Promise), as the methods do; no page waits for the console.

#include <wx/webview.h>

#include <wx/weakref.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace console::pages {
class CWBHostDispImpl;
}

namespace console::ui {

// The answer of a finished script, from the arguments of WebKit's evaluate-JavaScript callback
// (its web view and result): a string as it is, another value as JSON, an undefined one empty;
// nothing when the script failed.
std::optional<std::string> FinishedScriptText(void* view, void* result);

// What a click in a document hit: the element as far as the page showed it.
struct DocumentElement {
    std::string tag;
    std::string id;
    std::string href;
    std::string text;
    // The frame's address.
    std::string frameUrl;
    bool topFrame = true;
};

class CWebBrowserWithEvents {
public:
    CWebBrowserWithEvents() = default;
    virtual ~CWebBrowserWithEvents();
    CWebBrowserWithEvents(const CWebBrowserWithEvents&) = delete;
    CWebBrowserWithEvents& operator=(const CWebBrowserWithEvents&) = delete;

    // Creates the browser as a child of the parent. The external object, when given, is what
    // the allowed pages (the console's own, and those of the gateway base's origin) see as
    // window.external: the application's one object. False when the browser cannot be created.
    bool CreateBrowser(wxWindow* parent, wxWindowID id, pages::CWBHostDispImpl* external,
                       const std::string& gatewayBase, const std::string& userAgent);
    wxWebView* GetView() const { return m_pView; }

    void Navigate(const std::string& address);
    // Replaces the document by the text (UTF-8), as a page of the console's own origin; the
    // keyboard focus stays where it was.
    void LoadHTML(const std::string& html);
    // The built-in HTML resource of that number; false when there is none.
    bool NavigateToResource(int id);

    // The address the product web site has for "qm://register" (a setting).
    void SetProductWebSite(const std::string& address) { m_productWebSite = address; }

    // --- Hooks. A navigation hook answers true when it decided (the cancel value then
    // counts); the base ones decide nothing.
    virtual bool OnBeforeNavigate(const std::string& address, const std::string& target,
                                  bool& cancel);
    virtual bool OnFrameBeforeNavigate(const std::string& address, const std::string& target,
                                       bool& cancel);
    virtual void OnNavigateComplete(const std::string& address);
    virtual void OnFrameNavigateComplete(const std::string& address);
    virtual void OnNavigateComplete2(const std::string& address);
    virtual void OnNavigateError(const std::string& address);
    virtual void OnTitleChange(const std::string& title);
    // Stops the events: no hook runs after it.
    virtual void DisconnectEvents();

    // Document events (every frame): a click, and a context menu (set the flag to 1 to keep
    // the page's menu from showing).
    virtual void OnDocumentClick(const DocumentElement* element);
    virtual void OnDocumentContextMenu(int& flag);

protected:
    // Runs the script in the top document, asynchronously; its result (as text, JSON for what
    // is not a string, empty for none) goes to the callback when one is given, and never after
    // the events are disconnected. Never waits: a waiting script call can take another call's
    // result. WebKit's own call, so an answer that comes after the window has gone finds
    // nothing freed.
    void RunScript(const std::string& code, std::function<void(bool ok, const std::string&)> done);
    // The document's event bridge (clicks in every frame).
    void OnDocumentEventMessage(const std::string& json);
    // The HTTP status of the loaded top document; 0 when it came from no web server.
    int MainPageStatus() const;

private:
    void OnNavigating(wxWebViewEvent& event);
    void OnNavigated(wxWebViewEvent& event);
    void OnLoaded(wxWebViewEvent& event);
    void OnError(wxWebViewEvent& event);
    void OnTitle(wxWebViewEvent& event);
    // Loads the address once the current event is through.
    void CallAfterNavigate(const std::string& address);
    void InstallScripts(const std::string& gatewayBase);

    static void OnExternalMessage(void* manager, void* result, void* self);
    static void OnDocumentMessage(void* manager, void* result, void* self);
    static int OnNativeContextMenu(void* view, void* menu, void* event, void* hit, void* self);

    wxWeakRef<wxWebView> m_pView;
    pages::CWBHostDispImpl* m_pExternal = nullptr;
    std::string m_productWebSite;
    bool m_bConnected = false;
    // Loads asked for so far: an error counts only for the latest.
    unsigned m_loads = 0;
    // The count of loads asked for when the top document's load of an address began: an error
    // that arrives after a newer load was asked for belongs to the load it ends, not the newest.
    std::map<std::string, unsigned> m_loadAtStart;
    // The scripts' answers reach this browser while it is set.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The native signals connected: the object and the handler id.
    std::vector<std::pair<void*, unsigned long>> m_signals;
};

}  // namespace console::ui
