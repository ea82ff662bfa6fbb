#pragma once

#include "console/core/SignInMachine.h"

class CQuillmereApp;

namespace console {

// The sign-in machine's steps in the console: the application's sign-in and sign-out, the main
// frame's connections, panes and presence, the settings and the window's dialogs and boxes.
class CSignInSteps : public ISignInSteps {
public:
    explicit CSignInSteps(CQuillmereApp& app) : m_app(app) {}

    bool HasSavedSignIn() override;
    void UseSavedSignIn() override;
    void SignOut(bool keep) override;
    CredentialsOutcome AskForCredentials() override;
    std::optional<SocketId> Connect() override;
    void OpenDialogue(SocketId socket) override;
    void HoldConnection(SocketId socket) override;
    void CompleteSignIn() override;
    void GiveUpConnecting() override;
    void RetireConnection(SocketId socket) override;
    void ShowSignedInElsewhere(SocketId socket) override;
    void SchedulePause(std::chrono::milliseconds pause, uint64_t ticket) override;
    void ScheduleDeadline(std::chrono::milliseconds after, uint64_t ticket) override;
    void AbandonConnection(SocketId socket) override;
    void ShowRefusal(const std::string& text) override;
    void PostSignInRequest() override;
    void UseServerAddress(const std::string& address) override;
    void CloseForGood() override;

private:
    // The server address of the settings: Switchboard ":" Port.
    std::string SettingsAddress();
    void MessageBox(const std::string& text, MessageBoxIcon icon);

    CQuillmereApp& m_app;
};

}  // namespace console
