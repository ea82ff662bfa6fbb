// Downloads over HTTPS from a server with a certificate of the tests' own authority: the whole
// file with its progress, and every way a download must fail (an error status, a cut transfer,
// an untrusted server, plain HTTP, more than the bound) or end (cancelled).
#include "qmupdate/Download.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qmupdate/tests/UpdateServer.h"

using qmupdate::DownloadRequest;
using qmupdate::DownloadResult;

namespace {

class Download : public updatetest::UpdateServerSuite {
protected:
    void SetUp() override {
        ASSERT_NE(s_server, nullptr);
        s_server->SetArchiveMode("");
        m_content = std::string(300000, 'x') + "end";
        ASSERT_TRUE(updatetest::WriteFile(s_server->Root() + "/qmupdate.dat", m_content));
        m_request.url = "https://" + s_server->Host() + "/qmupdate.dat";
        m_request.caFile = updatetest::TestAuthority::Get().caFile;
        m_request.targetPath = m_temp.File("download");
    }

    DownloadResult Fetch(
        qmupdate::CDownloadCallback* progress = nullptr,
        std::function<bool()> cancelled = [] { return false; }) {
        std::filesystem::remove(m_request.targetPath);
        m_error.clear();
        return qmupdate::DownloadToFile(m_request, progress, cancelled, m_error);
    }

    qmtest::TempFolder m_temp;
    std::string m_content;
    DownloadRequest m_request;
    std::string m_error;
};

TEST_F(Download, FetchesTheWholeFileIntoAPrivateOneAndReportsItsProgress) {
    std::vector<std::string> texts;
    qmupdate::CDownloadCallback progress([&](const std::string& text) { texts.push_back(text); });
    ASSERT_EQ(Fetch(&progress), DownloadResult::kOk) << m_error;
    EXPECT_EQ(qmtest::ReadFileText(m_request.targetPath), m_content);
    struct stat info {};
    ASSERT_EQ(stat(m_request.targetPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Downloaded 292 KB of 292 KB");

    // The file must be new: one that is there (a link planted, say) is not written through.
    EXPECT_EQ(qmupdate::DownloadToFile(
                  m_request, nullptr, [] { return false; }, m_error),
              DownloadResult::kFailed);
}

TEST_F(Download, FailsOnAnythingButTheWholeFileFromATrustedServer) {
    struct Case {
        const char* what;
        std::function<void(DownloadRequest&)> change;
        const char* mode;
    };
    const Case cases[] = {
        {"not found", [](DownloadRequest& r) { r.url += ".missing"; }, ""},
        {"cut half-way", [](DownloadRequest&) {}, "cut"},
        {"an authority that did not sign the server's certificate",
         [](DownloadRequest& r) { r.caFile = updatetest::TestAuthority::Get().otherCaFile; }, ""},
        {"the system's authorities", [](DownloadRequest& r) { r.caFile.clear(); }, ""},
        {"plain HTTP", [](DownloadRequest& r) { r.url.replace(0, 5, "http"); }, ""},
        {"more than the bound", [](DownloadRequest& r) { r.maxBytes = 1000; }, ""},
    };
    const DownloadRequest original = m_request;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_request = original;
        c.change(m_request);
        s_server->SetArchiveMode(c.mode);
        EXPECT_EQ(Fetch(), DownloadResult::kFailed);
        EXPECT_FALSE(m_error.empty());
    }
}

TEST_F(Download, EndsWhenCancelledWhileBytesCome) {
    s_server->SetArchiveMode("hold");
    std::atomic<bool> cancel{false};
    qmupdate::CDownloadCallback progress([&](const std::string&) { cancel = true; });
    // The first bytes came; the rest waits at the server until the cancel ends the download.
    EXPECT_EQ(Fetch(&progress, [&] { return cancel.load(); }), DownloadResult::kCancelled);
}

}  // namespace
