/*
 * Builds a WebKit-backed wxWebView and turns its wx events and native signals into virtual hooks
 * for a subclass to override. CreateBrowser has to come first, since Navigate and LoadHTML do
 * nothing until it has set m_pView. A navigation passes through OnNavigating, which may veto it,
 * and then reaches the completion hooks or OnError. Messages from injected scripts arrive through
 * the signals connected in InstallScripts and lead to the external object or to OnDocumentClick.
 * m_loads and m_loadAtStart tie a late error to its own load, and m_alive cuts off answers that
 * come after DisconnectEvents.
 */
#include "console/ui/WebBrowserWithEvents.h"

#include <webkit2/webkit2.h>
#include <wx/window.h>

#include <nlohmann/json.hpp>
#include <set>

#include "common/Log.h"
#include "console/pages/AddressRules.h"
#include "console/pages/BridgeScripts.h"
#include "console/pages/ExternalObject.h"
#include "console/pages/HtmlResources.h"

namespace console::ui {

namespace {

std::string Utf8(const wxString& text) {
    return text.ToStdString(wxConvUTF8);
}

// The whole origin has to match, not just the scheme, before the path is looked up. Each way out
// finishes the request, with an error or with a stream, because WebKit leaves the load pending
// until one of them is given.
void OnResourceRequest(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<pages::Resource> resource;
    if (uri != nullptr && path != nullptr && pages::OriginOf(uri) == pages::kResourceOrigin) {
        resource = pages::FindResource(path);
    }
    if (!resource) {
        GError* error = g_error_new_literal(g_quark_from_static_string("quillmere-resource"), 1,
                                            "No such resource");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the data. WebKit reads the stream after this function has returned, when
    // the local resource no longer exists.
    GBytes* bytes = g_bytes_new(resource->bytes.data(), resource->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(resource->bytes.size()),
                                     resource->mimeType.c_str());
    // Only the local references are dropped: the request holds the stream, and the stream holds
    // the bytes, for as long as they are read.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The resource scheme, once for each web context (all browsers share the default one).
void RegisterResourceScheme(WebKitWebContext* context) {
    // The set is static so that it outlives the single browser: a second browser on the same
    // context finds it there and returns, as a scheme can be registered only once for a context.
    static std::set<WebKitWebContext*> registered;
    if (context == nullptr || !registered.insert(context).second) {
        return;
    }
    webkit_web_context_register_uri_scheme(context, pages::kResourceScheme, OnResourceRequest,
                                           nullptr, nullptr);
}

// A result that is not a string gives an empty text, which OnDocumentEventMessage then drops
// because it does not parse as an object. The JSCValue still belongs to the result and is not
// released here; the text made from it is a new allocation and is.
std::string JsResultText(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) {
        return std::string();
    }
    gchar* text = jsc_value_to_string(value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

}  // namespace

CWebBrowserWithEvents::~CWebBrowserWithEvents() {
    // A virtual call from a destructor reaches this class's own version, even when a subclass
    // overrides it. A subclass with more to undo has to do so in its own destructor.
    DisconnectEvents();
}

bool CWebBrowserWithEvents::CreateBrowser(wxWindow* parent, wxWindowID id,
                                          pages::CWBHostDispImpl* external,
                                          const std::string& gatewayBase,
                                          const std::string& userAgent) {
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendWebKit)) {
        FILE_LOG(logERROR) << "The web view's WebKit backend is not available";
        return false;
    }
    wxWebView* view = wxWebView::New(parent, id, "about:blank", wxDefaultPosition, wxDefaultSize,
                                     wxWebViewBackendWebKit, wxBORDER_NONE);
    if (view == nullptr) {
        return false;
    }
    m_pView = view;
    m_pExternal = external;
    if (!userAgent.empty()) {
        view->SetUserAgent(wxString::FromUTF8(userAgent));
    }
    // The scheme and the scripts go in before the caller can ask for a page: a script injected at
    // document start reaches only documents that begin after it was added.
    RegisterResourceScheme(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view->GetNativeBackend())));
    InstallScripts(gatewayBase);
    // Each Bind here needs its matching Unbind in DisconnectEvents, with the same event, method
    // and object, or the handler stays connected.
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, &CWebBrowserWithEvents::OnNavigating, this);
    view->Bind(wxEVT_WEBVIEW_NAVIGATED, &CWebBrowserWithEvents::OnNavigated, this);
    view->Bind(wxEVT_WEBVIEW_LOADED, &CWebBrowserWithEvents::OnLoaded, this);
    view->Bind(wxEVT_WEBVIEW_ERROR, &CWebBrowserWithEvents::OnError, this);
    view->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, &CWebBrowserWithEvents::OnTitle, this);
    m_bConnected = true;
    return true;
}

