/*
 * Builds a scrolled column of captioned groups from a content value and reports clicks on link
 * items by id. The content, the shown windows and the picture map describe the same items and have
 * to change together: item i of group g in the content is line i and text i of shown group g.
 * SetContent and SetImageList build the whole panel again, while the append, remove and text calls
 * edit the content and the windows side by side.
 */
#include "console/ui/TaskPanel.h"

#include <algorithm>

#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "console/ui/WxText.h"

namespace console::ui {

// Order counts: the same items in another order are a different content. The sizes are compared
// before the elements, which keeps the indexes into b in range.
bool SameTaskContent(const chat::TaskPanelContent& a, const chat::TaskPanelContent& b) {
    auto sameItem = [](const chat::TaskItem& x, const chat::TaskItem& y) {
        return x.id == y.id && x.text == y.text && x.image == y.image && x.link == y.link &&
               x.bold == y.bold;
    };
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].caption != b[i].caption || a[i].special != b[i].special ||
            a[i].items.size() != b[i].items.size()) {
            return false;
        }
        for (size_t j = 0; j < a[i].items.size(); ++j) {
            if (!sameItem(a[i].items[j], b[i].items[j])) {
                return false;
            }
        }
    }
    return true;
}

CTaskPanel::CTaskPanel(wxWindow* parent, wxWindowID id, ClickHandler onClick)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxSize(kWidth, -1),
                       wxVSCROLL | wxCLIP_CHILDREN),
      m_onClick(std::move(onClick)) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    // A horizontal rate of 0 turns sideways scrolling off; vertically the panel moves in steps of
    // 10 pixels.
    SetScrollRate(0, 10);
    SetSizer(new wxBoxSizer(wxVERTICAL));
}

void CTaskPanel::ClickItem(int itemId) {
    if (m_onClick) {
        m_onClick(itemId);
    }
}

void CTaskPanel::SetImageList(std::unique_ptr<wxImageList> images) {
    m_pImages = std::move(images);
    // Before the first SetContent there is nothing to draw, so the images are just kept for it.
    if (m_bShown) {
        Rebuild();
    }
}

int CTaskPanel::ShownPicture(int itemId) const {
    const auto found = m_pictures.find(itemId);
    return found == m_pictures.end() ? -1 : found->second.image;
}

wxStaticBitmap* CTaskPanel::PictureWindow(int itemId) const {
    const auto found = m_pictures.find(itemId);
    return found == m_pictures.end() ? nullptr : found->second.window;
}

void CTaskPanel::SetContent(const chat::TaskPanelContent& groups) {
    // Without m_bShown, a first content that is empty would equal the initial m_content and never
    // count as shown.
    if (m_bShown && SameTaskContent(groups, m_content)) {
        return;
    }
    m_content = groups;
    m_bShown = true;
    Rebuild();
}

void CTaskPanel::Rebuild() {
    Freeze();
    // Clearing with true also destroys the windows, so the pointers in m_pictures and m_shown are
    // dropped right after it.
    GetSizer()->Clear(true);
    m_pictures.clear();
    m_shown.clear();
    ++m_nBuilds;
    const wxColour caption = wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION);
    const wxColour captionText = wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT);
    for (size_t g = 0; g < m_content.size(); ++g) {
        const chat::TaskGroup& group = m_content[g];
        auto* header = new wxPanel(this);
        // ChangeLightness leaves a colour as it is at 100 and gives white at 200, so 150 is
        // halfway to white.
        header->SetBackgroundColour(group.special ? caption : caption.ChangeLightness(150));
        auto* title = new wxStaticText(header, wxID_ANY, LabelFromUtf8(group.caption));
        title->SetForegroundColour(group.special ? captionText : *wxBLACK);
        title->SetFont(title->GetFont().Bold());
        auto* headerSizer = new wxBoxSizer(wxHORIZONTAL);
        headerSizer->Add(title, 1, wxALL, 4);
        header->SetSizer(headerSizer);
        GetSizer()->Add(header, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
        // The entry has to exist before the items are added, as AddLine looks it up by the group's
        // index.
        m_shown.push_back(ShownGroup{new wxBoxSizer(wxVERTICAL), {}, {}});
        for (const chat::TaskItem& item : group.items) {
            AddLine(g, item);
        }
        GetSizer()->Add(m_shown.back().body, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    }
    FitInside();
    Layout();
    Thaw();
}

// The text wraps at 210 - 30 = 180 pixels, or at 160 beside a picture. The caller adds the item to
// m_content; this adds just the windows and their records.
void CTaskPanel::AddLine(size_t group, const chat::TaskItem& item) {
    ShownGroup& shown = m_shown[group];
    const int pictures = m_pImages ? m_pImages->GetImageCount() : 0;
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    wxStaticBitmap* picture = nullptr;
    // An index outside the image list, or no list at all, gives a line without a picture: with
    // five images, 0 to 4 are drawn.
    if (item.image >= 0 && item.image < pictures) {
        picture = new wxStaticBitmap(this, wxID_ANY, m_pImages->GetBitmap(item.image));
        line->Add(picture, 0, wxRIGHT | wxALIGN_TOP, 4);
        if (item.id != 0) {
            m_pictures[item.id] = Picture{item.image, picture};
        }
    }
    // The item's text may be a visitor's: shown as it is, "&" too.
    auto* text = new wxStaticText(this, wxID_ANY, LabelFromUtf8(item.text));
    wxFont font = text->GetFont();
    if (item.bold) {
        font = font.Bold();
    }
    // Id 0 marks an item that cannot be addressed: it gets no click handler even as a link, and
    // its picture is not recorded.
    if (item.link && item.id != 0) {
        font.SetUnderlined(true);
        text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT));
        text->SetCursor(wxCursor(wxCURSOR_HAND));
        // The id is copied because the item reference may be long gone when the click comes.
        const int id = item.id;
        text->Bind(wxEVT_LEFT_UP, [this, id](wxMouseEvent&) {
            // After the click's own handling: the owner may rebuild this panel.
            CallAfter([this, id] { ClickItem(id); });
        });
    }
    text->SetFont(font);
    // Wrapped in the font it is drawn in: a bold line wrapped as a plain one is cut.
    text->Wrap(kWidth - 30 - (picture != nullptr ? 20 : 0));
    line->Add(text, 1);
    shown.body->Add(line, 0, wxLEFT | wxRIGHT | wxTOP, 3);
    shown.lines.push_back(line);
    shown.texts.push_back(text);
}

