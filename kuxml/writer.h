#pragma once

#include "kuxml/kuxmlExport.h"
#include "kuxml/xmlString.h"

#include <xercesc/dom/DOMNode.hpp>

namespace ku::xml {

class DOMWriteErrorHandler;

// Serialises a DOM node into a local file: pretty printed, CDATA sections
// split where needed, default content discarded, no byte-order mark.
class KUXML_EXPORT writer {
public:
    writer();
    // A copy takes the error flag only; it gets an empty error handler of its own.
    writer(const writer& other);
    const writer& operator=(const writer& other);
    ~writer();

    // True unless the node was null or the file could not be written. Errors
    // the serializer reports go to the collected text (they stay until the
    // writer ends) and do not make it false.
    bool write(const xmlString& path, xercesc::DOMNode* node);

    bool getErrorsOccurred() const;
    const xmlString& getErrorMessage() const;

private:
    void resetErrors();

    bool errorsOccurred;
    bool ownsHandler;
    DOMWriteErrorHandler* handler;
};

}  // namespace ku::xml
