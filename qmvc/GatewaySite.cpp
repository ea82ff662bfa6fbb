/*
 * Answers questions about a site and builds the gateway's own addresses. Site settings go from the
 * database into a map; GetSiteSetting reads that map first and a built-in table of defaults
 * second, so a failed load still leaves usable values. The department check opens its own
 * connection, while the block check and the missed chat record use the one the caller passes. The
 * address functions share SchemeAndHost, which joins scheme, host name and port from the request's
 * server variables after checking them.
 */
#include "qmvc/GatewaySite.h"

#include <arpa/inet.h>

#include <algorithm>

#include "common/AddressBlocks.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayRequest.h"

namespace qmvc {

namespace {

struct SiteSettingDefault {
    const char16_t* Key;
    const char* Value;
    bool Image;  // a path in the gateway's folder
};

// Used when a site has no value of its own. Rows marked false come back exactly as written here,
// even where the value is an image path, so their callers get a relative address.
const SiteSettingDefault kSiteSettingDefaults[] = {
    {u"InviteImgURL", "imgs/invitehover.jpg", true},
    {u"InviteOffImgURL", "imgs/invite.jpg", true},
    {u"CloseInviteImgURL", "imgs/inviteclose.jpg", true},
    {u"CloseInviteOffImgURL", "imgs/inviteclosehover.jpg", true},
    // The default layout's send, print and close buttons sit at y 378 and the agent picture at
    // x 367, so the window that holds them is larger than 375 x 373.
    {u"ChatWindowWidth", "470", false},
    {u"ChatWindowHeight", "420", false},
    {u"INV_TX_WIDTH", "308", false},
    {u"INV_TX_HEIGHT", "218", false},
    {u"INV_AGENT_X", "367", false},
    {u"INV_AGENT_Y", "77", false},
    {u"INV_TX_X", "24", false},
    {u"INV_TX_Y", "63", false},
    {u"INV_CLOSE_X", "241", false},
    {u"INV_CLOSE_Y", "379", false},
    {u"INV_BACKGROUND_IMG", "rounded/livechat_rnd_bk_invite.gif", true},
    {u"INV_CLOSE_IMG", "imgs/rounded/rnd_close.gif", true},
    {u"PreChatAgentImgURL", "imgs/prechat.gif", true},
    {u"OnlineImgURL", "imgs/agentonline.jpg", false},
    {u"OfflineImgURL", "imgs/agentoffline.jpg", false},
    {u"Visitor Name", "Visitor", false},
    {u"DefaultAgentImgURL", "imgs/agentclient.jpg", false},
    {u"offline_subject", "Live chat offline message", false},
};

// Rows with a non-empty SubID are left out. The type is bound first, then the site name.
const std::u16string kSelectSiteData =
    u"SELECT Data FROM SiteData WHERE DataType = ? AND SiteName = ? "
    u"AND (SubID IS NULL OR SubID = '') LIMIT 1";
const std::u16string kSelectSiteDepartment =
    u"SELECT ID FROM Departments WHERE Name = ? AND SiteID = (SELECT ID FROM Sites WHERE Name = ?)";
// No department's name is longer.
constexpr size_t kMaxDepartmentName = 256;

const std::u16string kInsertMissedChat =
    u"INSERT INTO EventLog (SiteName, EventType, EventData) VALUES (?, 10, ?)";

bool IsHostNameChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '.';
}

// Checks the characters and the length, not whether the name resolves or is well formed. "[::1]"
// passes, "[]" and "a/b" do not.
bool IsHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    if (name.front() == '[') {
        // An IPv6 literal as the Host header writes it.
        return name.size() > 2 && name.back() == ']' &&
               std::all_of(name.begin() + 1, name.end() - 1, [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
                          (c >= 'a' && c <= 'f') || c == ':' || c == '.';
               });
    }
    return std::all_of(name.begin(), name.end(), IsHostNameChar);
}

// ":" and the port when it is a port other than the scheme's default; "" otherwise.
std::string PortSuffix(const CGatewayRequest& request) {
    const std::string port = request.GetVariable("SERVER_PORT");
    // The port becomes part of an address, so anything but 1 to 5 digits is dropped and the
    // address goes without one.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string();
    }
    // Over https, 443 gives "" and 8443 gives ":8443"; over http, 443 gives ":443".
    return port == (IsHttps(request) ? "443" : "80") ? std::string() : ":" + port;
}

std::string SchemeAndHost(const CGatewayRequest& request) {
    return std::string(IsHttps(request) ? "https://" : "http://") + GetServerName(request) +
           PortSuffix(request);
}

}  // namespace

void LoadGatewaySiteData(const char* site, qm::SiteSettings& map, int type) {
    if (site == nullptr) {
        return;
    }
    CSqlServerDL db(GetGatewayConnectionString());
    qm::SqlRows rows;
    if (!db.Query(kSelectSiteData, {qm::FromUtf8(std::to_string(type)), qm::FromUtf8(site)},
                  rows)) {
        FILE_LOG(logWARNING) << "The site data of " << site << " could not be read";
        return;
    }
    // A site without a row, or with empty data, leaves the map as the caller passed it, just as a
    // failed query does.
    if (!rows.empty() && !rows[0].empty() && !rows[0][0].empty()) {
        qm::ParseSiteSettings(rows[0][0], map);
    }
}

