#pragma once

// The offline-message queue without its windows: the rows of a mail list with their e-mail ids,
// the queue's tab caption, and the requests its tasks and the mail view send. The console
// carries these panes without showing them; the main frame still routes the server's lists to
// them.

#include <array>
#include <map>
#include <string>
#include <vector>

#include "console/core/ServerRequests.h"
#include "console/core/WorkspaceServices.h"

namespace console::workspace {

inline constexpr char kDeleteMailQuestion[] =
    "Are you sure you want to delete the selected e-mail?";
inline constexpr char kMailSentText[] = "Sent";
inline constexpr char kMailNotSentText[] = "The e-mail was not sent: you are not signed in.";
inline constexpr int kMailRowImage = 4;

// The rows of a mail list (seven columns; the id in column 6). Each e-mail id gets a key, from 0
// up, that stays its own for the list's life; a row carries its id's key.
class CMailQueueListCtrl : public IMailQueueListCtrl {
public:
    static constexpr int kColumns = 7;
    struct Row {
        int key = 0;
        std::array<std::u16string, kColumns> texts;
        int image = -1;
    };

    int FindEmailItem(const std::u16string& emailId) override;
    int InsertEmailItem(const std::u16string& emailId) override;
    void DeleteItem(int row) override;
    void SetItemText(int row, int column, const std::u16string& text) override;
    void SetItemImage(int row, int image) override;
    // The id of the row's key; empty for no such row.
    std::u16string GetEmailIdAt(int row) const;

    const std::vector<Row>& Rows() const { return m_rows; }
    int GetItemCount() const { return static_cast<int>(m_rows.size()); }

private:
    std::map<std::u16string, int> m_keys;
    int m_nextKey = 0;
    std::vector<Row> m_rows;
};

// The queue tab's caption for a count (a negative count shows as 0): "Mail Queue (%i)" while
// the list holds rows, else "Mail Queue".
std::string MailQueueCaption(int count, bool listHasRows);

// The tasks' requests; each false, and nothing sent, without a signed-in connection.
bool RequestNewEmails(const CServerRequests& server, bool onlyMine);
bool TakeEmail(const CServerRequests& server, const std::string& emailId);
bool DeleteEmail(const CServerRequests& server, const std::string& emailId);
// The mail view's Send: the answer to the visitor, as "application/x-createemail".
bool CreateEmail(const CServerRequests& server, const std::string& subject, const std::string& to,
                 const std::string& emailNumber, const std::string& body);
// What the mail view shows after Send.
const char* MailSendResultText(bool sent);

}  // namespace console::workspace
