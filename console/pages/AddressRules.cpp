/*
 * Decides by text comparison which addresses may be shown and which origins may use
 * window.external. The decisions about web pages and window.external rest on reducing an address
 * to a normalised origin, where an empty result means that there is none and leads to a refusal.
 * Schemes are compared in lower case.
 */
#include "console/pages/AddressRules.h"

#include "common/StringUtil.h"
#include "console/pages/HtmlResources.h"

namespace console::pages {

namespace {

// Takes the text before the first colon, so it also answers for addresses without "//", such as
// "about:blank"; without a colon it is empty.
std::string SchemeOf(const std::string& address) {
    const size_t colon = address.find(':');
    return colon == std::string::npos ? std::string() : qm::ToLower(address.substr(0, colon));
}

}  // namespace

std::string OriginOf(const std::string& address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos || scheme == 0) {
        return std::string();
    }
    const size_t hostStart = scheme + 3;
    size_t hostEnd = address.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) {
        hostEnd = address.size();
    }
    std::string host = address.substr(hostStart, hostEnd - hostStart);
    // User information is no part of an origin, and a page's origin never carries it.
    if (host.find('@') != std::string::npos || host.empty()) {
        return std::string();
    }
    const std::string schemeName = qm::ToLower(address.substr(0, scheme));
    host = qm::ToLower(host);
    // The default ports are no part of the origin WebKit reports.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if ((schemeName == "http" && port == "80") || (schemeName == "https" && port == "443")) {
            host.resize(colon);
        }
    }
    const std::string origin = schemeName + "://" + host;
    return origin;
}

std::vector<std::string> ExternalOrigins(const std::string& gatewayBase) {
    std::vector<std::string> origins = {kResourceOrigin};
    const std::string gateway = OriginOf(gatewayBase);
    // A prefix test: rfind from position 0 can match only at the start. A gateway over http, or
    // one without an origin, adds nothing.
    if (gateway.rfind("https://", 0) == 0) {
        origins.push_back(gateway);
    }
    return origins;
}

bool IsExternalAllowed(const std::string& origin, const std::string& gatewayBase) {
    const std::string page = origin == kResourceOrigin ? origin : OriginOf(origin);
    // Text such as "null" has no "://", so it becomes empty and is refused here.
    if (page.empty()) {
        return false;
    }
    for (const std::string& allowed : ExternalOrigins(gatewayBase)) {
        if (page == allowed) {
            return true;
        }
    }
    return false;
}

bool IsWebAddress(const std::string& address) {
    const std::string scheme = SchemeOf(address);
    // The scheme alone is not enough: "http:page" has the right one but no host, so it is refused.
    return (scheme == "http" || scheme == "https") && !OriginOf(address).empty();
}

bool IsNavigableAddress(const std::string& address) {
    if (IsWebAddress(address)) {
        return true;
    }
    const std::string scheme = SchemeOf(address);
    if (scheme == kResourceScheme) {
        return OriginOf(address) == kResourceOrigin;
    }
    // A frame's inline document shows its parent page's own content.
    return address == "about:blank" || address == "about:srcdoc";
}

bool IsConsoleSchemeAddress(const std::string& address) {
    return SchemeOf(address) == "qm";
}

bool IsRegisterAddress(const std::string& address) {
    const std::string lower = qm::ToLower(address);
    // The whole address must match, so one with a query or a longer path is not a register
    // address.
    return lower == "qm://register" || lower == "qm://register/";
}

}  // namespace console::pages
