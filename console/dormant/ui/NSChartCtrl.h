#pragma once

#include <wx/event.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/dormant/ChartModel.h"

namespace dormant {

// What the chart tells its parent about a click: the chart is the event's object, its control
// id the event's id, and the code is 1.
class CNSChartClickEvent : public wxCommandEvent {
public:
    static constexpr int kCode = 1;

    CNSChartClickEvent(wxEventType type, int id, ChartClick click)
        : wxCommandEvent(type, id), m_click(std::move(click)) {}
    wxEvent* Clone() const override { return new CNSChartClickEvent(*this); }

    int GetCode() const { return kCode; }
    const ChartClick& GetClick() const { return m_click; }

private:
    ChartClick m_click;
};

wxDECLARE_EVENT(EVT_NSCHART_CLICK, CNSChartClickEvent);

// A bar chart of visitor statistics: a title above labelled bars on a scale that ChartModel
// computes, drawn off-screen and copied in one step; a notice instead when there is nothing to
// draw. A left click selects the bar under the pointer (none when it hits no bar), repaints, and
// tells the parent. The background is never erased apart.
class CNSChartCtrl : public wxWindow {
public:
    CNSChartCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);

    // The items and the second count (more than 1 for a chart to be drawn); the maximum that
    // scales the bars is the items' largest value. The selection is cleared.
    void SetData(std::vector<ChartItem> items, int32_t secondCount);
    void SetTitle(const std::string& title);
    // Whether the agent is signed in, asked when there are no items; none counts as not.
    void SetSignedInTest(std::function<bool()> signedIn) { m_signedIn = std::move(signedIn); }

    int GetSelected() const { return m_nSelected; }
    double GetMaximum() const { return m_maximum; }
    // Where the bars are in the present size.
    ChartLayout GetLayout() const;
    // The text shown instead of the chart; empty when the chart is drawn.
    std::string GetNotice() const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);

    std::vector<ChartItem> m_items;
    int32_t m_nSecondCount = 0;
    std::string m_title;
    double m_maximum = 0;
    int m_nSelected = -1;
    std::function<bool()> m_signedIn;
};

}  // namespace dormant
