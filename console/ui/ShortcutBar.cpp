/*
 * Keeps a list of items, each with a button and perhaps a client window, and shows only the
 * selected item's client. A button press runs SelectItem, which calls the owner first, so that a
 * missing client can be made through SetItemClient, and then switches the windows.
 * OnShortcutBarSelect is such an owner's handler. Clients stay in the sizer once added and are
 * only shown or hidden.
 */
#include "console/ui/ShortcutBar.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "console/core/MainFrameThemes.h"
#include "platform/registry/Registry.h"

namespace console::ui {

CShortcutBar::CShortcutBar(wxWindow* parent, SelectHandler onSelect, bool pictureRow)
    : wxPanel(parent, wxID_ANY), m_onSelect(std::move(onSelect)), m_bPictureRow(pictureRow) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_pClients = new wxBoxSizer(wxVERTICAL);
    m_pButtons = new wxBoxSizer(pictureRow ? wxHORIZONTAL : wxVERTICAL);
    outer->Add(m_pClients, 1, wxEXPAND);
    outer->Add(m_pButtons, 0, wxEXPAND);
    SetSizer(outer);
}

CShortcutBar::Item* CShortcutBar::Find(int id) {
    for (Item& item : m_items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

void CShortcutBar::AddItem(int id, const std::string& caption, wxWindow* client,
                           const wxBitmap& picture) {
    const wxString text = wxString::FromUTF8(caption);
    wxAnyButton* button = nullptr;
    if (m_bPictureRow && picture.IsOk()) {
        button = new wxBitmapButton(this, wxID_ANY, picture);
        button->SetToolTip(text);
        button->SetName(text);
    } else {
        button = new wxButton(this, wxID_ANY, text);
    }
    // The handler keeps the id and not a pointer to the item, because the vector may move its
    // items when more are added.
    button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { SelectItem(id); });
    m_pButtons->Add(button, 0, m_bPictureRow ? 0 : wxEXPAND);
    // The item goes in without its client, since SetItemClient finds items by id and refuses one
    // that already has a client.
    m_items.push_back(Item{id, button, nullptr});
    if (client != nullptr) {
        SetItemClient(id, client);
    }
    Layout();
}

wxWindow* CShortcutBar::GetItemClient(int id) const {
    for (const Item& item : m_items) {
        if (item.id == id) {
            return item.client;
        }
    }
    return nullptr;
}

void CShortcutBar::SetItemClient(int id, wxWindow* client) {
    Item* item = Find(id);
    if (item == nullptr || client == nullptr || item->client != nullptr) {
        return;
    }
    item->client = client;
    m_pClients->Add(client, 1, wxEXPAND);
    // A client made during the selection call starts hidden, because m_nSelected still holds the
    // previous id. SelectItem shows it a moment later.
    client->Show(id == m_nSelected);
    Layout();
}

void CShortcutBar::SelectItem(int id) {
    if (Find(id) == nullptr) {
        return;
    }
    // The owner is called before m_nSelected changes: going from 4000 to 4001, it still reads 4000
    // from GetSelectedItem. The loop must come after the call, or a client made there would stay
    // hidden. Selecting the current item again calls the owner again.
    m_onSelect(*this, id);
    m_nSelected = id;
    for (const Item& item : m_items) {
        if (item.client != nullptr) {
            item.client->Show(item.id == id);
        }
    }
    Layout();
}

void OnShortcutBarSelect(CShortcutBar& bar, int item) {
    if (bar.GetItemClient(item) != nullptr) {
        return;
    }
    if (item == theme::kShortcutOptions) {
        bar.SetItemClient(item, new wxStaticText(bar.GetClientParent(), wxID_ANY, "\n\nOptions"));
    } else if (item == theme::kShortcutProperties) {
        bar.SetItemClient(item, new wxTextCtrl(bar.GetClientParent(), wxID_ANY, "",
                                               wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE));
    }
}

}  // namespace console::ui

namespace console::ui {

void CShortcutBar::SaveState(platform::registry::Store& store, const std::string& key) const {
    store.SetNumber(key, "SelectedItem", static_cast<uint32_t>(m_nSelected));
    // A column of three items stores 3, and a picture row stores 0 however many it has.
    store.SetNumber(key, "ExpandedItems",
                    m_bPictureRow ? 0u : static_cast<uint32_t>(m_items.size()));
}

}  // namespace console::ui
