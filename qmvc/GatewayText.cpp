/*
 * Escapes text for HTML, completes the addresses that settings name, and sorts client addresses
 * into local and other ones. The three functions keep no state and do not call one another.
 * Addresses are completed from the request through GetSiteRoot and GetGatewayFolderUrl, while the
 * network test works on the bytes inet_pton yields, so text it cannot parse counts as not local.
 */
#include "qmvc/GatewayText.h"

#include <arpa/inet.h>

#include "common/StringUtil.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewaySite.h"

namespace qmvc {

std::string HtmlEscape(const std::string& text, Apostrophe apostrophe) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of a reference just written is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += apostrophe == Apostrophe::Escape ? "&#39;" : "'";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string AbsoluteGatewayAddress(const CGatewayRequest& request, const std::string& address) {
    const std::string lower = qm::ToLower(address);
    if (lower.rfind("http:", 0) == 0 || lower.rfind("https:", 0) == 0) {
        return address;
    }
    if (!address.empty() && address[0] == '/') {
        std::string root = GetSiteRoot(request);
        // The root ends with "/" and the address starts with one; dropping the first keeps them
        // from doubling.
        root.pop_back();
        return root + address;
    }
    return GetGatewayFolderUrl(request) + address;
}

bool IsLocalNetworkAddress(const std::string& address) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, address.c_str(), v4) == 1) {
        // The mask keeps the upper four bits, so second bytes 16 to 31 pass: 31 & 0xF0 is 16, but
        // 32 & 0xF0 is 32.
        return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) ||
               (v4[0] == 192 && v4[1] == 168) || (v4[0] == 169 && v4[1] == 254);
    }
    unsigned char v6[16];
    if (inet_pton(AF_INET6, address.c_str(), v6) != 1) {
        return false;
    }
    // Only ::1 keeps this true: last byte 1, and the loop requires the fifteen before it to be 0.
    bool loopback = v6[15] == 1;
    for (int i = 0; i < 15; ++i) {
        loopback = loopback && v6[i] == 0;
    }
    // 0xFE ignores the lowest bit, so first bytes fc and fd both match; 0xC0 keeps the top two
    // bits, so fe80 to febf match.
    return loopback || (v6[0] & 0xFE) == 0xFC || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80);
}

}  // namespace qmvc
