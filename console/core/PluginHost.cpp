/*
 * Loads shared libraries from a folder, hands each a host record and takes its registrations
 * through a C callback. The callback carries only a request and an index, so it reaches the host
 * through a process-wide pointer, and the index finds the plug-in's entry in the map. An entry is
 * filled before Load runs, since Load may call back at once. Unloading keeps an order: the
 * plug-in's Unload runs while its record still exists, then the record and the details go, and the
 * library is closed last.
 */
#include "console/core/PluginHost.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/Log.h"
#include "common/StringUtil.h"

namespace {

// The host whose plug-ins call back: the main frame's, one per process.
CPluginHost* g_pHost = nullptr;

// Code that others could have changed runs in no console: a folder or library that another
// user owns (root aside), or that the group or the world may write, is refused.
bool OthersMayChange(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;  // gone: nothing is loaded from it
    }
    const bool ownedByUs = info.st_uid == geteuid() || info.st_uid == 0;
    // Mode 0755 passes when we or root own the path; 0775 is refused for its group write bit.
    return !ownedByUs || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

CIpDetailsPlugin::CIpDetailsPlugin(void* module) {
    // On Linux a null handle means RTLD_DEFAULT to dlsym, which would search the program's own
    // symbols instead of a plug-in's.
    if (module != nullptr) {
        m_getHtml = reinterpret_cast<QMPluginGetHTMLFromIP>(dlsym(module, "GetHTMLFromIP"));
    }
}

CPluginHost::CPluginHost(std::function<void(const std::string&)> showMessage)
    : m_showMessage(std::move(showMessage)) {
    g_pHost = this;
}

CPluginHost::~CPluginHost() {
    // Unloads while the global pointer is still set, so a plug-in that calls back from its Unload
    // still reaches this host.
    UnloadPlugins();
    // A host made later may have taken the pointer over; it then keeps it.
    if (g_pHost == this) {
        g_pHost = nullptr;
    }
}

int32_t CPluginHost::PluginHostCallback(const char* request, int32_t index) {
    if (g_pHost != nullptr) {
        g_pHost->OnPluginRequest(request, index);
    }
    return 0;
}

void CPluginHost::LoadPlugins(const std::string& folder) {
    if (m_bLoaded) {
        return;
    }
    // Set before the checks and not cleared by UnloadPlugins, so neither a refused folder nor an
    // unload leads to a second scan.
    m_bLoaded = true;
    if (OthersMayChange(folder)) {
        FILE_LOG(logWARNING) << "The plug-in folder " << folder
                             << " is writable by or belongs to other users; no plug-in is "
                                "loaded";
        return;
    }
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (item.path().extension() != ".so" || item.is_directory(error)) {
            continue;
        }
        if (OthersMayChange(item.path().string())) {
            FILE_LOG(logWARNING) << "The plug-in " << item.path().string()
                                 << " is writable by or belongs to other users; skipped";
            continue;
        }
        files.push_back(item.path());
    }
    // Directory order is unspecified; sorting ties the indexes to the names. With a.so and b.so,
    // b.so gets index 2 even when a.so fails to load.
    std::sort(files.begin(), files.end());
    int index = 0;
    for (const auto& path : files) {
        Entry& entry = m_plugins[++index];
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            FILE_LOG(logWARNING) << "The plug-in " << path.string()
                                 << " could not be loaded: " << (why != nullptr ? why : "");
            continue;
        }
        auto load = reinterpret_cast<QMPluginLoad>(dlsym(module, "Load"));
        if (load == nullptr) {
            FILE_LOG(logWARNING) << "The plug-in " << path.string()
                                 << " has no entry point Load; skipped";
            dlclose(module);
            continue;
        }
        entry.module = module;
        entry.unload = reinterpret_cast<QMPluginUnload>(dlsym(module, "Unload"));
        entry.host = std::make_unique<QMPluginHostRecord>();
        entry.host->callback = &CPluginHost::PluginHostCallback;
        entry.host->abiVersion = QM_PLUGIN_ABI_VERSION;
        entry.host->index = index;
        const int32_t result = load(entry.host.get());
        if (result != 0) {
            FILE_LOG(logWARNING) << "The plug-in " << path.string() << " failed to start ("
                                 << result << "); skipped";
            // Load may have registered before it failed, and those details hold a pointer into the
            // library, so they go before dlclose. The cleared unload and module keep UnloadPlugins
            // from touching this library again.
            entry.ipDetails.reset();
            entry.host.reset();
            entry.unload = nullptr;
            entry.module = nullptr;
            dlclose(module);
            continue;
        }
        FILE_LOG(logINFO) << "Loaded the plug-in " << path.string();
    }
}

void CPluginHost::OnPluginRequest(const char* request, int index) {
    if (request == nullptr || qm::ToUpper(request) != "ADDITIONALIPDETAILS") {
        return;
    }
    auto it = m_plugins.find(index);
    if (it == m_plugins.end()) {
        return;
    }
    // Its module is known only once Load has returned; a registration from Load finds it set
    // already, because the entry is filled before Load runs.
    auto details = std::make_unique<CIpDetailsPlugin>(it->second.module);
    if (!details->IsValid() && m_showMessage) {
        m_showMessage("An error occurred while loading the visitor details plugin");
    }
    it->second.ipDetails = std::move(details);
}

void CPluginHost::UnloadPlugins() {
    for (auto& [index, entry] : m_plugins) {
        if (entry.unload != nullptr) {
            entry.unload();
        }
        entry.host.reset();
        entry.ipDetails.reset();
        if (entry.module != nullptr) {
            dlclose(entry.module);
        }
    }
    m_plugins.clear();
}
