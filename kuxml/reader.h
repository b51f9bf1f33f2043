#pragma once

#include "kuxml/kuxmlExport.h"
#include "kuxml/xmlString.h"

#include <xercesc/dom/DOMNode.hpp>

namespace ku::xml {

class DOMReadErrorHandler;

// Parses XML files into DOM documents and keeps the error texts of the last read.
class KUXML_EXPORT reader {
public:
    reader();
    // A copy takes the error flag only; it gets an empty error handler of its own.
    reader(const reader& other);
    const reader& operator=(const reader& other);
    ~reader();

    // Returns a new document that the caller frees with release() (before the
    // XML context is destroyed), or null. Errors reported by the parser do not
    // make it fail: check getErrorsOccurred() to reject a faulty file.
    xercesc::DOMNode* read(const xmlString& path);

    bool getErrorsOccurred() const;
    // Valid until the next read or the reader's end.
    const xmlString& getErrorMessage() const;

    // Deepest element nesting accepted; deeper files end in a fatal parse error
    // (the DOM copy of a document recurses once per level).
    static constexpr unsigned maxDepth = 1000;

private:
    void resetErrors();

    bool errorsOccurred;
    bool ownsHandler;
    DOMReadErrorHandler* handler;
};

}  // namespace ku::xml
