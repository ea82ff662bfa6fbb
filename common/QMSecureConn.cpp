/*
 * Carries a connection's bytes over a plain socket and, after a switch, through an OpenSSL session
 * whose BIO calls back into that same socket. The server and client contexts are process-wide and
 * sit behind one lock; a handshake takes its own reference, so replacing a context leaves running
 * sessions alone. Where both locks are needed, the write lock is taken before the session lock. A
 * handshake that fails after its session was created leaves the session in place, and the send
 * methods read a session without the secure flag as an order to refuse plain text.
 */
#include "common/QMSecureConn.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include "common/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- A BIO over CQMSocketConn: non-blocking, and sends with MSG_NOSIGNAL (the stock socket BIO
// writes with write(2), which raises SIGPIPE on a reset peer).

int BioWrite(BIO* bio, const char* data, int length) {
    auto* conn = static_cast<CQMSocketConn*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = conn->SendSome(data, length);
    // errno has to be looked at before another call can change it. With the retry flag set OpenSSL
    // reports SSL_ERROR_WANT_WRITE; without it the same result would count as a broken connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BIO_set_retry_write(bio);
    }
    return n;
}

int BioRead(BIO* bio, char* buffer, int size) {
    auto* conn = static_cast<CQMSocketConn*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = conn->RecvSome(buffer, size);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BIO_set_retry_read(bio);
    }
    return n;
}

long BioCtrl(BIO*, int command, long, void*) {
    // OpenSSL flushes its write BIO during the handshake and takes 0 for a failure, so a flush
    // must answer 1 although nothing is buffered here.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    BIO_set_data(bio, nullptr);
    // The BIO stays unusable until Handshake has attached the socket and set init to 1.
    BIO_set_init(bio, 0);
    return 1;
}

BIO_METHOD* SocketBioMethod() {
    // Built once on first use; C++ guards the initialisation of a local static, so several threads
    // may ask for it at the same time. No destroy callback is set, so freeing a BIO leaves the
    // socket to its owner, m_conn.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qm socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// --- Process-wide contexts. They are never freed: connections hold their own references, and
// OpenSSL's exit handler must not run before a late free.

struct TlsContexts {
    // Guards the three fields below.
    std::mutex lock;
    SSL_CTX* server = nullptr;
    // Null until a client switch or SetTrustedCertificate builds it, and null again after a failed
    // load.
    SSL_CTX* client = nullptr;
    // Remembered so that AcquireContext can build a missing client context; empty selects the
    // system's store.
    std::string trustFile;
};

TlsContexts& Contexts() {
    static TlsContexts* contexts = new TlsContexts;
    return *contexts;
}

std::string OpenSslErrors() {
    std::string text;
    // Reading the entries also removes them from the calling thread's queue, so they cannot turn
    // up in a later report.
    while (unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text.empty() ? std::string("no detail") : text;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    // An empty file counts as read; the callers test for empty bytes themselves.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void CommonSettings(SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // Queued output is written as far as the socket takes it and offered again from wherever its
    // buffer then lives.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // With AUTO_RETRY on, SSL_read would try again inside OpenSSL after a record that carries no
    // application data; cleared, control returns to the caller, which can wait for the socket.
    SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
}

// Adds every certificate of a PEM file, or the one of a DER file, to the context's trust store.
bool AddTrustedCertificates(SSL_CTX* ctx, const std::string& path) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes) || bytes.empty()) {
        return false;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    // The memory BIO reads straight from bytes without copying, so bytes must outlive it.
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) {
            ++added;
        }
        // The store holds a reference of its own, so this one is released whether or not the add
        // succeeded.
        X509_free(cert);
    }
    BIO_free(bio);
    // The bytes are tried as DER only when no PEM certificate could be added. d2i_X509 moves the
    // pointer it is given, hence the separate p.
    if (added == 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
        if (cert != nullptr) {
            if (X509_STORE_add_cert(store, cert) == 1) {
                ++added;
            }
            X509_free(cert);
        }
    }
    // The PEM loop ends by failing to find another certificate, which leaves an error in the
    // queue; a later SSL_get_error on this thread could mistake it for its own.
    ERR_clear_error();
    if (added > 0) {
        // The configured certificate may be the server's own, not a root.
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    }
    // One usable certificate is enough, even if others in the file were refused.
    return added > 0;
}

