#pragma once

#include <string>

namespace console {

// Which kinds of message another agent's console may send this one. The server relays an agent's
// frame as "MSG <agent> DN <length>" with the payload as the agent wrote it, so a colleague (or
// whoever took over a colleague's console) can put any content type in it. Only the kinds that
// consoles send one another are taken from such a relay: the lines, typing notices and pushed
// pages of a chat, the join and transfer notices, the transfer request and the address query.
// The visitor's and the server's kinds (a visitor's line, a chat's end, visitor tracking, server
// notices and boxes, ...) count only when the server itself sends them.
bool MayComeRelayed(const std::string& contentType);

}  // namespace console
