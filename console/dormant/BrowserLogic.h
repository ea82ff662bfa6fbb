#pragma once

// What the dormant browser controls decide without a window: the co-browser's context menu, the
// HTML control's "app:" addresses, and the second user-interface handler of the browser host.

#include <memory>
#include <optional>
#include <string>

#include "console/core/MenuModel.h"

namespace console::ui {
class CWBHostDispImpl;
}

namespace dormant {

// Menu 181, the co-browser's context menu: "Highlight", "Point Right", "Point Left", "Start
// Session", "End Session" (commands 32840 to 32844), with separators after the first and the
// third.
std::unique_ptr<console::CMenuModel> CoBrowserMenu();

// For an address that begins with "app:" (in any case): the text after it, which the HTML
// control hands to its command operation instead of navigating. None for any other address.
std::optional<std::string> AppCommandOf(const std::string& address);

// The second implementation of the browser host's user-interface handler, which nothing
// installs. Its host information asks for no 3-D border and the default double-click
// behaviour; it gives pages the application's automation object as window.external; it
// implements nothing else. Its reference counting and interface queries are those of the control
// site that owns it.
class CSecondUIHandler {
public:
    enum class Result { kOk, kNotImplemented };
    enum class DoubleClick { kDefault, kShowProperties, kShowCode };

    struct HostInfo {
        bool no3DBorder = false;
        DoubleClick doubleClick = DoubleClick::kDefault;
    };

    // The control site that owns the handler.
    class ISite {
    public:
        virtual ~ISite() = default;
        virtual unsigned long AddRef() = 0;
        virtual unsigned long Release() = 0;
        virtual bool QueryInterface(const std::string& name, void** object) = 0;
    };

    CSecondUIHandler(ISite& site, console::ui::CWBHostDispImpl* external)
        : m_site(site), m_pExternal(external) {}

    unsigned long AddRef() { return m_site.AddRef(); }
    unsigned long Release() { return m_site.Release(); }
    bool QueryInterface(const std::string& name, void** object) {
        return m_site.QueryInterface(name, object);
    }

    Result GetHostInfo(HostInfo& info) const;
    // The application's one automation object (the application keeps it; nothing is counted).
    Result GetExternal(console::ui::CWBHostDispImpl** external) const;
    // Every other method of the interface.
    static Result NotImplemented() { return Result::kNotImplemented; }

private:
    ISite& m_site;
    console::ui::CWBHostDispImpl* m_pExternal;
};

}  // namespace dormant
