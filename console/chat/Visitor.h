#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/ChatServices.h"
#include "console/core/ConsoleHelpers.h"

namespace chat {

// One page a visitor viewed.
struct tagVISITORTRACKING {
    std::u16string url;
    std::u16string title;
    std::u16string referrer;
    int64_t time = 0;
    std::u16string pageViewId;
};

// The most pages a record keeps: the first (the page she entered by) and the newest others. A
// visitor who browses for hours never grows the console's memory or its panes without bound.
inline constexpr size_t kMaxKeptPages = 100;

// The console's record of one visitor on the site now, owned by the live visitor list, which
// fills it from the server's notices. Times are seconds since 1970.
//
// Server variables are kept as they arrived, URL-encoded; the getters that hand one out for
// display, blocking, geolocation or tools decode it.
class CVisitor : public console::IVisitor {
public:
    // The wait-start time of a visitor that waits for nothing: 15 March 1977, 12:24:25 local
    // time. A local year of 1977 means "not set" wherever a record's time is shown.
    static time_t NotSetTime();
    static bool IsNotSet(time_t time);

    CVisitor();
    ~CVisitor() override;
    CVisitor(const CVisitor&) = delete;
    CVisitor& operator=(const CVisitor&) = delete;

    // State 6, 11 or 12: chatting.
    bool IsChatting() const;
    // State 3, 6, 7, 8, 11 or 12: invited, chatting, chat opened or requesting one.
    bool IsInChat() const override;
    // The pre-chat survey text (name=value pairs); its "qmvDEPT", when not empty, becomes the
    // department. No text empties the survey and leaves the department.
    void SetDepartmentFromCookie(const char* survey);
    // The server variable REMOTE_ADDR (name not minded), decoded; empty without one.
    std::string GetIPAddress() const override;
    // Any server variable, decoded; empty without one.
    std::string GetServerVariable(const std::string& name) const;
    void FreePages();
    // The oldest and newest page; null without pages.
    const tagVISITORTRACKING* GetFirstPage() const;
    const tagVISITORTRACKING* GetLastPage() const;
    // Appends a page (the list is made when there is none). Beyond kMaxKeptPages the oldest page
    // but the first goes; its position is returned (none when no page went).
    std::optional<size_t> AddPage(std::unique_ptr<tagVISITORTRACKING> page);
    // Every page she viewed, the ones no longer kept too.
    size_t GetPageCount() const;

    // console::IVisitor, for the core.
    std::u16string GetChatId() const override { return m_strChatId; }
    std::u16string GetVisitorKey() const override { return m_strKey; }
    std::string GetDisplayName() const override;
    void SetChatHistory(const std::string& html) override { m_strHistory = html; }
    void SetChatId(const std::u16string& chatId) override { m_strChatId = chatId; }
    std::optional<std::string> TakeChatUid() override;

    std::list<std::u16string> m_listStateKeys;
    std::u16string m_strDepartment;
    std::u16string m_strStateKey;
    std::u16string m_strChatId;
    std::u16string m_strLastChat;
    std::u16string m_strDisplayName = u"Visitor";
    std::u16string m_strChatPage;
    std::u16string m_strKey;
    std::list<std::u16string> m_listChatIds;
    std::unique_ptr<CQueryList> m_pServerVars;
    std::unique_ptr<std::vector<std::unique_ptr<tagVISITORTRACKING>>> m_pPages;
    // The pages that AddPage let go.
    size_t m_nDroppedPages = 0;
    time_t m_timeLastSeen = 0;
    time_t m_timeWaitStart;
    time_t m_timeArrival = 0;
    int m_nState = 0;
    bool m_bAwaitingResponse = true;
    std::u16string m_strSurvey;
    std::string m_strHistory;
};

}  // namespace chat
