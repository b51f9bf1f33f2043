/*
 * Answers text lookups by running a pathFinder from a borrowed root node; a null root or a path
 * that is not found gives an empty string.
 */
#include "kuxml/tree.h"

#include "kuxml/pathFinder.h"

#include <xercesc/dom/DOMText.hpp>

namespace ku::xml {

using xercesc::DOMNode;

tree::tree(DOMNode* root)
    : root(root)
{
}

tree::~tree() = default;

tree& tree::operator=(const tree& other)
{
    root = other.root;
    return *this;
}

xmlString tree::getValue(const xmlString& path)
{
    DOMNode* node = pathFinder().find(root, path);
    if (!node || !node->hasChildNodes())
        return {};
    DOMNode* first = node->getFirstChild();
    // Text that follows a child element is not returned, as only the first child is looked at.
    if (!first || first->getNodeType() != DOMNode::TEXT_NODE)
        return {};
    const XMLCh* data = static_cast<xercesc::DOMText*>(first)->getData();
    return data ? xmlString(data) : xmlString();
}

bool tree::setValue(const xmlString&, xmlString)
{
    return false;
}

DOMNode* tree::getRootNode() const
{
    return root;
}

}  // namespace ku::xml
