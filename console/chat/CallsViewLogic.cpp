/*
 * Keeps the chat pages and the tab descriptions as two linked lists and drives the tab control so
 * that its indexes match m_tabs. A page is listed before its window or session exists, gets its
 * tab as one of the last steps of opening, and leaves through DropPage, which removes its tab, its
 * peer entry and its place in the queue before destroying it. Selections made here go to the
 * control and then to OnTabSelected, which records the index and does the work of showing. Ending
 * a chat can shrink the page list, so loops that do so walk a copy.
 */
#include "console/chat/CallsViewLogic.h"

#include <algorithm>
#include <cstdlib>

#include "common/MD5.h"
#include "common/StringUtil.h"
#include "console/chat/AddressHelpers.h"

namespace chat {

namespace {

// The places that take the mark off cut exactly two characters, so a mark of another length needs
// those changed as well.
constexpr const char* kUnread = " *";

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The port of a "host:port" text: the number after the first colon, or the whole text read as
// a number when there is no colon.
int PortOf(const std::string& address) {
    // "host:8080" and "8080" both give 8080. Reading stops at the first character that is not part
    // of a number, and a text without a leading number gives 0.
    const size_t colon = address.find(':');
    const std::string number = colon == std::string::npos ? address : address.substr(colon + 1);
    return static_cast<int>(std::strtol(number.c_str(), nullptr, 10));
}

// AcceptCall asks this only for a plain accept of a visitor the list knows; a join or a
// transferred chat passes without it. Any other state ends the accept silently.
bool IsAcceptableState(int state) {
    return state == 3 || state == 7 || state == 8 || state == 14;
}

}  // namespace

CCallsViewLogic::CCallsViewLogic(ICallsServices& services, IChatPageFactory& pages,
                                 ICallsTabsView& tabs)
    : m_services(services), m_pages(pages), m_tabsView(tabs) {}

// Each page leaves the session-address queue before it is told to go, so the queue is not left
// pointing at it. DestroyLater never destroys inside the call, so the list can be walked directly.
CCallsViewLogic::~CCallsViewLogic() {
    for (IChatPage* page : m_listChatViews) {
        m_services.ForgetQueuedPage(*page);
        page->DestroyLater();
    }
}

void CCallsViewLogic::BuildPages() {
    CallsTabItem details;
    details.kind = CallsTabKind::kDetails;
    details.caption = "Selected Visitor Details";
    details.image = kTabImageDetails;
    details.closable = false;
    AddTab(details, false);
    CallsTabItem group;
    group.kind = CallsTabKind::kGroupChat;
    group.caption = "All Online Agents";
    group.tooltip = "Messages from other agents";
    group.image = kTabImageChat;
    group.closable = false;
    AddTab(group, false);
    CallsTabItem knowledge;
    // Unlike the two tabs above, this one keeps the default closable flag. Its article stays 0, so
    // ShowKBArticle(0) finds it while it is open and adds a new tab after it was closed.
    knowledge.kind = CallsTabKind::kKnowledgebase;
    knowledge.caption = "Knowledgebase";
    knowledge.image = kTabImageKnowledgebase;
    AddTab(knowledge, false);
    m_tabsView.SelectTab(0);
    OnTabSelected(0);
}

// --- Tabs.

void CCallsViewLogic::AddTab(const CallsTabItem& tab, bool select) {
    m_tabs.push_back(tab);
    // Tabs are only ever appended, so the indexes of the others, and m_nSelected with them, stay
    // valid.
    const size_t index = m_tabs.size() - 1;
    m_tabsView.InsertTab(index, tab);
    if (select) {
        // OnTabSelected is called directly, so the selection is recorded whether or not the
        // control reports a change made by SelectTab.
        m_tabsView.SelectTab(index);
        OnTabSelected(static_cast<int>(index));
    }
}

// Tabs after the removed one move down, and the selection follows: with tab 4 selected, removing
// tab 3 leaves 3 and removing tab 5 leaves 4. Removing the selected tab leaves -1; no neighbour is
// selected here.
void CCallsViewLogic::RemoveTabAt(size_t index) {
    m_tabs.erase(m_tabs.begin() + static_cast<std::ptrdiff_t>(index));
    m_tabsView.RemoveTab(index);
    if (m_nSelected == static_cast<int>(index)) {
        m_nSelected = -1;
    } else if (m_nSelected > static_cast<int>(index)) {
        --m_nSelected;
    }
}

// The unread and ended checks read the stored caption, not the control's, so both change together
// here. The control hears only of real changes.
void CCallsViewLogic::SetCaption(size_t index, const std::string& caption) {
    if (m_tabs[index].caption != caption) {
        m_tabs[index].caption = caption;
        m_tabsView.SetTabCaption(index, caption);
    }
}

// Gives the first tab of the kind. That is enough for the details and group tabs, which cannot be
// closed and are added only by BuildPages; knowledge-base tabs can be several, so ShowKBArticle
// searches by article instead.
int CCallsViewLogic::FindTab(CallsTabKind kind) const {
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i].kind == kind) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A listed page can lack a tab, as it does while its chat is being set up, so callers must handle
// -1. Null is accepted because SelectChatByKey passes on the result of a lookup that may have
// failed.
int CCallsViewLogic::FindTabIndex(const IChatPage* page) const {
    if (page == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i].kind == CallsTabKind::kChat && m_tabs[i].page == page) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Compares pointers without following them, so it can be asked about a page that may have gone.