void CWebBrowserWithEvents::InstallScripts(const std::string& gatewayBase) {
    WebKitWebView* web = WEBKIT_WEB_VIEW(m_pView->GetNativeBackend());
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web);
    // Without an external object the page script is left out, so no window.external is injected.
    // The bridge below is installed all the same, because clicks travel through it too.
    if (m_pExternal != nullptr) {
        const std::string page = pages::PageWorldScript(pages::ExternalOrigins(gatewayBase),
                                                        pages::CWBHostDispImpl::MethodNames());
        WebKitUserScript* script =
            webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    const std::string bridge = pages::BridgeWorldScript();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages::kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    // The handlers exist in the bridge's world only: a page's own scripts cannot post to them.
    webkit_user_content_manager_register_script_message_handler_in_world(
        manager, pages::kExternalHandler, pages::kBridgeWorld);
    webkit_user_content_manager_register_script_message_handler_in_world(
        manager, pages::kDocumentHandler, pages::kBridgeWorld);
    // The part after the double colon is the signal's detail: it limits each connection to the
    // messages of one handler, so the two callbacks do not receive each other's.
    const std::string external = std::string("script-message-received::") + pages::kExternalHandler;
    const std::string document = std::string("script-message-received::") + pages::kDocumentHandler;
    m_signals.emplace_back(
        manager, g_signal_connect(manager, external.c_str(), G_CALLBACK(&OnExternalMessage), this));
    m_signals.emplace_back(
        manager, g_signal_connect(manager, document.c_str(), G_CALLBACK(&OnDocumentMessage), this));
    m_signals.emplace_back(
        web, g_signal_connect(web, "context-menu", G_CALLBACK(&OnNativeContextMenu), this));
}

// May be called more than once: a call after the first finds m_bConnected false and returns, as
// when the owner disconnects early and the destructor follows.
void CWebBrowserWithEvents::DisconnectEvents() {
    if (!m_bConnected) {
        return;
    }
    m_bConnected = false;
    // The weak reference is null once the window has been destroyed. The objects in m_signals
    // belong to that view, so they are touched only while it still exists.
    if (m_pView) {
        for (const auto& [object, handler] : m_signals) {
            g_signal_handler_disconnect(object, handler);
        }
        m_pView->Unbind(wxEVT_WEBVIEW_NAVIGATING, &CWebBrowserWithEvents::OnNavigating, this);
        m_pView->Unbind(wxEVT_WEBVIEW_NAVIGATED, &CWebBrowserWithEvents::OnNavigated, this);
        m_pView->Unbind(wxEVT_WEBVIEW_LOADED, &CWebBrowserWithEvents::OnLoaded, this);
        m_pView->Unbind(wxEVT_WEBVIEW_ERROR, &CWebBrowserWithEvents::OnError, this);
        m_pView->Unbind(wxEVT_WEBVIEW_TITLE_CHANGED, &CWebBrowserWithEvents::OnTitle, this);
    }
    m_signals.clear();
    // Answers still on their way find no browser.
    m_alive.reset();
}

void CWebBrowserWithEvents::Navigate(const std::string& address) {
    if (m_pView) {
        // Counted before the load starts, so that OnNavigating already records the new number for
        // this address.
        ++m_loads;
        m_pView->LoadURL(wxString::FromUTF8(address));
    }
}

