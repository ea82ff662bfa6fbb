/*
 * Gates script calls on one flag: a completed navigation of the top document or of a frame sets
 * it, DisconnectDocumentEvents clears it, and both script methods read it before they reach
 * RunScript. CallScriptFunction also wraps its call so that the answer comes back as JSON, which
 * the callback's wrapper unpacks.
 */
#include "console/ui/HTMLDocWithEvents.h"

#include <nlohmann/json.hpp>

#include "console/ui/WindowTrace.h"

namespace console::ui {

void CHTMLDocWithEvents::ConnectDocumentEvents() {
    m_bDocument = true;
}

void CHTMLDocWithEvents::DisconnectDocumentEvents() {
    m_bDocument = false;
}

void CHTMLDocWithEvents::OnNavigateComplete(const std::string&) {
    ConnectDocumentEvents();
}

void CHTMLDocWithEvents::OnFrameNavigateComplete(const std::string&) {
    ConnectDocumentEvents();
}

void CHTMLDocWithEvents::OnNavigateComplete2(const std::string&) {
    ConnectDocumentEvents();
}

void CHTMLDocWithEvents::ExecScript(const std::string& code) {
    if (m_bDocument) {
        RunScript(code, nullptr);
    } else {
        Trace("Script without a document");
    }
}

// Name and argument go into the script as JSON literals, so a quote in them cannot end the string:
// say "hi" is written as "say \"hi\"".
void CHTMLDocWithEvents::CallScriptFunction(const std::string& name, const std::string& argument,
                                            std::function<void(std::optional<std::string>)> done) {
    // The callback runs at once here, before this method returns.
    if (!m_bDocument) {
        if (done) {
            done(std::nullopt);
        }
        return;
    }
    // The answer tells "no such function" from a function that returns nothing.
    const std::string code =
        "(function () { var f = window[" + nlohmann::json(name).dump() +
        "]; if (typeof f !== 'function') return JSON.stringify({found: false});"
        " var r = f(" +
        nlohmann::json(argument).dump() +
        "); return JSON.stringify({found: true, value: r === undefined ||"
        " r === null ? '' : String(r)}); })()";
    std::function<void(bool, const std::string&)> result;
    if (done) {
        result = [done = std::move(done)](bool ok, const std::string& text) {
            // Parsing without exceptions turns bad text into a discarded value, which is no
            // object, so it ends as nullopt just as a failed script does.
            const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
            if (!ok || !answer.is_object() || !answer.value("found", false)) {
                done(std::nullopt);
            } else {
                done(answer.value("value", ""));
            }
        };
    }
    RunScript(code, std::move(result));
}

}  // namespace console::ui
