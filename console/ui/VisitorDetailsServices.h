#pragma once

// What the visitor details view asks of the console: the settings it shows and fetches with,
// the geolocation of a visitor's address (the main frame's cache of the gateway's answers) and
// the map page, fetched off the user-interface thread with the HTTP client's time-outs; every
// answer comes back on the user-interface thread, and none once the frame's port has closed.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/chat/VisitorPanes.h"
#include "console/core/HttpWorker.h"

class CSettings;
class CMainFrameLogic;

namespace console {
class CMessagePort;
}

namespace console::ui {

class CAppDetailsServices : public chat::IDetailsServices {
public:
    CAppDetailsServices(CSettings& settings, CMainFrameLogic& logic,
                        std::function<std::string()> siteId,
                        std::shared_ptr<console::CMessagePort> port);

    std::string TimeFormat() override;
    std::string GatewayBase() override;
    std::string SiteId() override { return m_siteId(); }
    void FetchGeolocation(const std::string& address,
                          std::function<void(const std::string& answer)> done) override;
    void GeolocationTable(const std::string& address,
                          std::function<void(const std::string& html)> done) override;
    void FetchPage(const std::string& address,
                   std::function<void(std::optional<std::string> body)> done) override;

private:
    CSettings& m_settings;
    CMainFrameLogic& m_logic;
    std::function<std::string()> m_siteId;
    std::shared_ptr<console::CMessagePort> m_port;
    console::CHttpWorker m_http;
};

}  // namespace console::ui
