#include "switchboard/connections/SessionGrants.h"

#include <deque>
#include <map>
#include <set>

#include "common/StringUtil.h"
#include "common/Thread.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

namespace {

// An agent that stays signed in for days is given every chat of its site: only the newest keys
// are kept, so the grants of one agent stay bounded.
constexpr size_t kMaxGrantsPerAgent = 4096;

struct AgentGrants {
    std::set<std::string> keys;
    std::deque<std::string> order;  // oldest first
};

msdk::Mutex g_grantsMutex;

std::map<std::string, AgentGrants> g_grants QM_GUARDED_BY(g_grantsMutex);

std::map<std::string, AgentGrants>& Grants() QM_REQUIRES(g_grantsMutex) {
    return g_grants;
}

}  // namespace

void GrantSessionKey(const std::string& agentId, const std::string& key) {
    if (agentId.empty() || key.empty()) {
        return;
    }
    CMutexLock lock(&g_grantsMutex);
    AgentGrants& grants = Grants()[qm::ToUpper(agentId)];
    if (!grants.keys.insert(key).second) {
        return;
    }
    grants.order.push_back(key);
    if (grants.order.size() > kMaxGrantsPerAgent) {
        grants.keys.erase(grants.order.front());
        grants.order.pop_front();
    }
}

void GrantSessionKeyToSite(const std::string& site, const std::string& key) {
    for (const std::string& agentId : SiteConnectionNames(site, Settings().Address, "SERVER")) {
        GrantSessionKey(agentId, key);
    }
}

bool IsSessionKeyGranted(const std::string& agentId, const std::string& key) {
    CMutexLock lock(&g_grantsMutex);
    auto found = Grants().find(qm::ToUpper(agentId));
    return found != Grants().end() && found->second.keys.count(key) > 0;
}

void RevokeAgentGrants(const std::string& agentId) {
    CMutexLock lock(&g_grantsMutex);
    Grants().erase(qm::ToUpper(agentId));
}

}  // namespace switchboard
