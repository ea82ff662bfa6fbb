#pragma once

// The desktop the console's logic reaches through its interfaces: the shell (the default
// program of an address, through xdg-open), sounds, the user's idle time, and the message
// boxes window.external shows.

#include <functional>
#include <memory>
#include <string>

#include "console/core/ConsoleUi.h"
#include "console/core/WorkspaceServices.h"
#include "console/pages/ExternalObject.h"

namespace qm {
class CSoundPlayer;
}

namespace console::ui {

class CDesktopServices : public IShell,
                         public ISoundPort,
                         public IIdleSource,
                         public pages::IExternalDesktop {
public:
    explicit CDesktopServices(IProcessSpawner& spawner);
    ~CDesktopServices() override;
    // Where message boxes go (the main window's); wx's own box until it is set.
    void SetMessageBox(std::function<void(const std::string&)> show) { m_show = std::move(show); }
    void SetSettingsDialog(std::function<void()> show) { m_settings = std::move(show); }

    void ShellOpen(const std::string& addressOrFile) override;
    bool SaveRichEditToFile(const std::string& path, const std::string& rtf) override;
    void PlayAsync(const std::string& file) override;
    // Until the sounds asked for have ended; false at the timeout.
    bool WaitUntilSoundsEnd(int timeoutMs);
    std::optional<uint64_t> IdleMs() override;
    void ShowMessage(const std::string& text) override;
    void ShowSettingsDialog() override;

private:
    IProcessSpawner& m_spawner;
    // Made at the first sound; QM_AUDIO_SINK, a GStreamer sink description, takes the place of
    // the desktop's audio output.
    std::unique_ptr<qm::CSoundPlayer> m_sound;
    // The X server's idle time, opened at the first question (the user-interface timer's).
    std::unique_ptr<IIdleSource> m_idle;
    std::function<void(const std::string&)> m_show;
    std::function<void()> m_settings;
};

}  // namespace console::ui
