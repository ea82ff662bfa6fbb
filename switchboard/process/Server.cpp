#include "switchboard/process/Server.h"

#include <memory>
#include <mutex>

#include "common/Log.h"
#include "common/MD5.h"
#include "common/QMSecureConn.h"
#include "common/QMSocketConn.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "switchboard/connections/AgentClientThread.h"
#include "switchboard/connections/GarbageCollectorThread.h"
#include "switchboard/connections/ListenForAgentsThread.h"
#include "switchboard/persistence/AnalyticsWriter.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/persistence/VisitorLookups.h"
#include "switchboard/process/ConnectionLimits.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/process/Shutdown.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/GeoLocation.h"
#include "switchboard/visitors/StaleVisitorsThread.h"
#include "switchboard/visitors/VisitorClientPipesThread.h"

namespace switchboard {

namespace {

// Bounds how long a stop waits for an acceptor to finish its current step.
constexpr int32_t kAcceptorStopTimeout = 10;

msdk::Mutex g_threadsMutex;
CListenForAgentsThread* g_tcpAcceptor QM_GUARDED_BY(g_threadsMutex) = nullptr;
CVisitorClientPipesThread* g_pipeAcceptor QM_GUARDED_BY(g_threadsMutex) = nullptr;

}  // namespace

bool StartServer() {
    std::string path = qm::GetModuleDir() + "app.ini";
    if (!qm::FileExists(path)) {
        FILE_LOG(logERROR) << "The configuration file (" << path << ") was not found\n";
        return false;
    }
    qm::IniMap ini;
    qm::ReadIniFile(ini, path);
    ApplySettings(ini, Settings());
    const ServerSettings& settings = Settings();
    ApplyConnectionLimits(settings);
    SetVisitorBounds({settings.MaxVisitorsPerSite, settings.MaxVisitorsPerAddress});

    // Without a key and without the city database there is no geolocation at all: one line
    // says so, rather than a warning for each and the library's complaint about the file.
    const std::string geoFile = qm::GetModuleDir() + kGeoLocationFile;
    const bool geoOff = settings.GeoLocationKey.empty() && !qm::FileExists(geoFile);
    if (geoOff) {
        FILE_LOG(logINFO) << "Geolocation is off: no GeoLocationKey in app.ini and no "
                          << kGeoLocationFile << " in " << qm::GetModuleDir();
    } else if (settings.GeoLocationKey.empty()) {
        FILE_LOG(logWARNING) << "Warning: The geolocation key is not set in the app.ini "
                                "configuration file. Geolocation data may be less accurate.";
    }
    if (settings.ConnectionString.empty()) {
        FILE_LOG(logERROR)
            << "The database connection string is missing from the app.ini configuration file";
        return false;
    }
    if (!settings.DigestSalt.empty() && !qm::SetDigestSalt(settings.DigestSalt)) {
        FILE_LOG(logWARNING) << "DigestSalt is not 18 hexadecimal digits; using the default";
    }

    {
        CSqlServerDL probe(qm::FromUtf8(settings.ConnectionString));
        qm::SqlRows rows;
        if (!probe.Query(u"SELECT Name FROM Sites LIMIT 1", {}, rows)) {
            FILE_LOG(logERROR) << "Error connecting to database.  Verify the database is running "
                                  "and the connection string is valid.";
        } else if (rows.empty()) {
            FILE_LOG(logERROR) << "Invalid database configuration. ";
            return false;
        }
    }

    if (!geoOff && !OpenGeoLocation(geoFile)) {
        FILE_LOG(logWARNING) << "The geolocation file was not found. ";
    }

    if (settings.CertificateFile.empty() || settings.PrivateKeyFile.empty() ||
        !CQMSecureConn::LoadServerIdentity(ResolveProgramPath(settings.CertificateFile),
                                           ResolveProgramPath(settings.PrivateKeyFile))) {
        FILE_LOG(logERROR) << "The server certificate or private key (CertificateFile, "
                              "PrivateKeyFile) cannot be read; agents cannot sign in";
    }

    // Set up before any thread starts: a pipe that cannot be served (another server holds it)
    // ends the start with nothing to undo, and the other server's pipe untouched.
    auto pipeAcceptor = std::make_unique<CVisitorClientPipesThread>();
    if (!pipeAcceptor->Open()) {
        return false;
    }

    // Tracking requests hand their visits and page views to the writer from now on.
    CAnalyticsWriter::Options analytics;
    analytics.Capacity = Settings().AnalyticsQueueSize;
    if (!StartAnalyticsWriter(analytics)) {
        FILE_LOG(logERROR) << "Cannot start the analytics writer; visits are written by requests";
    }
    // New visitors are looked up in memory once this has read the database; until then (or
    // while it cannot) in the database.
    if (DataLibPtr db = NewDataLib(); !db || !ServerVisitorLookups().Load(*db)) {
        FILE_LOG(logWARNING) << "The blocked addresses and past chats could not be read at the "
                                "start; new visitors are looked up in the database meanwhile";
    }
    auto lookups = std::make_unique<CVisitorLookupsThread>(CVisitorLookupsThread::Options{});
    if (!lookups->Start()) {
        FILE_LOG(logERROR) << "Cannot start the reader of blocked addresses and past chats";
    }
    auto sweeper = std::make_unique<CStaleVisitorsThread>();
    if (!sweeper->Start()) {
        FILE_LOG(logERROR) << "Cannot start the stale-visitor sweeper";
    }
    if (!GarbageCollector().IsRunning() && !GarbageCollector().Start()) {
        FILE_LOG(logERROR) << "Cannot start the collector";
    }
    pipeAcceptor->SetStopTimeout(kAcceptorStopTimeout);
    const bool pipeStarted = pipeAcceptor->Start();
    if (!pipeStarted) {
        FILE_LOG(logERROR) << "Cannot start the pipe acceptor";
    }
    CListenForAgentsThread tcpAcceptor;
    tcpAcceptor.SetStopTimeout(kAcceptorStopTimeout);
    {
        CMutexLock lock(&g_threadsMutex);
        g_tcpAcceptor = &tcpAcceptor;
        g_pipeAcceptor = pipeAcceptor.get();
    }
    bool listened = false;
    if (pipeStarted && tcpAcceptor.Start()) {
        tcpAcceptor.Wait();
        // It ends at once, having logged why, when the port cannot be listened on.
        listened = tcpAcceptor.GetListeningPort() != 0;
    } else if (pipeStarted) {
        FILE_LOG(logERROR) << "Cannot start the TCP acceptor";
    }
    // The pipe acceptor is stopped by StopServer before this returns to the caller's own stop.
    StopServer();
    // Nothing is accepted any more. Every connection ends, and its thread is joined, before the
    // tables they use go with the process.
    CAgentClientThread::EndAll();
    {
        CMutexLock lock(&g_threadsMutex);
        g_tcpAcceptor = nullptr;
        g_pipeAcceptor = nullptr;
    }
    sweeper->SetStopTimeout(10);
    sweeper->WaitFor(10000);
    lookups->Stop();
    lookups->Wait();
    // No request comes any more: what was queued is written before the process ends.
    StopAnalyticsWriter();
    return listened;
}

void StopServer() {
    SetShuttingDown(true);
    CListenForAgentsThread::CloseListeningSocket();
    ClearSiteSettingsCache();

    std::string host, port;
    SplitAddress(Settings().Address, host, port);
    CMutexLock lock(&g_threadsMutex);
    if (g_tcpAcceptor != nullptr) {
        // Only an acceptor that listens needs waking; without one the port may be another
        // server's, which must not get a connection from this one.
        if (int listening = g_tcpAcceptor->GetListeningPort(); listening != 0) {
            CQMSocketConn wake;
            wake.SetConnectTimeout(2000);
            if (wake.Connect(host, listening)) {
                wake.Close();
            }
        }
        if (!g_tcpAcceptor->WaitFor(static_cast<int64_t>(kAcceptorStopTimeout) * 1000)) {
            FILE_LOG(logWARNING) << "The TCP acceptor did not stop in time";
        }
    }
    if (g_pipeAcceptor != nullptr) {
        // Woken directly, not by a "QUIT" through the pipe: that cannot arrive when the socket
        // file is gone, and would reach another server that has taken the path.
        g_pipeAcceptor->Stop();
        if (!g_pipeAcceptor->WaitFor(static_cast<int64_t>(kAcceptorStopTimeout) * 1000)) {
            FILE_LOG(logWARNING) << "The pipe acceptor did not stop in time";
        }
    }
}

}  // namespace switchboard
