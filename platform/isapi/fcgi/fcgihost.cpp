// fcgihost: the gateway behind a web server such as nginx. Loads the extension library, runs
// its attach step once and answers the FastCGI requests that the web server passes on, until
// SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/isapi/fcgi/FcgiHost.h"
#include "platform/isapi/host/EventServer.h"
#include "platform/isapi/host/HostSettings.h"
#include "platform/isapi/host/ServeExtension.h"

namespace {

using platform::isapi::HostSettings;

constexpr const char* kSettingsFile = "fcgihost.ini";

int Serve(const HostSettings& settings) {
    return platform::isapi::ServeExtension<platform::isapi::FcgiHost>(
        "fcgihost", settings, [&](const platform::isapi::FcgiHost& host) {
            return "answering FastCGI requests on " +
                   (host.Port() != 0 ? "port " + std::to_string(host.Port()) : settings.Listen) +
                   " (" + std::to_string(settings.Threads) + " threads)";
        });
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    FILELog::ReportingLevel() = logINFO;
    platform::isapi::RaiseDescriptorLimit();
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