SSL_CTX* MakeClientContext(const std::string& trustFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        return nullptr;
    }
    CommonSettings(ctx);
    // In the client role this makes the handshake itself fail when the certificate does not
    // verify.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A named file takes the place of the system's store and is not added to it, so only its
    // certificates are trusted.
    bool trusted = trustFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                     : AddTrustedCertificates(ctx, trustFile);
    if (!trusted) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// A new reference to the context of the role, or null.
SSL_CTX* AcquireContext(bool serverRole) {
    TlsContexts& contexts = Contexts();
    std::lock_guard<std::mutex> lock(contexts.lock);
    // Built under the lock, so that two first connections do not both build one. A failure leaves
    // null, and the next call tries again.
    if (!serverRole && contexts.client == nullptr) {
        contexts.client = MakeClientContext(contexts.trustFile);
    }
    SSL_CTX* ctx = serverRole ? contexts.server : contexts.client;
    if (ctx != nullptr) {
        // Counted while the lock is still held; otherwise another thread could free the context
        // before the caller has its reference.
        SSL_CTX_up_ref(ctx);
    }
    return ctx;
}

// What an SSL_read or SSL_write result means: a positive count as it is; 0 when TLS waits for the
// socket, with the poll events it waits for; -1 for a failure.
int TlsOutcome(SSL* ssl, int result, short& waitEvents) {
    waitEvents = 0;
    if (result > 0) {
        return result;
    }
    // SSL_get_error also looks at the thread's error queue, so it must run before the queue is
    // cleared. For the same reason the callers clear the queue before their TLS call.
    int error = SSL_get_error(ssl, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        waitEvents = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        return 0;
    }
    // An orderly TLS close by the peer ends here as well, so -1 does not tell it from an error.
    return -1;
}

int MillisecondsLeft(Clock::time_point deadline) {
    // The cast drops fractions: 0.9 ms left gives 0, which the handshake takes as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool CQMSecureConn::LoadServerIdentity(const std::string& certificateFile,
                                       const std::string& privateKeyFile) {
    TlsContexts& contexts = Contexts();
    {
        std::lock_guard<std::mutex> lock(contexts.lock);
        // The old identity goes first, so that any failure below leaves the server role without a
        // context instead of going on with the former certificate. Running sessions keep theirs
        // through their own references.
        if (contexts.server != nullptr) {
            SSL_CTX_free(contexts.server);
            contexts.server = nullptr;
        }
    }
    std::string certBytes;
    std::string keyBytes;
    if (!ReadFileBytes(certificateFile, certBytes) || certBytes.empty()) {
        FILE_LOG(logERROR) << "Cannot read the certificate file " << certificateFile;
        return false;
    }
    if (!ReadFileBytes(privateKeyFile, keyBytes) || keyBytes.empty()) {
        FILE_LOG(logERROR) << "Cannot read the private key file " << privateKeyFile;
        return false;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        FILE_LOG(logERROR) << "TLS server context failed: " << OpenSslErrors();
        return false;
    }
    CommonSettings(ctx);
    // No tickets: a ticket arriving after the handshake would look like data to the client's loop.
    SSL_CTX_set_num_tickets(ctx, 0);
    // The ticket count above applies to TLS 1.3; this option turns off the session tickets of TLS
    // 1.2.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

    const unsigned char* p = reinterpret_cast<const unsigned char*>(keyBytes.data());
    // A key that cannot be decoded is not reported here: null fails the chain of tests below,
    // whose one message names both files.
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyBytes.size()));
    bool ok = SSL_CTX_use_certificate_ASN1(
                  ctx, static_cast<int>(certBytes.size()),
                  reinterpret_cast<const unsigned char*>(certBytes.data())) == 1 &&
              key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
              SSL_CTX_check_private_key(ctx) == 1;
    // The context has its own reference to the key, and EVP_PKEY_free accepts null, so this line
    // serves success and failure alike.
    EVP_PKEY_free(key);
    if (!ok) {
        FILE_LOG(logERROR) << "The TLS certificate " << certificateFile << " or its key "
                           << privateKeyFile << " is unusable: " << OpenSslErrors();
        SSL_CTX_free(ctx);
        return false;
    }
    std::lock_guard<std::mutex> lock(contexts.lock);
    // Published only when complete, so a handshake never picks up a half-configured context.
    contexts.server = ctx;
    return true;
}

