// The agents' group chat pane in the open-chats view, over a recording host: what another
// agent's RTF may carry besides text and formats never reaches the transcript, its links open
// only for the schemes a browser may open safely, and the layout keeps the group page's room.
#include <gtest/gtest.h>
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "console/core/TextHelpers.h"
#include "console/ui/AgentsGroupChat.h"
#include "console/ui/RichTextBridge.h"
#include "console/ui/guitests/CallsViewFrame.h"

using console::ui::CAgentsGroupChat;

namespace {

class GroupChatPane : public guitest::CallsViewFrameTest {
protected:
    GroupChatPane() : CallsViewFrameTest("Group chat pane") {}
    void SetUp() override {
        CallsViewFrameTest::SetUp();
        ASSERT_NE(m_calls->GroupChat(), nullptr);
    }
    CAgentsGroupChat& Pane() { return *m_calls->GroupChat(); }

    // A line of Bob's as the agent connection hands it over.
    void Receive(const std::string& rtf) {
        console::Event event =
            console::msg::RtfMessage{"BOB@SITEA", console::Base64EncodeText(rtf)};
        Pane().GetPort()->Send(std::move(event));
    }

    // The addresses the transcript shows as links, with where each starts.
    std::vector<std::pair<std::string, long>> Links() {
        console::ui::CChatRTFCtrl& transcript = Pane().Transcript();
        const std::u32string text = console::ui::PositionText(transcript);
        std::vector<std::pair<std::string, long>> links;
        for (long at = 0; at < static_cast<long>(text.size()); ++at) {
            wxRichTextAttr attr;
            if (transcript.GetStyle(at, attr) && attr.HasURL() &&
                (links.empty() || links.back().first != attr.GetURL().utf8_string())) {
                links.emplace_back(attr.GetURL().utf8_string(), at);
            }
        }
        return links;
    }
};

TEST_F(GroupChatPane, AReceivedLineShowsItsTextAndFormatsAndNothingItEmbeds) {
    m_host.app.names["BOB@SITEA"] = "Bob";
    Receive(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil Arial;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;}\\f0\\fs20 Look \\b here\\b0  "
        "{\\pict\\pngblip\\picw10\\pich10 89504e47}"
        "{\\object\\objemb{\\*\\objclass Package}{\\*\\objdata 0105000002000000}}"
        "{\\field{\\*\\fldinst INCLUDEPICTURE \"http://127.0.0.1:1/x.png\" \\\\d}"
        "{\\fldrslt }}"
        "{\\field{\\*\\fldinst HYPERLINK \"file:///etc/passwd\"}{\\fldrslt \\cf1 site}}"
        " and http://a.example/x\\par}");
    const chat::RichDocument shown = Pane().Transcript().GetDocument();
    std::string text;
    bool boldHere = false;
    for (const chat::RichParagraph& paragraph : shown.paragraphs) {
        for (const chat::RichRun& run : paragraph.runs) {
            EXPECT_FALSE(run.IsPicture()) << "a picture got in";
            text += run.text;
            if (run.text == "here") {
                boldHere = run.format.bold;
            }
        }
        text += "\n";
    }
    EXPECT_NE(text.find("Bob"), std::string::npos) << text;
    EXPECT_NE(text.find("Look here site and http://a.example/x"), std::string::npos) << text;
    EXPECT_EQ(text.find("passwd"), std::string::npos) << text;
    EXPECT_EQ(text.find("x.png"), std::string::npos) << text;
    EXPECT_EQ(text.find("Package"), std::string::npos) << text;
    EXPECT_TRUE(boldHere);

    // The only link is the address written as text; a click on it asks the host, which opens
    // only web and mail addresses.
    const auto links = Links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].first, "http://a.example/x");
}

TEST_F(GroupChatPane, ALinkClickOpensOnlyWebAndMailAddresses) {
    m_host.app.names["BOB@SITEA"] = "Bob";
    Receive(
        "{\\rtf1\\ansi see file:///etc/passwd or telnet://h or http://a.example/x or "
        "mailto:a@b.example\\par}");
    const auto links = Links();
    ASSERT_EQ(links.size(), 4u);
    for (const auto& [address, start] : links) {
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        wxTextUrlEvent click(Pane().Transcript().GetId(), press, start, start + 1);
        click.SetEventObject(&Pane().Transcript());
        Pane().Transcript().GetEventHandler()->ProcessEvent(click);
    }
    EXPECT_TRUE(m_host.Has("Refused(file:///etc/passwd)"));
    EXPECT_TRUE(m_host.Has("Refused(telnet://h)"));
    EXPECT_TRUE(m_host.Has("Open(http://a.example/x)"));
    EXPECT_TRUE(m_host.Has("Open(mailto:a@b.example)"));
}

TEST_F(GroupChatPane, TheLayoutKeepsTheGroupPagesRoom) {
    struct Case {
        int width;
        int left;
    } cases[] = {{500, 250}, {900, 316}, {1200, 316}};
    for (const Case& c : cases) {
        Pane().LayoutControls(c.width, 400);
        EXPECT_EQ(Pane().GetLeftColumnWidth(), c.left) << c.width;
        EXPECT_EQ(Pane().Input().GetRect(), wxRect(24, 400 - 61, c.left - 3, 41)) << c.width;
    }
}

}  // namespace