bool CCallsViewLogic::IsListed(const IChatPage* page) const {
    return std::find(m_listChatViews.begin(), m_listChatViews.end(), page) != m_listChatViews.end();
}

std::string CCallsViewLogic::GetPeerName(const IChatPage* page) const {
    for (const auto& [owner, peer] : m_peers) {
        if (owner == page) {
            return peer;
        }
    }
    return std::string();
}

// --- Lookups.

IChatPage* CCallsViewLogic::GetActiveCallView() {
    if (m_nSelected < 0 || m_nSelected >= static_cast<int>(m_tabs.size())) {
        return nullptr;
    }
    const CallsTabItem& tab = m_tabs[static_cast<size_t>(m_nSelected)];
    return tab.kind == CallsTabKind::kChat ? tab.page : nullptr;
}

IChatPage* CCallsViewLogic::FindChatByKey(const std::string& chatKey) {
    for (IChatPage* page : m_listChatViews) {
        if (page->Slots().GetChatKey() == chatKey) {
            return page;
        }
    }
    return nullptr;
}

// Unlike FindChatByKey, this passes over a page whose session is over and goes on to later pages
// with the same key.
bool CCallsViewLogic::HasOpenChat(const std::string& chatKey) {
    for (IChatPage* page : m_listChatViews) {
        if (page->Slots().GetChatKey() == chatKey && page->Logic().HasLiveSession()) {
            return true;
        }
    }
    return false;
}

// --- Selection.

void CCallsViewLogic::SelectChatByKey(const std::string& chatKey) {
    int index = -1;
    // An empty key is not looked up, because it would match a page whose chat key is still empty.
    // Like an unknown key, it leads to the details tab.
    if (!chatKey.empty()) {
        index = FindTabIndex(FindChatByKey(chatKey));
    }
    if (index < 0) {
        index = FindTab(CallsTabKind::kDetails);
    }
    if (index >= 0) {
        m_tabsView.SelectTab(static_cast<size_t>(index));
        OnTabSelected(index);
    }
}

void CCallsViewLogic::ShowMailTab(long) {}