void CWebBrowserWithEvents::LoadHTML(const std::string& html) {
    if (!m_pView) {
        return;
    }
    // A weak reference, because the focused window could be destroyed while the page is being set;
    // it is also empty when nothing had the focus. The focus is put back only if the load really
    // moved it.
    wxWeakRef<wxWindow> focus = wxWindow::FindFocus();
    ++m_loads;
    m_pView->SetPage(wxString::FromUTF8(html), pages::kResourceBase);
    if (focus && focus.get() != wxWindow::FindFocus()) {
        focus->SetFocus();
    }
}

bool CWebBrowserWithEvents::NavigateToResource(int id) {
    // Looked up first, so that an unknown number leaves the shown page and m_loads as they were. A
    // known one, say 42, becomes the resource base followed by "html/42", which OnResourceRequest
    // answers.
    if (pages::LoadHtmlResource(id).empty()) {
        return false;
    }
    Navigate(std::string(pages::kResourceBase) + "html/" + std::to_string(id));
    return true;
}

bool CWebBrowserWithEvents::OnBeforeNavigate(const std::string&, const std::string&, bool&) {
    return false;
}
bool CWebBrowserWithEvents::OnFrameBeforeNavigate(const std::string&, const std::string&, bool&) {
    return false;
}
void CWebBrowserWithEvents::OnNavigateComplete(const std::string&) {}
void CWebBrowserWithEvents::OnFrameNavigateComplete(const std::string&) {}
void CWebBrowserWithEvents::OnNavigateComplete2(const std::string&) {}
void CWebBrowserWithEvents::OnNavigateError(const std::string&) {}
void CWebBrowserWithEvents::OnTitleChange(const std::string&) {}
void CWebBrowserWithEvents::OnDocumentClick(const DocumentElement*) {}
// Without an override WebKit's menu is suppressed. An override receives 0, so leaving the flag
// alone lets the menu appear.
void CWebBrowserWithEvents::OnDocumentContextMenu(int& flag) {
    flag = 1;
}

void CWebBrowserWithEvents::OnNavigating(wxWebViewEvent& event) {
    const std::string address = Utf8(event.GetURL());
    const std::string target = Utf8(event.GetTarget());
    // Tested before the hooks, so they are not asked about this address. The veto stands even when
    // no web site is set, and then nothing is opened in its place.
    if (pages::IsRegisterAddress(address)) {
        // The product's web site instead, in this browser.
        event.Veto();
        if (!m_productWebSite.empty()) {
            CallAfterNavigate(m_productWebSite);
        }
        return;
    }
    bool cancel = false;
    // An empty target means the top document, any other a frame. A hook can only add a refusal:
    // one that answers true with cancel left false still has its address checked by
    // IsNavigableAddress below.
    const bool decided = target.empty() ? OnBeforeNavigate(address, target, cancel)
                                        : OnFrameBeforeNavigate(address, target, cancel);
    if (decided && cancel) {
        event.Veto();
        return;
    }
    if (!pages::IsNavigableAddress(address)) {
        FILE_LOG(logINFO) << "A browser of the console did not open " << address;
        event.Veto();
        return;
    }
    if (target.empty()) {
        // A handful of addresses: a load that never ends is not kept for long.
        if (m_loadAtStart.size() >= 16) {
            m_loadAtStart.clear();
        }
        // Only top document loads are noted, and a repeated address takes the newer count. With 16
        // entries held, the next load clears them all and stores only itself; OnError copes with a
        // lost entry.
        m_loadAtStart[address] = m_loads;
    }
}

// Counts the load now, although it starts later, so that an error from the navigation being
// replaced is already out of date. The queued call holds its own copy of the address and a weak
// view, not this object, and does nothing if the view has gone by then.
void CWebBrowserWithEvents::CallAfterNavigate(const std::string& address) {
    if (m_pView) {
        ++m_loads;
        wxWeakRef<wxWebView> view = m_pView.get();
        m_pView->CallAfter([view, address] {
            if (view) {
                view->LoadURL(wxString::FromUTF8(address));
            }
        });
    }
}

