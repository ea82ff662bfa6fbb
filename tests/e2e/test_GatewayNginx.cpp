// The gateway as a Linux site operator deploys it: nginx (run as an unprivileged user with its
// own prefix, on a free loopback port) with the sample site of the tree, fcgihost with qmvc.so
// and the real server. The same requests through nginx and through isapihost give the same
// answers; nginx serves the static files and refuses the settings.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/RestGatewaySystem.h"
#include "tests/support/NginxProcess.h"

using e2etest::RestGatewaySystem;
using httptest::HttpResult;

namespace {

using hosttest::NginxProcess;

std::string ReadFile(const std::string& path) {
    return NginxProcess::ReadFile(path);
}

// An answer with what differs by host or time made alike: the port, session ids, cookie dates,
// and where the web server puts the two lines it writes itself (Content-Length, Location).
std::string Normal(const HttpResult& result, int port) {
    std::string text = std::to_string(result.status) + "\n";
    std::vector<std::string> own;
    for (const std::string& line : result.Lines()) {
        if (line.rfind("Content-Length:", 0) == 0 || line.rfind("Location:", 0) == 0) {
            own.push_back(line);
        } else {
            text += line + "\n";
        }
    }
    std::sort(own.begin(), own.end());
    for (const std::string& line : own) {
        text += line + "\n";
    }
    text += result.body;
    text = std::regex_replace(text, std::regex(":" + std::to_string(port) + "\\b"), ":PORT");
    text = std::regex_replace(text, std::regex("[0-9a-f]{32}"), "ID");
    text = std::regex_replace(text, std::regex("Expires=[^;]*;"), "Expires=DATE;");
    return text;
}

class GatewayBehindNginx : public RestGatewaySystem {
protected:
    void SetUp() override {
        RestGatewaySystem::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        ASSERT_TRUE(std::filesystem::exists(hosttest::NginxProcess::kBinary))
            << "nginx is missing (Debian nginx-light)";
        m_fcgi = std::make_unique<hosttest::IsapiHostProcess>(
            FCGIHOST_BINARY, m_logs.File("fcgihost.log"), m_folder.Path());
        m_fcgiPort = m_fcgi->Start(
            {"--listen=127.0.0.1:0", std::string("--extension=") + QMVC_MODULE, "--threads=16"});
        ASSERT_NE(m_fcgiPort, 0) << m_fcgi->Log();
        StartNginx();
    }

    void TearDown() override {
        m_nginx.Stop();
        m_fcgi.reset();
        RestGatewaySystem::TearDown();
    }

    void StartNginx() {
        // The folder is the web server's to read; qmvc.config and its copies in it too, so that
        // only the site's rules keep them from being served; and a link that leads out of it.
        std::ofstream(m_outside.File("secret.txt")) << "secret";
        std::filesystem::create_symlink(m_outside.File("secret.txt"), m_folder.File("link.txt"));
        for (const char* copy : kSettingsCopies) {
            std::ofstream(m_folder.File(copy)) << ReadFile(m_folder.File("qmvc.config"));
            chmod(m_folder.File(copy).c_str(), 0644);
        }
        chmod(m_folder.Path().c_str(), 0755);
        chmod(m_outside.Path().c_str(), 0755);
        chmod(m_outside.File("secret.txt").c_str(), 0644);
        chmod(m_folder.File("qmvc.config").c_str(), 0644);
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_sourceDir, m_prefix.Path(), m_fcgiPort, m_folder.Path(), error))
            << error;
        m_nginxPort = m_nginx.Port();
    }

    static constexpr const char* kSettingsCopies[] = {"qmvc.config~", "qmvc.config.bak",
                                                      "qmvc.config.save", "qmvc.config.orig",
                                                      "qmvc.config.swp"};

    qmtest::TempFolder m_prefix;
    qmtest::TempFolder m_outside;
    std::unique_ptr<hosttest::IsapiHostProcess> m_fcgi;
    hosttest::NginxProcess m_nginx;
    int m_fcgiPort = 0;
    int m_nginxPort = 0;
};