void CCallsViewLogic::ShowKBArticle(long article) {
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i].kind == CallsTabKind::kKnowledgebase && m_tabs[i].article == article) {
            // An article already open is loaded again in its own tab instead of getting a second
            // one.
            m_tabsView.NavigateKnowledgebase(i);
            m_tabsView.SelectTab(i);
            OnTabSelected(static_cast<int>(i));
            return;
        }
    }
    CallsTabItem tab;
    tab.kind = CallsTabKind::kKnowledgebase;
    tab.article = article;
    tab.caption = "Article " + std::to_string(article);
    tab.image = kTabImageKnowledgebase;
    // Added unselected so that the page navigates before the tab is shown, the same order as for a
    // tab found above.
    AddTab(tab, false);
    m_tabsView.NavigateKnowledgebase(m_tabs.size() - 1);
    m_tabsView.SelectTab(m_tabs.size() - 1);
    OnTabSelected(static_cast<int>(m_tabs.size() - 1));
}

void CCallsViewLogic::RefreshVisitorPanes() {
    if (IChatPage* page = GetActiveCallView()) {
        page->RefreshSelectedPage();
    }
    // The first test matters: FindTab gives -1 when there is no details tab, which would equal an
    // empty selection.
    if (m_nSelected >= 0 && m_nSelected == FindTab(CallsTabKind::kDetails)) {
        m_tabsView.RefreshDetails();
    }
}

void CCallsViewLogic::MarkSelectedRead() {
    if (m_nSelected < 0 || m_nSelected >= static_cast<int>(m_tabs.size())) {
        return;
    }
    const std::string& caption = m_tabs[static_cast<size_t>(m_nSelected)].caption;
    if (EndsWith(caption, kUnread)) {
        SetCaption(static_cast<size_t>(m_nSelected), caption.substr(0, caption.size() - 2));
    }
}

void CCallsViewLogic::OnTabSelected(int index) {
    // An index out of range is stored as -1, so later code can take -1 as the one sign of no
    // selection.
    m_nSelected = index >= 0 && index < static_cast<int>(m_tabs.size()) ? index : -1;
    if (m_nSelected < 0) {
        return;
    }
    const CallsTabItem& tab = m_tabs[static_cast<size_t>(m_nSelected)];
    if (tab.kind == CallsTabKind::kGroupChat) {
        m_tabsView.OnGroupChatShown();
        const std::string group = m_services.GetAgentGroupUrl();
        // The group page is loaded again at each showing only when the settings give the same
        // address for it and the report page. Otherwise it stays as it is.
        if (!group.empty() && group == m_services.GetAgentReportsUrl()) {
            m_tabsView.NavigateGroupPage();
        }
    }
    if (tab.kind == CallsTabKind::kChat) {
        IChatPage* page = tab.page;
        page->Logic().StopTabFlash();
        // Relies on m_nSelected having been set above, since it works on the selected tab and
        // takes no index.
        MarkSelectedRead();
        page->OnShown();
        const std::string& visitorKey = page->Logic().GetVisitorKey();
        // Without a visitor key the visitor list keeps the row it has.
        if (!visitorKey.empty()) {
            m_services.SelectVisitorRow(visitorKey);
        }
    }
}

void CCallsViewLogic::OnTabClose() {
    if (m_nSelected < 0 || m_nSelected >= static_cast<int>(m_tabs.size())) {
        return;
    }
    const size_t index = static_cast<size_t>(m_nSelected);
    if (!m_tabs[index].closable) {
        return;
    }
    IChatPage* page = m_tabs[index].kind == CallsTabKind::kChat ? m_tabs[index].page : nullptr;
    // A closable tab without a chat page, such as a knowledge-base article, has nothing to end or
    // save and simply goes.
    if (page == nullptr) {
        RemoveTabAt(index);
        return;
    }
    if (page->Logic().HasLiveSession()) {
        if (!m_services.AskYesNo(kStillChattingQuestion)) {
            return;
        }
        page->Slots().EndChat(true);
        if (!IsListed(page)) {
            return;  // the chat's end took the page away already
        }
    }
    // The page goes with its tab, so that its chat can be taken up again; notes the agent has
    // not saved are offered first, and kept (with the page) when the agent wants them kept.
    if (page->Logic().IsAgentChat() && !page->OfferToSaveNotes()) {
        // A live chat has been ended by this point; what stays is its page and tab.
        return;
    }
    // DropPage looks the tab up again by page. The index taken at the top is not reused, since
    // ending the chat may have moved tabs.
    DropPage(page);
}

