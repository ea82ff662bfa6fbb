#include "console/ui/ConsoleTestHooks.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "console/ui/BlockVisitorDlg.h"
#include "console/ui/ModalHost.h"
#include "console/ui/PropertyGridDlg.h"
#include "console/ui/PushWebPageDlg.h"
#include "console/ui/TestLog.h"
#include "console/ui/TransferDlg.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One line of the test's control pipe, on its way to the user-interface thread.
struct ControlLine {
    std::function<void(const std::string&)> handler;
    std::string line;
};

// Each line is a source of its own on the main context: a line that opens a modal dialog runs
// its loop inside this call, and the lines after it must still arrive there (the toolkit's
// queue of calls after waits for the one that is running).
gboolean RunControlLine(gpointer data) {
    const std::unique_ptr<ControlLine> line(static_cast<ControlLine*>(data));
    if (wxTheApp != nullptr) {
        line->handler(line->line);
    }
    return G_SOURCE_REMOVE;
}

std::string IconName(MessageBoxIcon icon) {
    switch (icon) {
        case MessageBoxIcon::kInformation:
            return "information";
        case MessageBoxIcon::kError:
            return "error";
        case MessageBoxIcon::kWarning:
            return "warning";
        case MessageBoxIcon::kQuestion:
            return "question";
        default:
            return "none";
    }
}

}  // namespace

// The main window's visible side, each call logged; message boxes answered without showing.
class CTestHooks::LoggingUi : public IConsoleUi {
public:
    LoggingUi(CTestHooks& hooks, IConsoleUi& window) : m_hooks(hooks), m_window(window) {}

    MessageBoxResult MessageBox(const std::string& text, const std::string&, MessageBoxIcon icon,
                                MessageBoxButtons buttons) override {
        m_hooks.Log("MessageBox " + text + " [" + IconName(icon) + "]");
        // A box the test holds open runs the event loop as a shown one does, until released.
        while (m_hooks.m_bHoldBoxes) {
            g_main_context_iteration(nullptr, TRUE);
        }
        return buttons == MessageBoxButtons::kYesNo ? MessageBoxResult::kYes
                                                    : MessageBoxResult::kOk;
    }
    void SetStatusText(const std::string& text) override {
        m_hooks.Log("StatusText " + text);
        m_window.SetStatusText(text);
    }
    void SetStatusButton(PictureId picture) override {
        m_hooks.Log("StatusButton " + std::to_string(static_cast<int>(picture)));
        m_window.SetStatusButton(picture);
    }
    void SetTrayIcon(PictureId icon) override {
        m_hooks.Log("TrayIcon " + std::to_string(static_cast<int>(icon)));
        m_window.SetTrayIcon(icon);
    }
    void ShowNotificationPopup(const std::string& text, const std::string& heading,
                               const std::string& caption) override {
        m_window.ShowNotificationPopup(text, heading, caption);
    }
    void FlashWindow() override { m_window.FlashWindow(); }
    void FlashTrayIcon() override {
        m_hooks.Log("FlashTrayIcon");
        m_window.FlashTrayIcon();
    }
    void RaiseWindow() override { m_window.RaiseWindow(); }
    std::optional<SignInEntries> RunSignInDialog() override { return m_window.RunSignInDialog(); }
    void RunHtmlDialog(const std::string& address, PictureId header) override {
        m_window.RunHtmlDialog(address, header);
    }
    void RunChangePasswordDialog(const PasswordSubmit& submit) override {
        m_window.RunChangePasswordDialog(submit);
    }
    void CloseForGood() override { m_window.CloseForGood(); }
    bool IsActive() override { return m_window.IsActive(); }

private:
    CTestHooks& m_hooks;
    IConsoleUi& m_window;
};

// Modal dialogs are answered at once: a desktop without a user closes none. A dialog the test
// asked to answer gets that answer through its own controls; any other is cancelled.
class CTestHooks::Answering : public IModalHost {
public:
    explicit Answering(CTestHooks& hooks) : m_hooks(hooks) {}

