// The console's HTTP client against local scripted HTTP and HTTPS servers: what it sends, the
// redirects it follows, the proxies it ignores, the certificates and names it checks, and its
// bounds in time and size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/support/NetTestSupport.h"
#include "console/core/HttpClient.h"
#include "tests/support/OneHttpExchange.h"
#include "tests/support/TempFolder.h"

using consoletest::OneExchange;
using consoletest::Response;

namespace {

// Each test starts an in-process OneExchange server with a scripted answer, builds the address
// from its port, calls Fetch and then reads back what the server received. Fetch returns the body
// text, or null on failure, in which case GetLastError gives the reason; GetResponse holds the raw
// bytes. The fixture opens one client per test with generous time bounds, and tests tighten its
// limits or, for certificates, make clients of their own.
class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the localhost identity.
        ASSERT_TRUE(nettest::UseLocalhostIdentity());
        m_client.Open();
        m_client.SetTimeouts(30000, 30000);
    }

    CHttpClient m_client;
};

TEST_F(HttpClient, GetsDirectlyWhateverProxyTheEnvironmentNames) {
    // A proxy that would refuse every connection.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    // Several spellings are set because libcurl takes http_proxy only in lower case but falls back
    // to ALL_PROXY for any scheme.
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    // The length 7 (three letters, a zero, three letters) is given explicitly; without it the
    // string would end at the zero.
    OneExchange exchange(Response("200 OK", std::string("abc\0def", 7)), false);
    const std::string address = "http://127.0.0.1:" + std::to_string(exchange.Port()) + "/q?t=1";
    const char* text = m_client.Fetch(address.c_str(), false, nullptr);
    // The variables go before the first ASSERT, which returns on failure and would leave them set
    // for later tests in this process.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    ASSERT_NE(text, nullptr) << m_client.GetLastError();
    // The text form ends at a zero byte; the bytes stay whole.
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(m_client.GetResponse(), std::string("abc\0def", 7));
    const std::string request = exchange.Request();
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(request.rfind("GET /q?t=1 HTTP/1.1\r\n", 0), 0u) << request;
    // The leading line break ties the match to the start of a header line.
    EXPECT_NE(request.find("\r\nUser-Agent: Quillmere\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nPragma: no-cache\r\n"), std::string::npos) << request;
}

TEST_F(HttpClient, PostsAFormWithItsHeaderBlock) {
    // An error page is an answer too.
    OneExchange exchange(Response("500 Internal Server Error", "oops"), false);
    const std::string address = "http://127.0.0.1:" + std::to_string(exchange.Port()) + "/f";
    // The body is already form-encoded and must go out as it is: its 9 characters give the
    // Content-Length below, and %20 is not encoded again.
    const char* text = m_client.Fetch(address.c_str(), true, "a=1&b=%20");
    ASSERT_NE(text, nullptr) << m_client.GetLastError();
    EXPECT_STREQ(text, "oops");
    const std::string request = exchange.Request();
    EXPECT_EQ(request.rfind("POST /f HTTP/1.1\r\n", 0), 0u) << request;
    for (const char* header :
         {"\r\nContent-Type: application/x-www-form-urlencoded\r\n",
          "\r\nConnection: Keep-Alive\r\n", "\r\nProxy-Connection: Keep-Alive\r\n",
          "\r\nPragma: No-Cache\r\n", "\r\nContent-Length: 9\r\n"}) {
        EXPECT_NE(request.find(header), std::string::npos) << header << request;
    }
    // The last 13 characters are the 4 of the blank line that ends the headers plus the 9 of the
    // body, so nothing may follow the form.
    EXPECT_EQ(request.substr(request.size() - 13), "\r\n\r\na=1&b=%20");
}

