/*
 * Gathers the serializer's errors in a flag and one text, which grows until resetErrors clears
 * both.
 */
#include "kuxml/DOMWriteErrorHandler.h"

#include "kuxml/xmlText.h"

#include <xercesc/dom/DOMError.hpp>

namespace ku::xml {

bool DOMWriteErrorHandler::handleError(const xercesc::DOMError& domError)
{
    // Returning before the flag is set keeps a warning from counting as an error.
    if (domError.getSeverity() == xercesc::DOMError::DOM_SEVERITY_WARNING)
        return true;
    sawErrors = true;
    xmlString message;
    text::append(message, domError.getMessage());
    appendMessage(message);
    return true;
}

void DOMWriteErrorHandler::appendMessage(const xmlString& message)
{
    if (!text.empty())
        text.push_back(u'\n');
    text.append(message);
}

void DOMWriteErrorHandler::resetErrors()
{
    sawErrors = false;
    text.clear();
}

}  // namespace ku::xml
