#include "console/chat/ChatText.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "common/StringUtil.h"
#include "console/chat/RTF_HTMLConverter.h"

namespace chat {

namespace {

// What ends an address. White space is among them: an address never runs across a line break.
bool EndsAddress(char c) {
    return c == ' ' || c == '\'' || c == '"' || c == '!' || c == '<' || c == '\t' || c == '\r' ||
           c == '\n' || c == '\v' || c == '\f';
}

// The address that starts at the position: up to the next character that ends one, without a
// last ".", "!" or "?".
std::string AddressAt(const std::string& text, size_t start) {
    size_t end = start;
    while (end < text.size() && !EndsAddress(text[end])) {
        ++end;
    }
    std::string address = text.substr(start, end - start);
    if (!address.empty() &&
        (address.back() == '!' || address.back() == '.' || address.back() == '?')) {
        address.pop_back();
    }
    return qm::TrimCopy(address);
}

struct Span : TextSpan {
    bool Holds(size_t position) const { return position >= start && position < start + length; }
    bool Overlaps(size_t otherStart, size_t otherLength) const {
        return otherStart < start + length && start < otherStart + otherLength;
    }
};

// Where the links go, in text order. The schemes are looked for in table order; the first hit
// of an address links every place where that address stands whole and no link is yet.
std::vector<Span> FindLinks(const std::string& text) {
    std::vector<Span> links;
    std::vector<std::string> linked;
    const auto claimed = [&links](size_t position) {
        return std::any_of(links.begin(), links.end(),
                           [position](const Span& s) { return s.Holds(position); });
    };
    for (std::string_view scheme : kLinkSchemes) {
        size_t from = 0;
        while (from <= text.size()) {
            const size_t hit = text.find(scheme, from);
            if (hit == std::string::npos) {
                break;
            }
            from = hit + 1;
            if (claimed(hit)) {
                continue;
            }
            const std::string address = AddressAt(text, hit);
            if (address.empty() ||
                std::find(linked.begin(), linked.end(), address) != linked.end()) {
                continue;
            }
            linked.push_back(address);
            for (size_t at = text.find(address); at != std::string::npos;
                 at = text.find(address, at + 1)) {
                const bool free = std::none_of(links.begin(), links.end(), [&](const Span& s) {
                    return s.Overlaps(at, address.size());
                });
                if (free && AddressAt(text, at) == address) {
                    links.push_back({{at, address.size()}});
                }
            }
            from = hit + address.size();
        }
    }
    std::sort(links.begin(), links.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    return links;
}

}  // namespace

std::vector<TextSpan> FindLinkSpans(const std::string& text) {
    const std::vector<Span> links = FindLinks(text);
    return std::vector<TextSpan>(links.begin(), links.end());
}

namespace {

std::string LinkHtml(const std::string& address) {
    return "<a target=\"_blank\" href=\"" + address + "\">" + address + "</a>";
}

std::string PictureHtml(size_t number) {
    return "<IMG SRC='qmimg/emoticon" + std::to_string(number) + ".gif' ALT='" +
           std::string(kEmoticonCodes[number]) + "'>";
}

std::string ReplaceCodes(std::string text, const std::function<std::string(size_t)>& picture) {
    for (size_t n = 0; n < kEmoticonCodes.size(); ++n) {
        const std::string code(kEmoticonCodes[n]);
        const std::string before = " " + code;
        if (text.find(before) != std::string::npos) {
            qm::ReplaceAll(before, text, picture(n));
        }
        const std::string after = code + " ";
        if (text.find(after) != std::string::npos) {
            qm::ReplaceAll(after, text, picture(n));
        }
    }
    return text;
}

// Marks that stand for a picture and for a link while the plain text is worked on; they never
// come from the agent (they are removed first) and hold no blank, so no code can join them.
constexpr char kPictureMark = '\x01';
constexpr char kLinkStart = '\x02';
constexpr char kLinkEnd = '\x03';

// The agent's plain text as HTML: escaped, with links and pictures. Links and codes are found
// on the text as the agent wrote it, so an escaped character never ends or starts either.
std::string PlainTextHtml(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (char c : raw) {
        if (c != kPictureMark && c != kLinkStart && c != kLinkEnd) {
            text += c;
        }
    }
    std::vector<std::string> addresses;
    std::string marked;
    size_t position = 0;
    for (const Span& link : FindLinks(text)) {
        marked += text.substr(position, link.start - position);
        marked += kLinkStart + std::to_string(addresses.size()) + kLinkEnd;
        addresses.push_back(text.substr(link.start, link.length));
        position = link.start + link.length;
    }
    marked += text.substr(position);
    marked = ReplaceCodes(
        marked, [](size_t n) { return std::string(1, kPictureMark) + static_cast<char>('0' + n); });

    std::string html;
    for (size_t i = 0; i < marked.size(); ++i) {
        if (marked[i] == kPictureMark && i + 1 < marked.size()) {
            html += PictureHtml(static_cast<size_t>(marked[++i] - '0'));
        } else if (marked[i] == kLinkStart) {
            const size_t end = marked.find(kLinkEnd, i);
            const size_t index = std::stoul(marked.substr(i + 1, end - i - 1));
            html += LinkHtml(EscapeHtmlText(addresses[index]));
            i = end;
        } else {
            html += EscapeHtmlText(std::string(1, marked[i]));
        }
    }
    return html;
}

size_t CountOccurrences(const std::string& text, const std::string& tag) {
    size_t count = 0;
    for (size_t at = text.find(tag); at != std::string::npos;
         at = text.find(tag, at + tag.size())) {
        ++count;
    }
    return count;
}

}  // namespace

std::string CloseOpenTags(const std::string& text, const std::string& openingTag,
                          const std::string& closingTag) {
    std::string closed = qm::TrimCopy(text);
    if (openingTag.empty() || closingTag.empty()) {
        return closed;
    }
    const size_t opened = CountOccurrences(closed, openingTag);
    const size_t closes = CountOccurrences(closed, closingTag);
    for (size_t i = closes; i < opened; ++i) {
        closed += closingTag;
    }
    return closed;
}

std::string LinkifyText(const std::string& text) {
    std::string html;
    size_t position = 0;
    for (const Span& link : FindLinks(text)) {
        html += text.substr(position, link.start - position);
        html += LinkHtml(text.substr(link.start, link.length));
        position = link.start + link.length;
    }
    return html + text.substr(position);
}

std::string ReplaceEmoticons(const std::string& text) {
    return ReplaceCodes(text, PictureHtml);
}

bool IsSentenceEnd(const std::string& text) {
    return text == "!" || text == "." || text == "?";
}

std::string EscapeHtmlText(const std::string& text) {
    return qm::HtmlEscape(text, qm::Apostrophe::Keep);
}

std::string BuildVisitorHtml(const std::string& plainText, const std::string& rtf, bool formatted,
                             HtmlMode mode) {
    if (mode == HtmlMode::kAsTyped) {
        return plainText;
    }
    if (!formatted) {
        return PlainTextHtml(plainText);
    }
    if (plainText.find('\\') == std::string::npos) {
        CRTF_HTMLConverter converter;
        converter.Convert(EscapeHtmlText(rtf));
        std::string html = converter.GetHTML();
        html = CloseOpenTags(html, "<i>", "</i>");
        html = CloseOpenTags(html, "<b>", "</b>");
        html = CloseOpenTags(html, "<u>", "</u>");
        html = ReplaceEmoticons(LinkifyText(html));
        html = CloseOpenTags(html, "<font>", "</font>");
        return CloseOpenTags(html, "<font ", "</font>");
    }
    return qm::TrimCopy(
               "<font style = \"font-size: 10pt; font-family:Arial;\" color = \"#000000\">" +
               PlainTextHtml(plainText)) +
           "</font>";
}

std::string AgentLineHtml(const std::string& displayName, const std::string& html) {
    return "<font class='Agent'>" + EscapeHtmlText(displayName) + ": </font>" + html + "<br />";
}

}  // namespace chat
