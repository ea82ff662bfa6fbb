#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/secret/Secret.h"

namespace console {
class IMainFrame;
}

// The console's settings: the values of the key "Software\Quillmere\Quillmere\Settings" in the
// per-user store, each read where it is used (so a change counts at its next use) with its own
// default. Integers are 32-bit numbers, texts are texts; a value of the wrong type, or one that
// cannot be read, reads as its default. Setters ignore a failed write.
//
// The saved password is protected for the user (platform/secret) and stored as bytes; it never
// reaches the disk in the clear. A value that does not unprotect (another user's, a changed one)
// reads as empty.
class CSettings {
public:
    static constexpr char kSettingsKey[] = "Software\\Quillmere\\Quillmere\\Settings";

    // The per-user store and key file of this user.
    CSettings();
    CSettings(std::string storePath, std::string keyFile);

    platform::registry::Store& Store() { return *m_store; }

    // Where the application's site id comes from (for the reports address); none: empty.
    void SetSiteIdSource(std::function<std::string()> source) { m_siteId = std::move(source); }
    // The main window that re-applies the theme; none while there is no main window.
    void SetMainFrame(console::IMainFrame* frame) { m_pMainFrame = frame; }

    // --- Sign-in and server.
    std::string GetSwitchboard();
    void SetSwitchboard(const std::string& host);
    int GetPort();
    void SetPort(int port);
    // "host:port" of the server, as the first automatic sign-in uses it.
    std::string GetServerAddress();
    std::string GetAgentID();
    void SetAgentID(const std::string& user);
    std::string GetSiteID();
    void SetSiteID(const std::string& site);
    std::string GetPwd();
    void SetPwd(const std::string& password);
    int GetSavePwd();
    void SetSavePwd(int on);
    int GetAutoLogin();
    void SetAutoLogin(int on);
    // The certificate file that the server's certificate is verified against; empty: the
    // system's trusted certificates.
    std::string GetServerCAFile();
    void SetServerCAFile(const std::string& path);
    // The shared salt of the digests, 18 hexadecimal digits.
    std::string GetDigestSalt();
    void SetDigestSalt(const std::string& hex);
    // Makes the stored salt the process's salt of every digest (start-up calls it); false, and
    // the salt left as it was, when the stored text is not 18 hexadecimal digits.
    bool ApplyDigestSalt();
    // Where a new version is to be had (named by the "921" box); no built-in value.
    std::string GetDownloadPage();
    void SetDownloadPage(const std::string& address);
    // The product's web site and the account web site; no built-in values.
    std::string GetProductWebSite();
    void SetProductWebSite(const std::string& address);
    std::string GetAccountWebSite();
    void SetAccountWebSite(const std::string& address);

    // --- Web addresses.
    std::string GetGatewayBaseUrl();
    void SetSBMain(const std::string& address);
    std::string GetHomePageUrl();
    void SetBrowserDefault(const std::string& address);
    std::string GetAgentReportsUrl();
    std::string GetAgentGroupUrl();
    void SetAgentGrpURL(const std::string& address);

    // --- Presence.
    int GetAwayIdle();
    void SetAwayIdle(int on);
    int GetAwayIdleMin();
    void SetAwayIdleMin(int minutes);

