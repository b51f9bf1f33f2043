#pragma once

#include "kuxml/xmlString.h"

#include <xercesc/dom/DOMErrorHandler.hpp>

namespace ku::xml {

// Collects the serializer's errors; warnings are dropped. Always lets the
// serializer go on.
class DOMWriteErrorHandler : public xercesc::DOMErrorHandler {
public:
    DOMWriteErrorHandler() = default;
    ~DOMWriteErrorHandler() override = default;

    bool handleError(const xercesc::DOMError& domError) override;

    bool getSawErrors() const { return sawErrors; }
    const xmlString& getMessages() const { return text; }
    void appendMessage(const xmlString& message);
    void resetErrors();

private:
    bool sawErrors = false;
    xmlString text;
};

}  // namespace ku::xml
