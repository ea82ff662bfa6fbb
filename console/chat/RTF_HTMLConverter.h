#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/chat/RtfWord.h"

// Turns the RTF of one line from the agent's input into the HTML fragment the visitor's chat
// page shows: four blanks, the converted body, CR LF.
//
// A small reader of its own: the RTF is parsed into a tree of groups; the header's colour table,
// font table and code page are read from it; the document's own text (everything outside its
// sub-groups) becomes a list of pending HTML elements, which are then written out. Understood:
// \b \b0 \i \i0 \ul \ulnone (tags), \cf \fs \f and the alignment words \q.. (a font tag with the
// current size, face and colour), "\'hh" (the code page's character as a character reference),
// \u with its \uc fallback, and "\{", "\}", "\\" as characters. Everything else is dropped, and
// so is all text inside sub-groups (destinations, fields, pictures). The converter escapes
// nothing: the caller has already written the text's markup characters as references. It
// writes no end tag for font and no paragraph or line-break tags.
//
// Control words are read as RTF defines them (letters, an optional signed number, one blank
// that ends them), so punctuation right after a word stays text. Groups nest at most kMaxDepth
// levels; deeper ones are dropped.
//
// One object per message: Convert, then GetHTML. A refused RTF (not "{\rtf1 ... }", at least
// seven characters) gives an empty result.
class CRTF_HTMLConverter {
public:
    static constexpr int kMaxDepth = 256;

    // One piece of pending HTML.
    struct CHTMLElement {
        enum Kind { kStartTag = 0, kEndTag = 1, kText = 2, kNone = 3 };
        int kind = kNone;
        std::string name;  // the tag's name, or a text element's text
        // Written in this order; each value carries its own double quotes.
        std::vector<std::pair<std::string, std::string>> attributes;
    };

    // One RTF group.
    struct CRTFNodeA {
        std::string name;       // its first control word, without the backslash
        std::string source;     // the whole group, braces included
        std::string ownText;    // without its braces and sub-groups; control words kept
        std::string plainText;  // without its braces and control words; sub-groups kept
    };

    // A node of the parse tree: its group, its sub-groups in order, and its parent (not owned).
    struct CRTFNode {
        CRTFNodeA value;
        std::vector<std::shared_ptr<CRTFNode>> children;
        CRTFNode* parent = nullptr;
    };

    CRTF_HTMLConverter();
    virtual ~CRTF_HTMLConverter();
    CRTF_HTMLConverter(const CRTF_HTMLConverter&) = delete;
    CRTF_HTMLConverter& operator=(const CRTF_HTMLConverter&) = delete;

    void Convert(const std::string& rtf);
    std::string GetHTML() const { return m_strHTML; }
    // The head of an HTML 4.01 Transitional document for the current code page and title, and
    // its tail; for a whole document around a fragment.
    std::string GetHTMLHead() const;
    std::string GetHTMLTail() const;

    // The parse tree of the last accepted conversion (its root has no group of its own).
    const CRTFNode& GetTree() const { return *m_root; }

private:
    struct Colour {
        int red = 0;
        int green = 0;
        int blue = 0;
    };

    void ResetDefaults();
    void ParseGroup(const std::string& text, CRTFNode& parent, int depth);
    void ParseHeader(const CRTFNode& document);
    void ProcessBody(const std::string& text);
    // The element a control word gives; kind kNone when it gives nothing.
    CHTMLElement HandleControlWord(const std::string& word, bool hexEscape);
    CHTMLElement FontStartTag() const;
    std::string WriteElements() const;

    std::string m_strRTF;
    std::string m_strHTML;
    std::string m_strTitle;
    std::string m_strCodePage;
    std::string m_strFontSize;
    std::string m_strFontName;
    std::string m_strColor;
    std::map<std::string, std::string> m_fontTable;
    std::vector<Colour> m_colorTable;
    std::vector<CHTMLElement> m_elements;
    std::shared_ptr<CRTFNode> m_root;
    // The \uc fallback length, and how many fallback characters are still to be skipped.
    int m_nUnicodeSkip = 1;
    int m_nToSkip = 0;
    chat::RtfUnicodeReader m_unicode;
};
