#pragma once

// The quick-text pane of the shortcut bar: its tree of categories and phrases ("Common
// Phrases"), the tree's context menus, and the library (console/chat/ShortcutPaneFolders.h)
// that owns the entries and their files. A phrase goes into the chat input through the
// application (CQuillmereApp::InsertTextIntoInput), the one way in.

#include <wx/panel.h>
#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/chat/AppQuickTextHost.h"
#include "console/chat/ShortcutPaneFolders.h"

class CQuillmereApp;

namespace console::ui {

class CShortcutBar;

class CQuickTextTree : public wxTreeCtrl, public chat::IQuickTextTreeView, public IQuickTextTree {
public:
    // onCommand: a command of the context menus, for the main window.
    CQuickTextTree(wxWindow* parent, std::function<void(unsigned)> onCommand);
    void SetLibrary(chat::CShortcutPaneFolders* library) { m_pLibrary = library; }

    // chat::IQuickTextTreeView.
    void DeleteAllItems() override;
    chat::QuickTextTreeItem InsertItem(chat::QuickTextTreeItem parent, const std::string& caption,
                                       int image, uint32_t id) override;
    void DeleteItem(chat::QuickTextTreeItem item) override;
    void SetItemText(chat::QuickTextTreeItem item, const std::string& caption) override;
    bool ItemHasChildren(chat::QuickTextTreeItem item) override;
    bool IsExpanded(chat::QuickTextTreeItem item) override;
    void Expand(chat::QuickTextTreeItem item) override;
    void RepaintAll() override { Refresh(true); }

    // IQuickTextTree.
    std::optional<uint32_t> GetSelectedId() override;
    bool SelectedHasChildren() override;
    bool CanSendSelected() override;
    void InsertSelectedText() override;

    // The menu for a right click at the point (client coordinates): 177, 178 or 179.
    int ContextMenuAt(const wxPoint& point);

private:
    void OnRightDown(wxMouseEvent& event);
    void OnActivated(wxTreeEvent& event);

    std::function<void(unsigned)> m_onCommand;
    chat::CShortcutPaneFolders* m_pLibrary = nullptr;
};

class CQuickTextPane : public wxPanel {
public:
    CQuickTextPane(wxWindow* parent, CQuillmereApp& app, const std::string& dataFolder,
                   std::function<void()> rebuildMenu, std::function<void(const std::string&)> error,
                   std::function<void(unsigned)> onCommand);

    chat::CShortcutPaneFolders& Library() { return *m_library; }
    CQuickTextTree& Tree() { return *m_pTree; }

private:
    CShortcutBar* m_pBar = nullptr;
    CQuickTextTree* m_pTree = nullptr;
    std::unique_ptr<chat::CAppQuickTextHost> m_host;
    std::unique_ptr<chat::CShortcutPaneFolders> m_library;
};

}  // namespace console::ui
