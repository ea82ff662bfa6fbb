#include "switchboard/connections/SessionGrants.h"

#include <map>
#include <mutex>
#include <set>

#include "common/StringUtil.h"

namespace switchboard {

namespace {

std::mutex g_grantsMutex;

std::map<std::string, std::set<std::string>>& Grants() {
    static std::map<std::string, std::set<std::string>> grants;
    return grants;
}

}  // namespace

void GrantSessionKey(const std::string& agentId, const std::string& key) {
    if (agentId.empty() || key.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_grantsMutex);
    Grants()[qm::ToUpper(agentId)].insert(key);
}

bool IsSessionKeyGranted(const std::string& agentId, const std::string& key) {
    std::lock_guard<std::mutex> lock(g_grantsMutex);
    auto found = Grants().find(qm::ToUpper(agentId));
    return found != Grants().end() && found->second.count(key) > 0;
}

void RevokeAgentGrants(const std::string& agentId) {
    std::lock_guard<std::mutex> lock(g_grantsMutex);
    Grants().erase(qm::ToUpper(agentId));
}

}  // namespace switchboard
