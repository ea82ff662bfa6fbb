/*
 * Looks up a department's mail address in the database and sends plain-text mails through an SMTP
 * server, holding the request thread until the dialogue ends. SendOfflineMail checks the addresses
 * and the server setting before it opens a connection, but does not limit how often a client may
 * send: TakeMailTurn does that and has to be asked first. HandleFeedback shows the order: check
 * the request, take a turn, send, and answer only on success. The turns are counted in process
 * memory, which request threads share under one mutex.
 */
#include "qmvc/OfflineMail.h"

#include <Poco/Exception.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/Log.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"

namespace qmvc {

namespace {

// The parameters go in this order: department, then site. An unknown site makes the inner SELECT
// yield NULL, which equals no SiteID, so no row comes back.
const std::u16string kSelectDepartmentEmail =
    u"SELECT Email FROM Departments WHERE Name = ? "
    u"AND SiteID = (SELECT ID FROM Sites WHERE Name = ?)";

constexpr int kSmtpPort = 25;
// A request thread waits on the mail server: every step of the dialogue is bounded.
constexpr int kConnectTimeoutSeconds = 10;
constexpr int kDialogueTimeoutSeconds = 30;

// Takes "mail:587" apart into host "mail" and port 587, and "[::1]:587" into "::1" and 587; "mail"
// and a bare "::1" keep port 25. The brackets are needed to give an IPv6 address a port, since its
// own colons hide where the port starts. host and port mean something only when the result is
// true.
bool SplitServer(const std::string& server, std::string& host, int& port) {
    port = kSmtpPort;
    host = server;
    size_t colon = server.rfind(':');
    if (!server.empty() && server[0] == '[') {
        const size_t close = server.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = server.substr(1, close - 1);
        colon =
            close + 1 < server.size() && server[close + 1] == ':' ? close + 1 : std::string::npos;
    } else if (colon != std::string::npos && server.find(':') != colon) {
        colon = std::string::npos;  // a bare IPv6 address
    } else if (colon != std::string::npos) {
        host = server.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string digits = server.substr(colon + 1);
        char* end = nullptr;
        const long number = std::strtol(digits.c_str(), &end, 10);
        // Rejects "mail:" (no digits), "mail:25x" (text left over) and ports outside 1 to 65535. A
        // number too long for a long comes back from strtol as its limit and fails the same range
        // test.
        if (digits.empty() || *end != '\0' || number < 1 || number > 65535) {
            return false;
        }
        port = static_cast<int>(number);
    }
    return !host.empty();
}

// The comma-separated pieces, blanks around each removed.
std::vector<std::string> SplitRecipients(const std::string& recipients) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = recipients.find(',', start);
        // At the last piece comma is npos, and substr cuts the huge length down to the rest of the
        // text. An empty list or a trailing comma yields an empty piece, which later fails the
        // address check and stops the whole mail.
        pieces.push_back(qm::TrimCopy(recipients.substr(start, comma - start)));
        if (comma == std::string::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

// A subject is one header line.
std::string OneLine(std::string text) {
    for (char& c : text) {
        // The cast keeps UTF-8 bytes from 0x80 up out of the test: as negative chars they would
        // count as below 0x20 and be blanked.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

std::string GetDepartmentEmail(const char* site, const std::u16string& department) {
    if (site == nullptr || department.empty()) {
        return std::string();
    }
    CSqlServerDL db(GetGatewayConnectionString());
    std::u16string email;
    if (!db.QueryValue(kSelectDepartmentEmail, {department, qm::FromUtf8(site)}, email)) {
        return std::string();
    }
    return qm::ToUtf8(email);
}

bool IsValidMailAddress(const std::string& address) {
    const size_t at = address.find('@');
    // The at + 1 test also guarantees a domain of at least one character, which front() and back()
    // below depend on.
    if (at == 0 || at == std::string::npos || at + 1 >= address.size() || address.size() > 254 ||
        address.find('@', at + 1) != std::string::npos) {
        return false;
    }
    for (size_t i = 0; i < at; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        const bool atext = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || std::strchr("!#$%&'*+/=?^_`{|}~.-", c);
        // strchr also finds the terminating zero of its list, so a NUL byte would pass as an
        // allowed character without the second test.
        if (!atext || c == '\0') {
            return false;
        }
    }
    const std::string domain = address.substr(at + 1);
    if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) {
        return false;
    }
    for (char c : domain) {
        const bool label = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-' || c == '.';
        if (!label) {
            return false;
        }
    }
    return true;
}

std::string WithCrLfLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            // Steps over the LF of a CR LF pair so that it counts as one line end: "a\r\n\nb"
            // becomes two line ends, not three.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps a sliding window per client address. With ten mails sent at seconds 0 to 9, a try at
// second 100 is refused, and at second 600 the first time drops out and one more mail may go. A
// refused try is not recorded, so trying again does not lengthen the wait. The turn is spent here,
// whether or not the mail is then sent.
bool TakeMailTurn(CGatewayRequest& request) {
    using Clock = std::chrono::steady_clock;
    // The times of each address's mails within the window, oldest first.
    static std::mutex mutex;
    static std::unordered_map<std::string, std::deque<Clock::time_point>> sent;
    static Clock::time_point lastWarning;
    constexpr size_t kMaxAddresses = 10000;
    const std::string address = request.GetVariable("REMOTE_ADDR");
    const Clock::time_point now = Clock::now();
    const auto window = std::chrono::seconds(kMailWindowSeconds);
    std::lock_guard<std::mutex> lock(mutex);
    if (sent.size() >= kMaxAddresses) {
        // Sweeps only once the map has grown to the limit, and removes addresses whose newest mail
        // has left the window. back() needs a non-empty deque, which holds for each entry: a call
        // that makes or empties one goes on to push a time before it releases the lock.
        std::erase_if(sent, [&](const auto& entry) { return now - entry.second.back() >= window; });
    }
    std::deque<Clock::time_point>& times = sent[address];
    while (!times.empty() && now - times.front() >= window) {
        times.pop_front();
    }
    if (times.size() >= static_cast<size_t>(kMailsPerAddress)) {
        // One time stamp serves all addresses, so refusals log at most one warning per window
        // however many clients are refused.
        if (now - lastWarning >= window) {
            lastWarning = now;
            FILE_LOG(logWARNING) << "Mails from " << (address.empty() ? "?" : address)
                                 << " are refused: it had " << kMailsPerAddress << " sent within "
                                 << kMailWindowSeconds << " seconds";
        }
        return false;
    }
    times.push_back(now);
    return true;
}

bool SendOfflineMail(const std::string& body, const std::string& server, const std::string& sender,
                     const std::string& recipients, const std::string& subject,
                     const std::string& replyTo) {
    if (!IsValidMailAddress(sender) || (!replyTo.empty() && !IsValidMailAddress(replyTo))) {
        FILE_LOG(logWARNING) << "Mail not sent: the sender address is not one plain address";
        return false;
    }
    const std::vector<std::string> pieces = SplitRecipients(recipients);
    // One bad piece refuses the mail for every recipient, before anything is sent.
    for (const std::string& piece : pieces) {
        if (!IsValidMailAddress(piece)) {
            FILE_LOG(logWARNING) << "Mail not sent: a recipient address is not one plain address";
            return false;
        }
    }
    std::string host;
    int port = 0;
    if (!SplitServer(server, host, port)) {
        FILE_LOG(logERROR) << "Mail not sent: SMTPServer \"" << server
                           << "\" is not host or host:port";
        return false;
    }
    Poco::Net::MailMessage message;
    message.setSender(sender);
    for (const std::string& piece : pieces) {
        message.addRecipient(
            Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, piece));
    }
    message.setSubject(Poco::Net::MailMessage::encodeWord(OneLine(subject), "UTF-8"));
    if (!replyTo.empty()) {
        // The address check above has ruled out control characters and blanks, so this value
        // cannot start another header line.
        message.set("Reply-To", replyTo);
    }
    message.setContentType("text/plain; charset=UTF-8");
    message.setContent(WithCrLfLineEnds(body), Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
    try {
        Poco::Net::StreamSocket socket;
        // Connecting the socket before the session takes it over gives the connect its own,
        // shorter time-out. Resolving the host name happens here too, inside the try, so an
        // unknown host is logged and reported as false like any other failure.
        socket.connect(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)),
                       Poco::Timespan(kConnectTimeoutSeconds, 0));
        Poco::Net::SMTPClientSession session(socket);
        session.setTimeout(Poco::Timespan(kDialogueTimeoutSeconds, 0));
        session.login();
        session.sendMessage(message);
        // On a failure the session's destructor ends the dialogue.
        session.close();
    } catch (const Poco::Exception& e) {
        // The exception text may carry the server's reply with its line end; OneLine and TrimCopy
        // keep the log entry on one line.
        FILE_LOG(logERROR) << "Mail to " << recipients << " not sent through the SMTP server "
                           << host << ":" << port << ": " << qm::TrimCopy(OneLine(e.displayText()));
        return false;
    }
    return true;
}

void HandleFeedback(CGatewayRequest& request) {
    const std::string address = GetConfigValue(kFeedbackAddressKey);
    const char* feedback = request.GetParam("FEEDBACK");
    if (address.empty() || feedback == nullptr) {
        return;
    }
    const std::string site = request.GetParamString("GID");
    // The turn is taken after the checks above, so a request without feedback text uses none up.
    // The configured address serves as both sender and recipient, so it has to be a single
    // address: a comma-separated list fails the sender check.
    if (!TakeMailTurn(request) ||
        !SendOfflineMail(feedback, GetConfigValue(kSmtpServerKey), address, address,
                         "Quillmere feedback" + (site.empty() ? "" : " from site " + site))) {
        return;
    }
    request.SendHeaders(std::string(kTextType) + kNoCache + kPageExpiry + kEndOfHeaders);
    request.Write("ok");
}

}  // namespace qmvc
