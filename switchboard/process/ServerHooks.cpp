/*
 * Binds each kind of connection to the function that makes its object, and passes two start-up
 * calls on to the parts that do the work. The makers return a new connection that the caller owns.
 */
#include "switchboard/process/ServerHooks.h"

#include "switchboard/connections/AgentListener.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/connections/JavaConnection.h"
#include "switchboard/connections/RelayConnection.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/visitors/StaleVisitorsThread.h"
#include "switchboard/visitors/VisitorClientConnection.h"

namespace switchboard {

namespace {

// The string list goes unused here and in MakeApplet; it is there because makers share one
// signature.
std::unique_ptr<CQMClientSocket> MakeVisitorRequests(const std::vector<std::string>&) {
    auto connection = std::make_unique<CVisitorClientConnection>(false);
    // A loopback gateway's request lines may be long (visitor messages); it sends no frames.
    connection->GetFrameReader().SetLimits(CFrameReader::GetDefaultMaxLine(),
                                           CQMClientSocket::kUnprovenLimit);
    return connection;
}

std::unique_ptr<CQMClientSocket> MakeApplet(const std::vector<std::string>&) {
    return std::make_unique<CJavaConnection>();
}

}  // namespace

void RegisterConnectionKinds() {
    SetConnectionMaker(ConnectionKind::VisitorRequests, &MakeVisitorRequests);
    SetConnectionMaker(ConnectionKind::Agent, &MakeAgentConnection);
    SetConnectionMaker(ConnectionKind::Session, &MakeSessionConnection);
    SetConnectionMaker(ConnectionKind::Applet, &MakeApplet);
}

std::unique_ptr<msdk::Thread> MakeStaleVisitorsThread() {
    return std::make_unique<CStaleVisitorsThread>();
}

void ClearSettingsCache() {
    ClearSiteSettingsCache();
}

}  // namespace switchboard
