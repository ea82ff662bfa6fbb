/*
 * Builds the two halves of a relay from page script to the console. The page's half offers the
 * methods and turns each call into a DOM event; the bridge's half listens for that event and posts
 * it to a native message handler. The two share the document but not their script variables, so
 * the event name, filled into both from one constant, is what joins them.
 */
#include "console/pages/BridgeScripts.h"

#include <nlohmann/json.hpp>

#include "common/StringUtil.h"

namespace console::pages {

std::string PageWorldScript(const std::vector<std::string>& allowedOrigins,
                            const std::vector<std::string>& methods) {
    // A call such as QMWndSize(300, 200) sends the detail
    // {"method":"QMWndSize","args":["300","200"]} and returns 1 at once, whatever the console
    // later does with it. Assigning window.external can fail without an exception, so the result
    // is compared and the property defined outright if it did not take.
    std::string script = R"JS((function () {
  var allowed = %ALLOWED%, methods = %METHODS%;
  var origin = (location.protocol + '//' + location.host).toLowerCase();
  if (allowed.indexOf(origin) < 0) return;
  var ext = {};
  methods.forEach(function (name) {
    ext[name] = function () {
      var args = Array.prototype.slice.call(arguments).map(String);
      document.dispatchEvent(new CustomEvent('%EVENT%',
          {detail: JSON.stringify({method: name, args: args})}));
      return 1;
    };
  });
  Object.freeze(ext);
  try { window.external = ext; } catch (e) {}
  if (window.external !== ext)
    Object.defineProperty(window, 'external', {value: ext, configurable: false, writable: false});
})();)JS";
    // A JSON array is also a JavaScript array literal, so dump supplies the brackets, quotes and
    // escapes.
    qm::ReplaceAll("%ALLOWED%", script, nlohmann::json(allowedOrigins).dump());
    qm::ReplaceAll("%METHODS%", script, nlohmann::json(methods).dump());
    qm::ReplaceAll("%EVENT%", script, kExternalCallEvent);
    return script;
}

std::string BridgeWorldScript() {
    // The origin is read from the frame's location and not from the event, which page script can
    // also send. Details of the wrong shape are dropped. Both listeners run in the capture phase,
    // so a handler on an element below cannot stop the event before they see it. A click inside a
    // link reports the nearest enclosing link's address, and the text is cut to 200 characters.
    std::string script = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  var top = window === window.top;
  function origin() { return location.protocol + '//' + location.host; }
  document.addEventListener('%EVENT%', function (e) {
    var call;
    try { call = JSON.parse(String(e.detail)); } catch (x) { return; }
    if (!call || typeof call.method !== 'string' || !Array.isArray(call.args)) return;
    handlers.%EXTERNAL%.postMessage(JSON.stringify(
        {origin: origin(), method: call.method, args: call.args.map(String)}));
  }, true);
  document.addEventListener('click', function (e) {
    var el = e.target && e.target.nodeType === 1 ? e.target : null;
    var link = el && el.closest ? el.closest('a') : null;
    handlers.%DOCUMENT%.postMessage(JSON.stringify({kind: 'click', element: el !== null,
        tag: el ? el.tagName : '', id: el ? el.id : '',
        href: link ? String(link.href) : '', text: el ? String(el.textContent).slice(0, 200) : '',
        frameUrl: String(location.href), top: top}));
  }, true);
})();)JS";
    qm::ReplaceAll("%EVENT%", script, kExternalCallEvent);
    qm::ReplaceAll("%EXTERNAL%", script, kExternalHandler);
    qm::ReplaceAll("%DOCUMENT%", script, kDocumentHandler);
    return script;
}

}  // namespace console::pages
