#pragma once

// The browser host with the events of the loaded documents (clicks and context menus, in the
// top document and in every frame, reported by the bridge's script that every frame gets) and
// two ways to run script in the top document.

#include <functional>
#include <optional>
#include <string>

#include "console/ui/WebBrowserWithEvents.h"

namespace console::ui {

class CHTMLDocWithEvents : public CWebBrowserWithEvents {
public:
    // A document is shown: the scripts run from now on. Called on every completed navigation
    // of the top document or a frame.
    void ConnectDocumentEvents();
    virtual void DisconnectDocumentEvents();
    bool HasDocument() const { return m_bDocument; }

    // Runs the code in the top document; nothing before a document is shown.
    void ExecScript(const std::string& code);
    // Calls the top document's function of that name with one text argument; the callback gets
    // its return value as text, or nothing when there is no document or no such function.
    void CallScriptFunction(const std::string& name, const std::string& argument,
                            std::function<void(std::optional<std::string>)> done = nullptr);

    void OnNavigateComplete(const std::string& address) override;
    void OnFrameNavigateComplete(const std::string& address) override;
    void OnNavigateComplete2(const std::string& address) override;

private:
    bool m_bDocument = false;
};

}  // namespace console::ui
