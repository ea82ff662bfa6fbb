/*
 * Applies a chosen theme through the host and keeps the settings in step with what was really
 * applied. Both the frame's creation and a theme command go through ApplyTheme, which may end on
 * another theme than the one asked for, and then refresh the colours. The colour scheme is read at
 * construction and written back at destruction, so the settings object must outlive this one.
 */
#include "console/core/MainFrameThemes.h"

#include "console/core/Settings.h"

namespace console {

namespace theme {

const char kNoSkinFileText[] =
    "The skin file was not specified.  Select the 'Tools' menu then choose 'Options' to specify "
    "a .msstyles file.";

std::optional<ThemeEntry> FindTheme(int id) {
    for (const ThemeEntry& entry : kThemes) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

int PaintStyleForScheme(int scheme) {
    if (scheme == 0 || scheme == 3) {
        return 0;
    }
    return scheme == 1 ? 1 : 2;
}

CreateControl OnCreateControl(unsigned id) {
    if (id == 32914) {
        return {true, ControlKind::kSplitButtonPopup, ButtonStyle::kIconAndCaption};
    }
    if (id == 32860 || (id >= 32917 && id <= 32922)) {
        return {true, ControlKind::kButton, ButtonStyle::kIconAndCaption};
    }
    return {};
}

}  // namespace theme

CMainFrameThemes::CMainFrameThemes(CSettings& settings, IThemeHost& host, std::string programFolder)
    : m_settings(settings), m_host(host), m_programFolder(std::move(programFolder)) {
    m_nColourScheme = m_settings.GetInt("Theme", 2);
}

CMainFrameThemes::~CMainFrameThemes() {
    m_settings.SetInt("Theme", m_nColourScheme);
}

void CMainFrameThemes::OnFrameCreate() {
    m_nSkin = m_settings.GetSkin();
    ApplyTheme(m_nSkin);
    RefreshFrameColours(m_nColourScheme);
}

void CMainFrameThemes::OnTheme(int id) {
    m_host.RemoveStatusBarPanes();
    m_nSkin = id;
    ApplyTheme(id);
    RefreshFrameColours(m_nColourScheme);
    // Stores m_nSkin rather than id, because ApplyTheme may have changed it: choosing 203 without
    // a skin file stores 201, and a failed load of 199 stores 197.
    m_settings.SetSkin(m_nSkin);
}

int CMainFrameThemes::FallBackToDefault() {
    m_settings.SetSkin(theme::kBlueGlass);
    return m_settings.GetSkin();
}

void CMainFrameThemes::ApplyTheme(int id) {
    const bool titleBar = m_settings.GetSkinTitleBar() != 0;
    int skin = id;
    if (skin == theme::kCustom) {
        const std::string file = m_settings.GetSkinFile();
        if (file.empty()) {
            // At start the fallback is silent; the message is for a choice the agent made.
            if (m_bThemeApplied) {
                m_host.ShowMessage(theme::kNoSkinFileText);
            }
            skin = FallBackToDefault();
        } else {
            m_host.SkinFrame(titleBar);
            if (m_host.LoadSkin(file, "")) {
                m_nSkin = theme::kCustom;
                return;
            }
            // A custom file that fails to load gives no message; the default theme then goes
            // through the table lookup below like a normal choice.
            skin = FallBackToDefault();
        }
    }
    const std::optional<theme::ThemeEntry> entry = theme::FindTheme(skin);
    if (entry && *entry->file != '\0') {
        // The folder and the file name are joined as they are, so the program folder must end with
        // a separator. On failure the host already shows the system's look, so only the recorded
        // theme changes to None.
        if (!m_host.LoadSkin(m_programFolder + entry->file, entry->section)) {
            skin = theme::kNone;
        }
    } else {
        // None has an empty file name and comes here, as does an id that is not in the table.
        m_host.ResetSkin();
    }
    m_nSkin = skin;
    m_bThemeApplied = true;
    m_host.SkinFrame(titleBar);
}

void CMainFrameThemes::RefreshFrameColours(int scheme) {
    m_nColourScheme = scheme;
    m_host.SetColourScheme(scheme, theme::PaintStyleForScheme(scheme));
}

}  // namespace console
