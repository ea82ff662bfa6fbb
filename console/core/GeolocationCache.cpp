#include "console/core/GeolocationCache.h"

#include <cstdio>

#include "common/StringUtil.h"
#include "console/core/HttpClient.h"

CGeolocationCache::CGeolocationCache()
    : m_fetch([](const std::string& address) -> std::optional<std::string> {
          CHttpClient client;
          client.Open();
          const char* text = client.Fetch(address.c_str(), false, nullptr);
          std::optional<std::string> answer;
          if (text != nullptr) {
              answer = text;
          }
          client.Close();
          return answer;
      }) {}

std::string CGeolocationCache::FetchGeolocation(const std::string& gatewayBase,
                                                const std::string& siteId,
                                                const std::string& address) {
    auto known = answers.find(address);
    if (known != answers.end() && !known->second.empty()) {
        return known->second;
    }
    std::string request = gatewayBase;
    if (request.empty() || request.back() != '/') {
        request += '/';
    }
    request += "?t=geo&ip=" + address + "&gid=" + siteId;
    std::optional<std::string> answer = m_fetch(request);
    if (!answer) {
        return std::string();
    }
    answers[address] = *answer;
    return *answer;
}

namespace console {

std::vector<std::string> SplitGeolocationFields(const std::string& answer) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : answer) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ',' && !quoted) {
            fields.emplace_back();
            continue;
        }
        std::string& field = fields.back();
        if (field.empty() && (c == ' ' || c == '\t' || c == '\v')) {
            continue;
        }
        field += c;
    }
    return fields;
}

}  // namespace console

std::string BuildGeolocationTable(CGeolocationCache& cache, const std::string& gatewayBase,
                                  const std::string& siteId,
                                  const std::optional<std::string>& address) {
    if (!address) {
        return std::string();
    }
    std::string& table = cache.tables[*address];
    if (!table.empty()) {
        return table;
    }
    if (cache.tables.size() > CGeolocationCache::kMaxTables) {
        cache.tables.clear();
    }
    const std::string answer = cache.FetchGeolocation(gatewayBase, siteId, *address);
    if (answer.empty()) {
        return std::string();
    }
    const std::vector<std::string> fields = console::SplitGeolocationFields(answer);
    if (fields.size() < 10) {
        return std::string();
    }
    std::string html =
        "<table class='qmTable' cellSpacing=0 cellPadding=0 width='100%' border='0'>"
        "<tr><TD colSpan=2 class=qmTblHeader style='PADDING-LEFT: 10px'><SPAN "
        "style='FONT-WEIGHT: bold; FONT-SIZE: 13px; COLOR: #ffffff'>Geolocation</SPAN><br><SPAN "
        "style='FONT-WEIGHT: bold; FONT-SIZE: 10px; COLOR: #ffffff'>Note: This information may "
        "be inaccurate</SPAN></TD></tr>";
    auto row = [&html, &fields](const char* label, size_t field, bool alternate) {
        html += std::string("<TR class=") + (alternate ? "qmRowAlt" : "qmRow") +
                " vAlign=top><TD width='20%'><P class=qmCell>" + label +
                "</P></TD><TD style='BORDER-RIGHT: #cccccc 1px solid'><P class=qmCell>" +
                qm::HtmlEscape(fields[field - 1]) + "&nbsp;</P></TD></TR>";
    };
    row("Country", 1, false);
    row("State", 2, true);
    row("City", 3, false);
    bool alternate = true;
    if (!fields[3].empty()) {
        row("Zip", 4, true);
        alternate = false;
    }
    static const std::pair<const char*, size_t> kRest[] = {
        {"Latitude", 5}, {"Longitude", 6},     {"Area&nbsp;Code", 8},
        {"ISP", 9},      {"Organization", 10}, {"DMA&nbsp;Code", 7},
    };
    for (const auto& [label, field] : kRest) {
        row(label, field, alternate);
        alternate = !alternate;
    }
    html += "</table><div class=qmTableBottomMargin></div>";
    // The reference may have moved if the map was emptied above.
    cache.tables[*address] = html;
    return html;
}
