/*
 * Readies a gateway test environment in a fixed order: the mail server first, then the base
 * class's start-up, whose overridden hooks add the static files, two settings and the database
 * rows. The settings need the mail server's port and the file copy needs the source directory, so
 * both members are set before the base SetUp runs. Seeding goes through Exec on the base class's
 * database, and the helpers for site data and surveys can also be called by a test to add rows of
 * its own.
 */
#pragma once

// The whole system as GatewaySystem starts it, with a database fixture for the gateway's surveys,
// mail, agent pictures, blocked addresses and reports, and a real SMTP server on loopback.

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/MD5.h"
#include "tests/e2e/GatewaySystem.h"
#include "tests/support/SmtpSink.h"

namespace e2etest {

inline constexpr const char* kOtherSite = "SITEB";
inline constexpr const char* kOfflineAddresses = "offline@sitea.example, desk@sitea.example";
inline constexpr const char* kFeedbackAddress = "feedback@vendor.example";
// "Message for you – 5 €" with German letters: a subject that needs an encoded word.
inline constexpr const char* kOfflineSubject =
    "Nachricht f\xc3\xbcr Sie \xe2\x80\x93 5 \xe2\x82\xac";

// One row for AddSurvey to insert. It holds no position, because the place in the list decides the
// question order.
struct QuestionRow {
    int kind;
    const char* visible;  // null: NULL in the database
    int required;
    const char* question;
    // In the seeded rows with choices this holds one choice per line, parted by either "\r\n" or
    // "\n", so both line ends get exercised.
    const char* data;
};

class RestGatewaySystem : public GatewaySystem {
protected:
    void SetUp() override {
        const char* source = getenv("QM_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_sourceDir = source;
        // Must come before GatewaySystem::SetUp, because SmtpServer() reads the port through this
        // pointer.
        m_sink = std::make_unique<mailtest::SmtpSink>(m_sourceDir);
        ASSERT_NE(m_sink->Port(), 0) << "the SMTP server (python3-aiosmtpd) did not start";
        GatewaySystem::SetUp();
    }

    // The tree's static files as well.
    void WriteGatewayFolder() override {
        std::filesystem::copy(m_sourceDir + "/qmvc/static", m_folder.Path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        // Runs after the copy, so a static file of the same name cannot replace what the base
        // class writes.
        GatewaySystem::WriteGatewayFolder();
    }

    std::vector<std::pair<std::string, std::string>> ExtraSettings() override {
        return {{"SMTPServer", SmtpServer()}, {"FeedbackAddress", kFeedbackAddress}};
    }
    // The SMTP server qmvc.config names.
    virtual std::string SmtpServer() { return "127.0.0.1:" + std::to_string(m_sink->Port()); }

    void Seed() override {
        // The base rows come first: the updates of 'alice' and 'Sales' below would otherwise match
        // no row and change nothing, without an error.
        GatewaySystem::Seed();
        Exec("INSERT INTO Sites (Name) VALUES (?)", {qm::FromUtf8(kOtherSite)});
        ASSERT_TRUE(servertest::AddTestAgent(m_db, kSite, "bob", u"Bob", "bob pw"));
        ASSERT_TRUE(servertest::AddTestAgent(m_db, kOtherSite, "carol", u"Carol", "carol pw"));
        Exec(
            "UPDATE Users SET VisitorClientImgURL = 'http://img.example/alice.png' "
            "WHERE UserName = 'alice'");
        Exec("UPDATE Departments SET Email = 'sales@sitea.example' WHERE Name = 'Sales'");
        SetSiteData(kSite, 1,
                    std::string("OfflineEmailAddr: ") + kOfflineAddresses +
                        "\r\nDefaultAgentImgURL: http://img.example/default.png\r\n");
        SetSiteData(
            kSite, 2,
            std::string("offline_subject: ") + kOfflineSubject +
                "\r\noffline_use_visitor_from: 1\r\noffline_from: noreply@sitea.example\r\n");
        // Blocked loopback sources: chat blocks (1, and 2 at an address whose last octet is 128
        // or more) and a type that does not block (3).
        for (const auto& [address, type] : std::vector<std::pair<uint32_t, int>>{
                 {127u | 11u << 24, 1}, {127u | 201u << 24, 2}, {127u | 12u << 24, 3}}) {
            Exec(
                "INSERT INTO BlockedIPs (IPStart, IPEnd, SiteID, BlockType, Description) SELECT "
                "?, ?, ID, ?, 'Blocked by user ALICE' FROM Sites WHERE Name = ?",
                {qm::FromUtf8(std::to_string(address)), qm::FromUtf8(std::to_string(address)),
                 qm::FromUtf8(std::to_string(type)), qm::FromUtf8(kSite)});
        }
        // The offline survey holds every question kind, 1 to 12, and one the gateway does not
        // know.
        AddSurvey(kSite, 2, "Leave us a message",
                  {{4, "1", 1, "", "<b>Nobody is here right now.</b>"},
                   {8, "1", 1, "Your name", ""},
                   {9, "1", 0, "Your e-mail", ""},
                   {10, "1", 0, "Department", ""},
                   {11, "1", 1, "Message", "Type here"},
                   {1, "0", 1, "Order", ""},
                   {3, "1", 0, "Product", "Books\r\nMusic"},
                   {5, "1", 0, "Contact by", "Phone\nMail"},
                   {6, "1", 0, "Rating", "1\n2"},
                   {7, "1", 0, "Newsletter", "Send me news"},
                   {12, "1", 0, "Urgency", "Low\nHigh"},
                   {2, nullptr, 0, "Comments", ""},
                   {13, "1", 0, "Unknown kind", "x"},
                   {8, "0", 0, "Hidden name", ""}});
        AddSurvey(
            kSite, 1, "Before we chat",
            {{8, "1", 0, "Name", ""}, {10, "1", 0, "Department", ""}, {1, "1", 0, "Topic", ""}});
        AddSurvey(kSite, 3, "Thank you", {{1, "1", 0, "How was it?", ""}});
    }

    void SetSiteData(const char* site, int type, const std::string& data) {
        // Deleting first makes a second call replace the data, so that one row per site and type
        // remains.
        Exec("DELETE FROM SiteData WHERE SiteName = ? AND DataType = ?",
             {qm::FromUtf8(site), qm::FromUtf8(std::to_string(type))});
        Exec("INSERT INTO SiteData (SiteName, Data, DataType) VALUES (?, ?, ?)",
             {qm::FromUtf8(site), qm::FromUtf8(data), qm::FromUtf8(std::to_string(type))});
    }

    // The site must exist, since the INSERT takes its ID from Sites and adds nothing for an
    // unknown name. Call it once per site and type: the questions find their survey by those two
    // values, and a second survey of the same type would make each new question land in both.
    void AddSurvey(const char* site, int type, const char* heading,
                   const std::vector<QuestionRow>& questions) {
        Exec(
            "INSERT INTO Surveys (SiteID, Enabled, Heading, SurveyType) SELECT ID, 1, ?, ? FROM "
            "Sites WHERE Name = ?",
            {qm::FromUtf8(heading), qm::FromUtf8(std::to_string(type)), qm::FromUtf8(site)});
        // Numbers the questions from 0 in list order, so the first row gets QuestionOrder 0 and
        // the third gets 2.
        int order = 0;
        for (const QuestionRow& q : questions) {
            Exec(
                "INSERT INTO SurveyQuestions (SurveyID, Type, Visible, Required, Question, Data, "
                "QuestionOrder) SELECT s.ID, ?, ?, ?, ?, ?, ? FROM Surveys s JOIN Sites t ON "
                "s.SiteID = t.ID WHERE t.Name = ? AND s.SurveyType = ?",
                {qm::FromUtf8(std::to_string(q.kind)),
                 q.visible != nullptr ? qm::SqlParam(qm::FromUtf8(q.visible)) : qm::SqlNull,
                 qm::FromUtf8(std::to_string(q.required)), qm::FromUtf8(q.question),
                 qm::FromUtf8(q.data), qm::FromUtf8(std::to_string(order++)), qm::FromUtf8(site),
                 qm::FromUtf8(std::to_string(type))});
        }
    }

    // A form post to the gateway.
    httptest::HttpResult Post(const std::string& body, int port = 0) {
        // The body is sent as given, so the caller must already have form-encoded it. Port 0
        // stands for the gateway's own port.
        httptest::HttpRequest request;
        request.method = "POST";
        request.target = "/quillmere/";
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = body;
        return httptest::Fetch(port != 0 ? port : m_gatewayPort, request);
    }

    std::string Token(const std::string& site) { return qm::SaltedMd5Hex(site); }

    std::string m_sourceDir;
    // Created in SetUp, so it is null in a test whose source directory is not set.
    std::unique_ptr<mailtest::SmtpSink> m_sink;
};

}  // namespace e2etest
