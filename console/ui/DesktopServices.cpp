#include "console/ui/DesktopServices.h"

#include <wx/msgdlg.h>

#include <fstream>

#include "common/Log.h"
#include "console/ui/ConsoleTestHooks.h"

namespace console::ui {

void CDesktopServices::ShellOpen(const std::string& addressOrFile) {
    TestLog("ShellOpen " + addressOrFile);
    if (TestLogEnabled()) {
        return;  // a test's desktop has no browser to start
    }
    if (!m_spawner.Spawn({"xdg-open", addressOrFile})) {
        FILE_LOG(logINFO) << "xdg-open could not be started for " << addressOrFile;
    }
}

bool CDesktopServices::SaveRichEditToFile(const std::string& path, const std::string& rtf) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out << rtf;
    return static_cast<bool>(out);
}

void CDesktopServices::PlayAsync(const std::string& file) {
    TestLog("Sound " + file);
}

std::optional<uint64_t> CDesktopServices::IdleMs() {
    // The desktop does not tell; the user is then never idle.
    return std::nullopt;
}

void CDesktopServices::ShowMessage(const std::string& text) {
    if (m_show) {
        m_show(text);
        return;
    }
    TestLog("MessageBox " + text);
    if (!TestLogEnabled()) {
        wxMessageBox(wxString::FromUTF8(text), "Quillmere", wxOK);
    }
}

void CDesktopServices::ShowSettingsDialog() {
    TestLog("SettingsDialog");
    if (m_settings) {
        m_settings();
    }
}

}  // namespace console::ui
