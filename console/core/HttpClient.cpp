/*
 * Runs blocking HTTP exchanges on one libcurl handle and keeps the body in memory. Open creates
 * the handle; Fetch picks Get or Post, and both end in Perform, which sets the options afresh,
 * runs the transfer and turns a libcurl failure into false plus a last error. During the transfer
 * libcurl calls the static functions with the client as their context, to collect the body, add
 * the trust file and poll the abort flag. Close releases both handle and body, so text from Fetch
 * must be copied before it.
 */
#include "console/core/HttpClient.h"

#include <curl/curl.h>

#include <mutex>

#include "common/QMSecureConn.h"

namespace {

// Clients may be opened on several threads, and libcurl's global set-up must be complete before
// the first handle; call_once makes the other threads wait for it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CHttpClient::~CHttpClient() {
    Close();
}

void CHttpClient::Open() {
    Close();
    m_nLastError = 0;
    GlobalInit();
    m_session = curl_easy_init();
}

void CHttpClient::Close() {
    if (m_session != nullptr) {
        curl_easy_cleanup(m_session);
        m_session = nullptr;
    }
    m_response.clear();
    m_response.shrink_to_fit();
}

void CHttpClient::SetTimeouts(long connectMs, long totalMs) {
    m_nConnectTimeoutMs = connectMs;
    m_nTimeoutMs = totalMs;
}

CURLcode CHttpClient::OnTlsContext(CURL*, void* context, void* self) {
    const auto* client = static_cast<const CHttpClient*>(self);
    // Any code but CURLE_OK ends the connection attempt, so a trust file that cannot be added
    // fails the call instead of falling back to the system's store.
    return CQMSecureConn::AddTrustedCertificates(static_cast<SSL_CTX*>(context),
                                                 client->m_strCaFile)
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

int CHttpClient::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* client = static_cast<const CHttpClient*>(self);
    return client->m_pAbort != nullptr && client->m_pAbort->load() ? 1 : 0;
}

size_t CHttpClient::OnData(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<CHttpClient*>(self);
    const size_t length = size * count;
    // A piece is refused whole, before it is stored: with the default limit of 16777216 bytes and
    // 16777000 held, 216 more fit and 217 end the transfer.
    if (client->m_response.size() + length > client->m_nMaxResponse) {
        client->m_bOverflow = true;
        return 0;  // ends the transfer with a write error
    }
    client->m_response.append(data, length);
    return length;
}

bool CHttpClient::Perform(const std::string& address, const char* formData, bool post) {
    if (m_session == nullptr) {
        m_nLastError = CURLE_FAILED_INIT;
        return false;
    }
    CURL* curl = m_session;
    // Drops the options of the previous call, such as POST and its headers, but keeps live
    // connections for reuse.
    curl_easy_reset(curl);
    m_response.clear();
    m_bOverflow = false;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillmere");
    // Direct access: no proxy, whatever the environment names.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (!m_strCaFile.empty()) {
        // Added to the system's store, in either form the connection's trust file may take.
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &CHttpClient::OnTlsContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_nConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_nTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpClient::OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    if (m_pAbort != nullptr) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CHttpClient::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    curl_slist* headers = nullptr;
    if (post) {
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        headers = curl_slist_append(headers, "Connection: Keep-Alive");
        headers = curl_slist_append(headers, "Proxy-Connection: Keep-Alive");
        headers = curl_slist_append(headers, "Pragma: No-Cache");
        headers = curl_slist_append(headers, "Accept: */*");
        // A header without a value is removed, so libcurl does not wait for a 100 Continue before
        // a larger form.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the form, so it must stay alive until the transfer ends; its
        // length runs to the first zero byte. Null becomes an empty body, since a null pointer
        // here would make libcurl ask a read callback for one.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, formData != nullptr ? formData : "");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else {
        headers = curl_slist_append(headers, "Pragma: no-cache");
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    const CURLcode result = curl_easy_perform(curl);
    // The handle only points to the list, so it is freed after the transfer.
    curl_slist_free_all(headers);
    // An HTTP error status still gives CURLE_OK, as CURLOPT_FAILONERROR is not set. A body cut
    // short is thrown away.
    if (result != CURLE_OK) {
        m_nLastError = static_cast<uint32_t>(result);
        m_response.clear();
        return false;
    }
    return true;
}

bool CHttpClient::Get(const std::string& address) {
    return Perform(address, nullptr, false);
}

bool CHttpClient::Post(const std::string& address, const char* formData) {
    return Perform(address, formData, true);
}

// An empty body still gives a pointer, to empty text; null means failure alone.
const char* CHttpClient::Fetch(const char* address, bool post, const char* formData) {
    if (address == nullptr) {
        m_nLastError = kNoAddress;
        return nullptr;
    }
    if (!(post ? Post(address, formData) : Get(address))) {
        return nullptr;
    }
    return m_response.c_str();
}