// --- Pages.

IChatPage* CCallsViewLogic::NewChatPage(bool agentChat, const std::string& peer) {
    IChatPage* page = m_pages.NewPage(agentChat);
    if (page == nullptr) {
        return nullptr;
    }
    // Listed before its window exists, so that each later failure can be undone by DropPage, which
    // ignores pages that are not listed. Only agent chats get a peer entry, which is why
    // GetPeerName is empty for visitor chats.
    m_listChatViews.push_back(page);
    if (agentChat) {
        m_peers.emplace_back(page, peer);
    }
    return page;
}

// The check makes a second call for the same page do nothing, so DestroyLater is not called twice.
// That can happen when a page closes itself while its chat is being ended.
void CCallsViewLogic::DropPage(IChatPage* page) {
    if (!IsListed(page)) {
        return;
    }
    const int tab = FindTabIndex(page);
    if (tab >= 0) {
        RemoveTabAt(static_cast<size_t>(tab));
    }
    m_listChatViews.erase(std::find(m_listChatViews.begin(), m_listChatViews.end(), page));
    m_peers.erase(std::remove_if(m_peers.begin(), m_peers.end(),
                                 [page](const auto& entry) { return entry.first == page; }),
                  m_peers.end());
    m_services.ForgetQueuedPage(*page);
    page->DestroyLater();
}

void CCallsViewLogic::RemoveChatPage(IChatPage& page) {
    DropPage(&page);
}

// --- Accepting a visitor chat.