bool CQMSecureConn::AddTrustedCertificates(SSL_CTX* ctx, const std::string& certificateFile) {
    // The leading :: picks the file's own helper; without it the name would mean this method.
    return ctx != nullptr && ::AddTrustedCertificates(ctx, certificateFile);
}

bool CQMSecureConn::SetTrustedCertificate(const std::string& certificateFile) {
    // The file is loaded before the lock is taken, so handshakes that need a context meanwhile are
    // not held up by it.
    SSL_CTX* ctx = MakeClientContext(certificateFile);
    TlsContexts& contexts = Contexts();
    std::lock_guard<std::mutex> lock(contexts.lock);
    if (contexts.client != nullptr) {
        SSL_CTX_free(contexts.client);
    }
    contexts.trustFile = certificateFile;
    // A failed load leaves no client context: the next client switch tries again and fails.
    contexts.client = ctx;
    if (ctx == nullptr) {
        FILE_LOG(logERROR) << "Cannot use the trusted certificate file " << certificateFile;
    }
    return ctx != nullptr;
}

CQMSecureConn::CQMSecureConn() = default;

CQMSecureConn::~CQMSecureConn() {
    if (!m_closed) {
        CloseConnection();
    }
    {
        std::lock_guard<std::mutex> lock(m_sslLock);
        if (m_ssl != nullptr) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_ctx != nullptr) {
            SSL_CTX_free(m_ctx);
            m_ctx = nullptr;
        }
    }
    // The session's BIO points at this socket, so the socket goes only after SSL_free, which frees
    // the BIO too.
    m_conn.reset();
}

void CQMSecureConn::TakeSocket(std::unique_ptr<CQMSocketConn> socket) {
    {
        // The session reads and writes through the old socket; it cannot outlive it.
        std::lock_guard<std::mutex> lock(m_sslLock);
        if (m_ssl != nullptr) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        // Session and flag are reset together: the new socket starts in plain text and may be
        // switched once itself.
        m_secure = false;
    }
    if (m_conn) {
        m_conn->Close();
    }
    m_conn = std::move(socket);
    m_closed = false;
}

bool CQMSecureConn::Attach(std::unique_ptr<CQMSocketConn> socket) {
    // Without a socket the owned one is kept and only OnConnected runs.
    if (socket) {
        TakeSocket(std::move(socket));
    }
    return OnConnected(true);
}

bool CQMSecureConn::Connect(const std::string& host, int port, bool startTls) {
    auto conn = std::make_unique<CQMSocketConn>();
    // The owned socket is not touched until the new one has connected, so a failed attempt leaves
    // the present connection as it was.
    if (!conn->Create() || !conn->Connect(host, port)) {
        conn->Close();
        return false;
    }
    TakeSocket(std::move(conn));
    // Must be set before StartTls, since the client handshake refuses to run without a name to
    // verify.
    m_strVerifyHost = host;
    if (startTls) {
        return StartTls(nullptr, false);
    }
    OnConnected(true);
    return true;
}

bool CQMSecureConn::StartTls(std::unique_ptr<CQMSocketConn> socket, bool serverRole) {
    if (socket && socket.get() != m_conn.get()) {
        TakeSocket(std::move(socket));
    }
    if (!m_conn) {
        return false;
    }
    // Waits for a running Send and holds back later ones until the handshake is decided, so that
    // Send puts no plain bytes between its messages.
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    {
        std::lock_guard<std::mutex> lock(m_sslLock);
        // A session left behind by a failed handshake counts as a switch too, so it cannot be
        // tried again on the same socket.
        if (m_ssl != nullptr || m_secure) {
            FILE_LOG(logWARNING) << "A second switch to TLS; closing the connection";
        } else {
            return Handshake(serverRole);
        }
    }
    // Reached with the session lock released: Close is virtual, and an override that took this
    // non-recursive lock would deadlock.
    Close();
    return false;
}

