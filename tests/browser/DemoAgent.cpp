// The demo's agent, for trying the visitor's road by hand while there is no console at hand: signs
// in to the server, answers every chat the site rings it for, greets the visitor and answers each
// of the visitor's lines. It runs until it is stopped or the server closes the connection.
//
//   QM_AGENT_PASSWORD=PW quillmere-demo-agent --host localhost --port 5258
//       --trust server.pem --agent demo@DEMO [--name "Demo Agent"] [--digest-salt HEX]
// --digest-salt is the installation's DigestSalt, which the sign-in's answer is made with.
// The password comes from the environment so that other users cannot read it in the process list.
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/QMSecureConn.h"
#include "common/StringUtil.h"
#include "qmvc/PageText.h"
#include "tests/support/ScriptedAgent.h"

namespace {

using agenttest::Received;
using agenttest::ScriptedAgent;

// How long one look at a connection waits before the next one is looked at.
constexpr int kLookMs = 100;

struct Options {
    std::string host = "localhost";
    int port = 5258;
    std::string trust;
    std::string agentId;
    std::string password;
    std::string name = "Demo Agent";
    std::string salt;
};

bool ReadOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            options.port = std::atoi(value.c_str());
        } else if (name == "--trust") {
            options.trust = value;
        } else if (name == "--agent") {
            options.agentId = value;
        } else if (name == "--name") {
            options.name = value;
        } else if (name == "--digest-salt") {
            options.salt = value;
        } else {
            return false;
        }
    }
    const char* password = std::getenv("QM_AGENT_PASSWORD");
    options.password = password != nullptr ? password : "";
    return argc % 2 == 1 && !options.trust.empty() && !options.agentId.empty() &&
           options.port > 0 && (options.salt.empty() || qm::SetDigestSalt(options.salt));
}

// One chat the agent has answered.
struct Chat {
    std::string chatKey;
    std::unique_ptr<ScriptedAgent> session;
};

class DemoAgent {
public:
    explicit DemoAgent(Options options) : m_options(std::move(options)) {}

    bool SignIn() {
        if (!CQMSecureConn::SetTrustedCertificate(m_options.trust) ||
            !m_agent.Connect(m_options.port, m_options.host) ||
            !m_agent.SignInAndRegister(m_options.agentId, m_options.password)) {
            std::cerr << "demo agent: sign-in of " << m_options.agentId << " at " << m_options.host
                      << ":" << m_options.port << " failed\n";
            return false;
        }
        std::cerr << "demo agent: signed in as " << m_options.agentId << "\n";
        return true;
    }

    // Until the server closes the agent's connection.
    void Run() {
        while (!m_agent.Closed()) {
            Received item;
            if (m_agent.Next(item, kLookMs)) {
                Handle(item);
            }
            for (auto& [visitorKey, chat] : m_chats) {
                while (chat.session->Next(item, 1)) {
                    AnswerPing(*chat.session, item);
                }
            }
        }
        std::cerr << "demo agent: the server closed the connection\n";
    }

private:
    static void AnswerPing(ScriptedAgent& connection, const Received& item) {
        if (item.line == "PNG\r\n") {
            connection.SendTokens({"QNG"});
        }
    }

    void Handle(const Received& item) {
        AnswerPing(m_agent, item);
        if (!item.frame) {
            return;
        }
        CProtocolMessage message = item.Message();
        const std::string type = message.GetHeader("Content-Type");
        if (type == "application/x-qminvite") {
            Answer(message.GetHeader("SessionID"), message.GetHeader("UID"),
                   message.GetHeader("DisplayName"));
        } else if (type == "text/x-qmmsgbase64") {
            for (auto& [visitorKey, chat] : m_chats) {
                if (chat.chatKey == message.GetHeader("UID")) {
                    const std::string text = qm::ToUtf8(qm::Base64DecodeWide(message.GetBody()));
                    Say(visitorKey, chat, "You wrote: \"" + qmvc::HtmlEscape(text) + "\". Thanks!");
                }
            }
        } else if (type == "application/x-qmVistorChatEnded") {
            auto it = m_chats.find(message.GetHeader("Key"));
            if (it != m_chats.end()) {
                it->second.session->SendTokens({"OUT", "DISCONNECT"});
                m_chats.erase(it);
                std::cerr << "demo agent: a chat ended\n";
            }
        }
    }

    void Answer(const std::string& visitorKey, const std::string& chatKey,
                const std::string& visitorName) {
        std::string error;
        Chat chat{chatKey,
                  agenttest::AnswerRing(m_agent, m_options.agentId, qm::FromUtf8(m_options.name),
                                        visitorKey, chatKey, error)};
        if (!chat.session) {
            std::cerr << "demo agent: could not answer a chat: " << error << "\n";
            return;
        }
        std::cerr << "demo agent: answered a chat with " << visitorName << "\n";
        Say(visitorKey, chat, "Hello, I am the demo agent. Write me anything and I will answer.");
        m_chats[visitorKey] = std::move(chat);
    }

    // A line of the transcript, in the form the console gives its agents' lines.
    void Say(const std::string& visitorKey, Chat& chat, const std::string& text) {
        const std::string html = "<font class='Agent'>" + qmvc::HtmlEscape(m_options.name) +
                                 ": </font><font class='AgentMsg'>" + text + "</font><BR>";
        chat.session->SendMessage(
            "SVR", agenttest::MakeMessage("text/html64",
                                          {{"VisitorKey", visitorKey}, {"ChatterID", chat.chatKey}},
                                          qm::Base64EncodeWide(qm::FromUtf8(html))));
    }

    Options m_options;
    ScriptedAgent m_agent;
    std::map<std::string, Chat> m_chats;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        std::cerr << "usage: quillmere-demo-agent --host HOST --port PORT --trust CERT.pem "
                     "--agent USER@SITE [--name NAME] [--digest-salt HEX], with QM_AGENT_PASSWORD "
                     "set\n";
        return 2;
    }
    DemoAgent agent(std::move(options));
    if (!agent.SignIn()) {
        return 1;
    }
    agent.Run();
    return 0;
}
