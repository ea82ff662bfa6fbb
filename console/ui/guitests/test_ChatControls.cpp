// The chat's rich-edit controls and dialogs on a real display: the input's formats as RTF out
// and in, the transcript's line forms with their links and emoticon pictures, Enter and the text
// limit; the transfer, push-page and invitation dialogs.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "console/chat/Rtf.h"
#include "console/chat/TranscriptLines.h"
#include "console/core/ShellHelpers.h"
#include "console/ui/ChatRTFCtrl.h"
#include "console/ui/EngageDlg.h"
#include "console/ui/InputRichEditCtrl.h"
#include "console/ui/PushWebPageDlg.h"
#include "console/ui/RichTextBridge.h"
#include "console/ui/TransferDlg.h"
#include "console/ui/guitests/FrameFixture.h"

namespace {

using namespace console::ui;
using guitest::RunUntil;

class ChatControls : public guitest::FrameTest {
protected:
    ChatControls() : FrameTest("Chat controls") {}

    // The control fills the frame.
    template <typename Control>
    Control* Place(Control* control) {
        m_frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        m_frame->GetSizer()->Add(control, 1, wxEXPAND);
        m_frame->Layout();
        return control;
    }
};

TEST_F(ChatControls, TheInputsFormatsBecomeItsRtfAndComeBack) {
    auto* input = Place(new CInputRichEditCtrl(m_frame, 106, {}));
    wxRichTextAttr typing;
    typing.SetFontFaceName("Arial");
    typing.SetFontPointSize(10);
    input->SetBasicStyle(typing);
    input->WriteText("plain bold");
    // Bold flipped twice on the same words gives back what was there.
    input->SetSelection(6, 10);
    input->ToggleBold();
    EXPECT_TRUE(input->IsBold());
    input->ToggleBold();
    EXPECT_FALSE(input->IsBold());
    // A mixed selection becomes all bold.
    input->SetSelection(6, 10);
    input->ToggleBold();
    input->SetSelection(0, 10);
    EXPECT_FALSE(input->IsBold());
    input->ToggleBold();
    EXPECT_TRUE(input->IsBold());
    input->SetSelection(6, 10);
    input->SetSelectionColor(wxColour(255, 0, 0));
    const std::string rtf = input->GetRtf();
    EXPECT_NE(rtf.find("\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\b "), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\red255\\green0\\blue0;"), std::string::npos) << rtf;
    EXPECT_EQ(chat::RtfToPlainText(rtf), "plain bold");
    // What the input wrote, read back into another control, is the same document.
    auto* other = new CAutoRichEditCtrl(m_frame, wxID_ANY, 0);
    other->InsertRtf(rtf);
    EXPECT_EQ(other->GetDocument(), input->GetDocument());
    EXPECT_EQ(other->GetRtf(), rtf);
}

TEST_F(ChatControls, TheTranscriptsLinesLinksAndPictures) {
    CChatRTFCtrl* transcript = Place(new CChatRTFCtrl(m_frame, wxID_ANY));
    std::vector<std::string> opened;
    transcript->SetLinkHandler([&](const std::string& url) { opened.push_back(url); });
    transcript->AddSystemText("Alice has joined the conversation");
    transcript->AddMessage("Zoe", "see file:///etc/passwd and http://a.com. :)", true, "");
    transcript->AddRtfMessage(
        "10:00:00", "Bob", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 \\b hi\\b0  :)\\par}");
    // The lines as their forms give them: texts, formats, pictures.
    chat::RichDocument expected = chat::MakeSystemLine("Alice has joined the conversation");
    for (const auto& line :
         {chat::MakeMessageLine("Zoe", "see file:///etc/passwd and http://a.com. :)", true, ""),
          chat::MakeRtfMessageLine("10:00:00", "Bob",
                                   "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 \\b "
                                   "hi\\b0  :)\\par}")}) {
        expected.paragraphs.insert(expected.paragraphs.end(), line.paragraphs.begin(),
                                   line.paragraphs.end());
    }
    chat::RichDocument shown = transcript->GetDocument();
    ASSERT_EQ(shown.paragraphs.size(), expected.paragraphs.size());
    for (size_t p = 0; p < shown.paragraphs.size(); ++p) {
        // Indents round through the control's tenths of a millimetre.
        EXPECT_NEAR(shown.paragraphs[p].format.startIndentTwips,
                    expected.paragraphs[p].format.startIndentTwips, 8);
        std::string shownText;
        std::string expectedText;
        for (const auto& run : shown.paragraphs[p].runs) {
            shownText += run.IsPicture() ? "[" + std::to_string(run.emoticon) + "]" : run.text;
        }
        for (const auto& run : expected.paragraphs[p].runs) {
            expectedText += run.IsPicture() ? "[" + std::to_string(run.emoticon) + "]" : run.text;
        }
        EXPECT_EQ(shownText, expectedText) << p;
    }
    // The remote sender's text is blue (0xFF0000 as a colour value), the system line green.
    EXPECT_EQ(shown.paragraphs[0].runs[0].format.color, chat::kColorSystemGreen);
    EXPECT_TRUE(shown.paragraphs[0].runs[0].format.bold);
    EXPECT_EQ(shown.paragraphs[3].runs.back().format.color, chat::kColorRemoteBlue);
    // A run of automatic colour stays so after the coloured lines before it.
    for (const chat::RichParagraph& paragraph : shown.paragraphs) {
        for (const chat::RichRun& run : paragraph.runs) {
            if (run.text == "hi") {
                EXPECT_FALSE(run.format.color.has_value()) << *run.format.color;
            }
        }
    }
    // Both addresses are links; only the safe one would be opened by the page's host.
    const std::u32string text = PositionText(*transcript);
    std::vector<std::string> links;
    for (long at = 0; at < static_cast<long>(text.size()); ++at) {
        wxRichTextAttr attr;
        if (transcript->GetStyle(at, attr) && attr.HasURL() &&
            (links.empty() || links.back() != attr.GetURL().utf8_string())) {
            links.push_back(attr.GetURL().utf8_string());
        }
    }
    EXPECT_EQ(links, (std::vector<std::string>{"file:///etc/passwd", "http://a.com"}));
    EXPECT_FALSE(console::IsOpenableLink("file:///etc/passwd"));
    // An emoticon inserted twice: two pictures of their own.
    transcript->SetInsertionPointEnd();
    transcript->InsertEmoticon(4);
    transcript->InsertEmoticon(4);
    const chat::RichDocument document = transcript->GetDocument();
    const chat::RichParagraph& last = document.paragraphs.back();
    ASSERT_GE(last.runs.size(), 2u);
    EXPECT_EQ(last.runs[last.runs.size() - 1].emoticon, 4);
    EXPECT_EQ(last.runs[last.runs.size() - 2].emoticon, 4);
}

TEST_F(ChatControls, EnterSendsWhateverIsHeldAndTheInputTakesAtMost2048Characters) {
    auto* input = Place(new CInputRichEditCtrl(m_frame, 106, {}));
    int sends = 0;
    input->SetSendHandler([&] { ++sends; });
    // The keys are real ones: they reach the input only once the window manager has made this
    // frame the active window (a window left by an earlier test may still hold the keyboard).
    m_frame->Raise();
    input->SetFocus();
    ASSERT_TRUE(RunUntil([&] { return m_frame->IsActive() && wxWindow::FindFocus() == input; }));
    wxUIActionSimulator keys;
    keys.Text("hi");
    keys.Char(WXK_RETURN);
    keys.Char(WXK_RETURN, wxMOD_SHIFT);
    keys.Char(WXK_RETURN, wxMOD_CONTROL);
    ASSERT_TRUE(RunUntil([&] { return sends == 3; }));
    EXPECT_EQ(input->GetValue(), "hi");  // no line break got in
    input->ReplaceSelection(std::u16string(3000, u'x'));
    EXPECT_EQ(input->GetLastPosition(), CInputRichEditCtrl::kTextLimit);
    keys.Text("y");
    RunUntil([&] { return !wxTheApp->Pending(); }, 2000);
    EXPECT_EQ(input->GetLastPosition(), CInputRichEditCtrl::kTextLimit);
}

TEST_F(ChatControls, TheTransferDialog) {
    std::vector<std::string> boxes;
    {
        CTransferDlg empty(m_frame, {}, [&](const std::string& text) { boxes.push_back(text); });
        empty.OnOK();
        EXPECT_EQ(boxes, std::vector<std::string>{"You must select an agent"});
    }
    // A name with parentheses of its own stays whole.
    CTransferDlg dialog(m_frame, {{"Bob (Sales)", "BOB@SITEA"}, {"Carol", "CAROL@SITEA"}},
                        [&](const std::string& text) { boxes.push_back(text); });
    EXPECT_EQ(dialog.List().GetItemText(0), "Bob (Sales)");
    EXPECT_EQ(dialog.List().GetItemText(1), "Carol");
    dialog.List().SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    dialog.OnOK();
    EXPECT_EQ(dialog.GetSelectedAgent(), "BOB@SITEA");
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
}

TEST_F(ChatControls, ThePushAndInvitationDialogs) {
    std::vector<std::string> calls;
    CPushWebPageDlg::Actions actions;
    actions.info = [&](const std::string& text) { calls.push_back("info:" + text); };
    actions.openInBrowser = [&](const std::string& url) { calls.push_back("open:" + url); };
    actions.insertIntoInput = [&](const std::string& url) { calls.push_back("insert:" + url); };
    actions.pushToActiveChat = [&](const std::string& url) {
        calls.push_back("push:" + url);
        return false;
    };
    {
        CPushWebPageDlg dialog(m_frame, actions);
        EXPECT_EQ(dialog.GetUrl(), "http://");
        dialog.Edit().Clear();
        dialog.OnSendAsLink();
        dialog.OnVerify();
        dialog.Edit().SetValue("http://shop/offer");
        dialog.OnVerify();
        dialog.OnOpenNewWindow();  // no chat page: it closes all the same
        EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    }
    EXPECT_EQ(calls,
              (std::vector<std::string>{"info:Please enter the web site address to open.",
                                        "info:Please enter the web site address to verify.",
                                        "open:http://shop/offer", "push:http://shop/offer"}));
    calls.clear();
    CEngageDlg engage(m_frame, [&](const std::string& text) { calls.push_back(text); });
    engage.OnOK();
    EXPECT_EQ(calls, std::vector<std::string>{
                         "Please enter your message.\n\nIf you do not want to continue, choose "
                         "'Cancel'."});
    engage.Edit().SetValue("   ");
    engage.OnOK();
    EXPECT_EQ(engage.GetMessage(), "   ");
    EXPECT_EQ(engage.GetReturnCode(), wxID_OK);
}

}  // namespace
