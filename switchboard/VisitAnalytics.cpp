/*
 * Keeps no record of visits or page views. The functions that return an id give -1, and the text
 * helpers return an empty string or their input unchanged. No data object passed in is touched.
 */
#include "switchboard/VisitAnalytics.h"

namespace switchboard {

int32_t TrackVisit(const std::string&, const std::string&, const std::string&, CQMDataLib*) {
    return -1;
}
void TrackPageView(const std::string&, const std::string&, int32_t) {}
int32_t GetOrCreatePage(const std::string&, const std::string&, CQMDataLib&) {
    return -1;
}
void CountPageView(const std::string&, int32_t, CQMDataLib&) {}
std::string TodayText() {
    return {};
}
std::string StripUrlQuery(const std::string& url) {
    return url;
}
std::string UrlQueryPart(const std::string&) {
    return {};
}
std::string UrlHost(const std::string& url) {
    return url;
}
std::string FindSearchKeywords(CParamMap&) {
    return {};
}
std::string CutText(const std::string& text, size_t) {
    return text;
}

}  // namespace switchboard
