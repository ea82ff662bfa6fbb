/*
 * Turns an XML document into rows of a list while it is being parsed. ReadMailTickets feeds the
 * text to a SAX handler, which notes a ticket's attributes at its start, gathers its text and
 * writes the row at the next element boundary. Rows go out one by one, so a fault later in the
 * document leaves the earlier ones standing.
 */
#include "console/core/MailList.h"

#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/XML/XMLString.h>

#include <cstdio>
#include <sstream>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/SaxRead.h"
#include "console/core/TextHelpers.h"

namespace console {

namespace {

class CTicketHandler : public Poco::XML::DefaultHandler, public Poco::XML::LexicalHandler {
public:
    explicit CTicketHandler(IMailQueueListCtrl& list) : m_list(list) {}

    void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname,
                      const Poco::XML::Attributes& attributes) override {
        // A child element ends the ticket's text: what follows it inside the ticket is ignored.
        FinishTicket();
        std::printf("Element: %s\n", qname.empty() ? localName.c_str() : qname.c_str());
        if (localName != "ticket") {
            return;
        }
        m_bInTicket = true;
        m_id = attributes.getValue("", "id");
        m_created = attributes.getValue("", "DateCreated");
        m_department = attributes.getValue("", "Department");
        m_from = attributes.getValue("", "from");
        m_subject.clear();
    }
    void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                    const Poco::XML::XMLString&) override {
        FinishTicket();
    }
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
        if (m_bInTicket) {
            // The parser may deliver one text in pieces, and base64 cut at any point cannot be
            // decoded piece by piece: SGVsbG8= may come as SGV and sbG8=. Decoding therefore waits
            // for FinishTicket.
            m_subject.append(ch + start, static_cast<size_t>(length));
        }
    }
    // A document type is refused outright: no entity of the sender's is ever read.
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                  const Poco::XML::XMLString&) override {
        throw Poco::XML::SAXException("document type declarations are refused");
    }
    void endDTD() override {}
    void startEntity(const Poco::XML::XMLString&) override {}
    void endEntity(const Poco::XML::XMLString&) override {}
    // CDATA text still arrives through characters, so it counts as ticket text.
    void startCDATA() override {}
    void endCDATA() override {}
    void comment(const Poco::XML::XMLChar[], int, int) override {}

    // The row of the ticket being read, once its text has ended.
    void FinishTicket() {
        if (!m_bInTicket) {
            return;
        }
        // Cleared first, so that the end tags that follow write no second row.
        m_bInTicket = false;
        const int row = m_list.InsertEmailItem(qm::FromUtf8(m_id));
        if (row < 0) {
            return;
        }
        m_list.SetItemText(row, 2, qm::FromUtf8(m_from));
        m_list.SetItemText(row, 3, qm::FromUtf8(m_created));
        m_list.SetItemText(row, 4, qm::FromUtf8(Base64DecodeToCString(m_subject)));
        m_list.SetItemText(row, 5, qm::FromUtf8(Base64DecodeToCString(m_department)));
        m_list.SetItemText(row, 6, qm::FromUtf8(m_id));
        m_list.SetItemImage(row, 4);
    }

private:
    IMailQueueListCtrl& m_list;
    bool m_bInTicket = false;
    std::string m_id, m_created, m_department, m_from, m_subject;
};

}  // namespace

void ReadMailTickets(const std::string& xml, IMailQueueListCtrl& list) {
    CTicketHandler handler(list);
    try {
        // The handler is passed twice, for elements and text and for the lexical events; without
        // the second role startDTD would not be called. A ticket still open at a fault gets no
        // row.
        SaxRead(xml, handler, handler);
    } catch (const Poco::Exception& error) {
        FILE_LOG(logWARNING) << "The offline-message list stopped at a fault: "
                             << error.displayText();
    }
}

}  // namespace console
