#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/StringUtil.h"
#include "common/Utf8Cap.h"

// Putting values into the pages and scripts the gateway writes: each value is escaped for the
// place it lands in, so that whatever a visitor, a site setting or an agent supplies stays text.
namespace qmvc {

// The gateway's pages escape through the library's HtmlEscape.
using qm::Apostrophe;
using qm::HtmlEscape;

// Safe inside a double- or single-quoted script string: backslash, both quotes, CR, LF, the
// other control characters, U+2028 and U+2029 as escapes, and "<" as \x3c so that no
// "</script>" ends the element. The script sees the text unchanged.
std::string JsStringEscape(const std::string& text);

using qm::CapUtf8;

using TemplateValues = std::vector<std::pair<std::string, std::string>>;
// Replaces every occurrence of each placeholder by its value in one pass over the page (a value
// is never searched for placeholders itself); values go in as they are, so escape them first.
// Where two placeholders start alike, list the longer first.
void FillTemplate(std::string& page, const TemplateValues& values);

}  // namespace qmvc
