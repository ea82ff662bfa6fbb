// The knowledge base in the open-chats view: its tab starts on an empty page, goes to the
// knowledge base when asked, and shows the console's own error page when that cannot be
// reached. The search pane the console carries without showing: its Search does nothing, and a
// double click on a result shares its article as a tab.
#include <gtest/gtest.h>
#include <wx/sizer.h>

#include <optional>
#include <string>

#include "console/ui/KBSearchDlg.h"
#include "console/ui/KBView.h"
#include "console/ui/guitests/CallsViewFrame.h"
#include "tests/support/LoopbackPort.h"

using console::ui::CKBView;

namespace {

class Knowledgebase : public guitest::CallsViewFrameTest {
protected:
    Knowledgebase() : CallsViewFrameTest("Knowledge base") {}
    void SetUp() override {
        CallsViewFrameTest::SetUp();
        m_calls->SetKnowledgeBaseAddress([this] { return m_address; });
    }

    // The text of the page the view shows; none until it answers.
    std::optional<std::string> PageText(CKBView& view) {
        std::optional<std::string> text;
        bool answered = false;
        view.Browser()->CallScriptFunction("eval", "document.body ? document.body.innerText : ''",
                                           [&](std::optional<std::string> value) {
                                               text = std::move(value);
                                               answered = true;
                                           });
        guitest::RunUntil([&] { return answered; }, 10000);
        return text;
    }

    std::string m_address;
};

TEST_F(Knowledgebase, TheTabStartsBlankAndShowsItsErrorPageWhenTheBaseCannotBeReached) {
    CKBView* view = m_calls->KnowledgebaseView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->Browser(), nullptr);
    EXPECT_EQ(view->Browser()->GetErrorPage(), 287);
    EXPECT_EQ(view->Browser()->GetView()->GetId(), CKBView::kBrowserId);
    ASSERT_TRUE(guitest::RunUntil(
        [&] { return view->Browser()->GetView()->GetCurrentURL() == "about:blank"; }));

    // Nothing listens there: the console's page instead of the engine's.
    m_address = "http://127.0.0.1:" + std::to_string(qmtest::ClosedLoopbackPort()) + "/kb";
    view->NavigateToKB();
    const std::string error =
        "An error occurred while connecting to knowledgebase. Make sure you are connected to the "
        "Internet.";
    EXPECT_TRUE(guitest::RunUntil([&] {
        const std::optional<std::string> text = PageText(*view);
        return text && text->find(error) != std::string::npos;
    })) << view->Browser()->GetView()->GetCurrentURL();
    // The view's browser fills it.
    EXPECT_EQ(view->Browser()->GetView()->GetSize(), view->GetClientSize());
}

TEST_F(Knowledgebase, TheCarriedSearchPaneSharesAResultsArticleAsATab) {
    auto* search = new console::ui::CKBSearchDlg(
        m_frame, [this](long article) { m_calls->Logic().ShowKBArticle(article); });
    search->Hide();
    EXPECT_EQ(search->OnSearch(), 0);
    search->Panel().ClickItem(console::ui::CKBSearchDlg::kSearchItem);
    EXPECT_EQ(m_calls->Logic().Tabs().size(), 3u);
    auto& results = search->Results();
    ASSERT_EQ(results.GetColumnCount(), 2);
    wxListItem subject;
    subject.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(results.GetColumn(1, subject));
    EXPECT_EQ(subject.GetText(), "Subject");
    EXPECT_EQ(results.GetColumnWidth(0), 90);
    EXPECT_EQ(results.GetColumnWidth(1), 400);

    const long row = results.AddResult(42, "Returns");
    results.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, results.GetId());
    activated.m_itemIndex = row;
    activated.SetEventObject(&results);
    results.GetEventHandler()->ProcessEvent(activated);
    ASSERT_EQ(m_calls->Logic().Tabs().size(), 4u);
    EXPECT_EQ(m_calls->Logic().Tabs().back().caption, "Article 42");
    search->Destroy();
}

}  // namespace
