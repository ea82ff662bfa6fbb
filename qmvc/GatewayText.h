#pragma once

#include <string>

class CGatewayRequest;

// Text helpers of the gateway's pages.
namespace qmvc {

enum class Apostrophe { Keep, Escape };

// "&", "<", ">" and "\"" as character references; the apostrophe too when asked (for values in
// attributes quoted with it).
std::string HtmlEscape(const std::string& text, Apostrophe apostrophe = Apostrophe::Keep);

// The address of a script or file that a setting names: as it is when it has a scheme ("http:",
// "https:") or starts with "/", otherwise in the gateway's folder, made absolute because some
// pages are shown without a base address.
std::string AbsoluteGatewayAddress(const CGatewayRequest& request, const std::string& address);

// True for a client on this host or in a private network: IPv4 127/8, 10/8, 172.16/12,
// 192.168/16 and 169.254/16; IPv6 ::1, fc00::/7 and fe80::/10.
bool IsLocalNetworkAddress(const std::string& address);

}  // namespace qmvc
