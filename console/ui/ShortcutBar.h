#pragma once

// A shortcut bar: a column of items, one selected at a time, each with a client window shown
// above the item buttons. A client window may be made late: the selection notification goes to
// the owner before the item shows, while its client does not exist yet. A bar may show its items
// as a row of pictures only, each with its caption as the tip.

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::registry {
class Store;
}

namespace console::ui {

class CShortcutBar : public wxPanel {
public:
    // Runs when an item is selected, before its client shows; the owner may set the client.
    using SelectHandler = std::function<void(CShortcutBar& bar, int item)>;

    CShortcutBar(wxWindow* parent, SelectHandler onSelect, bool pictureRow = false);

    // In a row of pictures the item shows the picture (its caption where it has none).
    void AddItem(int id, const std::string& caption, wxWindow* client = nullptr,
                 const wxBitmap& picture = wxNullBitmap);
    void SelectItem(int id);
    int GetSelectedItem() const { return m_nSelected; }
    // The item's client window; null while it has none (or for an unknown id).
    wxWindow* GetItemClient(int id) const;
    void SetItemClient(int id, wxWindow* client);
    // The parent for clients made for this bar.
    wxWindow* GetClientParent() { return this; }
    // The bar's own state under the key: the selected item ("SelectedItem") and how many items
    // show as lines rather than as pictures ("ExpandedItems").
    void SaveState(platform::registry::Store& store, const std::string& key) const;

private:
    struct Item {
        int id;
        wxAnyButton* button;
        wxWindow* client;
    };
    Item* Find(int id);

    SelectHandler m_onSelect;
    std::vector<Item> m_items;
    wxBoxSizer* m_pClients = nullptr;
    wxBoxSizer* m_pButtons = nullptr;
    bool m_bPictureRow;
    int m_nSelected = 0;
};

// The main frame's shortcut-bar notification: on its first selection, item 4000 ("Options")
// gets a static text "\n\nOptions" and item 4001 ("Properties") an edit window; other items and
// later selections are left alone.
void OnShortcutBarSelect(CShortcutBar& bar, int item);

}  // namespace console::ui
