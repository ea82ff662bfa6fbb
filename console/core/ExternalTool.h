#pragma once

#include <string>
#include <vector>

namespace console {

// A stored tool command line split into its arguments, the way a POSIX shell splits words but
// with nothing expanded: blanks and tabs separate; inside '...' every character stands for
// itself; inside "..." a backslash keeps the next '"' or '\' literal; outside quotes a backslash
// keeps the next character literal. An unclosed quote runs to the end.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// The text as one word of a command line that SplitCommandLine gives back whole: as it is when
// it needs no quotes, else in single quotes (a single quote inside closes, escapes and reopens).
std::string QuoteCommandWord(const std::string& word);

}  // namespace console

namespace console {

// Whether a visitor's value may go into a tool's argument; any other value counts as missing.
// An address must be IPv4 or IPv6; a host name only letters, digits, "-" and "." (at most 253);
// a referrer an absolute http or https address without control characters.
bool IsToolAddressValue(const std::string& address);
bool IsToolHostNameValue(const std::string& host);
bool IsToolReferrerValue(const std::string& referrer);

}  // namespace console