void CCallsViewLogic::AcceptCall(const std::string& chatKey, const AcceptOptions& options) {
    // Order matters throughout: an open page is reused first, then the visitor is checked, and
    // only then are the page, its window and its session made. The tab comes after all of these,
    // so a failed attempt leaves none behind.
    if (!m_services.HasMainWindow()) {
        return;
    }
    // Done before the checks, so the request is gone even if the accept is refused below.
    m_services.RemoveRequest(chatKey);
    // An ended chat whose page is still open counts too: its tab is selected and no new session is
    // made until that page has gone.
    if (IChatPage* existing = FindChatByKey(chatKey)) {
        const int tab = FindTabIndex(existing);
        if (tab >= 0) {
            m_tabsView.SelectTab(static_cast<size_t>(tab));
            OnTabSelected(tab);
        }
        return;
    }
    CVisitor* visitor = m_services.FindVisitorByChatId(chatKey);
    bool transferred = false;
    auto key = std::find(m_listTransferKeys.begin(), m_listTransferKeys.end(), chatKey);
    if (key != m_listTransferKeys.end()) {
        // The key is used up here, so a later accept of the same chat meets the ordinary checks
        // unless another transfer request arrives.
        m_listTransferKeys.erase(key);
        transferred = true;
    }
    // A transferred chat, or one whose visitor the list does not know, skips all of these checks.
    if (!transferred && visitor != nullptr) {
        if (visitor->IsChatting() && !options.join) {
            m_services.ShowMessageBox(kAlreadyAnsweredText, BoxIcon::kInformation);
            return;
        }
        if (!options.join && !IsAcceptableState(visitor->m_nState)) {
            return;
        }
        const std::string department = qm::ToUtf8(visitor->m_strDepartment);
        // The question comes last in the condition, so the agent is asked only when the visitor
        // named a department that is not the agent's and the options do not skip the check. A join
        // that was not transferred is asked as well.
        if (!options.skipDepartmentCheck && !department.empty() &&
            !m_services.IsOwnDepartment(department) &&
            !m_services.AskYesNo(kOtherDepartmentQuestion)) {
            return;
        }
    }
    IChatPage* page = NewChatPage(false, std::string());
    if (page == nullptr) {
        return;
    }
    CVisitorCallLogic& logic = page->Logic();
    std::string name;
    if (visitor != nullptr) {
        logic.SetVisitorKey(qm::ToUtf8(visitor->m_strKey));
        name = qm::ToUtf8(visitor->m_strDisplayName);
    }
    int callType = kCallAccepted;
    // Supervisor wins over transfer, and transfer over a plain conference. Without join both flags
    // are ignored and the call stays kCallAccepted.
    if (options.join) {
        logic.SetJoining(true);
        callType = options.supervisor ? kCallSupervisor
                   : options.transfer ? kCallTransfer
                                      : kCallConference;
        logic.SetCallType(callType);
    }
    logic.AddParticipant(chatKey);
    page->Slots().SetChatKey(chatKey);
    logic.SetChatterId(chatKey);
    // Comes after the key from the visitor list, so a key given by the caller replaces it. It is
    // also the only source when the list has no record.
    if (options.visitorKey) {
        logic.SetVisitorKey(*options.visitorKey);
    }
    if (!page->CreatePageWindow()) {
        DropPage(page);
        return;
    }
    if (callType == kCallSupervisor) {
        page->Slots().AddSystemMessage(kSupervisorJoinText);
    } else if (transferred && options.transferringAgent) {
        const std::string from = m_services.GetDisplayNameForUid(*options.transferringAgent);
        page->Slots().AddSystemMessage(from.empty() ? std::string("Transferred")
                                                    : "Transferred from " + from);
    }
    if (!options.firstMessage.empty()) {
        page->Slots().AddMessage(m_services.GetOwnDisplayName(), options.firstMessage);
    }
    const std::string digest = qm::SaltedMd5Hex("127.0.0.1" + m_services.GetAgentId());
    const std::string address = m_services.GetServerAddress();
    // An empty address means the console is signed out, so there is no port to use and the page
    // goes before it gets a tab.
    if (address.empty()) {
        DropPage(page);
        return;
    }
    const int port = PortOf(address);
    // The three join types enter a session with the digest, and no result is checked here. A plain
    // accept opens the session itself and can fail.
    if (callType == kCallSupervisor || callType == kCallConference || callType == kCallTransfer) {
        logic.JoinSession(digest, chatKey, port, "SID");
    } else if (!logic.ConnectSession(chatKey, port)) {
        // The page goes without a tab, so that the chat can be accepted again; the agent hears
        // why here, since the page's own line would never be seen.
        DropPage(page);
        m_services.ShowMessageBox(kConnectFailedText, BoxIcon::kInformation);
        return;
    }
    // Sent only after the session call above, and only when the chat's key was in the transfer
    // list. The agent may be unset, as when the request named none.
    if (transferred) {
        logic.SendTransferComplete(options.transferringAgent);
    }
    AddChatTab(*page, name.empty() ? std::string("Visitor") : name, kTabImageChat, true);
    m_services.SetWaitStart(chatKey);
}

void CCallsViewLogic::OnTransferRequest(const std::string& chatKey, const std::string& fromAgent,
                                        const std::string& visitorKey) {
    // Noted before AcceptCall, which looks for the key to recognise the transfer. A repeated
    // request does not list it twice.
    if (std::find(m_listTransferKeys.begin(), m_listTransferKeys.end(), chatKey) ==
        m_listTransferKeys.end()) {
        m_listTransferKeys.push_back(chatKey);
    }
    std::string text = "A call has been transferred";
    if (!fromAgent.empty()) {
        const std::string name = m_services.GetDisplayNameForUid(fromAgent);
        if (!name.empty()) {
            text += " from " + name;
        }
    }
    m_services.NotifyUser(NotifyKind::kTransfer, "Transfer Notification", text);
    // The chat is taken at once, without asking. Join and transfer together give kCallTransfer,
    // and the key listed above lets AcceptCall pass over the state and department checks.
    AcceptOptions options;
    options.join = true;
    options.transfer = true;
    options.visitorKey = visitorKey;
    if (!fromAgent.empty()) {
        options.transferringAgent = fromAgent;
    }
    AcceptCall(chatKey, options);
}

