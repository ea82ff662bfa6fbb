#pragma once

// The scripts the browser host injects into every frame of its pages at document start.

#include <string>
#include <vector>

namespace console::pages {

// The isolated script world of the bridge and its two message handlers.
inline constexpr const char* kBridgeWorld = "quillmere-bridge";
inline constexpr const char* kExternalHandler = "qmexternal";
inline constexpr const char* kDocumentHandler = "qmdocevents";
// The DOM event that carries a window.external call from the page's world to the bridge's.
inline constexpr const char* kExternalCallEvent = "qm-external-call";

// The page's world: window.external with the methods, in frames whose origin is one of the
// allowed ones; each call is handed to the bridge's world and answers 1.
std::string PageWorldScript(const std::vector<std::string>& allowedOrigins,
                            const std::vector<std::string>& methods);

// The bridge's world: passes the page's calls on with the frame's own origin, and reports the
// clicks of the frame's document.
std::string BridgeWorldScript();

}  // namespace console::pages
