/*
 * Start turns the sample site into a complete configuration under the prefix, forks a child that
 * becomes nginx, and polls it over HTTP until it answers. The child's pid links Start to Stop,
 * which the destructor also calls. Start overwrites that pid, so call Stop before starting the
 * same object again. The prefix is remembered too, because ErrorLog reads nginx's log from there.
 */
#pragma once

// nginx with the tree's sample site (platform/isapi/fcgi/nginx-quillmere.conf) on a free loopback
// port, with the test's FastCGI address and static folder in place of the sample's, inside a main
// configuration that keeps everything in a prefix folder; run as an unprivileged user of its own
// when the tests run as root, as on a real server.

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackPort.h"

namespace hosttest {

class NginxProcess {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";
    // The useradd command in Start spells this name out again, so change both together.
    static constexpr const char* kRunUser = "qmtest";

    NginxProcess() = default;
    ~NginxProcess() { Stop(); }
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    // Starts nginx and waits until it answers; false with a reason. prefix is an empty folder of
    // the test's own.
    bool Start(const std::string& sourceDir, const std::string& prefix, int fcgiPort,
               const std::string& staticFolder, std::string& error) {
        m_prefix = prefix;
        std::string site = ReadFile(sourceDir + "/platform/isapi/fcgi/nginx-quillmere.conf");
        m_port = qmtest::ClosedLoopbackPort();
        if (!Replace(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(m_port) + ";") ||
            !Replace(site, "server 127.0.0.1:9000;",
                     "server 127.0.0.1:" + std::to_string(fcgiPort) + ";") ||
            !Replace(site, "alias /usr/share/quillmere/static/;", "alias " + staticFolder + "/;")) {
            error = "the sample site has changed: " + site;
            return false;
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // nginx reads it. The temp paths lie under the prefix because an unprivileged nginx may
        // not write to its default ones. The site text goes inside the http block, which the last
        // brace closes.
        std::ofstream(prefix + "/nginx.conf")
            << "worker_processes 1;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
            << "/error.log info;\nevents { worker_connections 256; }\nhttp {\n"
            << "  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
            << "  access_log off;\n"
            << "  client_body_temp_path " << prefix << "/body;\n"
            << "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
            << "  proxy_temp_path " << prefix << "/proxy;\n"
            << "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
            << "  scgi_temp_path " << prefix << "/scgi;\n"
            << site << "}\n";
        // Zero means no change of user; the child tests uid for that.
        uid_t uid = 0;
        gid_t gid = 0;
        if (geteuid() == 0) {
            // As the PostgreSQL test cluster does: a system user of its own.
            if (getpwnam(kRunUser) == nullptr &&
                std::system("useradd --system --no-create-home --home-dir /nonexistent "
                            "--shell /usr/sbin/nologin qmtest") != 0) {
                error = "cannot add the user qmtest";
                return false;
            }
            const passwd* user = getpwnam(kRunUser);
            if (user == nullptr) {
                error = "no user qmtest";
                return false;
            }
            uid = user->pw_uid;
            gid = user->pw_gid;
            // nginx creates its pid file, log and temp folders here after it has dropped root.
            if (chown(prefix.c_str(), uid, gid) != 0) {
                error = "cannot give the prefix to qmtest";
                return false;
            }
        }
        m_pid = fork();
        if (m_pid == 0) {
            // Groups first and the user last: after setuid the process no longer has the right to
            // change its groups.
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
                _exit(126);
            }
            // With "daemon off;" nginx stays in the forked process, so m_pid is the one to signal
            // and wait for. The -e option sends errors from before the configuration is read to
            // the same log.
            execl(kBinary, "nginx", "-p", prefix.c_str(), "-c", (prefix + "/nginx.conf").c_str(),
                  "-e", (prefix + "/error.log").c_str(), "-g", "daemon off;",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid < 0) {
            error = "cannot start nginx";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Any status other than 0 counts as an answer, even an error such as 404 or 502, so the
        // FastCGI side need not be running yet.
        while (httptest::Get(m_port, "/").status == 0) {
            // The waitpid check ends the wait at once when nginx exits early, for example over a
            // bad configuration, rather than after 30 seconds.
            if (std::chrono::steady_clock::now() > deadline ||
                waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                error = "nginx did not answer: " + ErrorLog();
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waits without a time limit, so the child is gone and reaped when Stop returns.
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    int Port() const { return m_port; }
    std::string ErrorLog() const { return ReadFile(m_prefix + "/error.log"); }

    // A file that cannot be opened gives an empty string; for the sample site, Start then fails at
    // its first replacement.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Changes the first occurrence only, and leaves the text as it was when there is none.
    static bool Replace(std::string& text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        if (at == std::string::npos) {
            return false;
        }
        text.replace(at, from.size(), to);
        return true;
    }

    std::string m_prefix;
    int m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace hosttest
