/*
 * Carries the console's requests out on the desktop: opening addresses, playing sounds, measuring
 * idle time and showing dialogs. The sound player and the idle source are created on first use and
 * then kept. Message boxes and the settings dialog go through callbacks set from outside.
 */
#include "console/ui/DesktopServices.h"

#include <wx/msgdlg.h>

#include <cstdlib>

#include "common/Log.h"
#include "console/core/RichTextFile.h"
#include "console/idle/XssIdleSource.h"
#include "console/ui/ModalHost.h"
#include "console/ui/WindowTrace.h"
#include "platform/sound/SoundPlayer.h"

namespace console::ui {

CDesktopServices::CDesktopServices(IProcessSpawner& spawner) : m_spawner(spawner) {}
// Defined here because the header only declares qm::CSoundPlayer, and its unique_ptr needs the
// complete type to delete it.
CDesktopServices::~CDesktopServices() = default;

void CDesktopServices::ShellOpen(const std::string& addressOrFile) {
    Trace("ShellOpen " + addressOrFile);
    if (!m_spawner.Spawn({"xdg-open", addressOrFile})) {
        FILE_LOG(logINFO) << "xdg-open could not be started for " << addressOrFile;
    }
}

bool CDesktopServices::SaveRichEditToFile(const std::string& path, const std::string& rtf) {
    return console::SaveRichEditToFile(path, rtf);
}

void CDesktopServices::PlayAsync(const std::string& file) {
    Trace("Sound " + file);
    // The sink is read once, at the first sound; a later change of the variable has no effect.
    if (!m_sound) {
        const char* sink = std::getenv("QM_AUDIO_SINK");
        m_sound = std::make_unique<qm::CSoundPlayer>(sink != nullptr ? sink : "");
    }
    m_sound->Play(file);
}

bool CDesktopServices::WaitUntilSoundsEnd(int timeoutMs) {
    // Without a player no sound was ever asked for, so there is nothing to wait for.
    return !m_sound || m_sound->WaitUntilQuiet(timeoutMs);
}

std::optional<uint64_t> CDesktopServices::IdleMs() {
    // Where the display cannot tell (said once in the log), the user is never idle and the
    // status stays as it is.
    if (!m_idle) {
        m_idle = std::make_unique<CXssIdleSource>();
    }
    return m_idle->IdleMs();
}

void CDesktopServices::ShowMessage(const std::string& text) {
    if (m_show) {
        m_show(text);
        return;
    }
    Trace("MessageBox " + text);
    wxMessageDialog box(nullptr, wxString::FromUTF8(text), "Quillmere", wxOK);
    ModalHost().ShowModal(box);
}

void CDesktopServices::ShowSettingsDialog() {
    Trace("SettingsDialog");
    if (m_settings) {
        m_settings();
    }
}

}  // namespace console::ui