// --- One-to-one agent chats.

IChatPage* CCallsViewLogic::NewAgentChatPage(const std::string& peer, const std::string& chatKey) {
    // The page comes back with a window but no session and no tab. OpenAgentChat then queues it
    // for a session address, AcceptAgentChat joins the session of the ring, and both add the tab
    // themselves.
    IChatPage* page = NewChatPage(true, peer);
    if (page == nullptr) {
        return nullptr;
    }
    page->StartPictureThread(peer);
    page->Logic().AddParticipant(peer);
    page->Slots().SetChatKey(chatKey);
    page->Logic().SetChatterId(peer);
    if (!page->CreatePageWindow()) {
        DropPage(page);
        return nullptr;
    }
    return page;
}

void CCallsViewLogic::AddChatTab(IChatPage& page, const std::string& caption, int image,
                                 bool select) {
    CallsTabItem tab;
    tab.kind = CallsTabKind::kChat;
    tab.page = &page;
    tab.caption = caption;
    tab.image = image;
    AddTab(tab, select);
}

void CCallsViewLogic::OpenAgentChat(const std::string& peer, const std::string& chatKey) {
    IChatPage* page = NewAgentChatPage(peer, chatKey);
    if (page == nullptr) {
        return;
    }
    // Only puts the page in the queue; unlike ActivateAgentChat, this does not send the request
    // for an address.
    m_services.QueueForSessionAddress(*page);
    AddChatTab(*page, m_services.GetDisplayNameForUid(peer), kTabImageAgentChat, true);
}

void CCallsViewLogic::AcceptAgentChat(const std::string& peer, const std::string& chatKey,
                                      const RingDetails& ring) {
    IChatPage* page = NewAgentChatPage(peer, chatKey);
    if (page == nullptr) {
        return;
    }
    page->Logic().JoinSession(ring.digest, ring.sessionKey, ring.port, ring.mode);
    // Left unselected, so a ring does not take the agent away from the current tab. The flash
    // starts after the tab is added because SetTabImage does nothing for a page without one.
    AddChatTab(*page, m_services.GetDisplayNameForUid(peer), kTabImageAgentChat, false);
    page->Logic().StartTabFlash();
}

// Matches by peer, not chat key, and includes ended chats, so that ResumeAgentChat and
// ActivateAgentChat can start them again in the same page.
IChatPage* CCallsViewLogic::FindAgentChat(const std::string& peer) {
    for (IChatPage* page : m_listChatViews) {
        if (page->Logic().IsAgentChat() && GetPeerName(page) == peer) {
            return page;
        }
    }
    return nullptr;
}

void CCallsViewLogic::UnwrapEndedCaption(IChatPage& page) {
    const int tab = FindTabIndex(&page);
    if (tab < 0) {
        return;
    }
    const std::string& caption = m_tabs[static_cast<size_t>(tab)].caption;
    // "(Front Desk)" becomes "Front Desk"; a caption without both parentheses is left alone. The
    // size test also keeps front and back from being called on an empty text.
    if (caption.size() >= 2 && caption.front() == '(' && caption.back() == ')') {
        SetCaption(static_cast<size_t>(tab), caption.substr(1, caption.size() - 2));
    }
}

