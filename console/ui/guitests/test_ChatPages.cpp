// The chat pages on a real display, over the chat logic with scripted sessions: a chat page in
// the open-chats view (its layout, the two-step close, a line sent and shown, notes kept when
// the agent wants them kept, a picture download that never answers) and its screenshot.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/chat/Rtf.h"
#include "console/chat/tests/ChatFakes.h"
#include "console/core/ShellHelpers.h"
#include "console/core/TextHelpers.h"
#include "console/ui/CallsView.h"
#include "console/ui/PictureFetch.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/FrameFixture.h"
#include "console/wxport/WxUiThread.h"

namespace {

using namespace console::ui;
using chatpagetest::FakeCallsServices;
using chatpagetest::FakeHost;
using guitest::RunUntil;

const std::string kChatKey = "~u1@SITEA";

// A gateway that takes connections (the kernel completes them) and never answers a request.
class SilentServer {
public:
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(m_fd, 16) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentServer() {
        for (int fd : m_accepted) {
            close(fd);
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    int Port() const { return m_port; }
    // Takes the next connection, waiting at most the time; false when none came.
    bool Accept(int milliseconds = 10000) {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) != 1) {
            return false;
        }
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        m_accepted.push_back(fd);
        return true;
    }

private:
    int m_fd = -1;
    std::vector<int> m_accepted;
    int m_port = 0;
};

class ChatPages : public guitest::FrameTest {
protected:
    ChatPages() : FrameTest("Chat pages") {}
    void TearDown() override {
        m_calls = nullptr;
        FrameTest::TearDown();
    }

    CCallsView& Calls() {
        if (m_calls == nullptr) {
            m_calls = chatpagetest::PlaceCallsView(m_frame, m_services, m_host, m_ui);
        }
        return *m_calls;
    }
    CVisitorCallView* Accepted() {
        m_zoe.m_strKey = u"K1";
        m_zoe.m_strDisplayName = u"Zoe";
        m_zoe.m_nState = 8;
        m_services.visitors[kChatKey] = &m_zoe;
        Calls().Logic().AcceptCall(kChatKey, {});
        auto* page = dynamic_cast<CVisitorCallView*>(Calls().Logic().GetActiveCallView());
        if (page != nullptr) {
            page->Logic().OnSessionSignedIn();
            RunUntil([&] { return page->IsShownOnScreen(); });
        }
        return page;
    }

    console::CWxUiThread m_ui;
    FakeCallsServices m_services;
    FakeHost m_host;
    CCallsView* m_calls = nullptr;
    chat::CVisitor m_zoe;
};

TEST_F(ChatPages, APagesLayoutAndItsTwoCloses) {
    CVisitorCallView* page = Accepted();
    ASSERT_NE(page, nullptr);
    page->SetSize(900, 460);
    page->LayoutPage(900, 460);
    EXPECT_EQ(page->GetChatWidth(), 315);
    EXPECT_EQ(page->Transcript().GetRect(), wxRect(24, 1, 314, 460 - 89));
    EXPECT_EQ(page->Input().GetRect(), wxRect(24, 460 - 61, 312, 41));
    EXPECT_EQ(page->SendButton().GetRect(), wxRect(315 + 29, 460 - 59, 61, 37));
    EXPECT_EQ(page->InfoTabs().GetRect(), wxRect(315 + 92, 0, 900 - 315 - 92, 460 - 54));
    EXPECT_EQ(page->ActionButton().GetRect(), wxRect(315 + 102, 460 - 44, 80, 32));
    EXPECT_EQ(page->CloseButton().GetRect(), wxRect(315 + 190, 460 - 44, 67, 32));
    EXPECT_EQ(page->InfoTabs().GetPageCount(), 4u);
    // Narrower than 565: the chat column is what leaves the pages 250.
    page->LayoutPage(500, 460);
    EXPECT_EQ(page->GetChatWidth(), 250);

    // End Call: the page stays as a finished transcript; Close then takes it away.
    page->OnCloseCommand();
    EXPECT_EQ(page->CloseButton().GetLabel(), "Close");
    EXPECT_FALSE(page->SendButton().IsEnabled());
    EXPECT_FALSE(page->ActionButton().IsEnabled());
    EXPECT_EQ(Calls().Tabs().GetPageText(3), "(Zoe)");
    EXPECT_EQ(m_host.sessions.Last().sent.back(), "OUT DISCONNECT\r\n");
    bool gone = false;
    page->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        event.Skip();
        gone = event.GetEventObject() == page;
    });
    page->OnCloseCommand();
    EXPECT_EQ(Calls().Tabs().GetPageCount(), 3u);
    EXPECT_TRUE(RunUntil([&] { return gone; }));
}

TEST_F(ChatPages, TheFormatBarAndTheClockFitTheirPlaces) {
    CVisitorCallView* page = Accepted();
    ASSERT_NE(page, nullptr);
    page->SetSize(900, 460);
    page->LayoutPage(900, 460);
    // The input's face is listed and chosen, installed or not.
    EXPECT_EQ(page->FontList().GetStringSelection(), "Arial");
    // The clock's label and time end before the pages begin.
    page->ShowChatTime(" 00:01:07");
    const int pages = page->InfoTabs().GetRect().GetLeft();
    EXPECT_LT(page->ChatTimeLabelRect().GetRight(), pages) << page->ChatTimeLabelRect().width;
    EXPECT_LT(page->ChatTimeRect().GetRight(), pages) << page->ChatTimeRect().width;
}

