/*
 * Keeps one visitor's record: her state, survey, server variables and the pages she viewed. The
 * page list is made by the first AddPage and trimmed there, while a separate count of dropped
 * pages keeps GetPageCount true to what she viewed. FreePages clears list and count together.
 */
#include "console/chat/Visitor.h"

#include <stdexcept>

#include "common/StringUtil.h"
#include "console/chat/AddressHelpers.h"

namespace chat {

time_t CVisitor::NotSetTime() {
    std::tm local{};
    local.tm_year = 1977 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 15;
    local.tm_hour = 12;
    local.tm_min = 24;
    local.tm_sec = 25;
    local.tm_isdst = -1;
    const time_t time = std::mktime(&local);
    if (time == static_cast<time_t>(-1)) {
        throw std::invalid_argument("the visitor record's initial time cannot be made");
    }
    return time;
}

// Any moment in local 1977 counts as not set; a time that cannot be converted does not.
bool CVisitor::IsNotSet(time_t time) {
    std::tm local{};
    return localtime_r(&time, &local) != nullptr && local.tm_year == 1977 - 1900;
}

CVisitor::CVisitor() : m_timeWaitStart(NotSetTime()) {}

CVisitor::~CVisitor() {
    m_pServerVars.reset();
    FreePages();
}

bool CVisitor::IsChatting() const {
    return m_nState == 6 || m_nState == 11 || m_nState == 12;
}

bool CVisitor::IsInChat() const {
    return m_nState == 3 || m_nState == 7 || m_nState == 8 || IsChatting();
}

void CVisitor::SetDepartmentFromCookie(const char* survey) {
    m_strSurvey = survey != nullptr ? qm::FromUtf8(survey) : std::u16string();
    if (survey == nullptr) {
        return;
    }
    // A survey without a department, or with an empty one, leaves the earlier department standing.
    const std::string department = CQueryList(survey).GetValue("qmvDEPT");
    if (!department.empty()) {
        m_strDepartment = qm::FromUtf8(department);
    }
}

std::string CVisitor::GetServerVariable(const std::string& name) const {
    if (!m_pServerVars) {
        return std::string();
    }
    return console::UrlDecodeForm(m_pServerVars->GetValue(name));
}

std::string CVisitor::GetIPAddress() const {
    return GetServerVariable("REMOTE_ADDR");
}

void CVisitor::FreePages() {
    m_pPages.reset();
    m_nDroppedPages = 0;
}

const tagVISITORTRACKING* CVisitor::GetFirstPage() const {
    return m_pPages && !m_pPages->empty() ? m_pPages->front().get() : nullptr;
}

const tagVISITORTRACKING* CVisitor::GetLastPage() const {
    return m_pPages && !m_pPages->empty() ? m_pPages->back().get() : nullptr;
}

std::optional<size_t> CVisitor::AddPage(std::unique_ptr<tagVISITORTRACKING> page) {
    if (!m_pPages) {
        m_pPages = std::make_unique<std::vector<std::unique_ptr<tagVISITORTRACKING>>>();
    }
    m_pPages->push_back(std::move(page));
    if (m_pPages->size() <= kMaxKeptPages) {
        return std::nullopt;
    }
    // The page she entered by stays: it holds her referrer, the landing page shown.
    constexpr size_t kDropped = 1;
    // With a limit of 100, the 101st page pushes out the one at position 1. The caller gets that
    // position so it can drop the same entry from a list of its own.
    m_pPages->erase(m_pPages->begin() + kDropped);
    ++m_nDroppedPages;
    return kDropped;
}

size_t CVisitor::GetPageCount() const {
    return (m_pPages ? m_pPages->size() : 0) + m_nDroppedPages;
}

std::string CVisitor::GetDisplayName() const {
    return qm::ToUtf8(m_strDisplayName);
}

std::optional<std::string> CVisitor::TakeChatUid() {
    if (m_listChatIds.empty()) {
        return std::nullopt;
    }
    // Ids are handed out oldest first, each entry once.
    std::string uid = qm::ToUtf8(m_listChatIds.front());
    m_listChatIds.pop_front();
    return uid;
}

}  // namespace chat
