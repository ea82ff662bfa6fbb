// fcgihost: the gateway behind a web server such as nginx. Loads the extension library, runs
// its attach step once and answers the FastCGI requests that the web server passes on, until
// SIGTERM or SIGINT.
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/isapi/fcgi/FcgiHost.h"
#include "platform/isapi/host/ExtensionModule.h"
#include "platform/isapi/host/HostSettings.h"
#include "platform/service/Foreground.h"

namespace {

using platform::isapi::HostSettings;

constexpr const char* kSettingsFile = "fcgihost.ini";

int Serve(const HostSettings& settings) {
    platform::isapi::ExtensionModule module;
    std::string error;
    std::string description;
    if (!module.Load(settings.Extension, error) || !module.Start(description, error)) {
        FILE_LOG(logERROR) << "fcgihost: " << error;
        return 1;
    }
    FILE_LOG(logINFO) << "fcgihost: loaded " << settings.Extension << " (" << description << ")";
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    const bool ran = platform::service::RunInForeground(
        [&] {
            platform::isapi::FcgiHost host;
            if (!host.Start(settings, module, error)) {
                FILE_LOG(logERROR) << "fcgihost: " << error;
                return false;
            }
            FILE_LOG(logINFO) << "fcgihost: answering FastCGI requests on "
                              << (host.Port() != 0 ? "port " + std::to_string(host.Port())
                                                   : settings.Listen)
                              << " (" << settings.Threads << " threads)";
            std::unique_lock<std::mutex> lock(mutex);
            stopped.wait(lock, [&] { return stop; });
            lock.unlock();
            host.Stop();
            FILE_LOG(logINFO) << "fcgihost: stopped";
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

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    FILELog::ReportingLevel() = logINFO;
    HostSettings settings;
    // The web server's FastCGI address, not a public one.
    settings.Listen = "127.0.0.1:9000";
    settings.Threads = 64;
    std::string error;
    if (!platform::isapi::LoadHostSettings(std::vector<std::string>(argv + 1, argv + argc),
                                           settings, error, kSettingsFile)) {
        fprintf(stderr, "fcgihost: %s\n", error.c_str());
        return 2;
    }
    if (settings.Extension.empty()) {
        settings.Extension = qm::GetModuleDir() + "qmvc.so";
    }
    return Serve(settings);
}
