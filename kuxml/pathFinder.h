#pragma once

#include "kuxml/kuxmlExport.h"
#include "kuxml/xmlString.h"

#include <xercesc/dom/DOMNode.hpp>

namespace ku::xml {

// Walks a DOM tree along a slash-separated list of node names. The path is
// absolute with respect to the start node: its first name is the start's own
// name, and on a document the start is the document's first child.
class KUXML_EXPORT pathFinder {
public:
    pathFinder() = default;
    pathFinder(const pathFinder&) = default;
    pathFinder& operator=(const pathFinder& other);

    // The first character of the path stands for the leading "/" and is never
    // looked at; empty names (doubled or trailing slashes) are skipped.
    xercesc::DOMNode* find(xercesc::DOMNode* start, const xmlString& path) const;

private:
    xercesc::DOMNode* findChild(xercesc::DOMNode* node, const xmlString& name) const;
    xercesc::DOMNode* findRoot(xercesc::DOMNode* node) const;
};

}  // namespace ku::xml
