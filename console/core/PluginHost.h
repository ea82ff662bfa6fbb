#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/core/QMPlugin.h"

// The IP-details offer of a plug-in: its "GetHTMLFromIP", looked up when it registers.
class CIpDetailsPlugin {
public:
    explicit CIpDetailsPlugin(void* module);
    bool IsValid() const { return m_getHtml != nullptr; }

private:
    QMPluginGetHTMLFromIP m_getHtml = nullptr;
};

// The plug-ins of the "Plugins" folder: loaded at start, in the order of their file names, each
// with a host record; unloaded when the main window goes. A file that does not load, a library
// without "Load" or one whose "Load" reports failure is logged and skipped (its index stays
// taken). Everything runs on the user-interface thread.
class CPluginHost {
public:
    struct Entry {
        void* module = nullptr;
        QMPluginUnload unload = nullptr;
        std::unique_ptr<QMPluginHostRecord> host;
        std::unique_ptr<CIpDetailsPlugin> ipDetails;
    };

    // Shows a message box (the missing IP-details export).
    explicit CPluginHost(std::function<void(const std::string&)> showMessage);
    ~CPluginHost();
    CPluginHost(const CPluginHost&) = delete;
    CPluginHost& operator=(const CPluginHost&) = delete;

    // Scans the folder for "*.so" once per run.
    void LoadPlugins(const std::string& folder);
    void OnPluginRequest(const char* request, int index);
    void UnloadPlugins();
    const std::map<int, Entry>& GetPlugins() const { return m_plugins; }

private:
    static int32_t PluginHostCallback(const char* request, int32_t index);

    std::function<void(const std::string&)> m_showMessage;
    std::map<int, Entry> m_plugins;
    bool m_bLoaded = false;
};
