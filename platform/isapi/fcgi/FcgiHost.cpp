/*
 * Serves an extension to a web server over FastCGI, on a local socket or a TCP port. Start opens
 * the listener and hands it to the event server along with a factory for sessions. A session
 * gathers parameter and body records in OnInput until an empty stdin record ends the request, then
 * asks for work. Work runs the extension on the buffered request, and Finish writes the output as
 * records and clears the session for the next one. Sessions keep a reference to the module, so it
 * must outlive the host's serving.
 */
#include "platform/isapi/fcgi/FcgiHost.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "common/Log.h"
#include "platform/isapi/fcgi/FcgiProtocol.h"
#include "platform/isapi/fcgi/FcgiRequest.h"
#include "platform/isapi/host/ExtensionModule.h"
#include "platform/isapi/host/HttpRequestParser.h"
#include "platform/isapi/host/WebHost.h"

namespace platform::isapi {

namespace {

// The parameters of one request may not take more than this.
constexpr size_t kMaxParamBytes = 256 * 1024;

int ListenLocal(const std::string& path, int backlog, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, because the copy below includes its terminating
    // zero.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket path \"" + path + "\" is empty or too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A socket file left by an earlier run would make bind fail with "address in use".
    unlink(path.c_str());
    // Only the web server's group may hand requests to the gateway.
    const mode_t old = umask(0117);
    // With the mask 0117 the socket file gets mode 0660: read and write for owner and group,
    // nothing for others. The mask belongs to the whole process, so it is put back straight after
    // bind.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(fd, backlog) != 0) {
        // The message is built before close, which could change errno.
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// One connection of the web server: FastCGI records in, one request at a time to a worker (or to
// a fiber on the loop when the extension says it waits only through the host), its CGI output
// back as records. The web server's management questions are answered at once.
class FcgiSession : public Session {
public:
    FcgiSession(const ExtensionModule& module, int maxConnections)
        : m_module(module), m_maxConnections(maxConnections) {}

    Step OnInput(std::string& input, Output& output) override {
        size_t position = 0;
        fcgi::Record record;
        fcgi::Next next;
        Step step{Step::Kind::Wait};
        // The loop stops at the first step that is not Wait. Records behind a complete request
        // stay in input, since the session has room for one request only.
        while (step.kind == Step::Kind::Wait &&
               (next = fcgi::ReadRecord(input, position, record)) == fcgi::Next::Record) {
            step = Take(record, output);
        }
        // Only whole records that were taken are removed; the start of an unfinished one stays for
        // the next call.
        input.erase(0, position);
        if (step.kind == Step::Kind::Wait && next == fcgi::Next::Malformed) {
            FILE_LOG(logWARNING) << "A FastCGI connection sent what is not a version 1 record";
            return {Step::Kind::Respond, false, false};
        }
        if (step.kind == Step::Kind::Wait && !output.bytes.empty()) {
            return {Step::Kind::Respond, false, true};  // answers to management records
        }
        step.inRequest = m_id != 0 || !input.empty();
        return step;
    }

    bool Work(std::string& output) override {
        std::string cgi;
        // This test comes first because m_ecb is empty for an oversized body as well, which would
        // otherwise be answered as a bad request.
        if (m_tooLarge) {
            FILE_LOG(logWARNING) << "A request body of more than " << kMaxBodyBytes
                                 << " bytes was refused";
            cgi = EmptyOutput("413 Request Entity Too Large");
        } else if (!m_ecb) {
            cgi = EmptyOutput("400 Bad Request");
        } else {
            m_module.Call(*m_ecb);
            cgi = m_ecb->Output();
        }
        return Finish(cgi, output);
    }

    // Answers a complete request without running the extension; Finish resets the session just as
    // after Work.
    bool Overloaded(std::string& output) override {
        return Finish(EmptyOutput("503 Service Unavailable"), output);
    }

private:
    bool Finish(const std::string& cgi, std::string& output) {
        // The records need m_id, so they are written before it is set to 0. An empty m_id then
        // lets Take accept the next begin record.
        fcgi::AppendStream(output, fcgi::kStdout, m_id, cgi);
        fcgi::AppendEndRequest(output, m_id, 0, fcgi::kRequestComplete);
        const bool keep = m_keep;
        m_id = 0;
        m_params.clear();
        m_body.clear();
        m_ecb.reset();
        return keep;
    }

    // The request came whole: the extension's view of it, when its parameters can be read.
    Step Whole() {
        Step step{Step::Kind::Work};
        m_ecb.reset();
        std::map<std::string, std::string> parameters;
        // m_ecb stays empty when the body was too large or the parameters cannot be read, and Work
        // picks the error answer from that. The extension is asked about sharing the thread only
        // when there is a request to show it.
        if (!m_tooLarge && fcgi::ReadPairs(m_params, parameters)) {
            m_ecb.emplace(std::move(parameters), std::move(m_body));
            step.onLoop = m_module.SharesThread(*m_ecb);
        }
        return step;
    }

    Step Take(const fcgi::Record& record, Output& output) {
        if (record.requestId == 0) {
            Management(record, output);
            return {};
        }
        if (record.type == fcgi::kBeginRequest) {
            if (record.content.size() < 8) {
                return {Step::Kind::Respond, false, false};
            }
            // The role is two bytes, high byte first: 0x00 0x01 gives 1, the responder.
            const unsigned role = (static_cast<unsigned char>(record.content[0]) << 8) |
                                  static_cast<unsigned char>(record.content[1]);
            // A second request on a busy connection is turned down under its own id, and the open
            // one goes on undisturbed.
            if (m_id != 0) {
                fcgi::AppendEndRequest(output.bytes, record.requestId, 0, fcgi::kCantMultiplex);
            } else if (role != fcgi::kResponder) {
                fcgi::AppendEndRequest(output.bytes, record.requestId, 0, fcgi::kUnknownRole);
            } else {
                // m_params and m_body need no clearing here, because Finish and the abort case
                // have emptied them.
                m_id = record.requestId;
                m_keep = (record.content[2] & fcgi::kKeepConnection) != 0;
                m_tooLarge = false;
            }
            return {};
        }
        // Id 0 was handled above, so while m_id is 0 no record gets past this test.
        if (record.requestId != m_id) {
            return {};  // of a request that is not (or no longer) ours
        }
        switch (record.type) {
            case fcgi::kParams:
                // Parameters can be split anywhere between records, so the raw bytes are collected
                // and decoded only in Whole. Exactly kMaxParamBytes still passes; more ends the
                // request without an HTTP answer.
                if (m_params.size() + record.content.size() > kMaxParamBytes) {
                    FILE_LOG(logWARNING) << "A FastCGI request's parameters were too long";
                    return {Step::Kind::Respond, false, false};
                }
                m_params.append(record.content);
                return {};
            case fcgi::kStdin:
                if (record.content.empty()) {
                    return Whole();
                }
                if (m_body.size() + record.content.size() > kMaxBodyBytes) {
                    // Reading goes on to the end of the body so that Work can answer 413. The flag
                    // is needed because the cleared m_body would make later records seem to fit
                    // again; their bytes are dropped.
                    m_tooLarge = true;
                    m_body.clear();
                } else if (!m_tooLarge) {
                    m_body.append(record.content);
                }
                return {};
            case fcgi::kAbortRequest: {
                // An aborted request gets its end record but no output, and the extension is not
                // called for it.
                fcgi::AppendEndRequest(output.bytes, m_id, 0, fcgi::kRequestComplete);
                const bool keep = m_keep;
                m_id = 0;
                m_params.clear();
                m_body.clear();
                return keep ? Step{} : Step{Step::Kind::Respond, false, false};
            }
            default:
                return {};
        }
    }

    void Management(const fcgi::Record& record, Output& output) {
        if (record.type != fcgi::kGetValues) {
            // The record's type goes in the first byte and the other seven are zero. The view is
            // given its size, as a plain C string would end at the first zero.
            const char body[8] = {static_cast<char>(record.type)};
            fcgi::AppendRecord(output.bytes, fcgi::kUnknownType, 0,
                               std::string_view(body, sizeof body));
            return;
        }
        std::map<std::string, std::string> asked;
        fcgi::ReadPairs(record.content, asked);
        std::string answer;
        // Names not known here are left out of the answer. "0" for FCGI_MPXS_CONNS matches Take,
        // which refuses a second request on a busy connection.
        for (const auto& [name, unused] : asked) {
            if (name == "FCGI_MAX_CONNS" || name == "FCGI_MAX_REQS") {
                fcgi::AppendPair(answer, name, std::to_string(m_maxConnections));
            } else if (name == "FCGI_MPXS_CONNS") {
                fcgi::AppendPair(answer, name, "0");
            }
        }
        fcgi::AppendRecord(output.bytes, fcgi::kGetValuesResult, 0, answer);
    }

    const ExtensionModule& m_module;
    const int m_maxConnections;
    // No lock guards the fields from here on, so OnInput and Work must not run at the same time on
    // one session.
    uint16_t m_id = 0;  // the request being read or answered; 0 when none
    bool m_keep = false;
    bool m_tooLarge = false;
    std::string m_params;
    std::string m_body;
    // Filled by Whole and kept until Finish, so it lives through the extension's call.
    std::optional<FcgiRequest> m_ecb;
};

}  // namespace

FcgiHost::FcgiHost() = default;

FcgiHost::~FcgiHost() {
    Stop();
}

bool FcgiHost::Start(const HostSettings& settings, const ExtensionModule& module,
                     std::string& error) {
    int listener = -1;
    // rfind from position 0 tests only whether the text starts with the prefix.
    if (settings.Listen.rfind(kLocalSocketPrefix, 0) == 0) {
        m_localPath = settings.Listen.substr(std::strlen(kLocalSocketPrefix));
        listener = ListenLocal(m_localPath, SOMAXCONN, error);
    } else {
        std::string host;
        int port = 0;
        if (!SplitListenAddress(settings.Listen, host, port)) {
            error = "Listen \"" + settings.Listen + "\" is not host:port or unix:PATH";
            return false;
        }
        listener = ListenTcp(host, port, SOMAXCONN, m_port, error);
    }
    if (listener < 0) {
        return false;
    }
    m_module = &module;
    EventServerLimits limits = LimitsOf(settings);
    // The web server keeps its connections for as long as it likes: closing an idle one could
    // meet a request that is already on its way. All of them come from the web server.
    limits.idleSeconds = 0;
    limits.connectionsPerAddress = 0;
    const int most = settings.MaxConnections;
    return m_server.Start(
        listener, nullptr,
        [&module, most](const ConnectionInfo&) {
            return std::make_unique<FcgiSession>(module, most);
        },
        limits, error);
}

void FcgiHost::Stop() {
    // The server stops before the socket file goes. Clearing the path keeps a second Stop, such as
    // the destructor's, from removing a file that another process has since made there.
    m_server.Stop();
    if (!m_localPath.empty()) {
        unlink(m_localPath.c_str());
        m_localPath.clear();
    }
}

}  // namespace platform::isapi
