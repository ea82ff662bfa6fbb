#include "switchboard/connections/SessionGrants.h"

#include <map>
#include <set>

#include "common/StringUtil.h"
#include "common/Thread.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

namespace {

msdk::Mutex g_grantsMutex;

std::map<std::string, std::set<std::string>> g_grants QM_GUARDED_BY(g_grantsMutex);

std::map<std::string, std::set<std::string>>& Grants() QM_REQUIRES(g_grantsMutex) {
    return g_grants;
}

}  // namespace

void GrantSessionKey(const std::string& agentId, const std::string& key) {
    if (agentId.empty() || key.empty()) {
        return;
    }
    CMutexLock lock(&g_grantsMutex);
    Grants()[qm::ToUpper(agentId)].insert(key);
}

void GrantSessionKeyToSite(const std::string& site, const std::string& key) {
    for (const std::string& agentId : SiteConnectionNames(site, Settings().Address, "SERVER")) {
        GrantSessionKey(agentId, key);
    }
}

bool IsSessionKeyGranted(const std::string& agentId, const std::string& key) {
    CMutexLock lock(&g_grantsMutex);
    auto found = Grants().find(qm::ToUpper(agentId));
    return found != Grants().end() && found->second.count(key) > 0;
}

void RevokeAgentGrants(const std::string& agentId) {
    CMutexLock lock(&g_grantsMutex);
    Grants().erase(qm::ToUpper(agentId));
}

}  // namespace switchboard
