#pragma once
// What a visitor chat's view does once the agent accepts the chat (until the chat windows exist):
// a session connection to the server's agent port, signed in with the chat key, and the call
// answered on it as soon as the session is ready.
#include <string>

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "console/core/SwitchboardSocket.h"
#include "console/core/tests/RecordingWindow.h"

namespace consoletest {

class VisitorSession {
public:
    explicit VisitorSession(console::CHeadlessUiThread& ui) : view(ui) {}
    ~VisitorSession() { socket.reset(); }

    // True once the session is ready; the call's answer then follows on the user-interface
    // thread. base64Name: the agent's display name as the server sends it.
    bool Open(int port, const std::string& agentId, const std::string& chatKey,
              const std::string& base64Name, const std::string& visitorKey) {
        socket = CSwitchboardSocket::Create();
        socket->SetSessionMode(true);
        socket->SetOwnerWindow(view.Port());
        socket->SetMessageWindow(view.Port());
        // The listener waits while the view answers the call.
        view.OnMessage(console::WM_QM_READY, [=, this](console::Event&) {
            CProtocolMessage answer;
            answer.SetTarget("SVR");
            answer.SetHeader("Content-Type", "application/x-call-answer");
            answer.SetHeader("VisitorKey", visitorKey);
            answer.SetHeader("UID", agentId);
            answer.SetHeader("ChatterID", chatKey);
            answer.SetHeader("DisplayName", base64Name);
            socket->SendMessage(answer);
        });
        if (!socket->Connect("127.0.0.1", port, false)) {
            return false;
        }
        socket->SendCommand({"USR", agentId, chatKey, base64Name});
        return view.WaitFor("Ready");
    }

    RecordingWindow view;
    CSwitchboardSocket::Ptr socket;
};

// Adds the chat text of a visitor's poll reply (the pipe's VCCCTRL answer) to what was collected.
inline void AppendPolledText(const std::string& reply, std::u16string& collected) {
    std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(reply));
    if (tokens.size() >= 4) {
        collected += qm::Base64DecodeWide(tokens[3]);
    }
}

}  // namespace consoletest
