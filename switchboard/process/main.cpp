/*
 * Runs the server in the foreground or, when the first argument asks for it, installs or removes
 * the service and exits. The log level is set before anything else, SQLite is configured before
 * the server starts, and then control passes to RunInForeground with one callback that starts the
 * server and one that stops it. Each path reports through the exit code, 0 for success and 1 for
 * failure.
 */
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/service/Foreground.h"
#include "platform/service/ServiceInstaller.h"
#include "switchboard/process/Server.h"

namespace {

int Install() {
    printf("Installing service...\n");
    platform::service::ServiceInstaller installer;
    auto result = installer.Install(platform::service::CurrentProgramPath());
    using Failure = platform::service::InstallResult::Failure;
    if (result.Ok()) {
        printf("Installation successful\n");
        return 0;
    }
    // This failure gets advice the operator can act on. The others print their numeric value, with
    // the installer's text on stderr when there is some.
    if (result.failure == Failure::AlreadyInstalled) {
        printf("The service is already installed; uninstall it first.\n");
    } else {
        printf("An error occurred while installing the service. Error Code %d\n",
               static_cast<int>(result.failure));
        if (!result.error.empty()) {
            fprintf(stderr, "%s\n", result.error.c_str());
        }
    }
    return 1;
}

int Uninstall() {
    printf("Uninstalling service...\n");
    platform::service::ServiceInstaller installer;
    auto result = installer.Uninstall();
    using Failure = platform::service::InstallResult::Failure;
    // Only None returns 0. The named failures break out to the shared return 1, and the default
    // case prints the installer's own text, when it has one, instead of a message from here.
    switch (result.failure) {
        case Failure::None:
            printf("Service uninstalled successfully\n");
            return 0;
        case Failure::StillRunning:
            printf("You must stop the service before uninstalling.\n");
            break;
        case Failure::AccessDenied:
            printf("Error: Access Denied\n");
            break;
        case Failure::NotInstalled:
            printf("Error: Invalid Handle\n");
            break;
        default:
            if (!result.error.empty()) {
                fprintf(stderr, "%s\n", result.error.c_str());
            }
            break;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    FILELog::ReportingLevel() = FILELog::FromString("INFO");
    if (argc > 1) {
        // Lowercased first, so that /INSTALL and /I match too. An argument that matches neither
        // pair falls through, and the server starts as if none had been given.
        std::string argument = qm::ToLower(argv[1]);
        if (argument == "/install" || argument == "/i") {
            return Install();
        }
        if (argument == "/uninstall" || argument == "/u") {
            return Uninstall();
        }
    }
    // Without memory statistics SQLite's allocations take no process-wide lock, which every
    // connection of every request thread would otherwise queue on. Before SQLite's first use.
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK) {
        // A refusal, such as SQLITE_MISUSE once the library is initialised, leaves the statistics
        // on; the start goes on all the same.
        FILE_LOG(logWARNING) << "SQLite's memory statistics could not be switched off";
    }
    // A failed start exits non-zero, so that the service manager sees it (and may try again).
    bool ran = platform::service::RunInForeground([] { return switchboard::StartServer(); },
                                                  [] { switchboard::StopServer(); });
    return ran ? 0 : 1;
}