TEST_F(ChatPages, AnAgentsLineGoesOutAndShowsInTheTranscript) {
    CVisitorCallView* page = Accepted();
    ASSERT_NE(page, nullptr);
    page->Input().WriteText("see http://a.com a<b");
    page->OnSend();
    EXPECT_EQ(page->Input().GetLastPosition(), 0);
    const std::vector<std::string> frames = m_host.sessions.Last().Frames();
    // The line goes as HTML for the visitor, then as RTF for agents (typing notices between).
    const auto sentAs = [&](const std::string& type) {
        return std::find_if(frames.begin(), frames.end(), [&](const std::string& frame) {
            return frame.find("Content-Type: " + type + "\r\n") != std::string::npos;
        });
    };
    const auto html = sentAs("text/html64");
    const auto rtf = sentAs("text/rtf64");
    ASSERT_NE(html, frames.end());
    ASSERT_NE(rtf, frames.end());
    EXPECT_LT(html, rtf);
    const std::string shown = page->Transcript().GetPlainText();
    EXPECT_NE(shown.find("Alice:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("see http://a.com a<b"), std::string::npos) << shown;
    // A visitor's line with an unsafe link: shown as a link, the host refuses to open it.
    page->Logic().OnChatText(kChatKey, console::Base64EncodeText("look javascript:alert(1)"));
    EXPECT_NE(page->Transcript().GetPlainText().find("javascript:alert(1)"), std::string::npos);
}

TEST_F(ChatPages, NotesTheAgentWantsKeptKeepThePage) {
    Calls().Logic().OpenAgentChat("BOB@SITEA", "~aKEY");
    auto* page = dynamic_cast<CVisitorCallView*>(Calls().Logic().GetActiveCallView());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->Notes(), nullptr);
    page->Notes()->WriteText("remember");
    EXPECT_TRUE(page->IsNotesModified());
    // Yes, but the save dialog was cancelled: the page and its notes stay.
    m_host.notesPath.reset();
    page->OnCloseCommand();
    EXPECT_TRUE(m_host.Has("Ask(Do you want to save your notes?)"));
    EXPECT_TRUE(page->IsNotesModified());
    EXPECT_EQ(Calls().Logic().ChatPages().size(), 1u);
    // A failed save says so and keeps them too; a save that works lets the page go.
    m_host.notesPath = "/nonexistent/notes.rtf";
    m_host.saves = false;
    page->OnCloseCommand();
    EXPECT_TRUE(m_host.Has("Box(An error occured while trying to save the file)"));
    EXPECT_EQ(Calls().Logic().ChatPages().size(), 1u);
    m_host.saves = true;
    page->OnCloseCommand();
    EXPECT_EQ(chat::RtfToPlainText(m_host.savedRtf), "remember");
    EXPECT_TRUE(Calls().Logic().ChatPages().empty());
}

TEST_F(ChatPages, ClosingATabDoesNotWaitForAPictureThatNeverComes) {
    SilentServer gateway;
    m_host.gateway = "http://127.0.0.1:" + std::to_string(gateway.Port()) + "/quillmere/";
    Calls().Logic().OpenAgentChat("BOB@SITEA", "~aKEY");
    auto* page = dynamic_cast<CVisitorCallView*>(Calls().Logic().GetActiveCallView());
    ASSERT_NE(page, nullptr);
    // The fetch hangs on the silent gateway; the page goes all the same.
    ASSERT_TRUE(gateway.Accept());
    bool gone = false;
    page->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        event.Skip();
        gone = event.GetEventObject() == page;
    });
    Calls().Logic().OnTabClose();
    ASSERT_TRUE(RunUntil([&] { return gone; }));
    // The page went while its download was still waiting for the gateway.
    EXPECT_TRUE(Calls().Logic().ChatPages().empty());
    std::shared_ptr<CPictureFetch> probe = CPictureFetch::Start(
        m_host.gateway + "?t=aiu&gid=SITEA&id=BOB%40SITEA", [](const wxImage&) {});
    ASSERT_TRUE(gateway.Accept());
    probe->Cancel();  // returns within its short wait though the gateway never answers
    EXPECT_FALSE(probe->IsDone());
}

TEST_F(ChatPages, ScreenshotOfAChatPage) {
    CVisitorCallView* page = Accepted();
    ASSERT_NE(page, nullptr);
    page->AddSystemMessage("Alice has joined the conversation");
    page->Logic().OnChatText(kChatKey, console::Base64EncodeText("Hello, is this shop open? :)"));
    page->Input().WriteText("Yes, see http://shop.example/hours");
    page->SetStatusText("Zoe is typing");
    page->ShowChatTime(" 00:01:07");
    // Painted once more after everything is placed.
    m_frame->Refresh();
    m_frame->Update();
    wxTheApp->Yield(true);
    const std::string path = guitest::OutputFolder() + "/chat-page-unit.png";
    EXPECT_TRUE(guitest::Screenshot(path)) << path;
}

}  // namespace
