// The quick-text pane's commands and the password change.
#include "common/Log.h"
#include "console/core/QuillmereApp.h"
#include "console/core/SmallClasses.h"

namespace {

constexpr char kDeleteCategoryText[] =
    "All items under this category will be deleted.\n\nDo you want to continue?";

}  // namespace

// Callers use the result as their single guard: a pane that is not null also proves that the tree
// is not null, so they may dereference the tree without a check of their own.
console::IShortcutPaneFolders* CQuillmereApp::QuickTextPane(console::IQuickTextTree* tree) const {
    if (tree == nullptr || m_pMainFrame == nullptr) {
        return nullptr;
    }
    return m_pMainFrame->GetQuickTextPane();
}

// The pointer goes straight into the pane's own table, so it holds only as long as that table does
// not change. An id the tree still shows but the table no longer has gives null, as does no
// selection.
const console::tagQUICKTEXT* CQuillmereApp::SelectedQuickText(console::IQuickTextTree& tree,
                                                              console::IShortcutPaneFolders& pane) {
    const std::optional<uint32_t> id = tree.GetSelectedId();
    if (!id) {
        return nullptr;
    }
    const auto& items = pane.GetQuickTexts();
    auto it = items.find(*id);
    return it != items.end() ? &it->second : nullptr;
}

void CQuillmereApp::OnAddQuickTextCategory(console::IQuickTextTree* tree) {
    console::IShortcutPaneFolders* pane = QuickTextPane(tree);
    if (pane == nullptr || m_pChatDialogs == nullptr) {
        return;
    }
    const std::optional<std::string> name = m_pChatDialogs->RunQTCategoryDlg(std::string());
    if (name) {
        // The selection is read after the dialog closes. Without one the parent is 0, which puts
        // the category at the top level. The empty text is what makes the entry a category.
        pane->AddItem(tree->GetSelectedId().value_or(0), *name, std::string(), false, 0);
    }
}

void CQuillmereApp::OnAddQuickTextItem(console::IQuickTextTree* tree) {
    console::IShortcutPaneFolders* pane = QuickTextPane(tree);
    if (pane == nullptr || m_pChatDialogs == nullptr) {
        return;
    }
    const std::optional<console::tagQUICKTEXT> item =
        m_pChatDialogs->RunQuickTextItemDlg(console::tagQUICKTEXT{});
    if (item) {
        // Only the title, text, share flag and shortcut of the dialog's result are used; its ID
        // and ParentID are ignored, and the parent is the item selected now.
        pane->AddItem(tree->GetSelectedId().value_or(0), item->Title, item->Text, item->Share,
                      item->Shortcut);
    }
}

void CQuillmereApp::OnEditQuickText(console::IQuickTextTree* tree) {
    console::IShortcutPaneFolders* pane = QuickTextPane(tree);
    const console::tagQUICKTEXT* found =
        pane != nullptr ? SelectedQuickText(*tree, *pane) : nullptr;
    if (found == nullptr || m_pChatDialogs == nullptr) {
        return;
    }
    // A copy: the dialogs run modally, and the table may change under a pointer meanwhile.
    const console::tagQUICKTEXT current = *found;
    // A category with content gets the category dialog; an empty one is edited as an item.
    if (tree->SelectedHasChildren()) {
        const std::optional<std::string> name = m_pChatDialogs->RunQTCategoryDlg(current.Title);
        if (name) {
            // Renaming passes the old text through unchanged, while the share flag and the
            // shortcut are cleared.
            pane->EditItem(current.ID, *name, current.Text, false, 0);
        }
        return;
    }
    const std::optional<console::tagQUICKTEXT> item = m_pChatDialogs->RunQuickTextItemDlg(current);
    if (item) {
        // The ID comes from the copy taken before the dialog, so the edit reaches the same quick
        // text even if the selection or the dialog's own ID field differs.
        pane->EditItem(current.ID, item->Title, item->Text, item->Share, item->Shortcut);
    }
}

void CQuillmereApp::OnDeleteQuickText(console::IQuickTextTree* tree) {
    console::IShortcutPaneFolders* pane = QuickTextPane(tree);
    const console::tagQUICKTEXT* found =
        pane != nullptr ? SelectedQuickText(*tree, *pane) : nullptr;
    if (found == nullptr) {
        return;
    }
    // Taken before the question is asked, so found is not read again after the table could have
    // changed.
    const uint32_t id = found->ID;
    // An item without children goes without a question. One with children needs a clear Yes, so
    // with no user interface to ask through it stays.
    if (tree->SelectedHasChildren() &&
        (m_pUi == nullptr ||
         m_pUi->MessageBox(kDeleteCategoryText, "Quillmere", console::MessageBoxIcon::kQuestion,
                           console::MessageBoxButtons::kYesNo) !=
             console::MessageBoxResult::kYes)) {
        return;
    }
    // The pane removes the children too and saves.
    pane->DeleteItem(id);
}

void CQuillmereApp::OnSendQuickText(console::IQuickTextTree* tree) {
    // The pane only has to exist here; the tree inserts the text of its selected item itself.
    if (QuickTextPane(tree) != nullptr) {
        tree->InsertSelectedText();
    }
}

void CQuillmereApp::OnChangePassword() {
    if (m_pUi == nullptr) {
        return;
    }
    // The dialog hands over both entries on Submit. An empty refusal means that the change was
    // accepted and the answer is true; otherwise the reason is shown first, and false lets the
    // agent try again in the same dialog.
    m_pUi->RunChangePasswordDialog(
        [this](const std::u16string& first, const std::u16string& second) {
            const std::string refusal = console::SubmitPasswordChange(*this, first, second);
            if (refusal.empty()) {
                return true;
            }
            m_pUi->MessageBox(refusal, "Quillmere", console::MessageBoxIcon::kWarning,
                              console::MessageBoxButtons::kOk);
            return false;
        });
}