// Called with both locks held.
bool CQMSecureConn::Handshake(bool serverRole) {
    m_nVerifyResult = X509_V_OK;
    // A context can remain from an earlier socket, because TakeSocket frees only the session.
    if (m_ctx != nullptr) {
        SSL_CTX_free(m_ctx);
    }
    m_ctx = AcquireContext(serverRole);
    if (m_ctx == nullptr) {
        FILE_LOG(logERROR) << (serverRole ? "No server certificate loaded for TLS"
                                          : "No trusted certificates for TLS");
        m_secure = false;
        // Here and at the failures below only the plain socket is closed. m_closed is not touched,
        // so a later CloseConnection can still do its part.
        m_conn->Close();
        return false;
    }
    ERR_clear_error();
    m_ssl = SSL_new(m_ctx);
    BIO* bio = m_ssl != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        FILE_LOG(logERROR) << "TLS session failed: " << OpenSslErrors();
        m_secure = false;
        m_conn->Close();
        return false;
    }
    BIO_set_data(bio, m_conn.get());
    BIO_set_init(bio, 1);
    // The session now owns the BIO. Giving the same one for both directions hands over a single
    // reference, so it must not be freed here.
    SSL_set_bio(m_ssl, bio, bio);

    if (serverRole) {
        SSL_set_accept_state(m_ssl);
    } else {
        // Without a name to check, any trusted certificate would pass: refuse instead.
        bool named = !m_strVerifyHost.empty();
        // An address is compared with the certificate's IP entries and no server name is sent,
        // since that TLS extension carries host names only.
        if (named && qm::IsAddressLiteral(m_strVerifyHost)) {
            named =
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_strVerifyHost.c_str()) == 1;
        } else if (named) {
            // A "*" that covers just a part of a label is refused; one that stands for a whole
            // label is still accepted.
            SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            named = SSL_set1_host(m_ssl, m_strVerifyHost.c_str()) == 1 &&
                    SSL_set_tlsext_host_name(m_ssl, m_strVerifyHost.c_str()) == 1;
        }
        if (!named) {
            FILE_LOG(logERROR) << "TLS: no host name to verify the server's certificate against";
            m_secure = false;
            m_conn->Close();
            return false;
        }
        SSL_set_connect_state(m_ssl);
    }

    // One deadline covers all rounds, so a slow peer cannot stretch the handshake by sending a
    // little at a time: of 30000 ms with 12000 spent, the next wait gets at most 18000.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nHandshakeTimeoutMs);
    for (;;) {
        ERR_clear_error();
        int r = SSL_do_handshake(m_ssl);
        if (r == 1) {
            // Set while both locks are held, so the next Send already goes through TLS.
            m_secure = true;
            return true;
        }
        int error = SSL_get_error(m_ssl, r);
        short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                       : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                       : 0;
        if (events != 0) {
            int left = MillisecondsLeft(deadline);
            if (left > 0 && m_conn->WaitFor(events, left) == 1) {
                continue;
            }
            FILE_LOG(logWARNING) << "TLS handshake timed out";
        } else {
            std::string detail = OpenSslErrors();
            long verify = SSL_get_verify_result(m_ssl);
            // A handshake that broke off before any certificate was checked leaves X509_V_OK,
            // which lets a caller tell a bad certificate from other failures.
            m_nVerifyResult = serverRole ? X509_V_OK : verify;
            if (verify != X509_V_OK) {
                detail += std::string("; certificate: ") + X509_verify_cert_error_string(verify);
            }
            FILE_LOG(logWARNING) << "TLS handshake failed: " << detail;
        }
        m_secure = false;
        m_conn->Close();
        return false;
    }
}

int CQMSecureConn::Send(const char* bytes, int length) {
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    if (!m_conn || m_closed) {
        return 0;
    }
    // The flag cannot turn true during this call, because StartTls needs the write lock held here.
    if (m_secure) {
        return SendSecure(bytes, length);
    }
    {
        std::lock_guard<std::mutex> lock(m_sslLock);
        if (m_ssl != nullptr) {
            return 0;  // the switch failed; nothing goes out in plain text any more
        }
    }
    return m_conn->Send(bytes, length);
}

