// isapihost: loads the extension library, runs its attach step once and serves it and its static
// files over HTTP (or HTTPS) until SIGTERM or SIGINT.
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/isapi/host/ExtensionModule.h"
#include "platform/isapi/host/HostSettings.h"
#include "platform/isapi/host/WebHost.h"
#include "platform/service/Foreground.h"

namespace {

using platform::isapi::HostSettings;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int Serve(const HostSettings& settings) {
    platform::isapi::ExtensionModule module;
    std::string error;
    std::string description;
    if (!module.Load(settings.Extension, error) || !module.Start(description, error)) {
        FILE_LOG(logERROR) << "isapihost: " << error;
        return 1;
    }
    FILE_LOG(logINFO) << "isapihost: loaded " << settings.Extension << " (" << description << ")";

    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    const bool ran = platform::service::RunInForeground(
        [&] {
            platform::isapi::WebHost host;
            if (!host.Start(settings, module, error)) {
                FILE_LOG(logERROR) << "isapihost: " << error;
                return false;
            }
            FILE_LOG(logINFO) << "isapihost: serving " << settings.ScriptPath
                              << " and the files of " << settings.StaticFolder << " on port "
                              << host.Port() << " (" << (settings.Tls() ? "https" : "http") << ", "
                              << settings.Threads << " threads)";
            std::unique_lock<std::mutex> lock(mutex);
            stopped.wait(lock, [&] { return stop; });
            lock.unlock();
            host.Stop();
            FILE_LOG(logINFO) << "isapihost: stopped";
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
    // A client that has gone must not end the host; its write fails instead.
    signal(SIGPIPE, SIG_IGN);
    FILELog::ReportingLevel() = logINFO;
    HostSettings settings;
    std::string error;
    if (!platform::isapi::LoadHostSettings(std::vector<std::string>(argv + 1, argv + argc),
                                           settings, error)) {
        fprintf(stderr, "isapihost: %s\n", error.c_str());
        return 2;
    }
    if (settings.Extension.empty()) {
        settings.Extension = qm::GetModuleDir() + "qmvc.so";
    }
    if (settings.StaticFolder.empty()) {
        settings.StaticFolder = FolderOf(settings.Extension) + "static";
    }
    return Serve(settings);
}
