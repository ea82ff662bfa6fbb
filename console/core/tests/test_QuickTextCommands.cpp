// The quick-text pane's commands on the selected tree item: what each dialog gets, what reaches
// the pane, the question before a category with content goes, and cancelled dialogs.
#include <gtest/gtest.h>

#include "console/core/QuillmereApp.h"
#include "console/core/fakes/ConsoleUiFakes.h"
#include "console/core/fakes/RecordingFakes.h"

namespace {

using console::fakes::FakeQuickTextTree;

// The tests call the app's quick-text commands with a fake tree that states the selection and
// whether it has children. The app reads the item from the pane, opens a dialog or asks a
// question, and passes the result to the pane; the fakes record each step as text, which the tests
// compare. This constant is the recorded form of the question asked before a category with content
// is deleted, so it must match the app's wording exactly.
constexpr char kDeleteQuestion[] =
    "MessageBox(All items under this category will be deleted.\n\nDo you want to "
    "continue?,Quillmere,4,yesno)";

class QuickTextCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_app.SetMainFrame(&m_frame);
        m_app.SetChatDialogs(&m_dialogs);
        m_app.SetConsoleUi(&m_ui);
        // Item 7 is a category at the top (parent 0) and item 8 a text inside it. The flag and the
        // number of item 8 show up in recorded calls as 1 and 584, which is 0x248.
        m_frame.quickTextPane.items[7] = {7, 0, "Greetings", "", false, 0};
        m_frame.quickTextPane.items[8] = {8, 7, "Hello", "Hello %USER_NAME%", true, 0x248};
    }
    // The calls of the pane and the dialogs, in that order, then of the message boxes.
    std::vector<std::string> Calls() const {
        // The lists are joined by source and not by time, so a deletion stands before the question
        // that came ahead of it.
        std::vector<std::string> calls = m_dialogs.Calls();
        for (const std::string& call : m_frame.quickTextPane.Calls()) {
            calls.push_back(call);
        }
        for (const std::string& call : m_ui.Calls()) {
            calls.push_back(call);
        }
        return calls;
    }

    console::fakes::FakeMainFrame m_frame;
    console::fakes::FakeChatDialogs m_dialogs;
    console::fakes::FakeConsoleUi m_ui;
    // The app is declared last and so destroyed first, while the fakes it was given pointers to
    // still exist.
    CQuillmereApp m_app;
};

