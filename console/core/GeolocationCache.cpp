/*
 * Looks up where an address is and turns the answer into an HTML table, with a cache for each of
 * the two steps. BuildGeolocationTable tries the finished tables, then calls FetchGeolocation,
 * which tries the stored answers before it asks the gateway. Callers that ask for the same address
 * meanwhile share one request. The callbacks hold on to the cache, so it must outlive any request
 * under way.
 */
#include "console/core/GeolocationCache.h"

#include "common/StringUtil.h"

void CGeolocationCache::FetchGeolocation(const std::string& gatewayBase, const std::string& siteId,
                                         const std::string& address,
                                         std::function<void(const std::string&)> done) {
    auto known = answers.find(address);
    // An empty stored answer is passed over, so the address is asked for again.
    if (known != answers.end() && !known->second.empty()) {
        done(known->second);
        return;
    }
    auto& waiting = m_waiting[address];
    // Queued before the fetch starts, because a fetcher may answer at once and would otherwise
    // find nobody waiting.
    waiting.push_back(std::move(done));
    if (waiting.size() > 1) {
        return;  // asked already; the answer goes to every waiting caller
    }
    std::string request = gatewayBase;
    if (request.empty() || request.back() != '/') {
        request += '/';
    }
    request += "?t=geo&ip=" + address + "&gid=" + siteId;
    m_fetch(request, [this, address](std::optional<std::string> response) {
        // With no response nothing is stored: the callers get an empty text and the next call asks
        // again.
        if (response) {
            answers[address] = *response;
        }
        std::vector<std::function<void(const std::string&)>> callers;
        // The list is taken out before any caller runs. A caller may ask for the same address
        // again, and that must start a new list instead of changing the one being walked.
        callers.swap(m_waiting[address]);
        m_waiting.erase(address);
        for (auto& caller : callers) {
            caller(response.value_or(std::string()));
        }
    });
}

namespace console {

std::vector<std::string> SplitGeolocationFields(const std::string& answer) {
    // Starts with one field, so an empty answer gives one empty field and a trailing comma adds
    // another.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : answer) {
        // The quotes stay in the field: US, "Foo, Inc" gives US and "Foo, Inc", the second with
        // its quotes.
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

namespace {

std::string TableOf(const std::string& answer) {
    const std::vector<std::string> fields = console::SplitGeolocationFields(answer);
    // The rows read up to field 10, so a shorter answer gives no table.
    if (fields.size() < 10) {
        return std::string();
    }
    std::string html =
        "<table class='qmTable' cellSpacing=0 cellPadding=0 width='100%' border='0'>"
        "<tr><TD colSpan=2 class=qmTblHeader style='PADDING-LEFT: 10px'><SPAN "
        "style='FONT-WEIGHT: bold; FONT-SIZE: 13px; COLOR: #ffffff'>Geolocation</SPAN><br><SPAN "
        "style='FONT-WEIGHT: bold; FONT-SIZE: 10px; COLOR: #ffffff'>Note: This information may "
        "be inaccurate</SPAN></TD></tr>";
    // Fields are numbered from 1 here. Labels go in unescaped because some hold an entity; the
    // field values come from outside and are escaped.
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
    // The zip row is left out when empty, and alternate keeps the stripes regular: Latitude is
    // plain after a zip row and shaded right after City.
    if (!fields[3].empty()) {
        row("Zip", 4, true);
        alternate = false;
    }
    // In display order, which differs from the answer's: field 7 is shown last.
    static const std::pair<const char*, size_t> kRest[] = {
        {"Latitude", 5}, {"Longitude", 6},     {"Area&nbsp;Code", 8},
        {"ISP", 9},      {"Organization", 10}, {"DMA&nbsp;Code", 7},
    };
    for (const auto& [label, field] : kRest) {
        row(label, field, alternate);
        alternate = !alternate;
    }
    html += "</table><div class=qmTableBottomMargin></div>";
    return html;
}

}  // namespace

void BuildGeolocationTable(CGeolocationCache& cache, const std::string& gatewayBase,
                           const std::string& siteId, const std::optional<std::string>& address,
                           std::function<void(const std::string& html)> done) {
    if (!address) {
        done(std::string());
        return;
    }
    auto built = cache.tables.find(*address);
    if (built != cache.tables.end() && !built->second.empty()) {
        done(built->second);
        return;
    }
    cache.FetchGeolocation(gatewayBase, siteId, *address,
                           [&cache, address = *address, done](const std::string& answer) {
                               const std::string html = answer.empty() ? "" : TableOf(answer);
                               // An empty table is handed on but not kept. An answer with too few
                               // fields stays in answers, so the next call parses it again without
                               // a request.
                               if (!html.empty()) {
                                   // A full cache is emptied whole, which bounds its size; a
                                   // dropped table can be rebuilt from the stored answer.
                                   if (cache.tables.size() >= CGeolocationCache::kMaxTables) {
                                       cache.tables.clear();
                                   }
                                   cache.tables[address] = html;
                               }
                               done(html);
                           });
}
