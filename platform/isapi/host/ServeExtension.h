// The life of a host program: the extension loaded and attached once, a host of the given kind
// serving it until SIGTERM or SIGINT, then the extension detached.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "common/Log.h"
#include "platform/isapi/host/ExtensionModule.h"
#include "platform/isapi/host/HostSettings.h"
#include "platform/service/Foreground.h"

namespace platform::isapi {

// `Host` has Start(settings, module, error) and Stop(); `serving` says what the started host
// serves, for the log. Answers the program's exit code.
template <class Host>
int ServeExtension(const char* program, const HostSettings& settings,
                   const std::function<std::string(const Host&)>& serving) {
    ExtensionModule module;
    std::string error;
    std::string description;
    if (!module.Load(settings.Extension, error) || !module.Start(description, error)) {
        FILE_LOG(logERROR) << program << ": " << error;
        return 1;
    }
    FILE_LOG(logINFO) << program << ": loaded " << settings.Extension << " (" << description << ")";
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    const bool ran = platform::service::RunInForeground(
        [&] {
            Host host;
            if (!host.Start(settings, module, error)) {
                FILE_LOG(logERROR) << program << ": " << error;
                return false;
            }
            FILE_LOG(logINFO) << program << ": " << serving(host);
            std::unique_lock<std::mutex> lock(mutex);
            stopped.wait(lock, [&] { return stop; });
            lock.unlock();
            host.Stop();
            FILE_LOG(logINFO) << program << ": stopped";
            return true;
        },
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            stopped.notify_all();
        });
    module.Unload();
    return ran ? 0 : 1;
}

}  // namespace platform::isapi
