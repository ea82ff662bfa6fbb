#include "console/chat/ShortcutPaneFolders.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/ProtocolMessage.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/DisplayText.h"

namespace chat {

namespace {

constexpr uint32_t kFirstPersonalId = 20;
constexpr uint32_t kFirstSharedId = 140;

int ImageOf(const console::tagQUICKTEXT& item) {
    return item.Text.empty() ? kQuickTextCategoryImage : kQuickTextPhraseImage;
}

// Index of a set in the saved contents.
size_t SetIndex(bool shared) {
    return shared ? 1 : 0;
}

}  // namespace

CShortcutPaneFolders::CShortcutPaneFolders(IQuickTextHost& host, IQuickTextTreeView& tree,
                                           std::string dataFolder)
    : m_host(host), m_tree(tree), m_strDataFolder(std::move(dataFolder)) {
    if (!m_strDataFolder.empty() && m_strDataFolder.back() != '/') {
        m_strDataFolder += '/';
    }
    m_strSavedContent[0] = m_strSavedContent[1] = WriteQuickTexts({});
}

std::string CShortcutPaneFolders::QuickTextFile(bool shared) const {
    return m_strDataFolder + (shared ? "qts.dat" : "qt.dat");
}

std::string CShortcutPaneFolders::ReadQuickTextFile(bool shared) const {
    std::string text;
    if (!console::ReadTextFile(QuickTextFile(shared), text)) {
        text.clear();
    }
    return text;
}

uint32_t CShortcutPaneFolders::NextFreeId(bool shared) const {
    uint32_t id = shared ? kFirstSharedId : kFirstPersonalId;
    while (m_mapQuickTexts.count(id) != 0) {
        ++id;
    }
    return id;
}

void CShortcutPaneFolders::CollectWithAncestors(QuickTextTable& target, uint32_t id) const {
    // The chain is walked from the entry up; a file in which an entry is its own ancestor ends
    // the walk at the first entry seen twice.
    std::set<uint32_t> seen;
    for (;;) {
        if (target.count(id) != 0 || !seen.insert(id).second) {
            return;
        }
        auto it = m_mapQuickTexts.find(id);
        if (it == m_mapQuickTexts.end()) {
            return;
        }
        target.emplace(id, it->second);
        if (it->second.ParentID == 0) {
            return;
        }
        id = it->second.ParentID;
    }
}

void CShortcutPaneFolders::LoadQuickTexts() {
    m_mapQuickTexts.clear();
    bool personalEmpty = true;
    for (const bool shared : {false, true}) {
        const std::string text = ReadQuickTextFile(shared);
        QuickTextTable set;
        if (!text.empty()) {
            ParseQuickTexts(text, set);
        }
        if (!shared) {
            personalEmpty = text.empty();
        }
        m_strSavedContent[SetIndex(shared)] = WriteQuickTexts(set);
        // The shared file comes second, so its entries replace personal ones of the same id.
        for (auto& [id, item] : set) {
            m_mapQuickTexts[id] = std::move(item);
        }
    }
    // The built-in set starts an agent who has none of his own; it fills only free ids, so it
    // never takes the place of an entry of either file.
    if (personalEmpty) {
        QuickTextTable defaults;
        ParseQuickTexts(GetDefaultQuickTexts(), defaults);
        m_mapQuickTexts.merge(defaults);
    }
}

void CShortcutPaneFolders::SaveSet(bool shared, const std::string& content) {
    std::string& saved = m_strSavedContent[SetIndex(shared)];
    if (content == saved) {
        // Unchanged: a set that may be older than the server's is never sent back over it.
        return;
    }
    const std::string path = QuickTextFile(shared);
    const std::string temporary = path + ".new";
    std::error_code error;
    std::filesystem::create_directories(m_strDataFolder, error);
    const bool written = console::WriteTextFile(temporary, content.c_str()) &&
                         std::rename(temporary.c_str(), path.c_str()) == 0;
    if (written) {
        saved = content;
    } else {
        std::remove(temporary.c_str());
        FILE_LOG(logWARNING) << "Could not write " << path;
        m_host.ShowError("The quick texts could not be saved to " + path + ".");
    }
    // The digest of the bytes meant for the file, whether or not the file took them: the server
    // keeps a digest that matches the body it keeps.
    CProtocolMessage message;
    message.SetFlag("N");
    message.SetTarget("SVR");
    message.SetHeader("Content-Type", "application/x-putdata");
    message.SetHeader("Digest", QuickTextDigest(content));
    message.SetHeader("DataType", shared ? "3" : "4");
    if (shared) {
        message.SetHeader("Notify", "1");
    } else {
        message.SetHeader("SubType", m_host.GetAgentId());
    }
    message.SetBody(content);
    m_host.SendToServer(message);
}

void CShortcutPaneFolders::SaveAndUpload() {
    QuickTextTable shared;
    QuickTextTable personal;
    for (const auto& [id, item] : m_mapQuickTexts) {
        CollectWithAncestors(item.Share ? shared : personal, id);
    }
    if (m_host.IsSignedIn()) {
        SaveSet(true, WriteQuickTexts(shared));
        SaveSet(false, WriteQuickTexts(personal));
        m_bUnsaved = false;
    } else {
        // Written at the next sign-in: a file changed now would differ from the server's digest
        // and be replaced by the server's copy at that sign-in.
        m_bUnsaved = true;
    }
    m_host.RebuildQuickTextMenu();
}

void CShortcutPaneFolders::OnSignedIn() {
    if (m_bUnsaved) {
        SaveAndUpload();
    }
}

void CShortcutPaneFolders::TakeHotKey(uint32_t id, uint32_t hotKey) {
    if (hotKey == 0) {
        return;
    }
    for (auto& [otherId, other] : m_mapQuickTexts) {
        if (otherId != id && other.Shortcut == hotKey) {
            other.Shortcut = 0;
        }
    }
}

void CShortcutPaneFolders::AddItem(uint32_t parentOrSelection, const std::string& title,
                                   const std::string& text, bool shared, uint32_t hotKey) {
    console::tagQUICKTEXT item;
    item.ID = NextFreeId(shared);
    item.Title = title;
    item.Text = text;
    item.Share = shared;
    item.Shortcut = hotKey;
    QuickTextTreeItem expandAfter = 0;
    if (parentOrSelection != 0) {
        auto selected = m_mapQuickTexts.find(parentOrSelection);
        if (selected == m_mapQuickTexts.end()) {
            return;
        }
        const QuickTextTreeItem selectedItem = TreeItemOf(parentOrSelection);
        if (!selected->second.Text.empty()) {
            item.ParentID = selected->second.ParentID;
        } else if (selectedItem != 0 && m_tree.IsExpanded(selectedItem)) {
            item.ParentID = parentOrSelection;
        } else if (selectedItem != 0 && m_tree.ItemHasChildren(selectedItem)) {
            item.ParentID = selected->second.ParentID;
        } else {
            item.ParentID = parentOrSelection;
            expandAfter = selectedItem;
        }
    }
    TakeHotKey(item.ID, hotKey);
    const uint32_t id = item.ID;
    m_mapQuickTexts[id] = std::move(item);
    InsertTreeItem(id);
    if (expandAfter != 0) {
        m_tree.Expand(expandAfter);
    }
    // Saved with or without a selection, so that no new entry lives in memory alone.
    SaveAndUpload();
}

void CShortcutPaneFolders::EditItem(uint32_t id, const std::string& title, const std::string& text,
                                    bool shared, uint32_t hotKey) {
    auto it = m_mapQuickTexts.find(id);
    if (it == m_mapQuickTexts.end()) {
        return;
    }
    it->second.Title = title;
    it->second.Text = text;
    it->second.Share = shared;
    TakeHotKey(id, hotKey);
    it->second.Shortcut = hotKey;
    if (const QuickTextTreeItem item = TreeItemOf(id)) {
        m_tree.SetItemText(item, console::ShowFormatCharacters(title));
    }
    SaveAndUpload();
}

void CShortcutPaneFolders::DeleteItem(uint32_t id) {
    if (m_mapQuickTexts.count(id) == 0) {
        return;
    }
    if (const QuickTextTreeItem item = TreeItemOf(id)) {
        m_tree.DeleteItem(item);
    }
    // The whole subtree: every entry below it at any depth.
    std::set<uint32_t> doomed{id};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [otherId, other] : m_mapQuickTexts) {
            if (doomed.count(other.ParentID) != 0 && doomed.insert(otherId).second) {
                grew = true;
            }
        }
    }
    for (const uint32_t gone : doomed) {
        m_mapQuickTexts.erase(gone);
        m_mapTreeItems.erase(gone);
    }
    SaveAndUpload();
}