    int ShowModal(wxDialog& dialog) override {
        // A dialog the desktop draws itself has no title here: its class names it.
        std::string title = dialog.GetTitle().utf8_string();
        if (title.empty()) {
            title = "(" + wxString(dialog.GetClassInfo()->GetClassName()).utf8_string() + ")";
        }
        m_hooks.Log("Dialog " + title);
        for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
            if (std::optional<int> code = (*it)(dialog)) {
                m_answers.erase(it);
                return *code;
            }
        }
        return wxID_CANCEL;
    }

    // "transfer-to <name>": the next transfer dialog's Transfer with the agent's row selected
    // (logged with the rows it offered); cancelled when no row shows the name.
    void AnswerTransfer(const std::string& name) {
        m_answers.push_back([this, name](wxDialog& dialog) -> std::optional<int> {
            auto* transfer = dynamic_cast<CTransferDlg*>(&dialog);
            if (transfer == nullptr) {
                return std::nullopt;
            }
            wxListCtrl& list = transfer->List();
            std::string rows;
            long found = -1;
            for (long row = 0; row < list.GetItemCount(); ++row) {
                const std::string text = list.GetItemText(row).utf8_string();
                rows += (rows.empty() ? "" : ", ") + text;
                if (text == name) {
                    found = row;
                }
            }
            m_hooks.Log("Transfer dialog " + rows);
            if (found < 0) {
                return wxID_CANCEL;
            }
            list.SetItemState(found, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            transfer->OnOK();
            return transfer->GetReturnCode();
        });
    }
    // "push-page <address>": the next push dialog's "Open New Window" for the address.
    void AnswerPushPage(const std::string& address) {
        m_answers.push_back([address](wxDialog& dialog) -> std::optional<int> {
            auto* push = dynamic_cast<CPushWebPageDlg*>(&dialog);
            if (push == nullptr) {
                return std::nullopt;
            }
            push->Edit().SetValue(wxString::FromUTF8(address));
            push->OnOpenNewWindow();
            return push->GetReturnCode();
        });
    }

    // "save-as <path>": the next file dialog chooses the path.
    void AnswerSaveAs(const std::string& path) {
        m_answers.push_back([this, path](wxDialog& dialog) -> std::optional<int> {
            auto* chooser = dynamic_cast<wxFileDialog*>(&dialog);
            if (chooser == nullptr) {
                return std::nullopt;
            }
            m_hooks.Log("Save offered " + chooser->GetFilename().utf8_string());
            chooser->SetPath(wxString::FromUTF8(path));
            // The desktop's chooser takes the folder in as its loop runs, as it would while
            // shown; a path it never gives back is a cancel, not a save somewhere else.
            const guint tick = g_timeout_add(
                10, [](gpointer) { return G_SOURCE_CONTINUE; }, nullptr);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (chooser->GetPath().empty() && std::chrono::steady_clock::now() < until) {
                g_main_context_iteration(nullptr, TRUE);
            }
            g_source_remove(tick);
            const std::string chosen = chooser->GetPath().utf8_string();
            m_hooks.Log("Save as " + chosen);
            return chosen.empty() ? wxID_CANCEL : wxID_OK;
        });
    }

    // "block-with <label>": the next block dialog's button of that label, pressed.
    void AnswerBlock(const std::string& label) {
        m_answers.push_back([this, label](wxDialog& dialog) -> std::optional<int> {
            auto* block = dynamic_cast<CBlockVisitorDlg*>(&dialog);
            if (block == nullptr) {
                return std::nullopt;
            }
            for (wxWindow* child : block->GetChildren()) {
                auto* button = dynamic_cast<wxButton*>(child);
                if (button != nullptr && button->GetLabel().utf8_string() == label) {
                    m_hooks.Log("Block dialog " + label);
                    wxCommandEvent press(wxEVT_BUTTON, button->GetId());
                    press.SetEventObject(button);
                    button->GetEventHandler()->ProcessEvent(press);
                    return block->GetReturnCode();
                }
            }
            return wxID_CANCEL;
        });
    }

    // "settings-set <id> <text>": the next options dialog's row of that id takes the text, and
    // its OK is pressed.
    void AnswerSettings(int id, const std::string& text) {
        m_answers.push_back([this, id, text](wxDialog& dialog) -> std::optional<int> {
            auto* options = dynamic_cast<CPropertyGridDlg*>(&dialog);
            if (options == nullptr) {
                return std::nullopt;
            }
            wxPGProperty* item = options->FindItem(id);
            wxWindow* ok = options->FindWindow(wxID_OK);
            if (item == nullptr || ok == nullptr) {
                m_hooks.Log("Settings dialog has no row " + std::to_string(id));
                return wxID_CANCEL;
            }
            item->SetValueFromString(wxString::FromUTF8(text));
            m_hooks.Log("Settings dialog OK");
            wxCommandEvent press(wxEVT_BUTTON, wxID_OK);
            press.SetEventObject(ok);
            ok->GetEventHandler()->ProcessEvent(press);
            return options->GetReturnCode();
        });
    }

private:
    CTestHooks& m_hooks;
    std::vector<std::function<std::optional<int>(wxDialog&)>> m_answers;
};

