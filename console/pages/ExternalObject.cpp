/*
 * Carries out the window.external calls that pages make. A message is first parsed into an origin,
 * a method and text arguments; Invoke then checks the origin and runs the method on the dialog,
 * the desktop, the application or the settings. The dialog may be absent, and methods that need it
 * then do nothing but still count as handled. A result of 0 means that the call was refused or its
 * method is unknown.
 */
#include "console/pages/ExternalObject.h"

#include <nlohmann/json.hpp>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/pages/HtmlResources.h"
#include "console/pages/SignInPage.h"

namespace console::pages {

namespace {

std::string Arg(const std::vector<std::string>& args, size_t index) {
    // Pages may pass fewer arguments than a method reads; a missing one counts as empty text.
    return index < args.size() ? args[index] : std::string();
}

// A 16- or 32-bit argument as a page passes it (a number's text); 0 when it is none.
long NumberArg(const std::vector<std::string>& args, size_t index) {
    const std::string text = Arg(args, index);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // An end pointer that has not moved means that no number was found. Trailing text is ignored:
    // "12px" gives 12 and "abc" gives 0.
    return end != text.c_str() ? value : 0;
}

void PostSignInAgain(CQuillmereApp& app) {
    // Posted to the frame's port rather than run here; without a main frame there is nobody to
    // tell and the request is dropped.
    if (console::IMainFrame* frame = app.GetMainFrame()) {
        frame->GetPort()->Post(console::msg::SignInAgain{});
    }
}

}  // namespace

std::optional<BridgeCall> ParseBridgeCall(const std::string& json) {
    // With false as the last argument, bad JSON gives a discarded value instead of an exception,
    // and is_object then turns it away.
    const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    // Each contains must come before its lookup: operator[] on a const object has no defined
    // result for a missing key.
    if (!value.is_object() || !value.contains("origin") || !value["origin"].is_string() ||
        !value.contains("method") || !value["method"].is_string() || !value.contains("args") ||
        !value["args"].is_array()) {
        return std::nullopt;
    }
    BridgeCall call;
    call.origin = value["origin"].get<std::string>();
    call.method = value["method"].get<std::string>();
    for (const nlohmann::json& arg : value["args"]) {
        // One argument that is not text rejects the whole call, since skipping it would shift the
        // later ones to the wrong positions.
        if (!arg.is_string()) {
            return std::nullopt;
        }
        call.args.push_back(arg.get<std::string>());
    }
    return call;
}

CWBHostDispImpl::CWBHostDispImpl(CQuillmereApp& app, CSettings& settings, IExternalDesktop& desktop)
    : m_app(app), m_settings(settings), m_desktop(desktop) {}

const std::vector<std::string>& CWBHostDispImpl::MethodNames() {
    // These names must match the branches in Invoke; one added only here would be answered with 0.
    static const std::vector<std::string> kNames = {
        "QMWndSize",    "QMMessageBox",        "QMLogin",     "QMShowSettings",
        "QMExit",       "QMGetVisitorHistory", "QMCloseDlg",  "QMHTMLSetHeader",
        "QMResetLogin", "QMResetLoginFull",    "QMSaveUIDGID"};
    return kNames;
}

int CWBHostDispImpl::Invoke(const BridgeCall& call) {
    // The gateway address is read from the settings on each call, so a changed gateway counts from
    // the next call on.
    if (!IsExternalAllowed(call.origin, m_settings.GetGatewayBaseUrl())) {
        FILE_LOG(logWARNING) << "window.external refused to a page of " << call.origin;
        return 0;
    }
    // Only the console's own pages sign in or store a server or an account: a gateway page
    // that did could send the agent's password to a server of its choosing.
    if ((call.method == "QMLogin" || call.method == "QMSaveUIDGID") &&
        call.origin != kResourceOrigin) {
        FILE_LOG(logWARNING) << "window.external refused " << call.method << " to a page of "
                             << call.origin;
        return 0;
    }
    const std::vector<std::string>& a = call.args;
    const std::string& m = call.method;
    if (m == "QMWndSize") {
        if (m_pDialog != nullptr) {
            // Narrowed to 16 bits, so larger numbers wrap: 70000 becomes 4464.
            m_pDialog->SetPageSize(static_cast<int16_t>(NumberArg(a, 0)),
                                   static_cast<int16_t>(NumberArg(a, 1)));
        }
    } else if (m == "QMMessageBox") {
        // The caption (the first argument) is not shown.
        m_desktop.ShowMessage(Arg(a, 1));
    } else if (m == "QMLogin") {
        QMLogin(a);
    } else if (m == "QMShowSettings") {
        m_desktop.ShowSettingsDialog();
    } else if (m == "QMExit") {
        if (m_pDialog != nullptr) {
            m_pDialog->EndDialog(false);
        }
    } else if (m == "QMGetVisitorHistory") {
        m_app.RequestVisitorHistory();
    } else if (m == "QMCloseDlg") {
        if (m_pDialog != nullptr) {
            m_pDialog->EndDialog(false);
            // Closing the dialog asks for a new sign-in only while the agent is not signed in;
            // QMResetLoginFull asks whatever the status.
            if (m_app.GetOwnStatus() == EOnlineStatus::kNotSignedIn) {
                PostSignInAgain(m_app);
            }
        }
    } else if (m == "QMHTMLSetHeader") {
        if (m_pDialog != nullptr) {
            m_pDialog->SetHeaderBitmap(static_cast<uint32_t>(NumberArg(a, 0)));
        }
    } else if (m == "QMResetLogin") {
        if (m_pDialog != nullptr) {
            m_pDialog->ShowSignInPage();
        }
    } else if (m == "QMResetLoginFull") {
        if (m_pDialog != nullptr) {
            m_pDialog->EndDialog(true);
            PostSignInAgain(m_app);
        }
    } else if (m == "QMSaveUIDGID") {
        // The site is the second argument and the agent the first. An empty one keeps the stored
        // value.
        if (!Arg(a, 1).empty()) {
            m_settings.SetSiteID(Arg(a, 1));
        }
        if (!Arg(a, 0).empty()) {
            m_settings.SetAgentID(Arg(a, 0));
        }
    } else {
        return 0;
    }
    return 1;
}

void CWBHostDispImpl::QMLogin(const std::vector<std::string>& args) {
    if (m_pDialog == nullptr) {
        return;
    }
    // Must run before SetSiteID below, because the split is given the site stored so far.
    const AgentName name = SplitAgentName(Arg(args, 0), m_settings.GetSiteID());
    const std::string password = Arg(args, 1);
    // The dialog gets the password whether or not it is to be remembered; only the settings depend
    // on that choice.
    m_pDialog->StoreSignIn({name.user, name.site, password});
    m_settings.SetSwitchboard(Arg(args, 2));
    m_settings.SetSiteID(name.site);
    m_settings.SetAgentID(name.user);
    const bool remember = qm::ToLower(Arg(args, 3)) == "on";
    m_settings.SetSavePwd(remember ? 1 : 0);
    // Writing an empty text when the box is off also removes a password remembered earlier.
    m_settings.SetPwd(remember ? password : std::string());
    m_settings.SetAutoLogin(qm::ToLower(Arg(args, 4)) == "on" ? 1 : 0);
    // Comes last, so that the sign-in data and the settings are in place when the dialog ends.
    m_pDialog->EndDialog(true);
}

}  // namespace console::pages