// Called with the write lock held, so a retry always repeats the same write.
int CQMSecureConn::SendSecure(const char* bytes, int length) {
    if (bytes == nullptr || m_closed) {
        return 0;
    }
    int position = 0;
    // Partial writes are enabled, so one SSL_write may take less than it was offered: if 16384 of
    // 40000 bytes go out, the next round offers the remaining 23616.
    while (position < length) {
        int r;
        int error;
        {
            std::lock_guard<std::mutex> lock(m_sslLock);
            if (m_ssl == nullptr) {
                return 0;
            }
            ERR_clear_error();
            r = SSL_write(m_ssl, bytes + position, length - position);
            // Asked under the same lock and on the same thread as the write, because the answer
            // depends on the session's state and the thread's error queue.
            error = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, r);
        }
        if (r > 0) {
            position += r;
            continue;
        }
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return r;
        }
        // Wait outside the session lock, so that the receiving thread can go on reading.
        int ready = m_conn->WaitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 5000);
        // Each wait has 5000 ms of its own, so the limit applies to one stretch without progress
        // and not to the whole write.
        if (ready < 0) {
            Close();
            return r;
        }
        if (ready == 0) {
            return r;
        }
    }
    return position;
}

int CQMSecureConn::SendSome(const char* bytes, int length, short& waitEvents) {
    waitEvents = 0;
    if (bytes == nullptr || length <= 0 || !m_conn || m_closed) {
        return -1;
    }
    if (!m_secure) {
        {
            std::lock_guard<std::mutex> lock(m_sslLock);
            if (m_ssl != nullptr) {
                return -1;  // the switch failed; nothing goes out in plain text any more
            }
        }
        int n = m_conn->SendSome(bytes, length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A plain write can only be waiting for room in the socket; a TLS write may ask for
            // POLLIN instead.
            waitEvents = POLLOUT;
            return 0;
        }
        // A count of 0 becomes -1, since 0 tells the caller to try again later.
        return n > 0 ? n : -1;
    }
    std::lock_guard<std::mutex> lock(m_sslLock);
    if (m_ssl == nullptr) {
        return -1;
    }
    ERR_clear_error();
    return TlsOutcome(m_ssl, SSL_write(m_ssl, bytes, length), waitEvents);
}

int CQMSecureConn::Recv(char* buffer, int size) {
    if (!m_conn) {
        return 0;
    }
    if (!m_secure) {
        return m_conn->Recv(buffer, size);
    }
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // The BIO does not block, so SSL_read returns at once and senders wait for this lock only
    // briefly.
    std::lock_guard<std::mutex> lock(m_sslLock);
    if (m_ssl == nullptr) {
        return 0;
    }
    ERR_clear_error();
    short waitEvents;
    int r = TlsOutcome(m_ssl, SSL_read(m_ssl, buffer, size), waitEvents);
    if (r > 0) {
        return r;
    }
    // TLS may be waiting for either direction here, and -2 does not say which.
    if (waitEvents != 0) {
        errno = EWOULDBLOCK;
        return -2;
    }
    return 0;
}

std::string CQMSecureConn::GetCipherName() {
    std::lock_guard<std::mutex> lock(m_sslLock);
    const char* name = m_secure && m_ssl != nullptr ? SSL_get_cipher_name(m_ssl) : nullptr;
    return name != nullptr ? name : std::string();
}

// The base class accepts every connection and ignores the flag; an override's answer becomes that
// of Attach.
bool CQMSecureConn::OnConnected(bool) {
    return true;
}

bool CQMSecureConn::HasPendingData() {
    if (m_secure) {
        std::lock_guard<std::mutex> lock(m_sslLock);
        // Bytes already decrypted do not show up in a poll of the socket, so a reader has to fetch
        // them before it waits: a record of 16000 bytes read into a buffer of 4096 leaves 11904
        // here.
        return m_ssl != nullptr && SSL_pending(m_ssl) > 0;
    }
    return m_conn && m_conn->IsReadable();
}

bool CQMSecureConn::CloseConnection() {
    // The exchange lets just one of several simultaneous callers close. As m_closed starts out
    // true, closing a connection that never had a socket does nothing.
    if (m_closed.exchange(true)) {
        return false;
    }
    // The session itself stays until TakeSocket or the destructor frees it under the session lock,
    // as another thread may be using it now.
    m_secure = false;
    if (m_conn) {
        m_conn->Close();
    }
    return true;
}

void CQMSecureConn::Close() {
    CloseConnection();
}