// The index returned is good for both m_content and m_shown. Where two groups share an id, the
// first is taken; -1 makes the callers do nothing.
int CTaskPanel::FindGroup(int groupId) const {
    for (size_t g = 0; g < m_content.size() && g < m_shown.size(); ++g) {
        if (m_content[g].id == groupId) {
            return static_cast<int>(g);
        }
    }
    return -1;
}

// FitInside recomputes the scrollable height after lines came, went or wrapped differently.
void CTaskPanel::Relayout() {
    FitInside();
    Layout();
}

void CTaskPanel::AppendItems(int groupId, const std::vector<chat::TaskItem>& items) {
    const int group = FindGroup(groupId);
    if (group < 0 || items.empty()) {
        return;
    }
    Freeze();
    for (const chat::TaskItem& item : items) {
        // The content follows the windows, so a later SetContent with the same groups still finds
        // nothing to do.
        m_content[static_cast<size_t>(group)].items.push_back(item);
        AddLine(static_cast<size_t>(group), item);
    }
    Relayout();
    Thaw();
}

void CTaskPanel::RemoveItems(int groupId, size_t first, size_t count) {
    const int group = FindGroup(groupId);
    if (group < 0) {
        return;
    }
    ShownGroup& shown = m_shown[static_cast<size_t>(group)];
    std::vector<chat::TaskItem>& items = m_content[static_cast<size_t>(group)].items;
    if (first >= items.size()) {
        return;
    }
    // The count is cut to what is left: from position 3 of 5 items, a count of 10 becomes 2.
    // Subtracting avoids the overflow that first + count could have.
    count = std::min(count, items.size() - first);
    Freeze();
    // The vectors keep their length during this loop, so i stays valid for all of them; the
    // entries are erased together afterwards.
    for (size_t i = first; i < first + count; ++i) {
        if (items[i].id != 0) {
            m_pictures.erase(items[i].id);
        }
        // The line's windows go with it.
        shown.lines[i]->Clear(true);
        // Removing a sizer from its parent also deletes it, so the pointer in shown.lines is dead
        // until it is erased below.
        shown.body->Remove(shown.lines[i]);
    }
    const auto from = static_cast<std::ptrdiff_t>(first);
    const auto to = static_cast<std::ptrdiff_t>(first + count);
    items.erase(items.begin() + from, items.begin() + to);
    shown.lines.erase(shown.lines.begin() + from, shown.lines.begin() + to);
    shown.texts.erase(shown.texts.begin() + from, shown.texts.begin() + to);
    Relayout();
    Thaw();
}

void CTaskPanel::SetItemText(int groupId, int itemId, const std::string& text) {
    const int group = FindGroup(groupId);
    if (group < 0) {
        return;
    }
    std::vector<chat::TaskItem>& items = m_content[static_cast<size_t>(group)].items;
    for (size_t i = 0; i < items.size(); ++i) {
        // Unchanged text costs no new layout. The loop does not stop at a match, so items sharing
        // the id in this group all get the text.
        if (items[i].id == itemId && items[i].text != text) {
            items[i].text = text;
            wxStaticText* shown = m_shown[static_cast<size_t>(group)].texts[i];
            shown->SetLabel(LabelFromUtf8(text));
            // Wrap works by putting line breaks into the label, and the new label has none yet.
            shown->Wrap(kWidth - 30 - (items[i].image >= 0 ? 20 : 0));
            Relayout();
        }
    }
}

}  // namespace console::ui