TEST_F(QuickTextCommands, EachCommandOnTheSelectedItem) {
    // Both ids are 0 here, so the 7 in the expected AddItem and EditItem calls must come from the
    // selection. 0x342 is recorded as 834.
    const console::tagQUICKTEXT entered{0, 0, "Bye", "See you", true, 0x342};
    struct Case {
        const char* name;
        std::optional<uint32_t> selected;
        bool hasChildren;
        void (CQuillmereApp::*command)(console::IQuickTextTree*);
        std::vector<std::string> calls;
    };
    // For editing, having children decides the dialog: item 7 with children opens the category
    // dialog, and without them the item dialog. Adding under no selection uses parent 0. The pane
    // only records calls, so item 7 is still Greetings after an earlier row renamed it to Sales.
    const Case cases[] = {
        {"a category under the selected one",
         7,
         true,
         &CQuillmereApp::OnAddQuickTextCategory,
         {"RunQTCategoryDlg()", "AddItem(7,Sales,,0,0)"}},
        {"a category at the top without a selection",
         std::nullopt,
         false,
         &CQuillmereApp::OnAddQuickTextCategory,
         {"RunQTCategoryDlg()", "AddItem(0,Sales,,0,0)"}},
        {"an item with the dialog's four values",
         7,
         true,
         &CQuillmereApp::OnAddQuickTextItem,
         {"RunQuickTextItemDlg(,,0,0)", "AddItem(7,Bye,See you,1,834)"}},
        {"a category with content is edited by name",
         7,
         true,
         &CQuillmereApp::OnEditQuickText,
         {"RunQTCategoryDlg(Greetings)", "EditItem(7,Sales,,0,0)"}},
        {"an item is edited with its values shown",
         8,
         false,
         &CQuillmereApp::OnEditQuickText,
         {"RunQuickTextItemDlg(Hello,Hello %USER_NAME%,1,584)", "EditItem(8,Bye,See you,1,834)"}},
        {"an empty category is edited as an item",
         7,
         false,
         &CQuillmereApp::OnEditQuickText,
         {"RunQuickTextItemDlg(Greetings,,0,0)", "EditItem(7,Bye,See you,1,834)"}},
        {"an item goes without a question",
         8,
         false,
         &CQuillmereApp::OnDeleteQuickText,
         {"DeleteItem(8)"}},
        {"an empty category goes without a question",
         7,
         false,
         &CQuillmereApp::OnDeleteQuickText,
         {"DeleteItem(7)"}},
        {"a category with content asks first",
         7,
         true,
         &CQuillmereApp::OnDeleteQuickText,
         {"DeleteItem(7)", kDeleteQuestion}},
        {"nothing to edit without a selection",
         std::nullopt,
         false,
         &CQuillmereApp::OnEditQuickText,
         {}},
        {"nothing to delete for an unknown id", 99, false, &CQuillmereApp::OnDeleteQuickText, {}},
        {"the selected text goes into the chat input",
         8,
         false,
         &CQuillmereApp::OnSendQuickText,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are shared by all rows, so the calls and the prepared answers are set anew for
        // each one.
        m_dialogs.Clear();
        m_frame.quickTextPane.Clear();
        m_ui.Clear();
        m_dialogs.categoryName = "Sales";
        m_dialogs.quickTextItem = entered;
        m_ui.answer = console::MessageBoxResult::kYes;
        // Calls made on the tree are not part of Calls(), which is why the row that sends text
        // expects an empty list; the last test checks that call.
        FakeQuickTextTree tree;
        tree.selected = c.selected;
        tree.hasChildren = c.hasChildren;
        (m_app.*c.command)(&tree);
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST_F(QuickTextCommands, ACancelledDialogOrANoChangesNothing) {
    FakeQuickTextTree tree;
    // No category name or item is prepared in the dialogs, and that is how the fakes stand for a
    // cancelled dialog.
    tree.selected = 7;
    tree.hasChildren = true;
    // Both dialogs cancelled.
    m_app.OnAddQuickTextCategory(&tree);
    m_app.OnAddQuickTextItem(&tree);
    m_app.OnEditQuickText(&tree);
    // Without children the same edit command opens the item dialog, so both ways of cancelling an
    // edit are covered.
    tree.hasChildren = false;
    m_app.OnEditQuickText(&tree);
    // No to the question.
    tree.hasChildren = true;
    m_ui.answer = console::MessageBoxResult::kNo;
    m_app.OnDeleteQuickText(&tree);
    EXPECT_TRUE(m_frame.quickTextPane.Calls().empty());
    // Exactly one question shows that the cancelled add and edit commands asked nothing.
    EXPECT_EQ(m_ui.Calls(), std::vector<std::string>{kDeleteQuestion});
}

TEST_F(QuickTextCommands, WithoutThePaneOrTheTreeNothingHappens) {
    FakeQuickTextTree tree;
    tree.selected = 8;
    // With a name prepared, a dialog opened by mistake would be accepted and show up in the
    // recorded calls.
    m_dialogs.categoryName = "Sales";
    m_app.OnAddQuickTextCategory(nullptr);
    // With no pane, each of the four commands must stop before it opens a dialog or touches the
    // tree.
    m_frame.quickTexts = nullptr;
    m_app.OnAddQuickTextCategory(&tree);
    m_app.OnEditQuickText(&tree);
    m_app.OnDeleteQuickText(&tree);
    m_app.OnSendQuickText(&tree);
    EXPECT_TRUE(m_dialogs.Calls().empty());
    EXPECT_TRUE(tree.Calls().empty());
    // With the pane back, the same tree and selection do insert the text, so the silence before
    // was due to the missing pane.
    m_frame.quickTexts = &m_frame.quickTextPane;
    m_app.OnSendQuickText(&tree);
    EXPECT_EQ(tree.Calls(), std::vector<std::string>{"InsertSelectedText()"});
}

}  // namespace