    // --- Notifications: a new chat request, a new message, a new visitor.
    int GetShowNotifyWnd();
    void SetShowNotifyWnd(int on);
    int GetPopupWindowNewMsg();
    void SetPopupWindowNewMsg(int on);
    int GetPopupWindowVisitor();
    void SetPopupWindowVisitor(int on);
    int GetPlayNotifySound();
    void SetPlayNotifySound(int on);
    int GetPlaySoundNewMsg();
    void SetPlaySoundNewMsg(int on);
    int GetPlaySoundNewVisitor();
    void SetPlaySoundNewVisitor(int on);
    std::string GetSoundFile();
    void SetSoundFile(const std::string& path);
    std::string GetSoundFileNewMsg();
    void SetSoundFileNewMsg(const std::string& path);
    std::string GetSoundFileNewVisitor();
    void SetSoundFileNewVisitor(const std::string& path);
    int GetFlashWnd();
    void SetFlashWnd(int on);
    int GetFlashWndNewMsg();
    void SetFlashWndNewMsg(int on);
    int GetFlashWndVisitor();
    void SetFlashWndVisitor(int on);
    int GetFlashIcon();
    void SetFlashIcon(int on);
    int GetFlashTrayIconNewMsg();
    void SetFlashTrayIconNewMsg(int on);
    int GetFlashTrayIconVisitor();
    void SetFlashTrayIconVisitor(int on);
    int GetWndToTop();
    void SetWndToTop(int on);
    int GetWndToTopNewMsg();
    void SetWndToTopNewMsg(int on);
    int GetWndToTopVisitor();
    void SetWndToTopVisitor(int on);
    int GetNotifyWhenActive();
    void SetNotifyWhenActive(int on);
    int GetNotifyWhenActiveNewMsg();
    void SetNotifyWhenActiveNewMsg(int on);
    int GetNotifyWhenActiveVisitor();
    void SetNotifyWhenActiveVisitor(int on);

    // --- Chat.
    int GetTimeStamps();
    void SetTimeStamps(int on);
    // As stored ("%#I:%M:%S %p"); TranslateTimeFormat gives glibc's form.
    std::string GetTimeFormat();
    void SetTimeFormat(const std::string& format);
    int GetSendHTMLMode();
    void SetSendHTMLMode(int on);
    int GetVisitorTimeout();
    void SetVisitorTimeout(int seconds);

    // --- Spell checker.
    int GetCheckAsType();
    void SetCheckAsType(int on);
    int GetAlwaysSuggest();
    void SetAlwaysSuggest(int on);
    int GetSuggestFrmMain();
    void SetSuggestFrmMain(int on);
    int GetIgnoreNumbers();
    void SetIgnoreNumbers(int on);
    int GetIgnoreInternet();
    void SetIgnoreInternet(int on);
    int GetIgnoreUppercase();
    void SetIgnoreUppercase(int on);
    std::string GetDictionary();
    void SetDictionary(const std::string& path);
    std::string GetCustomDictionary();
    void SetCustomDictionary(const std::string& path);

    // --- Appearance and layout.
    int GetSkin();
    void SetSkin(int skin);
    std::string GetSkinFile();
    // Writes the value, then has the main window apply the current theme again.
    void SetSkinFile(const std::string& path);
    int GetSkinTitleBar();
    void SetSkinTitleBar(int on);
    // Read straight from the store (it works before anything else is set up); 0 when missing.
    int GetUseSystemColors();
    void SetUseSystemColors(int on);
    int GetShowOnTaskbar();
    void SetShowOnTaskbar(int on);
    int GetDontWarnMin();
    // Always writes 1.
    void SetDontWarnMin();
    int GetMainRowHeight();
    void SetMainRowHeight(int height);
    int GetVColHeight();
    void SetVColHeight(int height);
    int GetMailWidth();
    void SetMailWidth(int width);

    // Start with the desktop session: the desktop's autostart entry
    // ($XDG_CONFIG_HOME/autostart/Quillmere.desktop) in place of the Run value.
    bool GetStartWithWindows();
    void SetStartWithWindows(bool on);
    static std::string AutostartFile();

    // Generic access for the values that other parts keep in the same key (column widths,
    // panes' sizes).
    int GetInt(const std::string& name, int defaultValue);
    void SetInt(const std::string& name, int value);
    std::string GetText(const std::string& name, const std::string& defaultValue);
    void SetText(const std::string& name, const std::string& value);

private:
    std::unique_ptr<platform::registry::Store> m_store;
    platform::secret::Protector m_protector;
    std::function<std::string()> m_siteId;
    console::IMainFrame* m_pMainFrame = nullptr;
};
