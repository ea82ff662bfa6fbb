// An extension for the web host's tests: the query string "do=<what>[&arg=<text>]" says what it
// answers, so that a test can drive every call of the interface through the real host.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/isapi/Extension.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using platform::isapi::ExtensionRequest;

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded value of one "name=value" item of the query.
std::string Param(const std::string& query, const std::string& name) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string item = query.substr(start, end - start);
        if (item.rfind(name + "=", 0) == 0) {
            return Decode(item.substr(name.size() + 1));
        }
        start = end + 1;
    }
    return std::string();
}

void Write(ExtensionRequest& request, const std::string& text) {
    size_t length = text.size();
    request.WriteClient(text.data(), length);
}

uint32_t Fnv(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

const char* const kVariables[] = {
    "REQUEST_METHOD", "QUERY_STRING", "SCRIPT_NAME", "URL",          "SERVER_NAME",
    "SERVER_PORT",    "HTTPS",        "REMOTE_ADDR", "REMOTE_HOST",  "LOCAL_ADDR",
    "HTTP_COOKIE",    "HTTP_X_TEST",  "HTTP_HOST",   "CONTENT_TYPE", "CONTENT_LENGTH",
};

}  // namespace

TEST_EXPORT bool AttachExtension() {
    return true;
}

TEST_EXPORT bool GetExtensionVersion(platform::isapi::ExtensionVersion* version) {
    version->version = platform::isapi::kInterfaceVersion;
    std::strcpy(version->description, "host test extension");
    return true;
}

TEST_EXPORT uint32_t HttpExtensionProc(ExtensionRequest* request) {
    std::string query;
    request->GetServerVariable("QUERY_STRING", query);
    const std::string what = Param(query, "do");
    const std::string arg = Param(query, "arg");
    if (what == "vars") {
        request->SendResponseHeader("200 OK", "Content-Type: text/plain\r\n\r\n", false);
        for (const char* name : kVariables) {
            std::string value;
            if (request->GetServerVariable(name, value)) {
                Write(*request, std::string(name) + "=" + value + "\n");
            }
        }
    } else if (what == "headers") {
        // Lower-case names, two cookies and a length of the extension's own, in this order.
        request->SendResponseHeader("200 OK",
                                    "Content-Type: text/html\r\nSet-Cookie: a=1; path=/;\r\n"
                                    "pragma: no-cache\r\nContent-Length: 99\r\n"
                                    "Set-Cookie: b=2; Expires=Sun, 12-Nov-2028 22:13:20 GMT\r\n"
                                    "X-Powered-By: test\r\n\r\n",
                                    true);
        Write(*request, "abc");
    } else if (what == "body") {
        const std::string& body = request->Body();
        request->SendResponseHeader("200 OK", "Content-Type: text/plain\r\n\r\n", false);
        Write(*request, std::to_string(body.size()) + " " + std::to_string(Fnv(body)));
    } else if (what == "redirect") {
        request->SendRedirect(arg);
        Write(*request, "ignored");
    } else if (what == "header") {
        // arg is a header line of the extension's choosing, line breaks and all.
        request->SendResponseHeader("200 OK", "Content-Type: text/plain\r\n" + arg + "\r\n\r\n",
                                    false);
        Write(*request, "after the header");
    } else if (what == "status") {
        request->SendResponseHeader(arg, "Content-Type: text/plain\r\n\r\n", false);
        Write(*request, "status");
    } else if (what == "twice") {
        request->SendResponseHeader("200 OK", "Content-Type: text/plain\r\n\r\n", false);
        request->SendResponseHeader("200 OK", "X-Second: 1\r\n\r\n", false);
        request->SendRedirect("elsewhere");
        Write(*request, "once");
    } else if (what == "hold") {
        // arg is a folder: the request says it arrived (a line in "arrived") and waits until the
        // test puts "go" there, so that a test knows how many requests are inside at once.
        std::ofstream(arg + "/arrived", std::ios::app) << "in\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (access((arg + "/go").c_str(), F_OK) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Write(*request, "held");
    } else if (what == "wait") {
        // arg is a local socket: the request connects, sends its id line and waits through the
        // host (up to "ms" milliseconds) for what the test answers, which it writes back with the
        // places its thread has for requests.
        std::string answer = "no socket";
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, arg.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string id = Param(query, "id") + "\n";
            send(fd, id.data(), id.size(), MSG_NOSIGNAL);
            const std::string ms = Param(query, "ms");
            if (request->WaitReadable(fd, ms.empty() ? 20000 : std::stoi(ms))) {
                char buffer[256];
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                answer = "got " + std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
            } else {
                answer = "timed out";
            }
        }
        if (fd >= 0) {
            close(fd);
        }
        Write(*request, answer + " places " + std::to_string(request->RequestsOnThread()));
    } else if (what == "bare") {
        Write(*request, "no header");
    }
    return platform::isapi::kRequestSuccess;
}

// "wait" waits only through the host, unless "thread" asks for a thread of its own.
TEST_EXPORT bool HttpExtensionSharesThread(ExtensionRequest* request) {
    std::string query;
    request->GetServerVariable("QUERY_STRING", query);
    return Param(query, "do") == "wait" && Param(query, "thread").empty();
}

TEST_EXPORT bool TerminateExtension(uint32_t) {
    return true;
}
