/*
 * Turns a table of quick texts into XML and back. WriteQuickTexts emits the entries in id order;
 * ParseQuickTexts runs a SAX parser whose handler gathers one entry at a time and stores it in the
 * caller's table when the entry's end tag arrives. The built-in set is a fragment in the same
 * element format, so it is loaded through the same reader. QuickTextDigest hashes the text in its
 * on-disk form, not as it is held in memory.
 */
#include "console/chat/QuickTextFile.h"

#include <Poco/Exception.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>

#include <cstdio>
#include <limits>
#include <optional>

#include "common/MD5.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/QuickTextMenu.h"
#include "console/core/SaxRead.h"

namespace chat {

namespace {

// Error codes of the reader's one message.
constexpr unsigned long kErrorMalformed = 0xC00CE500;
constexpr unsigned long kErrorDocumentType = 0xC00CE569;

// The leading decimal digits after any blanks, as a 32-bit value (the largest on overflow).
uint32_t LeadingValue(const std::string& text) {
    // Blank or empty text gives npos here, which fails the loop's size test, so the result is 0.
    size_t i = text.find_first_not_of(" \t\r\n");
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The value is at most 4294967295 before this step, so ten times it plus a digit cannot
        // overflow 64 bits. "12ab" gives 12, "-3" gives 0 and "4294967296" gives 4294967295.
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            return std::numeric_limits<uint32_t>::max();
        }
    }
    return static_cast<uint32_t>(value);
}

std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Without this test an all-blank text would pass npos to substr, which throws.
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A CDATA section of the text; "]]>" ends one section and opens the next between its "]]" and
// ">", so the reader, which joins an element's sections, gets the text back.
void AppendCData(std::string& out, const std::string& text) {
    out += "<![CDATA[";
    size_t start = 0;
    // For "a]]>b" the search gives end 1: the first section takes "a]]", and start becomes 3, so
    // ">b" goes into the next section.
    for (size_t end; (end = text.find("]]>", start)) != std::string::npos; start = end + 2) {
        out.append(text, start, end + 2 - start);
        out += "]]><![CDATA[";
    }
    out.append(text, start, std::string::npos);
    out += "]]>";
}

// Collects one QUICKTEXT element at a time. m_field points to the string that receives character
// data and is null wherever text is to be ignored; m_bInEntry keeps field names outside an entry
// from being taken. It writes into the caller's table by reference, so the table must outlive it.
class CQuickTextHandler : public Poco::XML::DefaultHandler, public Poco::XML::LexicalHandler {
public:
    explicit CQuickTextHandler(QuickTextTable& items) : m_items(items) {}

