/*
 * Splits stored command lines into arguments, quotes single words so that they survive that
 * splitting, and decides which visitor values may become part of an argument. The splitter is one
 * pass over the characters, steered by the open quote and by whether a word has begun. The value
 * checks are independent of it and only answer yes or no.
 */
#include "console/core/ExternalTool.h"

#include <arpa/inet.h>

#include <cctype>

namespace console {

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from whether current is empty, so that '' or "" still yields an empty argument.
    bool inWord = false;
    char quote = '\0';
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = '\0';
            } else {
                current += c;
            }
            continue;
        }
        if (quote == '"') {
            if (c == '"') {
                // A closing quote ends the quoting but not the word: a'b c'd gives the single
                // argument "ab cd".
                quote = '\0';
            } else if (c == '\\' && i + 1 < commandLine.size() &&
                       (commandLine[i + 1] == '"' || commandLine[i + 1] == '\\')) {
                current += commandLine[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) {
                arguments.push_back(current);
                current.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < commandLine.size()) {
            // A backslash that is the last character has nothing to escape and is kept as itself
            // by the branch below.
            current += commandLine[++i];
        } else {
            current += c;
        }
    }
    if (inWord) {
        arguments.push_back(current);
    }
    return arguments;
}

std::string QuoteCommandWord(const std::string& word) {
    // An empty word must be quoted too, or it would vanish when the line is split.
    if (!word.empty() && word.find_first_of(" \t'\"\\") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        // For example, it's becomes 'it'\''s', which the splitter joins back into one word.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool IsToolAddressValue(const std::string& address) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed result itself is
    // not used.
    unsigned char binary[16];
    return inet_pton(AF_INET, address.c_str(), binary) == 1 ||
           inet_pton(AF_INET6, address.c_str(), binary) == 1;
}

bool IsToolHostNameValue(const std::string& host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (const char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool IsToolReferrerValue(const std::string& referrer) {
    for (const char c : referrer) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    std::string scheme;
    const size_t colon = referrer.find("://");
    if (colon == std::string::npos) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(referrer[i])));
    }
    const size_t hostEnd = referrer.find_first_of("/?#", colon + 3);
    const bool hasHost = (hostEnd == std::string::npos ? referrer.size() : hostEnd) > colon + 3;
    return (scheme == "http" || scheme == "https") && hasHost;
}

}  // namespace console
