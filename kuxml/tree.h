#pragma once

#include "kuxml/kuxmlExport.h"
#include "kuxml/xmlString.h"

#include <xercesc/dom/DOMNode.hpp>

namespace ku::xml {

// A read-only view on a DOM node that answers element texts by path. The node
// is neither copied nor freed and must outlive the tree.
class KUXML_EXPORT tree {
public:
    explicit tree(xercesc::DOMNode* root);
    tree(const tree&) = default;
    ~tree();
    tree& operator=(const tree& other);

    // The data of the found element's first child when that is a text node,
    // exactly as stored (blanks and line breaks kept); otherwise empty.
    xmlString getValue(const xmlString& path);
    // Writing values is not offered: always false, the document is untouched.
    bool setValue(const xmlString& path, xmlString value);

    xercesc::DOMNode* getRootNode() const;

private:
    xercesc::DOMNode* root;
};

}  // namespace ku::xml