TEST_P(GatewayBehindNginx, AnswersAsTheEmbeddedHostDoes) {
    const std::vector<std::string> targets = {
        "/quillmere/?t=wgt&gid=SITEA",  // the chat tag
        // tracking, as the monitoring script asks
        "/quillmere/?t=qmvt&scver=5&gid=SITEA&title=Shop&qmvDT=1765000000&qmvPID=1abc"
        "&url=http%3a%2f%2fshop.example%2f&qmvS=0&sid=0123456789abcdef0123456789abcdef",
        // the chat's status
        "/quillmere/?t=vcc&gid=SITEA&sid=0123456789abcdef0123456789abcdef&qmsuid=abc&c=1",
        "/quillmere/?t=bnk",
        "/quillmere/?t=lg",
        "/quillmere/?t=map&lat=48.1&long=11.5",
        "/quillmere/?t=rd&rq=kb&gid=SITEA",
        "/quillmere/?t=aiu&gid=SITEA&id=alice@SITEA",
        "/quillmere/?t=pcsvy&gid=SITEA&sid=0123456789abcdef0123456789abcdef",
        "/quillmere/?t=arptsfcsvn&gid=SITEA&h=" + Token("SITEA"),
        "/quillmere/?t=unknown",
        "/quillmere/",
    };
    for (const std::string& target : targets) {
        const HttpResult embedded = AskGateway(target);
        const HttpResult nginx = httptest::Get(m_nginxPort, target);
        ASSERT_EQ(nginx.status, embedded.status) << target << " " << nginx.error;
        EXPECT_EQ(Normal(nginx, m_nginxPort), Normal(embedded, m_gatewayPort)) << target;
    }
    // The host the browser named, with the port, in the absolute addresses.
    const HttpResult map = httptest::Get(m_nginxPort, "/quillmere/?t=map&lat=1&long=2",
                                         {{"Host", "gw.test:" + std::to_string(m_nginxPort)}});
    EXPECT_NE(map.body.find("src=\"http://gw.test:" + std::to_string(m_nginxPort) +
                            "/quillmere/scripts/map.js\""),
              std::string::npos)
        << map.body;
    // A post reaches the gateway whole.
    EXPECT_EQ(Post("gid=SITEA&t=fb&feedback=" + std::string(100000, 'x'), m_nginxPort).body, "ok");
    ASSERT_TRUE(m_sink->WaitFor(1));
    EXPECT_NE(m_sink->Get(1).body.find(std::string(100000, 'x')), std::string::npos);
    // The server variables as the diagnostics page shows them.
    const HttpResult ver = httptest::Get(m_nginxPort, "/quillmere/?t=ver");
    for (const std::string& row :
         {std::string("REMOTE_ADDR </td><td class=\"value\">127.0.0.1 </td>"),
          std::string("REMOTE_HOST </td><td class=\"value\">127.0.0.1 </td>"),
          std::string("SERVER_NAME </td><td class=\"value\">127.0.0.1 </td>"),
          "SERVER_PORT </td><td class=\"value\">" + std::to_string(m_nginxPort) + " </td>",
          std::string("SCRIPT_NAME </td><td class=\"value\">/quillmere/ </td>"),
          std::string("Connection to Server </td><td class=\"value\">Passed </td>")}) {
        EXPECT_NE(ver.body.find(row), std::string::npos) << row;
    }
}

TEST_P(GatewayBehindNginx, ServesTheStaticFilesAndNeverTheSettings) {
    const HttpResult css = httptest::Get(m_nginxPort, "/quillmere/chat.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.Get("Content-Type"), "text/css");
    EXPECT_EQ(css.body, ReadFile(m_folder.File("chat.css")));
    const HttpResult script = httptest::Get(m_nginxPort, "/quillmere/scripts/chart.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, ReadFile(m_sourceDir + "/qmvc/static/scripts/chart.js"));
    for (const char* target :
         {"/quillmere/qmvc.config", "/quillmere/QMVC.CONFIG", "/quillmere/qmvc%2econfig",
          "/quillmere/.hidden", "/quillmere/imgs/../qmvc.config", "/quillmere/%2ehidden",
          "/quillmere/qmvc.config~", "/quillmere/qmvc.config%7e", "/quillmere/qmvc.config.bak",
          "/quillmere/QMVC.CONFIG.SAVE", "/quillmere/qmvc.config.orig",
          "/quillmere/qmvc.config.swp", "/quillmere/link.txt"}) {
        const HttpResult result = httptest::Get(m_nginxPort, target);
        EXPECT_TRUE(result.status == 403 || result.status == 404) << target << " " << result.status;
        EXPECT_EQ(result.body.find("ConnectionString"), std::string::npos) << target;
        EXPECT_EQ(result.body.find("secret"), std::string::npos) << target;
    }
    const HttpResult bare = httptest::Get(m_nginxPort, "/quillmere?t=bnk");
    EXPECT_EQ(bare.status, 301);
    EXPECT_EQ(bare.Get("Location"),
              "http://127.0.0.1:" + std::to_string(m_nginxPort) + "/quillmere/?t=bnk");
}

QM_E2E_BACKENDS(GatewayBehindNginx);

}  // namespace
