#pragma once

// Runs the real server binary in a temporary program folder and reads what it logs.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "common/DatabaseSchema.h"
#include "common/PasswordHash.h"
#include "common/QMSocketConn.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/ChildOutput.h"

namespace servertest {

inline std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmsrv.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// A free TCP port on loopback for a server started later. It comes from below the system's
// ephemeral range: a port the system picked would be handed out again to the outgoing
// connections of tests running alongside (to PostgreSQL, say) before the server binds it.
inline int FreePort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const int first = low > 12000 ? low - 10000 : 1024;
    const int count = low - first;
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; count > 0 && attempt < 100; ++attempt) {
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(count));
        CQMSocketConn probe;
        if (probe.Create() && probe.Listen(port)) {
            probe.Close();
            return port;
        }
    }
    CQMSocketConn probe;
    if (!probe.Create() || !probe.Listen(0))
        return 0;
    int port = probe.GetLocalPort();
    probe.Close();
    return port;
}

// An SQLite database with the schema and, when given, one site.
inline std::string MakeDatabase(const std::string& dir, const std::string& site) {
    std::string connection = "Provider=SQLite;Data Source=" + dir + "/quillmere.db";
    CSqlServerDL db(qm::FromUtf8(connection), qm::DatabaseCreation::CreateIfMissing);
    qm::CreateSchema(db);
    if (!site.empty()) {
        db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {qm::FromUtf8(site)});
    }
    return connection;
}

// Rounds of the test agents' password hashes and of those the test servers write: the real
// count costs seconds per hash under the sanitizers.
constexpr int kTestHashIterations = 1000;

// An agent of the site with a cheap password hash, so that tests sign in quickly.
inline bool AddTestAgent(CQMDataLib& db, const std::string& site, const std::string& user,
                         const std::u16string& name, const std::string& password) {
    return db.Execute(
        u"INSERT INTO Users (DisplayName, UserName, Password, SiteID) SELECT ?, ?, ?, ID "
        u"FROM Sites WHERE Name = ?",
        {name, qm::FromUtf8(user), qm::FromUtf8(qm::HashPassword(password, kTestHashIterations)),
         qm::FromUtf8(site)});
}

// The app.ini of a server on 127.0.0.1 that agents can sign in to.
inline std::string AgentServerIni(const std::string& connection, int port, const std::string& dir,
                                  const std::string& certificate, const std::string& key) {
    return "ConnectionString=" + connection + "\nAddress=127.0.0.1:" + std::to_string(port) +
           "\nPipePath=" + dir + "/pipe\nCertificateFile=" + certificate +
           "\nPrivateKeyFile=" + key +
           "\nPasswordHashIterations=" + std::to_string(kTestHashIterations) + "\n";
}

class ServerProcess {
public:
    explicit ServerProcess(std::string dir) : m_dir(std::move(dir)) {}
    ~ServerProcess() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    const std::string& Dir() const { return m_dir; }

    // Writes an app.ini for agent sign-in on a free loopback port (with the extra key=value
    // lines) and starts the server; the port once it is ready (WaitUntilReady), 0 when it does
    // not get there.
    int StartForAgents(const std::string& connection, const std::string& certificate,
                       const std::string& key, const std::string& extraIni = std::string()) {
        // A test alongside may take the port between the pick and the bind: then again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = FreePort();
            WriteIni(AgentServerIni(connection, port, m_dir, certificate, key) + extraIni);
            if (!Start())
                return 0;
            const int seen = WaitForEither("Listening on port " + std::to_string(port),
                                           "ERROR: Listening failed");
            if (seen == 1 && WaitUntilReady())
                return port;
            Stop();
            if (seen != 2)
                return 0;
            std::remove(LogPath().c_str());
        }
        return 0;
    }
    // The pipe of the app.ini files above.
    std::string PipePath() const { return m_dir + "/pipe"; }
    void WriteIni(const std::string& text) { std::ofstream(m_dir + "/app.ini") << text; }

    bool Start() {
        const std::string log = LogPath();
        m_pid = fork();
        if (m_pid == 0) {
            qmtest::SendChildOutputTo(log.c_str(), 0600);
            setenv("QM_MODULE_DIR", m_dir.c_str(), 1);
            execl(SWITCHBOARD_BINARY, SWITCHBOARD_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }

    // Where the server's output goes: its folder, never the test's own output.
    std::string LogPath() const { return m_dir + "/stderr.log"; }
    std::string Log() const {
        std::ifstream in(LogPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the server serves both its pipe and its port, as its log tells, so that no
    // request depends on a client's retries while the server starts.
    bool WaitUntilReady(int timeoutMs = 30000) const {
        return WaitForLog("INFO: The pipe listens at ", timeoutMs) &&
               WaitForLog("INFO: Listening on port ", timeoutMs);
    }

    // Waits until the log holds the text; when it does not in time, the log's end is printed.
    bool WaitForLog(const std::string& text, int timeoutMs = 30000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "The server logged no \"%s\" in %d ms; the end of %s:\n%s",
                     text.c_str(), timeoutMs, LogPath().c_str(),
                     qmtest::FileTail(LogPath()).c_str());
        return false;
    }

    // 1 or 2 for whichever text the log holds first, 0 when neither comes in time.
    int WaitForEither(const std::string& one, const std::string& two, int timeoutMs = 30000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = Log();
            if (log.find(one) != std::string::npos)
                return 1;
            if (log.find(two) != std::string::npos)
                return 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr,
                     "The server logged neither \"%s\" nor \"%s\" in %d ms; the end of %s:\n%s",
                     one.c_str(), two.c_str(), timeoutMs, LogPath().c_str(),
                     qmtest::FileTail(LogPath()).c_str());
        return 0;
    }

    // Ends the process at once, when one runs.
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    // The exit code once the process ended within the time, else -1.
    int WaitForExit(int timeoutMs = 15000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void Signal(int signal) const { kill(m_pid, signal); }

    // One visitor request through the server's pipe, as the gateway sends it; the reply, empty
    // when none came.
    std::string Ask(const std::string& request) const {
        std::string reply;
        platform::pipe::TransactOptions options;
        options.busyWaitMs = 2000;
        platform::pipe::Transact(m_dir + "/pipe", request, reply, options);
        return reply;
    }
    pid_t Pid() const { return m_pid; }

    // The server's threads, memory mappings and resident memory in KiB, from /proc.
    struct Resources {
        long threads = 0;
        long mappings = 0;
        long rssKiB = 0;
    };
    Resources Measure() const {
        Resources r;
        const std::string proc = "/proc/" + std::to_string(m_pid);
        std::ifstream status(proc + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Threads:", 0) == 0)
                r.threads = std::stol(line.substr(8));
            else if (line.rfind("VmRSS:", 0) == 0)
                r.rssKiB = std::stol(line.substr(6));
        }
        std::ifstream maps(proc + "/maps");
        for (std::string line; std::getline(maps, line);) ++r.mappings;
        return r;
    }

    // How often the text occurs in the log.
    size_t CountInLog(const std::string& text) const {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

}  // namespace servertest
