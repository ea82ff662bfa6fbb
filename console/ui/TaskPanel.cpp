#include "console/ui/TaskPanel.h"

#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>

namespace console::ui {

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
    if (m_bShown && SameTaskContent(groups, m_content)) {
        return;
    }
    m_content = groups;
    m_bShown = true;
    Rebuild();
}

void CTaskPanel::Rebuild() {
    Freeze();
    GetSizer()->Clear(true);
    m_pictures.clear();
    const wxColour caption = wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION);
    const wxColour captionText = wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT);
    const wxColour link = wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    const int pictures = m_pImages ? m_pImages->GetImageCount() : 0;
    for (const chat::TaskGroup& group : m_content) {
        auto* header = new wxPanel(this);
        header->SetBackgroundColour(group.special ? caption : caption.ChangeLightness(150));
        auto* title = new wxStaticText(header, wxID_ANY, wxString::FromUTF8(group.caption));
        title->SetForegroundColour(group.special ? captionText : *wxBLACK);
        title->SetFont(title->GetFont().Bold());
        auto* headerSizer = new wxBoxSizer(wxHORIZONTAL);
        headerSizer->Add(title, 1, wxALL, 4);
        header->SetSizer(headerSizer);
        GetSizer()->Add(header, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
        auto* body = new wxBoxSizer(wxVERTICAL);
        for (const chat::TaskItem& item : group.items) {
            auto* line = new wxBoxSizer(wxHORIZONTAL);
            wxStaticBitmap* picture = nullptr;
            if (item.image >= 0 && item.image < pictures) {
                picture = new wxStaticBitmap(this, wxID_ANY, m_pImages->GetBitmap(item.image));
                line->Add(picture, 0, wxRIGHT | wxALIGN_TOP, 4);
                if (item.id != 0) {
                    m_pictures[item.id] = Picture{item.image, picture};
                }
            }
            auto* text = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(item.text));
            text->Wrap(kWidth - 30 - (picture != nullptr ? 20 : 0));
            wxFont font = text->GetFont();
            if (item.bold) {
                font = font.Bold();
            }
            if (item.link && item.id != 0) {
                font.SetUnderlined(true);
                text->SetForegroundColour(link);
                text->SetCursor(wxCursor(wxCURSOR_HAND));
                const int id = item.id;
                text->Bind(wxEVT_LEFT_UP, [this, id](wxMouseEvent&) {
                    // After the click's own handling: the owner may rebuild this panel.
                    CallAfter([this, id] { ClickItem(id); });
                });
            }
            text->SetFont(font);
            line->Add(text, 1);
            body->Add(line, 0, wxLEFT | wxRIGHT | wxTOP, 3);
        }
        GetSizer()->Add(body, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    }
    FitInside();
    Layout();
    Thaw();
}

}  // namespace console::ui
