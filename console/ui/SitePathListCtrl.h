#pragma once

// The "Site Path" page of the visitor details and of each visitor chat: the pages one visitor
// has viewed, newest first, with their titles, referrers and times. Its column widths are kept
// as "SitePathListCtrl"; its headers do not sort.

#include <vector>

#include "console/chat/VisitorPanes.h"
#include "console/ui/ReportList.h"

namespace console::ui {

class CSitePathListCtrl : public CReportList {
public:
    static constexpr wxWindowID kWindowId = 155;
    static constexpr const char* kSettingsName = "SitePathListCtrl";

    // Without settings the widths are the defaults and are not kept.
    CSitePathListCtrl(wxWindow* parent, CSettings* settings);

    // The visitor's pages, newest first (chat::BuildSitePathRows); titles and times get the width
    // of their texts.
    void ShowRows(std::vector<chat::SitePathRow> rows);
    const std::vector<chat::SitePathRow>& Rows() const { return m_rows; }

private:
    std::string Cell(size_t row, int column) const;

    std::vector<chat::SitePathRow> m_rows;
};

}  // namespace console::ui
