// The feedback's message and form as a capture server reads them, the saved chat's file, the
// offline queue's ticket lists, and the tools placeholder.
#include <gtest/gtest.h>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NameValueCollection.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "console/chat/Rtf.h"
#include "console/core/HeadlessUiThread.h"
#include "console/core/HttpWorker.h"
#include "console/core/MailList.h"
#include "console/core/RichTextFile.h"
#include "console/workspace/Feedback.h"
#include "console/workspace/MailQueue.h"
#include "console/workspace/SmallWindows.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/OneHttpExchange.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace console::workspace;

// Opened as binary and read whole, so tests can compare exact bytes; a file that cannot be opened
// reads as empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(Feedback, TheMessageNamesMissingFieldsAndTheAnswerMustBeExactlyOk) {
    // The subject is the first argument and the address the second, while the message puts the
    // address first. An empty one is replaced by words of its own, so both header lines are
    // present in either case.
    EXPECT_EQ(BuildFeedbackMessage("", "", "Hi"),
              "FROM: no e-mail specified\r\nSUBJECT: no subject specified\r\n\r\nHi");
    EXPECT_EQ(BuildFeedbackMessage("Menu", "a@b.example", "x"),
              "FROM: a@b.example\r\nSUBJECT: Menu\r\n\r\nx");
    // The answer is compared byte for byte: another case, a blank before it or a line end after it
    // makes it a refusal, as do an empty answer and none at all.
    for (const auto& [response, accepted] :
         std::vector<std::pair<std::optional<std::string>, bool>>{{"ok", true},
                                                                  {"OK", false},
                                                                  {"ok\n", false},
                                                                  {"ok\r\n", false},
                                                                  {" ok", false},
                                                                  {"", false},
                                                                  {std::nullopt, false}}) {
        EXPECT_EQ(IsFeedbackAccepted(response), accepted) << response.value_or("(none)");
    }
    // Cut at 2048 characters, counted as characters.
    std::string longText;
    for (int i = 0; i < 2100; ++i) {
        // This character takes two bytes in UTF-8, so the text is 2100 characters in 4200 bytes.
        // The limit leaves 2048 characters in 4096 bytes; a limit that counted bytes would leave
        // half of that.
        longText += "\xC3\xA9";
    }
    EXPECT_EQ(LimitFeedbackText(longText).size(), 2048u * 2);
    EXPECT_EQ(LimitFeedbackText("short"), "short");
    EXPECT_NE(FeedbackFailureText("help@example.com").find("help@example.com"), std::string::npos);
    // With rfind from position 0 a match can only be at the very start, so this checks that the
    // text begins with the constant even when there is no address to add.
    EXPECT_EQ(FeedbackFailureText("").rfind(kFeedbackFailedText, 0), 0u);
}

