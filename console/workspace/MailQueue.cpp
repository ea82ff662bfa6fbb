/*
 * Keeps the rows of a mail list and builds the requests that fetch, take, delete and create
 * e-mails. The list works through two stores: a map from e-mail id to key, which only grows, and
 * the rows, which carry keys and can come and go. The requests go through one helper that checks
 * the connection first; none of them touches the rows.
 */
#include "console/workspace/MailQueue.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace console::workspace {

// Goes from id to key, then from key to row. An id whose row was deleted still has a key but
// matches no row, so it gives -1 just as an unknown id does.
int CMailQueueListCtrl::FindEmailItem(const std::u16string& emailId) {
    auto key = m_keys.find(emailId);
    if (key == m_keys.end()) {
        return -1;
    }
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].key == key->second) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

int CMailQueueListCtrl::InsertEmailItem(const std::u16string& emailId) {
    const int existing = FindEmailItem(emailId);
    if (existing >= 0) {
        return existing;
    }
    // The -1 above does not tell a new id from one whose row was deleted, so the map is asked
    // again. With A at key 0 and B at key 1, deleting A and inserting it again gives a last row
    // with key 0, not 2.
    auto key = m_keys.find(emailId);
    if (key == m_keys.end()) {
        key = m_keys.emplace(emailId, m_nextKey++).first;
    }
    Row row;
    row.key = key->second;
    m_rows.push_back(std::move(row));
    return static_cast<int>(m_rows.size()) - 1;
}

void CMailQueueListCtrl::DeleteItem(int row) {
    if (row >= 0 && row < GetItemCount()) {
        // Later rows move up by one, so row numbers held by a caller go stale. The id's key stays
        // in the map.
        m_rows.erase(m_rows.begin() + row);
    }
}

void CMailQueueListCtrl::SetItemText(int row, int column, const std::u16string& text) {
    if (row >= 0 && row < GetItemCount() && column >= 0 && column < kColumns) {
        m_rows[static_cast<size_t>(row)].texts[static_cast<size_t>(column)] = text;
    }
}

void CMailQueueListCtrl::SetItemImage(int row, int image) {
    if (row >= 0 && row < GetItemCount()) {
        m_rows[static_cast<size_t>(row)].image = image;
    }
}

std::u16string CMailQueueListCtrl::GetEmailIdAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return std::u16string();
    }
    // The map is ordered by id, so finding an id by its key takes a full scan. Keys are unique, so
    // the first match is the only one.
    for (const auto& [id, key] : m_keys) {
        if (key == m_rows[static_cast<size_t>(row)].key) {
            return id;
        }
    }
    return std::u16string();
}

std::string MailQueueCaption(int count, bool listHasRows) {
    if (!listHasRows) {
        return "Mail Queue";
    }
    // The longest caption has a ten-digit count: 23 characters and the terminator, well within 48.
    char caption[48];
    std::snprintf(caption, sizeof caption, "Mail Queue (%i)", count < 0 ? 0 : count);
    return caption;
}

namespace {

// The request with its headers, on the signed-in connection; false, and nothing built, without.
bool SendRequest(const CServerRequests& server, const char* type,
                 std::initializer_list<std::pair<const char*, std::string>> headers,
                 const std::string& body = std::string()) {
    if (!server.IsConnected()) {
        return false;
    }
    CProtocolMessage message = server.NewRequest(type);
    for (const auto& [name, value] : headers) {
        message.SetHeader(name, value);
    }
    message.SetBody(body);
    server.Send(message);
    return true;
}

}  // namespace

bool RequestNewEmails(const CServerRequests& server, bool onlyMine) {
    // The header is present only when the agent's own e-mails are asked for; otherwise it is left
    // out rather than sent as "0".
    if (onlyMine) {
        return SendRequest(server, "application/x-getnewemails", {{"OnlyMine", "1"}});
    }
    return SendRequest(server, "application/x-getnewemails", {});
}

bool TakeEmail(const CServerRequests& server, const std::string& emailId) {
    return SendRequest(server, "application/x-takeemail", {{"IID", emailId}});
}

bool DeleteEmail(const CServerRequests& server, const std::string& emailId) {
    return SendRequest(server, "application/x-deleteemail", {{"EmailID", emailId}});
}

bool CreateEmail(const CServerRequests& server, const std::string& subject, const std::string& to,
                 const std::string& emailNumber, const std::string& body) {
    // The CC field is the view's only: the request has no header for it.
    return SendRequest(server, "application/x-createemail",
                       {{"Title", subject}, {"To-Email", to}, {"IID", emailNumber}}, body);
}

const char* MailSendResultText(bool sent) {
    return sent ? kMailSentText : kMailNotSentText;
}

}  // namespace console::workspace
