#pragma once

// The older form of the console's connection to the server, which the console carries but never
// constructs. Lines are tokens separated by one blank and ended by CR LF, as on the live
// connection; its transaction number wraps after 20000.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/MessagePort.h"
#include "console/dormant/AsyncSocket.h"
#include "console/dormant/SocketArchive.h"

namespace dormant {

class CServerSocket : public AsyncSocket {
public:
    static constexpr int32_t kMaxTransactionId = 20000;
    // What one receive reads at most.
    static constexpr int kReadSize = 255;
    // A line longer than this (without its line feed) closes the connection.
    static constexpr size_t kMaxLine = 64 * 1024;

    // What the connection needs of whoever holds it.
    class IOwner {
    public:
        virtual ~IOwner() = default;
        virtual std::string GetAgentId() = 0;
        // The main window: it takes the server address, the connect request and the message
        // boxes. Null when there is none.
        virtual std::shared_ptr<console::CMessagePort> GetMainWindow() = 0;
    };

    explicit CServerSocket(IOwner& owner);
    ~CServerSocket() override;

    // Both open the output archive once connected.
    bool Connect(const std::string& host, int port) override;
    void Attach(std::unique_ptr<CQMSocketConn> socket) override;

    // Writes the text through the output archive and flushes it; the counter is advanced first.
    // Without an archive: throws a new CQMException (code 203).
    void SendRaw(const std::string& text);
    // The first token and the transaction number, a blank before each further token, CR LF.
    void SendTokens(const std::vector<std::string>& tokens);
    // The line's blank-separated tokens, each trimmed (a trailing CR goes); none is empty.
    static std::vector<std::string> SplitLine(const std::string& line);
    // Switches the connection to TLS in the client role, verifying the server's certificate and
    // name as the live connection does, and tells the user how it went.
    bool StartTls();
    void DispatchLine(const std::string& line);

    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;

    int32_t GetTransactionId() const { return m_nTransactionId; }
    void SetTransactionId(int32_t id) { m_nTransactionId = id; }

    // The success and failure boxes of the switch to TLS.
    static std::string TlsStartedText(const std::string& cipher);
    static std::string TlsFailedText(long code);
    // The version the "CVR" line names: FILEVERSION with points for commas and no blanks, "2.0"
    // when there is no version block.
    static std::string AgentVersionText(const std::optional<std::string>& fileVersion);

private:
    void ShowMessage(const std::string& text, console::MessageBoxIcon icon);
    void SendToMainWindow(console::Event event);

    IOwner& m_owner;
    std::string m_strPending;
    int32_t m_nTransactionId = 1;
    std::unique_ptr<SocketArchive> m_archive;
};

}  // namespace dormant
