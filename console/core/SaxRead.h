#pragma once

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXParser.h>

#include <string>

namespace console {

// Reads the text with a SAX parser that reaches nothing outside it (no external entities); the
// handler hears the content and the lexical events (a document type, CDATA sections). Throws
// what the parser throws.
inline void SaxRead(const std::string& text, Poco::XML::ContentHandler& content,
                    Poco::XML::LexicalHandler& lexical) {
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&content);
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER, &lexical);
    parser.parseMemoryNP(text.data(), text.size());
}

}  // namespace console
