#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/QMSocketConn.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// A connection that owns one plain socket and can switch it to TLS once, in the middle of the
// dialogue, in the server or the client role. Before the switch reads and writes go to the plain
// socket, afterwards through TLS (1.2 or newer).
//
// Threads: one thread receives; any thread may send. Writes are serialised here, and every use of
// the TLS session holds the session lock, so one session is never used by two threads at once.
// After the handshake the session reads and writes without blocking.
//
// Server identity and client trust are process-wide (LoadServerIdentity, SetTrustedCertificate).
class CQMSecureConn {
public:
    CQMSecureConn();
    virtual ~CQMSecureConn();
    CQMSecureConn(const CQMSecureConn&) = delete;
    CQMSecureConn& operator=(const CQMSecureConn&) = delete;

    // Owns the given socket (the old one is closed and deleted) and clears closed; then
    // OnConnected(true), whose answer is returned.
    virtual bool Attach(std::unique_ptr<CQMSocketConn> socket);
    // Connects a new plain socket; with startTls the answer is that of StartTls in the client
    // role, verified against the host; without it OnConnected(true) is called and true returned.
    virtual bool Connect(const std::string& host, int port, bool startTls);
    // Switches to TLS (a given socket replaces the owned one first). A failed handshake closes the
    // plain socket. A second switch on the same connection closes the connection and fails.
    virtual bool StartTls(std::unique_ptr<CQMSocketConn> socket, bool serverRole);
    // Blocking write: the count written; 0 when there is no socket, the connection is closed or
    // TLS has no session.
    virtual int Send(const char* bytes, int length);
    // The count read; 0 for a closed peer, no socket or a TLS failure; -1 on a plain socket error;
    // -2 when TLS has no complete record yet (errno is EWOULDBLOCK).
    virtual int Recv(char* buffer, int size);
    virtual bool OnConnected(bool connected);
    // TLS: decrypted bytes are buffered; plain: the socket is readable at once.
    virtual bool HasPendingData();
    // Clears secure, closes the plain socket, sets closed; a second call does nothing.
    virtual void Close();

    // Loads the server's DER certificate and DER RSA key (PKCS#1 or PKCS#8) for every later
    // server-role switch. False (logged) when a file cannot be read or the key does not match; the
    // server role then refuses to switch until a load succeeds.
    static bool LoadServerIdentity(const std::string& certificateFile,
                                   const std::string& privateKeyFile);
    // The client role trusts the certificates in this file (PEM or DER; the server's own
    // certificate or its issuer); empty trusts the system's store. False when the file is unusable.
    static bool SetTrustedCertificate(const std::string& certificateFile);
    // Adds the certificates of such a file to the trust store of the context (for other TLS
    // clients of the process that trust the same file); false when none could be added.
    static bool AddTrustedCertificates(SSL_CTX* ctx, const std::string& certificateFile);

    // Host name (or dotted address) that the server's certificate must name in the client role;
    // Connect sets it.
    void SetVerifyHost(const std::string& host) { m_strVerifyHost = host; }
    void SetHandshakeTimeout(int milliseconds) { m_nHandshakeTimeoutMs = milliseconds; }

    bool IsSecure() const { return m_secure; }
    // The negotiated cipher's name once secure; empty before.
    std::string GetCipherName();
    // Why the peer's certificate failed the last client-role switch (OpenSSL's X509_V_ERR_*
    // code); 0 (X509_V_OK) when it did not fail on the certificate.
    long GetVerifyResult() const { return m_nVerifyResult; }
    bool IsClosed() const { return m_closed; }
    // The owned plain socket, or null.
    CQMSocketConn* GetConn() const { return m_conn.get(); }

protected:
    int SendSecure(const char* bytes, int length);
    // One write that never blocks, through TLS once it is up: the count written (at least 1); 0
    // when the socket cannot take bytes now, with the poll events to wait for in waitEvents; -1
    // when the connection failed or is closed. After a 0 the same bytes must be offered again.
    int SendSome(const char* bytes, int length, short& waitEvents);
    // The close of this class without any notification; true when it closed something.
    bool CloseConnection();
    // Replaces the owned socket and clears closed.
    void TakeSocket(std::unique_ptr<CQMSocketConn> socket);

private:
    bool Handshake(bool serverRole);

    SSL* m_ssl = nullptr;
    SSL_CTX* m_ctx = nullptr;
    std::unique_ptr<CQMSocketConn> m_conn;
    std::atomic<bool> m_secure{false};
    std::atomic<bool> m_closed{true};

    // Held around every call into the TLS session.
    std::mutex m_sslLock;
    // Held for one whole write, so that writes of several threads never interleave.
    std::mutex m_writeLock;
    std::string m_strVerifyHost;
    int m_nHandshakeTimeoutMs = 30000;
    std::atomic<long> m_nVerifyResult{0};
};