// The desktop's programs are not started; the trace line of the request says what it was.
class CTestHooks::NoPrograms : public IProcessSpawner {
public:
    bool Spawn(const std::vector<std::string>&) override { return true; }
};

struct CTestHooks::Control {
    std::thread thread;
    std::atomic<bool> stopping{false};
    int fd = -1;
};

std::unique_ptr<CTestHooks> CTestHooks::FromEnvironment() {
    const std::string log = Environment("QM_TEST_LOG");
    if (log.empty() && Environment("QM_TEST_CONTROL").empty()) {
        return nullptr;
    }
    return std::unique_ptr<CTestHooks>(new CTestHooks(log));
}

CTestHooks::CTestHooks(std::string logPath)
    : m_logPath(std::move(logPath)),
      m_modal(std::make_unique<Answering>(*this)),
      m_programs(std::make_unique<NoPrograms>()),
      m_control(std::make_unique<Control>()) {
    if (!m_logPath.empty()) {
        SetTraceSink([this](const std::string& line) { Log(line); });
        SetModalHost(m_modal.get());
    }
}

CTestHooks::~CTestHooks() {
    StopControl();
    if (!m_logPath.empty()) {
        SetTraceSink(nullptr);
        SetModalHost(nullptr);
    }
}

void CTestHooks::Log(const std::string& line) {
    if (m_logPath.empty()) {
        return;
    }
    AppendTestLogLine(m_logPath, line);
}

IConsoleUi& CTestHooks::Decorate(IConsoleUi& window) {
    if (m_logPath.empty()) {
        return window;
    }
    m_ui = std::make_unique<LoggingUi>(*this, window);
    return *m_ui;
}

IProcessSpawner& CTestHooks::DesktopSpawner() {
    return m_logPath.empty() ? SystemProcessSpawner() : *m_programs;
}

void CTestHooks::StartControl(std::function<void(const std::string&)> handler) {
    const std::string path = Environment("QM_TEST_CONTROL");
    if (path.empty() || m_control->thread.joinable()) {
        return;
    }
    // Read and write, so that the pipe never reports its end while the test is between writes.
    m_control->fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_control->fd < 0) {
        return;
    }
    Control& control = *m_control;
    // The hooks' own commands first; the rest go to the handler.
    std::function<void(const std::string&)> run =
        [this, handler = std::move(handler)](const std::string& line) {
            if (!OnControl(line)) {
                handler(line);
            }
        };
    control.thread = std::thread([&control, handler = std::move(run)] {
        std::string pending;
        char buffer[4096];
        while (!control.stopping) {
            const ssize_t got = read(control.fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (wxTheApp != nullptr && !control.stopping) {
                    g_idle_add(RunControlLine, new ControlLine{handler, line});
                }
            }
        }
    });
}

bool CTestHooks::OnControl(const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "transfer-to") {
        m_modal->AnswerTransfer(rest);
    } else if (word == "push-page") {
        m_modal->AnswerPushPage(rest);
    } else if (word == "save-as") {
        m_modal->AnswerSaveAs(rest);
    } else if (word == "block-with") {
        m_modal->AnswerBlock(rest);
    } else if (word == "hold-boxes" || word == "release-boxes") {
        m_bHoldBoxes = word == "hold-boxes";
        Log(word == "hold-boxes" ? "Boxes held" : "Boxes released");
    } else if (word == "settings-set") {
        const size_t space = rest.find(' ');
        m_modal->AnswerSettings(std::atoi(rest.substr(0, space).c_str()),
                                space == std::string::npos ? "" : rest.substr(space + 1));
    } else {
        return false;
    }
    return true;
}

void CTestHooks::StopControl() {
    if (!m_control->thread.joinable()) {
        return;
    }
    m_control->stopping = true;
    // A newline of our own wakes the reader, which then sees the stop.
    const char wake = '\n';
    if (write(m_control->fd, &wake, 1) != 1) {
        // The reader ends with the process anyway.
    }
    m_control->thread.join();
    close(m_control->fd);
    m_control->fd = -1;
}

}  // namespace console::ui
