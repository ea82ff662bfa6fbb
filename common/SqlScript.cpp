/*
 * Walks SQL text once, telling code apart from quoted text and comments, and acts on ";" or "?"
 * where they stand in code. Both public functions pass the shared walker a callback that notes
 * positions, then cut their pieces out of the original text, quotes and comments included.
 */
#include "common/SqlScript.h"

#include <functional>

namespace qm {

namespace {

// Calls code(i) for every character of SQL text that stands outside string literals, quoted
// names and comments.
void ForEachCodeChar(const std::string& sql, const std::function<void(size_t)>& code) {
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A doubled quote inside stands for itself, so simply toggling on quotes is exact.
            ++i;
            while (i < n && sql[i] != c) ++i;
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(sql[i] == '*' && sql[i + 1] == '/')) ++i;
            i += 2;
        } else {
            code(i);
            ++i;
        }
    }
}

}  // namespace

std::vector<std::string> SplitSqlStatements(const std::string& script) {
    std::vector<std::string> statements;
    size_t begin = 0;
    bool hasCode = false;
    auto flush = [&](size_t end) {
        if (hasCode)
            statements.push_back(script.substr(begin, end - begin));
        begin = end + 1;
        hasCode = false;
    };
    ForEachCodeChar(script, [&](size_t i) {
        const char c = script[i];
        if (c == ';')
            flush(i);
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            hasCode = true;
    });
    // The last statement may have no ";", so the end of the text closes it.
    flush(script.size());
    for (std::string& s : statements) {
        // A piece is kept only if it holds a non-blank character, so both searches succeed.
        const size_t first = s.find_first_not_of(" \t\r\n");
        const size_t last = s.find_last_not_of(" \t\r\n");
        s = s.substr(first, last - first + 1);
    }
    return statements;
}

std::string NumberPlaceholders(const std::string& statement, size_t* n) {
    std::string out;
    out.reserve(statement.size() + 16);
    size_t copied = 0;
    size_t count = 0;
    // For "a = ? AND b = '?'" the callback sees one "?", and the result is "a = $1 AND b = '?'".
    ForEachCodeChar(statement, [&](size_t i) {
        if (statement[i] == '?') {
            out.append(statement, copied, i - copied);
            out += '$';
            out += std::to_string(++count);
            copied = i + 1;
        }
    });
    out.append(statement, copied, std::string::npos);
    if (n != nullptr)
        *n = count;
    return out;
}

}  // namespace qm
