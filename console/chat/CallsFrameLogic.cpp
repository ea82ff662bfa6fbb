/*
 * Keeps a short recent-address list and puts off making the browser until its pane is first shown.
 * An address entered before then is only listed; once the browser exists, the head of the list is
 * what it opens.
 */
#include "console/chat/CallsFrameLogic.h"

#include <algorithm>

namespace chat {

CCallsFrameLogic::CCallsFrameLogic(ICallsFrameView& view, std::function<std::string()> homePage)
    : m_view(view), m_homePage(std::move(homePage)) {}

void CCallsFrameLogic::NavigateTo(const std::string& address) {
    if (address.empty()) {
        return;
    }
    if (m_bBrowserCreated) {
        m_view.Navigate(address);
    }
    // Exactly the same text only: addresses that differ in case stay apart.
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), address), m_entries.end());
    // With A, B, C listed, D gives D, A, B, while C gives C, A, B.
    m_entries.insert(m_entries.begin(), address);
    if (m_entries.size() > kMaxEntries) {
        m_entries.resize(kMaxEntries);
    }
    m_view.ShowEntries(m_entries);
}

void CCallsFrameLogic::OnAddressEntered(const std::string& address) {
    NavigateTo(address);
    m_view.ShowBrowserPane();
    OnBrowserPaneShown();
}

bool CCallsFrameLogic::OnBrowserPaneShown() {
    if (m_bBrowserCreated) {
        return false;
    }
    if (!m_view.CreateBrowser()) {
        return false;
    }
    // Set before NavigateTo below, which passes an address to the view only when this is true.
    m_bBrowserCreated = true;
    if (!m_entries.empty()) {
        m_view.Navigate(m_entries.front());
        return true;
    }
    NavigateTo(m_homePage ? m_homePage() : std::string());
    return true;
}

}  // namespace chat
