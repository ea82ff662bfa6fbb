#pragma once

// Which addresses the console's browsers show and which pages get window.external.

#include <string>
#include <vector>

namespace console::pages {

// "scheme://host[:port]" of an address, lower-cased and without a default port; empty when it
// has no host (or carries user information).
std::string OriginOf(const std::string& address);

// The origins whose pages get window.external: the console's own pages and, when the configured
// gateway is https, the gateway's (the origin of its base address). Nothing else: plain-http
// pages (anyone on the path can write them), remote pages, pages built from visitor data and
// "null" origins never do.
std::vector<std::string> ExternalOrigins(const std::string& gatewayBase);
bool IsExternalAllowed(const std::string& origin, const std::string& gatewayBase);

// Whether a browser of the console may show the address: http and https, "about:blank" (and a
// frame's "about:srcdoc") and the
// console's own resources. Anything else (file:, javascript:, data:, other schemes) is
// cancelled.
bool IsNavigableAddress(const std::string& address);

// An http or https address with a host: a page of the web, not of the console.
bool IsWebAddress(const std::string& address);

// The console's own scheme "qm:", which pages use to ask the console for something; such a
// navigation never loads.
bool IsConsoleSchemeAddress(const std::string& address);
// "qm://register" with or without its slash.
bool IsRegisterAddress(const std::string& address);

}  // namespace console::pages