std::string GetSiteSetting(const qm::SiteSettings& settings, const std::u16string& key,
                           const std::string& imageBase) {
    // A stored but empty value counts as missing, so the default applies. A stored value is
    // returned without imageBase.
    if (auto it = settings.find(key); it != settings.end() && !it->second.empty()) {
        return qm::ToUtf8(it->second);
    }
    for (const SiteSettingDefault& entry : kSiteSettingDefaults) {
        if (key == entry.Key) {
            return entry.Image ? imageBase + entry.Value : std::string(entry.Value);
        }
    }
    return std::string();
}

bool IsLocalNetworkAddress(const std::string& address) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, address.c_str(), v4) == 1) {
        // Loopback, the private ranges and link-local. The mask keeps the upper four bits of the
        // second byte: 172.20 gives 16 and matches, 172.32 gives 32 and does not, so the range is
        // 172.16 to 172.31.
        return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) ||
               (v4[0] == 192 && v4[1] == 168) || (v4[0] == 169 && v4[1] == 254);
    }
    unsigned char v6[16];
    if (inet_pton(AF_INET6, address.c_str(), v6) != 1) {
        return false;
    }
    // True only for ::1, fifteen zero bytes and then a 1.
    bool loopback = v6[15] == 1;
    for (int i = 0; i < 15; ++i) {
        loopback = loopback && v6[i] == 0;
    }
    // The first mask accepts FC and FD (unique local addresses), the second FE80 to FEBF
    // (link-local).
    return loopback || (v6[0] & 0xFE) == 0xFC || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80);
}

bool IsGatewayAddressBlocked(CQMDataLib* db, const char* site, const std::string& address) {
    uint32_t number = 0;
    // An address that has no block number is reported as not blocked, without a query.
    if (db == nullptr || site == nullptr || !qm::AddressBlockNumber(address, number)) {
        return false;
    }
    const std::u16string type = qm::FirstBlockType(*db, site, number);
    return type == u"1" || type == u"2";
}

bool IsSiteDepartment(const char* site, const std::string& department) {
    // Tested before the connection is opened, so an empty or overlong name costs no query. The
    // length is counted in UTF-8 bytes.
    if (site == nullptr || department.empty() || department.size() > kMaxDepartmentName) {
        return false;
    }
    CSqlServerDL db(GetGatewayConnectionString());
    std::u16string id;
    // The parameters follow the order of the placeholders, department before site. A failed query
    // and an unknown department both give false.
    return db.QueryValue(kSelectSiteDepartment, {qm::FromUtf8(department), qm::FromUtf8(site)},
                         id) &&
           !id.empty();
}

void WriteMissedChatEvent(const char* site, const char* data, CQMDataLib* db) {
    if (db == nullptr || site == nullptr) {
        return;
    }
    // Null data is stored as SQL NULL, which keeps it apart from an empty text.
    const qm::SqlParam eventData = data != nullptr ? qm::SqlParam(qm::FromUtf8(data)) : qm::SqlNull;
    if (!db->Execute(kInsertMissedChat, {qm::FromUtf8(site), eventData})) {
        FILE_LOG(logWARNING) << "The missed chat of site " << site << " could not be recorded";
    }
}

bool IsHttps(const CGatewayRequest& request) {
    // A host that does not have the variable gives "", which counts as plain http.
    return qm::ToLower(request.GetVariable("HTTPS")) == "on";
}

std::string GetServerName(const CGatewayRequest& request) {
    const std::string name = request.GetVariable("SERVER_NAME");
    if (IsHostName(name)) {
        return name;
    }
    // The configured name has to pass the same check; if neither does, the result is empty and the
    // addresses built from it have no host.
    const std::string configured = GetConfigValue(kServerNameKey);
    return IsHostName(configured) ? configured : std::string();
}

std::string GetSiteRoot(const CGatewayRequest& request) {
    return SchemeAndHost(request) + "/";
}

std::string GetScriptUrl(const CGatewayRequest& request) {
    return SchemeAndHost(request) + request.GetVariable("SCRIPT_NAME");
}

std::string GetGatewayFolderUrl(const CGatewayRequest& request) {
    std::string script = request.GetVariable("SCRIPT_NAME");
    const size_t slash = script.rfind('/');
    // "/chat/gate" becomes "/chat/"; a name without a slash becomes "/".
    script = slash == std::string::npos ? std::string("/") : script.substr(0, slash + 1);
    return SchemeAndHost(request) + script;
}

std::string AbsoluteGatewayAddress(const CGatewayRequest& request, const std::string& address) {
    const std::string lower = qm::ToLower(address);
    // rfind from position 0 tests only the start of the text. The lower-case copy serves the
    // comparison, and the address itself goes back unchanged.
    if (lower.rfind("http:", 0) == 0 || lower.rfind("https:", 0) == 0) {
        return address;
    }
    if (!address.empty() && address[0] == '/') {
        std::string root = GetSiteRoot(request);
        root.pop_back();
        return root + address;
    }
    return GetGatewayFolderUrl(request) + address;
}

std::string NewSessionId() {
    std::string id = qm::NewGuidString();
    // remove only moves the kept characters forward; erase then cuts off what is left at the end.
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return qm::ToLower(id);
}

}  // namespace qmvc
