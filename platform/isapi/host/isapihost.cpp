// isapihost: loads the extension library, runs its attach step once and serves it and its static
// files over HTTP (or HTTPS) until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/isapi/host/EventServer.h"
#include "platform/isapi/host/HostSettings.h"
#include "platform/isapi/host/ServeExtension.h"
#include "platform/isapi/host/WebHost.h"

namespace {

using platform::isapi::HostSettings;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int Serve(const HostSettings& settings) {
    return platform::isapi::ServeExtension<platform::isapi::WebHost>(
        "isapihost", settings, [&](const platform::isapi::WebHost& host) {
            return "serving " + settings.ScriptPath + " and the files of " + settings.StaticFolder +
                   " on port " + std::to_string(host.Port()) + " (" +
                   (settings.Tls() ? "https" : "http") + ", " + std::to_string(settings.Threads) +
                   " threads, at most " + std::to_string(host.MaxConnections()) + " connections)";
        });
}

}  // namespace

int main(int argc, char** argv) {
    // A client that has gone must not end the host; its write fails instead.
    signal(SIGPIPE, SIG_IGN);
    FILELog::ReportingLevel() = logINFO;
    // Idle connections cost no thread, so the descriptors are what bounds them.
    platform::isapi::RaiseDescriptorLimit();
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