bool CCallsViewLogic::ResumeAgentChat(const std::string& peer, const std::string&,
                                      const RingDetails& ring) {
    IChatPage* page = FindAgentChat(peer);
    if (page == nullptr) {
        return false;
    }
    CVisitorCallLogic& logic = page->Logic();
    logic.StartTabFlash();
    // A chat still going is joined again only if the ring names another session; the same key
    // means the page is already set to it. An ended chat is first put back to its started state,
    // with caption and status line cleared, and then joins.
    if (!logic.IsChatEnded()) {
        if (ring.sessionKey != logic.GetSessionKey()) {
            logic.JoinSession(ring.digest, ring.sessionKey, ring.port, ring.mode);
        }
    } else {
        UnwrapEndedCaption(*page);
        logic.StartChat();
        page->Slots().SetStatusText(std::string());
        logic.JoinSession(ring.digest, ring.sessionKey, ring.port, ring.mode);
    }
    // The agent is notified in either case, even when no new session was joined.
    m_services.NotifyUser(NotifyKind::kIncomingChat, "Incoming Chat Request",
                          m_services.GetDisplayNameForUid(peer));
    return true;
}

bool CCallsViewLogic::ActivateAgentChat(const std::string& peer) {
    IChatPage* page = FindAgentChat(peer);
    if (page == nullptr) {
        return false;
    }
    const int tab = FindTabIndex(page);
    if (tab >= 0) {
        m_tabsView.SelectTab(static_cast<size_t>(tab));
        OnTabSelected(tab);
    }
    if (page->Logic().IsChatEnded()) {
        UnwrapEndedCaption(*page);
        page->Logic().StartChat();
        page->Slots().SetStatusText(std::string());
        // Queued before the request is sent, so the page is already waiting when the answer comes.
        m_services.QueueForSessionAddress(*page);
        m_services.RequestSessionAddress();
    }
    return true;
}

// --- Notices.

bool CCallsViewLogic::ShowTyping(const std::string& uid) {
    IChatPage* page = FindChatByKey(uid);
    if (page == nullptr) {
        return false;
    }
    std::string name = m_services.GetVisitorDisplayName(uid);
    // A name that is empty or reads like an IP address or host name is not shown; the line is then
    // "Visitor is typing".
    if (name.empty() || console::IsIpAddressText(name) || console::LooksLikeHostName(name)) {
        name = "Visitor";
    }
    page->Slots().SetStatusText(name + " is typing");
    return true;
}

void CCallsViewLogic::ShowVisitorHistory(const std::string& visitorKey) {
    for (IChatPage* page : m_listChatViews) {
        if (page->Logic().GetVisitorKey() == visitorKey) {
            page->LoadVisitorHistory();
            break;
        }
    }
    // Runs even when no chat page has the visitor, since the details tab has a history page of its
    // own.
    m_tabsView.RefreshDetailsHistory();
}

void CCallsViewLogic::OnVisitorChatEnded(const std::string& chatId) {
    if (chatId.empty()) {
        return;
    }
    // A page's end may take pages away; each is told only while it is still here.
    const std::vector<IChatPage*> pages = m_listChatViews;
    for (IChatPage* page : pages) {
        if (IsListed(page)) {
            page->Logic().RemoveParticipant(chatId);
        }
    }
}

// Ends only chats with a live session, which may be several for one key. The result is true even
// when nothing matched, so it does not tell whether a chat was ended.
bool CCallsViewLogic::EndChatsWithKey(const std::string& chatKey) {
    const std::vector<IChatPage*> pages = m_listChatViews;
    for (IChatPage* page : pages) {
        if (IsListed(page) && page->Slots().GetChatKey() == chatKey &&
            page->Logic().HasLiveSession()) {
            page->Slots().EndChat(true);
        }
    }
    return true;
}

void CCallsViewLogic::EndOpenChats() {
    // While the console reconnects by itself, open chats are left as they are.
    if (m_services.IsAutoReconnecting()) {
        return;
    }
    const std::vector<IChatPage*> pages = m_listChatViews;
    for (IChatPage* page : pages) {
        // No live session is required here, unlike in EndChatsWithKey; a page is passed over only
        // when it has no chat key or has already gone.
        if (IsListed(page) && !page->Slots().GetChatKey().empty()) {
            page->Slots().EndChat(true);
        }
    }
}

