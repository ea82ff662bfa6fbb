/*
 * Splits agent ids into user and site with the common string helpers, and compares whole ids by
 * upper-casing both sides.
 */
#include "switchboard/connections/AgentIds.h"

#include "common/StringUtil.h"

namespace switchboard {

std::string AgentUser(const std::string& agentId) {
    std::string user;
    qm::GetLoginUser(agentId, user);
    return user;
}

std::string AgentSite(const std::string& agentId) {
    std::string site;
    qm::GetLoginSite(agentId, site);
    return site;
}

bool SameAgentId(const std::string& a, const std::string& b) {
    return qm::ToUpper(a) == qm::ToUpper(b);
}

}  // namespace switchboard