void CWebBrowserWithEvents::OnNavigated(wxWebViewEvent& event) {
    const std::string address = Utf8(event.GetURL());
    if (event.GetTarget().empty()) {
        OnNavigateComplete2(address);
    } else {
        OnFrameNavigateComplete(address);
    }
}

// wxWidgets sends this when the document has fully loaded, after the navigated event, so for one
// page OnNavigateComplete follows OnNavigateComplete2.
void CWebBrowserWithEvents::OnLoaded(wxWebViewEvent& event) {
    OnNavigateComplete(Utf8(event.GetURL()));
}

void CWebBrowserWithEvents::OnError(wxWebViewEvent& event) {
    const std::string address = Utf8(event.GetURL());
    // A navigation this host cancelled is no error of the page.
    if (!pages::IsNavigableAddress(address) || pages::IsConsoleSchemeAddress(address)) {
        return;
    }
    // A load that a newer one replaced is no error either: its error page would cover the page
    // that replaced it.
    if (event.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED) {
        return;
    }
    FILE_LOG(logINFO) << "A browser of the console could not load " << address << ": "
                      << Utf8(event.GetString());
    // Once the engine is through with the failed load: a page loaded from within it gives way
    // to the engine's own error page.
    // Only while no newer load was asked for meanwhile: its page would be covered.
    std::weak_ptr<bool> alive = m_alive;
    const auto started = m_loadAtStart.find(address);
    // Say Navigate(A) raises m_loads to 1 and OnNavigating notes A with 1. If Navigate(B) then
    // raises it to 2, a late error for A carries 1, differs from 2 and is dropped. An address
    // without an entry, such as a frame's, takes the current count, so its error is reported
    // unless another load is asked for before the queued call runs.
    const unsigned loads = started != m_loadAtStart.end() ? started->second : m_loads;
    m_pView->CallAfter([this, alive, address, loads] {
        // The order matters: alive is tested first, because m_loads may be read only while this
        // browser still exists.
        if (alive.lock() && loads == m_loads) {
            OnNavigateError(address);
        }
    });
}

// A missing view, main resource or response gives 0. The resource and the response belong to
// WebKit, so neither is released here.
int CWebBrowserWithEvents::MainPageStatus() const {
    if (!m_pView) {
        return 0;
    }
    WebKitWebResource* page =
        webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(m_pView->GetNativeBackend()));
    WebKitURIResponse* response =
        page != nullptr ? webkit_web_resource_get_response(page) : nullptr;
    return response != nullptr ? static_cast<int>(webkit_uri_response_get_status_code(response))
                               : 0;
}

void CWebBrowserWithEvents::OnTitle(wxWebViewEvent& event) {
    OnTitleChange(Utf8(event.GetString()));
}

// Call it once for each finished evaluation, since it collects the result. A script that gives the
// string abc yields abc without quotes, the number 5 yields 5, null yields the text null and
// undefined an empty text. The error's own message is discarded: the caller learns only that the
// script failed.
std::optional<std::string> FinishedScriptText(void* view, void* result) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(
        WEBKIT_WEB_VIEW(view), static_cast<GAsyncResult*>(result), &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    gchar* raw = nullptr;
    if (jsc_value_is_string(value)) {
        raw = jsc_value_to_string(value);
    } else if (!jsc_value_is_undefined(value)) {
        raw = jsc_value_to_json(value, 0);
    }
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    // Unlike the value in JsResultText, this one was handed over by the finish call and has to be
    // released here.
    g_object_unref(value);
    return text;
}

namespace {

// One script in flight: it answers the browser that asked while that browser lives. WebKit keeps
// its view alive until the answer, so a view whose window has gone answers too, into nothing.
struct PendingScript {
    std::weak_ptr<bool> alive;
    std::function<void(bool, const std::string&)> done;
};

// Takes over the PendingScript that RunScript allocated and frees it on every way out. The result
// is collected even when nobody wants it any more, so that its value or error is released.
void OnScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
    const std::optional<std::string> text = FinishedScriptText(source, result);
    // The callback may be empty, for a script whose answer does not matter. After a failure it
    // receives false and an empty text.
    if (pending->done && !pending->alive.expired()) {
        pending->done(text.has_value(), text.value_or(""));
    }
}

}  // namespace

