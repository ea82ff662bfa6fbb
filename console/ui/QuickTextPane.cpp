/*
 * Builds the quick-text pane and turns what the user does in its tree into calls on the library or
 * the command callback. The library works on the tree through the view methods, which know an item
 * by a plain handle, while each inserted item carries its entry's id as item data. A right click
 * opens a menu whose choice goes out through m_onCommand; activating a childless item passes its
 * id to the library's InsertText. The tree is made first, the library is built on it, and
 * SetLibrary then joins them; until then no phrase can be inserted.
 */
#include "console/ui/QuickTextPane.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "console/pages/CommandMap.h"
#include "console/ui/ShortcutBar.h"

namespace console::ui {

namespace {

constexpr int kCommonPhrasesItem = 1;
constexpr int kCommonPhrasesHeight = 115;

// The handle is the item's own pointer under another type, so this and HandleOf undo each other.
// Handle 0 gives an invalid item, which leaves 0 free to mean "no item".
wxTreeItemId ItemOf(chat::QuickTextTreeItem item) {
    return wxTreeItemId(reinterpret_cast<void*>(item));
}

chat::QuickTextTreeItem HandleOf(const wxTreeItemId& item) {
    return reinterpret_cast<chat::QuickTextTreeItem>(item.GetID());
}

// The tree owns an item's data and deletes it with the item, so InsertItem makes a new object for
// each item and nothing here frees it.
class CIdData : public wxTreeItemData {
public:
    explicit CIdData(uint32_t id) : m_id(id) {}
    uint32_t Id() const { return m_id; }

private:
    uint32_t m_id;
};

// The four pictures of the strip: 0 a phrase, 3 a category.
wxImageList* MakeImages() {
    auto* images = new wxImageList(16, 16, true, 4);
    const wxSize size(16, 16);
    images->Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, size));
    images->Add(wxArtProvider::GetBitmap(wxART_FOLDER, wxART_OTHER, size));
    images->Add(wxArtProvider::GetBitmap(wxART_FOLDER_OPEN, wxART_OTHER, size));
    images->Add(wxArtProvider::GetBitmap(wxART_FOLDER, wxART_OTHER, size));
    return images;
}

}  // namespace

CQuickTextTree::CQuickTextTree(wxWindow* parent, std::function<void(unsigned)> onCommand)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE),
      m_onCommand(std::move(onCommand)) {
    SetName("QuickTextTree");
    // The tree takes the image list over and deletes it.
    AssignImageList(MakeImages());
    // The root is hidden but must exist before the first insertion, since the top-level items hang
    // from it.
    AddRoot(wxEmptyString);
    Bind(wxEVT_RIGHT_DOWN, &CQuickTextTree::OnRightDown, this);
    Bind(wxEVT_TREE_ITEM_ACTIVATED, &CQuickTextTree::OnActivated, this);
    // The tree's own right-click notice does nothing more.
    Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, [](wxTreeEvent&) {});
}

// Clears only what is below the root, because InsertItem goes on using the root for parent 0.
void CQuickTextTree::DeleteAllItems() {
    DeleteChildren(GetRootItem());
}

chat::QuickTextTreeItem CQuickTextTree::InsertItem(chat::QuickTextTreeItem parent,
                                                   const std::string& caption, int image,
                                                   uint32_t id) {
    // The same picture serves the plain and the selected state. A failed insertion comes back as
    // handle 0.
    const wxTreeItemId item =
        AppendItem(parent != 0 ? ItemOf(parent) : GetRootItem(), wxString::FromUTF8(caption), image,
                   image, new CIdData(id));
    return item.IsOk() ? HandleOf(item) : 0;
}

void CQuickTextTree::DeleteItem(chat::QuickTextTreeItem item) {
    Delete(ItemOf(item));
}

void CQuickTextTree::SetItemText(chat::QuickTextTreeItem item, const std::string& caption) {
    // The qualified name is needed, since the override of the same name hides the toolkit's
    // function; IsExpanded and Expand do the same.
    wxTreeCtrl::SetItemText(ItemOf(item), wxString::FromUTF8(caption));
}

bool CQuickTextTree::ItemHasChildren(chat::QuickTextTreeItem item) {
    return GetChildrenCount(ItemOf(item), false) > 0;
}

bool CQuickTextTree::IsExpanded(chat::QuickTextTreeItem item) {
    return wxTreeCtrl::IsExpanded(ItemOf(item));
}

void CQuickTextTree::Expand(chat::QuickTextTreeItem item) {
    wxTreeCtrl::Expand(ItemOf(item));
}

