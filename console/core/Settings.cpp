/*
 * Reads and writes the console's settings in one key of a per-user store, going to the store at
 * every read instead of keeping copies. Plain numbers and texts pass through GetInt, SetInt,
 * GetText and SetText, and two macros produce their accessor pairs. The password is the exception:
 * it is sealed by the protector before it is stored as bytes. The web addresses are put together
 * from a stored override or, failing that, from the server's host name. Starting with the desktop
 * is not a stored value but the presence of an autostart entry.
 */
#include "console/core/Settings.h"

#include <filesystem>
#include <fstream>

#include "common/MD5.h"
#include "common/StringUtil.h"
#include "console/core/MainFrameServices.h"
#include "console/core/ShellHelpers.h"
#include "console/core/TextHelpers.h"

CSettings::CSettings()
    : CSettings(platform::registry::Store::DefaultPath(),
                platform::secret::Protector::DefaultKeyPath()) {}

CSettings::CSettings(std::string storePath, std::string keyFile)
    : m_store(std::make_unique<platform::registry::Store>(std::move(storePath))),
      m_protector(std::move(keyFile)) {}

int CSettings::GetInt(const std::string& name, int defaultValue) {
    // Only a value the store does not return gives the default; a stored 0 is a value like any
    // other.
    std::optional<uint32_t> value = m_store->GetNumber(kSettingsKey, name);
    return value ? static_cast<int>(*value) : defaultValue;
}

void CSettings::SetInt(const std::string& name, int value) {
    // The store holds unsigned numbers, so -1 goes in as 4294967295 and the cast in GetInt turns
    // it back into -1.
    m_store->SetNumber(kSettingsKey, name, static_cast<uint32_t>(value));
}

std::string CSettings::GetText(const std::string& name, const std::string& defaultValue) {
    std::optional<std::string> value = m_store->GetText(kSettingsKey, name);
    // An empty text that the store returns is passed on as it is and does not fall back to the
    // default.
    return value ? *value : defaultValue;
}

void CSettings::SetText(const std::string& name, const std::string& value) {
    m_store->SetText(kSettingsKey, name, value);
}

// One getter with its default and one setter per value; the value's name is the accessor's.
#define QM_INT_SETTING(Name, Default)      \
    int CSettings::Get##Name() {           \
        return GetInt(#Name, Default);     \
    }                                      \
    void CSettings::Set##Name(int value) { \
        SetInt(#Name, value);              \
    }
// The name is pasted into the accessors and also used as the value's name in the store, so
// renaming an accessor loses what users have saved under the old name.
#define QM_TEXT_SETTING(Name, Default)                \
    std::string CSettings::Get##Name() {              \
        return GetText(#Name, Default);               \
    }                                                 \
    void CSettings::Set##Name(const std::string& v) { \
        SetText(#Name, v);                            \
    }

// The default is pasted into the getter's body and evaluated at each call, even when a value is
// stored. The sound files' defaults therefore ask for the program folder when they are read, not
// while the program loads.
QM_TEXT_SETTING(Switchboard, "")
QM_INT_SETTING(Port, 5258)
QM_TEXT_SETTING(AgentID, "")
QM_TEXT_SETTING(SiteID, "")
QM_INT_SETTING(SavePwd, 0)
QM_INT_SETTING(AutoLogin, 0)
QM_TEXT_SETTING(ServerCAFile, "")
QM_TEXT_SETTING(DigestSalt, qm::DefaultDigestSaltHex())
QM_TEXT_SETTING(DownloadPage, "")
QM_TEXT_SETTING(ProductWebSite, "")
QM_TEXT_SETTING(AccountWebSite, "")

QM_INT_SETTING(AwayIdle, 1)
QM_INT_SETTING(AwayIdleMin, 10)

QM_INT_SETTING(ShowNotifyWnd, 1)
QM_INT_SETTING(PopupWindowNewMsg, 1)
QM_INT_SETTING(PopupWindowVisitor, 0)
QM_INT_SETTING(PlayNotifySound, 1)
QM_INT_SETTING(PlaySoundNewMsg, 1)
QM_INT_SETTING(PlaySoundNewVisitor, 1)
QM_TEXT_SETTING(SoundFile, console::GetProgramFolder() + "newcall.wav")
QM_TEXT_SETTING(SoundFileNewMsg, console::GetProgramFolder() + "newmsg.wav")
QM_TEXT_SETTING(SoundFileNewVisitor, console::GetProgramFolder() + "newvisitor.wav")
QM_INT_SETTING(FlashWnd, 0)
QM_INT_SETTING(FlashWndNewMsg, 0)
QM_INT_SETTING(FlashWndVisitor, 0)
QM_INT_SETTING(FlashIcon, 1)
QM_INT_SETTING(FlashTrayIconNewMsg, 0)
QM_INT_SETTING(FlashTrayIconVisitor, 0)
QM_INT_SETTING(WndToTop, 1)
QM_INT_SETTING(WndToTopNewMsg, 0)
QM_INT_SETTING(WndToTopVisitor, 0)
QM_INT_SETTING(NotifyWhenActive, 1)
QM_INT_SETTING(NotifyWhenActiveNewMsg, 0)
QM_INT_SETTING(NotifyWhenActiveVisitor, 0)

QM_INT_SETTING(TimeStamps, 0)
QM_TEXT_SETTING(TimeFormat, "%#I:%M:%S %p")
QM_INT_SETTING(SendHTMLMode, 0)
QM_INT_SETTING(VisitorTimeout, 45)

QM_INT_SETTING(CheckAsType, 1)
QM_INT_SETTING(AlwaysSuggest, 1)
QM_INT_SETTING(SuggestFrmMain, 0)
QM_INT_SETTING(IgnoreNumbers, 1)
QM_INT_SETTING(IgnoreInternet, 1)
QM_INT_SETTING(IgnoreUppercase, 1)
QM_TEXT_SETTING(Dictionary, "")
QM_TEXT_SETTING(CustomDictionary, "")