void CCallsViewLogic::ForwardChatText(const std::string& uid, const std::string& body) {
    if (IChatPage* page = FindChatByKey(uid)) {
        page->Logic().OnChatText(uid, body);
    }
}

void CCallsViewLogic::ForwardBye(const std::string& uid) {
    if (IChatPage* page = FindChatByKey(uid)) {
        page->Logic().OnBye(uid);
    }
}

// --- The agents' group chat's tab.

bool CCallsViewLogic::IsGroupChatSelected() const {
    const int tab = FindTab(CallsTabKind::kGroupChat);
    // Without the first test, a missing tab (-1) would count as selected whenever nothing is.
    return tab >= 0 && tab == m_nSelected;
}

void CCallsViewLogic::SetGroupChatUnread(bool unread) {
    const int tab = FindTab(CallsTabKind::kGroupChat);
    if (tab < 0) {
        return;
    }
    const std::string caption = m_tabs[static_cast<size_t>(tab)].caption;
    // The caption is tested first so that repeated calls never stack marks: "All Online Agents"
    // becomes "All Online Agents *" once, and goes back.
    if (unread && !EndsWith(caption, kUnread)) {
        SetCaption(static_cast<size_t>(tab), caption + kUnread);
    } else if (!unread && EndsWith(caption, kUnread)) {
        SetCaption(static_cast<size_t>(tab), caption.substr(0, caption.size() - 2));
    }
}

void CCallsViewLogic::SetGroupChatHighlight(bool highlighted) {
    const int tab = FindTab(CallsTabKind::kGroupChat);
    if (tab >= 0) {
        // Goes straight to the control. The image stored in m_tabs is not changed, so repeated
        // calls are passed on each time.
        m_tabsView.SetTabImage(static_cast<size_t>(tab),
                               highlighted ? kTabImageFlash : kTabImageChat);
    }
}

// --- Captions.

bool CCallsViewLogic::IsActive(const IChatPage& page) {
    return GetActiveCallView() == &page;
}

void CCallsViewLogic::NoteNewMessage(IChatPage& page) {
    const int tab = FindTabIndex(&page);
    if (tab < 0) {
        return;
    }
    const std::string caption = m_tabs[static_cast<size_t>(tab)].caption;
    // A message on the tab in front counts as read: an old mark is taken off and no flash starts.
    if (tab == m_nSelected) {
        if (EndsWith(caption, kUnread)) {
            SetCaption(static_cast<size_t>(tab), caption.substr(0, caption.size() - 2));
        }
        return;
    }
    // Asked for at each message on a tab in the background, while the mark is added only once.
    page.Logic().StartTabFlash();
    if (!EndsWith(caption, kUnread)) {
        SetCaption(static_cast<size_t>(tab), caption + kUnread);
    }
}

void CCallsViewLogic::SetChatEndedCaption(IChatPage& page) {
    const int tab = FindTabIndex(&page);
    if (tab < 0) {
        return;
    }
    std::string caption = m_tabs[static_cast<size_t>(tab)].caption;
    // The mark goes before the caption is wrapped, so "Visitor *" becomes "(Visitor)" and not
    // "(Visitor *)".
    if (EndsWith(caption, kUnread)) {
        caption.erase(caption.size() - 2);
    }
    if (EndsWith(caption, ")") || (!caption.empty() && caption.front() == '(')) {
        return;  // ended already; an unread mark stays then
    }
    SetCaption(static_cast<size_t>(tab), "(" + caption + ")");
}

void CCallsViewLogic::SetTabImage(IChatPage& page, int image) {
    const int tab = FindTabIndex(&page);
    // The stored image is compared first, so the control is told only when the picture really
    // changes.
    if (tab >= 0 && m_tabs[static_cast<size_t>(tab)].image != image) {
        m_tabs[static_cast<size_t>(tab)].image = image;
        m_tabsView.SetTabImage(static_cast<size_t>(tab), image);
    }
}

}  // namespace chat
