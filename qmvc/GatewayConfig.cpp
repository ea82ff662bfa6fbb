/*
 * Loads the gateway's XML settings into one process-wide map and answers lookups from it, falling
 * back to built-in defaults and then to an empty string. AttachGateway starts the chain: the file
 * text is fetched with retries, parsed into the map, and then the digest salt is taken from the
 * result. This has to finish before request threads start, since the map has no lock. A failed
 * load is logged and the gateway carries on with the defaults.
 */
#include "qmvc/GatewayConfig.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeFilter.h>
#include <Poco/DOM/NodeIterator.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/Log.h"
#include "common/MD5.h"
#include "common/StringUtil.h"
#include "platform/pipe/Pipe.h"

namespace qmvc {

// A request word leads to a setting name, and that setting to an address: "faq" gives
// "SupportUrl", which is "/support" unless the file sets it. Every setting named here has an entry
// in kConfigDefaults; a new one needs the same, or its lookup can come back empty.
const RedirectTarget kRedirectTargets[] = {
    {"main", "HomeUrl"},
    {"home", "HomeUrl"},
    {"reg", "AdminRegistrationUrl"},
    {"pwd", "AdminLostPasswordUrl"},
    {"status", "StatusUrl"},
    {"account", "AccountUrl"},
    {"lostpwd", "LostPasswordUrl"},
    {"signup", "SignUpUrl"},
    {"register", "RegistrationUrl"},
    {"newacct", "RegistrationUrl"},
    {"feedback", "FeedbackUrl"},
    {"support", "SupportUrl"},
    {"faq", "SupportUrl"},
    {"help", "SupportUrl"},
    {"gs", "GettingStartedUrl"},
    {"esgnup", "SiteSignUpUrl"},
    {"rpts", "ReportsUrl"},
};
// Counted here because the header declares the array without a size, so sizeof cannot work for its
// users.
const size_t kRedirectTargetCount = sizeof kRedirectTargets / sizeof kRedirectTargets[0];

namespace {

struct ConfigDefault {
    const char* Key;
    const char* Value;
};

// Settings this platform adds. Paths without a host are on the gateway's own host; script
// addresses without a scheme are taken from the gateway's folder.
const ConfigDefault kConfigDefaults[] = {
    {kPipePathKey, platform::pipe::kDefaultPipePath},
    {kServerNameKey, "localhost"},
    {kKnowledgeBasePathKey, "/admin/kb"},
    {kMapScriptUrlKey, "scripts/map.js"},
    {kChartScriptUrlKey, "scripts/chart.js"},
    {kAnalyticsScriptUrlKey, "scripts/analytics.js"},
    {kAnalyticsSecureScriptUrlKey, "scripts/analytics.js"},
    {kAnalyticsNewScriptUrlKey, "scripts/analytics.js"},
    {kAnalyticsNewSecureScriptUrlKey, "scripts/analytics.js"},
    {"HomeUrl", "/"},
    {"AdminRegistrationUrl", "/admin/register"},
    {"AdminLostPasswordUrl", "/admin/lostpassword"},
    {"StatusUrl", "/status"},
    {"AccountUrl", "/account/"},
    {"LostPasswordUrl", "/account/lostpassword"},
    {"SignUpUrl", "/signup"},
    {"RegistrationUrl", "/register"},
    {"FeedbackUrl", "/feedback"},
    {"SupportUrl", "/support"},
    {"GettingStartedUrl", "/gettingstarted"},
    {"SiteSignUpUrl", "/account/signup"},
    {"ReportsUrl", "/account/reports"},
};

// Pauses fall between attempts, so five attempts wait at most 4 x 100 = 400 ms.
constexpr int kReadAttempts = 5;
constexpr int kReadPauseMs = 100;

}  // namespace

// Built on the first call and handed out by reference, so a caller can change the settings for the
// whole process.
ConfigMap& GatewayConfig() {
    static ConfigMap map;
    return map;
}

// Adds to the map without emptying it; a repeated key keeps its last value. The text is parsed
// completely before the first entry is stored, so malformed XML leaves the map as it was. XML
// without settings still returns true.
bool ParseGatewayConfig(const std::string& text, ConfigMap& map) {
    try {
        Poco::XML::DOMParser parser;
        // The file is the operator's, but nothing in it needs to reach outside it.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        // The AutoPtr takes over the document's reference and releases it on an exception too.
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(text);
        Poco::XML::NodeIterator it(document, Poco::XML::NodeFilter::SHOW_ELEMENT);
        for (Poco::XML::Node* node = it.nextNode(); node != nullptr; node = it.nextNode()) {
            // Matches at any depth, and several such elements all contribute, but just their
            // direct children are read.
            if (node->nodeName() != "appSettings") {
                continue;
            }
            for (Poco::XML::Node* child = node->firstChild(); child != nullptr;
                 child = child->nextSibling()) {
                if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) {
                    continue;
                }
                auto* element = static_cast<Poco::XML::Element*>(child);
                // The child's element name does not matter, only that both attributes exist. An
                // empty value is stored as well and then hides the default.
                if (element->hasAttribute("key") && element->hasAttribute("value")) {
                    map[element->getAttribute("key")] = element->getAttribute("value");
                }
            }
        }
        return true;
    } catch (const Poco::Exception& e) {
        FILE_LOG(logERROR) << "The gateway configuration is not valid XML: " << e.displayText();
        return false;
    }
}