// Without a view the callback is not called at all, so a caller must not count on always getting
// an answer.
void CWebBrowserWithEvents::RunScript(const std::string& code,
                                      std::function<void(bool, const std::string&)> done) {
    if (!m_pView) {
        return;
    }
    // A plain pointer, because the C callback can carry nothing else; OnScriptFinished owns it
    // from here on. After DisconnectEvents m_alive is empty, so the script would still run but its
    // answer would be dropped.
    auto* pending = new PendingScript{m_alive, std::move(done)};
    // The length of -1 has WebKit read up to the terminating zero. The null world name selects the
    // default script world, so the code sees the page's own globals.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_pView->GetNativeBackend()), code.c_str(),
                                        -1, nullptr, nullptr, nullptr, &OnScriptFinished, pending);
}

void CWebBrowserWithEvents::OnExternalMessage(void*, void* result, void* self) {
    auto* browser = static_cast<CWebBrowserWithEvents*>(self);
    if (!browser->m_bConnected || browser->m_pExternal == nullptr) {
        return;
    }
    const std::string json = JsResultText(static_cast<WebKitJavascriptResult*>(result));
    std::optional<pages::BridgeCall> call = pages::ParseBridgeCall(json);
    if (!call) {
        return;
    }
    // The page's call returned already; the method runs after this signal, on the same
    // thread, so a modal loop it opens never nests inside WebKit's dispatch.
    pages::CWBHostDispImpl* external = browser->m_pExternal;
    // The queued call holds the external object by plain pointer and does not use the browser, so
    // the object has to outlive the view. If the window goes before the call runs, the call is
    // dropped.
    wxWeakRef<wxWebView> view = browser->m_pView.get();
    if (view) {
        view->CallAfter([external, view, call = std::move(*call)] {
            if (view) {
                external->Invoke(call);
            }
        });
    }
}

void CWebBrowserWithEvents::OnDocumentMessage(void*, void* result, void* self) {
    auto* browser = static_cast<CWebBrowserWithEvents*>(self);
    if (browser->m_bConnected) {
        // Unlike an external call, a click is handled at once, so an OnDocumentClick override runs
        // inside WebKit's signal.
        browser->OnDocumentEventMessage(JsResultText(static_cast<WebKitJavascriptResult*>(result)));
    }
}

void CWebBrowserWithEvents::OnDocumentEventMessage(const std::string& json) {
    // The false turns exceptions off: text that is not JSON gives a discarded value, which is no
    // object and is ignored below.
    const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object() || value.value("kind", "") != "click") {
        return;
    }
    // A click without an element is still reported, as a null pointer, so each override has to
    // accept null.
    if (!value.value("element", false)) {
        OnDocumentClick(nullptr);
        return;
    }
    // Missing fields become empty texts, and a missing "top" counts as the top document. The
    // element lives on the stack, so a hook must copy what it wants to keep.
    DocumentElement element;
    element.tag = value.value("tag", "");
    element.id = value.value("id", "");
    element.href = value.value("href", "");
    element.text = value.value("text", "");
    element.frameUrl = value.value("frameUrl", "");
    element.topFrame = value.value("top", true);
    OnDocumentClick(&element);
}

int CWebBrowserWithEvents::OnNativeContextMenu(void*, void*, void*, void*, void* self) {
    auto* browser = static_cast<CWebBrowserWithEvents*>(self);
    if (!browser->m_bConnected) {
        return FALSE;
    }
    // Only exactly 1 suppresses the menu; 0, 2 or another value lets WebKit show it.
    int flag = 0;
    browser->OnDocumentContextMenu(flag);
    // TRUE keeps WebKit's menu from showing.
    return flag == 1 ? TRUE : FALSE;
}

}  // namespace console::ui
