/*
 * Holds a request's parameters in one map and writes its answer through the host's request object.
 * Values are looked up, shortened, removed or written out again as a query string, while cookies
 * go through a separate map of the same type. Output runs header first, then body: m_headersSent
 * lets one header block or redirect through, and later tries do nothing. Write and WriteBinary do
 * not look at that flag, so the order is up to the caller.
 */
#include "qmvc/GatewayRequest.h"

#include <vector>

#include <cstring>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "platform/isapi/Extension.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/PageText.h"

namespace {

constexpr const char* kDateParam = "qmdate";

}  // namespace

CGatewayRequest::CGatewayRequest(platform::isapi::ExtensionRequest* ecb) : m_ecb(ecb) {}

std::string CGatewayRequest::GetVariable(const char* name) const {
    std::string value;
    if (name == nullptr || !m_ecb->GetServerVariable(name, value)) {
        return std::string();
    }
    // A value is text up to its first zero byte.
    return std::string(value.c_str());
}

const std::string& CGatewayRequest::GetBody() const {
    return m_ecb->Body();
}

void CGatewayRequest::Parse(const char* text, bool decode) {
    m_params.Parse(text, decode);
}

const char* CGatewayRequest::GetParam(const char* name) {
    return m_params.Get(name);
}

std::string CGatewayRequest::GetParamString(const std::string& name) {
    return m_params.GetString(name);
}

std::string CGatewayRequest::GetParamBytes(const std::string& name) const {
    // Map keys are upper-case, so the name is raised before the lookup. The value is copied with
    // its length, which keeps the bytes after a NUL.
    auto it = m_params.Entries().find(qm::ToUpper(name));
    return it != m_params.Entries().end() ? it->second : std::string();
}

std::string CGatewayRequest::Serialize() const {
    std::string text;
    for (const auto& [name, value] : m_params.Entries()) {
        // Empty only before the first entry, since each entry adds at least "=". A=1 and an empty
        // B give "A=1&B=".
        if (!text.empty()) {
            text += '&';
        }
        text += name + "=" + qm::UrlEncode(value);
    }
    return text;
}

void CGatewayRequest::DropDateParam() {
    m_params.Remove(kDateParam);
}

void CGatewayRequest::RemoveParam(const std::string& name) {
    m_params.Remove(name);
}

void CGatewayRequest::CapParam(const std::string& name, size_t maxBytes) {
    auto it = m_params.Entries().find(qm::ToUpper(name));
    if (it != m_params.Entries().end() && it->second.size() > maxBytes) {
        m_params.Set(name, qmvc::CapUtf8(it->second, maxBytes));
    }
}

void CGatewayRequest::CapParams(size_t maxBytes) {
    // Names are collected first because CapParam writes to the map, which must not change while
    // the loop walks it.
    std::vector<std::string> longer;
    for (const auto& [name, value] : m_params.Entries()) {
        if (value.size() > maxBytes) {
            longer.push_back(name);
        }
    }
    for (const std::string& name : longer) {
        CapParam(name, maxBytes);
    }
}

bool CGatewayRequest::HasParam(const std::string& name) const {
    return m_params.Entries().count(qm::ToUpper(name)) != 0;
}

bool CGatewayRequest::SendResponseHeader(const char* status, const std::string& headers,
                                         bool keepConnection) {
    if (m_headersSent) {
        return false;
    }
    // Set before the host is asked, so a header that the host refuses also uses up the single try.
    m_headersSent = true;
    return m_ecb->SendResponseHeader(status, headers, keepConnection);
}

void CGatewayRequest::SendHeaders(const char* headers) {
    SendResponseHeader(qmvc::kStatusOk, headers != nullptr ? headers : "", false);
}

void CGatewayRequest::SendHtmlHeaders() {
    SendHeaders(std::string(qmvc::kHtmlType) + qmvc::kNoCache + qmvc::kPageExpiry +
                qmvc::kEndOfHeaders);
}

void CGatewayRequest::Write(const char* text) {
    if (text == nullptr) {
        return;
    }
    size_t length = std::strlen(text);
    if (length > 0) {
        m_ecb->WriteClient(text, length);
    }
}

int CGatewayRequest::WriteBinary(size_t count, const void* bytes) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        // Goes in as the bytes on offer and comes back as the bytes taken: of 1000 with 600 taken,
        // the next round offers 400. A round that takes 0 counts as a failure, as the loop would
        // otherwise never finish.
        size_t length = count;
        if (!m_ecb->WriteClient(next, length) || length == 0) {
            return -1;
        }
        next += length;
        count -= length;
    }
    return 0;
}

void CGatewayRequest::Redirect(const char* address) {
    if (address == nullptr || m_headersSent) {
        return;
    }
    const std::string location = address;
    // The length 3 keeps the NUL in the searched set, where a plain literal would end before it. A
    // line break would start a new header line. A refusal leaves m_headersSent false, so the
    // caller can still send another answer.
    if (location.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        FILE_LOG(logWARNING) << "Redirect refused: the address holds a line break or NUL";
        return;
    }
    m_headersSent = true;
    m_ecb->SendRedirect(location);
}

void CGatewayRequest::SendResultGif(int code) {
    const qmvc::ResultGif gif = qmvc::ResultGifFor(code);
    const std::string headers = std::string(qmvc::kImageType) +
                                "Content-Length: " + std::to_string(gif.size) + "\r\n" +
                                qmvc::kPrivacyPolicy + qmvc::kImageNoCache + qmvc::kImageExpiry +
                                qmvc::kPoweredBy + qmvc::kEndOfHeaders;
    // The image follows only its own header; after an earlier one its bytes would land in another
    // answer's body.
    if (SendResponseHeader(qmvc::kStatusOk, headers, true)) {
        WriteBinary(gif.size, gif.bytes);
    }
}

std::string CGatewayRequest::GetCookie(const std::string& name) const {
    const std::string header = GetVariable("HTTP_COOKIE");
    if (header.empty()) {
        return std::string();
    }
    // A map of its own, so the request's parameters stay as they are. Cookie mode is set before
    // Parse reads the header.
    CParamMap cookies;
    cookies.SetCookieMode(true);
    cookies.Parse(header, false);
    return cookies.GetString(name);
}

std::string CGatewayRequest::GetSessionCookie(const std::string& site) const {
    return GetCookie(qmvc::kSessionCookiePrefix + site);
}

namespace qmvc {

bool IsSafeIdentifier(const std::string& text) {
    // Without the test for empty text the loop would accept it, as it would find no bad character.
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
        if (!safe) {
            return false;
        }
    }
    return true;
}

bool IsSafeIdentifier(const char* text) {
    return text != nullptr && IsSafeIdentifier(std::string(text));
}

}  // namespace qmvc
