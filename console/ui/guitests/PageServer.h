/*
 * Answers HTTP requests on the server library's threads while the test's thread reads what was
 * recorded. The constructor fills one shared state, binds the socket and starts the server; from
 * then on the factory makes a handler for each request, and that handler notes the request in the
 * state before it answers. The pages don't change after the start, so they are read without the
 * lock; the mutex guards the recorded agents.
 */
#pragma once
// A small web server on a loopback port for the browsers under test: it serves the pages it was
// given by path (404 for others) and keeps the user agent of each request.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace guitest {

class PageServer {
public:
    // path: the page's html.
    explicit PageServer(std::map<std::string, std::string> pages)
        : m_state(std::make_shared<State>()) {
        m_state->pages = std::move(pages);
        // Port 0 lets the system pick a free one; the socket is bound here, so the port is known
        // before the server starts.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_port = socket.address().port();
        auto* params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(false);
        // The server takes ownership of the factory and the params, so neither is deleted here.
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(m_state), socket, params);
        m_server->start();
    }
    // True also aborts connections still being served, rather than letting them finish.
    ~PageServer() { m_server->stopAll(true); }

    // The page's address on this server.
    std::string Address(const std::string& path) const {
        // Port and path are joined as they are, so the path must begin with a slash, like the keys
        // of the pages.
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The user agents of the requests for the path, in their order.
    std::vector<std::string> UserAgents(const std::string& path) const {
        // Returns a copy, made under the lock since requests may still be arriving; empty for a
        // path never asked for.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto found = m_state->agents.find(path);
        return found != m_state->agents.end() ? found->second : std::vector<std::string>{};
    }

private:
    struct State {
        std::map<std::string, std::string> pages;
        mutable std::mutex mutex;
        std::map<std::string, std::vector<std::string>> agents;
    };

    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override {
            // The URI keeps its query: "/a?x=1" finds no page stored as "/a" and is recorded under
            // its own key.
            const std::string path = request.getURI();
            {
                std::lock_guard<std::mutex> lock(m_state->mutex);
                // Recorded before the answer goes out, so a browser that has the page is already
                // listed; unknown paths count too, and a missing header gives an empty entry.
                m_state->agents[path].push_back(request.get("User-Agent", ""));
            }
            auto page = m_state->pages.find(path);
            if (page == m_state->pages.end()) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
                response.send() << "not here";
                return;
            }
            response.setContentType("text/html; charset=utf-8");
            response.send() << page->second;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override {
            // The server deletes the handler after its request; the state outlives it through the
            // shared pointer.
            return new Handler(m_state);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state;
    int m_port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

}  // namespace guitest