bool ReadGatewayConfig(ConfigMap& map) {
    // Emptied before the read, so a failure leaves no stale settings behind.
    map.clear();
    const std::string path = GetLibraryFolder() + kConfigFileName;
    std::string text;
    if (!ReadTextFile(path, text)) {
        FILE_LOG(logERROR) << "The gateway configuration " << path << " could not be read";
        return false;
    }
    return ParseGatewayConfig(text, map) && !map.empty();
}

bool LoadGatewayConfig() {
    // Set before the read, so that its error lines are already logged under these settings.
    FILELog::ReportingLevel() = FILELog::FromString("INFO");
    FILELog::WriteTabs() = false;
    return ReadGatewayConfig(GatewayConfig());
}

void AttachGateway() {
    if (!LoadGatewayConfig()) {
        FILE_LOG(logWARNING) << "The gateway runs without settings from " << kConfigFileName;
    }
    const std::string salt = GetConfigValue(kDigestSaltKey);
    // An empty salt skips the call and keeps the built-in one. The warning names the key and
    // leaves out the value.
    if (!salt.empty() && !qm::SetDigestSalt(salt)) {
        FILE_LOG(logWARNING) << kDigestSaltKey << " in " << kConfigFileName
                             << " is not 18 hexadecimal digits; the built-in salt is used";
    }
}

// The file wins even with an empty value: PipePath set to "" returns "", not the default path.
// Using find rather than operator[] keeps a lookup from inserting, which concurrent lock-free
// readers depend on.
std::string GetConfigValue(const std::string& key) {
    const ConfigMap& map = GatewayConfig();
    if (auto it = map.find(key); it != map.end()) {
        return it->second;
    }
    for (const ConfigDefault& entry : kConfigDefaults) {
        if (key == entry.Key) {
            return entry.Value;
        }
    }
    return std::string();
}

std::u16string GetGatewayConnectionString() {
    return qm::SqlText(GetConfigValue(kConnectionStringKey));
}

std::string GetLibraryFolder() {
    return qm::GetModuleDir();
}

// On a read error the result is false, but the text may hold the part read so far.
bool ReadTextFile(const std::string& path, std::string& text) {
    text.clear();
    FILE* file = nullptr;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        file = fopen(path.c_str(), "r");
        if (file != nullptr) {
            break;
        }
        // errno is read straight after fopen, before another call can change it. A missing file is
        // not in this list and fails at once, without waiting.
        const bool busy = errno == EACCES || errno == EBUSY || errno == EMFILE || errno == ENOLCK;
        if (!busy || attempt == kReadAttempts) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadPauseMs));
    }
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

}  // namespace qmvc
