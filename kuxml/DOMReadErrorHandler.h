#pragma once

#include "kuxml/xmlString.h"

#include <xercesc/sax/ErrorHandler.hpp>

namespace ku::xml {

// Collects the parser's errors and fatal errors as text; warnings are dropped.
class DOMReadErrorHandler : public xercesc::ErrorHandler {
public:
    DOMReadErrorHandler() = default;
    ~DOMReadErrorHandler() override = default;

    void warning(const xercesc::SAXParseException& exc) override;
    void error(const xercesc::SAXParseException& exc) override;
    void fatalError(const xercesc::SAXParseException& exc) override;
    void resetErrors() override;

    bool getSawErrors() const { return sawErrors; }
    const xmlString& getMessages() const { return text; }

    // Messages are separated by an empty line.
    void appendMessage(const xmlString& message);

private:
    void record(const char* prefix, const xercesc::SAXParseException& exc);

    bool sawErrors = false;
    xmlString text;
};

}  // namespace ku::xml
