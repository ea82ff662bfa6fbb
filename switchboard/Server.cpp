/*
 * Starts the server from app.ini and stops it again. StartServer loads the settings, checks what
 * it depends on, starts the threads and then blocks on the TCP acceptor. StopServer, usually
 * called from another thread meanwhile, sets the shut-down flag and wakes each acceptor so that it
 * sees the flag. The two share the acceptor pointers, which g_threadsMutex guards.
 */
#include "switchboard/Server.h"

#include <memory>
#include <mutex>

#include "common/Log.h"
#include "common/MD5.h"
#include "common/QMSecureConn.h"
#include "common/QMSocketConn.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "switchboard/AgentListener.h"
#include "switchboard/GeoLocation.h"
#include "switchboard/ServerHooks.h"
#include "switchboard/ServerSettings.h"
#include "switchboard/Shutdown.h"

namespace switchboard {

namespace {

// Bounds how long a stop waits for an acceptor to finish its current step.
constexpr int32_t kAcceptorStopTimeout = 10;

// StopServer holds this through its waits, so the acceptors cannot be destroyed while it still
// uses them.
std::mutex g_threadsMutex;
// Neither pointer owns its thread: both acceptors belong to the running StartServer call.
CListenForAgentsThread* g_tcpAcceptor = nullptr;
msdk::Thread* g_pipeAcceptor = nullptr;

}  // namespace

void StartServer() {
    std::string path = qm::GetModuleDir() + "app.ini";
    if (!qm::FileExists(path)) {
        FILE_LOG(logERROR) << "The configuration file (" << path << ") was not found\n";
        return;
    }
    qm::IniMap ini;
    qm::ReadIniFile(ini, path);
    ApplySettings(ini, Settings());
    const ServerSettings& settings = Settings();
    ApplyConnectionLimits(settings);

    if (settings.GeoLocationKey.empty()) {
        FILE_LOG(logWARNING) << "Warning: The geolocation key is not set in the app.ini "
                                "configuration file. Geolocation data may be less accurate.";
    }
    if (settings.ConnectionString.empty()) {
        FILE_LOG(logERROR)
            << "The database connection string is missing from the app.ini configuration file";
        return;
    }
    // An empty salt keeps the default without a warning; one that SetDigestSalt refuses keeps it
    // with one.
    if (!settings.DigestSalt.empty() && !qm::SetDigestSalt(settings.DigestSalt)) {
        FILE_LOG(logWARNING) << "DigestSalt is not 18 hexadecimal digits; using the default";
    }

    {
        CSqlServerDL probe(qm::FromUtf8(settings.ConnectionString));
        qm::SqlRows rows;
        // A failed query is logged and the start goes on, while a query that succeeds but finds no
        // site ends the start.
        if (!probe.Query(u"SELECT Name FROM Sites LIMIT 1", {}, rows)) {
            FILE_LOG(logERROR) << "Error connecting to database.  Verify the database is running "
                                  "and the connection string is valid.";
        } else if (rows.empty()) {
            FILE_LOG(logERROR) << "Invalid database configuration. ";
            return;
        }
    }

    if (!OpenGeoLocation()) {
        FILE_LOG(logWARNING) << "The geolocation file was not found. ";
    }

    if (settings.CertificateFile.empty() || settings.PrivateKeyFile.empty() ||
        !CQMSecureConn::LoadServerIdentity(ResolveProgramPath(settings.CertificateFile),
                                           ResolveProgramPath(settings.PrivateKeyFile))) {
        FILE_LOG(logERROR) << "The server certificate or private key (CertificateFile, "
                              "PrivateKeyFile) cannot be read; agents cannot sign in";
    }

    RegisterConnectionKinds();
    // An earlier StopServer leaves the flag set, so it is cleared before any thread starts that
    // would take it as a reason to end.
    SetShuttingDown(false);

    std::unique_ptr<msdk::Thread> sweeper = MakeStaleVisitorsThread();
    if (sweeper && !sweeper->Start()) {
        FILE_LOG(logERROR) << "Cannot start the stale-visitor sweeper";
    }
    // The collector is reached through a shared accessor and may be running already, in which case
    // it is left alone.
    if (!GarbageCollector().IsRunning() && !GarbageCollector().Start()) {
        FILE_LOG(logERROR) << "Cannot start the collector";
    }
    std::unique_ptr<msdk::Thread> pipeAcceptor = MakeVisitorPipesThread();
    if (pipeAcceptor) {
        pipeAcceptor->SetStopTimeout(kAcceptorStopTimeout);
        if (!pipeAcceptor->Start()) {
            FILE_LOG(logERROR) << "Cannot start the pipe acceptor";
        }
    }
    CListenForAgentsThread tcpAcceptor;
    tcpAcceptor.SetStopTimeout(kAcceptorStopTimeout);
    {
        // Published before the acceptor starts, so that a StopServer on another thread finds it
        // while this one blocks in Wait.
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        g_tcpAcceptor = &tcpAcceptor;
        g_pipeAcceptor = pipeAcceptor.get();
    }
    if (tcpAcceptor.Start()) {
        tcpAcceptor.Wait();
    } else {
        FILE_LOG(logERROR) << "Cannot start the TCP acceptor";
    }
    // The pipe acceptor is stopped by StopServer before this returns to the caller's own stop.
    StopServer();
    {
        // Also waits for a StopServer still busy on another thread; only then may tcpAcceptor and
        // pipeAcceptor go out of scope.
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        g_tcpAcceptor = nullptr;
        g_pipeAcceptor = nullptr;
    }
    if (sweeper) {
        sweeper->SetStopTimeout(10);
        sweeper->WaitFor(10000);
    }
}

void StopServer() {
    // Set before anything is woken: a thread that wakes and finds the flag clear would carry on
    // with its loop.
    SetShuttingDown(true);
    CListenForAgentsThread::CloseListeningSocket();
    ClearSettingsCache();

    std::string host, port;
    SplitAddress(Settings().Address, host, port);
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (g_tcpAcceptor != nullptr) {
        // The port actually listened on wins over the configured one. With 0 from GetListeningPort
        // and "7000" in the address, the connection goes to 7000.
        int listening = g_tcpAcceptor->GetListeningPort();
        CQMSocketConn wake;
        wake.SetConnectTimeout(2000);
        // This connection carries no data; it only gets the acceptor out of a blocking wait for a
        // client. If it fails, the wait below still follows.
        if (wake.Connect(host, listening != 0 ? listening : atoi(port.c_str()))) {
            wake.Close();
        }
        // Widened before the multiplication; 10 seconds become 10000 ms. A timeout is only logged.
        if (!g_tcpAcceptor->WaitFor(static_cast<int64_t>(kAcceptorStopTimeout) * 1000)) {
            FILE_LOG(logWARNING) << "The TCP acceptor did not stop in time";
        }
    }
    // A thread that never started or has finished gets no QUIT, as nobody would answer it.
    if (g_pipeAcceptor != nullptr && g_pipeAcceptor->IsRunning() && !g_pipeAcceptor->IsFinished()) {
        std::string reply;
        platform::pipe::TransactOptions options;
        options.tries = 1;
        options.replyTimeoutMs = 5000;
        // The outcome is ignored. It is the arrival of a request while the flag is set that ends
        // the pipe thread, and the wait below shows whether it did.
        platform::pipe::Transact(Settings().PipePath, "QUIT", reply, options);
        if (!g_pipeAcceptor->WaitFor(static_cast<int64_t>(kAcceptorStopTimeout) * 1000)) {
            FILE_LOG(logWARNING) << "The pipe acceptor did not stop in time";
        }
    }
}

}  // namespace switchboard