    void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes&) override {
        const std::string& name = qname.empty() ? localName : qname;
        // Any start tag stops the collecting, so the text of an unknown element inside an entry is
        // not added to the field before it.
        m_field = nullptr;
        if (name == "QUICKTEXT") {
            m_bInEntry = true;
            // Fields are cleared at the start of an entry, so one that leaves out SHORTCUT or TEXT
            // does not inherit the previous entry's value.
            m_id.reset();
            m_parent.clear();
            m_title.clear();
            m_text.clear();
            m_share.clear();
            m_shortcut.clear();
        } else if (m_bInEntry) {
            if (name == "ID") {
                // The optional records that an ID element was seen. The pointer taken next stays
                // valid until the reset at the next entry.
                m_id.emplace();
                m_field = &*m_id;
            } else if (name == "PID") {
                m_field = &m_parent;
            } else if (name == "TITLE") {
                m_field = &m_title;
            } else if (name == "TEXT") {
                m_field = &m_text;
            } else if (name == "SHARE") {
                m_field = &m_share;
            } else if (name == "SHORTCUT") {
                m_field = &m_shortcut;
            }
        }
    }
    void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override {
        // Line breaks between elements arrive as character data too; with no field set they are
        // dropped.
        m_field = nullptr;
        if ((qname.empty() ? localName : qname) != "QUICKTEXT" || !m_bInEntry) {
            return;
        }
        m_bInEntry = false;
        // Checked before the number is read, because LeadingValue would turn a missing id into 0
        // and file the entry under that key.
        if (!m_id || m_id->empty()) {
            return;
        }
        console::tagQUICKTEXT item;
        item.ID = LeadingValue(*m_id);
        item.ParentID = LeadingValue(m_parent);
        item.Title = TrimBlanks(m_title);
        // The text is not trimmed, unlike the title: the blanks at its end belong to it, as in the
        // built-in "Hello ".
        item.Text = m_text;
        item.Share = m_share == "1";
        item.Shortcut = LeadingValue(m_shortcut);
        // A file shared by a colleague may name a plain key; that is no hot key here.
        if (!console::IsUsableHotKey(item.Shortcut)) {
            item.Shortcut = 0;
        }
        if (!item.Title.empty()) {
            // An entry with an id already in the table replaces it, so the last one read wins.
            m_items[item.ID] = std::move(item);
        }
    }
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
        // The parser may deliver one element's text in several calls, so pieces are appended. This
        // also joins the CDATA sections that AppendCData splits.
        if (m_field != nullptr) {
            m_field->append(ch + start, static_cast<size_t>(length));
        }
    }
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override {
        characters(ch, start, length);
    }
    // A document type is refused: no entity of a file that came from the server is read.
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                  const Poco::XML::XMLString&) override {
        // Set before the throw, because ParseQuickTexts reads the flag after catching the
        // exception to choose the error code.
        m_bRefusedDtd = true;
        throw Poco::XML::SAXException("document type declarations are refused");
    }
    // LexicalHandler requires these overrides. Leaving the CDATA callbacks empty is what makes
    // section borders vanish from the collected text.
    void endDTD() override {}
    void startEntity(const Poco::XML::XMLString&) override {}
    void endEntity(const Poco::XML::XMLString&) override {}
    void startCDATA() override {}
    void endCDATA() override {}
    void comment(const Poco::XML::XMLChar[], int, int) override {}

    bool RefusedDtd() const { return m_bRefusedDtd; }

private:
    QuickTextTable& m_items;
    bool m_bInEntry = false;
    bool m_bRefusedDtd = false;
    std::string* m_field = nullptr;
    std::optional<std::string> m_id;
    std::string m_parent, m_title, m_text, m_share, m_shortcut;
};

}  // namespace

std::string WriteQuickTexts(const QuickTextTable& items) {
    std::string out = "<?xml version='1.0'?>\n<qt>";
    // Ten digits are the most a 32-bit value needs, so 16 characters hold it with its terminator.
    char number[16];
    for (const auto& [id, item] : items) {
        out += "<QUICKTEXT><ID>";
        // The id comes from the item, not from the map key; the two must agree for the entry to
        // come back under the same key.
        std::snprintf(number, sizeof number, "%u", item.ID);
        out += number;
        out += "</ID><PID>";
        std::snprintf(number, sizeof number, "%u", item.ParentID);
        out += number;
        out += "</PID><TITLE>";
        AppendCData(out, item.Title);
        out += "</TITLE><TEXT>";
        AppendCData(out, item.Text);
        out += "</TEXT><SHARE>";
        out += item.Share ? "1" : "0";
        out += "</SHARE><SHORTCUT>";
        std::snprintf(number, sizeof number, "%u", item.Shortcut);
        out += number;
        out += "</SHORTCUT></QUICKTEXT>\n";
    }
    out += "</qt>";
    return out;
}

bool ParseQuickTexts(const std::string& text, QuickTextTable& items) {
    // Text without an XML declaration is taken as a fragment and gets a qt root, since a document
    // with several top-level elements is not well-formed.
    const std::string document =
        text.rfind("<?xml", 0) == 0 ? text : "<?xml version=\"1.0\"?><qt>" + text + "</qt>";
    // The handler stores entries directly in the caller's table, so those completed before a fault
    // are already there when false is returned.
    CQuickTextHandler handler(items);
    try {
        console::SaxRead(document, handler, handler);
    } catch (const Poco::Exception&) {
        std::printf("Error reading element name, error is %08lx\n",
                    handler.RefusedDtd() ? kErrorDocumentType : kErrorMalformed);
        std::fflush(stdout);
        return false;
    }
    return true;
}

