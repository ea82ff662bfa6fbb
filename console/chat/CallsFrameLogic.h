#pragma once

// The calls frame without its window: the address box's list (the addresses navigated to last,
// the latest first, each once), what Enter and a chosen entry do, and the first showing of the
// browser pane, which makes the browser and opens the list's first address, or else the home
// page. Called on the user-interface thread; texts are UTF-8.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace chat {

// The calls frame's window as its logic drives it.
class ICallsFrameView {
public:
    virtual ~ICallsFrameView() = default;

    // The address box's list, top first, in place of the one it shows; the typed text stays.
    virtual void ShowEntries(const std::vector<std::string>& entries) = 0;
    // Brings the browser pane up (it may show already).
    virtual void ShowBrowserPane() = 0;
    // Makes the pane's browser; false when it could not be made.
    virtual bool CreateBrowser() = 0;
    // The browser opens the address (with the console's user agent).
    virtual void Navigate(const std::string& address) = 0;
};

class CCallsFrameLogic {
public:
    static constexpr size_t kMaxEntries = 3;

    // homePage: the address the browser opens first when the list is empty (read at that
    // moment); empty for none.
    CCallsFrameLogic(ICallsFrameView& view, std::function<std::string()> homePage);

    // The browser (once it exists) opens the address, which goes to the top of the list; an
    // empty address does nothing.
    void NavigateTo(const std::string& address);
    // Enter in the address box (its text) or an entry chosen from its list: the address is
    // navigated to, then the browser pane shows, even when the address was empty.
    void OnAddressEntered(const std::string& address);
    // The browser pane shows: the first time, the browser is made and opens the list's first
    // address or, for an empty list, the home page. False when the pane had its browser already.
    bool OnBrowserPaneShown();

    const std::vector<std::string>& Entries() const { return m_entries; }
    bool HasBrowser() const { return m_bBrowserCreated; }

private:
    ICallsFrameView& m_view;
    std::function<std::string()> m_homePage;
    std::vector<std::string> m_entries;
    bool m_bBrowserCreated = false;
};

}  // namespace chat
