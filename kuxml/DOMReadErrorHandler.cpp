/*
 * Turns each error or fatal error that Xerces-C reports into a text with file, line and column,
 * sets a flag and appends the text to one growing buffer, which resetErrors empties together with
 * the flag.
 */
#include "kuxml/DOMReadErrorHandler.h"

#include "kuxml/xmlText.h"

#include <xercesc/sax/SAXParseException.hpp>

namespace ku::xml {

void DOMReadErrorHandler::warning(const xercesc::SAXParseException&)
{
}

void DOMReadErrorHandler::error(const xercesc::SAXParseException& exc)
{
    sawErrors = true;
    record("Error at file \"", exc);
}

void DOMReadErrorHandler::fatalError(const xercesc::SAXParseException& exc)
{
    sawErrors = true;
    record("Fatal Error at file \"", exc);
}

void DOMReadErrorHandler::resetErrors()
{
    sawErrors = false;
    text.clear();
}

void DOMReadErrorHandler::appendMessage(const xmlString& message)
{
    // A text from record already ends in a newline, so the one added here gives the empty line
    // between messages; the first message gets none.
    if (!text.empty())
        text.push_back(u'\n');
    text.append(message);
}

void DOMReadErrorHandler::record(const char* prefix, const xercesc::SAXParseException& exc)
{
    xmlString message;
    text::append(message, prefix);
    text::append(message, exc.getSystemId());
    text::append(message, "\", line ");
    text::appendNumber(message, static_cast<std::uint64_t>(exc.getLineNumber()));
    text::append(message, ", column ");
    text::appendNumber(message, static_cast<std::uint64_t>(exc.getColumnNumber()));
    text::append(message, "\n   Message: ");
    text::append(message, exc.getMessage());
    text::append(message, "\n");
    appendMessage(message);
}

}  // namespace ku::xml
