#pragma once

#include <ctime>
#include <string>

class CGatewayRequest;

// The agents' report: a page with a column chart of the site's chats and missed calls over the
// last seven days, and the chart's data. Both need "h", SaltedMd5Hex of the site name.
namespace qmvc {

// "ARPTS" (gid, h).
void ShowAgentReportPage(CGatewayRequest& request);
// "ARPTSFCSVN" (gid, h): the chart XML from EventLog.
void WriteReportChartData(CGatewayRequest& request);

// The local calendar day i days before the day of now, at noon (so that a 23- or 25-hour day
// never moves it to another date).
std::tm ReportDay(time_t now, int daysBack);

// The chart XML for seven days ending with the day of now.
std::string ReportChartXml(const std::string& site, time_t now);

}  // namespace qmvc