void CShortcutPaneFolders::RebuildTree() {
    m_tree.DeleteAllItems();
    m_mapTreeItems.clear();
    for (const auto& [id, item] : m_mapQuickTexts) {
        InsertTreeItem(id);
    }
    m_tree.RepaintAll();
}

QuickTextTreeItem CShortcutPaneFolders::InsertTreeItem(uint32_t id) {
    if (m_mapTreeItems.count(id) != 0 || m_mapQuickTexts.count(id) == 0) {
        return 0;
    }
    // The entry and the ancestors that have no tree item yet, from the entry up. The chain
    // ends at an ancestor in the tree, at the top level, at a parent missing from the table
    // (the entry above goes to the top level), or at an entry seen twice: an entry that is its
    // own ancestor goes to the top level.
    std::vector<uint32_t> chain{id};
    std::set<uint32_t> seen{id};
    QuickTextTreeItem parent = 0;
    for (;;) {
        const uint32_t parentId = m_mapQuickTexts.at(chain.back()).ParentID;
        if (parentId == 0 || m_mapQuickTexts.count(parentId) == 0 || seen.count(parentId) != 0) {
            break;
        }
        if ((parent = TreeItemOf(parentId)) != 0) {
            break;
        }
        chain.push_back(parentId);
        seen.insert(parentId);
    }
    QuickTextTreeItem item = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const console::tagQUICKTEXT& entry = m_mapQuickTexts.at(*it);
        item = m_tree.InsertItem(
            parent, console::ShowFormatCharacters(m_host.ExpandTextVariables(entry.Title)),
            ImageOf(entry), *it);
        if (item != 0) {
            m_mapTreeItems[*it] = item;
        }
        parent = item;
    }
    return item;
}

QuickTextTreeItem CShortcutPaneFolders::TreeItemOf(uint32_t id) const {
    auto it = m_mapTreeItems.find(id);
    return it != m_mapTreeItems.end() ? it->second : 0;
}

void CShortcutPaneFolders::InsertText(uint32_t id) {
    auto it = m_mapQuickTexts.find(id);
    if (it != m_mapQuickTexts.end()) {
        m_host.InsertTextIntoInput(m_host.ExpandTextVariables(it->second.Text));
    }
}

}  // namespace chat
