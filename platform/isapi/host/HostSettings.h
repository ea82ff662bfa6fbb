#pragma once

#include <string>
#include <vector>

// The settings of the web host isapihost: read from its own file (key=value lines, by default
// "isapihost.ini" in its program folder), then from the command line, which wins: "--listen=",
// "--script-path=", "--static-folder=", "--extension=", "--threads=", "--queue=",
// "--keep-alive-seconds=", "--request-seconds=", "--max-connections=",
// "--connections-per-address=", "--loop-requests=", "--certificate-file=", "--private-key-file=",
// and "--config=" for another settings file.
namespace platform::isapi {

struct HostSettings {
    // Address and port to listen on; "[::]:port" listens on IPv6 and IPv4 alike. The FastCGI
    // host also takes "unix:PATH", a local socket.
    std::string Listen = "0.0.0.0:8080";
    // The public path of the extension; requests for it (with any query) go to the extension,
    // every other path under its folder to the static folder.
    std::string ScriptPath = "/quillmere/";
    std::string StaticFolder;  // empty: "static" in the extension's folder
    std::string Extension;     // empty: "qmvc.so" in the host's program folder
    // Requests answered at once by the extension. A connection holds a thread only while its
    // whole request is with the extension, and a request can wait up to 10 s on a busy server
    // pipe, so this must cover the requests of the busiest moment's slowest seconds.
    int Threads = 256;
    // Whole requests that wait for a thread; further ones are answered "503".
    int Queue = 1024;
    // How long a connection may stay open without a byte of a request: longer than the 10 s
    // between two tracking polls of a page, so that a browser keeps its connection.
    int KeepAliveSeconds = 15;
    // How long a request (head and body, and the TLS handshake) may take to come whole from its
    // first byte, and an answer to be read by the client.
    int RequestSeconds = 10;
    // Connections held at once; when all places are taken the oldest idle connection (or the one
    // whose request has taken longest) is closed for a new one.
    int MaxConnections = 20000;
    // Connections from one client address (an IPv6 client: its /64 network) at once; 0: no cap.
    int ConnectionsPerAddress = 64;
    // Requests that wait only for the server's pipe (the extension says which), answered at once
    // on each event loop, each in a fiber, beside the loop's connections and without a thread of
    // their own; more wait for a place, within Queue. 0: they take threads as the others do.
    int LoopRequests = 16;
    // PEM files; TLS when both are given.
    std::string CertificateFile;
    std::string PrivateKeyFile;

    bool Tls() const { return !CertificateFile.empty() && !PrivateKeyFile.empty(); }
};

inline constexpr const char* kHostSettingsFile = "isapihost.ini";
// The Listen value of a local socket starts with this.
inline constexpr const char* kLocalSocketPrefix = "unix:";

// Fills the settings from the file named by "--config=" (or the default file, when it exists)
// and the arguments. False with a reason for an unknown argument, a file named on the command
// line that cannot be read, or a value out of range.
// defaultFile is the settings file's name in the program folder.
bool LoadHostSettings(const std::vector<std::string>& arguments, HostSettings& settings,
                      std::string& error, const std::string& defaultFile = kHostSettingsFile);

// Splits "host:port", "[v6]:port" or ":port" (any address); false when the port is not 0 to
// 65535.
bool SplitListenAddress(const std::string& listen, std::string& host, int& port);

}  // namespace platform::isapi
