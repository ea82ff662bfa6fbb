#pragma once

#include <ctime>
#include <string>

// The parts of an HTTP/1.1 answer that the host writes itself.
namespace platform::isapi {

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
std::string HttpDate(time_t when);

// The status line and the lines the host adds to every answer (Date, Connection), for a status
// such as "404 Not Found".
std::string AnswerHead(const std::string& status, bool keepAlive);

// A whole answer without a body: the head, the extra lines (each ended by CR LF) and
// "Content-Length: 0".
std::string EmptyAnswer(const std::string& status, bool keepAlive, const std::string& extra = {});

}  // namespace platform::isapi
