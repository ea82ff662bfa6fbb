#pragma once

#include <string>
#include <vector>

namespace console {

// A stored tool command line split into its arguments, the way a POSIX shell splits words but
// with nothing expanded: blanks and tabs separate; inside '...' every character stands for
// itself; inside "..." a backslash keeps the next '"' or '\' literal; outside quotes a backslash
// keeps the next character literal. An unclosed quote runs to the end.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace console
