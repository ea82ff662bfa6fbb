// quillmere-console-setup: writes the console's settings for a sign-in at start-up (the server,
// its port and certificate, the gateway, the installation's digest salt, the agent and the
// password, protected as the console keeps it), so that a demo or a test starts the console
// signed in. The password comes from the environment variable QM_AGENT_PASSWORD, never from the
// command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/MD5.h"
#include "console/core/Settings.h"

int main(int argc, char** argv) {
    std::string server, ca, agent, site, gateway, salt;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--server") {
            server = value;
        } else if (name == "--port") {
            port = std::atoi(value.c_str());
        } else if (name == "--trust") {
            ca = value;
        } else if (name == "--agent") {
            agent = value;
        } else if (name == "--site") {
            site = value;
        } else if (name == "--gateway") {
            gateway = value;
        } else if (name == "--digest-salt") {
            salt = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            return 2;
        }
    }
    const char* password = std::getenv("QM_AGENT_PASSWORD");
    if (server.empty() || agent.empty() || site.empty() || password == nullptr) {
        std::fprintf(stderr,
                     "usage: QM_AGENT_PASSWORD=... %s --server HOST [--port N] [--trust CERT] "
                     "--agent USER --site SITE [--gateway URL] [--digest-salt HEX]\n",
                     argv[0]);
        return 2;
    }
    CSettings settings;
    if (!salt.empty()) {
        if (!qm::SetDigestSalt(salt)) {
            std::fprintf(stderr, "--digest-salt takes 18 hexadecimal digits\n");
            return 2;
        }
        settings.SetDigestSalt(salt);
    }
    settings.SetSwitchboard(server);
    if (port > 0) {
        settings.SetPort(port);
    }
    if (!ca.empty()) {
        settings.SetServerCAFile(ca);
    }
    if (!gateway.empty()) {
        settings.SetSBMain(gateway);
    }
    settings.SetAgentID(agent);
    settings.SetSiteID(site);
    settings.SetPwd(password);
    settings.SetSavePwd(1);
    settings.SetAutoLogin(1);
    return settings.GetPwd() == password ? 0 : 1;
}
