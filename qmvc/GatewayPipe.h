#pragma once

#include <string>
#include <vector>

// The gateway's side of the local pipe to the server: one request line and one reply per
// connection, at the path of the setting PipePath.
namespace qmvc {

// One attempt: the request trimmed and ended by CR LF, sent once; waits up to 10000 ms while the
// server is busy. True when a non-empty reply came.
bool PipeTransactOnce(const std::string& request, std::string& reply);
// Up to four attempts, 250 ms apart, until a reply is not empty; a server that is not there fails
// each attempt at once. True when the reply is not empty ("error" counts as a reply).
bool PipeTransact(const std::string& request, std::string& reply);

// The text without any CR or LF, trimmed: a request argument can never end the request line.
std::string CleanPipeArgument(const std::string& text);

// The reply split at single blanks, empty tokens kept; the last token keeps the line end.
std::vector<std::string> SplitReply(const std::string& reply);
// The leading decimal number of a token ("4\r\n" is 4); 0 when there is none.
long ReplyNumber(const std::string& token);

// Whether agents of the site (of the department, when one is given) are available: "SOL2".
bool AgentsOnline(const std::u16string& department, const char* site);

}  // namespace qmvc
