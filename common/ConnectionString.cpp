/*
 * Reads connection strings of "key=value" pairs separated by ";". ForEachPair is the one reader of
 * that syntax: ParseConnectionString fills the fields from its pairs, and RedactConnectionString
 * uses the positions it reports to cover the passwords. Both therefore agree on where a value
 * begins and ends, quotes included.
 */
#include "common/ConnectionString.h"

#include <functional>

#include "common/StringUtil.h"

namespace qm {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string TrimBlanks(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Calls pair(key, value, valueBegin, valueEnd) for every "key=value" of the text; the range is
// where the value stands in the text, quotes included.
void ForEachPair(
    const std::string& text,
    const std::function<void(const std::string&, const std::string&, size_t, size_t)>& pair) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const size_t keyBegin = i;
        while (i < n && text[i] != '=' && text[i] != ';') ++i;
        // Skips the piece up to its ";", which also passes over empty pieces such as ";;".
        if (i >= n || text[i] == ';') {  // no "=": not a pair
            ++i;
            continue;
        }
        std::string key = ToLower(TrimBlanks(text.substr(keyBegin, i - keyBegin)));
        ++i;  // '='
        while (i < n && IsBlank(text[i])) ++i;
        const size_t valueBegin = i;
        std::string value;
        // Inside quotes a ";" belongs to the value and a doubled quote stands for one: 'it''s;x'
        // gives it's;x. Without a closing quote the value runs to the end of the text.
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            // Taken after the closing quote, so the range covers both quotes.
            const size_t valueEnd = i;
            while (i < n && text[i] != ';') ++i;
            if (!key.empty())
                pair(key, value, valueBegin, valueEnd);
        } else {
            while (i < n && text[i] != ';') ++i;
            // Blanks before the ";" belong neither to the value nor to its range.
            size_t valueEnd = i;
            while (valueEnd > valueBegin && IsBlank(text[valueEnd - 1])) --valueEnd;
            value = text.substr(valueBegin, valueEnd - valueBegin);
            if (!key.empty())
                pair(key, value, valueBegin, valueEnd);
        }
        ++i;  // ';'
    }
}

bool IsPasswordKey(const std::string& key) {
    return key == "password" || key == "pwd";
}

// "host", "host:port", "host,port" or "[v6 address]:port".
void SplitHostPort(const std::string& source, std::string& host, std::string& port) {
    host = source;
    port.clear();
    // "[::1]:5432" gives host "::1" and port "5432". Without a "]" the host stays the whole
    // source.
    if (!source.empty() && source.front() == '[') {
        const size_t close = source.find(']');
        if (close != std::string::npos) {
            host = source.substr(1, close - 1);
            if (close + 1 < source.size() && (source[close + 1] == ':' || source[close + 1] == ','))
                port = source.substr(close + 2);
        }
        return;
    }
    // A comma goes before a colon; "db:5432" has one colon and is split, "::1" has two and stays
    // whole.
    size_t sep = source.find(',');
    if (sep == std::string::npos && source.find(':') == source.rfind(':'))
        sep = source.find(':');  // one colon only: more are an IPv6 address without a port
    if (sep != std::string::npos) {
        host = TrimBlanks(source.substr(0, sep));
        port = TrimBlanks(source.substr(sep + 1));
    }
}

}  // namespace

SqlBackend BackendOfProvider(const std::string& provider) {
    const std::string name = ToLower(TrimBlanks(provider));
    if (name == "sqlite")
        return SqlBackend::SQLite;
    if (name == "postgresql")
        return SqlBackend::PostgreSQL;
    return SqlBackend::Unknown;
}

ConnectionString ParseConnectionString(const std::string& text) {
    ConnectionString cs;
    // Pairs come in the order of the text, so the last one wins, also between synonyms:
    // "Server=a;Host=b" gives data source "b".
    ForEachPair(text, [&cs](const std::string& key, const std::string& value, size_t, size_t) {
        cs.values[key] = value;
        if (key == "provider") {
            cs.provider = value;
        } else if (key == "data source" || key == "server" || key == "host" || key == "address" ||
                   key == "addr") {
            cs.dataSource = value;
        } else if (key == "initial catalog" || key == "database") {
            cs.catalog = value;
        } else if (key == "user id" || key == "uid" || key == "user" || key == "user name") {
            cs.user = value;
        } else if (IsPasswordKey(key)) {
            cs.password = value;
        } else if (key == "connect timeout" || key == "connection timeout" || key == "timeout") {
            cs.connectTimeout = value;
        }
    });
    // Done after all pairs are read, so it does not matter where provider and server stand in the
    // text.
    cs.backend = BackendOfProvider(cs.provider);
    SplitHostPort(cs.dataSource, cs.host, cs.port);
    return cs;
}

std::string RedactConnectionString(const std::string& text) {
    std::string out;
    // Everything before this position is already in out or replaced.
    // "Server=db;Password='a;b';User=x" becomes "Server=db;Password=***;User=x": the text up to
    // the value is copied, then copied moves behind the closing quote.
    size_t copied = 0;
    ForEachPair(text, [&](const std::string& key, const std::string&, size_t begin, size_t end) {
        if (IsPasswordKey(key)) {
            out.append(text, copied, begin - copied);
            out += "***";
            copied = end;
        }
    });
    // Adds what follows the last password, or the whole text when there was none.
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace qm
