/*
 * Builds the co-browser's fixed menu, splits the command off an "app:" address and answers the
 * host's two queries from constants and a stored pointer.
 */
#include "console/dormant/BrowserLogic.h"

#include "common/StringUtil.h"

namespace dormant {

std::unique_ptr<console::CMenuModel> CoBrowserMenu() {
    auto menu = std::make_unique<console::CMenuModel>();
    menu->AppendString(32840, "Highlight");
    menu->AppendSeparator();
    menu->AppendString(32841, "Point Right");
    menu->AppendString(32842, "Point Left");
    menu->AppendSeparator();
    menu->AppendString(32843, "Start Session");
    menu->AppendString(32844, "End Session");
    return menu;
}

std::optional<std::string> AppCommandOf(const std::string& address) {
    static constexpr char kPrefix[] = "app:";
    // The length test admits a bare "app:", which gives an empty command rather than none. Only
    // the prefix is lowered: "APP:Go" gives "Go".
    if (address.size() < 4 || qm::ToLower(address.substr(0, 4)) != kPrefix) {
        return std::nullopt;
    }
    return address.substr(4);
}

CSecondUIHandler::Result CSecondUIHandler::GetHostInfo(HostInfo& info) const {
    info.no3DBorder = true;
    info.doubleClick = DoubleClick::kDefault;
    return Result::kOk;
}

CSecondUIHandler::Result CSecondUIHandler::GetExternal(
    console::ui::CWBHostDispImpl** external) const {
    // A null pointer is tolerated and still answered with kOk.
    if (external != nullptr) {
        *external = m_pExternal;
    }
    return Result::kOk;
}

}  // namespace dormant
