/*
 * Builds the status line and the host's own header lines of an HTTP answer as strings. AnswerHead
 * leaves the head open after its last CR LF, so its caller adds further lines and the blank line
 * that ends the head, as EmptyAnswer does.
 */
#include "platform/isapi/host/HttpAnswer.h"

#include <cstdio>

namespace platform::isapi {

std::string HttpDate(time_t when) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // gmtime_r fills a local tm, so threads share no buffer; tm_year counts from 1900, so 94
    // prints as 1994.
    tm parts{};
    gmtime_r(&when, &parts);
    char text[40];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
             parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
             parts.tm_min, parts.tm_sec);
    return text;
}

std::string AnswerHead(const std::string& status, bool keepAlive) {
    // The date changes once a second; each thread formats it once then.
    thread_local time_t second = 0;
    // Thread-local like second, so the pair needs no lock.
    thread_local std::string date;
    const time_t now = time(nullptr);
    if (now != second) {
        second = now;
        date = HttpDate(now);
    }
    std::string head;
    head.reserve(128);
    head += "HTTP/1.1 ";
    head += status;
    head += "\r\nDate: ";
    head += date;
    head += keepAlive ? "\r\nConnection: Keep-Alive\r\n" : "\r\nConnection: close\r\n";
    return head;
}

std::string EmptyAnswer(const std::string& status, bool keepAlive, const std::string& extra) {
    return AnswerHead(status, keepAlive) + extra + "Content-Length: 0\r\n\r\n";
}

}  // namespace platform::isapi
