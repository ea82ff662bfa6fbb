/*
 * Draws a bar chart from a list of items and turns a left click into a selected bar and an event
 * for the parent. Setting new items or a title only stores them and asks for a repaint. Painting
 * and clicking each work the layout out afresh from the present client size and the stored
 * maximum, so what is drawn and what is hit agree without a cached layout. Both ask for the notice
 * first, since a chart that shows one has no bars to draw or hit.
 */
#include "console/dormant/ui/NSChartCtrl.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

namespace dormant {

wxDEFINE_EVENT(EVT_NSCHART_CLICK, CNSChartClickEvent);

CNSChartCtrl::CNSChartCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position,
                           const wxSize& size)
    : wxWindow() {
    // wxAutoBufferedPaintDC in OnPaint needs this style. The base is built by its default
    // constructor so that the style is set before Create makes the native window.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, position, size, wxFULL_REPAINT_ON_RESIZE);
    Bind(wxEVT_PAINT, &CNSChartCtrl::OnPaint, this);
    Bind(wxEVT_SIZE, &CNSChartCtrl::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CNSChartCtrl::OnLeftDown, this);
}

void CNSChartCtrl::SetData(std::vector<ChartItem> items, int32_t secondCount) {
    m_items = std::move(items);
    m_nSecondCount = secondCount;
    // Starting from 0 keeps the maximum at 0 for an empty list or one with only negative values;
    // values 3, 7 and 5 give 7.
    m_maximum = 0;
    for (const ChartItem& item : m_items) {
        m_maximum = std::max(m_maximum, item.value);
    }
    // The selection is an index into the items, so an old one could highlight an unrelated bar of
    // the new list.
    m_nSelected = -1;
    Refresh();
}

void CNSChartCtrl::SetTitle(const std::string& title) {
    m_title = title;
    Refresh();
}

ChartLayout CNSChartCtrl::GetLayout() const {
    const wxSize size = GetClientSize();
    return LayoutChart(size.GetWidth(), size.GetHeight(), m_items, m_maximum);
}

std::string CNSChartCtrl::GetNotice() const {
    // Calling an empty std::function throws, so the test for one comes first.
    return ChartNotice(m_items.size(), m_nSecondCount, m_signedIn && m_signedIn());
}

void CNSChartCtrl::OnPaint(wxPaintEvent&) {
    // Drawn into a bitmap and copied to the window in one step.
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    dc.SetTextForeground(*wxBLACK);
    const std::string notice = GetNotice();
    if (!notice.empty()) {
        const wxString text = wxString::FromUTF8(notice);
        dc.DrawText(text, (size.GetWidth() - dc.GetTextExtent(text).GetWidth()) / 2,
                    ChartLayout::kNoticeTop);
        return;
    }
    const wxString title = wxString::FromUTF8(m_title);
    dc.DrawText(title, (size.GetWidth() - dc.GetTextExtent(title).GetWidth()) / 2,
                ChartLayout::kTitleTop);

    const ChartLayout layout = GetLayout();
    const ChartRect& plot = layout.plot;
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(plot.left, plot.top, plot.left, plot.bottom);
    dc.DrawLine(plot.left, plot.bottom, plot.right, plot.bottom);
    for (const auto& [label, y] : {std::pair{layout.topLabel, layout.topLabelY},
                                   {layout.middleLabel, layout.middleLabelY}}) {
        const wxSize extent = dc.GetTextExtent(label);
        // Right-aligned beside the tick: with plot.left at 40, a label 20 wide covers 16 to 36 and
        // the tick starts at 37.
        dc.DrawText(label, plot.left - 4 - extent.GetWidth(), y - extent.GetHeight() / 2);
        dc.DrawLine(plot.left - 3, y, plot.left, y);
    }
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    for (size_t i = 0; i < layout.bars.size(); ++i) {
        const ChartRect& bar = layout.bars[i];
        const bool selected = static_cast<int>(i) == m_nSelected;
        dc.SetPen(wxPen(selected ? highlight : *wxBLACK));
        dc.SetBrush(wxBrush(selected ? highlight : wxColour(0xB0, 0xC4, 0xDE)));
        // At least one pixel high, so that an item of value 0 still shows as a line.
        dc.DrawRectangle(bar.left, bar.top, bar.Width(), std::max(1, bar.Height()));
        // The bar's index serves as the item's, so the layout must keep the items' order and hold
        // no more bars than there are items.
        const wxString label = wxString::FromUTF8(m_items[i].label);
        const wxSize extent = dc.GetTextExtent(label);
        dc.DrawText(label, (bar.left + bar.right - extent.GetWidth()) / 2, plot.bottom + 4);
    }
}

void CNSChartCtrl::OnSize(wxSizeEvent& event) {
    Refresh();
    // Lets wxWidgets go on with its own handling of the size event.
    event.Skip();
}

void CNSChartCtrl::OnLeftDown(wxMouseEvent& event) {
    const int hit = GetNotice().empty() ? GetLayout().HitBar(event.GetX(), event.GetY()) : -1;
    m_nSelected = hit;
    Refresh();
    CNSChartClickEvent click(EVT_NSCHART_CLICK, GetId(), MakeChartClick(m_items, hit));
    click.SetEventObject(this);
    if (GetParent() != nullptr) {
        // Handled before this returns, with the new selection already stored, so the parent's
        // handler can read GetSelected.
        GetParent()->GetEventHandler()->ProcessEvent(click);
    }
}

}  // namespace dormant