TEST(Feedback, ThePostedFormDecodesToItsFieldsWithTheTextWhole) {
    ASSERT_TRUE(nettest::UseLocalhostIdentity());
    consoletest::OneExchange exchange(consoletest::Response("200 OK", "ok"), false);
    // Each of these has a meaning in a form body: & parts fields, = ends a name, + is a blank and
    // % starts an escape. Line ends and a two-byte letter are there too, so a character posted
    // without its escape would change or split the field.
    const std::string text = "a & b = c + d; 100% sure?\r\nZ\xC3\xBCrich";
    const std::string message = BuildFeedbackMessage("Q&A=1", "me+you@example.com", text);

    console::CHeadlessUiThread ui;
    auto port = console::CMessagePort::Create(ui, [](console::Event&) { return 0; });
    console::CHttpWorker worker;
    // The promise carries the answer from the worker's callback to the waiting test. The callback
    // holds it by reference, so it has to outlive the request.
    std::promise<std::optional<std::string>> answer;
    worker.Post(port, "http://127.0.0.1:" + std::to_string(exchange.Port()) + "/quillmere/",
                BuildFeedbackBody("DEMO", message),
                [&](std::optional<std::string> response) { answer.set_value(response); });
    // The future may be taken after the request was posted: an answer that came sooner is kept in
    // the promise's shared state.
    auto response = answer.get_future();
    ASSERT_EQ(response.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(IsFeedbackAccepted(response.get()));
    ui.Invoke([&] { port->Close(); });

    const std::string request = exchange.Request();
    ASSERT_EQ(request.rfind("POST /quillmere/ HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("application/x-www-form-urlencoded"), std::string::npos) << request;
    // The head ends at the first empty line; the 4 steps over its two CR LF pairs to the first
    // byte of the body.
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    Poco::Net::HTMLForm form;
    std::istringstream in(body);
    // Poco's reader decodes the body independently of the code that encoded it. The POST method
    // makes it read the stream and not just the address's query.
    form.load(Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_POST, "/"), in);
    // Exactly three fields: an & left bare in the subject or the text would have made a fourth.
    // The "?" defaults below tell a missing field from an empty one.
    EXPECT_EQ(form.size(), 3u) << body;
    EXPECT_EQ(form.get("gid", "?"), "DEMO");
    EXPECT_EQ(form.get("t", "?"), "fb");
    EXPECT_EQ(form.get("feedback", "?"), message);
}

// Each test gets a fixture of its own and with it a new folder, which is why the tests can count
// the folder's entries to find what a save left behind.
class SavedChat : public ::testing::Test {
protected:
    static chat::RichDocument Chat() {
        chat::RichDocument document;
        chat::RichParagraph first;
        chat::RichRun bold;
        bold.text = "Agent: ";
        bold.format.bold = true;
        first.runs.push_back(bold);
        chat::RichRun plain;
        // Braces group text in RTF and the euro sign lies outside ASCII, so both come back right
        // only if the writer escapes them and the reader undoes it.
        plain.text = "Hello {there} \xE2\x82\xAC";
        first.runs.push_back(plain);
        document.paragraphs.push_back(first);
        chat::RichParagraph second;
        chat::RichRun italic;
        italic.text = "Visitor: thanks";
        italic.format.italic = true;
        second.runs.push_back(italic);
        document.paragraphs.push_back(second);
        return document;
    }

    qmtest::TempFolder m_dir;
};

TEST_F(SavedChat, TheFileReadsBackWithItsTextAndFormats) {
    // A long path too: no limit on its length.
    std::string folder = m_dir.Path();
    for (int i = 0; i < 6; ++i) {
        // Six names of 40 letters with their slashes add 246 bytes and the file's name with its
        // slash 12 more, 258 in all before the temporary folder's own path. Each single name stays
        // well below the 255 bytes that file systems commonly allow.
        folder += "/" + std::string(40, static_cast<char>('a' + i));
    }
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/chat \xC3\xA9.rtf";
    ASSERT_GT(path.size(), 260u);
    // An existing file is replaced.
    { std::ofstream(path) << "an older and much longer content than the chat itself, to be gone"; }
    const std::string rtf = chat::WriteRtf(Chat());
    ASSERT_TRUE(console::SaveRichEditToFile(path, rtf));
    // Equality of all bytes also shows that no tail of the former content stayed behind the new
    // one.
    EXPECT_EQ(ReadFile(path), rtf);
    const chat::RichDocument read = chat::ReadRtf(ReadFile(path));
    ASSERT_EQ(read.paragraphs.size(), 2u);
    // The reader may split the text into more runs than were written, so only a lower bound is
    // asked for; it also guards the two indexes used below.
    ASSERT_GE(read.paragraphs[0].runs.size(), 2u);
    EXPECT_EQ(read.paragraphs[0].runs[0].text, "Agent: ");
    EXPECT_TRUE(read.paragraphs[0].runs[0].format.bold);
    EXPECT_FALSE(read.paragraphs[0].runs[1].format.bold);
    EXPECT_EQ(read.paragraphs[0].runs[1].text, "Hello {there} \xE2\x82\xAC");
    EXPECT_TRUE(read.paragraphs[1].runs[0].format.italic);
    EXPECT_EQ(read.paragraphs[1].runs[0].text, "Visitor: thanks");
    // Nothing of the write is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SavedChat, APlaceThatCannotTakeTheFileIsAFailure) {
    const std::string file = m_dir.File("plain");
    { std::ofstream(file) << "x"; }
    // A full device, also behind a link with the name the user chose.
    const std::string full = m_dir.File("full.rtf");
    // /dev/full can be opened but refuses each write for lack of space, so the failure comes only
    // while the bytes go out and not at the opening.
    std::filesystem::create_symlink("/dev/full", full);
    // Each place fails in its own way: a folder of the system that takes no new files, a plain
    // file used as a folder, a folder that does not exist, an empty path, the full device by name
    // and through the link, and a path that is itself a folder.
    for (const std::string& path : {std::string("/proc/quillmere-chat.rtf"), file + "/chat.rtf",
                                    m_dir.File("missing/chat.rtf"), std::string(),
                                    std::string("/dev/full"), full, m_dir.Path()}) {
        EXPECT_FALSE(console::SaveRichEditToFile(path, "{\\rtf1 x}")) << path;
    }
    // A missing folder is a failure to report; the save must not create it on the way.
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("missing")));
    // The device and the link are what they were, and nothing was left beside them.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    // is_symlink looks at the link itself and does not follow it, so a plain file put in its place
    // would be noticed.
    EXPECT_TRUE(std::filesystem::is_symlink(full));
    // The two entries are the plain file and the link made above.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(SavedChat, ALinkedFileIsReplacedAndTheLinkStays) {
    // The target has a folder of its own, so whatever a save leaves beside it can be counted apart
    // from the link.
    std::filesystem::create_directories(m_dir.File("kept"));
    const std::string file = m_dir.File("kept/chat.rtf");
    { std::ofstream(file) << "the chat saved before"; }
    const std::string link = m_dir.File("chat.rtf");
    std::filesystem::create_symlink(file, link);
    ASSERT_TRUE(console::SaveRichEditToFile(link, "{\\rtf1 new}"));
    // A new file moved onto the link's name would replace the link and leave the target with its
    // old text. This check and the next together rule that out.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(file), "{\\rtf1 new}");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.File("kept")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SavedChat, AFullDiskLeavesNoPartialFileAndTheOldOneWhole) {
    const std::string path = m_dir.File("chat.rtf");
    { std::ofstream(path) << "the chat saved before"; }
    // A little over 64 KiB, far beyond the 4096 bytes the child may write, so the save cannot end
    // before it meets the limit.
    const std::string rtf = "{\\rtf1 " + std::string(64 * 1024, 'x') + "}";
    // The file size limit stands for a full disk: the child's writes fail past 4 KiB.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        // The limit is set in the child only: it holds for the whole process, and a lowered hard
        // limit cannot be raised again without privileges, so later tests would suffer from it.
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is turned round: 0 means that the save reported its failure, as expected.
        // _exit leaves out the exit handlers and the flushing of buffers that the child copied
        // from the test process.
        _exit(console::SaveRichEditToFile(path, rtf) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was reported as saved";
    EXPECT_EQ(ReadFile(path), "the chat saved before");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Subject and department travel in the ticket list as base64 of wide text, while id, sender and
// date are plain attributes.
std::string Wide64(const std::u16string& text) {
    return qm::Base64EncodeWide(text);
}

TEST(MailQueue, TheTicketParserFillsTheRows) {
    const std::string sales = Wide64(u"Sales");
    const std::string subject = Wide64(u"Where is my order?");
    struct Case {
        const char* what;
        std::string xml;
        // Per row: id, from, received, subject, department.
        std::vector<std::vector<std::u16string>> rows;
    };
    // Expected texts stand decoded. In the case of the fault, ticket 7 is never closed, so </t>
    // does not match it: ticket 6 stays and 7 gives no row, although its start was read. The
    // refused document type gives no rows at all, so its entity never reaches a text.
    const std::vector<Case> cases = {
        {"one ticket",
         "<tickets><ticket id=\"17\" DateCreated=\"2026-12-01 10:00\" Department=\"" + sales +
             "\" status=\"0\" from=\"ann@example.com\">" + subject + "</ticket></tickets>",
         {{u"17", u"ann@example.com", u"2026-12-01 10:00", u"Where is my order?", u"Sales"}}},
        {"a ticket without text has no subject",
         "<t><ticket id=\"3\" DateCreated=\"d\" Department=\"" + sales +
             "\" status=\"1\" from=\"f\"/></t>",
         {{u"3", u"f", u"d", u"", u"Sales"}}},
        {"a missing attribute reads as empty",
         "<t><ticket id=\"4\" Department=\"" + sales + "\" status=\"1\">" + subject +
             "</ticket><ticket DateCreated=\"d5\" from=\"g\"/></t>",
         {{u"4", u"", u"", u"Where is my order?", u"Sales"}, {u"", u"g", u"d5", u"", u""}}},
        {"the same id twice keeps one row with the second's texts",
         "<t><ticket id=\"9\" from=\"first\" DateCreated=\"1\"/>"
         "<ticket id=\"9\" from=\"second\" DateCreated=\"2\"/></t>",
         {{u"9", u"second", u"2", u"", u""}}},
        {"other elements are skipped; ticket is matched exactly",
         "<t><Ticket id=\"1\"/><mail id=\"2\"/><ticket id=\"5\" from=\"x\"/></t>",
         {{u"5", u"x", u"", u"", u""}}},
        {"a fault keeps the rows read before it",
         "<t><ticket id=\"6\" from=\"a\"/><ticket id=\"7\" from=\"b\"></t>",
         {{u"6", u"a", u"", u"", u""}}},
        {"a document type is refused",
         "<!DOCTYPE t [<!ENTITY x \"boom\">]><t><ticket id=\"8\" from=\"&x;\"/></t>",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMailQueueListCtrl list;
        console::ReadMailTickets(c.xml, list);
        // Stops the test on a different count, since the loop below indexes the list's rows by the
        // expected ones.
        ASSERT_EQ(list.Rows().size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const auto& row = list.Rows()[i];
            EXPECT_EQ(list.GetEmailIdAt(static_cast<int>(i)), c.rows[i][0]);
            // The list's columns are in another order than the expected texts: sender, date,
            // subject and department are columns 2 to 5, and the id is column 6.
            EXPECT_EQ(row.texts[6], c.rows[i][0]);
            EXPECT_EQ(row.texts[2], c.rows[i][1]);
            EXPECT_EQ(row.texts[3], c.rows[i][2]);
            EXPECT_EQ(row.texts[4], c.rows[i][3]);
            EXPECT_EQ(row.texts[5], c.rows[i][4]);
            EXPECT_EQ(row.image, kMailRowImage);
        }
    }
}

TEST(MailQueue, IdsKeepTheirKeysAndTheCaptionCounts) {
    CMailQueueListCtrl list;
    EXPECT_EQ(list.InsertEmailItem(u"a"), 0);
    EXPECT_EQ(list.InsertEmailItem(u"b"), 1);
    // Inserting an id that has a row answers that row's index and adds none.
    EXPECT_EQ(list.InsertEmailItem(u"a"), 0);
    list.DeleteItem(0);
    EXPECT_EQ(list.FindEmailItem(u"a"), -1);
    // Deleting the first row moves "b" up to index 0, so an index is good only until the next
    // deletion.
    EXPECT_EQ(list.GetEmailIdAt(0), u"b");
    // A known id without a row gets a new row with its old key.
    EXPECT_EQ(list.InsertEmailItem(u"a"), 1);
    // The key is not the row's index: "a" was the first id seen and keeps key 0, although its new
    // row is the second.
    EXPECT_EQ(list.Rows()[1].key, 0);
    EXPECT_EQ(list.GetEmailIdAt(5), u"");

    EXPECT_EQ(MailQueueCaption(2, true), "Mail Queue (2)");
    EXPECT_EQ(MailQueueCaption(0, true), "Mail Queue (0)");
    // A negative count is shown as 0; with false as second argument the caption has no number at
    // all, whatever the count.
    EXPECT_EQ(MailQueueCaption(-1, true), "Mail Queue (0)");
    EXPECT_EQ(MailQueueCaption(0, false), "Mail Queue");
}

TEST(MailQueue, NothingIsSentOrReportedSentWithoutAConnection) {
    // The function that supplies the connection answers an empty pointer, so each request below
    // has to notice this and answer false.
    console::CServerRequests server(nullptr, [] { return CSwitchboardSocket::Ptr(); });
    EXPECT_FALSE(RequestNewEmails(server, true));
    EXPECT_FALSE(TakeEmail(server, "1"));
    EXPECT_FALSE(DeleteEmail(server, "1"));
    const bool sent = CreateEmail(server, "Re: order", "ann@example.com", "17", "Shipped.");
    EXPECT_FALSE(sent);
    // STRNE and STREQ compare the characters and not the pointers.
    EXPECT_STRNE(MailSendResultText(sent), "Sent");
    EXPECT_STREQ(MailSendResultText(true), "Sent");
}

TEST(SmallWindows, TheToolsPlaceholderClearsTheToolsAfterIt) {
    // The placeholder is the 1 at index 1. Behind it 33000, 33001 and 33499 go, both ends of the
    // range included, while 32816 and 33500 lie outside it and keep their order.
    std::vector<unsigned> popup = {32887, 1, 33000, 33001, 32816, 33499, 33500};
    EXPECT_FALSE(LayOutToolsPlaceholder(popup, 1, false));
    EXPECT_EQ(popup, (std::vector<unsigned>{32887, 1, 32816, 33500}));
    // The tool command in front of the placeholder stays; only the one behind it goes.
    std::vector<unsigned> before = {33000, 1, 33001};
    EXPECT_TRUE(LayOutToolsPlaceholder(before, 1, true));
    EXPECT_EQ(before, (std::vector<unsigned>{33000, 1}));
    EXPECT_TRUE(ToolsPlaceholderCanDrop(true));
    EXPECT_FALSE(ToolsPlaceholderCanDrop(false));
    EXPECT_EQ(CalendarItemHeight(500), 350);
    // 100 less 150 would be -50, which is raised to 0.
    EXPECT_EQ(CalendarItemHeight(100), 0);
}

}  // namespace
