#pragma once

// A real HTTP client for tests (POCO's), returning the status, every header line in order and the
// body bytes; and a raw exchange for what must be checked byte for byte or on one connection.

#include <Poco/Net/AcceptCertificateHandler.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace httptest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    int status = 0;
    std::string reason;
    Headers headers;  // in the order they came
    std::string body;
    std::string error;  // the client's exception, when the exchange failed

    // The values of every header of that name (compared without case).
    std::vector<std::string> All(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& [n, v] : headers) {
            if (Poco::icompare(n, name) == 0) {
                values.push_back(v);
            }
        }
        return values;
    }
    std::string Get(const std::string& name) const {
        const std::vector<std::string> values = All(name);
        return values.empty() ? std::string() : values.front();
    }
    // The header lines "Name: value" without those the host adds of its own (Date, Connection,
    // Keep-Alive, Server).
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& [n, v] : headers) {
            if (Poco::icompare(n, "Date") != 0 && Poco::icompare(n, "Connection") != 0 &&
                Poco::icompare(n, "Keep-Alive") != 0 && Poco::icompare(n, "Server") != 0) {
                lines.push_back(n + ": " + v);
            }
        }
        return lines;
    }
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    Headers headers;
    std::string body;
    bool chunked = false;
};

// A client context for the tests' self-signed certificates.
inline Poco::Net::Context::Ptr TrustingContext() {
    static Poco::Net::Context::Ptr context = [] {
        Poco::Net::initializeSSL();
        return Poco::Net::Context::Ptr(new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE, 9, false));
    }();
    return context;
}

// One exchange on the session's connection (opened when it has none).
inline HttpResult Exchange(Poco::Net::HTTPClientSession& session, const HttpRequest& request) {
    HttpResult result;
    try {
        Poco::Net::HTTPRequest message(request.method, request.target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& [name, value] : request.headers) {
            message.add(name, value);
        }
        if (request.chunked) {
            message.setChunkedTransferEncoding(true);
        } else if (!request.body.empty() || request.method == "POST") {
            message.setContentLength64(static_cast<Poco::Int64>(request.body.size()));
        }
        session.sendRequest(message) << request.body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        result.status = response.getStatus();
        result.reason = response.getReason();
        for (const auto& [name, value] : response) {
            result.headers.emplace_back(name, value);
        }
        std::ostringstream body;
        Poco::StreamCopier::copyStream(in, body);
        result.body = body.str();
    } catch (const Poco::Exception& e) {
        result.error = e.displayText();
    }
    return result;
}

inline HttpResult Fetch(int port, const HttpRequest& request, bool tls = false,
                        const std::string& host = "127.0.0.1") {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (tls) {
        session = std::make_unique<Poco::Net::HTTPSClientSession>(
            host, static_cast<Poco::UInt16>(port), TrustingContext());
    } else {
        session =
            std::make_unique<Poco::Net::HTTPClientSession>(host, static_cast<Poco::UInt16>(port));
    }
    session->setTimeout(Poco::Timespan(30, 0));
    return Exchange(*session, request);
}

// A browser's kept connection: its requests one after another on one connection.
class KeptConnection {
public:
    explicit KeptConnection(int port) : m_session("127.0.0.1", static_cast<Poco::UInt16>(port)) {
        m_session.setTimeout(Poco::Timespan(30, 0));
        m_session.setKeepAlive(true);
    }
    HttpResult Get(const std::string& target) {
        HttpRequest request;
        request.target = target;
        return Exchange(m_session, request);
    }

private:
    Poco::Net::HTTPClientSession m_session;
};

inline HttpResult Get(int port, const std::string& target, Headers headers = {}, bool tls = false) {
    HttpRequest request;
    request.target = target;
    request.headers = std::move(headers);
    return Fetch(port, request, tls);
}

// Writes the bytes on one new connection and reads until the server closes it (the raw answer,
// all responses in a row); the last request should ask for "Connection: close". timeoutMs only
// bounds a server that never closes.
inline std::string RawExchange(int port, const std::string& bytes, int timeoutMs = 20000) {
    std::string answer;
    try {
        Poco::Net::StreamSocket socket(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        socket.setReceiveTimeout(Poco::Timespan(0, timeoutMs * 1000));
        char buffer[65536];
        for (;;) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            answer.append(buffer, static_cast<size_t>(n));
        }
    } catch (const Poco::Exception&) {
        // A time-out ends the answer.
    }
    return answer;
}

}  // namespace httptest