// The rows need no order: the reader files them by id and does not look up parents, so entry 15
// may stand before its parent 17. Titles and texts go into a CDATA section unsplit, so a new row
// must not contain "]]>".
const std::string& GetDefaultQuickTexts() {
    struct Default {
        uint32_t id;
        uint32_t parent;
        const char* title;
        const char* text;  // null: a category without a TEXT element
    };
    // Texts with the blanks that follow them; titles stored with blanks lose them when read.
    static const Default kDefaults[] = {
        {1, 0, "Introductions", nullptr},
        {2, 1, "Welcome!", "Welcome!  "},
        {3, 1, "Hello", "Hello "},
        {4, 1, "Good %TIME_OF_DAY%", "Good %TIME_OF_DAY% "},
        {5, 1, "May I help you?", "May I help you?  "},
        {6, 1, "How may I help you?", "How may I help you?  "},
        {7, 1, "Hello my name is %DISPLAY_NAME%.", "Hello my name is %DISPLAY_NAME%.  "},
        {8, 0, "Miscellaneous", ""},
        {9, 8, "Thank you", "Thank you "},
        {10, 8, "Glad to help.", "Glad to help.  "},
        {11, 8, "You're welcome.", "You're welcome.  "},
        {12, 8, "Please click on the link below:", "Please click on the link below: "},
        {13, 8, "Click here to download:", "Click here to download: "},
        {14, 8, "Please click on the link below to see or access the information.  ",
         "Please click on the link below to see or access the information.  "},
        {22, 8, "About our chat service",
         "Our chat service is powered by our live chat software.  "},
        {15, 17, "Feel free in the future to chat with us.",
         "Feel free in the future to chat with us.  "},
        {16, 8, "Thank you for your interest in our service.",
         "Thank you for your interest in our service.  "},
        {20, 8, "Thank you for your interest in our product.",
         "Thank you for your interest in our product.  "},
        {17, 0, "Closings", ""},
        {18, 17, "If you have any further questions, please don't hesitate to contact us.",
         "If you have any further questions, please don't hesitate to contact us.  "},
        {19, 17, "Please let me know if I can be of further assistance.",
         "Please let me know if I can be of further assistance.  "},
        {21, 17, "Thank you, and please let us know if we can be of further assistance.",
         "Thank you, and please let us know if we can be of further assistance.  "},
        {23, 1, "Welcome to our site.", "Welcome to our site.  "},
        {24, 8, "Thank you for your patience.", "Thank you for your patience.  "},
        {25, 8, "Please hold while your call is transferred.  ",
         "Please hold while your call is transferred.  "},
        {26, 8, "Please hold a moment while I research your question.  ",
         "Please hold a moment while I research your question.  "},
        {27, 8, "Please hold a moment while I research that information.  ",
         "Please hold a moment while I research that information.  "},
    };
    // Built once, on the first call; later calls return the same string.
    static const std::string kFragment = [] {
        std::string out;
        for (const Default& d : kDefaults) {
            out += "<QUICKTEXT><ID>" + std::to_string(d.id) + "</ID><PID>" +
                   std::to_string(d.parent) + "</PID><TITLE><![CDATA[" + d.title + "]]></TITLE>";
            // A null text leaves the element out and an empty one writes it empty; the reader
            // gives an empty text for both.
            if (d.text != nullptr) {
                out += std::string("<TEXT><![CDATA[") + d.text + "]]></TEXT>";
            }
            out += "<SHARE>0</SHARE><SHORTCUT>0</SHORTCUT></QUICKTEXT>";
        }
        return out;
    }();
    return kFragment;
}

std::string QuickTextDigest(const std::string& content) {
    // Hashing the in-memory text directly would give another digest whenever it has line ends,
    // because those are LF there and CR LF on disk.
    return qm::Md5Hex(console::TextFileBytes(content));
}

}  // namespace chat