std::optional<uint32_t> CQuickTextTree::GetSelectedId() {
    const wxTreeItemId item = GetSelection();
    if (!item.IsOk() || item == GetRootItem()) {
        return std::nullopt;
    }
    const auto* data = static_cast<CIdData*>(GetItemData(item));
    return data != nullptr ? std::optional<uint32_t>(data->Id()) : std::nullopt;
}

// Having direct children is the whole test for a category. ContextMenuAt and OnActivated use the
// same one, so the three have to change together.
bool CQuickTextTree::SelectedHasChildren() {
    const wxTreeItemId item = GetSelection();
    return item.IsOk() && GetChildrenCount(item, false) > 0;
}

bool CQuickTextTree::CanSendSelected() {
    return GetSelectedId().has_value() && !SelectedHasChildren();
}

void CQuickTextTree::InsertSelectedText() {
    const std::optional<uint32_t> id = GetSelectedId();
    // Does nothing when no item is selected, when the item has children, or before SetLibrary.
    if (id && !SelectedHasChildren() && m_pLibrary != nullptr) {
        m_pLibrary->InsertText(*id);
    }
}

// Also selects the item under the point, because the menu's commands carry only their own id and
// not the item they are for. A hit beside the icon and the label counts as empty space: the answer
// is 179 and the selection stays as it was.
int CQuickTextTree::ContextMenuAt(const wxPoint& point) {
    int flags = 0;
    const wxTreeItemId item = HitTest(point, flags);
    if (!item.IsOk() || (flags & wxTREE_HITTEST_ONITEM) == 0) {
        return 179;
    }
    SelectItem(item);
    return GetChildrenCount(item, false) > 0 ? 177 : 178;
}

void CQuickTextTree::OnRightDown(wxMouseEvent& event) {
    event.Skip();
    const int menuId = ContextMenuAt(event.GetPosition());
    wxMenu menu;
    // Menu 178 gets Send, the two Add commands, Edit and Delete; 177 is the same without Send; 179
    // has the Add commands alone.
    if (menuId == 178) {
        menu.Append(pages::cmd::kQtSend, "Send");
        menu.AppendSeparator();
    }
    menu.Append(pages::cmd::kQtAddCategory, "Add a Category...");
    menu.Append(pages::cmd::kQtAddItem, "Add an Item...");
    if (menuId != 179) {
        menu.AppendSeparator();
        menu.Append(pages::cmd::kQtEdit, "Edit...");
        menu.Append(pages::cmd::kQtDelete, "Delete");
    }
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        if (m_onCommand) {
            m_onCommand(static_cast<unsigned>(e.GetId()));
        }
    });
    // PopupMenu returns only once the menu has closed, so the menu can live on the stack.
    PopupMenu(&menu, event.GetPosition());
}

void CQuickTextTree::OnActivated(wxTreeEvent& event) {
    if (GetChildrenCount(event.GetItem(), false) > 0) {
        // A category opens or closes as the tree does it.
        event.Skip();
        return;
    }
    // InsertSelectedText works from the selection, so the activated item must be the selected one
    // first.
    SelectItem(event.GetItem());
    InsertSelectedText();
}

CQuickTextPane::CQuickTextPane(wxWindow* parent, CQuillmereApp& app, const std::string& dataFolder,
                               std::function<void()> rebuildMenu,
                               std::function<void(const std::string&)> error,
                               std::function<void(unsigned)> onCommand)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
              wxTAB_TRAVERSAL | wxCLIP_CHILDREN) {
    SetName("QuickTextPane");
    m_pBar = new CShortcutBar(this, [](CShortcutBar&, int) {});
    m_pTree = new CQuickTextTree(m_pBar->GetClientParent(), std::move(onCommand));
    // A width of -1 sets no minimum; only the height has one.
    m_pTree->SetMinSize(wxSize(-1, kCommonPhrasesHeight));
    m_pBar->AddItem(kCommonPhrasesItem, "Common Phrases", m_pTree);
    m_pBar->SelectItem(kCommonPhrasesItem);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pBar, 1, wxEXPAND);
    SetSizer(sizer);
    m_host =
        std::make_unique<chat::CAppQuickTextHost>(app, std::move(rebuildMenu), std::move(error));
    // The library is built on the host, and m_host is declared before m_library, so the library is
    // destroyed first.
    m_library = std::make_unique<chat::CShortcutPaneFolders>(*m_host, *m_pTree, dataFolder);
    m_pTree->SetLibrary(m_library.get());
    // The table now; the tree stays empty until the first sign-in.
    m_library->LoadQuickTexts();
}

}  // namespace console::ui
