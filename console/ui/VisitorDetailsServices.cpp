/*
 * Answers the details view's questions by passing each to the object that holds the answer: the
 * settings, the main frame's logic or the HTTP worker. The fetching calls return nothing; they
 * move the caller's callback on, and the result arrives through it.
 */
#include "console/ui/VisitorDetailsServices.h"

#include "console/core/MainFrameLogic.h"
#include "console/core/MessagePort.h"
#include "console/core/Settings.h"

namespace console::ui {

// The settings and the logic are kept by reference, so both must outlive this object; the port is
// shared. siteId is kept as a function and called at each request, so a site id that changes later
// is picked up.
CAppDetailsServices::CAppDetailsServices(CSettings& settings, CMainFrameLogic& logic,
                                         std::function<std::string()> siteId,
                                         std::shared_ptr<console::CMessagePort> port)
    : m_settings(settings), m_logic(logic), m_siteId(std::move(siteId)), m_port(std::move(port)) {}

std::string CAppDetailsServices::TimeFormat() {
    return m_settings.GetTimeFormat();
}

std::string CAppDetailsServices::GatewayBase() {
    return m_settings.GetGatewayBaseUrl();
}

void CAppDetailsServices::FetchGeolocation(const std::string& address,
                                           std::function<void(const std::string&)> done) {
    m_logic.GetGeolocationCache().FetchGeolocation(GatewayBase(), SiteId(), address,
                                                   std::move(done));
}

void CAppDetailsServices::GeolocationTable(const std::string& address,
                                           std::function<void(const std::string&)> done) {
    m_logic.GetGeolocationHtml(address, std::move(done));
}

void CAppDetailsServices::FetchPage(const std::string& address,
                                    std::function<void(std::optional<std::string>)> done) {
    m_http.Get(m_port, address, std::move(done));
}

}  // namespace console::ui
