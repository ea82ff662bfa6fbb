#pragma once

// A task panel: groups of link and text items down a scrolled column, the special group drawn
// highlighted, an item's picture (of the panel's images) before its text. A click on a link
// item tells the owner the item's id.

#include <wx/imaglist.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/chat/VisitorPanes.h"

namespace console::ui {

class CTaskPanel : public wxScrolledWindow {
public:
    static constexpr int kWidth = 210;
    using ClickHandler = std::function<void(int itemId)>;

    CTaskPanel(wxWindow* parent, wxWindowID id, ClickHandler onClick);

    // Shows the groups; the same content again changes nothing on screen.
    void SetContent(const chat::TaskPanelContent& groups);
    const chat::TaskPanelContent& GetContent() const { return m_content; }
    // Changes in place, without building the panel again; nothing when the group is not shown.
    // The items go at the end of the group.
    void AppendItems(int groupId, const std::vector<chat::TaskItem>& items);
    // count items from the position first of the group.
    void RemoveItems(int groupId, size_t first, size_t count);
    // The text of the group's item with that id.
    void SetItemText(int groupId, int itemId, const std::string& text);
    // How many times the panel was built whole (a rebuild lays out every item again).
    int BuildCount() const { return m_nBuilds; }
    // What a click on the item does (tests and the keyboard).
    void ClickItem(int itemId);
    // The pictures of the items; the content is shown again with them.
    void SetImageList(std::unique_ptr<wxImageList> images);
    const wxImageList* GetImageList() const { return m_pImages.get(); }
    // The picture shown before the item (its index in the images, and its window); -1 and none
    // for an item shown without one.
    int ShownPicture(int itemId) const;
    wxStaticBitmap* PictureWindow(int itemId) const;

private:
    void Rebuild();
    // The line of an item at the end of the group's body.
    void AddLine(size_t group, const chat::TaskItem& item);
    int FindGroup(int groupId) const;
    void Relayout();

    ClickHandler m_onClick;
    chat::TaskPanelContent m_content;
    bool m_bShown = false;
    std::unique_ptr<wxImageList> m_pImages;
    struct Picture {
        int image;
        wxStaticBitmap* window;
    };
    std::map<int, Picture> m_pictures;
    // The windows of each shown group, in the content's order: its body and each item's line and
    // text.
    struct ShownGroup {
        wxBoxSizer* body = nullptr;
        std::vector<wxSizer*> lines;
        std::vector<wxStaticText*> texts;
    };
    std::vector<ShownGroup> m_shown;
    int m_nBuilds = 0;
};

// Two panels' contents are the same.
bool SameTaskContent(const chat::TaskPanelContent& a, const chat::TaskPanelContent& b);

}  // namespace console::ui
