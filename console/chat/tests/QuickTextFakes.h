/*
 * Stands in for the tree and the application around the quick-text library, so its effects can be
 * checked without a window or a server. The tree is a flat list in which each node names its
 * parent by handle, and Paths turns the living nodes into readable text. The host answers with
 * fixed values and collects messages, inserted texts and errors in public lists.
 */
#pragma once
// The quick-text library's surroundings for its tests: a tree that keeps its items in memory and
// an application that records what it is asked.

#include <map>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/chat/ShortcutPaneFolders.h"

namespace chattest {

class FakeQuickTextTree : public chat::IQuickTextTreeView {
public:
    struct Node {
        chat::QuickTextTreeItem parent = 0;
        std::string caption;
        int image = 0;
        uint32_t id = 0;
        bool expanded = false;
        // Deleted nodes stay in the list with this cleared, because a handle is a position and
        // removing a node would shift all those after it.
        bool alive = true;
    };

    // Really empties the list, so earlier handles are void and the next item gets handle 1 again.
    void DeleteAllItems() override { nodes.clear(); }
    chat::QuickTextTreeItem InsertItem(chat::QuickTextTreeItem parent, const std::string& caption,
                                       int image, uint32_t id) override {
        nodes.push_back(Node{parent, caption, image, id});
        // The size after adding is the index plus one: the first item gets 1. That leaves 0 free
        // to mean no parent.
        return nodes.size();
    }
    void DeleteItem(chat::QuickTextTreeItem item) override {
        // Marked dead before its children are visited, and the whole subtree follows by recursion.
        // Handle 0 is not a node, and at() throws for it.
        nodes.at(item - 1).alive = false;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].alive && nodes[i].parent == item) {
                DeleteItem(i + 1);
            }
        }
    }
    void SetItemText(chat::QuickTextTreeItem item, const std::string& caption) override {
        nodes.at(item - 1).caption = caption;
    }
    bool ItemHasChildren(chat::QuickTextTreeItem item) override {
        for (const Node& node : nodes) {
            if (node.alive && node.parent == item) {
                return true;
            }
        }
        return false;
    }
    bool IsExpanded(chat::QuickTextTreeItem item) override { return nodes.at(item - 1).expanded; }
    void Expand(chat::QuickTextTreeItem item) override { nodes.at(item - 1).expanded = true; }
    void RepaintAll() override {}

    // "caption" for a top-level item, "parent caption/caption" below, of the living items.
    std::vector<std::string> Paths() const {
        // Listed in the order of insertion, not in the order a tree would show them.
        std::vector<std::string> paths;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].alive) {
                paths.push_back(Path(i + 1));
            }
        }
        return paths;
    }
    std::string Path(chat::QuickTextTreeItem item) const {
        const Node& node = nodes.at(item - 1);
        // Climbs to the top-level item: "Hello" under "Greetings" gives "Greetings/Hello".
        return node.parent == 0 ? node.caption : Path(node.parent) + "/" + node.caption;
    }

    std::vector<Node> nodes;
};

class FakeQuickTextHost : public chat::IQuickTextHost {
public:
    bool IsSignedIn() override { return signedIn; }
    std::string GetAgentId() override { return "ANNA@DEMO"; }
    // Kept whatever signedIn says, so a message sent while signed out would show up in the list.
    void SendToServer(const CProtocolMessage& message) override { sent.push_back(message); }
    std::string ExpandTextVariables(const std::string& text) override {
        std::string out = text;
        // Replaces each occurrence; 14 is the length of the variable with both percent signs. The
        // loop ends because the replacement does not contain the variable. Other variables stay as
        // written.
        for (size_t at; (at = out.find("%DISPLAY_NAME%")) != std::string::npos;) {
            out.replace(at, 14, "Anna");
        }
        return out;
    }
    void RebuildQuickTextMenu() override { ++menuRebuilds; }
    void InsertTextIntoInput(const std::string& text) override { inserted.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }

    bool signedIn = true;
    std::vector<CProtocolMessage> sent;
    int menuRebuilds = 0;
    std::vector<std::string> inserted;
    std::vector<std::string> errors;
};

}  // namespace chattest
