#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <curl/curl.h>

// A small synchronous HTTP and HTTPS client of the console (libcurl): reads small resources from
// the web gateway and posts forms. Redirects are followed (to http and https only); proxies of
// the environment are ignored (the console goes direct); HTTPS verifies the server's certificate
// and host name; each call is bounded in time and the response in size. Any answer of the
// server counts, an error page too; only a failed exchange is a failure.
//
// Use: Open, then Fetch once or more, reading the text before the next call, then Close. One
// thread at a time.
class CHttpClient {
public:
    static constexpr uint32_t kNoAddress = 0xFFFFFFFF;
    static constexpr size_t kDefaultMaxResponse = 16 * 1024 * 1024;
    static constexpr long kDefaultConnectTimeoutMs = 15000;
    static constexpr long kDefaultTimeoutMs = 60000;

    CHttpClient() = default;
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Clears everything, then opens the session (agent name "Quillmere", direct).
    void Open();
    bool Get(const std::string& address);
    // POST of the form data, with the content type of a form.
    bool Post(const std::string& address, const char* formData);
    // Get or Post, then the whole response as zero-terminated text (owned by the client, valid
    // until the next call); null on failure. No address: null, last error kNoAddress.
    const char* Fetch(const char* address, bool post, const char* formData);
    // The bytes of the last response; a zero byte inside is kept (the text form ends there).
    const std::string& GetResponse() const { return m_response; }
    void Close();

    // The failure of the last call: the libcurl code, or kNoAddress.
    uint32_t GetLastError() const { return m_nLastError; }

    void SetTimeouts(long connectMs, long totalMs);
    void SetMaxResponse(size_t bytes) { m_nMaxResponse = bytes; }
    // A certificate file (PEM or DER) trusted besides the system's (empty: the system's only).
    void SetTrustedCertificate(const std::string& path) { m_strCaFile = path; }
    // Once the flag is set (from any thread), a call under way ends soon as a failure.
    void SetAbortFlag(const std::atomic<bool>* abort) { m_pAbort = abort; }

private:
    bool Perform(const std::string& address, const char* formData, bool post);
    static size_t OnData(char* data, size_t size, size_t count, void* self);
    static CURLcode OnTlsContext(CURL* curl, void* context, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* m_session = nullptr;
    std::string m_response;
    bool m_bOverflow = false;
    uint32_t m_nLastError = 0;
    size_t m_nMaxResponse = kDefaultMaxResponse;
    long m_nConnectTimeoutMs = kDefaultConnectTimeoutMs;
    long m_nTimeoutMs = kDefaultTimeoutMs;
    std::string m_strCaFile;
    const std::atomic<bool>* m_pAbort = nullptr;
};
