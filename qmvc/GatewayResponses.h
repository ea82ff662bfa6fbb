#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The fixed texts and images of the gateway's answers. Every header line ends with CR LF.
namespace qmvc {

inline constexpr const char* kHtmlType = "Content-Type: text/html; charset=utf-8\r\n";
inline constexpr const char* kPlainHtmlType = "Content-Type: text/html\r\n";
inline constexpr const char* kScriptType = "Content-Type: text/javascript\r\n";
inline constexpr const char* kScriptTypeUtf8 = "Content-Type: text/javascript; charset=utf-8\r\n";
inline constexpr const char* kXmlType = "Content-Type: text/xml; charset=utf-8\r\n";
inline constexpr const char* kTextType = "Content-Type: text/plain; charset=utf-8\r\n";
inline constexpr const char* kImageType = "Content-Type: image/gif\r\n";
inline constexpr const char* kPrivacyPolicy =
    "P3P: CP=\"DEV INT NON SAM ADM IVA BUS CUR OTP NAV IVD\"\r\n";
inline constexpr const char* kNoCache = "pragma: no-cache\r\ncache-control: no-cache\r\n";
inline constexpr const char* kImageNoCache = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
// Fixed past dates, different per kind of answer.
inline constexpr const char* kPageExpiry = "Expires: Sat, 01 Jan 2005 11:44:51 GMT\r\n";
inline constexpr const char* kImageExpiry = "Expires: Sat, 12 Mar 2005 11:44:51 GMT\r\n";
inline constexpr const char* kScriptExpiry = "Expires: Sat, 12 Mar 2005 11:44:52 GMT\r\n";
inline constexpr const char* kPoweredBy = "X-Powered-By: Quillmere\r\n";
inline constexpr const char* kEndOfHeaders = "\r\n";

inline constexpr const char* kStatusOk = "200 OK";

// The answer of a page that has nothing to show.
inline constexpr const char* kEmptyPage =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
    "<body></body></html>";

// A result image: a GIF one pixel high whose width (1 to 8) is the result code.
struct ResultGif {
    const unsigned char* bytes;
    size_t size;
};
// The image of the code: codes 1 to 7 their own, every other code the image of width 8.
ResultGif ResultGifFor(int code);

// "Set-Cookie: name=value; Expires=expiry; path=/;" and CR LF.
std::string MakeSetCookieHeader(const std::string& name, const std::string& value,
                                const std::string& expiry);
// Five years of 365 days after now, UTC, "%a, %d-%b-%Y %H:%M:%S GMT" with English names.
std::string CookieExpiryText(time_t now);

inline constexpr const char* kSessionCookiePrefix = "QM_SID_";

// The chat window's cookie, "QMCHAT_" and the site name: the chat user id of the chat that the
// browser's chat window opened last. It stays with the browser (closed to scripts, never written
// into a page), so that a later window of the same browser can end that chat and nobody else can.
inline constexpr const char* kChatWindowCookiePrefix = "QMCHAT_";
// Its header line, valid for the browser's session.
std::string MakeChatWindowCookieHeader(const std::string& site, const std::string& qmsuid);

}  // namespace qmvc