QM_INT_SETTING(Skin, 201)
QM_INT_SETTING(ShowOnTaskbar, 0)
QM_INT_SETTING(MainRowHeight, 150)
QM_INT_SETTING(VColHeight, 0)
QM_INT_SETTING(MailWidth, 350)

#undef QM_INT_SETTING
#undef QM_TEXT_SETTING

bool CSettings::ApplyDigestSalt() {
    // GetAgentReportsUrl uses a salted digest, so this has to run before it for the stored salt to
    // count there.
    return qm::SetDigestSalt(GetDigestSalt());
}

std::string CSettings::GetServerAddress() {
    // With nothing stored this gives ":5258": the host has no default, the port has one.
    return GetSwitchboard() + ":" + std::to_string(GetPort());
}

std::string CSettings::GetPwd() {
    std::optional<std::string> sealed = m_store->GetBinary(kSettingsKey, "pwd");
    // Zero bytes are what SetPwd writes for an empty password. They are no sealed text, so they
    // are not given to the protector.
    if (!sealed || sealed->empty()) {
        return std::string();
    }
    std::optional<std::string> password = m_protector.Unprotect(*sealed);
    return password ? *password : std::string();
}

void CSettings::SetPwd(const std::string& password) {
    if (password.empty()) {
        m_store->SetBinary(kSettingsKey, "pwd", std::string());
        return;
    }
    // Without a usable key nothing is stored: never the password in the clear.
    if (std::optional<std::string> sealed = m_protector.Protect(password)) {
        m_store->SetBinary(kSettingsKey, "pwd", *sealed);
    } else {
        // The earlier value has to go too, or GetPwd would go on returning the old password after
        // the user had entered a new one.
        m_store->DeleteValue(kSettingsKey, "pwd");
    }
}

std::string CSettings::GetGatewayBaseUrl() {
    // A stored SBMain is the complete address: it gets no scheme and no path, and the host setting
    // is not looked at.
    if (std::optional<std::string> main = m_store->GetText(kSettingsKey, "SBMain")) {
        return *main;
    }
    std::string host = qm::ToLower(GetSwitchboard());
    if (host.compare(0, 4, "http") != 0) {
        host = "http://" + host;
    }
    return host + "/quillmere/";
}

void CSettings::SetSBMain(const std::string& address) {
    SetText("SBMain", address);
}

std::string CSettings::GetHomePageUrl() {
    if (std::optional<std::string> home = m_store->GetText(kSettingsKey, "BrowserDefault")) {
        return *home;
    }
    // The query follows the base address directly, so the built base ends in a slash.
    return GetGatewayBaseUrl() + "?t=rd&rq=home";
}

void CSettings::SetBrowserDefault(const std::string& address) {
    SetText("BrowserDefault", address);
}

std::string CSettings::GetAgentReportsUrl() {
    // The id comes from the source given to SetSiteIdSource, not from the SiteID setting. Until a
    // source is set and returns an id there is no reports address, and the result is empty.
    const std::string site = m_siteId ? m_siteId() : std::string();
    if (site.empty()) {
        return std::string();
    }
    // The site id goes in as it stands, without URL encoding.
    return GetGatewayBaseUrl() + "?t=arpts" + "&gid=" + site + "&h=" + qm::SaltedMd5Hex(site);
}

std::string CSettings::GetAgentGroupUrl() {
    std::optional<std::string> group = m_store->GetText(kSettingsKey, "AgentGrpURL");
    // Unlike the home page, an empty stored address counts as missing here.
    return group && !group->empty() ? *group : GetAgentReportsUrl();
}

void CSettings::SetAgentGrpURL(const std::string& address) {
    SetText("AgentGrpURL", address);
}

std::string CSettings::GetSkinFile() {
    return GetText("SkinFile", "");
}

void CSettings::SetSkinFile(const std::string& path) {
    SetText("SkinFile", path);
    // The skin number has not changed, but sending it again is what makes an open main window take
    // up the new file. Without a main window the value is only stored.
    if (m_pMainFrame != nullptr) {
        m_pMainFrame->ApplyTheme(GetSkin());
    }
}

int CSettings::GetSkinTitleBar() {
    return GetInt("SkinTitleBar", 1);
}

void CSettings::SetSkinTitleBar(int on) {
    SetInt("SkinTitleBar", on);
    if (m_pMainFrame != nullptr) {
        m_pMainFrame->ApplyTheme(GetSkin());
    }
}

int CSettings::GetUseSystemColors() {
    // A store of its own on the same file: this works before the application is set up.
    platform::registry::Store store(m_store->Path());
    std::optional<uint32_t> value = store.GetNumber(kSettingsKey, "UseSystemColors");
    return value ? static_cast<int>(*value) : 0;
}

void CSettings::SetUseSystemColors(int on) {
    SetInt("UseSystemColors", on);
}

int CSettings::GetDontWarnMin() {
    return GetInt("DontWarnMin", 0);
}

void CSettings::SetDontWarnMin() {
    SetInt("DontWarnMin", 1);
}

std::string CSettings::AutostartFile() {
    return console::AutostartEntryPath();
}

bool CSettings::GetStartWithWindows() {
    return console::IsRunAtStartup();
}

void CSettings::SetStartWithWindows(bool on) {
    if (on) {
        // The program's name is joined on without a separator, so the folder has to end in one. A
        // failed write is not reported here; GetStartWithWindows tells whether the entry exists.
        console::SetRunAtStartup(console::GetProgramFolder() + "Quillmere");
    } else {
        console::ClearRunAtStartup();
    }
}
