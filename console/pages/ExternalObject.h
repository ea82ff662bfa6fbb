#pragma once

// window.external: the object through which the console's own pages (and the gateway's pages in
// the HTML dialog) act on the console. The browser host carries each call here as a bridge
// message; this class checks where it came from and runs the method on the user-interface
// thread. No toolkit: the dialog and the desktop are behind interfaces.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/core/ConsoleUi.h"
#include "console/pages/AddressRules.h"

class CQuillmereApp;
class CSettings;

namespace console::pages {

// The HTML dialog that is open at the moment, as window.external reaches it.
class IHtmlDialog {
public:
    virtual ~IHtmlDialog() = default;
    // Keeps the top left corner, takes the size, then centres the dialog.
    virtual void SetPageSize(int width, int height) = 0;
    virtual void EndDialog(bool ok) = 0;
    virtual void SetHeaderBitmap(uint32_t id) = 0;
    virtual void ShowSignInPage() = 0;
    // What QMLogin stores in the dialog for the sign-in that follows.
    virtual void StoreSignIn(const SignInEntries& entries) = 0;
};

// What the object shows beyond the dialog.
class IExternalDesktop {
public:
    virtual ~IExternalDesktop() = default;
    // A message box with OK.
    virtual void ShowMessage(const std::string& text) = 0;
    // The options dialog, modally.
    virtual void ShowSettingsDialog() = 0;
};

// One call of a page: the origin of the frame it came from (as the bridge's own script read it),
// the method and its arguments as texts.
struct BridgeCall {
    std::string origin;
    std::string method;
    std::vector<std::string> args;
};
// The bridge's message: a JSON object {"origin": text, "method": text, "args": [texts]}; none
// when it is anything else.
std::optional<BridgeCall> ParseBridgeCall(const std::string& json);

class CWBHostDispImpl {
public:
    CWBHostDispImpl(CQuillmereApp& app, CSettings& settings, IExternalDesktop& desktop);
    CWBHostDispImpl(const CWBHostDispImpl&) = delete;
    CWBHostDispImpl& operator=(const CWBHostDispImpl&) = delete;

    // The methods in dispatch order (ids 1 to 11).
    static const std::vector<std::string>& MethodNames();

    // Set while an HTML dialog runs; the dialog methods do nothing without one.
    void SetCurrentDialog(IHtmlDialog* dialog) { m_pDialog = dialog; }
    IHtmlDialog* GetCurrentDialog() const { return m_pDialog; }

    // Runs one call from a page: 1 as every method answers; 0 for a call from an origin that has
    // no window.external or for a name that is no method (nothing runs then).
    int Invoke(const BridgeCall& call);

private:
    void QMLogin(const std::vector<std::string>& args);

    CQuillmereApp& m_app;
    CSettings& m_settings;
    IExternalDesktop& m_desktop;
    IHtmlDialog* m_pDialog = nullptr;
};

}  // namespace console::pages
