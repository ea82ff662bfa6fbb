#pragma once

// The quick-text library of the shortcut bar's pane: the table of entries, its two files in the
// per-user data folder, the upload of a changed set to the server, and add, edit and delete with
// the tree kept in step. The tree itself is a view (IQuickTextTreeView) that the pane's window
// provides; the application side comes in through IQuickTextHost. Everything runs on the
// user-interface thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "console/chat/QuickTextFile.h"
#include "console/core/ChatServices.h"

class CProtocolMessage;

namespace chat {

// A tree item of the view; 0 is none.
using QuickTextTreeItem = uintptr_t;

// Images of the tree's items.
enum QuickTextImage { kQuickTextPhraseImage = 0, kQuickTextCategoryImage = 3 };

class IQuickTextTreeView {
public:
    virtual ~IQuickTextTreeView() = default;
    virtual void DeleteAllItems() = 0;
    // The new last child of the parent (the top level for 0), carrying the id; 0 on failure.
    virtual QuickTextTreeItem InsertItem(QuickTextTreeItem parent, const std::string& caption,
                                         int image, uint32_t id) = 0;
    // The item and everything below it.
    virtual void DeleteItem(QuickTextTreeItem item) = 0;
    virtual void SetItemText(QuickTextTreeItem item, const std::string& caption) = 0;
    virtual bool ItemHasChildren(QuickTextTreeItem item) = 0;
    virtual bool IsExpanded(QuickTextTreeItem item) = 0;
    virtual void Expand(QuickTextTreeItem item) = 0;
    virtual void RepaintAll() = 0;
};

// What the library needs of the application.
class IQuickTextHost {
public:
    virtual ~IQuickTextHost() = default;
    // Whether the console holds a signed-in server connection.
    virtual bool IsSignedIn() = 0;
    // The agent id, the sub-id of the personal set on the server.
    virtual std::string GetAgentId() = 0;
    virtual void SendToServer(const CProtocolMessage& message) = 0;
    virtual std::string ExpandTextVariables(const std::string& text) = 0;
    // The main frame's "&Quick Text" menu and hot keys, from the table.
    virtual void RebuildQuickTextMenu() = 0;
    // Puts the text into the active chat input in place of its selection and focuses the input.
    virtual void InsertTextIntoInput(const std::string& text) = 0;
    // Tells the agent that a file could not be written.
    virtual void ShowError(const std::string& text) = 0;
};

class CShortcutPaneFolders : public console::IShortcutPaneFolders {
public:
    // The files lie in dataFolder (with or without a trailing "/").
    CShortcutPaneFolders(IQuickTextHost& host, IQuickTextTreeView& tree, std::string dataFolder);

    // The file of a set: "qts.dat" for the shared one, "qt.dat" for the agent's own.
    std::string QuickTextFile(bool shared) const;
    // The whole file; empty when it cannot be read.
    std::string ReadQuickTextFile(bool shared) const;
    uint32_t NextFreeId(bool shared) const;
    // Copies the entry, and before it its ancestor categories, into the target.
    void CollectWithAncestors(QuickTextTable& target, uint32_t id) const;
    // Writes and uploads each set whose content changed since its file was last read or written;
    // signed out, only remembers that a change waits. Then rebuilds the menu.
    void SaveAndUpload();

    // IShortcutPaneFolders.
    const std::map<uint32_t, console::tagQUICKTEXT>& GetQuickTexts() const override {
        return m_mapQuickTexts;
    }
    // parentOrSelection: the selected tree item's id, 0 without a selection.
    void AddItem(uint32_t parentOrSelection, const std::string& title, const std::string& text,
                 bool shared, uint32_t hotKey) override;
    void DeleteItem(uint32_t id) override;
    void EditItem(uint32_t id, const std::string& title, const std::string& text, bool shared,
                  uint32_t hotKey) override;
    void LoadQuickTexts() override;
    void RebuildTree() override;
    void OnSignedIn() override;

    // The entry's new tree item, its parent categories inserted first; none when it is in the
    // tree already, unknown, or cannot be inserted.
    QuickTextTreeItem InsertTreeItem(uint32_t id);
    // The entry's text with its variables replaced, into the chat input; nothing for an unknown id.
    void InsertText(uint32_t id);
    QuickTextTreeItem TreeItemOf(uint32_t id) const;

private:
    void TakeHotKey(uint32_t id, uint32_t hotKey);
    void SaveSet(bool shared, const std::string& content);

    IQuickTextHost& m_host;
    IQuickTextTreeView& m_tree;
    std::string m_strDataFolder;
    QuickTextTable m_mapQuickTexts;
    std::map<uint32_t, QuickTextTreeItem> m_mapTreeItems;
    // Each set's content as its file held it when last read or written (an empty set for none).
    std::string m_strSavedContent[2];
    // A change made while signed out, saved at the next sign-in.
    bool m_bUnsaved = false;
};

}  // namespace chat
