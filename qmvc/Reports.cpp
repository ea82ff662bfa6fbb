/*
 * Serves a site's seven-day report in two requests: a page with a chart, and the XML that the
 * chart loads. The page's data address carries the same gid and h on to the second request, and
 * both handlers check them with TokenMatches before giving out anything of the report.
 * ReportChartXml counts the events per local day and lets ReportDay work out the dates, so the
 * query range, the matching of rows and the labels rest on the same seven days.
 */
#include "qmvc/Reports.h"

#include <cstdio>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/PasswordHash.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/PageText.h"

namespace qmvc {

namespace {

constexpr int kDays = 7;
// The numbers of this event type and the next also stand in the IN list of kSelectCounts; change
// them together.
constexpr int kMissedCall = 10;
constexpr int kChatSaved = 17;

// The day as text, the same in both backends: the first ten characters of the stored time.
const std::u16string kSelectCounts =
    u"SELECT COUNT(*), EventType, substr(CAST(EventTime AS TEXT), 1, 10) FROM EventLog "
    u"WHERE SiteName = ? AND EventType IN (10, 17) AND EventTime > ? AND EventTime < ? "
    u"GROUP BY EventType, substr(CAST(EventTime AS TEXT), 1, 10)";

// The two placeholders need different escaping: %CHART_SCRIPT% stands in an attribute, %DATA_URL%
// inside a script string.
constexpr const char* kReportTemplate =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
    "<title>Quillmere</title>\r\n"
    "<script type=\"text/javascript\" src=\"%CHART_SCRIPT%\"></script>\r\n"
    "<style type=\"text/css\">body { font-family: Verdana, \"DejaVu Sans\", sans-serif; } "
    "h1 { font-size: 15px; text-align: center; }</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<h1>Chats and missed calls of the last seven days</h1>\r\n"
    "<div id='chatsDiv' align='center'>Chart</div>\r\n"
    "<script type=\"text/javascript\">\r\n"
    "var chart = new FusionCharts(\"FCF_MSColumn3D.swf\", \"chatsChart\", \"550\", \"300\");\r\n"
    "chart.setDataURL(\"%DATA_URL%\");\r\n"
    "chart.render(\"chatsDiv\");\r\n"
    "</script>\r\n"
    "</body>\r\n"
    "</html>\r\n";

// Leaves the graph element open; ReportChartXml closes it, with or without data in between.
constexpr const char* kGraphOpen =
    "<graph  XAxisName='' subcaption='' formatNumberScale='0' showValues='0' "
    "decimalPrecision='0'  canvasBgColor='eeeeee' "
    "canvasBaseDepth='10' canvasBaseColor='cccccc'  canvasBgDepth='1'   outCnvBaseFont='Verdana' "
    "outCnvBaseFontSize='9' outCnvBaseFontColor='5A5863'  linethickness='3' shadowAlpha='0'  "
    "anchorRadius='3' anchorBorderColor='DD6E31' anchorSides='10' >";

// True when h is the site's token; both values present. Compared in constant time, so that the
// answer's timing gives no guesser the token digit by digit.
bool TokenMatches(const char* gid, const char* h) {
    return gid != nullptr && h != nullptr && qm::SecretsEqual(qm::SaltedMd5Hex(gid), h);
}

std::string FormatDay(const std::tm& day, const char* format) {
    char text[32];
    return strftime(text, sizeof text, format, &day) > 0 ? std::string(text) : std::string();
}

}  // namespace

// The day number may fall to zero or below, and mktime carries it into the month before: 3 March
// less 5 days is day -2, which becomes 26 February in a common year. Noon keeps a change of
// daylight saving time from moving the result to a neighbouring day, and tm_isdst -1 has mktime
// find out whether it applies on that day.
std::tm ReportDay(time_t now, int daysBack) {
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday -= daysBack;
    day.tm_hour = 12;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    const time_t noon = mktime(&day);
    localtime_r(&noon, &day);
    return day;
}

std::string ReportChartXml(const std::string& site, time_t now) {
    std::tm days[kDays];
    for (int i = 0; i < kDays; ++i) {
        // Index 0 is today and index 6 the oldest day, so the range starts at the last element and
        // ends at the first.
        days[i] = ReportDay(now, i);
    }
    const std::string from = FormatDay(days[kDays - 1], "%Y-%m-%d") + " 00:00:00";
    const std::string to = FormatDay(days[0], "%Y-%m-%d") + " 23:59:59";
    int chats[kDays] = {};
    int missed[kDays] = {};
    bool hasData = false;
    CSqlServerDL db(GetGatewayConnectionString());
    qm::SqlRows rows;
    // A failed query is only logged; the caller still gets a complete graph element.
    if (!db.Query(kSelectCounts, {qm::FromUtf8(site), qm::FromUtf8(from), qm::FromUtf8(to)},
                  rows)) {
        FILE_LOG(logWARNING) << "The report counts of site " << site << " could not be read";
    }
    for (const qm::SqlRow& row : rows) {
        if (row.size() < 3) {
            continue;
        }
        const int count = std::atoi(qm::ToUtf8(row[0]).c_str());
        const int type = std::atoi(qm::ToUtf8(row[1]).c_str());
        const std::string date = qm::ToUtf8(row[2]);
        for (int i = 0; i < kDays; ++i) {
            // The stored day and this format must agree character by character, as in
            // "2024-03-05". A row that matches none of the seven days is dropped, and a day
            // without a row keeps its zero.
            if (date == FormatDay(days[i], "%Y-%m-%d")) {
                (type == kChatSaved ? chats : missed)[i] = count;
                hasData = hasData || type == kChatSaved || type == kMissedCall;
            }
        }
    }
    std::string xml = kGraphOpen;
    if (hasData) {
        xml += "<categories>";
        // This loop and the two below all run from the oldest day to today, so that each value
        // stands at the same position as its day's category.
        for (int i = kDays - 1; i >= 0; --i) {
            xml += "<category name='" + FormatDay(days[i], "%m/%d/%y") + "'/>";
        }
        xml += "</categories><dataset seriesname='Chats' color='78709B' >";
        for (int i = kDays - 1; i >= 0; --i) {
            xml += "<set value='" + std::to_string(chats[i]) + "' />";
        }
        xml += "</dataset><dataset seriesName='Missed Calls' parentYAxis='P' color='FFAD1D' >";
        for (int i = kDays - 1; i >= 0; --i) {
            xml += "<set value='" + std::to_string(missed[i]) + "' />";
        }
        xml += "</dataset>";
    }
    return xml + "</graph>";
}

void ShowAgentReportPage(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* h = request.GetParam("H");
    if (gid == nullptr || h == nullptr) {
        return;
    }
    // The headers go out before the token is checked, so a wrong token gets an empty page, while a
    // missing parameter gets no answer.
    request.SendHtmlHeaders();
    if (!TokenMatches(gid, h)) {
        return;
    }
    // Encoding covers the whole address with its query separators, so that the chart receives it
    // as one value.
    std::string address =
        qm::UrlEncode(GetScriptUrl(request) + "?gid=" + gid + "&h=" + h + "&t=ARPTSFCSVN");
    qm::ReplaceAll("%3a%2f%2f", address, "://");
    qm::ReplaceAll("%2F", address, "/");
    qm::ReplaceAll("%2E", address, ".");
    std::string page = kReportTemplate;
    qm::ReplaceAll("%CHART_SCRIPT%", page,
                   HtmlEscape(AbsoluteGatewayAddress(request, GetConfigValue(kChartScriptUrlKey))));
    // Filled in last, because the encoded address is full of percent signs and should not be
    // searched for the other placeholder.
    qm::ReplaceAll("%DATA_URL%", page, address);
    request.Write(page);
}

void WriteReportChartData(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    // Also rules out a null gid, which ReportChartXml could not take as a string below.
    if (!TokenMatches(gid, request.GetParam("H"))) {
        return;
    }
    request.SendHeaders(std::string(kXmlType) + kNoCache + kPageExpiry + kEndOfHeaders);
    request.Write(ReportChartXml(gid, time(nullptr)));
}

}  // namespace qmvc
