#include "console/chat/ChatText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <utility>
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

bool IsTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

using Span = TextSpan;

// The addresses of a text, each found in constant time: where each address that starts at a
// position ends, and a hash of every piece of the text, so that two addresses are compared by
// their length and hash.
class AddressIndex {
public:
    explicit AddressIndex(const std::string& text) : m_text(text) {
        const size_t n = text.size();
        m_nextEnd.resize(n + 1, n);
        for (size_t i = n; i-- > 0;) {
            m_nextEnd[i] = EndsAddress(text[i]) ? i : m_nextEnd[i + 1];
        }
        m_prefix.resize(n + 1, 0);
        m_power.resize(n + 1, 1);
        for (size_t i = 0; i < n; ++i) {
            m_prefix[i + 1] =
                Add(Multiply(m_prefix[i], kBase), static_cast<unsigned char>(text[i]));
            m_power[i + 1] = Multiply(m_power[i], kBase);
        }
    }

    // The length of the address that starts at the position: up to the next character that
    // ends one, without a last ".", "!" or "?", white space trimmed.
    size_t AddressLength(size_t start) const {
        size_t end = m_nextEnd[start];
        if (end > start &&
            (m_text[end - 1] == '!' || m_text[end - 1] == '.' || m_text[end - 1] == '?')) {
            --end;
        }
        while (end > start && IsTrimmed(m_text[end - 1])) {
            --end;
        }
        return end - start;
    }

    uint64_t Hash(size_t start, size_t length) const {
        return Add(m_prefix[start + length], kModulus - Multiply(m_prefix[start], m_power[length]));
    }

private:
    static constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;
    static constexpr uint64_t kBase = 1000003;

    static uint64_t Multiply(uint64_t a, uint64_t b) {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return Add(static_cast<uint64_t>(product & kModulus), static_cast<uint64_t>(product >> 61));
    }
    static uint64_t Add(uint64_t a, uint64_t b) {
        const uint64_t sum = a + b;
        return sum >= kModulus ? sum - kModulus : sum;
    }

    const std::string& m_text;
    std::vector<size_t> m_nextEnd;
    std::vector<uint64_t> m_prefix;
    std::vector<uint64_t> m_power;
};

// The links made so far: spans that never overlap, by their start.
class LinkSet {
public:
    bool Holds(size_t position) const {
        auto after = m_spans.upper_bound(position);
        return after != m_spans.begin() && position < std::prev(after)->second;
    }
    bool Overlaps(size_t start, size_t length) const {
        auto after = m_spans.lower_bound(start + length);
        return after != m_spans.begin() && std::prev(after)->second > start;
    }
    void Add(size_t start, size_t length) { m_spans.emplace(start, start + length); }
    std::vector<Span> Spans() const {
        std::vector<Span> spans;
        for (const auto& [start, end] : m_spans) {
            spans.push_back({start, end - start});
        }
        return spans;
    }

private:
    std::map<size_t, size_t> m_spans;
};

// Where the links go, in text order. The schemes are looked for in table order; the first hit
// of an address links every place where that address stands whole and no link is yet. Every
// such place is a hit of the same scheme with the same address, so each scheme's hits are
// grouped by their address once, and the whole search takes time in proportion to the text.
std::vector<Span> FindLinks(const std::string& text) {
    const AddressIndex index(text);
    LinkSet links;
    // The addresses already linked, by length and hash.
    std::set<std::pair<size_t, uint64_t>> linked;
    for (std::string_view scheme : kLinkSchemes) {
        std::vector<size_t> hits;
        for (size_t at = text.find(scheme); at != std::string::npos;
             at = text.find(scheme, at + 1)) {
            hits.push_back(at);
        }
        if (hits.empty()) {
            continue;
        }
        std::map<std::pair<size_t, uint64_t>, std::vector<size_t>> places;
        for (size_t at : hits) {
            const size_t length = index.AddressLength(at);
            places[{length, index.Hash(at, length)}].push_back(at);
        }
        size_t next = 0;
        size_t from = 0;
        while (true) {
            while (next < hits.size() && hits[next] < from) {
                ++next;
            }
            if (next == hits.size()) {
                break;
            }
            const size_t hit = hits[next];
            from = hit + 1;
            if (links.Holds(hit)) {
                continue;
            }
            const size_t length = index.AddressLength(hit);
            const std::pair<size_t, uint64_t> key{length, index.Hash(hit, length)};
            if (length == 0 || !linked.insert(key).second) {
                continue;
            }
            for (size_t at : places[key]) {
                // Linked places never overlap, so comparing them costs the text's length at most.
                if (!links.Overlaps(at, length) &&
                    text.compare(at, length, text, hit, length) == 0) {
                    links.Add(at, length);
                }
            }
            from = hit + length;
        }
    }
    return links.Spans();
}

}  // namespace

std::vector<TextSpan> FindLinkSpans(const std::string& text) {
    return FindLinks(text);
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

// The end of the character reference ("&amp;", "&#1046;") that starts at the position, or npos.
size_t ReferenceEnd(const std::string& html, size_t at) {
    size_t end = at + 1;
    while (end < html.size() && (std::isalnum(static_cast<unsigned char>(html[end])) ||
                                 (end == at + 1 && html[end] == '#'))) {
        ++end;
    }
    return end > at + 1 && end < html.size() && html[end] == ';' ? end : std::string::npos;
}

// The HTML with each piece of its text changed, tags (and, when asked, character references)
// left as they are, so that nothing found in the text can reach into them.
std::string ChangeText(const std::string& html, bool references,
                       const std::function<std::string(const std::string&)>& change) {
    std::string out;
    std::string text;
    for (size_t i = 0; i < html.size();) {
        size_t end = std::string::npos;
        if (html[i] == '<') {
            end = html.find('>', i);
        } else if (references && html[i] == '&') {
            end = ReferenceEnd(html, i);
        }
        if (end == std::string::npos) {
            text += html[i++];
            continue;
        }
        out += change(text);
        text.clear();
        out.append(html, i, end + 1 - i);
        i = end + 1;
    }
    return out + change(text);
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
        // The converter's font tags carry the RTF's font names: links and pictures go only
        // into the text, and a code never takes the ";" that ends a reference.
        html = ChangeText(html, false, LinkifyText);
        html = ChangeText(html, true, ReplaceEmoticons);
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