TEST_F(HttpClient, FollowsRedirectsToHttpAndHttpsOnly) {
    // The target has to exist first, because its port goes into the Location header of the
    // redirecting server.
    OneExchange target(Response("200 OK", "arrived"), false);
    OneExchange redirect(
        Response("302 Found", "",
                 "Location: http://127.0.0.1:" + std::to_string(target.Port()) + "/there\r\n"),
        false);
    const std::string address = "http://127.0.0.1:" + std::to_string(redirect.Port()) + "/here";
    const char* text = m_client.Fetch(address.c_str(), false, nullptr);
    ASSERT_NE(text, nullptr) << m_client.GetLastError();
    EXPECT_STREQ(text, "arrived");
    EXPECT_EQ(target.Request().rfind("GET /there HTTP/1.1\r\n", 0), 0u) << target.Request();

    // A redirect to a file of this machine is not followed.
    OneExchange toFile(Response("302 Found", "", "Location: file:///etc/passwd\r\n"), false);
    const std::string fileAddress = "http://127.0.0.1:" + std::to_string(toFile.Port()) + "/";
    EXPECT_EQ(m_client.Fetch(fileAddress.c_str(), false, nullptr), nullptr);
    // This is libcurl's code for a scheme outside the allowed ones, so the refusal comes from the
    // scheme and not from a file that could not be read.
    EXPECT_EQ(m_client.GetLastError(), static_cast<uint32_t>(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST_F(HttpClient, HttpsVerifiesTheCertificateAndTheHostName) {
    qmtest::TempFolder dir;
    struct Case {
        const char* what;
        std::string trusted;  // empty: the system's store only
        std::string host;
        uint32_t error;
    };
    // The certificate holds for localhost and 127.0.0.1. The last row trusts it too and differs
    // only in the host, so the name check alone must refuse it.
    const Case cases[] = {
        {"trusted, its name", nettest::LocalhostCertificate().cert, "localhost", 0},
        {"trusted, its address", nettest::LocalhostCertificate().cert, "127.0.0.1", 0},
        {"system store only", "", "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
        {"another name", nettest::LocalhostCertificate().cert, "127.0.0.2",
         CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        // A new client for each row keeps the trust set for one row from reaching the next.
        CHttpClient client;
        client.Open();
        client.SetTrustedCertificate(c.trusted);
        OneExchange exchange(Response("200 OK", "secret page"), true);
        const std::string address =
            "https://" + c.host + ":" + std::to_string(exchange.Port()) + "/";
        const char* text = client.Fetch(address.c_str(), false, nullptr);
        if (c.error == 0) {
            ASSERT_NE(text, nullptr) << c.what << " " << client.GetLastError();
            EXPECT_STREQ(text, "secret page") << c.what;
        } else {
            EXPECT_EQ(text, nullptr) << c.what;
            EXPECT_EQ(client.GetLastError(), c.error) << c.what;
        }
    }
    // An unusable trust file refuses too.
    CHttpClient client;
    client.Open();
    // The file is never created. The same address succeeds above with the right certificate, so
    // only the trust file can cause the failure; the exact error code is left open.
    client.SetTrustedCertificate(dir.File("missing.pem"));
    OneExchange exchange(Response("200 OK", "secret page"), true);
    const std::string address = "https://127.0.0.1:" + std::to_string(exchange.Port()) + "/";
    EXPECT_EQ(client.Fetch(address.c_str(), false, nullptr), nullptr);
}

TEST_F(HttpClient, AnswersAreBoundedInSizeAndTime) {
    {
        // The body of 1000 bytes is ten times this limit. libcurl reports a write error when its
        // write callback does not take all the data it is handed.
        m_client.SetMaxResponse(100);
        OneExchange exchange(Response("200 OK", std::string(1000, 'x')), false);
        const std::string address = "http://127.0.0.1:" + std::to_string(exchange.Port()) + "/";
        EXPECT_EQ(m_client.Fetch(address.c_str(), false, nullptr), nullptr);
        EXPECT_EQ(m_client.GetLastError(), static_cast<uint32_t>(CURLE_WRITE_ERROR));
        // A body over the limit is dropped whole; no first 100 bytes remain to be taken for an
        // answer.
        EXPECT_TRUE(m_client.GetResponse().empty());
    }
    {
        // A server that takes the request and never answers.
        m_client.SetTimeouts(30000, 300);
        OneExchange exchange("", false);
        const std::string address = "http://127.0.0.1:" + std::to_string(exchange.Port()) + "/";
        EXPECT_EQ(m_client.Fetch(address.c_str(), false, nullptr), nullptr);
        EXPECT_EQ(m_client.GetLastError(), static_cast<uint32_t>(CURLE_OPERATION_TIMEDOUT));
    }
    // A null address is refused with the client's own code, not one of libcurl's.
    EXPECT_EQ(m_client.Fetch(nullptr, false, nullptr), nullptr);
    EXPECT_EQ(m_client.GetLastError(), CHttpClient::kNoAddress);
}

}  // namespace
